// The union of two texts: every line of the parent, and at its place every line that only the
// branch has. Where both changed, the parent's lines come first. Nothing is deleted or marked.
#pragma once

#include <string>

#include "platform/file.h"
#include "store/base/result.h"
#include "store/base/run_state.h"
#include "store/difference.h"

namespace rq {

// Writes whole lines, and reports its own failures.
result_code write_union(const run_state& run, const std::string& module, platform::file& parent,
                        platform::file& branch, platform::byte_sink& output,
                        comparison_memory& memory);

}  // namespace rq
