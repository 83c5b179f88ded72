// One side of a comparison: the lines not yet read, and before them the lines that are held.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/difference.h"

namespace rq {

// The engine's one way out from deep inside a search. The message has been printed.
struct comparison_stopped {
  result_code result;
};

// Held lines are numbered from 0; number `held()` is the next one in the file. Any operation may
// throw `comparison_stopped`.
class compare_file {
 public:
  static constexpr std::size_t most_held_lines = 32768;

  compare_file(const run_state& run, compared_text text, const comparison_options& options);

  // The next lines of the file; empty at its end.
  std::string_view unread();
  void skip_unread(std::size_t length) { reader_.consume(length); }
  // Whether every line is held or gone, and that is known without another read.
  bool is_used_up() const { return has_met_end_ || (is_limited_ && reader_.is_at_end()); }
  void stop_collapsing() { reader_.stop_collapsing(); }
  // Line 0 as it stands in the file when it is not held, else as it was captured.
  std::string_view line_as_it_stands();
  // Whether collapsing stops after line 0; a line that is held was settled when it was captured.
  void stop_collapsing_after_line(bool stops) {
    if (held() == 0) reader_.stop_after_next_line(stops);
  }

  std::size_t held() const { return lines_.size() - first_; }
  bool has_line(std::size_t number) { return number < held() || !unread().empty(); }
  // Line 0 without capturing it; empty if there is none.
  std::string_view current_line();
  // Makes sure that a line which exists is held.
  void capture_line(std::size_t number);
  // Lets go of the first lines; line 0 may be one that is not held.
  void release_lines(std::size_t count);

  std::string_view text_of(std::size_t number, std::size_t count = 1) const;
  // Lines with different fingerprints differ.
  std::span<const std::uint32_t> fingerprints() const {
    return std::span(fingerprints_).subspan(first_);
  }
  // Where a line starts in the file.
  std::uint64_t position_of(std::size_t number) const;

  // Of the lines captured since it was last reset.
  std::size_t longest_line() const { return longest_line_; }
  void reset_longest_line() { longest_line_ = 0; }

 private:
  struct held_line {
    std::size_t offset;  // in text_
    std::uint64_t position;
  };

  template <typename Allocation>
  void allocate_with_reclaim(const char* purpose, Allocation&& allocation);
  void compact();

  const run_state& run_;
  engine_buffers* buffers_;
  collapsing_reader reader_;
  bool is_limited_;
  bool has_met_end_ = false;

  std::string text_;
  std::vector<held_line> lines_;
  std::vector<std::uint32_t> fingerprints_;
  std::size_t first_ = 0;  // the lines before it have been released
  std::size_t longest_line_ = 0;
};

}  // namespace rq
