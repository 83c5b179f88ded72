/*
 * Carries out operations on files by name: each function turns the given path into a host path
 * through find_host_name, directly or by way of find_file, and then makes the system call on that.
 * Functions that change a file check its write bits first where the read-only rule applies, and
 * claim it where its mode or time is to change. After a successful deletion or rename,
 * note_removed and note_created are told the host paths involved. Functions that only ask save the
 * pending error and put it back.
 */
#include "platform/directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>

#include "platform/clock.h"
#include "platform/descriptor.h"
#include "platform/error.h"
#include "platform/host_names.h"
#include "platform/ownership.h"
#include "platform/placed_copy.h"

namespace rq::platform {
namespace {

struct found_file {
  std::string path;
  struct stat status {};
};

// The status is that of the file a link leads to, so a link that leads nowhere fails here even
// though its name was found.
std::optional<found_file> find_file(std::string_view path, lookup rule) {
  std::optional<host_name> name = find_host_name(path, rule);
  if (!name) return std::nullopt;
  found_file found{std::move(name->path)};
  if (!succeeded(::stat(found.path.c_str(), &found.status))) return std::nullopt;
  return found;
}

// Refuses with EACCES, since the host's own checks for deleting or renaming look at the directory
// and not at the file's write bits.
bool may_change(const struct stat& status) { return !is_read_only(status) || fail(EACCES); }

// A link counts as what it leads to.
entry_kind resolve_kind(const std::string& host_directory, const host_entry& entry) {
  struct stat status {};
  if (entry.kind != entry_kind::unknown) return entry.kind;
  // Reached only for entries whose kind the listing left unknown. Pipes, devices and links that
  // lead nowhere stay unknown.
  if (::stat(join(host_directory, entry.name).c_str(), &status) != 0) return entry_kind::unknown;
  if (S_ISREG(status.st_mode)) return entry_kind::file;
  return S_ISDIR(status.st_mode) ? entry_kind::directory : entry_kind::unknown;
}

file_identity identity_of(const struct stat& status) {
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

// Identifies the directory that holds the path, not the path itself.
std::optional<file_identity> identity_of_directory(const std::string& host_path) {
  struct stat status {};
  if (::stat(parent_of(host_path).c_str(), &status) != 0) return std::nullopt;
  return identity_of(status);
}

}  // namespace

std::optional<resolved_path> resolve_path(std::string_view path, lookup rule) {
  std::optional<host_name> name = find_host_name(path, rule);
  if (!name) return std::nullopt;
  resolved_path resolved;
  // O_PATH needs no read permission on the file and does not wait on a pipe. The status and the
  // real path both come from this one descriptor, so they describe the same file even if the name
  // is changed meanwhile.
  const descriptor found = descriptor::open(name->path, O_PATH);
  struct stat status {};
  // Finding nothing is a valid answer here: identity stays empty, the directory comes from the
  // path's parent, and the error is cleared.
  if (!found || ::fstat(found.number(), &status) != 0) {
    resolved.host_path = std::move(name->path);
    resolved.directory = identity_of_directory(resolved.host_path);
    clear_error();
    return resolved;
  }
  resolved.identity = identity_of(status);
  resolved.link_count = static_cast<unsigned>(status.st_nlink);
  // Only a regular file gets its real path and a directory identity; a directory or device keeps
  // the looked-up path and leaves `directory` empty.
  std::optional<std::string> real = S_ISREG(status.st_mode) ? real_path_of(found) : std::nullopt;
  resolved.host_path = real ? std::move(*real) : std::move(name->path);
  if (real) resolved.directory = identity_of_directory(resolved.host_path);
  clear_error();
  return resolved;
}

std::optional<file_status> status_of(std::string_view path, lookup rule) {
  const std::optional<found_file> found = find_file(path, rule);
  if (!found) return std::nullopt;
  const struct stat& status = found->status;
  return file_status{S_ISDIR(status.st_mode), is_read_only(status),
                     static_cast<std::uint64_t>(status.st_size), to_file_time(status.st_mtime),
                     S_ISREG(status.st_mode)};
}

bool exists(std::string_view path, lookup rule) {
  const int pending = last_error();
  const std::optional<host_name> name = find_host_name(path, rule);
  set_error(pending);
  return name && name->exists;
}

bool same_file(std::string_view first, std::string_view second) {
  const int pending = last_error();
  const std::optional<found_file> one = find_file(first, lookup::exact_first);
  const std::optional<found_file> other = find_file(second, lookup::exact_first);
  set_error(pending);
  // Inode numbers are unique only within one device, so both numbers must agree.
  return one && other && one->status.st_dev == other->status.st_dev &&
         one->status.st_ino == other->status.st_ino;
}

std::optional<std::vector<directory_entry>> list_directory(std::string_view directory) {
  const std::optional<host_name> name = find_host_name(directory, lookup::exact_first);
  const listing* known = name ? listing_of(name->path) : nullptr;
  if (known == nullptr) return std::nullopt;

  std::vector<directory_entry> entries;
  entries.reserve(known->size());
  for (const auto& [lowered, entry] : *known) {
    const entry_kind kind = resolve_kind(name->path, entry);
    // Drops whatever is neither a regular file nor a directory, which includes links that lead
    // nowhere.
    if (kind != entry_kind::unknown) entries.push_back({lowered, kind == entry_kind::directory});
  }
  return entries;
}

bool set_read_only(std::string_view path, bool read_only, lookup rule, file_role role) {
  std::optional<found_file> found = find_file(path, rule);
  if (!found) return false;
  // Nothing to change counts as success, and the file is then not claimed.
  if (!S_ISREG(found->status.st_mode) || is_read_only(found->status) == read_only) return true;
  // The claim comes before chmod, and the new mode is worked out from found->status only after the
  // claim has succeeded.
  return claim(found->path, role, found->status) &&
         succeeded(::chmod(found->path.c_str(), with_read_only(found->status.st_mode, read_only)));
}

bool set_time(std::string_view path, std::uint32_t time, lookup rule, file_role role) {
  std::optional<found_file> found = find_file(path, rule);
  // The first entry sets the access time to now. The second is the modification time, rounded down
  // to an even second, so 1001 is stored as 1000.
  const std::array<timespec, 2> times{timespec{0, UTIME_NOW}, timespec{to_file_time(time), 0}};
  return found && may_change(found->status) && claim(found->path, role, found->status) &&
         succeeded(::utimensat(AT_FDCWD, found->path.c_str(), times.data(), 0));
}

bool remove_file(std::string_view path, lookup rule) {
  const std::optional<found_file> found = find_file(path, rule);
  // The read-only test applies to what a link leads to, while unlink removes the link itself.
  if (!found || !may_change(found->status) || !succeeded(::unlink(found->path.c_str()))) {
    return false;
  }
  note_removed(found->path);
  return true;
}

bool remove_user_file(std::string_view path, lookup rule) {
  // Looks up the name alone, without find_file, so neither write bits nor a link that leads
  // nowhere prevents the deletion.
  const std::optional<host_name> name = find_host_name(path, rule);
  if (!name || !succeeded(::unlink(name->path.c_str()))) return false;
  note_removed(name->path);
  return true;
}

bool is_link(std::string_view path, lookup rule) {
  const int pending = last_error();
  const std::optional<host_name> name = find_host_name(path, rule);
  struct stat status {};
  // lstat examines the link itself, where stat would report what it leads to.
  const bool is_one = name && ::lstat(name->path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
  set_error(pending);
  return is_one;
}

bool rename_file(std::string_view from, std::string_view to) {
  const std::optional<found_file> source = find_file(from, lookup::exact_first);
  if (!source) return false;
  const std::optional<host_name> target = find_host_name(to, lookup::exact_first);
  if (!target) return false;
  // A target that is a link leading nowhere fails the stat, so it is replaced without these
  // checks.
  if (struct stat replaced{}; target->exists && ::stat(target->path.c_str(), &replaced) == 0) {
    if (!may_change(replaced)) return false;
    const descriptor moved = descriptor::open(source->path, O_RDONLY);
    // The replaced file's permissions are passed on before the rename, so the new file does not
    // appear under the target name without them. A failure here leaves the target untouched.
    if (!moved || !share_as(moved.number(), replaced)) return false;
  }
  if (!succeeded(std::rename(source->path.c_str(), target->path.c_str()))) return false;
  note_removed(source->path);
  note_created(target->path);
  return true;
}

bool create_whole_file(std::string_view path, std::string_view bytes) {
  const std::optional<host_name> name = find_host_name(path, lookup::exact_first);
  if (!name) return false;
  // Any existing name is refused, so this never replaces a file.
  if (name->exists) return fail(error_already_exists);
  return create_whole(name->path, bytes);
}

bool commit_directory(std::string_view directory) {
  const std::optional<host_name> name = find_host_name(directory, lookup::exact_first);
  // Needed after a rename or deletion that must survive a crash; the functions above do not sync
  // the directory themselves.
  return name && sync_directory(name->path);
}

}  // namespace rq::platform
