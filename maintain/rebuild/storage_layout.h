// Writes a rebuild plan into a storage file, behind its header, in one forward pass:
//
//   versions of the main sequence, oldest first, each behind the records of the branch that
//   starts at it (laid out by the same rule) | the tails of all branches | the main tip | main tail
//
// The tails of the branches stand in the order in which the branches end, a branch's own branches
// before it. A branch of n versions has 8 n + 62 bytes there: its index, the words of its number,
// its trailer, and 18 - 2 N bytes of nothing, N being its word count. A branch point's branch
// pointer is the end of its branch's trailer. Nothing else lies between the records.
#pragma once

#include <string>

#include "maintain/rebuild/rebuild_plan.h"

namespace rq {

// Sets the position and branch pointer of every planned version, writes them and their tails, and
// cuts the file behind the main tail. Reports its failures.
result_code write_rebuilt_file(const run_state& run, const std::string& module,
                               platform::file& storage, rebuild_plan& plan);

}  // namespace rq
