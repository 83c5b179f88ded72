#include <algorithm>
#include <cstring>
#include <new>

#include "store/base/characters.h"
#include "store/base/messages.h"
#include "store/difference.h"
#include "store/difference/line_store.h"
#include "store/text/keywords.h"

namespace rq {
namespace {

// The length of the bytes that both begin with.
std::size_t common_length(std::string_view a, std::string_view b) {
  constexpr std::size_t stride = 256;
  const std::size_t length = std::min(a.size(), b.size());
  std::size_t same = 0;
  while (same + stride <= length && std::memcmp(&a[same], &b[same], stride) == 0) same += stride;
  while (same < length && a[same] == b[same]) ++same;
  return same;
}

class comparison {
 public:
  comparison(const run_state& run, compared_text first, compared_text second,
             const comparison_options& options, comparison_memory& memory,
             const difference_callback& callback)
      : first_(run, first, options, memory.blocks, memory.slot_directory_a, true),
        second_(run, second, options, memory.blocks, memory.slot_directory_b, false),
        look_ahead_(run.look_ahead),
        captures_tail_(options.captures_tail),
        callback_(callback) {}

  void perform() {
    for (;;) {
      if (first_.held() == 0 && second_.held() == 0) pass_equal_lines_in_place();
      if (!first_.has_line(0)) return delete_rest_of_second();
      if (!second_.has_line(0)) return insert_rest_of_first();
      if (compare_lines(0, 0) == match::equal) {
        pass_equal_lines(1);
      } else if (!resynchronise()) {
        return report_region(first_.held(), second_.held());
      }
    }
  }

 private:
  enum class match { equal, different, no_line };

  // Passes over the lines that are equal as they stand, in the two buffers. Stops where the files
  // differ or one of them ends, or at a line that must be captured: one that its keywords could
  // make different, or that the buffer cannot keep.
  void pass_equal_lines_in_place() {
    first_.reset_longest_line();
    second_.reset_longest_line();
    bool line_has_dollar = false;
    for (;;) {
      const std::string_view a = first_.unread_bytes();
      const std::string_view b = second_.unread_bytes();
      if (first_.held() > 0 || second_.held() > 0) {
        if (!passes_captured_lines()) return;
        line_has_dollar = false;
        continue;
      }
      if (a.empty() || b.empty()) return watch_start_of_lines(line_has_dollar);
      const std::size_t length = common_length(a, b);
      if (!pass_same_bytes(a.substr(0, length), line_has_dollar)) return;
      if (length < a.size() && length < b.size()) {
        watch_start_of_lines(line_has_dollar);
        first_.capture_line(0);
        second_.capture_line(0);
        return;
      }
    }
  }

  // Passes over bytes that are the same in both buffers. Whole lines without a dollar sign go in
  // one step; a line with one, while collapsing is on, is looked at once its newline has passed.
  // False when such a line had to be captured. `line_has_dollar` is of the line in hand, which may
  // go on after these bytes.
  bool pass_same_bytes(std::string_view same, bool& line_has_dollar) {
    const bool watches = first_.collapses() || second_.collapses();
    while (!same.empty()) {
      if (!line_has_dollar) {
        const std::size_t dollar = watches ? same.find('$') : npos;
        const std::size_t plain = dollar == npos ? same.size() : same.rfind('\n', dollar) + 1;
        pass_plain_bytes(same.substr(0, plain));
        same.remove_prefix(plain);
        if (dollar == npos) return true;
        line_has_dollar = true;
      }
      const std::size_t newline = same.find('\n');
      pass_bytes(newline == npos ? same.size() : newline + 1);
      if (newline == npos) return true;
      same.remove_prefix(newline + 1);
      if (!passes_line_with_dollar()) return false;
      line_has_dollar = false;
    }
    return true;
  }

  // The lines in hand differ after what has passed of them, which was the same as it stands.
  void watch_start_of_lines(bool has_dollar) {
    if (has_dollar && names_nokeywords(first_.passed_bytes(line_))) stop_collapsing();
  }

  void pass_bytes(std::size_t count) {
    first_.pass_bytes(count);
    second_.pass_bytes(count);
  }

  void end_lines(std::size_t count) {
    first_.end_line();
    second_.end_line();
    lines_before_ += count;
  }

