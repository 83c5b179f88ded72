#include "platform/placed_copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "platform/error.h"
#include "platform/host_names.h"

namespace rq::platform {
namespace {

constexpr std::size_t copy_piece = 65536;
constexpr mode_t group_bits = S_IRWXG;
constexpr mode_t others_bits = S_IRWXO;
constexpr unsigned others_to_group = 3;  // bits
constexpr unsigned readable_and_writable = 0666;

// Links the unnamed file open as `number` under `host_path`. Root may link by the descriptor
// itself; everyone else goes through its name in /proc.
bool link_unnamed(int number, const std::string& host_path) {
  return ::linkat(number, "", AT_FDCWD, host_path.c_str(), AT_EMPTY_PATH) == 0 ||
         (errno != EEXIST && ::linkat(AT_FDCWD, path_by_number(number).c_str(), AT_FDCWD,
                                      host_path.c_str(), AT_SYMLINK_FOLLOW) == 0);
}

// Gives the unnamed file a name that no file had, in the directory of `host_path`.
bool link_fresh(int number, const std::string& host_path, std::string& fresh) {
  for (int attempt = 0; attempt < fresh_path_attempts; ++attempt) {
    fresh = fresh_path(parent_of(host_path));
    if (link_unnamed(number, fresh)) return true;
    if (errno != EEXIST) return fail(errno);
  }
  return fail(EEXIST);
}

}  // namespace

mode_t copy_permissions(mode_t model, bool has_group) {
  mode_t permissions = model & ACCESSPERMS;
  if (!has_group) permissions &= ~group_bits | ((permissions & others_bits) << others_to_group);
  return permissions;
}

bool share_as(int number, const struct stat& model, own_access own_bits) {
  struct stat own {};
  if (!succeeded(::fstat(number, &own))) return false;
  // A directory that passes on its group may have given the file another group than the model's.
  const bool has_group =
      own.st_gid == model.st_gid || ::fchown(number, static_cast<uid_t>(-1), model.st_gid) == 0;
  mode_t permissions = copy_permissions(model.st_mode, has_group);
  if (own_bits == own_access::read_write) permissions |= S_IRUSR | S_IWUSR;
  return succeeded(::fchmod(number, permissions));
}

descriptor draft_in(const std::string& host_directory, std::string& draft_path,
                    draft_access access) {
  const bool is_new_file = access == draft_access::new_file;
  descriptor made = descriptor::open(host_directory, O_TMPFILE | O_RDWR,
                                     is_new_file ? readable_and_writable : 0600);
  // Marked before it ever has a name.
  if (made) mark_in_the_making(made);
  if (made || (last_error() != EOPNOTSUPP && last_error() != EISDIR)) return made;
  made = create_private(host_directory, draft_path);
  // Without an unnamed file, the umask at least is applied as the kernel would.
  if (made && is_new_file &&
      !succeeded(::fchmod(made.number(), readable_and_writable & ~process_umask()))) {
    remove_draft(draft_path);
    return {};
  }
  return made;
}

void remove_draft(std::string& draft_path) noexcept {
  if (draft_path.empty()) return;
  best_effort([&] { return ::unlink(draft_path.c_str()) == 0; });
  draft_path.clear();
}

bool replace_by_draft(int number, std::string& draft_path, const std::string& host_path) {
  // `fdatasync` need not write the mode, group and time that were just given.
  if (!succeeded(::fsync(number))) return false;
  if (draft_path.empty() && !link_fresh(number, host_path, draft_path)) return false;
  if (!succeeded(std::rename(draft_path.c_str(), host_path.c_str()))) return false;
  draft_path.clear();
  note_created(host_path);
  return sync_directory(parent_of(host_path));
}

bool publish_draft(int number, std::string& draft_path, const std::string& host_path) {
  if (!succeeded(::fsync(number))) return false;
  // A link is exclusive on every file system, also on those that refuse the flags of a rename
  // that would not replace.
  const bool linked = draft_path.empty() ? link_unnamed(number, host_path) || fail(errno)
                                         : succeeded(::link(draft_path.c_str(), host_path.c_str()));
  if (!linked) return false;
  note_created(host_path);
  // The text is under its name now; the draft's own name is only a second one.
  remove_draft(draft_path);
  return sync_directory(parent_of(host_path));
}

bool copy_bytes(int from, std::uint64_t from_offset, std::uint64_t size, int to,
                transfer_offset to_offset) {
  std::array<char, copy_piece> piece;
  for (std::uint64_t done = 0; done < size; done += piece.size()) {
    const std::size_t count = std::min<std::uint64_t>(piece.size(), size - done);
    const std::optional<std::size_t> read =
        read_fully(from, {piece.data(), count}, from_offset + done);
    if (!read || *read != count) return read && fail(error_none);
    if (!write_fully(to, {piece.data(), count},
                     to_offset ? transfer_offset(*to_offset + done) : std::nullopt)) {
      return false;
    }
  }
  return true;
}

bool replace_by_own_copy(const std::string& host_path) {
  // Through a link, the copy would be of some other file that only this account may read.
  const descriptor source = descriptor::open(host_path, O_RDONLY | O_NOFOLLOW);
  struct stat status {};
  if (!source || !succeeded(::fstat(source.number(), &status))) return false;

  std::string draft_path;
  const descriptor copy = draft_in(parent_of(host_path), draft_path);
  if (!copy) return false;
  const std::array<timespec, 2> times{status.st_atim, status.st_mtim};
  const bool copied = share_as(copy.number(), status, own_access::as_model) &&
                      copy_bytes(source.number(), 0, static_cast<std::uint64_t>(status.st_size),
                                 copy.number(), 0) &&
                      succeeded(::futimens(copy.number(), times.data())) &&
                      replace_by_draft(copy.number(), draft_path, host_path);
  remove_draft(draft_path);
  return copied;
}

bool create_whole(const std::string& host_path, std::string_view bytes) {
  std::string draft_path;
  const descriptor made = draft_in(parent_of(host_path), draft_path, draft_access::new_file);
  const bool created = made && write_fully(made.number(), bytes, 0) &&
                       publish_draft(made.number(), draft_path, host_path);
  remove_draft(draft_path);
  return created;
}

}  // namespace rq::platform
