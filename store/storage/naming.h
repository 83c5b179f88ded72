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

// Whether files with this lower-cased extension in the storage directory are of another kind than
// storage files: backups, groups, releases and the copies of groups and releases.
bool is_other_kind_extension(std::string_view extension);

// Whether a record may store the modules of its extension under this storage extension. It needs
// three characters for the name to be read back, and must not be that of a file of another kind.
bool fits_storage_extension(std::string_view storage_extension);
// Whether the pattern has three characters and forms no extension that a file of another kind has.
bool fits_extension_pattern(std::string_view pattern);

// Whether the record, which holds a storage extension, would give some module's storage file this
// extension: as its own, or for "default" as one that its pattern forms.
bool stores_as(const extension_settings& settings, std::string_view extension);
// Whether a storage file, a backup, a group, a release or a copy could have this lower-cased name
// in the storage directory.
bool may_be_store_file_name(const run_state& run, std::string_view file_name);
// The lower-cased name of the file to which the path leads, through whatever links, if that file
// lies, or would be made, in the storage directory. The error number stays.
std::optional<std::string> name_in_storage_directory(const run_state& run, std::string_view path);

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
