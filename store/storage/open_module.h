// A module's storage file, validated and open, and the one way to change it.
//
// The caller holds the turn for as long as these objects live, an exclusive one for writing.
#pragma once

#include <cstdint>
#include <string_view>

#include "store/base/result.h"
#include "store/storage/journal.h"
#include "store/storage/validation.h"

namespace rq {

// A file opened for writing gets its mode back when the object goes.
class open_module {
 public:
  open_module(const run_state& run, std::string_view module_path, storage_access access);
  open_module(const open_module&) = delete;
  open_module& operator=(const open_module&) = delete;
  ~open_module();

  storage_status status() const { return status_; }
  explicit operator bool() const { return status_ == storage_status::sound; }
  // Says why the module is not open, and gives the result for that.
  result_code report_failure(const run_state& run) const;

  const storage_names& names() const { return names_; }
  const std::string& name() const { return names_.module; }
  platform::file& file() { return file_; }

  // Gives the file back the time it had when it was opened.
  void restore_saved_time() noexcept;
  // From now on the mode follows the `storage_access` setting instead of staying as it was.
  void apply_storage_access(const run_state& run) {
    ends_read_only_ = !run.has(option::storage_access_write);
  }

 private:
  friend class storage_change;

  storage_names names_;
  platform::file file_;
  storage_status status_ = storage_status::sound;
  std::uint32_t saved_storage_time_ = 0;
  bool found_read_only_ = false;  // before this run made it writable
  bool ends_read_only_ = false;
};

// One change of a storage file under its journal. On the disk the order is: journal, state byte,
// changes, clean state, each committed before the next begins, and only then does the backup go;
// after a move the backup goes before the clean state. Leaving the scope before `finish` has
// succeeded rolls the change back, quietly, unless the file has moved.
class storage_change {
 public:
  storage_change(run_state& run, open_module& module) : run_(run), module_(module) {}
  storage_change(const storage_change&) = delete;
  storage_change& operator=(const storage_change&) = delete;
  ~storage_change();

  // Reports its own failure. The cache, if any, is left holding the start of the saved bytes.
  result_code begin(const journal& entry, read_cache* cache = nullptr);
  // For reading what the change overwrites.
  platform::file& backup() { return backup_; }
  // The last step of a rename, after which there is no way back.
  [[nodiscard]] bool move_to(storage_names new_names);
  // The file gets its old time back, or the current one if it has a new version.
  [[nodiscard]] bool finish(bool has_new_version = false);

 private:
  enum class stage { idle, backup_created, state_attempted, in_force, moved };

  // `result_backup_failed`, with nothing printed, or the failure of a whole copy, which says why.
  result_code write_backup(const journal& entry, read_cache* cache);
  bool undo();

  run_state& run_;
  open_module& module_;
  std::string backup_path_;
  platform::file backup_;
  storage_state state_ = state_clean;
  stage stage_ = stage::idle;
};

// Sets or clears the lock in a sequence's trailer and its tip's header. A `time` of 0 unlocks.
[[nodiscard]] bool write_lock(platform::file& storage, const located_version& tip,
                              std::string_view owner, std::uint32_t time);

result_code report_backup_failure(const run_state& run, const storage_names& names);

// Says who holds a sequence, for a user who wanted to.
void report_checked_out(const run_state& run, const std::string& module,
                        const sequence_view& sequence);

}  // namespace rq
