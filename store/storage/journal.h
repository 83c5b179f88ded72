// Journals: what an operation puts into the backup file before it changes a storage file, and how
// the change is undone from there. The backup file of a.%%c is a.bak, whatever its extension.
//
// All numbers are big-endian; "head" is "KTMB" and a u32 position P; [bytes] are copied as stored.
//
//   2  check-in           head (P: main tip's header, or a binary main index) | [P to the end]
//   3  lock               head (P: the trailer) | [trailer] | u32 L: the tip's lock time field
//   4  unlock             as 3 | [the old lock time]
//   5  rewrite            [the whole file]
//   6  rename             [header as it was] | u16 G | u16 R | G x name8 | R x (name8, 9 x u16)
//   7  renumber           head (P: the number in the record) | u16 B | [B bytes: old number]
//                         | u16 node flags | u32 Q (the copy before the trailer) if 0x4000 is in
//                         them | u16 R | R x (name8, 9 x u16)
//   10 merge, main        head (as 2) | u32 M: merged branch's end | [its trailer] | [its N words]
//                         | [P to the end]
//   11 merge, branch tip  head (P: main tip's header) | u32 A | u32 B | u32 C | u32 D | u32 E
//                         | u32 F | [trailer at F] | [its N words] | [A bytes from P]
//                         | [C bytes from B: the branch tip's record] | [D to the branch's end]
//
// A name8 is a group or release name without extension, NUL-padded to 8 bytes. In 11, D is where
// the branch's tail starts and E the branch pointer that leads to it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "store/catalog/group_file.h"
#include "store/storage/version_tree.h"

namespace rq {

// The content of a backup file: `head`, then the `saved` ranges of the storage file.
struct journal {
  storage_state state = state_clean;
  std::string head = {};
  std::vector<byte_range> saved = {};

  // Where a saved range of the storage file lies in the backup file.
  byte_range find(byte_range original) const;
};

// For a check-in that rewrites the file from `start` on. `merged` is the branch that a merge marks.
journal check_in_journal(const platform::file& storage, std::uint64_t start,
                         const sequence_view* merged);

// What a check-in onto the tip of a branch overwrites.
struct branch_checkin_context {
  byte_range main_tip;              // from the main tip's record to the end of the file
  byte_range tip_record;            // of the branch
  byte_range tail;                  // of the branch
  std::uint64_t pointer_field = 0;  // the branch pointer that leads to that tail
};

journal branch_merge_journal(const branch_checkin_context& context, const sequence_view& merged);
journal lock_journal(const located_version& tip);
journal unlock_journal(const located_version& tip);
journal rewrite_journal(const platform::file& storage);
// `holders` are the groups and releases that list the module. See `fit_in_journal`.
journal rename_journal(const std::string& module, std::span<const group_entry> holders);
journal renumber_journal(const located_version& version, std::span<const group_entry> holders);

bool fit_in_journal(std::span<const group_entry> holders);

// Whether the words before the sequence's trailer are a second copy of this version's number.
inline bool is_named_in_tail(const located_version& version) {
  return version.is_tip() && !version.sequence.has(trailer_merged);
}

// The module that a whole rename journal was written for, by the header that the journal keeps.
std::optional<std::string> renamed_module(platform::file& backup);

// Whether some operation writes this state together with a journal.
bool is_journalled(std::uint8_t state);

// Whether the backup holds the whole journal of the state, for this module, every piece of it
// lands inside the storage file, and what it restores holds together: a journal that puts back
// the end of the file must leave a main sequence that can be followed to its tip's text, and the
// copy of a rewrite must be a storage file that the reader loads whole. This is looked at before
// the storage file is touched in any way; it is only read.
[[nodiscard]] bool is_sound_journal(platform::file& backup, storage_state state,
                                    const std::string& module, platform::file& storage);

// Puts the file back as it was, commits that, and only then clears the state, so a roll-back that
// is interrupted can be run again. Nothing is written unless the whole journal makes sense.
[[nodiscard]] bool roll_back(const run_state& run, storage_state state, const std::string& module,
                             platform::file& backup, platform::file& storage);

// Writes the state byte and commits it.
[[nodiscard]] bool commit_state(platform::file& storage, storage_state state);

}  // namespace rq
