// The printf-like patterns of `date_format`, `time_format` and `log_format`.
//
// They come from a file that other people can write, so they are interpreted here and never handed
// to the C library. There are integer conversions (d, i, u, o, x, X) and one for strings (s), with
// flags, width and precision. "%%" and "\%" are a percent sign.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "store/base/run_state.h"

namespace rq {

struct conversion {
  std::string text_before;
  std::string flags;
  std::size_t width = 0;
  std::optional<std::size_t> precision;
  char letter = '\0';

  bool is_for_string() const { return letter == 's'; }
  // 0 unless it is an integer conversion.
  int base() const;
};

struct parsed_pattern {
  std::vector<conversion> conversions;
  std::string text_after;
};

parsed_pattern parse_conversions(std::string_view pattern);

using keyword_value = std::variant<std::string, std::uint16_t>;

// Whether every conversion has a keyword, and of the right kind. If not, it says which has not;
// `purpose` is "date", "time" or "log".
[[nodiscard]] bool check_conversions(const run_state& run, const char* purpose,
                                     const format_pattern& pattern);
void report_invalid_keyword(const run_state& run, const char* purpose, const std::string& keyword);

// For a pattern that has passed the check, and the values of its keywords.
std::string format_values(std::string_view pattern, std::span<const keyword_value> values);

// A rough size of what the values will take in a formatted text.
std::size_t estimate_length(std::span<const keyword_value> values);

}  // namespace rq
