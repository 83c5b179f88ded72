#include "platform/descriptor.h"

#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/error.h"

namespace rq::platform {

descriptor::~descriptor() {
  if (number_ >= 0) ::close(number_);
}

descriptor descriptor::open(const std::string& host_path, int flags) {
  constexpr mode_t readable_and_writable = 0666;  // less the umask
  descriptor opened;
  opened.number_ = ::open(host_path.c_str(), flags | O_CLOEXEC | O_NOCTTY, readable_and_writable);
  if (!opened) set_error(errno);
  if (!opened || opened.number_ > STDERR_FILENO) return opened;

  descriptor moved;
  moved.number_ = ::fcntl(opened.number_, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (!moved) set_error(errno);
  return moved;
}

bool descriptor::close() { return number_ < 0 || succeeded(::close(std::exchange(number_, -1))); }

std::optional<std::size_t> read_fully(int number, std::span<char> bytes, transfer_offset offset) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::span<char> rest = bytes.subspan(done);
    const ssize_t count =
        offset ? ::pread(number, rest.data(), rest.size(), static_cast<off_t>(*offset + done))
               : ::read(number, rest.data(), rest.size());
    if (count == 0) break;
    if (count > 0) {
      done += static_cast<std::size_t>(count);
    } else if (errno != EINTR) {
      set_error(errno);
      return std::nullopt;
    }
  }
  return done;
}

bool write_fully(int number, std::string_view bytes, transfer_offset offset) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::string_view rest = bytes.substr(done);
    const ssize_t count =
        offset ? ::pwrite(number, rest.data(), rest.size(), static_cast<off_t>(*offset + done))
               : ::write(number, rest.data(), rest.size());
    if (count == 0) return fail(ENOSPC);
    if (count > 0) {
      done += static_cast<std::size_t>(count);
    } else if (errno != EINTR) {
      return fail(errno);
    }
  }
  return true;
}

bool lock(const descriptor& target, int operation) {
  while (::flock(target.number(), operation) != 0) {
    if (errno != EINTR) return fail(errno);
  }
  return true;
}

bool sync_directory(const std::string& host_directory) {
  const descriptor directory = descriptor::open(host_directory, O_RDONLY | O_DIRECTORY);
  if (!directory) return false;
  // Some file systems have no such thing as syncing a directory.
  return ::fsync(directory.number()) == 0 || errno == EINVAL || fail(errno);
}

bool succeeded(int call_result) { return call_result == 0 || fail(errno); }

}  // namespace rq::platform
