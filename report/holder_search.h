// Finds the groups, or the releases, that name a module.
//
// The report program lists them; the maintenance program refuses to delete what a release holds
// and carries memberships along when it renames or renumbers a module. The search reads every
// group or release file of the storage directory, in order of name, and stops in each file at the
// first line that names the module, so that a file is reported at most once. A copy that a removal
// left behind is dealt with before its file is read.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "store/base/run_state.h"
#include "store/base/version_number.h"

namespace rq {

// Called once for each file that names the module: the file's name without directory and
// extension (lower case), the module's name as the caller gave it but without directory, and the
// version that the release line holds (empty for a group). Zero goes on; any other value stops the
// search.
using holder_callback =
    std::function<int(std::string_view holder, std::string_view module, const version_number&)>;

// Which lines count. Without a low version, group files are searched. With one, release files:
// a line counts when its version is not below `low` and not above `high`, or, without a high
// version, when it equals `low`.
struct holder_range {
  version_number low;
  version_number high;
};

// Every version that a release line can hold.
holder_range any_release_version();

struct [[nodiscard]] holder_search_result {
  enum class outcome {
    finished,  // every file was read
    stopped,   // by the callback, whose value is in `stop_value`
    failed,    // a refused pattern, or a file or the directory could not be read; the error
               // number says why. The files before it were already reported.
  };
  outcome how = outcome::finished;
  int count = 0;  // the files that named the module
  int stop_value = 0;
  std::string unreadable;  // the path of the file that failed the search, if a file did
};

// `pattern` is a file name, with wildcards, in the storage directory; without an extension it
// gets the one of the kind searched for, and with one it must be that extension.
holder_search_result scan_holder_files(const run_state& run, std::string_view pattern,
                                       std::string_view module, const holder_range& range,
                                       const holder_callback& callback = {});

}  // namespace rq
