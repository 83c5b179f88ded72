// The commands that rewrite a storage file as a whole from a copy of it: compress, edit a comment
// and purge.
#pragma once

#include "maintain/command.h"

namespace rq {

result_code prepare_compress(maintained_module& module);
result_code compress_module(maintained_module& module);

result_code prepare_edit(maintained_module& module);
result_code edit_comment(maintained_module& module);

result_code prepare_purge(maintained_module& module);
result_code purge_versions(maintained_module& module);

}  // namespace rq
