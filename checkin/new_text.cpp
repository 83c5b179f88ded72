/*
 * Prepares the text that a check-in would store and tells whether it differs from the current tip.
 * `make_new_text` comes first: it settles the form of the input, writes the collapsed copy and
 * counts its newlines. `is_unchanged` then needs both that copy and the input. An empty result
 * means a failed read or write, not an answer.
 */
#include "checkin/new_text.h"

#include "platform/error.h"
#include "platform/text_stream.h"
#include "store/storage/records.h"
#include "store/text/collapsing.h"

namespace rq {
namespace {

using platform::file;

// Compares the common length of both pieces and moves on, so the pieces may differ in size. "ab"
// against "abc" and a newline is unequal: the common part ends without a newline and the sizes
// differ.
std::optional<bool> have_same_bytes(collapsing_reader a, collapsing_reader b) {
  for (;;) {
    const std::string_view left = a.peek();
    const std::string_view right = b.peek();
    if (a.failed() || b.failed()) return std::nullopt;
    const std::size_t length = std::min(left.size(), right.size());
    if (length == 0) return left.size() == right.size();
    // An unterminated line is the last one, and equals no line that goes on.
    if (left.substr(0, length) != right.substr(0, length) ||
        (left[length - 1] != '\n' && left.size() != right.size())) {
      return false;
    }
    a.consume(length);
    b.consume(length);
  }
}

}  // namespace

std::optional<new_text> make_new_text(const run_state& run, check_in_input& input) {
  // Must precede the size check, since it may replace both the file and its range.
  if (!treat_as_text(run, input)) return std::nullopt;
  if (input.text.length > largest_text) {
    platform::set_error(platform::error_too_large);
    return std::nullopt;
  }
  new_text text{file::temporary(run.storage_directory)};
  text_census census(&text.bytes);
  collapsing_reader reader(line_reader(input.source, input.text),
                           run.collapses_keywords() ? collapse_rule::check_in : collapse_rule::off);
  if (!text.bytes || !copy_lines(reader, census) || !text.bytes.flush()) return std::nullopt;
  text.line_count = to_u32(census.newlines());
  return text;
}

std::optional<bool> is_unchanged(const run_state& run, check_in_input& input, new_text& text,
                                 file& storage, byte_range tip) {
  const auto equals_tip = [&](file& source, byte_range range, collapse_rule rule) {
    return have_same_bytes({line_reader(source, range), rule}, {line_reader(storage, tip), rule});
  };
  // This also keeps out a version whose reverse delta would be empty.
  if (text.bytes.size() == tip.length) {
    const std::optional<bool> same =
        equals_tip(text.bytes, rest_of(text.bytes), collapse_rule::off);
    // An empty `same` passes this test too, so a read failure is returned at once.
    if (same != false) return same;
  }

  byte_range range = input.text;
  // A Ctrl-Z that only the input has at its end is left out of the comparison. The range cannot be
  // empty here, since `last_byte` gives a newline for an empty one.
  if (run.has(option::add_ctrl_z) && last_byte(input.source, range) == platform::ctrl_z &&
      last_byte(storage, tip) != platform::ctrl_z) {
    --range.length;
  }
  return equals_tip(input.source, range,
                    run.collapses_keywords() ? collapse_rule::sameness : collapse_rule::off);
}

std::optional<char> last_byte(file& source, byte_range range) {
  char last = '\n';
  if (range.length > 0 && !source.read_at(range.end() - 1, {&last, 1})) return std::nullopt;
  return last;
}

}  // namespace rq
