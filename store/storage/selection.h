// Finds the modules that are under control.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "store/base/run_state.h"

namespace rq {

// The names of the modules that fit the pattern, in the reverse of the directory's order. Empty
// when the storage directory cannot be searched.
std::vector<std::string> select_storage_files(const run_state& run, std::string_view pattern);

}  // namespace rq
