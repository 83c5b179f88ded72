// Rewrites a storage file from the whole copy of it in its backup: compress, edit and purge.
//
// Every version that stays gets its record written anew from the tree loaded before the change, so
// a changed comment in the tree is what gets written, and its data copied unchanged from the copy.
// Only a purge makes data: for the version in front of its range (purge_join.h). Positions of the
// old file are read from the copy alone; the storage file is only written.
#pragma once

#include <optional>
#include <string>

#include "maintain/rebuild/purge_join.h"

namespace rq {

struct rebuild_request {
  const storage_info& tree;  // of the old file, whole
  // For a purge. When the range grows over the version behind it, `last` says so afterwards.
  std::optional<purge_range> purge = {};
  widening_check may_widen_over = {};
  comparison_memory* memory = nullptr;  // for the comparison of a purge
};

// `storage` stands in state 5 and `backup` holds all of it. Reports its failures, which leave the
// storage file to be rolled back: `result_no_memory`, `result_io_error`, and the refusals of the
// join.
result_code rebuild_storage_file(const run_state& run, const std::string& module,
                                 platform::file& storage, platform::file& backup,
                                 rebuild_request& request);

}  // namespace rq
