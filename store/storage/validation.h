// The check that every storage file passes before anything is read from it.
//
// A state byte that is set means a run that was interrupted, and the file is rolled back from its
// journal. A file that never became a storage file is deleted; one that has been one is kept,
// however damaged. A backup file that no storage file needs is deleted. The repairs print their
// messages, and take the exclusive turn if the caller holds only a shared one.
#pragma once

#include "platform/file.h"
#include "store/base/run_state.h"
#include "store/storage/naming.h"

namespace rq {

enum class storage_access { read, write };

enum class storage_status {
  sound,         // or repaired
  missing,       // there is no such file
  unopened,      // the error number says why
  deleted,       // as damaged
  other_module,  // the header names another module
  beyond_repair,
};

struct checked_file {
  storage_status status = storage_status::sound;
  platform::file file = {};  // open for reading when sound
};

checked_file check_storage_file(const run_state& run, const storage_names& names);

// Gives a file of the store its write bits, or takes them away, also when another account owns it.
[[nodiscard]] bool set_store_file_read_only(const std::string& path, bool read_only);

// Opens a file for changing, whether or not it is read-only, and leaves it writable.
platform::file open_for_change(const std::string& path);

// Deletes a file of the store, whether or not it is read-only. One that stays keeps its mode.
[[nodiscard]] bool delete_store_file(const std::string& path);

}  // namespace rq
