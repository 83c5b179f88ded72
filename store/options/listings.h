// The option display. Its neighbour, the usage listing, is declared in store/options.h.
#pragma once

#include "store/options.h"

namespace rq {

// Prints the settings in force on standard output, in the syntax of a configuration file.
void display_options(const run_state& run, program_mode mode);

}  // namespace rq
