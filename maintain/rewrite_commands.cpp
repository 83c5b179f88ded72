#include "maintain/rewrite_commands.h"

namespace rq {

// These commands are not built yet; until they are, each refuses every module.

result_code prepare_compress(maintained_module& module) { return refuse_command(module); }
result_code compress_module(maintained_module& module) { return refuse_command(module); }

result_code prepare_edit(maintained_module& module) { return refuse_command(module); }
result_code edit_comment(maintained_module& module) { return refuse_command(module); }

result_code prepare_purge(maintained_module& module) { return refuse_command(module); }
result_code purge_versions(maintained_module& module) { return refuse_command(module); }

}  // namespace rq
