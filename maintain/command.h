// How a maintenance command plugs into the frame of the maintenance program.
//
// The frame works through the module list one request at a time. For a command that opens the
// storage file it names and opens the module for changing (which validates it and rolls back an
// interrupted change), applies the command's version rule, and then calls the command's two steps:
// `prepare`, which loads what the command needs and makes its checks before anything is changed,
// and `execute`, which makes the change, normally under one `storage_change`. Whatever a step
// leaves in `maintained_module` is released by the frame, so a step may return at any point; a
// change left unfinished is rolled back by its `storage_change`.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/base/result.h"
#include "store/base/run_state.h"
#include "store/catalog/group_file.h"
#include "store/difference.h"
#include "store/storage.h"

namespace rq {

// The versions that a command's request may name, checked before its preparation.
enum class version_rule {
  none_allowed,
  one_version,       // a single version or time, resolved to a number
  version_or_range,  // anything but "all"; times are resolved to numbers
  renumber_pair,     // the command checks the pair itself
  not_applied,       // the command does not open the storage file
};

struct maintained_module;
using command_step = result_code (*)(maintained_module& module);

struct maintenance_command {
  std::string_view word;
  std::string_view verb;  // for the messages
  const char* help_line;
  bool needs_owner;
  bool opens_storage;
  version_rule rule;
  command_step screen;   // before the storage file is opened; none for most commands
  command_step prepare;  // none for a command without checks of its own
  command_step execute;
};

// What lives for the whole run.
struct maintenance_run {
  run_state& run;
  const maintenance_command& command;
  // The base names that gd and rd gather, to take out of the group or release in one go.
  std::optional<std::vector<std::string>> batch = {};
  // What the comparisons of purges share, taken before the first one makes its backup.
  std::unique_ptr<comparison_memory> comparisons = {};
};

// What the frame and the command steps share for one module request.
struct maintained_module {
  maintenance_run& maintenance;
  run_state& run;
  module_request& request;
  module_request* following;  // the next request of the list, if any
  storage_names names;

  // Open for changing once the frame has opened the module.
  std::optional<open_module> storage = {};
  // What the preparation loaded.
  std::optional<storage_info> tree = {};
  std::optional<located_version> first = {};
  std::optional<located_version> last = {};

  const maintenance_command& command() const { return maintenance.command; }
  const char* name() const { return names.module.c_str(); }
  const char* verb() const { return command().verb.data(); }
  platform::file& file() { return storage->file(); }
};

// The refusals that the commands share. Each prints its message unless the run is quiet.

// "Unable to <verb> <module>": a check of the command said no.
result_code refuse_command(const maintained_module& module);
// A file operation of the change failed: with the system-error line when a system call was the
// cause, and then the result is `result_io_error`.
result_code report_failed_operation(const maintained_module& module);
// The same, for a change of the group or release `holder` that the copy `stale_copy`, which a
// stopped run left and this run could not settle, stood in the way of: it is named.
result_code report_failed_operation(const maintained_module& module, const std::string& stale_copy,
                                    const std::string& holder);
// Names such a copy, after the system-error line.
void report_stale_copy(const run_state& run, const std::string& stale_copy,
                       const std::string& holder);
// A version or the version tree could not be loaded.
result_code report_unprocessable(const maintained_module& module);

// Loads the version tree for a command that walks it, into `module.tree`.
[[nodiscard]] result_code load_version_tree(maintained_module& module);
// The same, but a tree that could be loaded only in part is refused too: a command that writes
// what it loaded back into the file would lose the versions that are missing.
[[nodiscard]] result_code load_whole_tree(maintained_module& module);

// The commands, each in the file of its family.

result_code activate_module(maintained_module& module);
result_code obsolete_module(maintained_module& module);
result_code delete_module(maintained_module& module);

result_code add_to_group(maintained_module& module);
result_code delete_from_group(maintained_module& module);
// For gd and rd: the end of the list, and a list without modules. In quiet mode a removal that
// failed at the end of the list gives its result.
result_code delete_gathered_modules(maintenance_run& maintenance);
result_code delete_whole_group(maintenance_run& maintenance);

result_code prepare_unlock(maintained_module& module);
result_code unlock_module(maintained_module& module);

result_code check_rename_pair(maintained_module& module);
result_code rename_module(maintained_module& module);

result_code prepare_renumber(maintained_module& module);
result_code renumber_version(maintained_module& module);

}  // namespace rq
