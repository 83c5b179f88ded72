#include "store/files/line_reader.h"

#include <cstring>

#include "store/base/characters.h"

namespace rq {

line_reader::line_reader(platform::file& source, byte_range range, std::size_t buffer_size)
    : source_(&source),
      read_position_(range.position),
      end_(range.end()),
      capacity_(std::clamp<std::uint64_t>(range.length, 1, buffer_size)),
      buffer_(std::make_unique_for_overwrite<char[]>(capacity_)) {}

std::string_view line_reader::next_line() {
  std::string_view lines = peek();
  const std::string_view line = take_line(lines);
  consume(line.size());
  return line;
}

void line_reader::seek(std::uint64_t position) {
  const std::uint64_t buffer_start = read_position_ - data_end_;
  if (position >= buffer_start && position <= buffer_start + lines_end_) {
    next_ = position - buffer_start;
    return;
  }
  read_position_ = position;
  next_ = lines_end_ = data_end_ = 0;
}

// Moves the unfinished line to the front, of a larger buffer if it fills this one.
void line_reader::make_room() {
  const std::size_t kept = data_end_ - next_;
  if (kept == capacity_) {
    auto larger = std::make_unique_for_overwrite<char[]>(2 * capacity_);
    std::memcpy(larger.get(), buffer_.get(), kept);
    buffer_ = std::move(larger);
    capacity_ *= 2;
  } else {
    std::memmove(buffer_.get(), buffer_.get() + next_, kept);
  }
  next_ = lines_end_ = 0;
  data_end_ = kept;
}

void line_reader::refill() {
  while (!failed_ && read_position_ < end_) {
    make_room();
    const std::size_t length =
        std::min<std::uint64_t>(capacity_ - data_end_, end_ - read_position_);
    const std::span<char> piece(buffer_.get() + data_end_, length);
    failed_ = !source_->read_at(read_position_, piece);
    if (failed_) return;

    const std::size_t newline = std::string_view(piece.data(), piece.size()).rfind('\n');
    if (newline != npos) lines_end_ = data_end_ + newline + 1;
    read_position_ += piece.size();
    data_end_ += piece.size();
    if (newline != npos) return;
  }
  if (!failed_) lines_end_ = data_end_;
}

}  // namespace rq
