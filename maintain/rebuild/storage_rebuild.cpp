/*
 * Runs the join, the plan and the layout in turn, reading from the backup, and stops at the first
 * that fails.
 */
#include "maintain/rebuild/storage_rebuild.h"

#include <new>

#include "maintain/rebuild/storage_layout.h"
#include "store/base/messages.h"

namespace rq {
namespace {

result_code rebuild(const run_state& run, const std::string& module, platform::file& storage,
                    platform::file& backup, rebuild_request& request, made_files& files) {
  // Only planned versions are written, so versions that a partial tree lacks would be lost from
  // the file.
  if (request.tree.partial) return report_copy_error(run, module);
  std::optional<joined_range> join;
  if (request.purge) {
    const result_code joined =
        join_range(run, module, backup, request.tree, *request.purge, request.may_widen_over,
                   request.memory, files, join.emplace());
    if (joined != result_ok) return joined;
    request.purge = join->range;
  }
  // Without a purge `join` is empty and every version is kept.
  std::optional<rebuild_plan> plan = plan_rebuild(run, module, backup, request.tree, join);
  if (!plan) return result_io_error;
  return write_rebuilt_file(run, module, storage, *plan);
}

}  // namespace

result_code rebuild_storage_file(const run_state& run, const std::string& module,
                                 platform::file& storage, platform::file& backup,
                                 rebuild_request& request) {
  // Declared out here so that it outlives the plan inside rebuild(), whose data may point at these
  // files.
  made_files files;
  try {
    return rebuild(run, module, storage, backup, request, files);
  } catch (const std::bad_alloc&) {
    complain(run, "Not enough memory to reconstruct %s", module.c_str());
    return result_no_memory;
  }
}

}  // namespace rq
