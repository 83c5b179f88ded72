/*
 * Works out what the version in front of a purged range must hold once the range is gone. It
 * becomes the tip with its full text if nothing follows the range, or gets a new difference to the
 * version that does follow. If those two texts are equal, the range grows by one version instead.
 * The outcome goes into joined_range, while the temporary files behind it go into the caller's
 * made_files, which must live until the new data has been copied.
 */
#include "maintain/rebuild/purge_join.h"

#include "platform/error.h"
#include "store/base/messages.h"
#include "store/difference/delta_writer.h"
#include "store/storage/data_commands.h"
#include "store/text/reconstruction.h"

namespace rq {
namespace {

// Serves one call of join. It keeps references to the caller's objects and owns none of them.
class range_join {
 public:
  range_join(const run_state& run, const std::string& module, platform::file& old_file,
             const storage_info& tree, const widening_check& may_widen_over,
             comparison_memory* memory, made_files& files, joined_range& joined)
      : run_(run),
        module_(module),
        old_file_(old_file),
        tree_(tree),
        may_widen_over_(may_widen_over),
        memory_(memory),
        files_(files),
        joined_(joined) {}

  // Take six versions, index 0 to 5. Purging 2 to 3 joins version 1 to version 4 by a new delta;
  // purging 2 to 5 makes version 1 the tip, as 5 + 1 equals the size.
  result_code join() {
    const purge_range& range = joined_.range;
    const std::size_t sequence = range.first.sequence;
    // Leaving here also keeps the index - 1 below from going under zero. joined_.before stays
    // empty.
    if (range.first.index == 0) return result_ok;  // what follows becomes the oldest
    const version_place before{sequence, range.first.index - 1};
    if (range.last + 1 == tree_.sequences[sequence].versions.size()) return make_tip(before);
    // Binary data is reused as stored, even for a new tip, so the version in front needs no
    // rewriting.
    if (is_binary()) return result_ok;
    return make_delta(before, {sequence, range.last + 1});
  }

 private:
  bool is_binary() const { return tree_.main().view.has(trailer_binary); }

  // The text may be passed in when the caller has rebuilt it already; otherwise it is rebuilt
  // here.
  result_code make_tip(version_place place, platform::file* text = nullptr) {
    planned_version tip{tree_.at(place), {}, {}};
    // The new tip starts out not checked out.
    tip.node.lock_time = 0;
    if (is_binary()) {
      const std::optional<data_source> data = stored_data(old_file_, tip.node);
      if (!data) return report_copy_error(run_, module_);
      tip.data = *data;
    } else {
      if (text == nullptr) {
        const result_code result = rebuild_text(place, text);
        if (result != result_ok) return result;
      }
      tip.node.text_size = to_u32(text->size());  // the same, unless the file forgave a shortfall
      // A tip holds its full text and no difference, so there are no changed lines to count.
      tip.node.changed_lines = 0;
      tip.node.deleted_lines = 0;
      tip.data = {text_block_head(text->size()), text, {0, text->size()}};
    }
    joined_.before = std::move(tip);
    return result_ok;
  }

  // Rebuilds both neighbours of the range and compares them. Up to three files are made while
  // earlier pointers are in use, so made_files must keep its elements in place as it grows.
  result_code make_delta(version_place before, version_place after) {
    platform::file* older = nullptr;
    platform::file* newer = nullptr;
    platform::file* delta = nullptr;
    result_code result = rebuild_text(before, older);
    if (result == result_ok) result = rebuild_text(after, newer);
    if (result == result_ok) result = make_file(delta);
    if (result != result_ok) return result;

    delta_counters counters;
    const auto write_purge_delta_hunk = [&](const difference_hunk& hunk) {
      return write_delta_hunk(*delta, hunk, counters) ? result_ok : report_reconstruction_error();
    };
    result = compare_files(run_, {*older, 0, older->size()}, {*newer}, {.memory = memory_},
                           write_purge_delta_hunk);
    if (result != result_ok) return result;
    // No changed line means that both texts are equal, and an empty delta is not stored.
    if (counters.changed_lines == 0) return widen(before, after, *older);

    planned_version joined{tree_.at(before), {"", delta, {0, delta->size()}}, {}};
    joined.node.changed_lines = counters.changed_lines;
    joined.node.deleted_lines = counters.deleted_lines;
    joined_.before = std::move(joined);
    return result_ok;
  }

