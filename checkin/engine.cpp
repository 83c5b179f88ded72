/*
 * Takes check-ins from the request to the final messages. For ordinary ones, each input is vetted
 * and opened, then stored under an exclusive turn; a merge arrives with its input ready and joins
 * at store_module. That function either creates the storage file or updates it, and only after
 * success deals with the work file, the log, the group and the announcements. The `stored_version`
 * filled in on the way decides what those last steps say.
 */
#include "checkin/engine.h"

#include "checkin/creation.h"
#include "store/files/file_services.h"
#include "store/storage.h"

namespace rq {
namespace {

using kind = stored_version::kind;

// Without the create option, a missing file gets the short "not created" message. One beyond
// repair always gets the module's own report, whatever the options.
result_code report_unopened(const run_state& run, const open_module& module) {
  if (module.status() == storage_status::other_module) {
    complain(run, "Duplicate storage file name for module %s", module.name().c_str());
  } else if (module.status() != storage_status::beyond_repair &&
             !run.has(option::create_storage_file)) {
    complain(run, "Storage file for %s not created", module.name().c_str());
  } else {
    return module.report_failure(run);
  }
  return result_not_controlled;
}

void write_checkin_log_record(const run_state& run, std::string_view module,
                              const stored_version& stored) {
  const version_node& node = stored.node;
  const std::string_view owner = log_owner(run);
  const bool is_audit = run.has(option::audit_check_in);
  // An unchanged module has no new version, so the time in its node is not that of this check-in.
  const std::uint32_t time =
      stored.what == kind::unchanged ? platform::current_time() : node.check_in_time;
  if (stored.what == kind::created) {
    write_log_record(run, is_audit ? "CA" : "C",
                     {module, node.version, owner, node.text_size, node.line_count}, time,
                     stored.comment);
  } else if (stored.what != kind::unchanged || !stored.merged_branch.empty()) {
    // A merge outranks an audit here, and it is logged even when unchanged, with the current time.
    // An unchanged module without a merge gets "U", or nothing at all under audit.
    write_log_record(run,
                     !stored.merged_branch.empty() ? "BM"
                     : is_audit                    ? "IA"
                                                   : "I",
                     {module, node.version, stored.merged_branch, owner, node.text_size,
                      node.line_count, stored.insertions, stored.deletions},
                     time, stored.comment);
  } else if (!is_audit) {
    write_log_record(run, "U", {module, owner});
  }
}

// Also runs for an unchanged module. A failure is reported but not returned, because the version
// is already stored and the check-in counts as done.
void add_module_to_named_group(const run_state& run, const std::string& module) {
  if (!run.group_release_name) return;
  const char* const group = run.group_release_name->c_str();
  const group_outcome outcome = add_module_to_group_file(run, group, {module, {}});
  if (outcome.result != result_ok) {
    complain_with_cause(run, "Unable to add %s to group %s", module.c_str(), group);
  }
  if (outcome.whole_file) announce(run, "Group %s created", group);
  if (outcome.changed) announce(run, "Module %s added to group %s", module.c_str(), group);
}

void report_unchanged(const run_state& run, const char* module, bool is_merge) {
  if (is_merge) {
    complain(run, "No new version created for %s", module);
    complain(run, "Branch of %s merged to higher sequence", module);
    return;
  }
  complain(run, "Module %s is the same as previous version", module);
  // An audit check-in does not claim the unlocking, and a merge has returned before this point.
  if (!run.has(option::audit_check_in)) announce(run, "Module %s unlocked", module);
}

void announce_version(const run_state& run, const char* module, const stored_version& stored) {
  const std::string number = to_text(stored.node.version);
  // Zero takes the plural too: "1 insertion, 0 deletions".
  const auto plural = [](std::uint32_t count) { return count == 1 ? "" : "s"; };
  if (stored.what == kind::created) announce(run, "Module %s created", module);
  if (stored.what == kind::binary_update) {
    announce(run, "Module %s updated (binary), version %s", module, number.c_str());
  }
  if (stored.what == kind::text_update) {
    announce(run, "Module %s %s, version %s, %u insertion%s, %u deletion%s", module,
             stored.merged_branch.empty() ? "updated" : "merged", number.c_str(), stored.insertions,
             plural(stored.insertions), stored.deletions, plural(stored.deletions));
  }
}

result_code store_module(run_state& run, const module_request& request,
                         const update_request& update) {
  open_module module(run, request.name, storage_access::write);
  // A merge needs an existing branch, so it never creates. A file with status `deleted` is made
  // anew even without the option, while a missing one needs `create_storage_file`.
  const bool creates =
      update.merge == nullptr &&
      (module.status() == storage_status::deleted ||
       (module.status() == storage_status::missing && run.has(option::create_storage_file)));
  if (!module && !creates) return report_unopened(run, module);
  stored_version stored;
  const result_code result =
      creates ? create_storage_file(run, module.names(), update.version, update.input, stored)
              : update_storage_file(run, module, update, stored);
  // Leaves early so that a failed check-in touches neither the work file nor the log nor the
  // group.
  if (result != result_ok) return result;

  // A work file that was saved again meanwhile holds a text that the store has not seen.
  if (!request.redirect_name && update.merge == nullptr && !run.has(option::audit_check_in) &&
      update.input.source.is_untouched()) {
    // Reached only after the text is stored, so the work file is not given up while it is the sole
    // copy.
    put_work_file_away(request.name, run.has(option::delete_work_file));
  }
  if (stored.what == kind::unchanged)
    report_unchanged(run, module.name().c_str(), update.merge != nullptr);
  write_checkin_log_record(run, module.name(), stored);
  add_module_to_named_group(run, module.name());
  announce_version(run, module.name().c_str(), stored);
  return result_ok;
}

result_code check_in_module(run_state& run, const module_request& request, spooled_input spooled,
                            engine_buffers& buffers, comparison_memory& memory) {
  storage_names names = make_storage_path(run, request.name);
  // Refused before the input is opened; a range of version numbers is refused only after, so an
  // unusable work file is reported ahead of it.
  if (request.has(request_time_range)) return report_unacceptable_version(run, names.module);
  if (run.has(option::create_branch)) {
    complain(run, "Branching not allowed at this time for %s", names.module.c_str());
    return result_check_in_refused;
  }
  if (request.unusable_name) {
    names.module = *request.unusable_name;
    // No system call has failed here, so the cause that the message prints has to be set by hand.
    platform::set_error(platform::error_invalid_argument);
    return report_not_created(run, names);
  }
  std::optional<check_in_input> input = open_input(run, request, names.path, std::move(spooled));
  if (!input) return result_work_file;
  if (request.names_range()) return report_illegal_range(run, names.module);

  // Taken only once the input is open, so others do not wait for that. The turn lasts until
  // store_module has returned, covering the log and group writing as well as the storage file.
  const platform::turn turn(run.storage_directory, platform::turn_kind::exclusive);
  return store_module(run, request, {request.version, *input, nullptr, buffers, memory});
}

}  // namespace

result_code check_in_modules(run_state& run, engine_build build) {
  if (!require_owner(run)) return result_lock_refused;
  // One allocation serves all modules of the run, as do the buffers, which are handed by reference
  // to each check-in in turn.
  const std::unique_ptr<comparison_memory> memory = allocate_comparison_memory(run);
  if (!memory) return result_no_memory;
  engine_buffers buffers;
  // In any other build the buffers are passed on without having been allocated.
  if (build == engine_build::full) buffers.allocate(run.io_half);
  return for_each_input(run, [&](const module_request& request, spooled_input spooled) {
    return check_in_module(run, request, std::move(spooled), buffers, *memory);
  });
}

// Handles a single module and takes no turn of its own. The input stays the caller's, and `merge`
// is passed by address, since a null pointer is how store_module knows an ordinary check-in.
result_code check_in_merge(run_state& run, const module_request& request, check_in_input& input,
                           const merge_position& merge) {
  if (!require_owner(run)) return result_lock_refused;
  const std::unique_ptr<comparison_memory> memory = allocate_comparison_memory(run);
  if (!memory) return result_no_memory;
  engine_buffers buffers;
  buffers.allocate(run.io_half);
  return store_module(run, request, {request.version, input, &merge, buffers, *memory});
}

}  // namespace rq
