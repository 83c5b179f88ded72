#include "report/output.h"

#include "platform/process.h"
#include "store/base/characters.h"

namespace rq {
namespace {

constexpr std::size_t tab_width = 5;

void start_continuation_line(report_text& out) {
  out.column = out.indent + 2;
  out.text += '\n';
  out.text.append(out.column, ' ');
}

void append(report_text& out, std::string_view text) {
  out.text += text;
  out.column += text.size();
}

// A word longer than a whole line gets as much of this line as leaves the last column to the "+":
// nothing when the line has reached that column. Only where a new line would start no further to
// the left does a character go in front of the "+" all the same, so that the word gets shorter.
void split_word(report_text& out, std::string_view& text) {
  constexpr std::size_t last_column = report_width - 1;
  std::size_t piece = out.column < last_column ? last_column - out.column : 0;
  if (piece == 0 && out.column <= out.indent + 2) piece = 1;
  append(out, take(text, piece));
  append(out, "+");
}

void print_held_run(report_text& out, std::string_view run) {
  for (const char c : run) {
    if (c == '\n') {
      start_continuation_line(out);
    } else if (c == '\t') {
      out.text.append(tab_width - out.column % tab_width, ' ');
      out.column += tab_width - out.column % tab_width;
    } else {
      append(out, {&c, 1});
    }
  }
}

}  // namespace

void print_wrapped_text(report_text& out, std::string_view text) {
  const std::size_t continuation = out.indent + 2;
  text = skip_space(text);
  if (out.column >= report_width && !text.empty()) start_continuation_line(out);
  while (!text.empty()) {
    const std::size_t room = out.column < report_width ? report_width - out.column : 0;
    if (text.size() <= room) {
      append(out, text);
      return;
    }
    // One character more than fits: a word that ends in the last column keeps its place.
    const std::size_t blank = text.substr(0, room + 1).find_last_of(white_space);
    if (blank != npos) {
      append(out, trim_end(text.substr(0, blank)));
      text.remove_prefix(blank + 1);
    } else if (std::min(text.find_first_of(white_space), text.size()) + continuation >
               report_width) {
      split_word(out, text);
    }
    text = skip_space(text);
    if (!text.empty()) start_continuation_line(out);
  }
}

void flush_pattern_text(report_text& out, held_text& held) {
  if (held.run.empty()) return;
  const bool has_newline = contains(held.run, '\n');
  if (held.newline_seen && !has_newline) {
    // The newline belonged to text that was dropped; the line break still stands.
    start_continuation_line(out);
  } else {
    print_held_run(out, held.run);
  }
  held.newline_seen = false;
  held.run.clear();
}

void walk_pattern(report_text& out, std::string_view pattern, empty_field_rule rule,
                  const field_source& fields) {
  held_text held;
  for (const char c : pattern) {
    if (is_field_code(c)) {
      const std::optional<field_text> field = fields(static_cast<field_code>(c));
      if (!field || field->text.empty()) {
        if (rule == empty_field_rule::drops_held_text) held.run.clear();
        continue;
      }
      flush_pattern_text(out, held);
      print_wrapped_text(out, field->text);
      if (!field->alternative.empty()) {
        append(out, " ");
        print_wrapped_text(out, field->alternative);
      }
    } else if (is_marked_character(c)) {
      flush_pattern_text(out, held);
      const char shown = static_cast<char>(static_cast<unsigned char>(c) - marked_character);
      append(out, {&shown, 1});
    } else {
      held.run += c;
      held.newline_seen = held.newline_seen || c == '\n';
    }
  }
  out.text += '\n';
  out.column = 0;
}

std::string version_text(const version_number& version) {
  return version.empty() ? std::string() : to_text(version);
}

std::string member_text(std::string_view name, const version_number& version, std::size_t indent) {
  std::string line(indent, ' ');
  line += name;
  if (!version.empty()) (line += ' ') += to_text(version);
  return line + '\n';
}

void print_report_text(std::string_view text) { platform::standard_output().print(text); }

int compare_names(std::string_view a, std::string_view b) {
  const int difference = a.compare(b);
  return (difference > 0) - (difference < 0);
}

int compare_numbers(std::int64_t a, std::int64_t b) { return (a > b) - (a < b); }

int compare_versions(const version_number& a, const version_number& b) {
  const std::strong_ordering order = a <=> b;
  return std::is_lt(order) ? -1 : std::is_gt(order) ? 1 : 0;
}

}  // namespace rq
