// Renumber: gives one version a new number of the same length that keeps the order of its
// sequence, in its record, in the tail of a sequence that it ends, and in every release that lists
// it, under the renumber journal.

#include "maintain/module_checks.h"
#include "platform/error.h"

namespace rq {
namespace {

const version_number& old_number(const maintained_module& module) { return module.request.version; }
const version_number& new_number(const maintained_module& module) {
  return module.request.second_version;
}

result_code report_cannot_renumber(const maintained_module& module) {
  complain(module.run, "Cannot renumber version %s of %s to %s",
           to_text(old_number(module)).c_str(), module.name(), to_text(new_number(module)).c_str());
  return result_bad_version;
}

bool is_proper_pair(const module_request& request) {
  return !request.has(request_time_range) && !request.has(request_all) &&
         request.has(request_pair) && !request.version.empty() && !request.second_version.empty() &&
         request.version != request.second_version;
}

// The new number must lie between the version's neighbours in its sequence: the version before
// it, or for the oldest its branch point (1.0 on the main sequence), and the version after it, or
// for the tip of a merged branch the version it was merged into.
bool fits_between_neighbours(const storage_info& tree, version_place place,
                             const version_number& number) {
  const version_sequence& sequence = tree.sequences[place.sequence];
  const version_number below = place.index > 0         ? sequence.versions[place.index - 1].version
                               : sequence.branch_point ? tree.at(*sequence.branch_point).version
                                                       : version_number{1, 0};
  if (below >= number) return false;
  if (place.index + 1 < sequence.versions.size()) {
    return number < sequence.versions[place.index + 1].version;
  }
  return !sequence.is_merged() || number < sequence.view.stored_number();
}

// A merged branch names the version it went into in its tail, which the journal cannot restore.
bool is_merge_target(const storage_info& tree, const version_number& number) {
  return std::ranges::any_of(tree.sequences, [&](const version_sequence& sequence) {
    return sequence.is_merged() && sequence.view.stored_number() == number;
  });
}

result_code check_new_number(const maintained_module& module) {
  const storage_info& tree = *module.tree;
  const std::optional<version_place> place = find_version_node(tree, old_number(module));
  const bool fits = place && fits_between_neighbours(tree, *place, new_number(module)) &&
                    !find_version_node(tree, new_number(module)) &&
                    !is_merge_target(tree, old_number(module));
  return fits ? result_ok : report_cannot_renumber(module);
}

bool write_new_number(maintained_module& module, const std::vector<group_entry>& releases,
                      const group_entry*& failed_release) {
  const located_version& version = *module.first;
  platform::file& file = module.file();
  const std::string words = encode_words(new_number(module));
  if (!file.write_at(version.node.number_position(), words) ||
      (is_named_in_tail(version) && !file.write_at(version.sequence.words_position(), words)) ||
      !file.commit()) {
    return false;
  }
  for (const group_entry& release : releases) {
    if (!replace_group_member(module.run, release.name, module.names.module,
                              {module.names.module, new_number(module)})) {
      failed_release = &release;
      return false;
    }
  }
  return true;
}

}  // namespace

result_code prepare_renumber(maintained_module& module) {
  if (!is_proper_pair(module.request)) {
    complain(module.run, "Version number of %s is not proper for renumber", module.name());
    return result_bad_version;
  }
  if (old_number(module).size() != new_number(module).size()) {
    return report_cannot_renumber(module);
  }
  module.first = load_version_node(module.file(), old_number(module));
  if (!module.first) return report_cannot_renumber(module);
  if (const result_code result = load_whole_tree(module); result != result_ok) return result;
  return check_new_number(module);
}

result_code renumber_version(maintained_module& module) {
  const std::optional<std::vector<group_entry>> releases =
      collect_holders(module.run, module.names.module, {holder_range{old_number(module), {}}});
  const bool fits = releases && fit_in_journal(*releases);
  platform::clear_error();
  if (!fits) return refuse_command(module);
  if (const result_code result = refuse_unloggable_holders(module, *releases);
      result != result_ok) {
    return result;
  }

  storage_change change(module.run, *module.storage);
  if (const result_code result = change.begin(renumber_journal(*module.first, *releases));
      result != result_ok) {
    return result;
  }
  const group_entry* failed_release = nullptr;
  if (!write_new_number(module, *releases, failed_release) || !change.finish()) {
    return report_failed_holder_change(module, failed_release);
  }
  write_log_record(
      module.run, "N",
      {module.names.module, old_number(module), new_number(module), log_owner(module.run)});
  announce(module.run, "Version %s of %s renumbered to %s", to_text(old_number(module)).c_str(),
           module.name(), to_text(new_number(module)).c_str());
  return result_ok;
}

}  // namespace rq