  // The version behind the range has the same text as the one in front of it, and goes too.
  result_code widen(version_place before, version_place after, platform::file& text) {
    const tree_node& same = tree_.at(after);
    complain(run_, "Version %s of %s is the same as %s", to_text(tree_.at(before).version).c_str(),
             module_.c_str(), to_text(same.version).c_str());
    // Removing a version that a branch hangs on would leave the branch without its starting point.
    if (same.branch || same.branch_pointer != 0) {
      complain(run_, "Range in module %s contains branches", module_.c_str());
      return result_bad_version;
    }
    if (const result_code refused = may_widen_over_(same); refused != result_ok) return refused;
    // Changed only after both checks have passed: a range ending at 3 now ends at 4, and the
    // caller reads the new end from joined.
    joined_.range.last = after.index;
    // The version that goes was the tip, so the one in front takes its place, with the text
    // already rebuilt for the comparison.
    if (after.index + 1 == tree_.sequences[after.sequence].versions.size()) {
      return make_tip(before, &text);
    }
    // As both texts are equal, the stored difference from the second one to its successor fits the
    // first one too. It is taken over with its line counts.
    planned_version joined{tree_.at(before), {}, {}};
    const std::optional<data_source> data = stored_data(old_file_, same);
    if (!data) return report_copy_error(run_, module_);
    joined.data = *data;
    joined.node.changed_lines = same.changed_lines;
    joined.node.deleted_lines = same.deleted_lines;
    joined_.before = std::move(joined);
    return result_ok;
  }

  // files_ owns the file; the caller gets only a pointer to it.
  result_code make_file(platform::file*& made) {
    platform::file file = platform::file::temporary();
    if (!file) return report_reconstruction_error();
    made = &files_.emplace_back(std::move(file));
    return result_ok;
  }

  // The text exactly as stored, keywords and all.
  result_code rebuild_text(version_place place, platform::file*& text) {
    if (const result_code result = make_file(text); result != result_ok) return result;
    const result_code result =
        reconstruct_version(run_, module_, old_file_, tree_.locate(place), *text);
    // A text that is too big is reported as a lack of memory. The flush has to succeed before the
    // text is compared or copied.
    if (result == result_too_big) return report_no_memory();
    if (result != result_ok || !text->flush()) return report_reconstruction_error();
    return result_ok;
  }

  result_code report_reconstruction_error() const {
    complain_with_cause(run_, "I/O error while reconstructing %s", module_.c_str());
    return result_io_error;
  }

  result_code report_no_memory() const {
    complain(run_, "Not enough memory to reconstruct %s", module_.c_str());
    return result_no_memory;
  }

  const run_state& run_;
  const std::string& module_;
  platform::file& old_file_;
  const storage_info& tree_;
  const widening_check& may_widen_over_;
  comparison_memory* memory_;
  made_files& files_;
  joined_range& joined_;
};

}  // namespace

result_code join_range(const run_state& run, const std::string& module, platform::file& old_file,
                       const storage_info& tree, const purge_range& range,
                       const widening_check& may_widen_over, comparison_memory* memory,
                       made_files& files, joined_range& joined) {
  // Starts from the range as given and no new version in front, so an empty before on success
  // means that nothing in front has to be rewritten.
  joined = {range, std::nullopt};
  return range_join(run, module, old_file, tree, may_widen_over, memory, files, joined).join();
}

}  // namespace rq
