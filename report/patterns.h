// The two small languages that shape a report: the report pattern picks the fields of each line
// and the text between them, and the sort pattern picks the order of the lines.
//
// A stored report pattern holds literal characters (blank, punctuation, newline, tab), marked
// characters (a punctuation character plus 0x80, printed even beside an empty field) and field
// letters. Compiling turns the letters into field codes 0x80 to 0x89 and expands x and y.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "report/commands.h"
#include "store/base/run_state.h"

namespace rq {

enum field_code : unsigned char {
  field_kind = 0x80,  // of a log record, in its angle brackets
  field_comment,
  field_date,
  field_group,
  field_lines,
  field_module,
  field_owner,
  field_rest,  // of a log record
  field_size,
  field_version,
};

inline constexpr unsigned char marked_character = 0x80;

inline bool is_field_code(char c) {
  const auto code = static_cast<unsigned char>(c);
  return code >= field_kind && code <= field_version;
}
inline bool is_marked_character(char c) { return static_cast<unsigned char>(c) >= 0xA0; }

struct report_pattern {
  std::string text;
  // False for the default pattern. The log commands then print whole records.
  bool compiled = false;
  bool has_module = false;  // the history then leaves out the module's header
};

// Reports a pattern that cannot be compiled, and gives the default one instead.
report_pattern compile_report_pattern(const run_state& run, report_command command);

enum class sort_key : std::uint8_t { date = 1, group, module, owner, release, version };

struct sort_step {
  sort_key key;
  bool descending = false;
};

struct sort_order {
  static constexpr std::size_t most_keys = 5;

  bool on = false;  // also with no keys, for a pattern of signs only
  std::vector<sort_step> steps;

  bool first_is(sort_key key) const { return !steps.empty() && steps.front().key == key; }
  // Lists that have a single order take the direction of the first key.
  bool first_descending() const { return !steps.empty() && steps.front().descending; }
};

// Reports a pattern that the command does not accept, and gives no sorting instead.
sort_order compile_sort_pattern(const run_state& run, report_command command);

// Whether the owner filter asks for the user's own id, which then is not printed.
bool owner_is_implied(const run_state& run);

}  // namespace rq
