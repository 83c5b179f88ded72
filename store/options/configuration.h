// The chain of configuration files.
#pragma once

#include "store/options/option_table.h"

namespace rq {

// Reads the file that was named, or else the default one, and then each file that a more_config
// line names. A log file or a storage extension that would make one of the store's own files pass
// for another is refused.
result_code read_configuration(option_context& context);

// The file that log_file names, else the log in the storage directory.
std::string log_path(const run_state& run);

}  // namespace rq
