// Reads a date and time the way the `date_format` and `time_format` patterns write them, or as
// month/day/year hours:minutes where there is no usable pattern.
#pragma once

#include <cstdint>
#include <string_view>

#include "store/base/run_state.h"

namespace rq {

// Gives seconds since 1970, taking the text as local standard time; 0 if it is no valid date.
// A text that ends after the date means midnight.
std::uint32_t parse_date_time(const run_state& run, std::string_view text);

}  // namespace rq
