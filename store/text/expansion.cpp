/*
 * Copies a version's text to the output and replaces its keywords on the way. Stretches without
 * keywords pass unchanged; other lines are scanned and rebuilt piece by piece, or become a history
 * block if they hold a log keyword. The mode is kept between calls and goes off after a line whose
 * last keyword is `nokeywords`, so all later text is copied as it is.
 */
#include "store/text/expansion.h"

#include <algorithm>

#include "platform/text_stream.h"
#include "store/base/characters.h"
#include "store/text/history_block.h"

namespace rq {

expansion_mode selected_expansion(const run_state& run) {
  if (run.collapses_keywords()) return expansion_mode::expanded;
  const bool is_bare = run.has(option::expand_keywords) && !run.has(option::work_file_access_write);
  return is_bare ? expansion_mode::bare_values : expansion_mode::off;
}

bool keyword_expander::write(std::string_view lines) {
  while (!lines.empty() && mode_ != expansion_mode::off) {
    if (!output_.write(take(lines, length_without_keywords(lines)))) return false;
    if (!lines.empty() && !write_line(take_line(lines))) return false;
  }
  return output_.write(lines);
}

bool keyword_expander::write_line(std::string_view line) {
  std::vector<keyword_occurrence> keywords;
  bool is_last_with_keywords = false;
  for (keyword_scanner scanner(line); const auto keyword = scanner.next();) {
    is_last_with_keywords = keyword->id == keyword_id::nokeywords;
    // Only the bare form `$name$` is replaced; a keyword that already has a value after its name
    // stays as it is.
    if (line[keyword->name_end] == '$' && !is_last_with_keywords) keywords.push_back(*keyword);
  }

  bool written = true;
  // The first log keyword claims the whole line, and other keywords on it are not expanded.
  const auto log = std::ranges::find(keywords, keyword_id::log, &keyword_occurrence::id);
  if (log != keywords.end()) {
    written = write_history_block(line, *log);
  } else {
    std::size_t done = 0;
    for (const keyword_occurrence& keyword : keywords) {
      // One before `name_start` is the opening dollar sign, which the replacement brings along
      // itself.
      written = written && output_.write(line.substr(done, keyword.name_start - 1 - done)) &&
                output_.write(replacement_for(line, keyword));
      done = keyword.end;
    }
    written = written && output_.write(line.substr(done));
  }
  // Set only now, so that keywords before the marker on the same line are still expanded.
  if (is_last_with_keywords) mode_ = expansion_mode::off;
  return written;
}

std::string keyword_expander::replacement_for(std::string_view line,
                                              const keyword_occurrence& keyword) const {
  const std::string name(line.substr(keyword.name_start, keyword.name_end - keyword.name_start));
  const auto value = format_keyword_value(context_, keyword.id, name, version_.node);
  if (mode_ == expansion_mode::bare_values) {
    if (value) return to_text(*value);
    // A bare text drops a keyword without a value, except for a marker in a tip, which stays as
    // `$name$`.
    if (!is_marker(keyword.id) || !version_.is_tip()) return "";
  }
  if (!value) return '$' + name + '$';

  // With one of these in it, the next check-in would not find where the value ends.
  std::string text = to_text(*value);
  std::ranges::replace_if(
      text, [](char c) { return contains("$\r\n", c); }, ' ');
  return '$' + name + ": " + text + '$';
}

bool keyword_expander::write_history_block(std::string_view line, const keyword_occurrence& log) {
  const auto write_history = [&] {
    return write_version_log(context_, storage_, version_.node.version, output_);
  };
  if (mode_ == expansion_mode::bare_values) return write_history();

  std::string marked(line);
  // Only the second and third letters change, so `$Log$` becomes `$Lgb$` here and `$Lge$` below,
  // with the rest of the line repeated around both.
  marked.replace(log.name_start + 1, 2, "gb");
  if (!output_.write(marked) || !output_.write(line.ends_with('\n') ? "" : platform::line_end)) {
    return false;
  }
  marked[log.name_start + 2] = 'e';
  return write_history() && output_.write(marked);
}

}  // namespace rq
