/*
 * Turns the tree of the old file into a plan of what stays. The walk starts at the oldest main
 * version, skips what the range of the join holds, and goes down into a branch when it reaches the
 * branch point. A kept version gets its node and byte range from the old file, or what the join
 * settled for it. Once the versions of a sequence are collected, its trailer is made from the old
 * one and the new tip. A failure at any depth sets one flag, which stops the walk and withholds
 * the plan.
 */
#include "maintain/rebuild/rebuild_plan.h"

#include <algorithm>

#include "store/storage/data_commands.h"

namespace rq {
namespace {

class planner {
 public:
  planner(const run_state& run, const std::string& module, platform::file& old_file,
          const storage_info& tree, std::optional<joined_range> join)
      : run_(run), module_(module), old_file_(old_file), tree_(tree), join_(std::move(join)) {}

  // Moves the result out, so a planner serves one call. A range over the whole main sequence
  // leaves no sequences and also gives nothing, so a plan that comes out has a sequence 0.
  std::optional<rebuild_plan> plan() && {
    plan_sequence(0);
    if (failed_ || plan_.sequences.empty()) return std::nullopt;
    return std::move(plan_);
  }

 private:
  bool is_purged(version_place place) const { return join_ && join_->range.holds(place); }

  // Gives the sequence's number in the plan, or nothing when no version of it stays.
  std::optional<std::size_t> plan_sequence(std::size_t old_sequence) {
    // For a branch of 3 versions, a range from 0 to 2 drops it. The branch point then gets no
    // number and is planned as a version without a branch.
    const bool is_dropped = join_ && join_->range.first.sequence == old_sequence &&
                            join_->range.is_whole_sequence(tree_);
    if (is_dropped || failed_) return std::nullopt;
    // The slot is taken first, so that the main sequence comes first and its branches after it.
    const std::size_t number = plan_.sequences.size();
    plan_.sequences.emplace_back();
    std::vector<planned_version> versions;
    const std::size_t count = tree_.sequences[old_sequence].versions.size();
    for (version_place place{old_sequence, 0}; place.index < count; ++place.index) {
      if (is_purged(place)) continue;
      std::optional<planned_version> kept = keep(place);
      if (!kept) return std::nullopt;
      versions.push_back(std::move(*kept));
    }
    if (versions.empty()) {
      failed_ = true;  // only a partial tree has an empty sequence
      return std::nullopt;
    }
    // Looked up only now, because keep() may have added branches to the vector and moved its
    // elements. A reference taken when the slot was made could dangle.
    planned_sequence& planned = plan_.sequences[number];
    planned.versions = std::move(versions);
    finish_tail(old_sequence, planned);
    return number;
  }

  std::optional<planned_version> keep(version_place place) {
    const tree_node& old = tree_.at(place);
    planned_version kept;
    if (join_ && join_->before && is_just_before_range(place)) {
      kept = *join_->before;
    } else {
      kept.node = old;
      const std::optional<data_source> data = stored_data(old_file_, old);
      if (!data) {
        failed_ = true;
        (void)report_copy_error(run_, module_);
        return std::nullopt;
      }
      kept.data = *data;
    }
    // The old pointer is an offset in the old file. The layout sets a new one only where `branch`
    // is set, so the others must be 0 already.
    kept.node.branch_pointer = 0;
    // Branches are reached only through kept versions, so a branch that started inside the range
    // would vanish with it. The range must hold no branch point.
    if (old.branch) kept.branch = plan_sequence(*old.branch);
    return failed_ ? std::nullopt : std::optional(std::move(kept));
  }

  // The 1 is added on the left because `first.index - 1` would wrap around for a range that starts
  // at 0. As written, no place matches such a range, and for a range from 3 to 5 only index 2
  // does.
  bool is_just_before_range(version_place place) const {
    const version_place first = join_->range.first;
    return place.sequence == first.sequence && place.index + 1 == first.index;
  }

  // The tip may be a new one, and a merged branch may have lost the version it went into.
  void finish_tail(std::size_t old_sequence, planned_sequence& planned) {
    const version_sequence& old = tree_.sequences[old_sequence];
    const sequence_trailer& old_trailer = old.view.trailer();
    const version_node& tip = planned.versions.back().node;
    const bool has_old_tip = !is_purged(tree_.tip_of(old_sequence));

    sequence_trailer& trailer = planned.trailer;
    trailer.entry_count = static_cast<std::uint16_t>(planned.versions.size());
    trailer.text_size = tip.text_size;
    // These three flags are decided afresh. The new index has exactly one entry per version, so no
    // spare slot remains.
    trailer.trailer_flags =
        old_trailer.trailer_flags & ~(trailer_spare_slot | trailer_merged | trailer_locked);
    // A tip that stays keeps its owner and lock. A new tip brings its own: the author becomes the
    // owner, and a lock time other than 0 marks the sequence as locked.
    if (has_old_tip) {
      trailer.owner = old_trailer.owner;
      trailer.trailer_flags |= old_trailer.trailer_flags & trailer_locked;
    } else {
      trailer.owner = owner_field(tip.author);
      if (tip.lock_time != 0) trailer.trailer_flags |= trailer_locked;
    }

    const std::optional<version_number> target =
        has_old_tip && old.is_merged() ? merge_target(old) : std::nullopt;
    if (target) {
      trailer.trailer_flags |= trailer_merged;
      planned.stored_number = *target;
      // The word count never shrinks here: an old count of 4 and a target of 2 words give 4.
      trailer.word_count =
          static_cast<std::uint16_t>(std::max<std::size_t>(old_trailer.word_count, target->size()));
    } else {
      planned.stored_number = tip.version;
      trailer.word_count = static_cast<std::uint16_t>(tip.version.size());
    }
  }

  // Nothing when the merge is to be forgotten. A target that was never found keeps its words.
  std::optional<version_number> merge_target(const version_sequence& merged) const {
    if (!merged.merge_target) return merged.view.stored_number();
    const std::size_t parent = merged.branch_point->sequence;
    // With a range from 2 to 4 in the parent, a link to 3 moves to 5. If the parent has only 5
    // versions, 5 is past the end, and the branch ends as an unmerged one named after its tip.
    std::size_t target = *merged.merge_target;
    // A link into the range moves to the first version behind it, if that is in the parent.
    if (is_purged({parent, target})) target = join_->range.last + 1;
    const std::vector<tree_node>& versions = tree_.sequences[parent].versions;
    if (target >= versions.size()) return std::nullopt;
    return versions[target].version;
  }

  const run_state& run_;
  const std::string& module_;
  platform::file& old_file_;
  const storage_info& tree_;
  const std::optional<joined_range> join_;
  rebuild_plan plan_;
  // Needed beside the empty results, since plan_sequence() gives nothing both for a dropped
  // branch, which is fine, and for a failure.
  bool failed_ = false;
};

}  // namespace

std::optional<rebuild_plan> plan_rebuild(const run_state& run, const std::string& module,
                                         platform::file& old_file, const storage_info& tree,
                                         std::optional<joined_range> join) {
  return planner(run, module, old_file, tree, std::move(join)).plan();
}

std::optional<data_source> stored_data(platform::file& old_file, const version_node& node) {
  const std::optional<byte_range> data = find_data(old_file, node);
  if (!data) return std::nullopt;
  return data_source{"", &old_file, *data};
}

}  // namespace rq
