#include "store/base/messages.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <memory>

#include "platform/error.h"
#include "store/base/result.h"

namespace rq {
namespace {

using platform::standard_stream;

// Needs no memory for a message of ordinary length; a longer one is cut if there is none.
[[gnu::format(printf, 2, 0)]] void print_formatted(standard_stream& stream, const char* format,
                                                   std::va_list values) {
  std::array<char, 1024> buffer;
  std::va_list values_again;
  va_copy(values_again, values);
  const int result = std::vsnprintf(buffer.data(), buffer.size(), format, values);
  const auto length = static_cast<std::size_t>(std::max(result, 0));
  std::unique_ptr<char[]> large;
  if (length >= buffer.size()) {
    platform::best_effort([&] { large = std::make_unique<char[]>(length + 1); });
  }
  if (large && std::vsnprintf(large.get(), length + 1, format, values_again) >= 0) {
    stream.print({large.get(), length});
  } else {
    stream.print({buffer.data(), std::min(length, buffer.size() - 1)});
  }
  va_end(values_again);
}

// Writes one line on `stream`: what `write_text` writes, and the newline.
template <typename Text>
void write_line(standard_stream& stream, const Text& write_text) {
  // Standard output is held back, standard error is not; this keeps the two in order.
  const bool at_once = &stream != &platform::standard_output();
  if (at_once) platform::standard_output().push();
  write_text();
  stream.print("\n");
  if (at_once) stream.push();
  platform::clear_error();
}

[[gnu::format(printf, 3, 0)]] void say(const run_state& run, standard_stream& stream,
                                       const char* format, std::va_list values) {
  write_line(stream, [&] {
    stream.print(run.program_name);
    stream.print(": ");
    print_formatted(stream, format, values);
  });
}

[[gnu::format(printf, 2, 3)]] void say_always(const run_state& run, const char* format, ...) {
  std::va_list values;
  va_start(values, format);
  say(run, *run.message_stream, format, values);
  va_end(values);
}

[[gnu::format(printf, 2, 0)]] void say_unless_quiet(const run_state& run, const char* format,
                                                    std::va_list values) {
  if (!run.has(option::quiet)) say(run, *run.message_stream, format, values);
  platform::clear_error();
}

}  // namespace

void complain(const run_state& run, const char* format, ...) {
  std::va_list values;
  va_start(values, format);
  say_unless_quiet(run, format, values);
  va_end(values);
}

void complain_with_cause(const run_state& run, const char* format, ...) {
  report_system_error(run);
  std::va_list values;
  va_start(values, format);
  say_unless_quiet(run, format, values);
  va_end(values);
}

void report_system_error(const run_state& run) {
  const int error = platform::last_error();
  if (error == platform::error_none) return;
  if (run.has(option::quiet)) {
    platform::clear_error();
    return;
  }
  standard_stream& stream = *run.message_stream;
  write_line(stream, [&] {
    // A program without a name gives the text alone, with no ": " in front of it.
    if (!run.program_name.empty()) {
      stream.print(run.program_name);
      stream.print(": ");
    }
    stream.print(platform::error_text(error));
  });
}

void announce(const run_state& run, const char* format, ...) {
  std::va_list values;
  va_start(values, format);
  say(run, platform::standard_output(), format, values);
  va_end(values);
}

void print(const char* format, ...) {
  std::va_list values;
  va_start(values, format);
  print_formatted(platform::standard_output(), format, values);
  va_end(values);
}

void stop_after_overrun(const run_state& run, const char* keyword, const char* module) {
  say_always(run, "Memory overlaid while formatting %s in %s", keyword, module);
  platform::exit_process(result_buffer_overrun);
}

}  // namespace rq
