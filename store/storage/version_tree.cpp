/*
 * Walks the sequences of a storage file recursively, starting from the end of the file, either to
 * build the whole tree or to stop at one version. Both walks read a sequence's records in index
 * order and go down into a branch as soon as the version that points to it is reached. They keep
 * the same bounds: a depth limit, a set of sequence ends already visited, and a budget of records
 * derived from the file size. An unreadable record ends its own sequence, not the walk. A request
 * for the main tip tries the tail first, which can spare the walk.
 */
#include "store/storage/version_tree.h"

#include <algorithm>
#include <set>

namespace rq {
namespace {

class tree_loader {
 public:
  explicit tree_loader(platform::file& storage)
      : storage_(storage),
        room_for_versions_(storage.size() / (version_header::size + index_entry::size)) {}

  std::optional<storage_info> load() && {
    // The main sequence ends where the file ends. Only its failure gives nothing; a branch that
    // fails just leaves the tree partial.
    if (!load_sequence_versions(storage_.size(), std::nullopt, 0)) return std::nullopt;
    return std::move(info_);
  }

 private:
  // Each level of branching makes the numbers longer.
  static constexpr std::size_t deepest_branch = version_number::max_components;

  // Gives the sequence's number in the tree.
  std::optional<std::size_t> load_sequence_versions(std::uint64_t end,
                                                    std::optional<version_place> branch_point,
                                                    std::size_t depth) {
    // The set covers the whole file, so a pointer back to an ancestor and a second pointer to the
    // same branch are both refused.
    const bool is_new = depth <= deepest_branch && ends_seen_.insert(end).second;
    const auto view = is_new ? sequence_view::ending_at(storage_, end) : std::nullopt;
    if (!view) {
      info_.partial = true;
      return std::nullopt;
    }
    // Taken before the recursion adds more sequences, which also puts a parent ahead of its
    // branches.
    const std::size_t number = info_.sequences.size();
    info_.sequences.push_back({*view, read_versions(*view), branch_point});

    // The sequence is looked up by number at each step, since the recursive call appends to
    // `sequences` and may move its elements. A reference held across the call could dangle.
    for (version_place place{number, 0}; place.index < info_.sequences[number].versions.size();
         ++place.index) {
      const std::uint32_t pointer = info_.at(place).branch_pointer;
      if (pointer == 0) continue;
      const std::optional<std::size_t> branch = load_sequence_versions(pointer, place, depth + 1);
      info_.sequences[number].versions[place.index].branch = branch;
      if (branch) link_merge(info_.sequences[*branch], place);
    }
    return number;
  }

  std::vector<tree_node> read_versions(const sequence_view& view) {
    std::vector<tree_node> versions;
    // The count comes from the file, so the reservation is capped: a count of 1000000 in a file
    // with room for 50 records reserves 50.
    versions.reserve(std::min<std::uint64_t>(view.count(), room_for_versions_));
    while (versions.size() < view.count() && room_for_versions_ > 0) {
      std::optional<version_node> node = view.read_version(storage_, versions.size());
      if (!node) break;
      versions.push_back({std::move(*node), std::nullopt});
      // The budget is shared by all sequences, so many branches together cannot exceed it either.
      --room_for_versions_;
    }
    if (versions.size() < view.count()) {
      info_.partial = true;
      versions.shrink_to_fit();
    }
    return versions;
  }

  // Searches from the branch point onward. If the branch starts at index 2 and the parent's
  // version at index 4 has the stored number, the target is 4; without a match it stays empty. The
  // parent's versions are all read before any branch is followed, so later ones are found too.
  void link_merge(version_sequence& branch, version_place start) {
    const std::vector<tree_node>& parent = info_.sequences[start.sequence].versions;
    for (std::size_t i = start.index; branch.is_merged() && i < parent.size(); ++i) {
      if (parent[i].version != branch.view.stored_number()) continue;
      branch.merge_target = i;
      return;
    }
  }

  platform::file& storage_;
  // Records do not overlap, so a file that seems to hold more versions than this is damaged.
  std::uint64_t room_for_versions_;
  std::set<std::uint64_t> ends_seen_;
  storage_info info_;
};

// Looks for a version in the order of `find_version_node` over a loaded tree, with the same
// bounds, but reads each record only when the search comes to it and keeps none of them.
class version_finder {
 public:
  version_finder(platform::file& storage, const version_number& version)
      : storage_(storage),
        wanted_(version),
        room_for_versions_(storage.size() / (version_header::size + index_entry::size)) {}

  std::optional<located_version> find() && {
    find_in_sequence(storage_.size(), 0);
    return std::move(found_);
  }

 private:
  static constexpr std::size_t deepest_branch = version_number::max_components;

  // True once the version is found.
  bool find_in_sequence(std::uint64_t end, std::size_t depth) {
    const bool is_new = depth <= deepest_branch && ends_seen_.insert(end).second;
    const auto view = is_new ? sequence_view::ending_at(storage_, end) : std::nullopt;
    for (std::size_t index = 0; view && index < view->count() && room_for_versions_ > 0; ++index) {
      std::optional<version_node> node = view->read_version(storage_, index);
      // Ends this sequence only; the caller goes on with the parent's next version.
      if (!node) return false;
      --room_for_versions_;
      if (node->version == wanted_) {
        found_ = located_version{std::move(*node), *view, index};
        return true;
      }
      if (node->branch_pointer != 0 && find_in_sequence(node->branch_pointer, depth + 1)) {
        return true;
      }
    }
    return false;
  }

  platform::file& storage_;
  // A reference, so the number must outlive the finder.
  const version_number& wanted_;
  std::uint64_t room_for_versions_;
  std::set<std::uint64_t> ends_seen_;
  std::optional<located_version> found_;
};

}  // namespace

std::optional<storage_info> load_storage_info(platform::file& storage) {
  return tree_loader(storage).load();
}

std::optional<version_place> find_version_node(const storage_info& info,
                                               const version_number& version) {
  std::optional<version_place> found;
  // The visit cannot be cut short, so the first match is kept and later ones are passed over.
  info.for_each_version([&](version_place place) {
    if (!found && info.at(place).version == version) found = place;
  });
  return found;
}

std::optional<located_version> load_version_node(platform::file& storage,
                                                 const version_number& version) {
  const std::optional<sequence_view> main = sequence_view::of_main(storage);
  if (!main) return std::nullopt;
  // A check-in and a renumber keep numbers unique, so a tip of the number asked for is the one.
  if (version.empty() || version == main->stored_number()) {
    std::optional<version_node> tip = main->read_tip(storage);
    if (tip && (version.empty() || tip->version == version)) {
      return located_version{std::move(*tip), *main, main->count() - 1};
    }
    // With a number the walk can still find the version when the tip is unreadable or differs from
    // the tail; the empty number gives nothing to search for.
    if (version.empty()) return std::nullopt;
  }
  return version_finder(storage, version).find();
}

}  // namespace rq
