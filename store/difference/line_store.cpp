/*
 * Streams one side of a comparison through a buffer of two halves and copies a line out only when
 * it must outlast its place there. The line in hand runs from mark_ to position_, data_end_ bounds
 * the bytes read, and refill_input_half moves all three on as the halves take turns. Capturing
 * takes a slot, starts the line, appends its pieces and finishes it; settling may then replace the
 * line by its collapsed form. A failed read, a lack of memory or too many held lines ends in a
 * printed message and a thrown comparison_stopped.
 */
#include "store/difference/line_store.h"

#include <algorithm>
#include <new>

#include "store/base/characters.h"
#include "store/base/messages.h"
#include "store/files/line_reader.h"
#include "store/text/extraction.h"

namespace rq {
namespace {

// Reads that start at multiples of it in the file are the ones that the system serves best.
constexpr std::size_t sector_size = 512;

// A start beyond the end of the file gives a rest of length 0, so the end is then the start itself
// and nothing is read.
std::uint64_t end_of(const compared_text& text) {
  return text.limit ? text.start + *text.limit : rest_of(text.source, text.start).end();
}

[[noreturn]] void stop_on_read_error(const run_state& run) {
  report_comparison_error(run);
  throw comparison_stopped{result_io_error};
}

}  // namespace

compare_file::compare_file(const run_state& run, compared_text text,
                           const comparison_options& options, line_block_pool& blocks,
                           slot_directory& slots, bool aligns_reads)
    : run_(run),
      buffers_(options.buffers),
      source_(text.source),
      cache_(buffers_ != nullptr ? buffers_->cache() : nullptr),
      rule_(options.rule),
      collapses_(options.rule != collapse_rule::off),
      is_limited_(text.limit.has_value()),
      half_(std::max<std::size_t>(run.io_half, 1)),
      buffer_(std::make_unique_for_overwrite<char[]>(2 * half_)),
      // So that the first read goes to the first half.
      mark_(2 * half_),
      position_(mark_),
      data_end_(mark_),
      read_position_(text.start),
      end_(std::max(end_of(text), text.start)),
      lines_(blocks, slots) {
  // The first read ends on a sector, and the later ones then read whole sectors.
  if (const std::size_t offset = text.start % sector_size;
      aligns_reads && half_ % sector_size == 0 && offset != 0) {
    // With a start of 1300 and halves of 4096, the offset is 276: the first read takes 3820 bytes
    // and ends at 5120, a multiple of 512.
    mark_ = position_ = data_end_ = first_fill_ = offset;
  }
}

// The allocation may run several times, so a failed attempt must leave nothing half done. After
// each failure `continue` goes to the loop's condition, which asks for memory to be reclaimed; the
// loop ends when nothing more is given up, or at once without shared buffers.
template <typename Allocation>
void compare_file::allocate_with_reclaim(const char* purpose, Allocation&& allocation) {
  do {
    try {
      return allocation();
    } catch (const std::bad_alloc&) {
      continue;
    }
  } while (buffers_ != nullptr && buffers_->reclaim());
  complain(run_, "Not enough memory for %s", purpose);
  throw comparison_stopped{result_no_memory};
}

// With halves of 4096, a wrapped line with its mark at 8000, data_end_ at 4096 and read_position_
// at 20480 has 192 bytes at the buffer's end, so it starts at 20480 - 4096 - 192 = 16192.
std::uint64_t compare_file::position_of_mark() const {
  // The end of the buffer joins its start in the file.
  if (is_wrapped()) return read_position_ - data_end_ - (2 * half_ - mark_);
  return read_position_ - (data_end_ - mark_);
}

// Call it only when position_ has reached data_end_, since position_ jumps to the new data and
// unread bytes would be lost.
bool compare_file::refill_input_half() {
  if (read_position_ == end_) return false;
  std::size_t offset = data_end_ > half_ ? 0 : half_;
  std::size_t room = half_;
  if (first_fill_ != 0) {
    offset = std::exchange(first_fill_, 0);
    room = half_ - offset;
  }
  // Must be found out before position_ changes, because it compares position_ with mark_.
  const bool line_begun = has_begun_line();
  const std::size_t amount = std::min<std::uint64_t>(end_ - read_position_, room);
  read_into(offset, amount);
  if (!line_begun) {
    move_mark(offset);
  } else if (offset == 0) {
    wraps_ = true;  // the line in hand goes on from the end of the buffer
  }
  position_ = offset;
  data_end_ = offset + amount;
  return true;
}

void compare_file::read_into(std::size_t offset, std::size_t amount) {
  const std::span<char> piece(buffer_.get() + offset, amount);
  const std::size_t cached = cache_ != nullptr ? cache_->supply(source_, read_position_, piece) : 0;
  if (!source_.read_at(read_position_ + cached, piece.subspan(cached))) stop_on_read_error(run_);
  read_position_ += amount;
}

std::string_view compare_file::unread_bytes() {
  if (position_ == data_end_) {
    if (read_position_ == end_) return {};
    const bool fills_second_half = data_end_ <= half_;
    // The next read goes to the second half if the data ends in the first, and the other way
    // round. With halves of 4096 and data up to 8192, a line begun at 100 would be overwritten and
    // is captured; one begun at 5000 stays and wraps.
    if (has_begun_line() && (mark_ >= half_) == fills_second_half) {
      capture_line_in_hand(false);
      return {};
    }
    refill_input_half();
  }
  return {buffer_.get() + position_, data_end_ - position_};
}

std::string_view compare_file::passed_bytes(std::string& scratch) const {
  if (!is_wrapped()) return {buffer_.get() + mark_, position_ - mark_};
  scratch.assign(buffer_.get() + mark_, 2 * half_ - mark_).append(buffer_.get(), position_);
  return scratch;
}

// Counts from the mark, so bytes already passed of the line in hand are included. An unfinished
// last line counts as one: "a\nb" gives 2, and no bytes at all give 0.
std::uint64_t compare_file::pass_remaining_lines() {
  std::uint64_t count = 0;
  bool is_open = false;  // whether the last line lacks its newline
  const auto count_lines = [&](std::size_t from, std::size_t to) {
    if (from == to) return;
    count += count_bytes({buffer_.get() + from, to - from}, '\n');
    is_open = buffer_[to - 1] != '\n';
  };
  if (is_wrapped()) {
    count_lines(mark_, 2 * half_);
    move_mark(0);
  }
  do {
    count_lines(mark_, data_end_);
    move_mark(position_ = data_end_);
  } while (refill_input_half());
  return count + (is_open ? 1 : 0);
}

void compare_file::capture_line(std::size_t number) {
  while (held() <= number && has_line_in_hand()) capture_line_in_hand();
}

void compare_file::capture_line_as_it_stands() {
  if (held() == 0 && has_line_in_hand()) capture_line_in_hand(false);
}

// Collapsing looks at the text that follows the last held line, so this has to run before another
// line is captured. The length is noted afterwards, so that it is that of the collapsed line.
void compare_file::settle() {
  if (held() == 0) return;
  if (std::exchange(is_unsettled_, false) && collapses_)
    collapse_last_line(lines_.position(held() - 1));
  longest_line_ = std::max<std::size_t>(longest_line_, lines_.length(held() - 1));
}

void compare_file::capture_line_in_hand(bool settles) {
  if (held() >= most_held_lines) {
    complain(run_, "Difference of %zu lines is too big", most_held_lines);
    throw comparison_stopped{result_no_memory};
  }
  allocate_with_reclaim("index slots", [&] { lines_.get_line_slot(); });
  if (!has_begun_line() && position_ == data_end_) refill_input_half();
  // Taken before capture_bytes, which moves the mark past the line.
  const std::uint64_t start = position_of_mark();
  allocate_with_reclaim("line buffering", [&] { lines_.start_line(start); });
  // A line without a dollar sign has nothing to collapse and counts as settled at once.
  is_unsettled_ = capture_bytes() && collapses_;
  lines_.finish_line();
  if (settles) settle();
}

// Takes the line in hand from its first byte, whatever the comparison has looked at of it.
bool compare_file::capture_bytes() {
  bool has_dollar = false;
  const auto take = [&](std::size_t from, std::size_t to) {
    const std::string_view piece(buffer_.get() + from, to - from);
    has_dollar = has_dollar || (collapses_ && contains(piece, '$'));
    allocate_with_reclaim("line buffering", [&] { lines_.append_line_bytes(piece); });
  };
  if (is_wrapped()) {
    take(mark_, 2 * half_);
    move_mark(0);
  }
  for (;;) {
    const std::string_view data(buffer_.get() + mark_, data_end_ - mark_);
    if (const std::size_t newline = data.find('\n'); newline != npos) {
      const std::size_t end = mark_ + newline + 1;
      take(mark_, end);
      move_mark(position_ = end);
      return has_dollar;
    }
    take(mark_, data_end_);
    // With the mark at the end of the data no line counts as begun, so the refill may overwrite
    // either half although the line goes on; its earlier bytes are already in blocks.
    move_mark(position_ = data_end_);
    if (!refill_input_half()) {
      has_met_end_ = true;
      return has_dollar;
    }
  }
}

// Compares a line by its keywords as they were before expansion. A history block becomes its last
// line, in the place of its first.
void compare_file::collapse_last_line(std::uint64_t start) {
  scratch_.clear();
  lines_.append_text(held() - 1, 1, scratch_);
  bool ends_block = false;
  if (history_role(scratch_, rule_) == block_role::opens) {
    // The opening line has just been captured, so the mark stands at the line after it.
    if (const auto last_line = find_end_of_history_block(position_of_mark())) {
      skip_to(*last_line);
      lines_.discard_last_line();
      // The closing line is captured under the opening line's position, so the whole block counts
      // as one line that starts where the block does.
      allocate_with_reclaim("line buffering", [&] { lines_.start_line(start); });
      capture_bytes();
      lines_.finish_line();
      scratch_.clear();
      lines_.append_text(held() - 1, 1, scratch_);
      ends_block = true;
    }
  }
  collapsed_.clear();
  // The result also decides whether later lines are still collapsed.
  collapses_ = collapse_line(scratch_, rule_, ends_block, collapsed_);
  if (collapsed_ == scratch_) return;
  // The old blocks can go first, since the new text is in collapsed_ and the position in `start`.
  lines_.discard_last_line();
  allocate_with_reclaim("line buffering", [&] { lines_.start_line(start); });
  allocate_with_reclaim("line buffering", [&] { lines_.append_line_bytes(collapsed_); });
  lines_.finish_line();
}

// Where the line that closes the block opened just before `from` begins; none when the text ends,
// or another block opens, first.
std::optional<std::uint64_t> compare_file::find_end_of_history_block(std::uint64_t from) {
  // Looks ahead with a reader of its own, so the buffer and its offsets stay as they are if no end
  // is found.
  line_reader reader(source_, {from, end_ - from});
  for (;;) {
    const std::uint64_t line_start = reader.position();
    const std::string_view line = reader.next_line();
    // An empty line means the end of the text or a failed read; the check after the loop tells
    // them apart.
    if (line.empty()) break;
    const block_role role = history_role(line, rule_);
    if (role == block_role::closes) return line_start;
    if (role == block_role::opens) break;
  }
  if (reader.failed()) stop_on_read_error(run_);
  return std::nullopt;
}

// Passes over the bytes in front of `position`; the line in hand must not have begun.
void compare_file::skip_to(std::uint64_t position) {
  for (;;) {
    // The place in the file of the next byte to look at. The step below is cut to what the buffer
    // still has, and the mark follows it so that the next refill finds no line begun.
    const std::uint64_t here = read_position_ - (data_end_ - position_);
    if (here >= position || (position_ == data_end_ && !refill_input_half())) return;
    position_ += std::min<std::uint64_t>(data_end_ - position_, position - here);
    move_mark(position_);
  }
}

}  // namespace rq
