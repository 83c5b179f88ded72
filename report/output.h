// The printers of the report program: word wrapping within 78 columns, the rules by which a
// compiled report pattern becomes text, member lines, and the orders that sorting follows.
//
// A line is built in memory and printed whole. Literal text of a pattern is held back until a field
// that has text follows it, so that the separators of empty fields disappear.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "report/patterns.h"
#include "store/base/version_number.h"
#include "store/catalog/group_file.h"

namespace rq {

inline constexpr std::size_t report_width = 78;

// Text on its way to standard output. Continuation lines start with `indent` + 2 blanks.
struct report_text {
  std::size_t indent = 0;
  std::size_t column = 0;  // characters on the current line so far
  std::string text;

  // Starts the line with the indent.
  static report_text indented(std::size_t indent) {
    return {indent, indent, std::string(indent, ' ')};
  }
};

// Breaks at white space; a word too long for any line is split with a "+" in the last column.
void print_wrapped_text(report_text& out, std::string_view text);

// Literal pattern text that waits for a field with text.
struct held_text {
  std::string run;
  bool newline_seen = false;  // since held text was last printed; it outlives a dropped run
};

void flush_pattern_text(report_text& out, held_text& held);

// What a field prints. `alternative` follows `text` after one blank.
struct field_text {
  std::string text;
  std::string alternative;
};

inline std::optional<field_text> text_field(std::string text) {
  return field_text{std::move(text), {}};
}

// Nothing for a field that has no text.
using field_source = std::function<std::optional<field_text>(field_code)>;

enum class empty_field_rule {
  keeps_held_text,  // for the next field that has text
  drops_held_text,
};

// Prints the pattern's fields and text, then a newline.
void walk_pattern(report_text& out, std::string_view pattern, empty_field_rule rule,
                  const field_source& fields);

// "1.2.1"; nothing for an empty number.
std::string version_text(const version_number& version);

// A member of a group or release, or a holder of a module: the name and any version.
std::string member_text(std::string_view name, const version_number& version, std::size_t indent);

// Sends the text to standard output.
void print_report_text(std::string_view text);

// Byte by byte, as a member list is kept; negative, zero or positive.
int compare_names(std::string_view a, std::string_view b);
int compare_numbers(std::int64_t a, std::int64_t b);
int compare_versions(const version_number& a, const version_number& b);

// Puts the items in the order the keys give, keeping the order of items that they find equal.
// `compare_key` compares two items by one key.
template <typename Item, typename Compare>
void sort_by_keys(std::vector<Item>& items, const sort_order& order, Compare&& compare_key) {
  std::ranges::stable_sort(items, [&](const Item& a, const Item& b) {
    for (const sort_step& step : order.steps) {
      const int difference = compare_key(step.key, a, b);
      if (difference != 0) return step.descending ? difference > 0 : difference < 0;
    }
    return false;
  });
}

}  // namespace rq
