#include "platform/turn.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <tuple>

#include "platform/descriptor.h"
#include "platform/error.h"
#include "platform/host_names.h"

namespace rq::platform {
namespace {

using directory_stamp = std::tuple<ino_t, off_t, time_t, long>;

struct {
  turn_kind kind = turn_kind::none;
  descriptor directory;
  std::string host_directory;
  std::optional<directory_stamp> stamp;  // of the directory when this process last let go of it
} held;

std::optional<directory_stamp> current_stamp() {
  struct stat status {};
  if (::fstat(held.directory.number(), &status) != 0) return std::nullopt;
  return directory_stamp{status.st_ino, status.st_size, status.st_ctim.tv_sec,
                         status.st_ctim.tv_nsec};
}

// Moves the lock to `kind`. The listing of the directory stays good only if nobody changed it
// meanwhile; having had to wait counts as a change, because file times are coarse.
bool change_lock(turn_kind kind, bool wait) {
  const int pending = last_error();
  bool granted = true;
  if (held.directory) {
    if (held.kind != turn_kind::none) held.stamp = current_stamp();
    const int operation = kind == turn_kind::exclusive ? LOCK_EX : LOCK_SH;
    const bool busy = !lock(held.directory, operation | LOCK_NB) && last_error() == EWOULDBLOCK;
    if (busy) granted = wait && lock(held.directory, operation);
    if (busy || !held.stamp || held.stamp != current_stamp()) forget_listing(held.host_directory);
  }
  held.kind = granted ? kind : turn_kind::none;
  set_error(pending);
  return granted;
}

void open_directory(std::string_view directory) {
  const int pending = last_error();
  if (std::optional<host_name> found = find_host_name(directory, lookup::exact_first)) {
    held.host_directory = std::move(found->path);
    held.directory = descriptor::open(held.host_directory, O_RDONLY | O_DIRECTORY);
  }
  set_error(pending);
}

}  // namespace

turn::turn(std::string_view directory, turn_kind kind) : outer_kind_(held.kind) {
  if (kind <= outer_kind_) return;
  if (outer_kind_ == turn_kind::none) open_directory(directory);
  change_lock(kind, true);
}

turn::~turn() {
  if (held.kind == outer_kind_) return;
  if (outer_kind_ != turn_kind::none) {
    change_lock(outer_kind_, true);
    return;
  }
  leave_turn();
}

void leave_turn() {
  if (held.kind == turn_kind::none) return;
  held.stamp = current_stamp();
  held.directory = descriptor();
  held.kind = turn_kind::none;
}

// NOLINTNEXTLINE(readability-convert-member-functions-to-static): it needs a turn to be held.
bool turn::try_exclusive() {
  if (held.kind == turn_kind::exclusive || change_lock(turn_kind::exclusive, false)) return true;
  // The pause differs between processes so that two readers do not keep meeting.
  ::usleep(2000 + static_cast<useconds_t>(::getpid() % 16) * 500);
  change_lock(turn_kind::shared, true);
  return false;
}

bool holds_exclusive_turn(const std::string& host_directory) {
  return held.kind == turn_kind::exclusive && held.host_directory == host_directory;
}

}  // namespace rq::platform
