// Text files: lines are written with CR LF, read with CR LF or LF, and Ctrl-Z ends the text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file.h"

namespace rq::platform {

inline constexpr char ctrl_z = '\x1A';
inline constexpr std::string_view line_end = "\r\n";

struct text_line {
  std::string text;  // without its line end
  bool terminated = true;
};

// Reads a file line by line from its position. A line may have any length.
class text_reader {
 public:
  explicit text_reader(file& source) : source_(source) {}

  // Nothing at the end of the text and after a read error; `failed` tells which.
  std::optional<text_line> next_line();
  bool failed() const { return failed_; }
  // The bytes of text read so far. At the end, that is where appended text belongs.
  std::uint64_t length_read() const { return length_read_; }

 private:
  bool refill();

  file& source_;
  std::string buffer_;
  std::size_t next_ = 0;
  std::uint64_t length_read_ = 0;
  bool ended_ = false;
  bool failed_ = false;
};

}  // namespace rq::platform
