/*
 * Guards the edit of a group file: the module, or the one version named, must be found in storage
 * first, and a request that fails this returns before the edit.
 */
#include "store/storage/membership.h"

#include "platform/directory.h"
#include "store/files/file_services.h"
#include "store/storage/open_module.h"

namespace rq {
namespace {

bool is_under_control(const run_state& run, std::string_view module_path,
                      const version_number& version) {
  if (version.empty()) return platform::exists(make_storage_path(run, module_path).path);
  // A file that cannot be opened counts the same as a version it does not hold.
  open_module module(run, module_path, storage_access::read);
  return module && load_version_node(module.file(), version).has_value();
}

}  // namespace

group_outcome add_controlled_module_to_group_file(const run_state& run, std::string_view name,
                                                  std::string_view module_path,
                                                  const version_number& version) {
  if (!is_under_control(run, module_path, version)) return {result_bad_version};
  // The check uses the path as given, but the entry lists only its base name.
  return add_module_to_group_file(run, name, {std::string(get_base_name(module_path)), version});
}

}  // namespace rq
