// From a module's name to its storage file and back.
//
//   module        a.c     a.pl    a.txt   a       a.html
//   storage file  a.%%c   a.%pl   a.&xt   a.%%%   a.%%%
//
// The rule loses information, so the header of a storage file says whose it is.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "store/base/run_state.h"

namespace rq {

struct storage_names {
  std::string module;  // without directory; the name in messages and log records
  std::string path;
  // Shared by the storage files whose names differ only in the last three characters.
  std::string backup_path;
};

storage_names make_storage_path(const run_state& run, std::string_view module_path);

// The module whose storage file has this lower-case name in the storage directory; nothing if it
// is not the name of a storage file.
std::optional<std::string> derive_module_name(const run_state& run, std::string_view file_name);

// Whether the file that the host finds at the path, through whatever links, is a file of the
// store: a storage file, a backup, a group or release file or its copy, the log, or a
// configuration file that this run read. The error number stays.
bool leads_into_store(const run_state& run, std::string_view path);

// For a storage file that is being renamed and has not moved yet: the name it had, which its
// journal keeps.
std::optional<std::string> name_before_rename(const run_state& run, const std::string& path);

// Whether a module can be kept under these names: the header, a log record and a group line must be
// able to carry it, and its storage file must not pass for a backup, a group or a release. If not,
// the error number says why.
[[nodiscard]] bool can_be_stored(const storage_names& names);

}  // namespace rq
