// One side of a comparison: the lines not yet read, and before them the lines that are held.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "store/difference.h"
#include "store/difference/line_blocks.h"

namespace rq {

// The engine's one way out from deep inside a search. The message has been printed.
struct comparison_stopped {
  result_code result;
};

// Held lines are numbered from 0; number `held()` is the next one in the file. Any operation may
// throw `comparison_stopped`.
class compare_file {
 public:
  static constexpr std::size_t most_held_lines = line_chain::most_lines;

  // The first file of a comparison is usually read from the middle of a storage file, and
  // `aligns_reads` keeps its reads on whole sectors.
  compare_file(const run_state& run, compared_text text, const comparison_options& options,
               line_block_pool& pool, bool aligns_reads);

  // The next lines of the file; empty at its end.
  std::string_view unread();
  void skip_unread(std::size_t length) { reader_.consume(length); }
  // Whether every line is held or gone, and that is known without another read.
  bool is_used_up() const { return has_met_end_ || (is_limited_ && reader_.is_at_end()); }
  void stop_collapsing() { reader_.stop_collapsing(); }
  // The first line that is not held; empty at the end of the file.
  std::string_view unread_line();
  // That line as it stands in the file, before collapsing.
  std::string_view line_as_it_stands();
  // Whether collapsing stops after line 0; a line that is held was settled when it was captured.
  void stop_collapsing_after_line(bool stops) {
    if (held() == 0) reader_.stop_after_next_line(stops);
  }

  std::size_t held() const { return lines_.size(); }
  bool has_line(std::size_t number) { return number < held() || !unread().empty(); }
  // Makes sure that a line which exists is held.
  void capture_line(std::size_t number);
  // Lets go of the first lines; line 0 may be one that is not held.
  void release_lines(std::size_t count);

  // Whether the line equals `line`, which is not held.
  bool holds(std::size_t number, std::string_view line) const { return lines_.holds(number, line); }
  bool same_line(std::size_t number, const compare_file& other, std::size_t other_number) const {
    return lines_.same_line(number, other.lines_, other_number);
  }
  // Lines with different fingerprints differ.
  std::span<const std::uint32_t> fingerprints() const { return lines_.fingerprints(); }
  void append_text(std::size_t number, std::size_t count, std::string& text) const {
    lines_.append_text(number, count, text);
  }
  // Where a line starts in the file.
  std::uint64_t position_of(std::size_t number) const;

  // Of the lines captured since it was last reset.
  std::size_t longest_line() const { return longest_line_; }
  void reset_longest_line() { longest_line_ = 0; }

 private:
  template <typename Allocation>
  void allocate_with_reclaim(const char* purpose, Allocation&& allocation);

  const run_state& run_;
  engine_buffers* buffers_;
  collapsing_reader reader_;
  bool is_limited_;
  bool has_met_end_ = false;

  line_chain lines_;
  std::size_t longest_line_ = 0;
};

}  // namespace rq
