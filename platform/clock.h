// The time of day. Times are seconds since 1970; local time follows TZ, and without TZ it is five
// hours west of UTC with summer time.
#pragma once

#include <algorithm>
#include <cstdint>

namespace rq::platform {

struct calendar_time {
  int year = 1970;
  int month = 1;  // 1 to 12
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int weekday = 0;  // 0 is Sunday
};

std::uint32_t current_time();
calendar_time to_local_time(std::uint32_t time);

// The offset of standard time, never of summer time.
long seconds_west_of_utc();

// File times go in two-second steps.
constexpr std::uint32_t to_file_time(std::int64_t time) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(time, 0, UINT32_MAX)) & ~1U;
}

}  // namespace rq::platform
