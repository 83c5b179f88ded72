// Reads a text with its keywords as they were before expansion.
//
// "$name: value$" becomes "$name$". A history block, which runs from the last "$lgb$" line before a
// "$lge$" line, becomes that last line with "$log$". Any other "$lgb$" line is ordinary text.
#pragma once

#include <string>
#include <string_view>

#include "store/files/line_reader.h"

namespace rq {

enum class collapse_rule {
  off,
  check_in,    // for the text to be stored; also a "$lge$" that ends no block becomes "$log$"
  sameness,    // as for a check-in, and "$log$" loses its case, which a history block does not keep
  comparison,  // gives up on a line at the first dollar sign that begins no keyword
};

// Works like the `line_reader` that it wraps.
class collapsing_reader {
 public:
  collapsing_reader(line_reader source, collapse_rule rule)
      : source_(std::move(source)), rule_(rule) {}

  std::string_view peek();
  void consume(std::size_t count);
  bool failed() const { return source_.failed(); }
  // In the file, so a history block counts with all its bytes.
  std::uint64_t position() const { return collapsed_.empty() ? source_.position() : line_start_; }

 private:
  void collapse_next_line();
  std::string_view skip_history_block();

  line_reader source_;
  collapse_rule rule_;
  std::size_t plain_length_ = 0;   // of the next lines, known to have no keyword
  std::string collapsed_;          // the next line, if it had a dollar sign
  bool stops_after_line_ = false;  // the next line names nokeywords, in any case
  std::uint64_t line_start_ = 0;   // of that line
};

// What a line is to a history block: the last "$lgb$" line before a "$lge$" line opens one.
enum class block_role { none, opens, closes };
block_role history_role(std::string_view line, collapse_rule rule);

// Adds the line, collapsed, to `result`; `ends_block` when it is the last line of a history block.
// False when the line switches keywords off.
bool collapse_line(std::string_view line, collapse_rule rule, bool ends_block, std::string& result);

// Whether the lines hold an expanded keyword or a marker of a history block. `active` is cleared by
// a nokeywords, and nothing counts from then on.
bool holds_expanded_keywords(std::string_view lines, bool& active);

}  // namespace rq
