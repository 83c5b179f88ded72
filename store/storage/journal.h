// Journals: what an operation puts into the backup file before it changes a storage file, and how
// the change is undone from there. Each journal's layout is drawn in docs/formats.md.
#pragma once

#include <cstdint>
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

// Whether some operation writes this state together with a journal.
bool is_journalled(std::uint8_t state);

// Puts the file back as it was, commits that, and only then clears the state, so a roll-back that
// is interrupted can be run again. Nothing is written unless the whole journal makes sense.
[[nodiscard]] bool roll_back(const run_state& run, storage_state state, const std::string& module,
                             platform::file& backup, platform::file& storage);

// Writes the state byte and commits it.
[[nodiscard]] bool commit_state(platform::file& storage, storage_state state);

}  // namespace rq
