// What a rewritten storage file is to hold: the versions that stay, each with the bytes that make
// its data, sequence by sequence. A plan is made from the old file; writing it out is the layout's
// job (storage_layout.h), and nothing in a plan points into the file being written.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "store/files/copying.h"
#include "store/storage/version_tree.h"

namespace rq {

// Where the data of a version comes from: a range of the old file, a text rebuilt for the rewrite,
// or a delta made for it, with the head of a text block in front where one is needed.
struct data_source {
  std::string head;
  platform::file* source = nullptr;
  byte_range bytes;

  std::uint64_t size() const { return head.size() + bytes.length; }
};

struct planned_version {
  // Written as it stands. Its position and branch pointer are the layout's to set.
  version_node node;
  data_source data;
  std::optional<std::size_t> branch;  // in `rebuild_plan::sequences`
};

struct planned_sequence {
  std::vector<planned_version> versions;  // oldest first, never empty
  sequence_trailer trailer;               // complete, with its word count
  version_number stored_number;           // the words in front of the trailer
};

struct rebuild_plan {
  std::vector<planned_sequence> sequences;  // the main sequence first
};

// The files that rebuilt texts and new deltas are written to. Data in a plan may refer to them, so
// they live as long as the plan; being unnamed, they go with the process whatever happens.
using made_files = std::deque<platform::file>;

// A range of versions of one sequence, in the old tree.
struct purge_range {
  version_place first;
  std::size_t last = 0;  // index in the same sequence, not below `first.index`

  bool holds(version_place place) const {
    return place.sequence == first.sequence && place.index >= first.index && place.index <= last;
  }
  bool is_whole_sequence(const storage_info& tree) const {
    return first.index == 0 && last + 1 == tree.sequences[first.sequence].versions.size();
  }
};

// What a purge has settled about the version in front of its range, when it needs other data or
// another header than it has now.
struct joined_range {
  purge_range range;
  std::optional<planned_version> before;
};

// Every version outside the range, with the data it has in `old_file` unless the join gave it
// other data. Gives nothing when the data of a version cannot be found there, which it reports.
std::optional<rebuild_plan> plan_rebuild(const run_state& run, const std::string& module,
                                         platform::file& old_file, const storage_info& tree,
                                         std::optional<joined_range> join);

// The data of a version as the old file holds it. Nothing when it is damaged.
std::optional<data_source> stored_data(platform::file& old_file, const version_node& node);

}  // namespace rq
