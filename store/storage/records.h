// The records of a storage file, which holds every version of one module.
//
//   storage_header | version records and the tails of branches, as written | the main tail
//
// Nothing is found by scanning: the main tail ends the file, its index leads to the main versions,
// and a version that starts a branch points at the end of that branch's tail.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "store/storage/codec.h"

namespace rq {

inline constexpr std::size_t longest_module_name = 12;
inline constexpr std::size_t longest_comment = 255;  // and author
inline constexpr std::uint64_t largest_text = INT32_MAX;
inline constexpr std::uint64_t largest_storage_file = UINT32_MAX;
inline constexpr std::size_t most_versions_in_a_sequence = UINT16_MAX;

// The operation in progress. Every state from 2 up comes with a complete journal.
enum storage_state : std::uint8_t {
  state_clean = 0,
  state_creating = 1,
  state_checking_in = 2,
  state_locking = 3,
  state_unlocking = 4,
  state_rewriting = 5,
  state_renaming = 6,
  state_renumbering = 7,
  state_merging = 10,
  state_branch_merging = 11,
};

struct storage_header {
  static constexpr std::string_view expected_magic = "KTMC";
  static constexpr std::uint64_t state_offset = 4;
  static constexpr std::uint64_t name_offset = 6;
  static constexpr std::uint64_t size = 18;

  fixed_text<4> magic;
  std::uint8_t state = state_clean;
  std::uint8_t name_length = longest_module_name;
  fixed_text<longest_module_name> name;

  static storage_header of(std::string_view module, storage_state state = state_clean) {
    return {fixed_text<4>(expected_magic), state, longest_module_name,
            fixed_text<longest_module_name>(module)};
  }
  constexpr auto fields() { return std::tie(magic, state, name_length, name); }
  bool has_magic() const { return magic.holds(expected_magic); }
};

// A version record:  version_header | number (16-bit words) | author | comment | data
struct version_header {
  static constexpr std::uint64_t lock_time_offset = 4;
  static constexpr std::uint64_t branch_pointer_offset = 24;
  static constexpr std::uint64_t size = 32;

  std::uint32_t check_in_time = 0;
  std::uint32_t lock_time = 0;  // 0 when not locked
  std::uint32_t text_size = 0;
  std::uint32_t line_count = 0;     // newline bytes; 0 for a binary version
  std::uint32_t changed_lines = 0;  // that the reverse delta deletes or inserts; 0 in a tip
  std::uint32_t deleted_lines = 0;  // that the successor dropped, so that the delta inserts them
  std::uint32_t branch_pointer = 0;
  std::uint16_t version_length = 0;
  std::uint8_t author_length = 0;
  std::uint8_t comment_length = 0;

  constexpr auto fields() {
    return std::tie(check_in_time, lock_time, text_size, line_count, changed_lines, deleted_lines,
                    branch_pointer, version_length, author_length, comment_length);
  }
};

// The tail of a sequence:  [spare_slot] | index_entry, oldest first | N words | sequence_trailer
//
// The words are the tip's number or, in a merged branch, that of the version it was merged into.
struct index_entry {
  static constexpr std::uint64_t size = 8;

  std::uint32_t header_position = 0;
  std::uint32_t reserved = 0;

  constexpr auto fields() { return std::tie(header_position, reserved); }
};

struct spare_slot {
  static constexpr std::uint64_t size = 8;

  std::uint32_t free_bytes = 0;  // directly in front of the slot, for the index to grow into
  std::uint32_t reserved = 0;

  constexpr auto fields() { return std::tie(free_bytes, reserved); }
};

// The bits of `sequence_trailer::trailer_flags`.
inline constexpr std::uint32_t trailer_binary = 0x80000000;
inline constexpr std::uint32_t trailer_locked = 0x40000000;
inline constexpr std::uint32_t trailer_merged = 0x20000000;
inline constexpr std::uint32_t trailer_obsolete = 0x10000000;
inline constexpr std::uint32_t trailer_spare_slot = 0x08000000;

using owner_field = fixed_text<32>;

struct sequence_trailer {
  static constexpr std::uint64_t size = 44;

  std::uint16_t word_count = 0;
  std::uint16_t entry_count = 0;
  std::uint32_t text_size = 0;  // of the tip
  owner_field owner;            // of the lock, or else the tip's author
  std::uint32_t trailer_flags = 0;

  constexpr auto fields() {
    return std::tie(word_count, entry_count, text_size, owner, trailer_flags);
  }
  // Whether `user` may check in under this trailer's lock, or release it.
  bool is_owned_by(std::string_view user) const {
    return owner.holds(user) || owner.holds("** no owner **");
  }
};

// A version record in memory, without its data. The lengths in the header are those on the disk.
struct version_node : version_header {
  version_number version;
  std::string author;
  std::string comment;
  std::uint64_t position = 0;

  std::uint64_t number_position() const { return position + version_header::size; }
  std::uint64_t data_position() const {
    return number_position() + std::uint64_t{2} * version_length + author_length + comment_length;
  }
};

// Nothing when the record is damaged or cannot be read.
std::optional<version_node> build_version_node(platform::file& storage, std::uint64_t position);

// Sets the header's lengths from the texts, which are cut to fit.
void fit_version_header(version_node& node);

// Writes all of the record but its data at `node.position`, and leaves the file behind it. The
// header is fitted first.
[[nodiscard]] bool write_version_header(platform::file& storage, version_node& node);

// Writes the header alone, after a change of its numbers.
[[nodiscard]] inline bool rewrite_version_header(platform::file& storage,
                                                 const version_node& node) {
  return write_record<version_header>(storage, node.position, node);
}

}  // namespace rq
