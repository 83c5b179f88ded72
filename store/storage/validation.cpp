#include "store/storage/validation.h"

#include <optional>

#include "platform/directory.h"
#include "platform/error.h"
#include "platform/turn.h"
#include "store/base/characters.h"
#include "store/base/messages.h"
#include "store/files/file_services.h"
#include "store/storage/journal.h"
#include "store/storage/sequence_view.h"

namespace rq {
namespace {

using platform::file;
using platform::open_mode;

// Gives a blank header for a file that is too short to have one, and nothing after a read error.
std::optional<storage_header> read_header(file& storage) {
  if (storage.size() < storage_header::size) return storage_header{};
  return read_record<storage_header>(storage, 0);
}

storage_status report_beyond_repair(const run_state& run, const storage_names& names) {
  complain_with_cause(run, "Damaged storage file for %s is beyond repair", names.module.c_str());
  return storage_status::beyond_repair;
}

// A state that no operation writes: nothing can undo what was done under it.
storage_status report_unknown_state(const run_state& run, const storage_names& names) {
  platform::clear_error();
  complain(run, "Damaged storage file %s for %s is beyond repair", names.path.c_str(),
           names.module.c_str());
  return storage_status::beyond_repair;
}

// A file that this run may not change, or whose backup it may not read, waits for a run that may,
// such as the next one of its owner. The state byte and the backup stay for that run.
storage_status report_not_repaired(const run_state& run, const storage_names& names) {
  complain_with_cause(run, "Damaged storage file %s for %s not repaired", names.path.c_str(),
                      names.module.c_str());
  return storage_status::beyond_repair;
}

// A read-only file is kept as it is, which is no failure of any call.
storage_status delete_damaged(const run_state& run, const storage_names& names, const file& found) {
  if (found.was_read_only()) {
    platform::clear_error();
    return report_beyond_repair(run, names);
  }
  if (!platform::remove_file(names.path)) return report_beyond_repair(run, names);
  complain(run, "Damaged storage file for %s deleted", names.module.c_str());
  return storage_status::deleted;
}

// Runs `restore` on the file opened for changing. Afterwards the file has `time` and its old mode.
template <typename Restore>
storage_status repair(const run_state& run, const storage_names& names, bool was_read_only,
                      std::uint32_t time, Restore&& restore) {
  file storage = open_for_change(names.path);
  if (!storage) return report_not_repaired(run, names);
  if (!restore(storage)) return report_beyond_repair(run, names);
  platform::best_effort([&] { return storage.set_time(time); });
  platform::best_effort([&] { return set_store_file_read_only(names.path, was_read_only); });
  complain(run, "Damaged storage file for %s repaired", names.module.c_str());
  return storage_status::sound;
}

// Whether the backup file holds the journal of a rename that has moved its file away: it lies where
// the backup of the name it keeps would be, and that name has no storage file any more, so nothing
// can be rolled back with it.
bool is_spent_rename_journal(const run_state& run, const std::string& backup_path) {
  file backup = file::open(backup_path, open_mode::read);
  const std::optional<std::string> old_name = backup ? renamed_module(backup) : std::nullopt;
  bool is_spent = false;
  if (old_name && is_plain_name(*old_name)) {
    const storage_names old = make_storage_path(run, *old_name);
    is_spent = equal_ignoring_case(old.backup_path, backup_path) && !platform::exists(old.path);
  }
  platform::clear_error();
  return is_spent;
}

bool holds_storage_header(const std::string& path) {
  file backup = file::open(path, open_mode::read);
  const bool holds = backup && read_header(backup).value_or(storage_header{}).has_magic();
  platform::clear_error();
  return holds;
}

// When the old name had another backup name, the journal is under that one.
void delete_spent_rename_journals(const run_state& run) {
  static_cast<void>(walk_directory(run.storage_directory, [&](const walked_entry& entry) {
    if (!entry.is_directory && entry.name.ends_with(".bak") &&
        is_spent_rename_journal(run, entry.path)) {
      platform::best_effort([&] { return delete_store_file(entry.path); });
    }
    return true;
  }));
  platform::clear_error();
}

// The file has its new name and its new path, and the groups were changed before that. Only the
// state is left to clear, after the journal, which could undo nothing now, is gone: a run that
// stops in between leaves a file that is finished the same way.
storage_status finish_moved_rename(const run_state& run, const storage_names& names,
                                   const file& found) {
  if (holds_storage_header(names.backup_path)) {
    // Here it can only be the journal of a name that shares this backup name.
    if (!is_spent_rename_journal(run, names.backup_path)) return storage_status::other_module;
    platform::best_effort([&] { return delete_store_file(names.backup_path); });
  } else {
    delete_spent_rename_journals(run);
  }
  // The backup that kept the file's mode is gone, so the file gets the mode that storage files
  // have between runs.
  const bool read_only = found.was_read_only() || !run.has(option::storage_access_write);
  return repair(run, names, read_only, found.time_when_opened(), [&](file& storage) {
    return platform::commit_directory(run.storage_directory) && commit_state(storage, state_clean);
  });
}

storage_status repair_from_journal(const run_state& run, const storage_names& names, file& found,
                                   const storage_header& header) {
  const bool is_rename = header.state == state_renaming;
  const bool has_moved = is_rename && name_before_rename(run, names.path) != names.module;
  if (has_moved && header.name.text() == names.module) {
    return finish_moved_rename(run, names, found);
  }

  file backup = file::open(names.backup_path, open_mode::read);
  if (!backup) {
    // One that is there may be one that only this run may not read.
    const bool is_missing = platform::last_error() == platform::error_not_found;
    return is_missing ? report_beyond_repair(run, names) : report_not_repaired(run, names);
  }
  if (has_moved) {
    const std::optional<storage_header> saved = read_header(backup);
    return saved && saved->has_magic() ? storage_status::other_module
                                       : report_beyond_repair(run, names);
  }
  // A journal refused this early leaves the file as it was found, read-only if it was.
  if (!is_sound_journal(backup, storage_state{header.state}, names.module, found)) {
    return report_beyond_repair(run, names);
  }

  // The backup has the mode that the file had before the change made it writable.
  const bool was_read_only = found.was_read_only() || backup.was_read_only();
  const storage_status status =
      repair(run, names, was_read_only, backup.time_when_opened(), [&](file& storage) {
        return roll_back(run, storage_state{header.state}, names.module, backup, storage);
      });
  if (status == storage_status::sound) {
    platform::best_effort([&] { return delete_store_file(names.backup_path); });
  }
  return status;
}

// Whether the file can be what a first check-in leaves when it is cut short: one version at most,
// with no branch, not obsolete, and locked only as an audit check-in locks it, by its author at its
// check-in time. A creation makes its file read-only only after it has ended, which the deletion
// sees to.
bool could_be_unfinished_creation(file& storage) {
  const std::optional<sequence_view> main = sequence_view::of_main(storage);
  const std::optional<version_node> tip = main ? main->read_tip(storage) : std::nullopt;
  if (!tip) return true;  // its tail was never written in full
  const bool is_locked = main->has(trailer_locked) || tip->lock_time != 0;
  const bool is_audit_lock =
      tip->lock_time == tip->check_in_time && main->trailer().owner.holds(tip->author);
  return main->count() == 1 && tip->branch_pointer == 0 && !main->has(trailer_obsolete) &&
         (!is_locked || is_audit_lock);
}

storage_status repair_file(const run_state& run, const storage_names& names, file& found,
                           const storage_header& header) {
  if (!header.has_magic()) {
    // Only a first check-in that was cut short leaves a file too short for its header. Anything
    // longer is somebody's file, or a storage file whose mark was damaged, and it stays.
    if (found.size() < storage_header::size) return delete_damaged(run, names, found);
    platform::clear_error();
    return report_beyond_repair(run, names);
  }
  if (header.state == state_creating) {
    // Anything more than a creation writes has been a storage file, and its versions stay.
    if (!could_be_unfinished_creation(found)) return report_beyond_repair(run, names);
    return delete_damaged(run, names, found);
  }
  if (!is_journalled(header.state)) return report_unknown_state(run, names);
  return repair_from_journal(run, names, found, header);
}

// True when the file has no claim on the backup, or none any more.
bool repair_sibling_storage_file(const run_state& run, const std::string& path,
                                 const std::string& backup_path) {
  file sibling = file::open(path, open_mode::read);
  const std::optional<storage_header> header = sibling ? read_header(sibling) : std::nullopt;
  if (!header) return false;
  if (!header->has_magic()) return true;
  // A clean state may not be on the disk yet, if the run that wrote it was killed.
  if (header->state == state_clean) return sibling.commit();

  std::string module = header->name.text();
  if (header->state == state_renaming) module = name_before_rename(run, path).value_or(module);
  const storage_status status = repair_file(run, {module, path, backup_path}, sibling, *header);
  return status == storage_status::sound || status == storage_status::deleted;
}

// The backup beside a clean file belongs to another file that shares its name, or to nobody.
void settle_backup(const run_state& run, const std::string& backup_path) {
  const std::string backup_name = to_lower(get_base_name(backup_path));
  const std::string_view stem = std::string_view(backup_name).substr(0, backup_name.size() - 3);
  const walk_result result = walk_directory(run.storage_directory, [&](const walked_entry& entry) {
    const bool shares_backup = !entry.is_directory && entry.name.size() == backup_name.size() &&
                               entry.name.starts_with(stem) && entry.name != backup_name;
    return !shares_backup || repair_sibling_storage_file(run, entry.path, backup_path);
  });
  if (result == walk_result::finished) {
    platform::best_effort([&] { return delete_store_file(backup_path); });
  }
  platform::clear_error();
}

bool has_backup(const storage_names& names) {
  return !equal_ignoring_case(names.path, names.backup_path) && platform::exists(names.backup_path);
}

}  // namespace

checked_file check_storage_file(const run_state& run, const storage_names& names) {
  // Every change of the turn lets other runs in, so each round looks at the file afresh.
  for (bool backup_settled = false;;) {
    platform::turn turn(run.storage_directory, platform::turn_kind::shared);
    file storage = file::open(names.path, open_mode::read);
    if (!storage) {
      const bool is_missing = platform::last_error() == platform::error_not_found;
      return {is_missing ? storage_status::missing : storage_status::unopened};
    }
    const std::optional<storage_header> header = read_header(storage);
    if (!header) return {report_beyond_repair(run, names)};
    if (header->has_magic() && header->state != state_renaming &&
        header->name.text() != names.module) {
      return {storage_status::other_module};
    }

    if (header->has_magic() && header->state == state_clean) {
      if (backup_settled || !has_backup(names)) return {storage_status::sound, std::move(storage)};
      // A reader does not wait for this: the file itself is sound.
      if (turn.try_exclusive()) settle_backup(run, names.backup_path);
      backup_settled = true;
    } else if (turn.try_exclusive()) {
      const storage_status status = repair_file(run, names, storage, *header);
      if (status != storage_status::sound) return {status};
    }
  }
}

bool set_store_file_read_only(const std::string& path, bool read_only) {
  return platform::set_read_only(path, read_only, platform::lookup::exact_first,
                                 platform::file_role::store);
}

file open_for_change(const std::string& path) {
  return set_store_file_read_only(path, false)
             ? file::open(path, open_mode::read_write, platform::lookup::exact_first,
                          platform::file_role::store)
             : file();
}

bool delete_store_file(const std::string& path) {
  const std::optional<platform::file_status> status = platform::status_of(path);
  if (!status || (status->read_only && !set_store_file_read_only(path, false))) return false;
  if (platform::remove_file(path)) return true;
  platform::best_effort([&] { return set_store_file_read_only(path, status->read_only); });
  return false;
}

}  // namespace rq
