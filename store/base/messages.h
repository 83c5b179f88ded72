// Everything the programs say. A message is given without the program name in front and without
// the newline behind; both are added here.
#pragma once

#include "store/base/run_state.h"

namespace rq {

// A diagnostic on the message stream, left out in quiet mode. It settles the pending system error.
[[gnu::format(printf, 2, 3)]] void complain(const run_state& run, const char* format, ...);

// The same, after the system-error line when a failed system call is the cause.
[[gnu::format(printf, 2, 3)]] void complain_with_cause(const run_state& run, const char* format,
                                                       ...);

// The system-error line alone, if an error is pending and the run is not quiet. A program without
// a name gives the error's text alone.
void report_system_error(const run_state& run);

// A success line on standard output, also in quiet mode.
[[gnu::format(printf, 2, 3)]] void announce(const run_state& run, const char* format, ...);

// Plain text on standard output, with nothing added.
[[gnu::format(printf, 1, 2)]] void print(const char* format, ...);

// Says, also in quiet mode, that a pattern produced too much text, and ends the process.
[[noreturn]] void stop_after_overrun(const run_state& run, const char* keyword, const char* module);

// Keeps the run quiet while it lives.
class quiet_scope {
 public:
  explicit quiet_scope(run_state& run) : run_(run), saved_flags_(run.option_flags) {
    run.option_flags |= option::quiet;
  }
  quiet_scope(const quiet_scope&) = delete;
  quiet_scope& operator=(const quiet_scope&) = delete;
  ~quiet_scope() { run_.option_flags = saved_flags_; }

 private:
  run_state& run_;
  std::uint32_t saved_flags_;
};

}  // namespace rq
