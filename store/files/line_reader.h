// Streams a range of a file as whole lines, as many at a time as its buffer holds.
//
// A line runs through its newline; the last one may lack it. The buffer grows for a line that is
// longer than it, so a line is never delivered in pieces.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/file.h"
#include "store/files/copying.h"

namespace rq {

class line_reader {
 public:
  static constexpr std::size_t usual_buffer_size = 32768;

  line_reader(platform::file& source, byte_range range,
              std::size_t buffer_size = usual_buffer_size);

  // The next lines, valid until the next `peek`. Empty at the end, and after a failed read.
  std::string_view peek() {
    if (next_ == lines_end_) refill();
    return {buffer_.get() + next_, lines_end_ - next_};
  }
  void consume(std::size_t count) { next_ += count; }
  std::string_view next_line();

  // In the file: where the next line starts, and where the range ends.
  std::uint64_t position() const { return read_position_ - (data_end_ - next_); }
  std::uint64_t end() const { return end_; }
  void seek(std::uint64_t position);
  bool failed() const { return failed_; }

 private:
  void refill();
  void make_room();

  platform::file* source_;
  std::uint64_t read_position_;
  std::uint64_t end_;
  std::size_t capacity_;
  std::unique_ptr<char[]> buffer_;
  std::size_t next_ = 0;  // next_ <= lines_end_ <= data_end_ <= capacity_
  std::size_t lines_end_ = 0;
  std::size_t data_end_ = 0;
  bool failed_ = false;
};

// Writes all that a reader still has, in whole lines.
template <typename Reader>
[[nodiscard]] bool copy_lines(Reader& reader, platform::byte_sink& target) {
  for (std::string_view lines; !(lines = reader.peek()).empty(); reader.consume(lines.size())) {
    if (!target.write(lines)) return false;
  }
  return !reader.failed();
}

[[nodiscard]] inline bool copy_lines(platform::file& source, byte_range range,
                                     platform::byte_sink& target) {
  line_reader reader(source, range);
  return copy_lines(reader, target);
}

}  // namespace rq
