#include "store/storage/open_module.h"

#include <utility>

#include "platform/clock.h"
#include "platform/directory.h"
#include "platform/error.h"
#include "store/base/messages.h"

namespace rq {

open_module::open_module(const run_state& run, std::string_view module_path, storage_access access)
    : names_(make_storage_path(run, module_path)) {
  checked_file checked = check_storage_file(run, names_);
  status_ = checked.status;
  file_ = std::move(checked.file);
  saved_storage_time_ = file_.time_when_opened();
  if (status_ != storage_status::sound || access == storage_access::read) return;

  found_read_only_ = file_.was_read_only();
  ends_read_only_ = found_read_only_;
  file_ = open_for_change(names_.path);
  if (!file_) status_ = storage_status::unopened;
}

open_module::~open_module() {
  if (!ends_read_only_) return;
  platform::best_effort([&] { return set_store_file_read_only(names_.path, true); });
}

result_code open_module::report_failure(const run_state& run) const {
  if (status_ == storage_status::beyond_repair) return result_storage_damaged;
  if (status_ == storage_status::unopened) {
    complain_with_cause(run, "Unable to open storage file %s for %s", names_.path.c_str(),
                        name().c_str());
  } else {
    complain(run, "Module %s is not a controlled module", name().c_str());
  }
  return result_not_controlled;
}

void open_module::restore_saved_time() noexcept {
  platform::best_effort([&] { return file_.set_time(saved_storage_time_); });
}

storage_change::~storage_change() {
  if (stage_ == stage::idle || stage_ == stage::moved) return;
  // If this fails, the state byte and the backup stay for the next run to finish the job.
  platform::best_effort([&] {
    return (stage_ == stage::backup_created || undo()) && delete_store_file(backup_path_);
  });
}

bool storage_change::undo() {
  const quiet_scope quiet(run_);
  platform::file& storage = module_.file_;
  // Drops what was held back.
  storage = platform::file::open(module_.names_.path, platform::open_mode::read_write,
                                 platform::lookup::exact_first, platform::file_role::store);
  const auto header = storage ? read_record<storage_header>(storage, 0) : std::nullopt;
  if (!header) return false;

  const bool is_untouched = stage_ == stage::state_attempted && header->state == state_clean;
  // The state is set again because it may have been `finish` that failed, after clearing it.
  const bool is_as_before =
      is_untouched ||
      (commit_state(storage, state_) && roll_back(run_, state_, module_.name(), backup_, storage));
  if (is_as_before) module_.restore_saved_time();
  return is_as_before;
}

result_code storage_change::write_backup(const journal& entry, read_cache* cache) {
  backup_path_ = module_.names_.backup_path;
  // It holds the module's texts, so only those who may read the storage file may read it. It has
  // the file's mode as found, which a repair gives back.
  backup_ = platform::file::create_new_like(backup_path_, module_.file_, module_.found_read_only_);
  if (!backup_) return result_backup_failed;
  stage_ = stage::backup_created;

  function_sink target([&](std::string_view piece) {
    if (cache != nullptr) cache->remember(backup_, piece);
    return backup_.write(piece);
  });
  if (cache != nullptr) cache->forget();
  if (!backup_.write(entry.head)) return result_backup_failed;
  for (const byte_range& range : entry.saved) {
    if (const result_code copied =
            copy_file_bytes(run_, module_.name(), module_.file_, range, target);
        copied != result_ok) {
      // A rewrite keeps the whole file, and the copy has said what went wrong with it.
      return entry.state == state_rewriting ? copied : result_backup_failed;
    }
  }
  const bool is_kept = backup_.set_time(module_.saved_storage_time_) && backup_.commit();
  return is_kept ? result_ok : result_backup_failed;
}

result_code storage_change::begin(const journal& entry, read_cache* cache) {
  state_ = entry.state;
  const result_code written = write_backup(entry, cache);
  if (written == result_ok) {
    stage_ = stage::state_attempted;
    if (commit_state(module_.file_, state_)) {
      stage_ = stage::in_force;
      return result_ok;
    }
  } else if (written != result_backup_failed) {
    return written;
  }
  return report_backup_failure(run_, module_.names());
}

bool storage_change::move_to(storage_names new_names) {
  if (!platform::rename_file(module_.names_.path, new_names.path)) return false;
  stage_ = stage::moved;
  module_.names_ = std::move(new_names);
  return platform::commit_directory(run_.storage_directory);
}

bool storage_change::finish(bool has_new_version) {
  platform::file& storage = module_.file_;
  if (storage.size() > largest_storage_file) return platform::fail(platform::error_too_large);
  if (!storage.commit()) return false;
  // A moved file's backup keeps the old name, which nothing looks at once the state is clear, so
  // it goes first, for good; while the state is set, the next opener finishes the rename and
  // deletes whatever journal is left. Any other backup is settled by the next opener of its file.
  const bool has_moved = stage_ == stage::moved;
  if (has_moved &&
      !(delete_store_file(backup_path_) && platform::commit_directory(run_.storage_directory))) {
    return false;
  }
  if (!commit_state(storage, state_clean)) return false;
  stage_ = stage::idle;
  if (has_new_version) module_.saved_storage_time_ = platform::current_time();
  module_.restore_saved_time();
  if (!has_moved) platform::best_effort([&] { return delete_store_file(backup_path_); });
  return true;
}

bool write_lock(platform::file& storage, const located_version& tip, std::string_view owner,
                std::uint32_t time) {
  const std::uint32_t flags = tip.sequence.trailer().trailer_flags & ~trailer_locked;
  return write_record(storage, tip.node.position + version_header::lock_time_offset, time) &&
         tip.sequence.write_trailer(storage, time != 0 ? flags | trailer_locked : flags,
                                    owner_field(owner));
}

result_code report_backup_failure(const run_state& run, const storage_names& names) {
  complain_with_cause(run, "Unable to create backup file %s for %s", names.backup_path.c_str(),
                      names.module.c_str());
  return result_backup_failed;
}

void report_checked_out(const run_state& run, const std::string& module,
                        const sequence_view& sequence) {
  const owner_field& owner = sequence.trailer().owner;
  if (run.owner_name && owner.holds(*run.owner_name)) {
    complain(run, "You already have module %s checked out", module.c_str());
  } else {
    complain(run, "Module %s already checked out by %s", module.c_str(), owner.text().c_str());
  }
}

}  // namespace rq
