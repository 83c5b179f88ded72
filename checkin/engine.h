// The check-in engine. Whatever happens, a work file is deleted only after its text is committed in
// the store.
#pragma once

#include "checkin/update.h"

namespace rq {

// The full engine lends a read cache and a write-behind buffer to every comparison of its call;
// they save system calls and nothing else. The check-in program runs the reduced one.
enum class engine_build { reduced, full };

// Stores each module of the list on its main sequence.
result_code check_in_modules(run_state& run, engine_build build);

// The full engine, for the merge program, which holds the exclusive turn.
result_code check_in_merge(run_state& run, const module_request& request, check_in_input& input,
                           const merge_position& merge);

}  // namespace rq
