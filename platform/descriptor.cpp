/*
 * Wraps the system calls on open files so that short transfers, interruptions and failures are
 * dealt with in one place, with failures recorded through set_error, fail or succeeded. Files in
 * the making go through create_private, which draws a fresh path, opens it exclusively and then
 * takes a lock on it. That lock lives as long as the open file, and is_in_the_making probes for it
 * through a separately opened descriptor. The name test and the name generator share the same
 * prefix and digit count, so they must change together.
 */
#include "platform/descriptor.h"

#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <climits>

#include "platform/error.h"
#include "platform/host_names.h"

namespace rq::platform {

// The outcome of this close is lost; a caller that needs it has to call close() first.
descriptor::~descriptor() {
  if (number_ >= 0) ::close(number_);
}

descriptor descriptor::open(const std::string& host_path, int flags, unsigned permissions) {
  descriptor opened;
  opened.number_ =
      ::open(host_path.c_str(), flags | O_CLOEXEC | O_NOCTTY, static_cast<mode_t>(permissions));
  if (!opened) set_error(errno);
  if (!opened || opened.number_ > STDERR_FILENO) return opened;

  // With standard input closed, open may return 0. The copy then gets 3 or higher, and `opened`
  // closes 0 on return.
  descriptor moved;
  moved.number_ = ::fcntl(opened.number_, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (!moved) set_error(errno);
  return moved;
}

std::string path_by_number(int number) { return "/proc/self/fd/" + std::to_string(number); }

std::optional<std::string> real_path_of(const descriptor& opened) {
  std::array<char, PATH_MAX> target{};
  const ssize_t length =
      ::readlink(path_by_number(opened.number()).c_str(), target.data(), target.size());
  // readlink cuts a long path without saying so, so a result that fills the whole buffer is
  // treated as too long.
  if (length < 0 || static_cast<std::size_t>(length) >= target.size()) {
    fail(length < 0 ? errno : ENAMETOOLONG);
    return std::nullopt;
  }
  std::string path(target.data(), static_cast<std::size_t>(length));
  // A pipe or socket yields a label such as "pipe:[123]" instead of a path, which the missing
  // leading slash gives away.
  if (!path.starts_with('/')) {
    fail(ENOENT);
    return std::nullopt;
  }
  return path;
}

// The number is given up before the call, so the destructor cannot close it a second time even if
// this close fails. Closing an empty descriptor succeeds.
bool descriptor::close() { return number_ < 0 || succeeded(::close(std::exchange(number_, -1))); }

std::optional<std::size_t> read_fully(int number, std::span<char> bytes, transfer_offset offset) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::span<char> rest = bytes.subspan(done);
    const ssize_t count =
        offset ? ::pread(number, rest.data(), rest.size(), static_cast<off_t>(*offset + done))
               : ::read(number, rest.data(), rest.size());
    // The end of input is not an error: asked for 100 bytes of a 60-byte file, this reads 60, then
    // 0, and returns 60. Callers must compare the count themselves.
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
    // Without this, a write that makes no progress would repeat forever.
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
  // Only an interrupted wait is repeated; with LOCK_NB, a lock held elsewhere comes back as a
  // failure.
  while (::flock(target.number(), operation) != 0) {
    if (errno != EINTR) return fail(errno);
  }
  return true;
}

namespace {

constexpr std::string_view fresh_prefix = ".rq-";
constexpr std::string_view hex_digits = "0123456789abcdef";
constexpr std::size_t fresh_digit_count = 16;

// Sixteen hex digits from the host's random source; from the clock and the process should that
// ever fail, which the exclusive creation makes safe, if less private.
std::string random_digits() {
  std::array<unsigned char, 8> noise{};
  std::uint64_t mixed = 0;
  if (::getrandom(noise.data(), noise.size(), 0) == static_cast<ssize_t>(noise.size())) {
    for (const unsigned char byte : noise) mixed = mixed << 8U | byte;
  } else {
    static std::uint64_t counter = 0;
    mixed =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (static_cast<std::uint64_t>(::getpid()) << 40U) ^ ++counter * 0x9E3779B97F4A7C15U;
  }
  std::string digits(fresh_digit_count, '0');
  // Takes four bits at a time, lowest first, so 0x2f becomes "f2" followed by fourteen zeros.
  // Sixteen digits use up all 64 bits.
  for (char& digit : digits) {
    digit = hex_digits[mixed & 0xFU];
    mixed >>= 4U;
  }
  return digits;
}

}  // namespace

std::string fresh_path(const std::string& host_directory) {
  return join(host_directory, std::string(fresh_prefix) + random_digits());
}

bool is_fresh_name(std::string_view name) {
  // The length must be exactly 4 + 16 = 20, and upper-case hex digits do not match.
  return name.size() == fresh_prefix.size() + fresh_digit_count && name.starts_with(fresh_prefix) &&
         name.find_first_not_of(hex_digits, fresh_prefix.size()) == std::string_view::npos;
}

void mark_in_the_making(const descriptor& made) {
  // Nobody else can hold the lock of a file that was only just made. A host without such locks
  // leaves the file unmarked.
  ::flock(made.number(), LOCK_EX | LOCK_NB);
}

bool is_in_the_making(const descriptor& found) {
  const int pending = last_error();
  // A shared request collides with the maker's exclusive lock but not with other probes. If it is
  // granted, `found` keeps the shared lock until it is closed.
  const bool is_held = ::flock(found.number(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  set_error(pending);
  return is_held;
}

descriptor create_private(const std::string& host_directory, std::string& host_path) {
  constexpr unsigned only_this_account = 0600;
  descriptor created;
  for (int attempt = 0; attempt < fresh_path_attempts && !created; ++attempt) {
    host_path = fresh_path(host_directory);
    created = descriptor::open(host_path, O_RDWR | O_CREAT | O_EXCL, only_this_account);
    // Only a name that is already taken is worth another try. After a failure, host_path still
    // holds the last path tried.
    if (!created && last_error() != EEXIST) break;
  }
  if (created) mark_in_the_making(created);
  return created;
}

bool sync_directory(const std::string& host_directory) {
  const descriptor directory = descriptor::open(host_directory, O_RDONLY | O_DIRECTORY);
  if (!directory) return false;
  // Some file systems have no such thing as syncing a directory.
  return ::fsync(directory.number()) == 0 || errno == EINVAL || fail(errno);
}

unsigned process_umask() {
  // The mask can be read only by replacing it, so the old one is put back at once.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

bool succeeded(int call_result) { return call_result == 0 || fail(errno); }

}  // namespace rq::platform
