// Rebuilds an older text version: the tip's text, taken back through each reverse delta in turn.
//
// The rebuilt text must have the size that its version records, so damage is a failure rather than
// a wrong text. One thing is forgiven, because files exist that have it: a delta that overlooks a
// last line without a newline.
#pragma once

#include <string>

#include "store/base/result.h"
#include "store/base/run_state.h"
#include "store/storage/version_tree.h"

namespace rq {

// Writes the text in whole lines. A long one goes through temporary files, with a notice, and
// then only if `may_use_files`. Gives `result_io_error` or `result_too_big` without a message.
result_code reconstruct_version(const run_state& run, const std::string& module,
                                platform::file& storage, const located_version& target,
                                platform::byte_sink& output, bool may_use_files = true);

}  // namespace rq
