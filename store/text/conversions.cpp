/*
 * Parses printf-like patterns, checks them against a list of keywords, and fills them with values
 * using its own formatting. Parsing does not reject anything: an unsuitable letter is kept in the
 * conversion, and `check_conversions` refuses it. Conversions, keywords and values are paired
 * purely by position, so their order must agree. Formatting relies on that check having passed.
 */
#include "store/text/conversions.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "store/base/characters.h"
#include "store/base/messages.h"
#include "store/text/keywords.h"

namespace rq {
namespace {

// More than any buffer takes, so a wider field is an overrun all the same.
constexpr std::size_t widest_field = 40000;

std::size_t take_number(std::string_view& text) {
  std::size_t number = 0;
  while (!text.empty() && is_digit(text.front())) {
    // Clamping at each digit also keeps the multiplication from overflowing, however many digits
    // follow.
    number = std::min(widest_field, number * 10 + static_cast<std::size_t>(take(text, 1)[0] - '0'));
  }
  return number;
}

// `text` stands behind the percent sign.
conversion take_conversion(std::string_view& text) {
  conversion field;
  field.flags = take(text, text.find_first_not_of("-+ #0"));
  field.width = take_number(text);
  if (text.starts_with('.')) {
    take(text, 1);
    // A point without digits gives precision 0, which differs from no precision: it empties a
    // text, and a zero value loses its digit.
    field.precision = take_number(text);
  }
  take(text, text.find_first_not_of("hl"));
  if (!text.empty()) field.letter = take(text, 1)[0];
  return field;
}

bool has_number_value(keyword_id keyword) {
  using enum keyword_id;
  constexpr std::array numbers{day, fullyear, hour, hour12, min, month, sec, year};
  // The range test needs ver1 to ver9 to stay consecutive in the enumeration.
  return (keyword >= ver1 && keyword <= ver9) ||
         std::ranges::find(numbers, keyword) != numbers.end();
}

std::string format_number(const conversion& field, std::uint16_t value) {
  // Eight characters are enough: the longest result is 65535 in octal, 177777. The base must not
  // be 0 here.
  std::array<char, 8> buffer{};
  std::string digits(buffer.data(),
                     std::to_chars(buffer.begin(), buffer.end(), value, field.base()).ptr);
  if (field.letter == 'X') std::ranges::transform(digits, digits.begin(), to_upper);
  if (value == 0 && field.precision == 0) digits.clear();

  std::string prefix;
  std::size_t least_digits = field.precision.value_or(0);
  if (field.letter == 'd' || field.letter == 'i') {
    prefix = contains(field.flags, '+') ? "+" : contains(field.flags, ' ') ? " " : "";
  } else if (contains(field.flags, '#')) {
    if (field.base() == 16 && value != 0) prefix = {'0', field.letter};
    // An octal number so marked starts with a 0, also when the precision would leave no digits.
    if (field.base() == 8 && !digits.starts_with('0')) {
      least_digits = std::max(least_digits, digits.size() + 1);
    }
  }
  if (contains(field.flags, '0') && !contains(field.flags, '-') && !field.precision) {
    // The zeros fill what the prefix leaves of the width: "%#06x" with 255 has the prefix "0x" and
    // at least 4 digits, giving "0x00ff".
    least_digits = std::max(least_digits, field.width - std::min(field.width, prefix.size()));
  }
  return prefix.append(least_digits - std::min(least_digits, digits.size()), '0').append(digits);
}

}  // namespace

// Zero means that the letter is no number conversion, which `check_conversions` uses to refuse it.
int conversion::base() const {
  if (contains("diu", letter)) return 10;
  if (contains("xX", letter)) return 16;
  return letter == 'o' ? 8 : 0;
}

parsed_pattern parse_conversions(std::string_view pattern) {
  parsed_pattern parsed;
  while (!pattern.empty()) {
    if (pattern.starts_with("%%") || pattern.starts_with("\\%")) {
      parsed.text_after += take(pattern, 2).back();
    } else if (const char c = take(pattern, 1)[0]; c != '%') {
      parsed.text_after += c;
    } else {
      parsed.conversions.push_back(take_conversion(pattern));
      // The text collected so far goes to this conversion, and the swap leaves an empty string for
      // the next. "a%db%sc" gives "a" and "b" before the conversions and "c" after them.
      parsed.conversions.back().text_before.swap(parsed.text_after);
    }
  }
  return parsed;
}

void report_invalid_keyword(const run_state& run, const char* purpose, const std::string& keyword) {
  complain(run, "Pattern for %s contains invalid keyword %s", purpose, keyword.c_str());
}

bool check_conversions(const run_state& run, const char* purpose, const format_pattern& pattern) {
  auto keyword = pattern.keywords.begin();
  for (const conversion& field : parse_conversions(pattern.text).conversions) {
    // A conversion without a keyword is refused and reported by its letter, while keywords left
    // over at the end are accepted.
    if (keyword == pattern.keywords.end()) {
      report_invalid_keyword(run, purpose, {'%', field.letter});
      return false;
    }
    const bool is_number = has_number_value(lookup_keyword_id(without_dollar(*keyword)));
    if (is_number ? field.base() == 0 : !field.is_for_string()) {
      report_invalid_keyword(run, purpose, *keyword);
      return false;
    }
    ++keyword;
  }
  return true;
}

// Needs a value of the fitting type for each conversion, since the iterator is not compared with
// the end.
std::string format_values(std::string_view pattern, std::span<const keyword_value> values) {
  const parsed_pattern parsed = parse_conversions(pattern);
  std::string formatted;
  auto value = values.begin();
  for (const conversion& field : parsed.conversions) {
    const std::string* text = std::get_if<std::string>(&*value);
    // For a text the precision is a maximum length: "%-5.3s" with "abcdef" gives "abc" and two
    // spaces.
    const std::string piece = text ? text->substr(0, field.precision.value_or(npos))
                                   : format_number(field, std::get<std::uint16_t>(*value));
    const std::string padding(field.width - std::min(field.width, piece.size()), ' ');
    formatted += field.text_before;
    formatted += contains(field.flags, '-') ? piece + padding : padding + piece;
    ++value;
  }
  return formatted + parsed.text_after;
}

// Counts one extra character per value and five for a number, the digits of 65535. The values
// "main" and 7 give 2 + 4 + 5 = 11; widths and literal text in a pattern play no part.
std::size_t estimate_length(std::span<const keyword_value> values) {
  constexpr std::size_t digits_of_a_number = 5;
  std::size_t length = values.size();
  for (const keyword_value& value : values) {
    const std::string* text = std::get_if<std::string>(&value);
    length += text ? text->size() : digits_of_a_number;
  }
  return length;
}

}  // namespace rq
