// The process's surroundings: standard streams, terminal, environment and exit.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "platform/byte_sink.h"

namespace rq::platform {

// Standard output or standard error. Bytes go out untranslated, and writing never allocates, so a
// shortage of memory can be reported. Once a write has failed, the stream stays failed.
class standard_stream final : public byte_sink {
 public:
  standard_stream(int number, std::span<char> buffer) : number_(number), buffer_(buffer) {}

  [[nodiscard]] bool write(std::string_view bytes) override;
  // For callers that look at `flush` when they are done.
  void print(std::string_view text) { static_cast<void>(write(text)); }
  // False, with the error number set, when anything written so far was lost.
  [[nodiscard]] bool flush();
  // Sends what is held without disturbing the pending error.
  void push();
  bool is_terminal() const;

 private:
  void send(std::string_view bytes);

  int number_;
  std::span<char> buffer_;
  std::size_t held_ = 0;
  int error_ = 0;
};

standard_stream& standard_output();
standard_stream& standard_error();

// Gives fewer bytes than asked for only at the end of the input.
std::optional<std::size_t> read_standard_input(std::span<char> bytes);
bool standard_input_is_terminal();
// Waits for one key and does not echo it.
void wait_for_key();

// A variable that is set to nothing counts as not set.
std::optional<std::string_view> environment_value(const char* name);

// Sends what the standard streams hold and ends the process, tidying nothing else.
[[noreturn]] void exit_process(int status);

}  // namespace rq::platform
