// The chain of configuration files.
#pragma once

#include "store/options/option_table.h"

namespace rq {

// Reads the file that was named, or else the default one, and then each file that a more_config
// line names.
result_code read_configuration(option_context& context);

}  // namespace rq
