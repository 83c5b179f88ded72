// The number of the system failure at hand.
//
// A call of this layer that fails leaves its reason here, and the message that reports the failure
// takes it away again. A failure that is expected or ignored must not stay behind, or a later
// message would name the wrong cause: clear it, or run the call under `best_effort`.
#pragma once

#include <cerrno>
#include <new>

namespace rq::platform {

inline constexpr int error_none = 0;
inline constexpr int error_not_found = ENOENT;
inline constexpr int error_invalid_argument = EINVAL;
inline constexpr int error_already_exists = EEXIST;
inline constexpr int error_no_memory = ENOMEM;
inline constexpr int error_name_too_long = ENAMETOOLONG;
inline constexpr int error_too_large = EFBIG;

int last_error();
void set_error(int number);
inline void clear_error() { set_error(error_none); }

// Records the reason and gives false, for `return fail(...)`.
inline bool fail(int number) {
  set_error(number);
  return false;
}

const char* error_text(int number);

// Runs a step whose failure changes nothing for the caller, such as tidying up. It never throws
// and leaves the pending error as it was, so it is safe in a destructor.
template <typename Step>
void best_effort(Step&& step) noexcept {
  const int pending = last_error();
  try {
    static_cast<void>(step());
  } catch (const std::bad_alloc&) {
    // One more way for the step to fail.
  }
  set_error(pending);
}

}  // namespace rq::platform
