#include "platform/whole_file.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdio>

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/host_names.h"
#include "platform/ownership.h"

namespace rq::platform {
namespace {

constexpr int longest_link_chain = 40;
constexpr std::size_t copy_piece = 65536;

file_identity identity_of(const struct stat& status) {
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

// The host path at the end of the links from `host_path`: the path itself when it is no link, or
// when nothing is there.
std::optional<std::string> end_of_links(std::string host_path) {
  for (int hop = 0; hop < longest_link_chain; ++hop) {
    struct stat status {};
    if (::lstat(host_path.c_str(), &status) != 0) {
      return errno == ENOENT || errno == ENOTDIR ? std::optional(host_path) : std::nullopt;
    }
    if (!S_ISLNK(status.st_mode)) return host_path;
    std::array<char, PATH_MAX> target{};
    const ssize_t length = ::readlink(host_path.c_str(), target.data(), target.size());
    if (length < 0 || static_cast<std::size_t>(length) >= target.size()) {
      fail(length < 0 ? errno : error_name_too_long);
      return std::nullopt;
    }
    const std::string_view next(target.data(), static_cast<std::size_t>(length));
    host_path = next.starts_with('/') ? std::string(next) : join(parent_of(host_path), next);
  }
  fail(ELOOP);
  return std::nullopt;
}

// Copies `size` bytes from the start of `from` into `to`, from where it stands or from `offset`.
// Needs no memory, so a shortage that the making of the text came through cannot stop it half way.
bool copy_text(int from, std::uint64_t size, int to, transfer_offset offset) {
  std::array<char, copy_piece> piece;
  for (std::uint64_t done = 0; done < size; done += piece.size()) {
    const std::size_t count = std::min<std::uint64_t>(piece.size(), size - done);
    const std::optional<std::size_t> read = read_fully(from, {piece.data(), count}, done);
    if (!read || *read != count) return read && fail(error_none);
    if (!write_fully(to, {piece.data(), count},
                     offset ? transfer_offset(*offset + done) : std::nullopt)) {
      return false;
    }
  }
  return true;
}

// Gives the unnamed file a name that no file had, in the directory of `host_path`.
bool link_fresh(int number, const std::string& host_path, std::string& fresh) {
  const std::string by_number = "/proc/self/fd/" + std::to_string(number);
  for (int attempt = 0; attempt < fresh_path_attempts; ++attempt) {
    fresh = fresh_path(parent_of(host_path));
    // Root may link by the descriptor itself; everyone else goes through its name in /proc.
    if (::linkat(number, "", AT_FDCWD, fresh.c_str(), AT_EMPTY_PATH) == 0 ||
        (errno != EEXIST &&
         ::linkat(AT_FDCWD, by_number.c_str(), AT_FDCWD, fresh.c_str(), AT_SYMLINK_FOLLOW) == 0)) {
      return true;
    }
    if (errno != EEXIST) return fail(errno);
  }
  return fail(EEXIST);
}

// Gives the text a fresh name, unless it has one, and renames that over `host_path`. A stop in
// between leaves the whole text under the fresh name, never a part of it anywhere.
bool name_and_rename(int number, std::string& draft_path, const std::string& host_path) {
  if (draft_path.empty() && !link_fresh(number, host_path, draft_path)) return false;
  if (!succeeded(std::rename(draft_path.c_str(), host_path.c_str()))) return false;
  draft_path.clear();
  note_created(host_path);
  return sync_directory(parent_of(host_path));
}

// A file in the directory that can later take a name: unnamed, or, where the file system has no
// such thing, under a fresh private name kept in `draft_path`.
descriptor unnamed_file_in(const std::string& host_directory, std::string& draft_path) {
  descriptor made = descriptor::open(host_directory, O_TMPFILE | O_RDWR, 0600);
  if (!made && (last_error() == EOPNOTSUPP || last_error() == EISDIR)) {
    made = create_private(host_directory, draft_path);
  }
  return made;
}

void remove_draft(std::string& draft_path) noexcept {
  if (draft_path.empty()) return;
  best_effort([&] { return ::unlink(draft_path.c_str()) == 0; });
  draft_path.clear();
}

bool is_refused_place(int error) { return error == EACCES || error == EPERM || error == EROFS; }

}  // namespace

std::optional<link_target> follow_links(std::string_view path, lookup rule) {
  const std::optional<host_name> name = find_host_name(path, rule);
  if (!name) return std::nullopt;
  std::optional<std::string> end = end_of_links(name->path);
  if (!end) return std::nullopt;
  link_target target;
  target.host_path = std::move(*end);
  struct stat status {};
  if (::stat(target.host_path.c_str(), &status) == 0) {
    target.identity = identity_of(status);
    target.link_count = static_cast<unsigned>(status.st_nlink);
  }
  if (::stat(parent_of(target.host_path).c_str(), &status) == 0) {
    target.directory = identity_of(status);
  }
  clear_error();
  return target;
}

whole_file whole_file::prepare(std::string_view path, lookup rule) {
  const std::optional<host_name> name = find_host_name(path, rule);
  std::optional<std::string> end = name ? end_of_links(name->path) : std::nullopt;
  if (!end) return {};

  whole_file made;
  made.target_ = std::move(*end);
  struct stat status {};
  made.existed_ = ::stat(made.target_.c_str(), &status) == 0;
  if (made.existed_ && S_ISDIR(status.st_mode)) {
    fail(EISDIR);
    return {};
  }
  made.permissions_ = made.existed_ ? status.st_mode & 07777 : 0666 & ~process_umask();
  made.group_ = made.existed_ ? status.st_gid : 0;

  if (!made.existed_ ||
      (S_ISREG(status.st_mode) && status.st_nlink == 1 && status.st_uid == ::geteuid())) {
    descriptor beside = unnamed_file_in(parent_of(made.target_), made.draft_path_);
    if (beside) {
      made.text_ = file::adopt(std::move(beside));
      return made;
    }
    if (!made.existed_ || !is_refused_place(last_error())) return {};
  }
  made.method_ = S_ISREG(status.st_mode) ? write_method::in_place : write_method::stream;
  made.text_ = file::temporary(parent_of(made.target_));
  made.lacks_temporary_ = !made.text_;
  if (made.text_) clear_error();
  return made;
}

whole_file::~whole_file() { remove_draft(draft_path_); }

bool whole_file::install(const finish& wanted) {
  if (!text_.flush()) return false;
  bool installed = false;
  switch (method_) {
    case write_method::replace: installed = replace(wanted); break;
    case write_method::in_place: installed = write_in_place(wanted); break;
    case write_method::stream: installed = write_through(); break;
  }
  if (installed && time_refused_) set_error(time_error_);
  return installed;
}

void whole_file::set_time(int number, const finish& wanted) {
  struct stat status {};
  written_time_ = ::fstat(number, &status) == 0 ? to_file_time(status.st_mtime) : current_time();
  if (!wanted.time) return;
  const std::array<timespec, 2> times{timespec{0, UTIME_NOW},
                                      timespec{to_file_time(*wanted.time), 0}};
  time_refused_ = ::futimens(number, times.data()) != 0;
  time_error_ = time_refused_ ? errno : error_none;
}

bool whole_file::replace(const finish& wanted) {
  const int number = text_.descriptor_.number();
  const std::optional<bool> read_only = wanted.read_only;
  mode_t permissions = read_only ? with_read_only(permissions_, *read_only) : permissions_;
  set_time(number, wanted);
  // The group is the one the readers of the old file came through. Where the new file cannot have
  // it, its group may read no more than everybody may.
  if (existed_ && ::fchown(number, static_cast<uid_t>(-1), group_) != 0) {
    permissions &= ~S_IRWXG | ((permissions & S_IRWXO) << 3U);
  }
  const bool replaced = succeeded(::fchmod(number, permissions)) &&
                        succeeded(::fdatasync(number)) &&
                        name_and_rename(number, draft_path_, target_);
  remove_draft(draft_path_);
  return replaced;
}

bool whole_file::write_in_place(const finish& wanted) {
  const std::optional<bool> read_only = wanted.read_only;
  // Another account's file in the directory whose turn this run holds is taken over first, so
  // that its mode can be changed.
  struct stat status {};
  if (!claim(target_, status)) return false;
  const bool was_read_only = is_read_only(status);
  if (was_read_only &&
      !succeeded(::chmod(target_.c_str(), with_read_only(status.st_mode, false)))) {
    return false;
  }
  descriptor output = descriptor::open(target_, O_WRONLY);
  const int text = text_.descriptor_.number();
  const auto size = static_cast<off_t>(text_.size());
  // With its room reserved first, a full disk stops the copy before the first byte changes.
  bool written = output &&
                 (::fallocate(output.number(), FALLOC_FL_KEEP_SIZE, 0, size) == 0 ||
                  errno == EOPNOTSUPP || errno == ENOSYS || fail(errno)) &&
                 copy_text(text, text_.size(), output.number(), 0) &&
                 succeeded(::ftruncate(output.number(), size));
  if (written) set_time(output.number(), wanted);
  // Some file systems report a failed write only when the file is closed.
  written = written && output.close();
  // The file is writable now. It goes back to read-only after a failure, if it was.
  const bool wanted_read_only = written ? read_only.value_or(was_read_only) : was_read_only;
  if (wanted_read_only) {
    best_effort(
        [&] { return ::chmod(target_.c_str(), with_read_only(status.st_mode, true)) == 0; });
  }
  return written;
}

bool whole_file::write_through() {
  descriptor output = descriptor::open(target_, O_WRONLY);
  return output &&
         copy_text(text_.descriptor_.number(), text_.size(), output.number(), std::nullopt) &&
         output.close();
}

bool replace_by_own_copy(const std::string& host_path) {
  // Through a link, the copy would be of some other file that only this account may read.
  const descriptor source = descriptor::open(host_path, O_RDONLY | O_NOFOLLOW);
  struct stat status {};
  if (!source || !succeeded(::fstat(source.number(), &status))) return false;

  std::string draft_path;
  const descriptor copy = unnamed_file_in(parent_of(host_path), draft_path);
  if (!copy) return false;
  // The other accounts may be reading through the group; where the copy cannot have it, its group
  // may read no more than everybody may.
  const std::array<timespec, 2> times{status.st_atim, status.st_mtim};
  const bool copied =
      share_as(copy.number(), status, own_access::as_model) &&
      copy_text(source.number(), static_cast<std::uint64_t>(status.st_size), copy.number(), 0) &&
      succeeded(::futimens(copy.number(), times.data())) && succeeded(::fdatasync(copy.number())) &&
      name_and_rename(copy.number(), draft_path, host_path);
  remove_draft(draft_path);
  return copied;
}

bool create_whole(const std::string& host_path, std::string_view bytes) {
  std::string draft_path;
  const descriptor made = unnamed_file_in(parent_of(host_path), draft_path);
  if (!made) return false;
  const std::string by_number = "/proc/self/fd/" + std::to_string(made.number());
  // Linking the unnamed file, or renaming the named one without replacing, refuses a name that is
  // there already.
  const bool created =
      write_fully(made.number(), bytes, 0) &&
      succeeded(::fchmod(made.number(), 0666 & ~process_umask())) &&
      succeeded(::fdatasync(made.number())) &&
      (draft_path.empty()
           ? ::linkat(made.number(), "", AT_FDCWD, host_path.c_str(), AT_EMPTY_PATH) == 0 ||
                 succeeded(::linkat(AT_FDCWD, by_number.c_str(), AT_FDCWD, host_path.c_str(),
                                    AT_SYMLINK_FOLLOW))
           : succeeded(::renameat2(AT_FDCWD, draft_path.c_str(), AT_FDCWD, host_path.c_str(),
                                   RENAME_NOREPLACE)));
  if (created) draft_path.clear();
  remove_draft(draft_path);
  if (!created) return false;
  note_created(host_path);
  return sync_directory(parent_of(host_path));
}

}  // namespace rq::platform
