// What a purge does to the versions on both sides of the range it removes.
//
// Older text versions are reverse deltas, so W, the version in front of the range, refers to a
// version that goes. When the range runs to the tip of its sequence, W becomes the tip and is
// stored whole. Otherwise W gets a new delta against Z, the version behind the range, made by
// rebuilding both texts and comparing them. When the two texts are equal the range grows over Z,
// and W takes Z's data over or, for a Z that was the tip, becomes the tip.
//
// Binary versions are stored whole, and a range that starts a sequence leaves nothing in front of
// it, so then only the links change, which is the plan's part.
#pragma once

#include <functional>
#include <string>

#include "maintain/rebuild/rebuild_plan.h"
#include "store/difference.h"

namespace rq {

// Asked before the range grows over a version. A result but `result_ok` refuses the purge, and
// the check has said why.
using widening_check = std::function<result_code(const version_node&)>;

// Settles the join in `joined` from the old file. Reports its failures: `result_no_memory`,
// `result_io_error`, and `result_bad_version` when the range would grow over a version at which
// a branch starts; the check's own result when it refuses.
result_code join_range(const run_state& run, const std::string& module, platform::file& old_file,
                       const storage_info& tree, const purge_range& range,
                       const widening_check& may_widen_over, comparison_memory* memory,
                       made_files& files, joined_range& joined);

}  // namespace rq
