// The maintenance program: a command word, then the options and modules it works on.
#pragma once

#include "store/options.h"

namespace rq {

struct maintenance_command;

// Gives the exit status.
int run_maintenance_program(command_line command);

// Works through the module list, or deletes a whole group or release for gd and rd without
// modules. Gives 0 after the whole list, also when modules failed; in quiet mode the result of the
// first module that failed.
result_code run_maintenance_command(run_state& run, const maintenance_command& command);

}  // namespace rq
