#include "store/difference/line_store.h"

#include <new>

#include "store/base/characters.h"
#include "store/base/messages.h"
#include "store/text/extraction.h"

namespace rq {
namespace {

byte_range range_of(const compared_text& text) {
  return text.limit ? byte_range{text.start, *text.limit} : rest_of(text.source, text.start);
}

}  // namespace

compare_file::compare_file(const run_state& run, compared_text text,
                           const comparison_options& options, line_block_pool& pool,
                           bool aligns_reads)
    : run_(run),
      buffers_(options.buffers),
      reader_(line_reader(text.source, range_of(text), std::size_t{2} * run.io_half), options.rule),
      is_limited_(text.limit.has_value()),
      lines_(pool) {
  if (buffers_ != nullptr) reader_.source().use_cache(buffers_->cache());
  if (aligns_reads && run.io_half % line_reader::sector_size == 0) reader_.source().align_reads();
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

std::string_view compare_file::unread_line() {
  std::string_view lines = unread();
  return take_line(lines);
}

std::string_view compare_file::line_as_it_stands() {
  const std::string_view line = unread_line();
  return reader_.raw_line().empty() ? line : reader_.raw_line();
}

void compare_file::capture_line(std::size_t number) {
  if (number < held()) return;
  if (number >= most_held_lines) {
    complain(run_, "Difference of %zu lines is too big", most_held_lines);
    throw comparison_stopped{result_no_memory};
  }
  const std::string_view line = unread_line();
  allocate_with_reclaim("index slots", [&] { lines_.prepare_slot(); });
  allocate_with_reclaim("line buffering", [&] { lines_.append(line, reader_.position()); });
  longest_line_ = std::max(longest_line_, line.size());
  // Only reading on to the end shows that a line has no newline.
  has_met_end_ = has_met_end_ || !line.ends_with('\n');
  reader_.consume(line.size());
}

void compare_file::release_lines(std::size_t count) {
  if (count > held()) {
    skip_unread(unread_line().size());
  } else {
    lines_.release_front(count);
  }
}

std::uint64_t compare_file::position_of(std::size_t number) const {
  return number < held() ? lines_.position(number) : reader_.position();
}

}  // namespace rq
