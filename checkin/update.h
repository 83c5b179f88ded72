// Stores the next version in an existing storage file: the old tip becomes a reverse delta in its
// place, the new version follows whole, and the tail is written anew. A binary tip stays as it is.
#pragma once

#include <cstdint>

#include "checkin/input.h"
#include "checkin/stored_version.h"
#include "store/difference.h"
#include "store/storage/open_module.h"

namespace rq {

// What makes a check-in a merge. It is good only for as long as the turn in which it was found.
struct merge_position {
  const storage_info& tree;
  std::size_t branch;  // the sequence to be marked as merged; its parent gets the version
};

struct update_request {
  version_number version;  // empty for the next one
  check_in_input& input;
  const merge_position* merge;
  engine_buffers& buffers;
  comparison_memory& memory;
};

// Reports its own failures, after which the storage file is as it was.
result_code update_storage_file(run_state& run, open_module& module, const update_request& request,
                                stored_version& stored);

}  // namespace rq
