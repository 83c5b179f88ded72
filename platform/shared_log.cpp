#include "platform/shared_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include "platform/descriptor.h"
#include "platform/error.h"
#include "platform/host_names.h"
#include "platform/ownership.h"
#include "platform/text_stream.h"

namespace rq::platform {
namespace {

struct locked_log {
  std::string path;
  descriptor holder;  // read-only, since the file may be
  struct stat status {};
};

// A new log is written by its owner only, as a log that is made writable again would be; other
// accounts take it over.
constexpr unsigned new_log_permissions = 0644;

// Only a log that is missing is asked to be created, so that no mode is asked for one that exists.
descriptor open_log(const std::string& host_path, bool may_create) {
  constexpr int reading = O_RDONLY | O_NONBLOCK;
  const int pending = last_error();
  descriptor opened = descriptor::open(host_path, reading);
  if (opened || !may_create || last_error() != error_not_found) return opened;
  opened = descriptor::open(host_path, reading | O_CREAT, new_log_permissions);
  if (opened) set_error(pending);  // the missing file was expected
  return opened;
}

std::optional<locked_log> lock_log(std::string_view path, bool may_create) {
  const std::optional<host_name> name = find_host_name(path, lookup::exact_first);
  if (!name) return std::nullopt;
  for (;;) {
    locked_log log{name->path, open_log(name->path, may_create)};
    struct stat locked {};
    if (!log.holder || !lock(log.holder, LOCK_EX) ||
        !succeeded(::fstat(log.holder.number(), &locked))) {
      return std::nullopt;
    }
    // The file may have been replaced while we waited for the lock.
    if (::stat(log.path.c_str(), &log.status) == 0 && log.status.st_ino == locked.st_ino)
      return log;
  }
}

bool set_protection(const locked_log& log, bool read_only) {
  if (!S_ISREG(log.status.st_mode) || is_read_only(log.status) == read_only) return true;
  return succeeded(::fchmod(log.holder.number(), with_read_only(log.status.st_mode, read_only)));
}

bool may_write(const std::string& host_path) {
  return succeeded(::faccessat(AT_FDCWD, host_path.c_str(), W_OK, AT_EACCESS));
}

bool needs_taking_over(const locked_log& log) {
  return is_foreign(log.status) && !may_write(log.path);
}

bool append_line(const locked_log& log, std::string_view line) {
  descriptor writer = descriptor::open(log.path, O_WRONLY | O_APPEND);
  if (!writer) return false;

  std::array<char, 2> last{};
  const auto size = static_cast<std::uint64_t>(log.status.st_size);
  const std::span<char> wanted = std::span(last).first(std::min<std::uint64_t>(size, last.size()));
  if (!read_fully(log.holder.number(), wanted, size - wanted.size())) return false;
  std::string_view tail(wanted.data(), wanted.size());

  const bool marked_end = tail.ends_with(ctrl_z);
  if (marked_end) tail.remove_suffix(1);
  std::string bytes;
  if (!tail.empty() && !tail.ends_with('\n')) bytes = line_end;  // after a write that was cut short
  bytes.append(line).append(line_end);
  if (marked_end) {
    bytes += ctrl_z;
    if (!succeeded(::ftruncate(writer.number(), log.status.st_size - 1))) return false;
  }
  return write_fully(writer.number(), bytes, std::nullopt) && writer.close();
}

}  // namespace

bool open_shared_log(std::string_view path) {
  const std::optional<locked_log> log = lock_log(path, true);
  if (!log) return false;
  // Taking over costs a copy of the file, so it waits until there is something to append.
  if (needs_taking_over(*log)) return may_replace_foreign(log->path);
  return set_protection(*log, false) && may_write(log->path);
}

bool append_to_shared_log(std::string_view path, std::string_view line) {
  for (;;) {
    const std::optional<locked_log> log = lock_log(path, true);
    if (!log) return false;
    if (!needs_taking_over(*log)) return set_protection(*log, false) && append_line(*log, line);
    if (!take_over(log->path)) return false;
  }
}

bool close_shared_log(std::string_view path) {
  const std::optional<locked_log> log = lock_log(path, false);
  return log && set_protection(*log, true);
}

}  // namespace rq::platform
