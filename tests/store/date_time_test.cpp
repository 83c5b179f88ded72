/*
 * Runs parse_date_time over a table of texts, each with its own optional date and time patterns,
 * and compares the result with a UTC time in seconds, where 0 stands for a refused text.
 */
#include "store/text/date_time.h"

#include "platform/clock.h"
#include "tests/support/scratch.h"

namespace rq::test {
namespace {

TEST(date_time, is_read_by_the_patterns_or_their_defaults) {
  const format_pattern named{"%d-%s-%d", {"day", "mname", "$year"}};
  const format_pattern with_weekday{"%s, %02d.%02d.%d", {"dow", "day", "month", "fullyear"}};
  const format_pattern twelve_hours{"%d:%02d %s", {"hour12", "min", "ampm"}};
  constexpr std::uint32_t april_7_1991 = 670982400, hour = 3600, minute = 60;
  // A missing time means midnight. 2/30/92 rolls over to 1 March, as that February has 29 days.
  // 65543 is 65536 + 7, so cut to 16 bits it would pass as day 7. The last two patterns, one
  // without a year and one with %n, give way to the default.
  const struct {
    const char* text;
    std::uint32_t utc;
    std::optional<format_pattern> date, time;
  } cases[] = {
      {"4/7/91 13:45", april_7_1991 + 13 * hour + 45 * minute},
      {"1/2/3", 1041465600},
      {"2/30/92 0:00", 699408000},  // 1 March
      {"12/25/1991", 0},
      {"1/1/38", 0},
      {"13/1/91", 0},
      {"", 0},
      {"7-Apr-91", april_7_1991, named},
      {"7-ap-91", 0, named},
      {"7-aprx-91", 0, named},
      {"65543-apr-91", 0, named},
      {"Sun, 07.04.1991 1:00", april_7_1991 + hour, with_weekday},
      {"4/7/91 12:30 am", april_7_1991 + 30 * minute, {}, twelve_hours},
      {"4/7/91 1:05 PM", april_7_1991 + 13 * hour + 5 * minute, {}, twelve_hours},
      {"4/7/91 1:05 p", 0, {}, twelve_hours},
      {"4/7/91", april_7_1991, format_pattern{"%d.%d", {"day", "month"}}},
      {"4/7/91", april_7_1991, format_pattern{"%n.%s.%d", {"day", "month", "year"}}},
  };
  for (const auto& [text, utc, date, time] : cases) {
    run_state run;
    run.date_format = date;
    run.time_format = time;
    // The text is in local time, so the expected value is moved by the zone's offset; the 0 of a
    // refusal is not.
    EXPECT_EQ(parse_date_time(run, text), utc == 0 ? 0 : utc + platform::seconds_west_of_utc())
        << text;
  }
}

}  // namespace
}  // namespace rq::test
