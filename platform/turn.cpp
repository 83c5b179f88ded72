#include "platform/turn.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <set>
#include <tuple>
#include <vector>

#include "platform/descriptor.h"
#include "platform/error.h"
#include "platform/host_names.h"
#include "platform/process.h"

namespace rq::platform {
namespace {

using directory_stamp = std::tuple<ino_t, off_t, time_t, long>;

struct {
  turn_kind kind = turn_kind::none;
  descriptor directory;
  std::string host_directory;
  std::optional<directory_stamp> stamp;  // of the directory when this process last let go of it
  std::set<std::string> cleared;         // directories rid of stopped runs' copies
} held;

std::optional<directory_stamp> current_stamp() {
  struct stat status {};
  if (::fstat(held.directory.number(), &status) != 0) return std::nullopt;
  return directory_stamp{status.st_ino, status.st_size, status.st_ctim.tv_sec,
                         status.st_ctim.tv_nsec};
}

// A run that is stopped while it puts a copy in a file's place can leave the whole copy under its
// fresh name. Copies of the store's files are made inside a turn, except that of the log, which is
// made under the log's own lock; and every copy is marked by its maker while it is being made. So
// while this process holds the store alone, an unmarked one belongs to a run that is gone. Once a
// run is enough. A copy that cannot be removed, or not even read, waits for a later run; it costs
// room, never a version.
void remove_stopped_copies() {
  if (!held.cleared.insert(held.host_directory).second) return;
  const listing* entries = listing_of(held.host_directory);
  if (entries == nullptr) return;
  std::vector<std::string> copies;
  for (const auto& [lowered, entry] : *entries) {
    if (entry.kind != entry_kind::directory && is_fresh_name(entry.name))
      copies.push_back(entry.name);
  }
  for (const std::string& name : copies) {
    const std::string path = join(held.host_directory, name);
    const descriptor copy = descriptor::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    struct stat opened {};
    struct stat named {};
    if (copy && !is_in_the_making(copy) && ::fstat(copy.number(), &opened) == 0 &&
        S_ISREG(opened.st_mode) && ::lstat(path.c_str(), &named) == 0 &&
        named.st_ino == opened.st_ino && named.st_dev == opened.st_dev &&
        ::unlink(path.c_str()) == 0) {
      note_removed(path);
    }
  }
}

// Moves the lock to `kind`. The listing of the directory stays good only if nobody changed it
// meanwhile; having had to wait counts as a change, because file times are coarse.
bool change_lock(turn_kind kind, bool wait) {
  const int pending = last_error();
  bool granted = true;
  bool locked = false;  // a host without advisory locks grants every turn, but locks nothing
  if (held.directory) {
    if (held.kind != turn_kind::none) held.stamp = current_stamp();
    const int operation = kind == turn_kind::exclusive ? LOCK_EX : LOCK_SH;
    locked = lock(held.directory, operation | LOCK_NB);
    const bool busy = !locked && last_error() == EWOULDBLOCK;
    if (busy) granted = locked = wait && lock(held.directory, operation);
    if (busy || !held.stamp || held.stamp != current_stamp()) forget_listing(held.host_directory);
  }
  held.kind = granted ? kind : turn_kind::none;
  if (locked && kind == turn_kind::exclusive) remove_stopped_copies();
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
  if (outer_kind_ == turn_kind::none) {
    // What was written before the turn goes out now, before anybody waits for us.
    hold_standard_streams();
    open_directory(directory);
  }
  if (!change_lock(kind, true)) let_go_of_standard_streams();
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
  let_go_of_standard_streams();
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
