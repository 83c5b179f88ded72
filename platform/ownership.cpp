/*
 * Decides whether this account can change a file as it stands or must first put its own copy in
 * its place. `claim` reads the status, tests it and, where needed, goes through `take_over`, which
 * checks the directory before any copying starts.
 */
#include "platform/ownership.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/error.h"
#include "platform/host_names.h"
#include "platform/placed_copy.h"
#include "platform/turn.h"

namespace rq::platform {
namespace {

constexpr mode_t write_bits = S_IWUSR | S_IWGRP | S_IWOTH;
constexpr mode_t permission_bits = 07777;

}  // namespace

mode_t with_read_only(mode_t mode, bool read_only) {
  // Drops the file type, so a whole `st_mode` may be passed: 0100644 becomes 0444 when read-only,
  // and 0444 becomes 0644 when writable.
  mode &= permission_bits;
  // Making a file writable opens it to its owner alone: whoever else may write it already could.
  return read_only ? mode & ~write_bits : mode | S_IWUSR;
}

bool is_foreign(const struct stat& status) {
  const uid_t self = ::geteuid();
  return S_ISREG(status.st_mode) && self != 0 && status.st_uid != self;
}

bool may_replace_foreign(const std::string& host_path) {
  const std::string directory = parent_of(host_path);
  struct stat status {};
  if (!succeeded(::faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS)) ||
      !succeeded(::stat(directory.c_str(), &status))) {
    return false;
  }
  const uid_t self = ::geteuid();
  return (status.st_mode & S_ISVTX) == 0 || self == 0 || status.st_uid == self || fail(EPERM);
}

bool take_over(const std::string& host_path) {
  return may_replace_foreign(host_path) && replace_by_own_copy(host_path);
}

bool claim(const std::string& host_path, file_role role, struct stat& status) {
  if (!succeeded(::stat(host_path.c_str(), &status))) return false;
  if (role != file_role::store || !is_foreign(status) ||
      !holds_exclusive_turn(parent_of(host_path))) {
    return true;
  }
  // The copy is a new inode owned by this account, so the status read above no longer describes
  // the file.
  return take_over(host_path) && succeeded(::stat(host_path.c_str(), &status));
}

}  // namespace rq::platform
