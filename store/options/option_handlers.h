// The handlers of the options that take a value.
#pragma once

#include <string_view>

#include "store/options/option_table.h"

namespace rq {

extern const option_handler string_handler;
extern const option_handler storage_directory_handler;
extern const option_handler integer_handler;
extern const option_handler pattern_handler;
extern const option_handler storage_extension_handler;
extern const option_handler log_format_handler;
extern const option_handler log_width_handler;
extern const option_handler more_config_handler;
extern const option_handler version_handler;

// Accepts only a directory that exists.
result_code set_storage_directory(run_state& run, std::string_view directory);

// In a stored report pattern, the mark of a character that is printed whatever follows it.
inline constexpr unsigned char always_printed = 0x80;

}  // namespace rq
