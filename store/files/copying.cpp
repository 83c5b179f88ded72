/*
 * Copies byte ranges from a file to a sink in pieces, keeps the start of a copy in memory for
 * later reads, and counts newlines and NULs to judge whether data is text. The copying functions
 * build on each other: copy_range does the work and returns false on failure, while
 * copy_file_bytes turns that, or a failed allocation, into a message and a result code.
 */
#include "store/files/copying.h"

#include <memory>
#include <new>

#include "platform/error.h"
#include "store/base/characters.h"
#include "store/base/messages.h"

namespace rq {

void read_cache::remember(const platform::file& target, std::string_view piece) {
  if (file_ != &target) {
    file_ = &target;
    position_ = target.position();
    bytes_.clear();
  }
  // Only a piece that directly follows the remembered bytes is added. Once a piece has been cut
  // short, the later ones no longer line up and are passed over.
  if (position_ + bytes_.size() != target.position()) return;
  // Cut to the room left, so the string never grows beyond its capacity and nothing is allocated
  // here.
  bytes_.append(piece.substr(0, bytes_.capacity() - bytes_.size()));
}

std::size_t read_cache::supply(const platform::file& source, std::uint64_t position,
                               std::span<char> wanted) const {
  // The order matters: the subtraction would wrap around for a position in front of the remembered
  // bytes.
  if (file_ != &source || position < position_ || position - position_ >= bytes_.size()) return 0;
  // May give less than was wanted: with 50 bytes remembered from position 100, a request for 20 at
  // 140 gets 10.
  return bytes_.copy(wanted.data(), wanted.size(), position - position_);
}

bool copy_range(platform::file& source, byte_range range, platform::byte_sink& target) {
  constexpr std::size_t largest_piece = 65536;
  // Checked before anything is written, so a range that is too long leaves the target untouched.
  if (range.end() > source.size()) return platform::fail(platform::error_none);
  const std::size_t piece = std::min<std::uint64_t>(range.length, largest_piece);
  const auto buffer = std::make_unique_for_overwrite<char[]>(piece);
  // A range of 150000 bytes goes in pieces of 65536, 65536 and 18928; an empty range writes
  // nothing and succeeds.
  for (std::uint64_t position = range.position; position < range.end(); position += piece) {
    const std::size_t count = std::min<std::uint64_t>(piece, range.end() - position);
    if (!source.read_at(position, {buffer.get(), count}) || !target.write({buffer.get(), count})) {
      return false;
    }
  }
  return true;
}

result_code copy_file_bytes(const run_state& run, const std::string& name, platform::file& source,
                            byte_range range, platform::byte_sink& target) {
  try {
    return copy_range(source, range, target) ? result_ok : report_copy_error(run, name);
  } catch (const std::bad_alloc&) {
    return report_no_memory_to_copy(run, name);
  }
}

result_code report_copy_error(const run_state& run, const std::string& name) {
  complain_with_cause(run, "I/O error while copying %s", name.c_str());
  return result_io_error;
}

result_code report_no_memory_to_copy(const run_state& run, const std::string& name) {
  complain(run, "Not enough memory to copy %s", name.c_str());
  return result_no_memory;
}

bool text_census::write(std::string_view bytes) {
  bytes_ += bytes.size();
  newlines_ += count_bytes(bytes, '\n');
  nuls_ += count_bytes(bytes, '\0');
  return next_ == nullptr || next_->write(bytes);
}

bool text_census::looks_binary(std::uint16_t line_buffer) const {
  // Rounded down, so below 100 bytes a single NUL is enough to look binary. Data of 10000 bytes
  // may hold 100 NULs and, if it counts as large, needs at least 100 newlines. Empty data has no
  // newline and so looks binary.
  const std::uint64_t one_per_cent = bytes_ / 100;
  const bool is_large = bytes_ >= 4096 && bytes_ >= std::uint64_t{10} * line_buffer;
  return newlines_ == 0 || nuls_ > one_per_cent || (is_large && newlines_ < one_per_cent);
}

}  // namespace rq
