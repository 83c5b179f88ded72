// Rename: gives a module a new name. Its requests come in pairs, the module and then its new name.
// The header, the groups and releases that list the module, and the storage file's own name
// change together under the rename journal.

#include "maintain/module_checks.h"
#include "platform/error.h"
#include "store/files/file_services.h"

namespace rq {
namespace {

// Everything that would stop the rename, checked before anything is changed.
result_code check_new_name(const maintained_module& module, const storage_names& new_names) {
  if (platform::exists(new_names.path)) {
    complain(module.run, "New module name for %s already exists", module.name());
    return result_maintenance_refused;
  }
  return refuse_if_checked_out(module);
}

result_code check_fit(const maintained_module& module, const storage_names& new_names,
                      const std::vector<group_entry>& holders) {
  if (new_names.module.size() > longest_module_name) {
    complain(module.run, "New module name for %s is too long", module.name());
    return result_maintenance_refused;
  }
  // A name that no check-in could create, or a holder that the journal cannot name, could not be
  // put back.
  const bool fits = can_be_stored(new_names) && fit_in_journal(holders);
  platform::clear_error();
  return fits ? result_ok : refuse_command(module);
}

// The name goes into the header first, so that the journal's roll-back of the groups knows whom
// they were moved to.
bool move_module(maintained_module& module, storage_change& change, storage_names new_names,
                 const std::vector<group_entry>& holders, const group_entry*& failed_holder) {
  platform::file& file = module.file();
  if (!write_record(file, storage_header::name_offset,
                    fixed_text<longest_module_name>(new_names.module)) ||
      !file.commit()) {
    return false;
  }
  for (const group_entry& holder : holders) {
    if (!replace_group_member(module.run, holder.name, module.names.module,
                              {new_names.module, holder.version})) {
      failed_holder = &holder;
      return false;
    }
  }
  return change.move_to(std::move(new_names)) && change.finish();
}

}  // namespace

result_code check_rename_pair(maintained_module& module) {
  const bool is_globbed = module.request.has(request_globbed) ||
                          (module.following != nullptr && module.following->has(request_globbed));
  if (!is_globbed) return result_ok;
  complain(module.run, "Cannot rename globbed module %s", module.name());
  return result_maintenance_refused;
}

result_code rename_module(maintained_module& module) {
  if (module.following == nullptr) {
    complain(module.run, "No new module name to rename %s to", module.name());
    return result_maintenance_refused;
  }
  storage_names new_names = make_storage_path(module.run, module.following->name);
  if (const result_code result = check_new_name(module, new_names); result != result_ok) {
    return result;
  }
  const std::optional<std::vector<group_entry>> holders =
      collect_holders(module.run, module.names.module, {holder_range{}, any_release_version()});
  if (!holders) return refuse_command(module);
  if (const result_code result = check_fit(module, new_names, *holders); result != result_ok) {
    return result;
  }
  if (const result_code result = refuse_unloggable_holders(module, *holders); result != result_ok) {
    return result;
  }

  const std::string old_name = module.names.module;
  const std::string new_name = new_names.module;
  storage_change change(module.run, *module.storage);
  if (const result_code result = change.begin(rename_journal(old_name, *holders));
      result != result_ok) {
    return result;
  }
  const group_entry* failed_holder = nullptr;
  if (!move_module(module, change, std::move(new_names), *holders, failed_holder)) {
    return report_failed_holder_change(module, failed_holder);
  }
  write_log_record(module.run, "R", {old_name, new_name, log_owner(module.run)});
  announce(module.run, "Module %s renamed to %s", old_name.c_str(), new_name.c_str());
  return result_ok;
}

}  // namespace rq
