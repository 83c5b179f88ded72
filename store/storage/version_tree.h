// The versions of a module in memory. Loading prints nothing and trusts nothing: it ends a sequence
// at the first record that is damaged, and branch pointers cannot make it loop.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "store/storage/sequence_view.h"

namespace rq {

// A version's place in a `storage_info`.
struct version_place {
  std::size_t sequence = 0;
  std::size_t index = 0;

  bool operator==(const version_place&) const = default;
};

struct tree_node : version_node {
  std::optional<std::size_t> branch;  // the sequence that starts here
};

struct version_sequence {
  sequence_view view;
  std::vector<tree_node> versions = {};            // oldest first
  std::optional<version_place> branch_point = {};  // none for the main sequence
  // For a merged branch, the index in its parent of the version it went into, if that still exists.
  std::optional<std::size_t> merge_target = {};

  bool is_merged() const { return view.has(trailer_merged); }
};

// A version, with what it takes to fetch its text.
struct located_version {
  version_node node;
  sequence_view sequence;
  std::size_t index = 0;

  bool is_tip() const { return index + 1 == sequence.count(); }
};

struct storage_info {
  // The main sequence first, and every sequence before its branches.
  std::vector<version_sequence> sequences;
  bool partial = false;  // some versions could not be loaded

  const version_sequence& main() const { return sequences.front(); }
  const tree_node& at(version_place place) const {
    return sequences[place.sequence].versions[place.index];
  }
  located_version locate(version_place place) const {
    return {at(place), sequences[place.sequence].view, place.index};
  }
  version_place tip_of(std::size_t sequence) const {
    return {sequence, sequences[sequence].versions.size() - 1};
  }

  // Depth first: a version, the branch that starts at it, then the next version.
  template <typename Visitor>
  void for_each_version(Visitor&& visit, std::size_t sequence = 0) const {
    for (version_place place{sequence, 0}; place.index < sequences[sequence].versions.size();
         ++place.index) {
      visit(place);
      if (at(place).branch) for_each_version(visit, *at(place).branch);
    }
  }
};

// Nothing when not even the main tail can be read. Only a partial tree has an empty sequence.
std::optional<storage_info> load_storage_info(platform::file& storage);

std::optional<version_place> find_version_node(const storage_info& info,
                                               const version_number& version);

// The empty number stands for the tip of the main sequence. Finds what `find_version_node` finds in
// the whole tree, but reads the records only as far as the version, and the main tip from the tail.
std::optional<located_version> load_version_node(platform::file& storage,
                                                 const version_number& version);

}  // namespace rq
