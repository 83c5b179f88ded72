// Finds the modules that are under control: one walk of the storage directory, which holds one
// storage file for each of them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"
#include "store/base/run_state.h"

namespace rq {

struct selected_file {
  std::string module;  // as the naming rule gives it back, without directory
  std::string path;    // of the storage file
  // Found so by the search for locks, whose repair has reported it.
  bool is_beyond_repair = false;
};

enum class selection_mask {
  storage_files,
  locked,  // only those in which some sequence is checked out with a lock
};

// The files whose module fits the pattern, in the reverse of the directory's order. Empty when the
// storage directory cannot be searched. Looking for locks validates each file, which may repair it;
// a file beyond repair is selected too, and so is one whose locks cannot all be read, so that the
// caller can fail for it.
std::vector<selected_file> select_storage_files(
    const run_state& run, std::string_view pattern,
    selection_mask mask = selection_mask::storage_files);

enum class lock_finding {
  unlocked,
  locked,      // the main sequence or some branch, at any depth
  unreadable,  // damage hides a sequence, which may hold a lock
};

lock_finding has_locked_version(platform::file& storage);

}  // namespace rq
