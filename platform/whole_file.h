// Writing a file anew, so that it is found either exactly as it was, bytes and mode, or holding the
// whole new text, and never with part of it.
//
// Where the file can be replaced, the text is made whole in an unnamed file in the directory of the
// file itself (for a link, of the file that the links lead to), given the file's permission bits,
// made durable, linked under a fresh name that no file had, and renamed over the file. A link stays
// a link and leads to the new text. No name that was there before is ever created, written or
// removed on the way.
//
// A file that cannot be replaced, because its directory may not be written, it has other hard
// links, or another account owns it, is written in place: the text is made whole in a temporary
// first, the room for it is reserved, and only then is it written over the old one. A failure
// leaves the old text; a stop in the middle of the copy can leave a mixture of the two. A pipe or a
// device is written straight through.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/descriptor.h"
#include "platform/file.h"
#include "platform/path.h"

namespace rq::platform {

enum class write_method { replace, in_place, stream };

// Where, and how, a file will be identified by the host: the same for every path to one file.
struct file_identity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;

  bool operator==(const file_identity&) const = default;
};

// What a path leads to, once every link is followed.
struct link_target {
  std::string host_path;  // where a file would be created if there is none
  std::optional<file_identity> identity;
  std::optional<file_identity> directory;
  unsigned link_count = 0;
};

std::optional<link_target> follow_links(std::string_view path, lookup rule);

class whole_file {
 public:
  whole_file() = default;
  whole_file(whole_file&&) noexcept = default;
  whole_file& operator=(whole_file&&) noexcept = default;
  whole_file(const whole_file&) = delete;
  whole_file& operator=(const whole_file&) = delete;
  ~whole_file();

  // Looks at the file and makes the place for its new text. Nothing of what is there is changed.
  // Fails for a directory, a name that fits two files, or when no temporary can be had; the last
  // says `lacks_temporary`.
  static whole_file prepare(std::string_view path, lookup rule);

  explicit operator bool() const { return static_cast<bool>(text_); }
  bool lacks_temporary() const { return lacks_temporary_; }
  write_method method() const { return method_; }
  // Where the new text goes, from its start.
  file& text() { return text_; }

  // How the file is left. Without `read_only` it keeps its own write bits, and a new one gets
  // those that the umask allows; without `time` it has the time of its writing.
  struct finish {
    std::optional<bool> read_only;
    std::optional<std::uint32_t> time;
  };

  // Puts the whole text in place. A pipe or a device is only opened here, so this may wait for a
  // reader; it takes no mode and no time.
  [[nodiscard]] bool install(const finish& wanted);
  // After `install`: the modification time that the writing gave the file, before any other.
  std::uint32_t written_time() const { return written_time_; }
  // After `install`: the file holds the text, but the time could not be set. The error number
  // says why.
  bool time_refused() const { return time_refused_; }

 private:
  bool replace(const finish& wanted);
  bool write_in_place(const finish& wanted);
  // Takes the time of the writing from the file, and gives it the one wanted.
  void set_time(int number, const finish& wanted);
  bool write_through();

  write_method method_ = write_method::replace;
  std::string target_;      // a host path
  std::string draft_path_;  // the fresh name of a text that could not be made without one
  bool existed_ = false;
  unsigned permissions_ = 0;
  unsigned group_ = 0;
  bool lacks_temporary_ = false;
  std::uint32_t written_time_ = 0;
  bool time_refused_ = false;
  int time_error_ = 0;
  file text_;
};

// Copies an existing file, bytes, permission bits, group and times, under a fresh name beside it,
// and renames the copy over it. For a file that this account may not change itself.
[[nodiscard]] bool replace_by_own_copy(const std::string& host_path);

// Makes a file that appears whole or not at all, and never in place of one that exists.
[[nodiscard]] bool create_whole(const std::string& host_path, std::string_view bytes);

}  // namespace rq::platform
