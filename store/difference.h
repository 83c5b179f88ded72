// The difference engine: compares two texts line by line, streaming both.
//
// Equal lines are passed over in step. At a difference the engine looks for the nearest pair of
// equal lines, and accepts it when the `look_ahead` pairs after it are equal too. Only the lines of
// that one region are held in memory.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/file.h"
#include "store/base/result.h"
#include "store/base/run_state.h"
#include "store/difference/engine_buffers.h"
#include "store/difference/line_blocks.h"
#include "store/text/collapsing.h"

namespace rq {

// The first lines that a comparison holds, in the blocks where it holds them.
class hunk_lines {
 public:
  hunk_lines(const line_chain& chain, std::size_t count) : chain_(chain), count_(count) {}

  std::size_t size() const { return count_; }
  std::size_t length(std::size_t line) const { return chain_.length(line); }
  // The length of its newline, or of its CR LF; 0 for a last line that has neither.
  std::size_t line_end_length(std::size_t line) const;
  // Gives the bytes of a line, or of them all, to `piece` in pieces, for as long as it returns
  // true.
  template <typename Piece>
  bool for_each_piece(std::size_t line, Piece&& piece) const {
    return chain_.for_each_piece(line, piece);
  }
  template <typename Piece>
  bool for_each_piece(Piece&& piece) const {
    for (std::size_t line = 0; line < count_; ++line) {
      if (!for_each_piece(line, piece)) return false;
    }
    return true;
  }

 private:
  const line_chain& chain_;
  std::size_t count_;
};

// One step from the second text towards the first. Where both kinds meet, the deletion comes first.
struct difference_hunk {
  enum class kind { deletion, insertion };

  kind what;
  std::uint32_t lines_before;  // in the second text, as it was before any step
  std::uint32_t count;
  hunk_lines lines;     // valid during the call; see `captures_tail`
  std::size_t longest;  // at least the length of each of them
  byte_range place;     // of the deleted lines in the second file; empty for an insertion

  bool is_deletion() const { return what == kind::deletion; }
};

// Any result but `result_ok` ends the comparison with that result.
using difference_callback = std::function<result_code(const difference_hunk&)>;

struct compared_text {
  platform::file& source;
  std::uint64_t start = 0;
  std::optional<std::uint64_t> limit = {};  // bytes; without one, up to the end of the file
};

struct comparison_options {
  collapse_rule rule = collapse_rule::off;
  // Without this, lines of the second text that follow the end of the first are only counted, and
  // their hunk's `lines` are incomplete.
  bool captures_tail = false;
  engine_buffers* buffers = nullptr;
  // Without it, the comparison takes memory of its own.
  comparison_memory* memory = nullptr;
};

// For the comparisons of a run. None, and the message printed, when it cannot be had.
std::unique_ptr<comparison_memory> allocate_comparison_memory(const run_state& run);

// Reports its own failures, `result_no_memory` (also for a region of more than 32768 lines) and
// `result_io_error`, but not the callback's.
result_code compare_files(const run_state& run, compared_text first, compared_text second,
                          const comparison_options& options, const difference_callback& callback);

}  // namespace rq
