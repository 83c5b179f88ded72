/*
 * Opens files under their host spelling, serves small reads from a block cache and gathers small
 * writes into one run of bytes. Each successful opening goes through read_status, which takes the
 * size, the read-only mark and the fingerprint once; afterwards only write and set_size keep the
 * size up to date. Written bytes wait in held_ until flush hands them to write_through, which
 * empties the cached blocks they touch. read_at flushes first, so the file and the cache agree
 * before bytes are taken from either.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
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
#include "platform/process.h"

namespace rq::platform {
namespace {

// Also the limit for small transfers: a read this long bypasses the cache, and a write this long
// is not held back.
constexpr std::size_t block_size = 16384;
constexpr std::size_t cache_blocks = 64;
constexpr std::size_t most_held_back = 65536;

int open_flags(open_mode mode) {
  switch (mode) {
    case open_mode::read: return O_RDONLY;
    case open_mode::read_write: return O_RDWR;
    case open_mode::create_new: return O_RDWR | O_CREAT | O_EXCL;
  }
  return O_RDONLY;
}

// Checks an existing file before it is opened for writing. The read-only test is needed because
// the open itself would succeed for root.
bool may_open(const host_name& name, open_mode mode, file_role role) {
  if (mode == open_mode::read || !name.exists) return true;
  if (mode == open_mode::create_new) return fail(error_already_exists);
  struct stat status {};
  return claim(name.path, role, status) && (!is_read_only(status) || fail(EACCES));
}

// Inode, size and modification time stand in for the content, so a file put in place of another
// normally differs as well. The arithmetic wraps, which is harmless because the result is only
// compared.
std::uint64_t fingerprint_of(const struct stat& status) {
  std::uint64_t mixed = status.st_ino;
  for (const std::int64_t part : {status.st_size, status.st_mtim.tv_sec, status.st_mtim.tv_nsec}) {
    mixed = mixed * 0x9E3779B97F4A7C15U + static_cast<std::uint64_t>(part);
  }
  return mixed;
}

}  // namespace

file file::open(std::string_view path, open_mode mode, lookup rule, file_role role) {
  constexpr unsigned readable_and_writable = 0666;  // less the umask
  return open_as(path, mode, rule, role, readable_and_writable);
}

file file::create_new_like(std::string_view path, const file& model, bool read_only) {
  struct stat pattern {};
  if (!succeeded(::fstat(model.descriptor_.number(), &pattern))) return {};
  // Until it has the model's group, only its owner may see it.
  file created = open_as(path, open_mode::create_new, lookup::exact_first, file_role::store,
                         pattern.st_mode & S_IRWXU);
  if (!created) return created;
  const int number = created.descriptor_.number();
  struct stat shared {};
  // The mode is read again because share_as may have changed it. Taking the write bits away does
  // not hinder later writes, since the descriptor is already open for them.
  if (share_as(number, pattern) &&
      (!read_only || (succeeded(::fstat(number, &shared)) &&
                      succeeded(::fchmod(number, with_read_only(shared.st_mode, true)))))) {
    return created;
  }
  best_effort([&] { return succeeded(::unlink(created.host_path_.c_str())); });
  note_removed(created.host_path_);
  return {};
}

file file::open_as(std::string_view path, open_mode mode, lookup rule, file_role role,
                   unsigned permissions) {
  std::optional<host_name> name = find_host_name(path, rule);
  if (!name || !may_open(*name, mode, role)) return {};

  file opened;
  opened.descriptor_ = descriptor::open(name->path, open_flags(mode), permissions);
  if (!opened) return {};
  opened.entry_is_new_ = !name->exists;
  // Noted before the status is read: the entry exists by now, even if read_status fails and the
  // caller gets no file.
  if (opened.entry_is_new_) note_created(name->path);
  opened.host_path_ = std::move(name->path);
  if (!opened.read_status()) return {};
  return opened;
}

file file::temporary(std::string_view usual_place, std::string* place_tried_last) {
  const int pending = last_error();
  std::vector<std::string> places{std::string(usual_place)};
  // A relative TMPDIR would depend on where the run happens to stand.
  const std::optional<std::string_view> named = environment_value("TMPDIR");
  if (named && named->starts_with('/')) places.emplace_back(*named);
  places.emplace_back(fallback_temporary_place);

  for (const std::string& place : places) {
    if (place_tried_last != nullptr) *place_tried_last = place;
    const std::optional<host_name> directory = find_host_name(place, lookup::exact_first);
    if (!directory) continue;
    descriptor made = descriptor::open(directory->path, O_TMPFILE | O_RDWR | O_EXCL, 0600);
    // EOPNOTSUPP comes from a file system without nameless files, EISDIR from a kernel that does
    // not know the flag. Any other failure moves on to the next place.
    if (!made && (last_error() == EOPNOTSUPP || last_error() == EISDIR)) {
      std::string path;
      made = create_private(directory->path, path);
      // A temporary that keeps its name would be left behind: that is a failure of its own, and
      // the name is tried once more, so that a failure that passes leaves nothing.
      if (made && !succeeded(::unlink(path.c_str()))) {
        best_effort([&] { return ::unlink(path.c_str()) == 0; });
        return {};
      }
    }
    if (made) {
      // Places that failed earlier left their reasons behind. Restoring comes before adopt, so
      // that a failure of adopt itself stays visible.
      set_error(pending);
      return adopt(std::move(made));
    }
  }
  return {};
}

file file::adopt(descriptor opened) {
  file adopted;
  adopted.descriptor_ = std::move(opened);
  if (!adopted.read_status()) return {};
  return adopted;
}

// A directory can be opened for reading, so it is turned away here with EISDIR. Whatever else is
// not a regular file gets size 0.
bool file::read_status() {
  struct stat status {};
  if (!succeeded(::fstat(descriptor_.number(), &status))) return false;
  regular_ = S_ISREG(status.st_mode);
  size_ = regular_ ? static_cast<std::uint64_t>(status.st_size) : 0;
  was_read_only_ = is_read_only(status);
  time_when_opened_ = to_file_time(status.st_mtime);
  fingerprint_ = fingerprint_of(status);
  return !S_ISDIR(status.st_mode) || fail(EISDIR);
}

// Asks by path, not by descriptor, to notice another file in this one's place. Writes made through
// this object count as changes too, because the fingerprint is not taken again.
bool file::is_untouched() const {
  struct stat status {};
  return ::stat(host_path_.c_str(), &status) == 0 && fingerprint_of(status) == fingerprint_;
}

bool file::is_same_file(std::string_view path, lookup rule) const {
  const int pending = last_error();
  const std::optional<host_name> name = find_host_name(path, rule);
  struct stat other {};
  struct stat own {};
  const bool is_same = name && name->exists && ::stat(name->path.c_str(), &other) == 0 &&
                       ::fstat(descriptor_.number(), &own) == 0 && other.st_dev == own.st_dev &&
                       other.st_ino == own.st_ino;
  set_error(pending);
  return is_same;
}

std::optional<std::size_t> file::read(std::span<char> bytes) {
  if (!regular_) return read_fully(descriptor_.number(), bytes, std::nullopt);
  // With size 100 and position 90, a request for 50 bytes gives 10. The inner minimum keeps a
  // position behind the end from wrapping: at 120 the count is 0.
  const std::size_t count =
      std::min<std::uint64_t>(bytes.size(), size_ - std::min(size_, position_));
  if (count > 0 && !read_at(position_, bytes.first(count))) return std::nullopt;
  position_ += count;
  return count;
}

bool file::read_at(std::uint64_t position, std::span<char> bytes) {
  // Compared by subtraction, because position plus length could overflow. The pending error is
  // cleared so that the end of the file is not reported with an older reason.
  if (position > size_ || bytes.size() > size_ - position) return fail(error_none);
  if (!held_.empty() && !flush()) return false;
  if (bytes.size() >= block_size) return read_uncached(position, bytes);
  // Most reads are a few bytes of a record, from the block that the read before used.
  if (last_block_ < cache_.size()) {
    const cached_block& block = cache_[last_block_];
    const std::uint64_t offset = position - block.start;
    if (position >= block.start && offset < block.length && bytes.size() <= block.length - offset) {
      std::memcpy(bytes.data(), block.bytes.get() + offset, bytes.size());
      return true;
    }
  }

  // Position 40000 lies 7232 bytes into the block that starts at 32768, which belongs in slot 2. A
  // slot that holds another block, or too little of this one, is loaded again. Its length is 0
  // during the load, so a failed read leaves nothing that looks valid.
  while (!bytes.empty()) {
    const std::size_t offset = position % block_size;
    const std::uint64_t start = position - offset;
    cached_block* block = cache_slot(start);
    if (block == nullptr) return read_uncached(position, bytes);
    last_block_ = static_cast<std::size_t>(block - cache_.data());
    if (block->start != start || block->length <= offset) {
      const std::size_t length = std::min<std::uint64_t>(block_size, size_ - start);
      block->start = start;
      block->length = 0;
      if (!read_uncached(start, {block->bytes.get(), length})) return false;
      block->length = length;
    }
    const std::size_t count = std::min(bytes.size(), block->length - offset);
    std::memcpy(bytes.data(), block->bytes.get() + offset, count);
    bytes = bytes.subspan(count);
    position += count;
  }
  return true;
}

bool file::read_uncached(std::uint64_t position, std::span<char> bytes) {
  const std::optional<std::size_t> count = read_fully(descriptor_.number(), bytes, position);
  return count && (*count == bytes.size() || fail(error_none));
}

// Null when there is no memory for the cache, which the file can do without.
file::cached_block* file::cache_slot(std::uint64_t start) {
  try {
    if (cache_.empty()) cache_.resize(cache_blocks);
    // Blocks 64 apart share a slot, so block 66 pushes out block 2. Memory for a block is taken
    // only at its first use.
    cached_block& block = cache_[start / block_size % cache_blocks];
    if (!block.bytes) block.bytes = std::make_unique_for_overwrite<char[]>(block_size);
    return &block;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

bool file::write(std::string_view bytes) {
  if (bytes.empty()) return true;
  // Only one unbroken run is held. With 20 bytes held from position 100, a write at 120 joins
  // them, while one at 130 flushes them first. Bytes too long to hold also wait for that flush,
  // which keeps the writes in order.
  const bool continues = position_ == held_start_ + held_.size();
  if ((!continues || held_.size() + bytes.size() > most_held_back) && !flush()) return false;
  if (!hold_back(bytes) && !(flush() && write_through(position_, bytes))) return false;
  position_ += bytes.size();
  size_ = std::max(size_, position_);
  return true;
}

// False when the bytes are too many to be worth copying, or there is no memory for them.
bool file::hold_back(std::string_view bytes) {
  if (bytes.size() >= block_size) return false;
  try {
    if (held_.empty()) held_start_ = position_;
    held_.append(bytes);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool file::write_through(std::uint64_t position, std::string_view bytes) {
  for (cached_block& block : cache_) {
    // Tests the full span of the block, not its loaded length, so appending to a short last block
    // empties that one too.
    if (block.start < position + bytes.size() && position < block.start + block_size) {
      block.length = 0;
    }
  }
  const transfer_offset offset = regular_ ? transfer_offset(position) : std::nullopt;
  if (!write_fully(descriptor_.number(), bytes, offset)) write_error_ = last_error();
  return write_error_ == error_none;
}

bool file::write_at(std::uint64_t position, std::string_view bytes) {
  seek(position);
  return write(bytes);
}

bool file::set_size(std::uint64_t size) {
  if (!flush()) return false;
  if (size == size_) return true;
  if (!succeeded(::ftruncate(descriptor_.number(), static_cast<off_t>(size)))) return false;
  for (cached_block& block : cache_) block.length = 0;
  size_ = size;
  return true;
}

bool file::set_time(std::uint32_t time) {
  // The access time becomes the present. The flush must come first, since a later write would move
  // the modification time again.
  const std::array<timespec, 2> times{timespec{0, UTIME_NOW}, timespec{to_file_time(time), 0}};
  return flush() && succeeded(::futimens(descriptor_.number(), times.data()));
}

bool file::flush() {
  if (write_error_ != error_none) return fail(write_error_);
  const bool written = held_.empty() || write_through(held_start_, held_);
  // Cleared even after a failure: the bytes are gone then, and write_error_ makes each later flush
  // report it.
  held_.clear();
  return written;
}

bool file::commit() {
  if (!flush() || !succeeded(::fdatasync(descriptor_.number()))) return false;
  // Syncing a file does not cover its name in the directory, which a crash could still lose.
  if (entry_is_new_ && !sync_directory(parent_of(host_path_))) return false;
  entry_is_new_ = false;
  return true;
}

bool file::close() {
  const bool closed = flush() && descriptor_.close();
  *this = file();
  return closed;
}

}  // namespace rq::platform
