/*
 * Draws awkward lines and edits from one seeded engine. `edited` cuts a text into lines, removes
 * and inserts some with the help of `line`, and joins them again. Every draw advances the engine,
 * so adding or reordering one changes all later texts of the same seed.
 */
#include "tests/support/random_text.h"

#include <vector>

namespace rq::test {

using namespace std::string_literals;

std::string dice::bytes(std::size_t count, std::size_t values) {
  std::string made(count, '\0');
  for (char& c : made) c = static_cast<char>(below(values));
  return made;
}

std::string dice::line(bool with_keywords) {
  // The NUL needs the `s` suffix: as a plain literal it would be an empty string.
  static const std::string plain[] = {"", "}", "x", "\0"s, "\x1A", "\r", "some words", "\xFF\x80"};
  static const std::string dollars[] = {
      "$",     "cost $5 and ", "$Date$", "$Date: x$", "$owner: open", "$log$",
      "$LOG$", "$lgb$",        "$lge$",  "$comment$", "$dates$"};
  std::string text;
  for (std::size_t pieces = below(4); pieces > 0; --pieces) {
    text += with_keywords && one_in(3) ? pick(dollars)
            : one_in(2)                ? pick(plain)
                                       : std::to_string(below(50));
  }
  if (with_keywords && one_in(80)) text += "$nokeywords$";
  if (one_in(60)) text += std::string(one_in(4) ? 70000 : 300, 'w');
  return text + (one_in(3) ? "\r\n" : "\n");
}

std::string dice::edited(const std::string& text, bool with_keywords) {
  if (one_in(25)) return "";
  std::vector<std::string> lines;
  const bool keeps_lines = !one_in(12);
  for (std::size_t start = 0; keeps_lines && start < text.size(); start += lines.back().size()) {
    // An unended last line asks for one byte too many, which `substr` cuts off.
    lines.push_back(text.substr(start, std::min(text.find('\n', start), text.size()) + 1 - start));
  }
  for (std::size_t edits = 1 + below(4); edits > 0; --edits) {
    auto place = lines.begin() + static_cast<std::ptrdiff_t>(below(lines.size() + 1));
    for (std::size_t gone = below(4); gone > 0 && place != lines.end(); --gone)
      place = lines.erase(place);
    for (std::size_t added = below(8); added > 0; --added)
      place = lines.insert(place, line(with_keywords));
  }
  std::string result;
  for (const std::string& each : lines) result += each;
  // After "\r\n" this leaves a bare "\r".
  if (!result.empty() && one_in(5)) result.pop_back();
  return result;
}

}  // namespace rq::test
