// The two passes over the command line.
#pragma once

#include <span>

#include "store/options/option_table.h"

namespace rq {

// The options that must be known before anything else: -e, -q, -fc, -fd and -?. They count only on
// the command line itself, not in a response file, and not as the value of the option before them.
result_code run_first_pass(option_context& context, std::span<char*> arguments);

// Everything else, in order: options, modules, group references and response files.
result_code run_main_pass(option_context& context, std::span<char*> arguments);

}  // namespace rq
