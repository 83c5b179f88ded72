// The first check-in of a module. The file is in state 1 until it is whole and committed, so one
// that is left half made is deleted by whoever opens it next.
#pragma once

#include "checkin/input.h"
#include "checkin/stored_version.h"
#include "store/storage/naming.h"

namespace rq {

// Reports its own failure, and leaves no file then. An empty `number` is 1.0.
result_code create_storage_file(const run_state& run, const storage_names& names,
                                const version_number& number, check_in_input& input,
                                stored_version& stored);

result_code report_not_created(const run_state& run, const storage_names& names);

}  // namespace rq
