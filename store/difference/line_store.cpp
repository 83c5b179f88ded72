#include "store/difference/line_store.h"

#include <functional>
#include <new>

#include "store/base/characters.h"
#include "store/base/messages.h"
#include "store/text/extraction.h"

namespace rq {
namespace {

byte_range range_of(const compared_text& text) {
  return text.limit ? byte_range{text.start, *text.limit} : rest_of(text.source, text.start);
}

template <typename Container>
void make_room(Container& container, std::size_t more, std::size_t least) {
  if (container.capacity() - container.size() >= more) return;
  container.reserve(std::max({least, 2 * container.size(), container.size() + more}));
}

}  // namespace

compare_file::compare_file(const run_state& run, compared_text text,
                           const comparison_options& options)
    : run_(run),
      buffers_(options.buffers),
      reader_(line_reader(text.source, range_of(text), std::size_t{2} * run.io_half), options.rule),
      is_limited_(text.limit.has_value()) {
  if (buffers_ != nullptr) reader_.source().use_cache(buffers_->cache());
}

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

std::string_view compare_file::unread() {
  const std::string_view lines = reader_.peek();
  if (reader_.failed()) {
    report_comparison_error(run_);
    throw comparison_stopped{result_io_error};
  }
  has_met_end_ = has_met_end_ || lines.empty();
  return lines;
}

std::string_view compare_file::current_line() {
  if (held() > 0) return text_of(0);
  std::string_view lines = unread();
  return take_line(lines);
}

std::string_view compare_file::line_as_it_stands() {
  const std::string_view line = current_line();
  return held() > 0 || reader_.raw_line().empty() ? line : reader_.raw_line();
}

void compare_file::capture_line(std::size_t number) {
  if (number < held()) return;
  if (number >= most_held_lines) {
    complain(run_, "Difference of %zu lines is too big", most_held_lines);
    throw comparison_stopped{result_no_memory};
  }
  std::string_view lines = unread();
  const std::string_view line = take_line(lines);
  if (first_ >= held()) compact();
  allocate_with_reclaim("index slots", [&] {
    constexpr std::size_t slots_per_page = 128;
    make_room(lines_, 1, slots_per_page);
    make_room(fingerprints_, 1, slots_per_page);
  });
  allocate_with_reclaim("line buffering", [&] {
    make_room(text_, line.size(), std::size_t{run_.line_buffer} * run_.line_buffer_count);
  });

  lines_.push_back({text_.size(), reader_.position()});
  fingerprints_.push_back(static_cast<std::uint32_t>(std::hash<std::string_view>()(line)));
  text_ += line;
  longest_line_ = std::max(longest_line_, line.size());
  // Only reading on to the end shows that a line has no newline.
  has_met_end_ = has_met_end_ || !line.ends_with('\n');
  reader_.consume(line.size());
}

// Takes back the room of the released lines.
void compare_file::compact() {
  const std::size_t released = held() > 0 ? lines_[first_].offset : text_.size();
  text_.erase(0, released);
  lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(first_));
  fingerprints_.erase(fingerprints_.begin(),
                      fingerprints_.begin() + static_cast<std::ptrdiff_t>(first_));
  for (held_line& line : lines_) line.offset -= released;
  first_ = 0;
}

void compare_file::release_lines(std::size_t count) {
  if (count > held()) {
    skip_unread(current_line().size());
  } else {
    first_ += count;
  }
}

std::string_view compare_file::text_of(std::size_t number, std::size_t count) const {
  const auto offset_of = [&](std::size_t line) {
    return line < held() ? lines_[first_ + line].offset : text_.size();
  };
  return std::string_view(text_).substr(offset_of(number),
                                        offset_of(number + count) - offset_of(number));
}

std::uint64_t compare_file::position_of(std::size_t number) const {
  return number < held() ? lines_[first_ + number].position : reader_.position();
}

}  // namespace rq
