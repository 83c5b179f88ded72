#include <algorithm>
#include <cstring>
#include <new>

#include "store/base/characters.h"
#include "store/base/messages.h"
#include "store/difference.h"
#include "store/difference/line_store.h"

namespace rq {
namespace {

// The whole lines that both begin with.
std::string_view common_lines(std::string_view a, std::string_view b) {
  constexpr std::size_t stride = 256;
  const std::size_t length = std::min(a.size(), b.size());
  std::size_t same = 0;
  while (same + stride <= length && std::memcmp(&a[same], &b[same], stride) == 0) same += stride;
  while (same < length && a[same] == b[same]) ++same;
  return a.substr(0, a.substr(0, same).rfind('\n') + 1);
}

class comparison {
 public:
  comparison(const run_state& run, compared_text first, compared_text second,
             const comparison_options& options, const difference_callback& callback)
      : pool_(run.line_buffer, run.line_buffer_count),
        first_(run, first, options, pool_, true),
        second_(run, second, options, pool_, false),
        look_ahead_(run.look_ahead),
        captures_tail_(options.captures_tail),
        callback_(callback) {}

  void perform() {
    for (;;) {
      if (first_.held() == 0 && second_.held() == 0) skip_common_lines();
      if (!first_.has_line(0)) return delete_rest_of_second();
      if (!second_.has_line(0)) return insert_rest_of_first();
      if (same_line(0, 0)) {
        watch_for_nokeywords();
        pass_equal_lines(1);
      } else if (!resynchronise()) {
        return report_region(first_.held(), second_.held());
      }
    }
  }

 private:
  enum class match { equal, different, no_line };

  void skip_common_lines() {
    first_.reset_longest_line();
    second_.reset_longest_line();
    for (std::string_view lines; !(lines = first_.unread()).empty();) {
      lines = common_lines(lines, second_.unread());
      if (lines.empty()) return;
      watch_for_nokeywords();
      lines_before_ += count_bytes(lines, '\n');
      first_.skip_unread(lines.size());
      second_.skip_unread(lines.size());
    }
  }

  // Lines that match as they stand are never collapsed, so what stops collapsing after them is the
  // exact text "$nokeywords$", and not a nokeywords in another case. A line that matches only once
  // collapsed stops it as a captured line does.
  void watch_for_nokeywords() {
    const bool first_in_place = first_.held() == 0, second_in_place = second_.held() == 0;
    if (!first_in_place && !second_in_place) return;
    const std::string_view line =
        first_in_place ? first_.line_as_it_stands() : second_.line_as_it_stands();
    const bool as_they_stand = !first_in_place    ? first_.holds(0, line)
                               : !second_in_place ? second_.holds(0, line)
                                                  : line == second_.line_as_it_stands();
    if (!as_they_stand) return;
    const bool watched = line.find("$nokeywords$") != npos;
    first_.stop_collapsing_after_line(watched);
    second_.stop_collapsing_after_line(watched);
  }

  void pass_equal_lines(std::size_t count) {
    first_.release_lines(count);
    second_.release_lines(count);
    lines_before_ += count;
  }

  // Of two lines that exist.
  bool same_line(std::size_t i, std::size_t j) {
    const bool first_holds = i < first_.held(), second_holds = j < second_.held();
    if (first_holds && second_holds) return first_.same_line(i, second_, j);
    if (first_holds) return first_.holds(i, second_.unread_line());
    if (second_holds) return second_.holds(j, first_.unread_line());
    return first_.unread_line() == second_.unread_line();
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
    compare_lines(0, 0);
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
    report(difference_hunk::kind::deletion, deleted, text_of(second_, deleted),
           {start, end - start});
    second_.release_lines(deleted);
    lines_before_ += deleted;
    report(difference_hunk::kind::insertion, inserted, text_of(first_, inserted), {end, 0});
    first_.release_lines(inserted);
  }

  // The first lines that a file holds, in one piece for the callback.
  std::string_view text_of(const compare_file& text, std::size_t count) {
    hunk_text_.clear();
    text.append_text(0, count, hunk_text_);
    return hunk_text_;
  }

  void report(difference_hunk::kind what, std::uint64_t count, std::string_view lines,
              byte_range place) {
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
    std::uint64_t count = second_.held();
    for (std::string_view lines; !(lines = second_.unread()).empty();
         second_.skip_unread(lines.size())) {
      count += count_bytes(lines, '\n') + (lines.ends_with('\n') ? 0 : 1);
    }
    report(difference_hunk::kind::deletion, count, text_of(second_, second_.held()),
           {start, second_.position_of(second_.held()) - start});
  }

  void insert_rest_of_first() {
    first_.stop_collapsing();
    capture_rest(first_);
    report_region(first_.held(), 0);
  }

  line_block_pool pool_;  // before the files, whose held lines go back to it
  compare_file first_;
  compare_file second_;
  std::string hunk_text_;
  std::size_t look_ahead_;
  bool captures_tail_;
  const difference_callback& callback_;
  std::uint64_t lines_before_ = 0;  // of the second file, in front of its line 0
};

}  // namespace

result_code compare_files(const run_state& run, compared_text first, compared_text second,
                          const comparison_options& options, const difference_callback& callback) {
  std::optional<comparison> engine;
  for (;;) {
    try {
      engine.emplace(run, first, second, options, callback);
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
