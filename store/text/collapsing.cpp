/*
 * Reduces expanded keywords to their bare form line by line, and folds a history block into its
 * last line. The reader hands out stretches without keywords straight from its source and builds a
 * new string only for a line that needs scanning. Finding a block means reading ahead, so the
 * reader notes where the line began and seeks back if the block is not completed. A line that
 * switches keywords off turns the rule off for the text after it.
 */
#include "store/text/collapsing.h"

#include "store/base/characters.h"
#include "store/text/keywords.h"

namespace rq {
namespace {

keyword_scanner scan(std::string_view line, collapse_rule rule) {
  return keyword_scanner(line, rule == collapse_rule::comparison ? stray_dollar::ends_the_line
                                                                 : stray_dollar::is_text);
}

}  // namespace

block_role history_role(std::string_view line, collapse_rule rule) {
  block_role role = block_role::none;
  for (keyword_scanner scanner = scan(line, rule); const auto keyword = scanner.next();) {
    // A closing marker decides at once, so a line with "$lgb$" followed by "$lge$" closes.
    if (keyword->id == keyword_id::lge) return block_role::closes;
    if (keyword->id == keyword_id::lgb) role = block_role::opens;
  }
  return role;
}

bool collapse_line(std::string_view line, collapse_rule rule, bool ends_block,
                   std::string& result) {
  const bool is_comparison = rule == collapse_rule::comparison;
  bool stays_on = true;
  std::size_t done = 0;
  for (keyword_scanner scanner = scan(line, rule); const auto keyword = scanner.next();) {
    const bool is_end_marker = keyword->id == keyword_id::lge;
    const bool becomes_log =
        is_end_marker ? ends_block || !is_comparison
                      : keyword->id == keyword_id::log && rule == collapse_rule::sameness;
    // In "a $name: x$ b" the copy stops at 7, behind the name, and `done` becomes 10, the closing
    // dollar, so the value drops out. A keyword that turns into "log" is cut before its name
    // instead.
    const std::size_t kept_end = becomes_log ? keyword->name_start : keyword->name_end;
    result.append(line.substr(done, kept_end - done)).append(becomes_log ? "log" : "");
    done = keyword->end - 1;
    if (keyword->id == keyword_id::nokeywords) stays_on = false;
    if (is_end_marker && is_comparison) break;
  }
  result.append(line.substr(done));
  // A comparison leaves the rest of a line as it stands where it gives up, but it stops collapsing
  // the later lines where a check-in does.
  return stays_on && !(is_comparison && names_nokeywords(line));
}

std::string_view collapsing_reader::peek() {
  // The source has already moved past a collapsed line, so that line must be used up before the
  // source is asked again.
  if (!collapsed_.empty()) return collapsed_;
  const std::string_view lines = source_.peek();
  if (rule_ == collapse_rule::off || lines.empty()) return lines;
  if (plain_length_ == 0) plain_length_ = length_without_keywords(lines);
  if (plain_length_ > 0) return lines.substr(0, plain_length_);
  collapse_next_line();
  return collapsed_;
}

void collapsing_reader::consume(std::size_t count) {
  if (collapsed_.empty()) {
    source_.consume(count);
    plain_length_ -= std::min(plain_length_, count);
  } else if (count > 0) {
    // A collapsed line goes as a whole, whatever the count, and its source bytes were consumed
    // when it was built.
    collapsed_.clear();
    // Waits until the line is consumed, because `peek` goes by the rule only for the text that
    // follows.
    if (stops_after_line_) rule_ = collapse_rule::off;
  }
}

void collapsing_reader::collapse_next_line() {
  line_start_ = source_.position();
  std::string_view line = source_.next_line();
  bool ends_block = false;
  if (history_role(line, rule_) == block_role::opens) {
    line = skip_history_block();
    ends_block = !line.empty();
    if (!ends_block) {
      source_.seek(line_start_);
      line = source_.next_line();
    }
  }
  stops_after_line_ = !collapse_line(line, rule_, ends_block, collapsed_);
}

// Gives the block's last line; nothing if another block opens first or the text ends.
std::string_view collapsing_reader::skip_history_block() {
  for (std::string_view line; !(line = source_.next_line()).empty();) {
    const block_role role = history_role(line, rule_);
    if (role != block_role::none) return role == block_role::closes ? line : "";
  }
  return "";
}

bool holds_expanded_keywords(std::string_view lines, bool& active) {
  while (active && !lines.empty()) {
    take(lines, length_without_keywords(lines));
    for (keyword_scanner scanner(take_line(lines)); const auto keyword = scanner.next();) {
      active = keyword->id != keyword_id::nokeywords;
      if (active && (keyword->is_expanded() || is_marker(keyword->id))) return true;
    }
  }
  return false;
}

}  // namespace rq