  // Bytes that are equal in both files and hold no dollar sign.
  void pass_plain_bytes(std::string_view bytes) {
    const std::size_t lines = bytes.rfind('\n') + 1;
    if (lines > 0) {
      pass_bytes(lines);
      end_lines(count_bytes(bytes.substr(0, lines), '\n'));
    }
    pass_bytes(bytes.size() - lines);
  }

  // Of a line that is the same as it stands in both files, and that holds a dollar sign: false, and
  // both lines are captured, unless it compares equal as it is.
  bool passes_line_with_dollar() {
    if (!is_same_when_collapsed(first_.passed_bytes(line_))) {
      first_.capture_line(0);
      second_.capture_line(0);
      return false;
    }
    end_lines(1);
    return true;
  }

  // Of lines that the buffers could not keep, taken as they stand while they were the same so far.
  bool passes_captured_lines() {
    first_.capture_line_as_it_stands();
    second_.capture_line_as_it_stands();
    line_.clear();
    other_line_.clear();
    if (first_.is_unsettled() || second_.is_unsettled()) {
      first_.append_text(0, 1, line_);
      second_.append_text(0, 1, other_line_);
    }
    if (!first_.same_line(0, second_, 0)) {
      if (names_nokeywords(line_.substr(0, common_length(line_, other_line_)))) {
        stop_collapsing();
      }
    } else if (is_same_when_collapsed(line_)) {
      pass_equal_lines(1);
      first_.reset_longest_line();
      second_.reset_longest_line();
      return true;
    }
    first_.settle();
    second_.settle();
    return false;
  }

  // Of a line that is the same as it stands in both files.
  bool is_same_when_collapsed(std::string_view line) {
    const bool collapses = first_.collapses() || second_.collapses();
    if (!collapses || !contains(line, '$')) return true;
    const collapse_rule rule = first_.rule();
    if (history_role(line, rule) == block_role::opens) return false;
    if (first_.collapses() != second_.collapses()) {
      collapsed_.clear();
      collapse_line(line, rule, false, collapsed_);
      if (collapsed_ != line) return false;
    }
    if (names_nokeywords(line)) stop_collapsing();
    return true;
  }

  void stop_collapsing() {
    first_.stop_collapsing();
    second_.stop_collapsing();
  }

  void pass_equal_lines(std::size_t count) {
    first_.release_lines(count);
    second_.release_lines(count);
    lines_before_ += count;
  }

  // Captures the two lines, if both exist.
  match compare_lines(std::size_t i, std::size_t j) {
    if (!first_.has_line(i) || !second_.has_line(j)) return match::no_line;
    first_.capture_line(i);
    second_.capture_line(j);
    return first_.same_line(i, second_, j) ? match::equal : match::different;
  }

  bool both_used_up() const { return first_.is_used_up() && second_.is_used_up(); }

  // Tries the pairs (0, d), (d, 0), (1, d), (d, 1) ... (d, d) for d = 1, 2, 3 ... and reports the
  // region in front of the first one that is confirmed. False if both files end first.
  bool resynchronise() {
    for (std::size_t distance = 1;; ++distance) {
      for (std::size_t near = 0; near <= distance; near = next_worth_trying(near + 1, distance)) {
        match outcome = try_pair(near, distance);
        if (outcome == match::different && near < distance) outcome = try_pair(distance, near);
        if (outcome != match::different) return outcome == match::equal;
      }
    }
  }

  // `equal` for a pair that was accepted; `no_line` when nothing is left to search.
  match try_pair(std::size_t i, std::size_t j) {
    const match outcome = compare_lines(i, j);
    if (outcome == match::no_line && both_used_up()) return match::no_line;
    if (outcome != match::equal) return match::different;
    for (std::size_t ahead = 1; ahead <= look_ahead_; ++ahead) {
      if (compare_lines(i + ahead, j + ahead) != match::equal) return match::different;
    }
    report_region(i, j);
    pass_equal_lines(1 + look_ahead_);
    return match::equal;
  }

