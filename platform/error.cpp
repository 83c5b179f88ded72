/*
 * Keeps the pending failure as one process-wide number and words numbers with strerror, save for
 * an existing file.
 */
#include "platform/error.h"

#include <cstring>

namespace rq::platform {
namespace {

int pending_error = error_none;

}  // namespace

int last_error() { return pending_error; }

void set_error(int number) { pending_error = number; }

const char* error_text(int number) {
  return number == error_already_exists ? "File already exists" : std::strerror(number);
}

}  // namespace rq::platform
