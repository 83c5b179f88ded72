/*
 * Finds out what stands against changing a module, and words the refusals. Locked versions are
 * found by walking the loaded version tree from its first sequence; groups and releases are found
 * by a search that hands each hit to a callback, which either prints it or collects it. The tree
 * must be loaded before the checkout check is used. Failures in changing the holders end in the
 * shared operation reports, so they give the same results as other failed commands.
 */
#include "maintain/module_checks.h"

#include <algorithm>

#include "platform/error.h"
#include "store/base/characters.h"
#include "store/base/messages.h"

namespace rq {
namespace {

// Depth first: the branches of a sequence are named before its own tip, in the order of their
// branch points.
std::size_t count_locked(const run_state& run, const storage_info& tree, std::size_t sequence,
                         const std::string& module) {
  const version_sequence& walked = tree.sequences[sequence];
  std::size_t count = 0;
  // A node's branch is an index into tree.sequences, which the recursion follows.
  for (const tree_node& node : walked.versions) {
    if (node.branch) count += count_locked(run, tree, *node.branch, module);
  }
  // Only this sequence's own tip is left out; locked branches below it are still in the count. The
  // test for empty also guards back().
  if (walked.is_merged() || walked.versions.empty()) return count;
  const tree_node& tip = walked.versions.back();
  if (tip.lock_time == 0) return count;
  // The user comes from the trailer of the sequence, while the lock itself is seen on the tip
  // node. With the main tip and one branch tip locked, the branch is named first and the count is
  // 2.
  complain(run, "Module %s, version %s is checked-out by %s", module.c_str(),
           to_text(tip.version).c_str(), walked.view.trailer().owner.text().c_str());
  return count + 1;
}

}  // namespace

std::size_t report_checked_out_versions(const run_state& run, const storage_info& tree,
                                        const std::string& module) {
  return tree.sequences.empty() ? 0 : count_locked(run, tree, 0, module);
}

// Dereferences module.tree, so a load must have succeeded first. Every locked tip is named before
// the one refusal.
result_code refuse_if_checked_out(const maintained_module& module) {
  return report_checked_out_versions(module.run, *module.tree, module.names.module) == 0
             ? result_ok
             : refuse_command(module);
}

// The callback keeps a reference to run and must not outlive it. Returning 0 lets the search go
// on.
holder_callback print_holder(const run_state& run) {
  return [&run](std::string_view holder, std::string_view module, const version_number& version) {
    const std::string name(module);
    const std::string holder_name(holder);
    if (version.empty()) {
      complain(run, "Module %s is in group %s", name.c_str(), holder_name.c_str());
    } else {
      complain(run, "Module %s, version %s is in release %s", name.c_str(),
               to_text(version).c_str(), holder_name.c_str());
    }
    return 0;
  };
}

void report_failed_holder_search(const run_state& run, const holder_search_result& search) {
  if (search.unreadable.empty()) {
    report_system_error(run);
  } else {
    complain_with_cause(run, "Error processing group/release file %s", search.unreadable.c_str());
  }
}

std::optional<std::vector<group_entry>> collect_holders(
    const run_state& run, std::string_view module, std::initializer_list<holder_range> ranges) {
  std::vector<group_entry> holders;
  const holder_callback collect = [&](std::string_view holder, std::string_view /*module*/,
                                      const version_number& version) {
    // The name is copied, as the view is only handed over for the call. Holders found by two
    // ranges are listed twice.
    holders.push_back({std::string(holder), version});
    return 0;
  };
  for (const holder_range& range : ranges) {
    const holder_search_result found = scan_holder_files(run, "*", module, range, collect);
    // What was gathered so far is dropped, so a caller can't take a partial list for the whole.
    if (found.how != holder_search_result::outcome::finished) {
      report_failed_holder_search(run, found);
      return std::nullopt;
    }
  }
  return holders;
}

result_code report_failed_holder_change(const maintained_module& module,
                                        const group_entry* failed_holder) {
  // A holder with a version is a release and one without is a group, which tells stale_copy_of
  // what to look for.
  const std::optional<std::string> in_the_way =
      failed_holder == nullptr
          ? std::nullopt
          : stale_copy_of(module.run, failed_holder->name, !failed_holder->version.empty());
  return in_the_way ? report_failed_operation(module, *in_the_way, failed_holder->name)
                    : report_failed_operation(module);
}

result_code refuse_unloggable_holders(const maintained_module& module,
                                      const std::vector<group_entry>& holders) {
  if (std::ranges::all_of(holders,
                          [](const group_entry& holder) { return is_one_word(holder.name); })) {
    return result_ok;
  }
  // Setting the error gives report_failed_operation a cause, so the result is result_io_error and
  // not result_maintenance_refused. An empty holder list passes above.
  platform::set_error(platform::error_invalid_argument);
  return report_failed_operation(module);
}

}  // namespace rq
