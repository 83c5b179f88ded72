// One side of a comparison: the input buffer through which the file streams, and before the line
// in hand the lines that are held.
//
// The buffer has two halves, and each read fills one of them. The line in hand may begin in one
// half and go on in the other. Before a read would overwrite the half where that line begins, the
// line is captured, so a line of any length needs no more buffer, and a line is copied only when
// the comparison must keep it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "store/difference.h"
#include "store/difference/line_blocks.h"

namespace rq {

// The engine's one way out from deep inside a search. The message has been printed.
struct comparison_stopped {
  result_code result;
};

// Held lines are numbered from 0; number `held()` is the line in hand. Any operation may throw
// `comparison_stopped`.
class compare_file {
 public:
  static constexpr std::size_t most_held_lines = line_chain::most_lines;

  // The first file of a comparison is usually read from the middle of a storage file, and
  // `aligns_reads` keeps its reads on whole sectors.
  compare_file(const run_state& run, compared_text text, const comparison_options& options,
               line_block_pool& blocks, slot_directory& slots, bool aligns_reads);

  // The bytes in the buffer from the first that has not been looked at; empty at the end of the
  // data, and when the line in hand had to be captured, as it stands, to make room for more.
  std::string_view unread_bytes();
  void pass_bytes(std::size_t count) { position_ += count; }
  // The line in hand ends with the bytes passed, and is let go.
  void end_line() { move_mark(position_); }
  // The bytes passed of the line in hand; they are gathered in `scratch` when they wrap.
  std::string_view passed_bytes(std::string& scratch) const;
  // Lets go of everything that is not held, and gives the number of lines in it.
  std::uint64_t pass_remaining_lines();

  bool collapses() const { return collapses_; }
  collapse_rule rule() const { return rule_; }
  void stop_collapsing() { collapses_ = false; }

  std::size_t held() const { return lines_.size(); }
  bool has_line(std::size_t number) {
    if (number < held() || has_line_in_hand()) return true;
    has_met_end_ = true;
    return false;
  }
  // Whether every line is held or gone, and that is known. The end of a file read without a limit
  // is known only once a line was looked for there.
  bool is_used_up() const { return !has_line_in_hand() && (is_limited_ || has_met_end_); }
  // Makes sure that a line which exists is held; the lines in front of it are captured too.
  void capture_line(std::size_t number);
  // Holds the line in hand as it stands, if no line is held; `settle` then collapses it.
  void capture_line_as_it_stands();
  // Whether collapsing could still change the line so held.
  bool is_unsettled() const { return is_unsettled_; }
  void settle();
  void release_lines(std::size_t count) {
    lines_.release_front(count);
    is_unsettled_ = false;
  }

  bool same_line(std::size_t number, const compare_file& other, std::size_t other_number) const {
    return lines_.same_line(number, other.lines_, other_number);
  }
  // Lines with different fingerprints differ.
  std::span<const std::uint32_t> fingerprints() const { return lines_.fingerprints(); }
  void append_text(std::size_t number, std::size_t count, std::string& text) const {
    lines_.append_text(number, count, text);
  }
  // The first lines held.
  hunk_lines first_lines(std::size_t count) const { return {lines_, count}; }
  // Where a line starts in the file; for the line in hand, also once the file has ended.
  std::uint64_t position_of(std::size_t number) const {
    return number < held() ? lines_.position(number) : position_of_mark();
  }

  // Of the lines captured since it was last reset.
  std::size_t longest_line() const { return longest_line_; }
  void reset_longest_line() { longest_line_ = 0; }

 private:
  bool is_wrapped() const { return wraps_; }
  bool has_begun_line() const { return wraps_ || mark_ != position_; }
  bool has_line_in_hand() const {
    return has_begun_line() || position_ < data_end_ || read_position_ < end_;
  }
  // The line in hand begins there, and does not wrap.
  void move_mark(std::size_t mark) {
    mark_ = mark;
    wraps_ = false;
  }
  std::uint64_t position_of_mark() const;

  // False at the end of the data. Must not be called while the line in hand begins in the half
  // that it fills.
  bool refill_input_half();
  void read_into(std::size_t offset, std::size_t amount);
  void capture_line_in_hand(bool settles = true);
  // Gives whether the line holds a dollar sign.
  bool capture_bytes();
  void collapse_last_line(std::uint64_t start);
  std::optional<std::uint64_t> find_end_of_history_block(std::uint64_t from);
  void skip_to(std::uint64_t position);

  template <typename Allocation>
  void allocate_with_reclaim(const char* purpose, Allocation&& allocation);

  const run_state& run_;
  engine_buffers* buffers_;
  platform::file& source_;
  const read_cache* cache_;
  collapse_rule rule_;
  bool collapses_;
  bool is_limited_;
  bool has_met_end_ = false;
  bool is_unsettled_ = false;  // the last line held may still have to be collapsed

  // A buffer of two halves. Unless the line in hand wraps from the end of the buffer to its start,
  // mark_ <= position_ <= data_end_; the bytes from position_ to data_end_ are always in one half.
  std::size_t half_;
  std::unique_ptr<char[]> buffer_;
  std::size_t mark_;      // where the line in hand begins
  std::size_t position_;  // the next byte to look at
  std::size_t data_end_;
  bool wraps_ = false;
  std::size_t first_fill_ = 0;  // where the first read goes, if not to the start of the buffer
  std::uint64_t read_position_;
  std::uint64_t end_;

  line_chain lines_;
  std::size_t longest_line_ = 0;
  std::string scratch_;
  std::string collapsed_;
};

}  // namespace rq
