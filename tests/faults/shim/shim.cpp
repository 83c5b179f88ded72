// A library the tests preload into the real programs. It counts every call that changes a file
// and, on the call that the environment names, kills the program or makes the call fail. It can
// also write down each counted call, so that a test can check the order in which a program writes
// and syncs its files.
//
//   RQ_FAULT_AT=n        the n-th counted call (from 1) is the one
//   RQ_FAULT_DOES=kill   the program dies there, before the call is made (the default)
//   RQ_FAULT_DOES=fail   that one call fails
//   RQ_FAULT_DOES=full   that call and every later one that needs room fails, as on a full disk
//   RQ_FAULT_RECORD=path one line per counted call: its kind and the file it is about
//
// Calls on the standard streams are not counted: they are the test's own pipes.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

enum class action { none, kill, fail_once, fail_from };

struct plan {
  long at = 0;
  action does = action::none;
  int record = -1;
  long counted = 0;
  bool failing = false;
};

// The real function of that name, found once.
template <typename function>
function* real(const char* name) {
  return reinterpret_cast<function*>(::dlsym(RTLD_NEXT, name));
}

plan& the_plan() {
  static plan loaded = [] {
    plan p;
    if (const char* at = std::getenv("RQ_FAULT_AT")) p.at = std::strtol(at, nullptr, 10);
    const char* does = std::getenv("RQ_FAULT_DOES");
    const std::string kind = does != nullptr ? does : "kill";
    p.does = p.at <= 0        ? action::none
             : kind == "fail" ? action::fail_once
             : kind == "full" ? action::fail_from
                              : action::kill;
    if (const char* record = std::getenv("RQ_FAULT_RECORD")) {
      using open_function = int(const char*, int, ...);
      p.record =
          real<open_function>("open64")(record, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    }
    return p;
  }();
  return loaded;
}

std::string name_of_descriptor(int number) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", number);
  char target[4096];
  const ssize_t length = ::readlink(link, target, sizeof target);
  return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : "?";
}

void write_record(plan& p, const char* call, const std::string& target) {
  if (p.record < 0) return;
  using write_function = ssize_t(int, const void*, size_t);
  const std::string line = std::string(call) + ' ' + target + '\n';
  real<write_function>("write")(p.record, line.data(), line.size());
}

// Whether the call is to go ahead; when not, errno says why.
bool may_go_on(const char* call, const std::string& target, bool needs_room, int error) {
  plan& p = the_plan();
  ++p.counted;
  write_record(p, call, target);
  if (p.at == p.counted && p.does == action::kill) {
    write_record(p, "killed", target);
    ::raise(SIGKILL);
  }
  const bool fails = (p.at == p.counted && p.does != action::kill) ||
                     (p.failing && needs_room && p.does == action::fail_from);
  if (p.at == p.counted && p.does == action::fail_from) p.failing = true;
  if (!fails) return true;
  write_record(p, "failed", target);
  errno = error;
  return false;
}

bool is_standard(int number) { return number >= 0 && number <= STDERR_FILENO; }

bool may_go_on(const char* call, int number, bool needs_room, int error = ENOSPC) {
  return is_standard(number) || may_go_on(call, name_of_descriptor(number), needs_room, error);
}

bool changes_on_open(int flags) {
  return (flags & (O_CREAT | O_TRUNC)) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

template <typename function>
int open_with(const char* name, const char* path, int flags, mode_t mode) {
  if (changes_on_open(flags) && !may_go_on("create", path, true, ENOSPC)) return -1;
  return real<function>(name)(path, flags, mode);
}

mode_t mode_argument(int flags, va_list& rest) {
  return changes_on_open(flags) ? va_arg(rest, mode_t) : 0;
}

// Where a write lands and, for a single byte, which: enough to tell a state byte from the rest.
std::string placed(const void* bytes, size_t count, off_t offset) {
  std::string where = " at " + std::to_string(offset) + " length " + std::to_string(count);
  if (count == 1) where += " byte " + std::to_string(*static_cast<const unsigned char*>(bytes));
  return where;
}

bool may_write(int number, const void* bytes, size_t count, off_t offset) {
  return is_standard(number) ||
         may_go_on("write", name_of_descriptor(number) + placed(bytes, count, offset), true,
                   ENOSPC);
}

}  // namespace

extern "C" {

using open_function = int(const char*, int, ...);

int open(const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const mode_t mode = mode_argument(flags, rest);
  va_end(rest);
  return open_with<open_function>("open", path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const mode_t mode = mode_argument(flags, rest);
  va_end(rest);
  return open_with<open_function>("open64", path, flags, mode);
}

ssize_t write(int number, const void* bytes, size_t count) {
  if (!may_write(number, bytes, count, ::lseek(number, 0, SEEK_CUR))) return -1;
  return real<ssize_t(int, const void*, size_t)>("write")(number, bytes, count);
}

ssize_t pwrite64(int number, const void* bytes, size_t count, off_t offset) {
  if (!may_write(number, bytes, count, offset)) return -1;
  return real<ssize_t(int, const void*, size_t, off_t)>("pwrite64")(number, bytes, count, offset);
}

ssize_t pwrite(int number, const void* bytes, size_t count, off_t offset) {
  return pwrite64(number, bytes, count, offset);
}

int ftruncate64(int number, off_t length) {
  if (!may_go_on("truncate", number, true)) return -1;
  return real<int(int, off_t)>("ftruncate64")(number, length);
}

int ftruncate(int number, off_t length) { return ftruncate64(number, length); }

int fdatasync(int number) {
  if (!may_go_on("sync", number, true, EIO)) return -1;
  return real<int(int)>("fdatasync")(number);
}

int fsync(int number) {
  if (!may_go_on("sync", number, true, EIO)) return -1;
  return real<int(int)>("fsync")(number);
}

int rename(const char* from, const char* to) {
  if (!may_go_on("rename", std::string(from) + " " + to, true, ENOSPC)) return -1;
  return real<int(const char*, const char*)>("rename")(from, to);
}

// The calls below need no room, so a full disk lets them through.

int unlink(const char* path) {
  if (!may_go_on("unlink", path, false, EIO)) return -1;
  return real<int(const char*)>("unlink")(path);
}

int chmod(const char* path, mode_t mode) {
  if (!may_go_on("chmod", path, false, EIO)) return -1;
  return real<int(const char*, mode_t)>("chmod")(path, mode);
}

int fchmod(int number, mode_t mode) {
  if (!may_go_on("chmod", number, false, EIO)) return -1;
  return real<int(int, mode_t)>("fchmod")(number, mode);
}

int fchown(int number, uid_t owner, gid_t group) {
  if (!may_go_on("chown", number, false, EIO)) return -1;
  return real<int(int, uid_t, gid_t)>("fchown")(number, owner, group);
}

int futimens(int number, const struct timespec times[2]) {
  if (!may_go_on("time", number, false, EIO)) return -1;
  return real<int(int, const struct timespec*)>("futimens")(number, times);
}

int utimensat(int directory, const char* path, const struct timespec times[2], int flags) {
  if (!may_go_on("time", path, false, EIO)) return -1;
  return real<int(int, const char*, const struct timespec*, int)>("utimensat")(directory, path,
                                                                               times, flags);
}
}
