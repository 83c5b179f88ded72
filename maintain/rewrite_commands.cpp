#include "maintain/rewrite_commands.h"

#include "maintain/module_checks.h"
#include "maintain/rebuild/storage_rebuild.h"
#include "store/base/messages.h"

namespace rq {
namespace {

// The whole file goes into the backup first, so any failure from here on leaves it as it was. A
// failed rebuild has said why, and the command fails after it, unless `refused_by_check` was set
// while it ran: the command's own check then refused, with its own result.
result_code rewrite_storage_file(maintained_module& module, rebuild_request& request,
                                 const bool* refused_by_check = nullptr) {
  storage_change change(module.run, *module.storage);
  if (const result_code begun = change.begin(rewrite_journal(module.file())); begun != result_ok) {
    return begun;
  }
  const result_code rebuilt = rebuild_storage_file(module.run, module.names.module, module.file(),
                                                   change.backup(), request);
  if (rebuilt != result_ok && refused_by_check != nullptr && *refused_by_check) return rebuilt;
  if (rebuilt != result_ok) return refuse_command(module);
  return change.finish() ? result_ok : report_failed_operation(module);
}

std::optional<version_place> find_place(const storage_info& tree, const located_version& version) {
  std::optional<version_place> found;
  tree.for_each_version([&](version_place place) {
    if (!found && tree.at(place).position == version.node.position) found = place;
  });
  return found;
}

bool has_branch(const storage_info& tree, version_place place) {
  const tree_node& node = tree.at(place);
  return node.branch || node.branch_pointer != 0;
}

enum class branch_check { none, found, outside_range };

// The range must run forwards within one sequence, and none of its versions may start a branch.
branch_check has_branch_in_range(const storage_info& tree, version_place first,
                                 std::optional<version_place> last) {
  if (has_branch(tree, first)) return branch_check::found;
  if (!last || *last == first) return branch_check::none;
  const std::size_t count = tree.sequences[first.sequence].versions.size();
  for (version_place place = first; place.index < count; ++place.index) {
    if (has_branch(tree, place)) return branch_check::found;
    if (place == *last) return branch_check::none;
  }
  return branch_check::outside_range;
}

result_code refuse_branches(const maintained_module& module) {
  complain(module.run, "Range in module %s contains branches", module.name());
  return result_bad_version;
}

// Refuses a purge of versions that a release lists, naming each such release. When the releases
// cannot all be read, nobody can tell, and the file that failed is named.
result_code check_releases(const maintained_module& module, const holder_range& range) {
  const holder_search_result found =
      scan_holder_files(module.run, "*", module.names.module, range, print_holder(module.run));
  if (found.how == holder_search_result::outcome::failed) {
    report_failed_holder_search(module.run, found);
    static_cast<void>(refuse_command(module));
  }
  const bool is_free = found.how == holder_search_result::outcome::finished && found.count == 0;
  return is_free ? result_ok : result_bad_version;
}

// The first and last version that the request names; see `prepare_purge`.
bool find_purge_range(maintained_module& module) {
  module_request& request = module.request;
  platform::file& storage = module.file();
  if (request.version.empty() && !request.second_version.empty()) {
    module.last = load_version_node(storage, request.second_version);
    if (!module.last) return false;
    std::optional<version_node> oldest = module.last->sequence.read_version(storage, 0);
    if (!oldest) return false;
    request.version = oldest->version;
    module.first = located_version{std::move(*oldest), module.last->sequence, 0};
    return true;
  }
  module.first = load_version_node(storage, request.version);
  const bool runs_to_end = request.has(request_open_end) && !request.has(request_open_start);
  if (module.first && (!request.second_version.empty() || runs_to_end)) {
    module.last = load_version_node(storage, request.second_version);
    return module.last.has_value();
  }
  return module.first.has_value();
}

// Where the range lies in the tree, once the refusals have passed.
purge_range range_in_tree(const maintained_module& module) {
  const version_place first = *find_place(*module.tree, *module.first);
  const std::size_t last =
      module.last ? find_place(*module.tree, *module.last)->index : first.index;
  return {first, last};
}

// Neither the whole main sequence nor a branch point may go.
result_code check_purge_range(const maintained_module& module) {
  const storage_info& tree = *module.tree;
  const bool reaches_tip = module.first->is_tip() || (module.last && module.last->is_tip());
  if (module.first->index == 0 && reaches_tip &&
      module.first->node.version == tree.main().versions.front().version) {
    return report_illegal_range(module.run, module.names.module);
  }
  const std::optional<version_place> first = find_place(tree, *module.first);
  const std::optional<version_place> last =
      module.last ? find_place(tree, *module.last) : std::nullopt;
  if (!first || (module.last && !last)) return report_unprocessable(module);
  switch (has_branch_in_range(tree, *first, last)) {
    case branch_check::none: return result_ok;
    case branch_check::found: return refuse_branches(module);
    case branch_check::outside_range: break;
  }
  return report_unprocessable(module);
}

std::string purged_versions(const version_number& first, const version_number& last,
                            bool is_range) {
  return is_range || last != first ? to_text(first) + '-' + to_text(last) : to_text(first);
}

}  // namespace

// --- Compress ---

result_code prepare_compress(maintained_module& module) { return load_whole_tree(module); }

result_code compress_module(maintained_module& module) {
  if (const result_code refused = refuse_if_checked_out(module); refused != result_ok) {
    return refused;
  }
  rebuild_request request{*module.tree};
  if (const result_code result = rewrite_storage_file(module, request); result != result_ok) {
    return result;
  }
  announce(module.run, "Module %s %sed", module.name(), module.verb());
  return result_ok;
}

// --- Edit a comment ---

result_code prepare_edit(maintained_module& module) { return load_whole_tree(module); }

result_code edit_comment(maintained_module& module) {
  storage_info& tree = *module.tree;
  const std::optional<version_place> place = module.request.version.empty()
                                                 ? std::nullopt
                                                 : find_version_node(tree, module.request.version);
  if (!place) return refuse_command(module);
  tree.sequences[place->sequence].versions[place->index].comment =
      module.run.check_in_comment.value_or("");

  rebuild_request request{tree};
  if (const result_code result = rewrite_storage_file(module, request); result != result_ok) {
    return result;
  }
  announce(module.run, "Module %s comment changed", module.name());
  return result_ok;
}

// --- Purge ---

// The request names one version, a range, or with an open start everything up to a version of
// its sequence. An empty slot elsewhere stands for the main tip; a range with an open end runs to
// it.
result_code prepare_purge(maintained_module& module) {
  if (!find_purge_range(module)) return report_unprocessable(module);
  const version_number last = module.last ? module.last->node.version : version_number{};
  if (const result_code held = check_releases(module, {module.first->node.version, last});
      held != result_ok) {
    return held;
  }
  if (const result_code loaded = load_whole_tree(module); loaded != result_ok) return loaded;
  return check_purge_range(module);
}

result_code purge_versions(maintained_module& module) {
  const purge_range range = range_in_tree(module);
  const sequence_view& sequence = module.tree->sequences[range.first.sequence].view;
  if (sequence.has(trailer_locked)) {
    complain(module.run, "Module %s is checked-out by %s", module.name(),
             sequence.trailer().owner.text().c_str());
    return result_lock_refused;
  }

  const version_number first = module.first->node.version;
  module.request.version = first;
  // A release that holds the version the range would grow over refuses the purge as a release
  // that holds the range does.
  std::unique_ptr<comparison_memory>& memory = module.maintenance.comparisons;
  if (!memory && !(memory = allocate_comparison_memory(module.run))) return result_no_memory;
  bool is_held = false;
  rebuild_request request{*module.tree, range,
                          [&](const version_node& same) {
                            const result_code held = check_releases(module, {same.version, {}});
                            is_held = held != result_ok;
                            return held;
                          },
                          memory.get()};
  if (const result_code result = rewrite_storage_file(module, request, &is_held);
      result != result_ok) {
    return result;
  }
  const storage_info& tree = *module.tree;
  const std::string purged = purged_versions(
      first, tree.at({range.first.sequence, request.purge->last}).version, module.last.has_value());
  write_log_record(module.run, "P", {module.names.module, purged, log_owner(module.run)});
  announce(module.run, "Version %s of %s purged", purged.c_str(), module.name());
  return result_ok;
}

}  // namespace rq
