/*
 * Walks the storage directory under a shared turn, turns file names back into module names and
 * keeps those that fit the pattern. A search for locks also validates each of these files and
 * looks through its sequences for the lock flag. Doubt counts as a lock there, so a damaged file
 * is selected rather than passed over.
 */
#include "store/storage/selection.h"

#include <algorithm>

#include "platform/error.h"
#include "platform/turn.h"
#include "store/base/characters.h"
#include "store/files/wildcards.h"
#include "store/storage/validation.h"
#include "store/storage/version_tree.h"

namespace rq {
namespace {

// Notes a file beyond repair in `found`, and selects it.
bool is_locked_module(const run_state& run, selected_file& found) {
  storage_names names = make_storage_path(run, found.module);
  // A name that leads elsewhere belongs to some other file, which has its own entry.
  if (!equal_ignoring_case(names.path, found.path)) return false;
  checked_file checked = check_storage_file(run, names);
  // Other failures, such as a file that is missing by now, leave the file out.
  found.is_beyond_repair = checked.status == storage_status::beyond_repair;
  return found.is_beyond_repair || (checked.status == storage_status::sound &&
                                    has_locked_version(checked.file) != lock_finding::unlocked);
}

}  // namespace

std::vector<selected_file> select_storage_files(const run_state& run, std::string_view pattern,
                                                selection_mask mask) {
  const platform::turn turn(run.storage_directory, platform::turn_kind::shared);
  std::vector<selected_file> selected;
  const auto filter_directory_entry = [&](const walked_entry& entry) {
    if (entry.is_directory) return true;
    std::optional<std::string> module = derive_module_name(run, entry.name);
    // The name is tested before the locks, because that test opens the file and may repair it.
    if (!module || !match_wildcard(pattern, *module)) return true;
    selected_file found{std::move(*module), entry.path};
    if (mask == selection_mask::storage_files || is_locked_module(run, found)) {
      selected.push_back(std::move(found));
    }
    return true;
  };
  // Part of the list could pass for the whole, so a failed walk gives none of it.
  if (walk_directory(run.storage_directory, filter_directory_entry) == walk_result::failed) {
    selected.clear();
  }
  platform::clear_error();
  std::ranges::reverse(selected);
  return selected;
}

lock_finding has_locked_version(platform::file& storage) {
  const std::optional<storage_info> info = load_storage_info(storage);
  if (!info) return lock_finding::unreadable;
  // One lock settles the answer even if other sequences are unreadable; `partial` counts only when
  // no lock was found.
  if (std::ranges::any_of(info->sequences, [](const version_sequence& sequence) {
        return sequence.view.has(trailer_locked);
      })) {
    return lock_finding::locked;
  }
  return info->partial ? lock_finding::unreadable : lock_finding::unlocked;
}

}  // namespace rq
