// An owned file descriptor, and the system calls on it that may come back short or interrupted.
// For use inside this layer only. Every failure sets the error number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace rq::platform {

class descriptor {
 public:
  descriptor() = default;
  descriptor(descriptor&& other) noexcept : number_(std::exchange(other.number_, -1)) {}
  descriptor& operator=(descriptor&& other) noexcept {
    std::swap(number_, other.number_);
    return *this;
  }
  ~descriptor();

  // Never takes the number of a standard stream that happens to be closed: messages would be
  // written into the file. A file that is created gets `permissions` less the umask.
  static descriptor open(const std::string& host_path, int flags, unsigned permissions = 0666);

  explicit operator bool() const { return number_ >= 0; }
  int number() const { return number_; }
  [[nodiscard]] bool close();

 private:
  int number_ = -1;
};

// The path by which the kernel knows an open file, every link resolved; none where it has no
// such path, as a pipe has not.
std::optional<std::string> real_path_of(const descriptor& opened);

// The name under /proc by which the open file itself can be reached again.
std::string path_by_number(int number);

// Where a transfer happens: at an offset, or wherever a stream stands.
using transfer_offset = std::optional<std::uint64_t>;

// Fills `bytes` unless the input ends first, and gives the number of bytes read.
std::optional<std::size_t> read_fully(int number, std::span<char> bytes, transfer_offset offset);
[[nodiscard]] bool write_fully(int number, std::string_view bytes, transfer_offset offset);

// Takes an advisory lock, waiting for it unless `operation` says not to.
[[nodiscard]] bool lock(const descriptor& target, int operation);

// A path in the directory under a name that nobody can guess; try the next one if it exists.
std::string fresh_path(const std::string& host_directory);
inline constexpr int fresh_path_attempts = 16;
// Whether the name has the form of the last component of a fresh path.
bool is_fresh_name(std::string_view name);

// A file under a fresh name is marked by the process that makes it, for as long as that process
// has it open, so that no other process takes it for one that a stopped run left.
void mark_in_the_making(const descriptor& made);
// Whether some process still has the file open as `found` marked. It leaves the error alone.
bool is_in_the_making(const descriptor& found);

// Creates a file that only this account may read or write, under a fresh path, and gives that path.
descriptor create_private(const std::string& host_directory, std::string& host_path);

// Makes the entries of a directory durable.
[[nodiscard]] bool sync_directory(const std::string& host_directory);

// The mask that the host applies to the permissions of a file it creates.
unsigned process_umask();

// Passes on the outcome of a system call that gives 0 for success.
[[nodiscard]] bool succeeded(int call_result);

}  // namespace rq::platform
