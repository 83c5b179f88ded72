// Names of days and months, and dates as seconds since 1970.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace rq {

inline constexpr std::array<std::string_view, 7> weekday_names{
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
inline constexpr std::array<std::string_view, 12> month_names{
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};

inline std::string_view weekday_name(const platform::calendar_time& time) {
  return weekday_names[static_cast<std::size_t>(time.weekday)];
}

inline std::string_view month_name(const platform::calendar_time& time) {
  return month_names[static_cast<std::size_t>(time.month - 1)];
}

inline std::string two_digits(int value) {
  return {static_cast<char>('0' + value / 10 % 10), static_cast<char>('0' + value % 10)};
}

// Takes the local time as standard time and leaves out its seconds. The month must be 1 to 12; a
// day beyond the month's end runs on into the next.
inline std::int64_t to_seconds(const platform::calendar_time& time) {
  constexpr std::array days_before{0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  const bool after_leap_day = (time.year - 1970) % 4 == 2 && time.month > 2;
  const std::int64_t days = (time.year - 1970) * 365 + (time.year - 1969) / 4 +
                            days_before[static_cast<std::size_t>(time.month - 1)] +
                            (after_leap_day ? 1 : 0) + time.day - 1;
  return ((days * 24 + time.hour) * 60 + time.minute) * 60 + platform::seconds_west_of_utc();
}

}  // namespace rq
