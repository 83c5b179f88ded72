// The check-in engine. Whatever happens, a work file is deleted only after its text is committed in
// the store.
#pragma once

#include "checkin/update.h"

namespace rq {

// The reduced engine of the check-in program: the main sequence only, and no optional buffers.
result_code check_in_modules(run_state& run);

// The full engine, for the merge program, which holds the exclusive turn.
result_code check_in_merge(run_state& run, const module_request& request, check_in_input& input,
                           const merge_position& merge);

}  // namespace rq
