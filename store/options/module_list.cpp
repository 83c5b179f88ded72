#include "store/options/module_list.h"

#include <utility>

#include "platform/error.h"
#include "platform/turn.h"
#include "store/base/characters.h"
#include "store/base/messages.h"
#include "store/catalog/group_file.h"
#include "store/files/file_services.h"
#include "store/storage/selection.h"
#include "store/text/date_time.h"

namespace rq {
namespace {

// Each of these adds what a request stands for to the module list, or says why not.

bool add_matching_modules(run_state& run, const module_request& pattern) {
  const std::vector<selected_file> modules = select_storage_files(run, pattern.name);
  for (const selected_file& module : modules) {
    module_request& request = run.module_list.emplace_back();
    request.name = to_lower(module.module);
    request.request_flags = request_globbed;
  }
  if (modules.empty()) complain(run, "No modules found that match %s", pattern.name.c_str());
  return !modules.empty();
}

// Tries the name as it is, then as a group, then as a release. Leaves the base name in `name`.
result_code read_members(const run_state& run, std::string& name,
                         std::vector<group_entry>& members) {
  const platform::turn turn(run.storage_directory, platform::turn_kind::shared);
  result_code result = read_group_file(run, name, members);
  if (result == result_ok) name.resize(name.size() - 4);
  for (const bool is_release : {false, true}) {
    if (result != result_group_file || name.size() > longest_group_base_name) break;
    result = read_group_file(run, group_file_name(name, is_release), members);
  }
  platform::clear_error();
  return result;
}

bool add_members(run_state& run, const module_request& reference) {
  std::string name(get_base_name(reference.name));
  std::vector<group_entry> members;
  if (const result_code result = read_members(run, name, members); result != result_ok) {
    complain(run, "%s group/release file %s",
             result == result_group_file ? "Can't find" : "Error processing",
             reference.name.c_str());
    return false;
  }
  for (const group_entry& member : members) {
    module_request& request = run.module_list.emplace_back();
    request.name = std::string(get_directory_part(reference.name)) + to_lower(member.name);
    request.request_flags =
        member.version.empty() ? request_globbed : request_globbed | request_from_release;
    request.version = member.version;
    request.group_name = name;
  }
  return true;
}

bool add_with_times(run_state& run, module_request& request) {
  for (time_slot* slot : {&request.from, &request.to}) {
    if (slot->text.empty()) continue;
    slot->time = parse_date_time(run, slot->text);
    if (slot->time == 0 || (slot == &request.to && slot->time <= request.from.time)) {
      complain(run, "Invalid version number %s", slot->text.c_str());
      return false;
    }
  }
  run.module_list.push_back(std::move(request));
  return true;
}

}  // namespace

result_code expand_module_list(option_context& context) {
  run_state& run = context.run;
  for (module_request& request : std::exchange(run.module_list, {})) {
    const bool added = request.has(request_wildcard)          ? add_matching_modules(run, request)
                       : request.has(request_group_reference) ? add_members(run, request)
                                                              : add_with_times(run, request);
    if (!added && context.note_error() != result_ok) return result_usage_error;
  }
  return result_ok;
}

}  // namespace rq
