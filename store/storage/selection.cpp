#include "store/storage/selection.h"

#include <algorithm>

#include "platform/error.h"
#include "platform/turn.h"
#include "store/files/wildcards.h"
#include "store/storage/naming.h"

namespace rq {

std::vector<std::string> select_storage_files(const run_state& run, std::string_view pattern) {
  const platform::turn turn(run.storage_directory, platform::turn_kind::shared);
  std::vector<std::string> modules;
  const auto filter_directory_entry = [&](const walked_entry& entry) {
    if (entry.is_directory) return true;
    std::optional<std::string> module = derive_module_name(run, entry.name);
    if (module && match_wildcard(pattern, *module)) modules.push_back(std::move(*module));
    return true;
  };
  if (walk_directory(run.storage_directory, filter_directory_entry) == walk_result::failed) {
    platform::clear_error();
  }
  std::ranges::reverse(modules);
  return modules;
}

}  // namespace rq
