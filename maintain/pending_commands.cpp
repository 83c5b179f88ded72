/*
 * Supplies command steps that leave storage and group files untouched; those given a module to
 * refuse go through refuse_command, which names the verb and the module.
 */
#include "maintain/command.h"

namespace rq {

// Commands still to be written refuse every module.

result_code activate_module(maintained_module& module) { return refuse_command(module); }
result_code obsolete_module(maintained_module& module) { return refuse_command(module); }
result_code delete_module(maintained_module& module) { return refuse_command(module); }
result_code add_to_group(maintained_module& module) { return refuse_command(module); }
result_code delete_from_group(maintained_module& module) { return refuse_command(module); }
result_code delete_gathered_modules(maintenance_run& /*maintenance*/) { return result_ok; }
// Has no module to name, so it gives the refusal code without a message.
result_code delete_whole_group(maintenance_run& /*maintenance*/) {
  return result_maintenance_refused;
}
// As a prepare step, its refusal ends the request before unlock_module is called.
result_code prepare_unlock(maintained_module& module) { return refuse_command(module); }
result_code unlock_module(maintained_module& module) { return refuse_command(module); }
// Its address matters too: run_maintenance_command compares the screen with it to step through the
// list in pairs.
result_code check_rename_pair(maintained_module& /*module*/) { return result_ok; }
result_code rename_module(maintained_module& module) { return refuse_command(module); }
result_code prepare_renumber(maintained_module& module) { return refuse_command(module); }
result_code renumber_version(maintained_module& module) { return refuse_command(module); }

}  // namespace rq
