// Adding a module to a group or release once it is known to be under control. It lives above the
// storage reader because the plain edits of group files are needed by the roll-back below it.
#pragma once

#include <string_view>

#include "store/catalog/group_file.h"

namespace rq {

// For a group the module's storage file must exist, for a release it must hold that version;
// otherwise `result_bad_version`, and nothing is written. The caller holds an exclusive turn.
group_outcome add_controlled_module_to_group_file(const run_state& run, std::string_view name,
                                                  std::string_view module_path,
                                                  const version_number& version);

}  // namespace rq
