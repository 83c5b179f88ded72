// Adding modules to a group or release, and taking them out, or deleting the whole file. These
// commands never open a storage file for changing; the group-file operations log their changes.

#include "maintain/command.h"
#include "platform/error.h"
#include "programs/time_resolver.h"
#include "store/base/characters.h"

namespace rq {
namespace {

const std::string& group_name(const maintenance_run& maintenance) {
  return *maintenance.run.group_release_name;
}

// "Group" for "group".
std::string capitalised(std::string_view verb) {
  std::string word(verb);
  if (!word.empty()) word[0] = to_upper(word[0]);
  return word;
}

result_code refuse_addition(const maintained_module& module, result_code result) {
  complain(module.run, "Module %s can't be added to %s %s", module.name(), module.verb(),
           group_name(module.maintenance).c_str());
  return result;
}

// The version that ra adds: the one named, the one checked in first from the time given, or the
// main tip. It must be stored, and for ga the module must be under control.
result_code choose_member(maintained_module& module, group_entry& member) {
  const bool is_release = module.command().word == "ra";
  open_module storage(module.run, module.request.name, storage_access::read);
  platform::clear_error();
  if (!is_release) return storage ? result_ok : refuse_addition(module, result_bad_version);

  module_request wanted = module.request;
  wanted.to = {};
  if (wanted.has(request_time_range) &&
      (!storage || !resolve_time_versions(storage.file(), wanted))) {
    return refuse_addition(module, result_maintenance_refused);
  }
  const std::optional<located_version> version =
      storage ? load_version_node(storage.file(), wanted.version) : std::nullopt;
  if (!version) {
    const bool names_one = !wanted.version.empty();
    return refuse_addition(module, names_one ? result_bad_version : result_maintenance_refused);
  }
  member.version = version->node.version;
  return result_ok;
}

// The system-error line, and the copy that stands in the way of a removal if one does.
void report_failed_removal(const run_state& run, const group_outcome& outcome,
                           const std::string& name) {
  if (outcome.stale_copy.empty()) {
    report_system_error(run);
  } else {
    report_stale_copy(run, outcome.stale_copy, name);
  }
}

std::string added_text(const maintained_module& module, const group_entry& member) {
  return member.version.empty() ? module.names.module
                                : module.names.module + ' ' + to_text(member.version);
}

// Without the memory to gather the modules, each is taken out on its own.
result_code delete_one_module(maintained_module& module) {
  const std::string& name = group_name(module.maintenance);
  delete_batch_entry entry{module.names.module};
  const group_outcome outcome =
      remove_modules_from_group_file(module.run, name, std::span(&entry, 1));
  if (outcome.result != result_ok) {
    report_failed_removal(module.run, outcome, name);
    complain(module.run, "Unable to delete %s from %s %s", module.name(), module.verb(),
             name.c_str());
    return outcome.result;
  }
  if (!outcome.changed) {
    complain(module.run, "Module %s not found in %s %s", module.name(), module.verb(),
             name.c_str());
    return result_maintenance_refused;
  }
  announce(module.run, "Module %s deleted from %s %s", module.name(), module.verb(), name.c_str());
  if (outcome.whole_file) {
    announce(module.run, "%s %s deleted", capitalised(module.verb()).c_str(), name.c_str());
  }
  return result_ok;
}

}  // namespace

result_code add_to_group(maintained_module& module) {
  const std::string& name = group_name(module.maintenance);
  group_entry member{module.names.module, {}};
  if (const result_code result = choose_member(module, member); result != result_ok) {
    return result;
  }
  const group_outcome outcome = add_module_to_group_file(module.run, name, member);
  if (outcome.result != result_ok) {
    complain_with_cause(module.run, "Unable to add %s to %s %s", module.name(), module.verb(),
                        name.c_str());
    return outcome.result;
  }
  if (!outcome.changed) return result_ok;
  if (outcome.whole_file) {
    announce(module.run, "%s %s created", capitalised(module.verb()).c_str(), name.c_str());
  }
  announce(module.run, "Module %s added to %s %s", added_text(module, member).c_str(),
           module.verb(), name.c_str());
  return result_ok;
}

result_code delete_from_group(maintained_module& module) {
  if (!module.maintenance.batch) return delete_one_module(module);
  module.maintenance.batch->push_back(module.names.module);
  return result_ok;
}

result_code delete_gathered_modules(maintenance_run& maintenance) {
  const run_state& run = maintenance.run;
  const std::string& name = group_name(maintenance);
  std::vector<delete_batch_entry> entries;
  for (const std::string& module : *maintenance.batch) entries.push_back({module});
  const group_outcome outcome = remove_modules_from_group_file(run, name, entries);
  if (outcome.result != result_ok) report_failed_removal(run, outcome, name);

  result_code result = outcome.result;
  for (const delete_batch_entry& entry : entries) {
    const std::string module(entry.module);
    if (entry.removed) {
      announce(run, "Module %s deleted from group/release %s", module.c_str(), name.c_str());
    } else if (outcome.result == result_ok) {
      complain(run, "Module %s not found in group/release %s", module.c_str(), name.c_str());
      result = result_maintenance_refused;
    } else {
      complain(run, "Unable to delete %s from group/release %s", module.c_str(), name.c_str());
    }
  }
  if (outcome.whole_file) announce(run, "Group/release %s deleted", name.c_str());
  // As for a module of the list, only a quiet run makes a failure its exit status.
  return run.has(option::quiet) ? result : result_ok;
}

result_code delete_whole_group(maintenance_run& maintenance) {
  const run_state& run = maintenance.run;
  const std::string& name = group_name(maintenance);
  const group_outcome outcome = delete_group_file(run, name);
  if (outcome.result != result_ok) {
    report_failed_removal(run, outcome, name);
    complain(run, "Unable to delete %s %s", maintenance.command.verb.data(), name.c_str());
    return outcome.result;
  }
  announce(run, "%s %s deleted", capitalised(maintenance.command.verb).c_str(), name.c_str());
  return result_ok;
}

}  // namespace rq
