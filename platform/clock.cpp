#include "platform/clock.h"

#include <cstdlib>
#include <ctime>
#include <optional>
#include <utility>

namespace rq::platform {

std::uint32_t current_time() { return static_cast<std::uint32_t>(std::time(nullptr)); }

long seconds_west_of_utc() {
  static const long offset = [] {
    ::setenv("TZ", "EST5EDT", 0);  // only where it is not set
    ::tzset();
    return ::timezone;
  }();
  return offset;
}

calendar_time to_local_time(std::uint32_t time) {
  // A date and a time of day are nearly always asked for together.
  static std::optional<std::pair<std::uint32_t, calendar_time>> last;
  if (!last || last->first != time) {
    seconds_west_of_utc();  // settles the zone
    const std::time_t seconds = time;
    std::tm local{};
    ::localtime_r(&seconds, &local);
    last = {time,
            {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
             local.tm_sec, local.tm_wday}};
  }
  return last->second;
}

}  // namespace rq::platform
