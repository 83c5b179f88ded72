// The layout of a check-in onto the tip of a branch, which only a merge makes.
//
// A branch's tip and tail lie in the middle of the file. The new version takes the place of the
// main tip, which moves on behind it together with the main tail. The branch's index grows in place
// where there are unused bytes in front of it; otherwise its tail moves behind the new version.
#pragma once

#include <optional>
#include <string>

#include "store/storage/open_module.h"

namespace rq {

struct branch_layout {
  branch_checkin_context context;
  sequence_view branch;
  sequence_view main;
  std::optional<spare_slot> slot;  // if the tail has one whose count can be believed
};

// Nothing if a record cannot be read, or lies where the main tip is about to move.
std::optional<branch_layout> prepare_branch_checkin(platform::file& storage,
                                                    const storage_info& tree, std::size_t branch);

struct new_branch_tip {
  const version_node& node;
  sequence_trailer trailer;
  std::string index;           // with the entry for the new version
  std::uint64_t old_data_end;  // of the old tip, now that it is a delta
};

// Writes everything that follows the new version's record, at the end of which the file stands.
// `saved_main_tip` is where the backup has the context's `main_tip`.
[[nodiscard]] bool write_branch_checkin(platform::file& storage, const branch_layout& layout,
                                        const new_branch_tip& tip, platform::file& backup,
                                        byte_range saved_main_tip);

}  // namespace rq
