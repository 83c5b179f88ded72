#include "platform/ownership.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>

#include "platform/error.h"
#include "platform/host_names.h"
#include "platform/turn.h"
#include "platform/whole_file.h"

namespace rq::platform {
namespace {

constexpr mode_t write_bits = S_IWUSR | S_IWGRP | S_IWOTH;
constexpr mode_t group_bits = S_IRWXG;
constexpr mode_t others_bits = S_IRWXO;
constexpr unsigned others_to_group = 3;  // bits
constexpr mode_t permission_bits = 07777;

}  // namespace

mode_t process_umask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

mode_t with_read_only(mode_t mode, bool read_only) {
  mode &= permission_bits;
  return read_only ? mode & ~write_bits : mode | S_IWUSR | (write_bits & ~process_umask());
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

bool claim(const std::string& host_path, struct stat& status) {
  if (!succeeded(::stat(host_path.c_str(), &status))) return false;
  if (!is_foreign(status) || !holds_exclusive_turn(parent_of(host_path))) return true;
  return take_over(host_path) && succeeded(::stat(host_path.c_str(), &status));
}

bool share_as(int number, const struct stat& model, own_access own_bits) {
  struct stat own {};
  if (!succeeded(::fstat(number, &own))) return false;
  // A directory that passes on its group may have given the file another group than the model's.
  const bool has_group =
      own.st_gid == model.st_gid || ::fchown(number, static_cast<uid_t>(-1), model.st_gid) == 0;
  mode_t permissions = model.st_mode & ACCESSPERMS;
  if (own_bits == own_access::read_write) permissions |= S_IRUSR | S_IWUSR;
  if (!has_group) permissions &= ~group_bits | ((model.st_mode & others_bits) << others_to_group);
  return succeeded(::fchmod(number, permissions));
}

}  // namespace rq::platform
