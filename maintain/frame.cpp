/*
 * Runs one maintenance command over a module list. The command word picks a row of a constant
 * table, and that row decides which steps a request goes through: a screen, opening the storage
 * file for writing, the version rule, a prepare step, then the command itself. The first step that
 * fails ends the request, so a later step can rely on what the earlier ones left in the shared
 * maintained_module. Removals from a group differ: they gather names over the whole list and
 * change the group file once at the end.
 */
#include "maintain/frame.h"

#include <array>
#include <new>

#include "maintain/command.h"
#include "maintain/rewrite_commands.h"
#include "platform/error.h"
#include "programs/time_resolver.h"
#include "store/base/characters.h"

namespace rq {
namespace {

using enum version_rule;

// The order is that of the usage listing.
constexpr std::array commands{
    maintenance_command{"a", "activate", "cmd - a - Activate a storage file", true, true,
                        none_allowed, nullptr, nullptr, activate_module},
    maintenance_command{"c", "compress", "      c - Compress a storage file", false, true,
                        none_allowed, nullptr, prepare_compress, compress_module},
    maintenance_command{"d", "delete", "      d - Delete a storage file", true, true, none_allowed,
                        nullptr, load_version_tree, delete_module},
    maintenance_command{"e", "edit", "      e - Edit a version comment", false, true, one_version,
                        nullptr, prepare_edit, edit_comment},
    maintenance_command{"ga", "group", "      ga - Add to a group", true, false, not_applied,
                        nullptr, nullptr, add_to_group},
    maintenance_command{"gd", "group", "      gd - Delete from a group", true, false, not_applied,
                        nullptr, nullptr, delete_from_group},
    maintenance_command{"n", "renumber", "      n - Renumber a version", true, true, renumber_pair,
                        nullptr, prepare_renumber, renumber_version},
    maintenance_command{"o", "obsolete", "      o - Obsolete a storage file", true, true,
                        none_allowed, nullptr, load_version_tree, obsolete_module},
    maintenance_command{"p", "purge", "      p - Purge a version or versions", true, true,
                        version_or_range, nullptr, prepare_purge, purge_versions},
    maintenance_command{"r", "rename", "      r - Rename a storage file", true, true, none_allowed,
                        check_rename_pair, load_version_tree, rename_module},
    maintenance_command{"ra", "release", "      ra - Add to release", true, false, not_applied,
                        nullptr, nullptr, add_to_group},
    maintenance_command{"rd", "release", "      rd - Delete from a release", true, false,
                        not_applied, nullptr, nullptr, delete_from_group},
    maintenance_command{"u", "unlock", "      u - Unlock a release", true, true, one_version,
                        nullptr, prepare_unlock, unlock_module},
};

// Built from the table at compile time, so a new row in the table gets its usage line without a
// second list to keep in step.
constexpr auto help_lines = [] {
  std::array<const char*, commands.size()> lines{};
  for (std::size_t i = 0; i < commands.size(); ++i) lines[i] = commands[i].help_line;
  return lines;
}();

// Gives a pointer into the constant table, valid for the whole run, or null for an unknown word.
// The whole word must match: "GA" finds ga, but "g" finds nothing.
const maintenance_command* find_command(std::string_view word) {
  for (const maintenance_command& command : commands) {
    if (equal_ignoring_case(command.word, word)) return &command;
  }
  return nullptr;
}

bool works_on_groups(const maintenance_command& command) { return command.rule == not_applied; }
// Compares the function, not the word, so gd and rd both match.
bool deletes_from_group(const maintenance_command& command) {
  return command.execute == delete_from_group;
}

// Checks the version part of a request against the rule of the command. The storage file must be
// open already, because times are turned into versions by looking into it.
result_code apply_version_rule(maintained_module& module) {
  module_request& request = module.request;
  const bool has_times = request.has(request_time_range);
  switch (module.command().rule) {
    case none_allowed:
      // The two times count only when the time range flag is set, and a range with both times zero
      // still passes as no version given.
      if (request.has(request_all) || (has_times && (request.from.time || request.to.time)) ||
          !request.version.empty() || !request.second_version.empty()) {
        complain(module.run, "Version number of %s is not allowed", module.name());
        return result_bad_version;
      }
      return result_ok;
    case one_version:
      // A single starting time is accepted here; an end time, a second version or a request for
      // all versions makes it a range.
      if (request.has(request_all) || (has_times && request.to.time != 0) ||
          !request.second_version.empty()) {
        return report_illegal_range(module.run, module.names.module);
      }
      break;
    case version_or_range:
      if (request.names_all()) return report_illegal_range(module.run, module.names.module);
      break;
    // These return before the time resolution below, so a renumber request reaches its prepare
    // step as it was given.
    case renumber_pair:
    case not_applied: return result_ok;
  }
  return resolve_time_versions(module.file(), request) ? result_ok : report_unprocessable(module);
}

// One request, from naming the module to handing it to the command.
result_code maintain_module(maintenance_run& maintenance, std::size_t index) {
  run_state& run = maintenance.run;
  const maintenance_command& command = maintenance.command;
  module_request& request = run.module_list[index];
  // Null for the last request. In a rename list of three names, index 0 gets the second as its
  // following request and index 2 gets null.
  module_request* following =
      index + 1 < run.module_list.size() ? &run.module_list[index + 1] : nullptr;
  maintained_module module{maintenance, run, request, following,
                           make_storage_path(run, request.name)};

  // The screen runs before the storage file is opened, so it can't use module.file().
  if (command.screen != nullptr) {
    if (const result_code result = command.screen(module); result != result_ok) return result;
  }
  // Group and release commands leave here with module.storage still empty; they get at the files
  // they need themselves.
  if (!command.opens_storage) return command.execute(module);

  module.storage.emplace(run, request.name, storage_access::write);
  if (!*module.storage) return module.storage->report_failure(run);
  if (const result_code result = apply_version_rule(module); result != result_ok) return result;
  // Execute may count on what prepare loaded: for delete, obsolete and rename that is module.tree,
  // filled by load_version_tree.
  if (command.prepare != nullptr) {
    if (const result_code result = command.prepare(module); result != result_ok) return result;
  }
  return command.execute(module);
}

result_code check_run(maintenance_run& maintenance) {
  run_state& run = maintenance.run;
  const maintenance_command& command = maintenance.command;
  // The group commands dereference group_release_name without testing it, so this check has to
  // come before them. The verb is a string literal, which is why its data() can serve as a %s
  // argument.
  if (works_on_groups(command) && (!run.group_release_name || run.group_release_name->empty())) {
    complain(run, "No %s file name given for %s command", command.verb.data(), command.verb.data());
    return result_group_file;
  }
  if (command.needs_owner && !require_owner(run)) return result_lock_refused;
  return result_ok;
}

// The names that gd and rd gather. Without the memory for them, each module is taken out alone.
void prepare_batch(maintenance_run& maintenance) {
  // Reserving for the whole list here brings a shortage to light before a name is gathered. The
  // reset is needed because emplace has already made an empty batch by then, and delete_from_group
  // takes an existing batch as the sign to gather.
  try {
    maintenance.batch.emplace().reserve(maintenance.run.module_list.size());
  } catch (const std::bad_alloc&) {
    maintenance.batch.reset();
  }
}

}  // namespace

result_code run_maintenance_command(run_state& run, const maintenance_command& command) {
  maintenance_run maintenance{run, command, {}};
  if (const result_code result = check_run(maintenance); result != result_ok) return result;
  // With an empty list gd and rd mean the whole file. The caller has to make sure that this is
  // what the user asked for, since the list alone can't tell.
  if (deletes_from_group(command)) {
    if (run.module_list.empty()) {
      return run_in_turn(run, platform::turn_kind::exclusive,
                         [&] { return delete_whole_group(maintenance); });
    }
    prepare_batch(maintenance);
  }

  // A rename takes its requests in pairs: the module, then its new name.
  const std::size_t step = command.screen == check_rename_pair ? 2 : 1;
  for (std::size_t index = 0; index < run.module_list.size(); index += step) {
    // Each request takes its own exclusive turn. For gd and rd with a batch, this turn only notes
    // the name; the group file changes in the turn after the loop.
    const result_code result = run_in_turn(run, platform::turn_kind::exclusive,
                                           [&] { return maintain_module(maintenance, index); });
    // Leaving here also skips the removal of the gathered names below.
    if (result != result_ok && run.has(option::quiet)) return result;
  }
  if (maintenance.batch) {
    return run_in_turn(run, platform::turn_kind::exclusive,
                       [&] { return delete_gathered_modules(maintenance); });
  }
  return result_ok;
}

int run_maintenance_program(command_line command) {
  // Read before take_command_word, which works on the same command line and may change it.
  const bool has_word = !command.arguments.empty();
  const std::optional<std::string_view> word = command.take_command_word();
  const maintenance_command* found = word ? find_command(*word) : nullptr;

  const program_description program{mode_maintenance, standard_profile, 0, help_lines};
  run_state run;
  result_code result = process_options(run, command, program);
  // Errors already reported for some options or modules don't stop the run; what is left in the
  // module list is still worked through.
  if (result == result_ok || result == result_errors_reported) {
    // An empty list is not enough to delete a whole group. If modules were named but none reached
    // the list, or an error was reported, going on would turn the removal of a few modules into
    // the loss of the file.
    const bool may_delete_whole_group = found != nullptr && deletes_from_group(*found) &&
                                        run.group_release_name && !run.modules_named &&
                                        !run.errors_reported;
    if (has_word && word && found == nullptr) {
      complain(run, "Invalid command %.*s", static_cast<int>(word->size()), word->data());
      result = result_usage_error;
    } else if (found != nullptr && (!run.module_list.empty() || may_delete_whole_group)) {
      // No turn is taken at this level, since run_maintenance_command takes an exclusive one for
      // each piece of work.
      result = run_in_turn(run, platform::turn_kind::none,
                           [&] { return run_maintenance_command(run, *found); });
    } else {
      if (result != result_errors_reported) list_usage(run, program);
      result = result_ok;
    }
  }
  // Reached on every path, also when the options were refused. A usage listing that was asked for
  // then counts as success for the exit status.
  release_options(run);
  return result == result_usage_listed ? 0 : result;
}

// --- What the commands share ---

result_code refuse_command(const maintained_module& module) {
  complain(module.run, "Unable to %s %s", module.verb(), module.name());
  return result_maintenance_refused;
}

result_code report_failed_operation(const maintained_module& module) {
  // Sampled before the message is written, so that the result rests on the error the operation
  // left behind. With a system error it is an I/O error, otherwise a refusal.
  const bool has_cause = platform::last_error() != platform::error_none;
  complain_with_cause(module.run, "Unable to %s %s", module.verb(), module.name());
  return has_cause ? result_io_error : result_maintenance_refused;
}

// An empty stale_copy falls back to the plain report. With a copy in the way the result is an I/O
// error, whatever the last system error was.
result_code report_failed_operation(const maintained_module& module, const std::string& stale_copy,
                                    const std::string& holder) {
  if (stale_copy.empty()) return report_failed_operation(module);
  report_stale_copy(module.run, stale_copy, holder);
  complain(module.run, "Unable to %s %s", module.verb(), module.name());
  return result_io_error;
}

void report_stale_copy(const run_state& run, const std::string& stale_copy,
                       const std::string& holder) {
  // The error is cleared once shown, so that a later report doesn't take it for its own cause.
  report_system_error(run);
  platform::clear_error();
  complain(run, "Stale copy %s of group/release %s is in the way; its owner's next run repairs it",
           stale_copy.c_str(), holder.c_str());
}

result_code report_unprocessable(const maintained_module& module) {
  complain(module.run, "Unable to process module %s", module.name());
  return result_maintenance_refused;
}

// Accepts a partly loaded tree; a command that needs every version calls load_whole_tree instead.
result_code load_version_tree(maintained_module& module) {
  module.tree = load_storage_info(module.file());
  return module.tree ? result_ok : report_unprocessable(module);
}

// A partial tree is refused but stays in module.tree, so callers must go by the result and not by
// whether a tree is there.
result_code load_whole_tree(maintained_module& module) {
  module.tree = load_storage_info(module.file());
  return module.tree && !module.tree->partial ? result_ok : report_unprocessable(module);
}

}  // namespace rq
