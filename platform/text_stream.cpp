/*
 * Splits a file into lines through one buffer, which `next_line` drains and `refill` replaces.
 */
#include "platform/text_stream.h"

namespace rq::platform {

bool text_reader::refill() {
  constexpr std::size_t piece_size = 16384;
  if (ended_) return false;
  buffer_.resize(piece_size);
  const std::optional<std::size_t> count = source_.read(buffer_);
  failed_ = !count;
  buffer_.resize(count.value_or(0));
  // Without a Ctrl-Z, `find` gives npos and the size stays; with one, the shortened buffer also
  // sets `ended_` below.
  buffer_.resize(std::min(buffer_.size(), buffer_.find(ctrl_z)));
  ended_ = buffer_.size() < piece_size;
  length_read_ += buffer_.size();
  next_ = 0;
  return !buffer_.empty();
}

std::optional<text_line> text_reader::next_line() {
  text_line line;
  while (next_ < buffer_.size() || refill()) {
    const std::size_t newline = buffer_.find('\n', next_);
    line.text.append(buffer_, next_, newline - next_);
    next_ = newline == std::string::npos ? buffer_.size() : newline + 1;
    if (newline != std::string::npos) {
      // Tested on the joined line, so a CR and LF split between two refills still go together.
      if (line.text.ends_with('\r')) line.text.pop_back();
      return line;
    }
  }
  if (failed_ || line.text.empty()) return std::nullopt;
  line.terminated = false;
  return line;
}

}  // namespace rq::platform
