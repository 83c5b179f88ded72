// What can be done to files by name. Failures set the error number.
//
// A read-only file cannot be given a time, deleted or renamed over. The layer enforces that
// itself, because the host would let root, or anyone who may write the directory, do all three.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/path.h"

namespace rq::platform {

struct file_status {
  bool is_directory = false;
  bool read_only = false;
  std::uint64_t size = 0;
  std::uint32_t time = 0;
  bool is_regular = false;  // not a device, a pipe or a directory
};

std::optional<file_status> status_of(std::string_view path, lookup rule = lookup::exact_first);

// Where, and how, a file is identified by the host: the same for every path to one file.
struct file_identity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;

  bool operator==(const file_identity&) const = default;
};

// What the host finds at a path, every link followed by the kernel itself.
struct resolved_path {
  std::optional<file_identity> identity;  // none when nothing is there
  // The directory that holds a regular file, whatever links led there; for a path where nothing
  // is, the directory that a new file would go in.
  std::optional<file_identity> directory;
  std::string host_path;  // of a regular file, its real path; else the path as given
  unsigned link_count = 0;
};

// Fails for a path that cannot be looked up; a link that leads nowhere gives a path where
// nothing is.
std::optional<resolved_path> resolve_path(std::string_view path, lookup rule);

// Only asks: it leaves the error number alone.
bool exists(std::string_view path, lookup rule = lookup::exact_first);
// Whether both paths lead, through whatever links, to one file that exists. Only asks, as above.
bool same_file(std::string_view first, std::string_view second);

struct directory_entry {
  std::string name;  // lower-cased
  bool is_directory = false;
};

// The regular files and directories in a directory, in ascending order of name.
std::optional<std::vector<directory_entry>> list_directory(std::string_view directory);

// Touches the write bits only, and leaves anything but a regular file as it is. Another account's
// file is taken over only when `role` says that it is the store's.
[[nodiscard]] bool set_read_only(std::string_view path, bool read_only,
                                 lookup rule = lookup::exact_first,
                                 file_role role = file_role::user);
[[nodiscard]] bool set_time(std::string_view path, std::uint32_t time,
                            lookup rule = lookup::exact_first, file_role role = file_role::user);
[[nodiscard]] bool remove_file(std::string_view path, lookup rule = lookup::exact_first);
// Deletes one of the user's own files, a read-only one too. A link goes, and what it leads to is
// left as it is, mode and all.
[[nodiscard]] bool remove_user_file(std::string_view path, lookup rule);
// Only asks: it leaves the error number alone.
bool is_link(std::string_view path, lookup rule);
// A file that is replaced passes on its permissions, its group where this account may give it
// that (else the group may read the new file no more than everybody may), and the spelling of its
// name.
[[nodiscard]] bool rename_file(std::string_view from, std::string_view to);
// Creates a file that is never seen, even after a crash, with only part of its bytes.
[[nodiscard]] bool create_whole_file(std::string_view path, std::string_view bytes);
// Makes the renames and deletions in a directory durable.
[[nodiscard]] bool commit_directory(std::string_view directory);

}  // namespace rq::platform
