// The process's surroundings: standard streams, terminal, environment and exit.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "platform/byte_sink.h"

namespace rq::platform {

class file;

// Standard output or standard error. Bytes go out untranslated, and writing never allocates, so a
// shortage of memory can be reported; only held output needs a little memory where it passes from
// one stream to the other, and goes out at once without it. Once a write has failed, the stream
// stays failed.
class standard_stream final : public byte_sink {
 public:
  standard_stream(int number, std::span<char> buffer) : number_(number), buffer_(buffer) {}

  [[nodiscard]] bool write(std::string_view bytes) override;
  // Writes a text that is whole in `text`, from its start. While the streams are held the file
  // itself joins what is held, and is taken.
  [[nodiscard]] bool write_whole(file& text);
  // For callers that look at `flush` when they are done.
  void print(std::string_view text) { static_cast<void>(write(text)); }
  // False, with the error number set, when anything written so far was lost.
  [[nodiscard]] bool flush();
  // Sends what is held without disturbing the pending error.
  void push();
  bool is_terminal() const;

 private:
  friend class held_output;

  void send(std::string_view bytes);
  void lose(int error);

  int number_;
  std::span<char> buffer_;
  std::size_t held_ = 0;
  int error_ = 0;
};

standard_stream& standard_output();
standard_stream& standard_error();

// While a run holds a turn (platform/turn.h), what it writes to standard output and standard error
// is held, in the order in which it was written: in memory, and in a temporary once it outgrows
// that. It goes out when the turn is let go, so that a reader who is slow, or does not read at
// all, holds up this run alone. A flush in between tells only of failures so far.
void hold_standard_streams();
void let_go_of_standard_streams();

// Gives fewer bytes than asked for only at the end of the input.
std::optional<std::size_t> read_standard_input(std::span<char> bytes);
bool standard_input_is_terminal();
// Whether the path leads, through whatever links, to the regular file that standard output is
// open on. It leaves the error number alone.
bool is_standard_output_file(std::string_view path);
// Waits for one key and does not echo it.
void wait_for_key();

// A variable that is set to nothing counts as not set.
std::optional<std::string_view> environment_value(const char* name);

// Sends what the standard streams hold and ends the process, tidying nothing else.
[[noreturn]] void exit_process(int status);

}  // namespace rq::platform