  // Passes over the pairs that their fingerprints rule out. The first two pairs of a distance have
  // brought in all its lines, so leaving out the later ones changes nothing.
  std::size_t next_worth_trying(std::size_t near, std::size_t distance) const {
    if (both_used_up()) return near;
    const std::span<const std::uint32_t> a = first_.fingerprints();
    const std::span<const std::uint32_t> b = second_.fingerprints();
    if (distance < a.size() && distance < b.size()) {
      while (near <= distance && a[near] != b[distance] && b[near] != a[distance]) ++near;
      return near;
    }
    const auto [shorter, longer] = a.size() < b.size() ? std::pair(a, b) : std::pair(b, a);
    if (distance >= longer.size()) return distance + 1;
    while (near < shorter.size() && shorter[near] != longer[distance]) ++near;
    return near < shorter.size() ? near : distance + 1;
  }

  // Reports and releases the first lines that each file holds.
  void report_region(std::size_t inserted, std::size_t deleted) {
    const std::uint64_t start = second_.position_of(0);
    const std::uint64_t end = second_.position_of(deleted);
    report(difference_hunk::kind::deletion, deleted, second_.first_lines(deleted),
           {start, end - start});
    second_.release_lines(deleted);
    lines_before_ += deleted;
    report(difference_hunk::kind::insertion, inserted, first_.first_lines(inserted), {end, 0});
    first_.release_lines(inserted);
  }

  void report(difference_hunk::kind what, std::uint64_t count, hunk_lines lines, byte_range place) {
    if (count == 0) return;
    const result_code result = callback_(
        {what, static_cast<std::uint32_t>(lines_before_), static_cast<std::uint32_t>(count), lines,
         std::max(first_.longest_line(), second_.longest_line()), place});
    if (result != result_ok) throw comparison_stopped{result};
  }

  static void capture_rest(compare_file& text) {
    while (text.has_line(text.held())) text.capture_line(text.held());
  }

  void delete_rest_of_second() {
    if (captures_tail_) capture_rest(second_);
    const std::uint64_t start = second_.position_of(0);
    const std::size_t held = second_.held();
    const std::uint64_t count = held + second_.pass_remaining_lines();
    report(difference_hunk::kind::deletion, count, second_.first_lines(held),
           {start, second_.position_of(held) - start});
  }

  void insert_rest_of_first() {
    first_.stop_collapsing();
    capture_rest(first_);
    report_region(first_.held(), 0);
  }

  compare_file first_;
  compare_file second_;
  std::string line_;
  std::string other_line_;
  std::string collapsed_;
  std::size_t look_ahead_;
  bool captures_tail_;
  const difference_callback& callback_;
  std::uint64_t lines_before_ = 0;  // of the second file, in front of its line 0
};

}  // namespace

std::size_t hunk_lines::line_end_length(std::size_t line) const {
  char before_last = 0, last = 0;
  for_each_piece(line, [&](std::string_view piece) {
    before_last = piece.size() > 1 ? piece[piece.size() - 2] : last;
    last = piece.back();
    return true;
  });
  if (last != '\n') return 0;
  return before_last == '\r' && length(line) > 1 ? 2 : 1;
}

std::unique_ptr<comparison_memory> allocate_comparison_memory(const run_state& run) {
  try {
    return std::make_unique<comparison_memory>(run.line_buffer, run.line_buffer_count);
  } catch (const std::bad_alloc&) {
    complain(run, "Not enough memory for index slots");
    return nullptr;
  }
}

result_code compare_files(const run_state& run, compared_text first, compared_text second,
                          const comparison_options& options, const difference_callback& callback) {
  std::unique_ptr<comparison_memory> own_memory;
  comparison_memory* memory = options.memory;
  if (memory == nullptr) {
    own_memory = allocate_comparison_memory(run);
    if (!own_memory) return result_no_memory;
    memory = own_memory.get();
  }
  std::optional<comparison> engine;
  for (;;) {
    try {
      engine.emplace(run, first, second, options, *memory, callback);
      engine->perform();
      return result_ok;
    } catch (const comparison_stopped& stop) {
      return stop.result;
    } catch (const std::bad_alloc&) {
      if (!engine && options.buffers != nullptr && options.buffers->reclaim()) continue;
      complain(run, "Not enough memory for %s", engine ? "line buffering" : "file input buffers");
      return result_no_memory;
    }
  }
}

}  // namespace rq
