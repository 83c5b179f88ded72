// Activate, obsolete and delete: the commands that act on a storage file as a whole. None of them
// needs a journal: activate and obsolete write one field of four bytes, and delete removes the
// file.

#include "maintain/module_checks.h"
#include "platform/directory.h"
#include "platform/error.h"
#include "store/files/wildcards.h"

namespace rq {
namespace {

// The flags of the main sequence end the file.
bool write_obsolete_flag(maintained_module& module, bool obsolete) {
  platform::file& file = module.file();
  const std::uint64_t position = file.size() - sizeof(std::uint32_t);
  const std::optional<std::uint32_t> flags = read_record<std::uint32_t>(file, position);
  if (!flags) return false;
  const std::uint32_t changed = obsolete ? *flags | trailer_obsolete : *flags & ~trailer_obsolete;
  return write_record(file, position, changed) && file.commit();
}

result_code set_obsolete_flag(maintained_module& module, bool obsolete) {
  if (!write_obsolete_flag(module, obsolete)) return report_failed_operation(module);
  module.storage->restore_saved_time();
  write_log_record(module.run, obsolete ? "O" : "A", {module.names.module, log_owner(module.run)});
  announce(module.run, "Module %s %sd", module.name(), module.verb());
  return result_ok;
}

// Takes the module out of one group file, and says so. A failure leaves its outcome and the group.
bool leave_group(maintained_module& module, const walked_entry& group, group_outcome& failure,
                 std::string& failed_group) {
  delete_batch_entry entry{module.names.module};
  group_outcome outcome =
      remove_modules_from_group_file(module.run, group.path, std::span(&entry, 1));
  const std::string name(group.name.substr(0, group.name.size() - 1 - group_extension.size()));
  if (outcome.result != result_ok) {
    failure = std::move(outcome);
    failed_group = name;
    return false;
  }
  if (!outcome.changed) return true;
  announce(module.run, "Module %s deleted from group %s", module.name(), name.c_str());
  if (outcome.whole_file) announce(module.run, "Group %s deleted", name.c_str());
  return true;
}

// The groups already left stay left when a later one fails.
result_code leave_every_group(maintained_module& module) {
  group_outcome failure;
  std::string failed_group;
  const std::string pattern = module.run.storage_directory + "*." + std::string(group_extension);
  const walk_result result = expand_wildcards(pattern, [&](const walked_entry& group) {
    return leave_group(module, group, failure, failed_group);
  });
  if (result == walk_result::finished) {
    platform::clear_error();
    return result_ok;
  }
  return report_failed_operation(module, failure.stale_copy, failed_group);
}

// Every release that lists the module says so.
result_code refuse_if_released(maintained_module& module) {
  const holder_search_result found = scan_holder_files(
      module.run, "*", module.names.module, any_release_version(), print_holder(module.run));
  if (found.how == holder_search_result::outcome::finished && found.count == 0) return result_ok;
  if (found.how == holder_search_result::outcome::failed) {
    report_failed_holder_search(module.run, found);
  }
  return refuse_command(module);
}

}  // namespace

result_code activate_module(maintained_module& module) { return set_obsolete_flag(module, false); }

result_code obsolete_module(maintained_module& module) {
  result_code result = refuse_if_checked_out(module);
  if (result == result_ok) result = leave_every_group(module);
  return result == result_ok ? set_obsolete_flag(module, true) : result;
}

// The releases are looked at first, so that a refused delete leaves the groups as they were.
result_code delete_module(maintained_module& module) {
  result_code result = refuse_if_checked_out(module);
  if (result == result_ok) result = refuse_if_released(module);
  if (result == result_ok) result = leave_every_group(module);
  if (result != result_ok) return result;

  module.file() = platform::file();
  // The groups left above are durable already, and a module that came back after a power cut
  // would be out of them.
  if (!delete_store_file(module.names.path) ||
      !platform::commit_directory(module.run.storage_directory)) {
    return report_failed_operation(module);
  }
  write_log_record(module.run, "D", {module.names.module, log_owner(module.run)});
  announce(module.run, "Module %s %sd", module.name(), module.verb());
  return result_ok;
}

}  // namespace rq
