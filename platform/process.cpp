#include "platform/process.h"

#include <csignal>

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <utility>

#include "platform/descriptor.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/held_output.h"
#include "platform/turn.h"

namespace rq::platform {
namespace {

enum class holding { no, yes, passing_through };

struct held_streams {
  holding state = holding::no;
  held_output output;
};

// Standard output's buffer. While the streams are held it is empty, and the held output uses it.
std::span<char> output_buffer() {
  static std::array<char, 32768> buffer;
  return buffer;
}

held_streams& held() {
  static held_streams streams{holding::no, held_output(output_buffer())};
  return streams;
}

// Without what holding needs, the output held so far goes out, and the rest of the turn writes
// straight through, in order.
void pass_through() {
  const int pending = last_error();
  held().state = holding::passing_through;
  held().output.send_all();
  set_error(pending);
}

}  // namespace

bool standard_stream::write(std::string_view bytes) {
  if (error_ != error_none) return fail(error_);
  if (held().state == holding::yes) {
    if (held().output.keep(*this, bytes)) return true;
    pass_through();
  }
  if (bytes.size() > buffer_.size() - held_) push();
  if (bytes.size() > buffer_.size()) {
    send(bytes);
  } else {
    held_ += bytes.copy(buffer_.data() + held_, bytes.size());
  }
  return error_ == error_none || fail(error_);
}

bool standard_stream::flush() {
  push();
  return error_ == error_none || fail(error_);
}

bool standard_stream::write_whole(file& text) {
  if (error_ != error_none) return fail(error_);
  if (held().state == holding::yes) {
    if (held().output.keep_whole(*this, text)) return true;
    pass_through();
  }
  push();
  held_output::send_whole(*this, text);
  return error_ == error_none || fail(error_);
}

void standard_stream::push() { send({buffer_.data(), std::exchange(held_, 0)}); }

void standard_stream::send(std::string_view bytes) {
  const int pending = last_error();
  if (error_ == error_none && !bytes.empty() && !write_fully(number_, bytes, std::nullopt)) {
    error_ = last_error();
  }
  set_error(pending);
}

void standard_stream::lose(int error) {
  if (error_ == error_none) error_ = error;
}

bool standard_stream::is_terminal() const { return ::isatty(number_) == 1; }

namespace {

// A reader that goes away (`report l | head`) makes our next write fail, and that failure is
// reported like any other lost output. Left to the signal, it would end the run unseen, in the
// middle of whatever it was doing.
bool ignore_closed_pipes() {
  static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
  return true;
}

// One stream for each descriptor that asks.
template <int number>
standard_stream& stream_on(std::span<char> buffer) {
  static const bool pipes_ignored = ignore_closed_pipes();
  static standard_stream stream(number, buffer);
  static_cast<void>(pipes_ignored);
  return stream;
}

}  // namespace

standard_stream& standard_output() { return stream_on<STDOUT_FILENO>(output_buffer()); }

standard_stream& standard_error() {
  static std::array<char, 4096> buffer;
  return stream_on<STDERR_FILENO>(buffer);
}

void hold_standard_streams() {
  if (held().state != holding::no) return;
  standard_output().push();
  standard_error().push();
  held().state = holding::yes;
}

void let_go_of_standard_streams() {
  if (held().state == holding::yes) pass_through();
  held().state = holding::no;
}

std::optional<std::size_t> read_standard_input(std::span<char> bytes) {
  return read_fully(STDIN_FILENO, bytes, std::nullopt);
}

bool standard_input_is_terminal() { return ::isatty(STDIN_FILENO) == 1; }

bool is_standard_output_file(std::string_view path) {
  const int pending = last_error();
  struct stat named {};
  struct stat output {};
  const bool is_it = ::stat(std::string(path).c_str(), &named) == 0 &&
                     ::fstat(STDOUT_FILENO, &output) == 0 && S_ISREG(output.st_mode) &&
                     named.st_dev == output.st_dev && named.st_ino == output.st_ino;
  set_error(pending);
  return is_it;
}

void wait_for_key() {
  termios usual{};
  if (::tcgetattr(STDIN_FILENO, &usual) != 0) return;
  termios single_key = usual;
  // Ctrl-C is a key like any other here: as a signal it would leave the terminal without echo.
  single_key.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
  single_key.c_cc[VMIN] = 1;
  single_key.c_cc[VTIME] = 0;
  ::tcsetattr(STDIN_FILENO, TCSANOW, &single_key);
  std::array<char, 1> key{};
  best_effort([&] { return read_standard_input(key); });
  ::tcsetattr(STDIN_FILENO, TCSANOW, &usual);
}

std::optional<std::string_view> environment_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return value;
}

void exit_process(int status) {
  leave_turn();
  let_go_of_standard_streams();
  standard_output().push();
  standard_error().push();
  std::_Exit(status);
}

}  // namespace rq::platform
