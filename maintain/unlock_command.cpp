// Unlock: releases the lock that a check-out put on a sequence, for the user who holds it, and puts
// the user's work file away.

#include "maintain/command.h"
#include "store/files/file_services.h"

namespace rq {
namespace {

// Says why the lock is not this user's to release, if it is not.
result_code check_lock(const maintained_module& module, const sequence_trailer& trailer) {
  // The lock flag is tested before the owner, so an unlocked module gets its own message and the
  // owner is compared only where a lock exists.
  if ((trailer.trailer_flags & trailer_locked) == 0) {
    complain(module.run, "Module %s is not locked", module.name());
    return result_lock_refused;
  }
  if (!trailer.is_owned_by(*module.run.owner_name)) {
    complain(module.run, "Module %s not checked-out by you", module.name());
    return result_lock_refused;
  }
  return result_ok;
}

// The change begins with a journal entry made from the tip before the lock is written, and
// finish() runs only if write_lock succeeded. A failed begin passes on its own result code.
result_code release_lock(maintained_module& module, const located_version& tip) {
  storage_change change(module.run, *module.storage);
  if (const result_code result = change.begin(unlock_journal(tip)); result != result_ok) {
    return result;
  }
  if (!write_lock(module.file(), tip, tip.node.author, 0) || !change.finish()) {
    return report_failed_operation(module);
  }
  return result_ok;
}

}  // namespace

result_code prepare_unlock(maintained_module& module) {
  module.first = load_version_node(module.file(), module.request.version);
  return module.first ? result_ok : report_unprocessable(module);
}

result_code unlock_module(maintained_module& module) {
  const located_version& requested = *module.first;
  const sequence_view& sequence = requested.sequence;
  if (const result_code result = check_lock(module, sequence.trailer()); result != result_ok) {
    return result;
  }
  const std::optional<version_node> tip = sequence.read_tip(module.file());
  if (!tip) return report_failed_operation(module);
  // Only the tip can be unlocked: if the tip is version 5 and version 3 was requested, the command
  // stops here, before any write.
  if (tip->version != requested.node.version) {
    complain(module.run, "Unable to unlock non-terminal version of %s", module.name());
    return result_bad_version;
  }
  // The work file, the log and the announcement wait for this, so a failed release leaves the work
  // file in place.
  if (const result_code result = release_lock(module, requested); result != result_ok) {
    return result;
  }

  module.storage->apply_storage_access(module.run);
  put_work_file_away(module.request.name, module.run.has(option::delete_work_file));
  write_log_record(module.run, "U",
                   {module.names.module, module.request.version, log_owner(module.run)});
  announce(module.run, "Module %s %sed", module.name(), module.verb());
  return result_ok;
}

}  // namespace rq
