#include "platform/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/host_names.h"
#include "platform/ownership.h"
#include "platform/placed_copy.h"

namespace rq::platform {
namespace {

constexpr mode_t set_id_bits = S_ISUID | S_ISGID;
constexpr mode_t permission_bits = 07777;
// The kernel takes file capabilities away on any write, as it does set-id bits.
constexpr std::string_view capabilities = "security.capability";

bool is_refused_place(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// Lists the extended attributes of the file at `source`: a block of names, each ended by a zero.
std::optional<std::vector<char>> attribute_names(const std::string& source) {
  const ssize_t length = ::listxattr(source.c_str(), nullptr, 0);
  // A file system without extended attributes has none to lose.
  if (length < 0 && (errno == ENOTSUP || errno == ENOSYS)) return std::vector<char>();
  if (length < 0) {
    fail(errno);
    return std::nullopt;
  }
  std::vector<char> names(static_cast<std::size_t>(length));
  const ssize_t listed = ::listxattr(source.c_str(), names.data(), names.size());
  if (listed < 0) {
    fail(errno);
    return std::nullopt;
  }
  names.resize(static_cast<std::size_t>(listed));
  return names;
}

// Gives the draft every extended attribute of the file that `found` holds, its access list
// among them. False when one cannot be copied.
bool copy_attributes(const descriptor& found, int draft) {
  const std::string source = path_by_number(found.number());
  const std::optional<std::vector<char>> names = attribute_names(source);
  if (!names) return false;
  for (std::size_t at = 0; at < names->size();) {
    const char* name = names->data() + at;
    at += std::strlen(name) + 1;
    if (name == capabilities) continue;
    const ssize_t size = ::getxattr(source.c_str(), name, nullptr, 0);
    if (size < 0) return fail(errno);
    std::vector<char> value(static_cast<std::size_t>(size));
    const ssize_t got = ::getxattr(source.c_str(), name, value.data(), value.size());
    if (got < 0 || ::fsetxattr(draft, name, value.data(), static_cast<std::size_t>(got), 0) != 0) {
      return fail(errno);
    }
  }
  return true;
}

// Whether the draft can have what the file had: its group and its attributes.
bool keeps_what_it_had(const descriptor& found, const struct stat& status, int draft) {
  struct stat own {};
  return ::fstat(draft, &own) == 0 &&
         (own.st_gid == status.st_gid ||
          ::fchown(draft, static_cast<uid_t>(-1), status.st_gid) == 0) &&
         copy_attributes(found, draft);
}

bool is_same_file(int one, int other) {
  struct stat first {};
  struct stat second {};
  return ::fstat(one, &first) == 0 && ::fstat(other, &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

}  // namespace

whole_file whole_file::prepare(std::string_view path, lookup rule) {
  const std::optional<host_name> name = find_host_name(path, rule);
  if (!name) return {};
  // As in the shell, a path that ends in a separator names a directory.
  if (!path.empty() && is_separator(path.back())) {
    fail(EISDIR);
    return {};
  }
  whole_file made;
  made.found_ = descriptor::open(name->path, O_PATH);
  if (!made.found_) {
    // A link that leads nowhere would create a file wherever it points.
    struct stat link {};
    if (last_error() != ENOENT) return {};
    if (::lstat(name->path.c_str(), &link) == 0) {
      fail(ENOENT);
      return {};
    }
    clear_error();
    made.target_ = name->path;
    descriptor draft = draft_in(parent_of(made.target_), made.draft_path_, draft_access::new_file);
    if (!draft) return {};
    made.text_ = file::adopt(std::move(draft));
    return made;
  }

  struct stat status {};
  if (!succeeded(::fstat(made.found_.number(), &status))) return {};
  if (S_ISDIR(status.st_mode)) {
    fail(EISDIR);
    return {};
  }
  made.existed_ = true;
  made.mode_ = status.st_mode;
  if (!S_ISREG(status.st_mode)) {
    // A stream is opened only when its text is delivered, since that may wait for a reader;
    // whether this account may write it is known now.
    made.found_ = descriptor();
    made.target_ = name->path;
    if (!succeeded(::faccessat(AT_FDCWD, made.target_.c_str(), W_OK, AT_EACCESS))) return {};
    made.method_ = write_method::stream;
  } else {
    std::optional<std::string> real = real_path_of(made.found_);
    if (!real) return {};
    made.target_ = std::move(*real);
    if (status.st_nlink == 1 && status.st_uid == ::geteuid()) {
      descriptor draft = draft_in(parent_of(made.target_), made.draft_path_);
      if (draft && keeps_what_it_had(made.found_, status, draft.number())) {
        made.text_ = file::adopt(std::move(draft));
        return made;
      }
      if (!draft && !is_refused_place(last_error())) return {};
      remove_draft(made.draft_path_);
    }
    made.method_ = write_method::in_place;
  }
  made.text_ = file::temporary(".", &made.temporary_place_);
  made.lacks_temporary_ = !made.text_;
  if (made.text_) clear_error();
  return made;
}

whole_file::~whole_file() { remove_draft(draft_path_); }

install_result whole_file::install(const finish& wanted) {
  if (!text_.flush()) return install_result::unwritten;
  install_result result = install_result::installed;
  switch (method_) {
    case write_method::replace: result = replace(wanted); break;
    case write_method::in_place: result = write_in_place(wanted); break;
    case write_method::stream: result = write_through(); break;
  }
  if (result == install_result::installed && time_refused_) set_error(time_error_);
  return result;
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

install_result whole_file::replace(const finish& wanted) {
  const int number = text_.handle().number();
  mode_t permissions = 0;
  if (existed_) {
    permissions = copy_permissions(mode_, true);
    if (wanted.read_only) permissions = with_read_only(permissions, *wanted.read_only);
  } else {
    // A new file has the mode that the kernel gave it, less the write bits that are unwanted.
    struct stat made {};
    if (!succeeded(::fstat(number, &made))) return install_result::unwritten;
    permissions = made.st_mode & ACCESSPERMS;
    if (wanted.read_only.value_or(false)) permissions = with_read_only(permissions, true);
  }
  set_time(number, wanted);
  const bool done = succeeded(::fchmod(number, permissions)) &&
                    (existed_ ? replace_by_draft(number, draft_path_, target_)
                              : publish_draft(number, draft_path_, target_));
  remove_draft(draft_path_);
  return done ? install_result::installed : install_result::unwritten;
}

install_result whole_file::write_in_place(const finish& wanted) {
  // Opened again through the descriptor that it was looked at by, so that whatever was put in
  // its place meanwhile is never written. A read-only file is writable only for the open.
  const std::string itself = path_by_number(found_.number());
  const mode_t mode = mode_ & permission_bits;
  const bool was_read_only = (mode & S_IWUSR) == 0;
  if (was_read_only && !succeeded(::chmod(itself.c_str(), mode | S_IWUSR))) {
    return install_result::unopened;
  }
  descriptor output = descriptor::open(itself, O_RDWR);
  // Should the mode not go back at once, it is given once more when the file is written, or
  // when the writing is given up.
  bool mode_pending = false;
  if (was_read_only) {
    const int open_error = last_error();
    if (!output) {
      if (succeeded(::chmod(itself.c_str(), mode))) set_error(open_error);
      return install_result::unopened;
    }
    mode_pending = ::fchmod(output.number(), mode) != 0;
    clear_error();
  }
  if (!output) return install_result::unopened;
  const auto give_up = [&](install_result failed) {
    if (mode_pending) best_effort([&] { return ::fchmod(output.number(), mode) == 0; });
    return failed;
  };
  if (!is_same_file(output.number(), found_.number())) {
    fail(ESTALE);
    return give_up(install_result::unopened);
  }

  file old_text = file::temporary(".", &temporary_place_);
  if (!old_text) return give_up(install_result::no_temporary);
  install_result result = overwrite(output.number(), old_text);
  if (result != install_result::installed) return give_up(result);

  set_time(output.number(), wanted);
  const mode_t wanted_mode =
      (wanted.read_only ? with_read_only(mode, *wanted.read_only) : mode) & ~set_id_bits;
  struct stat now {};
  if (!succeeded(::fstat(output.number(), &now)) ||
      ((now.st_mode & permission_bits) != wanted_mode &&
       !succeeded(::fchmod(output.number(), wanted_mode)))) {
    result = install_result::mode_unset;
  }
  return output.close() ? result : install_result::unwritten;
}

install_result whole_file::overwrite(int output, const file& old_text) {
  struct stat status {};
  if (!succeeded(::fstat(output, &status))) return install_result::unwritten;
  const auto old_size = static_cast<std::uint64_t>(status.st_size);
  const std::uint64_t new_size = text_.size();
  const std::uint64_t kept = std::min(old_size, new_size);
  const int text = text_.handle().number();
  const int old = old_text.handle().number();
  // All of it: a shorter text cuts the file.
  if (!copy_bytes(output, 0, old_size, old, 0)) return install_result::unwritten;

  // What lies beyond the old end is written first, so that a full disk fails before a byte of
  // the old text has changed. The sync brings out a failure that the host would report late.
  const bool written =
      (new_size <= old_size || copy_bytes(text, old_size, new_size - old_size, output, old_size)) &&
      copy_bytes(text, 0, kept, output, 0) &&
      (new_size >= old_size || succeeded(::ftruncate(output, static_cast<off_t>(new_size)))) &&
      succeeded(::fsync(output));
  if (written) return install_result::installed;

  const int error = last_error();
  const bool restored = copy_bytes(old, 0, old_size, output, 0) &&
                        succeeded(::ftruncate(output, static_cast<off_t>(old_size))) &&
                        succeeded(::fsync(output));
  set_error(error);
  return restored ? install_result::unwritten : install_result::unrestored;
}

install_result whole_file::write_through() {
  descriptor output = descriptor::open(target_, O_WRONLY);
  if (!output) return install_result::unopened;
  return copy_bytes(text_.handle().number(), 0, text_.size(), output.number(), std::nullopt) &&
                 output.close()
             ? install_result::installed
             : install_result::unwritten;
}

}  // namespace rq::platform
