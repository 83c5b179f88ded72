#include "platform/ownership.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>

#include "platform/error.h"
#include "platform/host_names.h"
#include "platform/turn.h"

namespace rq::platform {
namespace {

constexpr mode_t write_bits = S_IWUSR | S_IWGRP | S_IWOTH;
constexpr mode_t permission_bits = 07777;

mode_t process_umask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

bool copy_contents(int from, int to) {
  std::array<char, 65536> buffer;
  for (;;) {
    const std::optional<std::size_t> count = read_fully(from, buffer, std::nullopt);
    if (!count || !write_fully(to, {buffer.data(), *count}, std::nullopt)) return false;
    if (*count < buffer.size()) return true;
  }
}

}  // namespace

mode_t with_read_only(mode_t mode, bool read_only) {
  mode &= permission_bits;
  return read_only ? mode & ~write_bits : mode | S_IWUSR | (write_bits & ~process_umask());
}

bool is_foreign(const struct stat& status) {
  const uid_t self = ::geteuid();
  return S_ISREG(status.st_mode) && self != 0 && status.st_uid != self;
}

bool take_over(const std::string& host_path) {
  // Through a link, the copy would be of some other file that only this account may read.
  const descriptor source = descriptor::open(host_path, O_RDONLY | O_NOFOLLOW);
  struct stat status {};
  if (!source || !succeeded(::fstat(source.number(), &status))) return false;

  replacement copy(host_path);
  if (!copy) return false;
  // The other accounts may be reading through the group. Not being in it is no reason to stop.
  best_effort([&] { return ::fchown(copy.number(), static_cast<uid_t>(-1), status.st_gid); });
  const std::array<timespec, 2> times{status.st_atim, status.st_mtim};
  return succeeded(::fchmod(copy.number(), status.st_mode & ACCESSPERMS)) &&
         copy_contents(source.number(), copy.number()) &&
         succeeded(::futimens(copy.number(), times.data())) && copy.install();
}

bool claim(const std::string& host_path, struct stat& status) {
  if (!succeeded(::stat(host_path.c_str(), &status))) return false;
  if (!is_foreign(status) || !holds_exclusive_turn(parent_of(host_path))) return true;
  return take_over(host_path) && succeeded(::stat(host_path.c_str(), &status));
}

replacement::replacement(const std::string& host_path)
    : path_(host_path), draft_path_(host_path + ".draft") {
  ::unlink(draft_path_.c_str());  // left by a run that was killed
  note_removed(draft_path_);
  draft_ = descriptor::open(draft_path_, O_WRONLY | O_CREAT | O_EXCL);
}

replacement::~replacement() {
  if (draft_ && !installed_) ::unlink(draft_path_.c_str());
}

bool replacement::install() {
  installed_ = succeeded(::fdatasync(number())) &&
               succeeded(std::rename(draft_path_.c_str(), path_.c_str()));
  if (!installed_) return false;
  note_created(path_);
  return sync_directory(parent_of(path_));
}

}  // namespace rq::platform
