#include "checkin/update.h"

#include <algorithm>
#include <new>

#include "checkin/branch_tip.h"
#include "checkin/huffman_packing.h"
#include "checkin/new_text.h"
#include "platform/error.h"
#include "store/base/module_loop.h"
#include "store/difference/delta_writer.h"
#include "store/storage/data_commands.h"

namespace rq {
namespace {

using platform::file;

std::optional<version_number> next_version(const version_number& latest) {
  if (std::optional<version_number> next = latest.successor()) return next;
  if (latest.size() == 1) return version_number{version_number::max_component, 1};
  const std::optional<version_number> carried = latest.prefix().successor();
  if (!carried) return std::nullopt;
  std::array<std::uint16_t, version_number::max_components> words{};
  std::ranges::copy(carried->components(), words.begin());
  return version_number::from_words(std::span(words).first(latest.size()));
}

// Larger at the first component that differs; merely longer is a branch's number.
bool may_follow(const version_number& given, const version_number& latest) {
  const auto [a, b] = std::ranges::mismatch(given.components(), latest.components());
  return a != given.components().end() && b != latest.components().end() && *a > *b;
}

class update {
 public:
  update(run_state& run, open_module& module, const update_request& request, located_version tip,
         stored_version& stored)
      : run_(run),
        module_(module),
        storage_(module.file()),
        request_(request),
        tip_(std::move(tip)),
        stored_(stored) {}

  // The checks, and all that can be done without changing the storage file.
  result_code prepare() {
    const std::optional<version_number> number = choose_number();
    if (!number) return report_unacceptable_version(run_, module_.name());
    if (!holds_lock()) {
      complain(run_, "Module %s not checked-out by you", module_.name().c_str());
      return result_lock_refused;
    }
    if (!read_layout(*number)) return report_unreadable(run_, module_);
    if (!(is_binary() ? prepare_binary() : prepare_text())) return fail();
    if (stored_.what == stored_version::kind::unchanged) {
      stored_.node = tip_.node;
      return result_ok;
    }
    if (tip_.sequence.count() == most_versions_in_a_sequence) {
      platform::set_error(platform::error_too_large);
      return fail();
    }
    stored_.node = make_version(run_, *number, stored_.comment);
    return result_ok;
  }

  result_code perform() {
    journal_ = make_journal();
    const result_code begun = change_.begin(journal_, request_.buffers.cache());
    if (begun != result_ok) return begun;
    const bool has_new_version = stored_.what != stored_version::kind::unchanged;
    if (!(has_new_version ? store_version() : release_lock()) || !mark_merged_branch() ||
        !change_.finish(has_new_version)) {
      return give_up();
    }
    module_.apply_storage_access(run_);
    return result_ok;
  }

  // The roll-back follows when this object goes. It needs memory, and the comparisons may be
  // keeping the last of it for the next module.
  result_code give_up() {
    request_.memory.release();
    return fail();
  }

  result_code give_up_for_memory() {
    complain(run_, "Not enough memory to check-in %s", module_.name().c_str());
    is_out_of_memory_ = true;
    return give_up();
  }

  static result_code report_unreadable(const run_state& run, const open_module& module) {
    complain_with_cause(run, "Unable to check-in module %s", module.name().c_str());
    return result_check_in_refused;
  }

  // Memory has been reported where it ran out, and no system call failed.
  result_code fail() const {
    if (is_out_of_memory_) {
      platform::clear_error();
      complain(run_, "Module %s not checked-in", module_.name().c_str());
      return result_no_memory;
    }
    complain_with_cause(run_, "Module %s not checked-in", module_.name().c_str());
    return result_io_error;
  }

 private:
  bool is_binary() const { return tip_.sequence.has(trailer_binary); }
  bool succeeded(result_code result) {
    is_out_of_memory_ = is_out_of_memory_ || result == result_no_memory;
    return result == result_ok;
  }
  const version_sequence& merged_branch() const {
    return request_.merge->tree.sequences[request_.merge->branch];
  }

  std::optional<version_number> choose_number() const {
    const version_number& latest = tip_.node.version;
    const auto number = request_.version.empty() ? next_version(latest) : request_.version;
    if (!number || tip_.sequence.has(trailer_merged)) return std::nullopt;
    // The next number follows the main tip. Only a branch renumbered to it could hold it, which is
    // not worth reading every version of the module at every check-in.
    if (request_.version.empty()) return number;
    if (!may_follow(*number, latest)) return std::nullopt;
    // A number that is asked for may lie anywhere above the tip, where renumbering can have put a
    // branch's version, and of two equal ones only the first can be asked for.
    const bool is_taken = load_version_node(storage_, *number).has_value();
    platform::clear_error();
    return is_taken ? std::nullopt : number;
  }

  bool holds_lock() const {
    return request_.merge != nullptr || (tip_.sequence.has(trailer_locked) &&
                                         (run_.has(option::ignore_lock_owner) ||
                                          tip_.sequence.trailer().is_owned_by(*run_.owner_name)));
  }

  bool read_layout(const version_number& number) {
    const std::optional<data_command> block = read_text_block(storage_, tip_.node);
    index_.resize(tip_.sequence.index().length);
    if (!block || (block->is_packed && !is_binary()) ||
        !storage_.read_at(tip_.sequence.index().position, index_)) {
      return false;
    }
    old_text_ = block->bytes;
    old_data_end_ = old_text_.end();
    if (request_.merge != nullptr) {
      if (number.size() > merged_branch().view.trailer().word_count) return false;
      stored_.merged_branch = merged_branch().versions.back().version;
      if (const std::size_t parent = merged_branch().branch_point->sequence; parent != 0) {
        branch_ = prepare_branch_checkin(storage_, request_.merge->tree, parent);
        return branch_.has_value();
      }
    }
    return old_text_.end() <= tip_.sequence.tail().position;
  }

  bool prepare_binary() {
    stored_.what = stored_version::kind::binary_update;
    stored_.comment = run_.check_in_comment;
    stored_.insertions = 1;
    return request_.input.source.size() <= largest_text ||
           platform::fail(platform::error_too_large);
  }

  bool prepare_text() {
    text_ = make_new_text(run_, request_.input);
    const std::optional<bool> unchanged = text_ ? is_text_unchanged() : std::nullopt;
    if (!unchanged) return false;
    stored_.what = *unchanged ? stored_version::kind::unchanged : stored_version::kind::text_update;
    stored_.comment = request_.input.comment;
    return true;
  }

  // Both texts are read in whole lines. Where lines are too long for that, -i takes the texts for
  // different and keeps the old one whole, as after a comparison that ran out of memory.
  std::optional<bool> is_text_unchanged() {
    try {
      return is_unchanged(run_, request_.input, *text_, storage_, old_text_);
    } catch (const std::bad_alloc&) {
      request_.memory.release();
      complain(run_, "Not enough memory for file input buffers");
      is_out_of_memory_ = !run_.has(option::ignore_memory_errors);
      keeps_tip_whole_ = !is_out_of_memory_;
      return is_out_of_memory_ ? std::nullopt : std::optional(false);
    }
  }

  journal make_journal() const {
    if (branch_) return branch_merge_journal(branch_->context, merged_branch().view);
    return check_in_journal(storage_,
                            is_binary() ? tip_.sequence.index().position : tip_.node.position,
                            request_.merge ? &merged_branch().view : nullptr);
  }

  bool release_lock() {
    return request_.merge != nullptr || run_.has(option::audit_check_in) ||
           write_lock(storage_, tip_, tip_.node.author, 0);
  }

  bool store_version() {
    version_node& node = stored_.node;
    if (!is_binary() && !turn_tip_into_delta()) return false;
    node.position = place_of_new_record();
    node.text_size = to_u32(is_binary() ? request_.input.source.size() : text_->bytes.size());
    node.line_count = is_binary() ? 0 : text_->line_count;
    if (!write_version_header(storage_, node)) return false;
    const bool is_stored =
        is_binary()
            ? succeeded(store_binary_block(run_, module_.name(), request_.input.source, storage_))
            : write_text_block(text_->bytes, rest_of(text_->bytes));
    return is_stored && write_tail();
  }

  std::uint64_t place_of_new_record() const {
    if (branch_) return branch_->context.main_tip.position;
    // Whatever lies between the tip and the tail is left alone.
    const bool follows_tip = !is_binary() && old_text_.end() == tip_.sequence.tail().position;
    return follows_tip ? old_data_end_ : tip_.sequence.index().position;
  }

  bool write_text_block(file& source, byte_range text) {
    return storage_.write(text_block_head(text.length)) &&
           succeeded(copy_file_bytes(run_, module_.name(), source, text, storage_));
  }

  // The old text is read from the backup while its place is being overwritten.
  bool turn_tip_into_delta() {
    delta_counters counters;
    bool is_too_long = false;
    const result_code result =
        keeps_tip_whole_ ? result_no_memory : write_reverse_delta(counters, is_too_long);
    if (result == result_ok) {
      if (!request_.buffers.flush()) return false;
      stored_.insertions = counters.changed_lines - counters.deleted_lines;
      stored_.deletions = counters.deleted_lines;
    } else {
      request_.buffers.drop_held_bytes();
      // The blocks that a comparison ran out with stay in the pool; the copy needs the room.
      request_.memory.release();
      const bool may_go_on =
          is_too_long || (result == result_no_memory && run_.has(option::ignore_memory_errors));
      if (result == result_no_memory && !may_go_on) is_out_of_memory_ = true;
      if (!may_go_on || !keep_tip_whole()) return false;
      counters = {tip_.node.line_count, tip_.node.line_count};
    }
    old_data_end_ = storage_.position();
    tip_.node.changed_lines = counters.changed_lines;
    tip_.node.deleted_lines = counters.deleted_lines;
    return rewrite_version_header(storage_, tip_.node);
  }

  // The delta must fit where the old text block was: in a branch, other records follow it.
  result_code write_reverse_delta(delta_counters& counters, bool& is_too_long) {
    const std::uint64_t delta_limit = text_block_head_size + old_text_.length;
    std::uint64_t delta_written = 0;
    function_sink limited([&](std::string_view bytes) {
      is_too_long = (delta_written += bytes.size()) > delta_limit;
      return !is_too_long && request_.buffers.write_behind(storage_, bytes);
    });
    const auto write_checkin_delta_hunk = [&](const difference_hunk& hunk) {
      if (write_delta_hunk(limited, hunk, counters)) return result_ok;
      return is_too_long ? result_too_big : report_hunk_error(run_, module_.name());
    };
    storage_.seek(tip_.node.data_position());
    return compare_files(run_,
                         {change_.backup(), journal_.find(old_text_).position, old_text_.length},
                         {text_->bytes}, {.buffers = &request_.buffers, .memory = &request_.memory},
                         write_checkin_delta_hunk);
  }

  // Every old line then counts as deleted and every new one as inserted.
  bool keep_tip_whole() {
    const byte_range saved = journal_.find(old_text_);
    stored_.insertions =
        text_->line_count + (last_byte(text_->bytes, rest_of(text_->bytes)) == '\n' ? 0 : 1);
    stored_.deletions = tip_.node.line_count + (last_byte(change_.backup(), saved) == '\n' ? 0 : 1);
    storage_.seek(tip_.node.data_position());
    return write_text_block(change_.backup(), saved);
  }

  bool write_tail() {
    const version_node& node = stored_.node;
    index_ += encode(index_entry{to_u32(node.position)});
    const sequence_trailer trailer =
        make_trailer(node, tip_.sequence.count() + 1,
                     tip_.sequence.trailer().trailer_flags & ~trailer_spare_slot);
    if (branch_) {
      return write_branch_checkin(storage_, *branch_, {node, trailer, index_, old_data_end_},
                                  change_.backup(), journal_.find(branch_->context.main_tip));
    }
    return storage_.write(index_) && write_sequence_trailer(storage_, node.version, trailer) &&
           storage_.set_size(storage_.position());
  }

  bool mark_merged_branch() {
    if (request_.merge == nullptr) return true;
    const sequence_view& branch = merged_branch().view;
    return storage_.write_at(branch.words_position(),
                             encode_words(stored_.node.version, branch.trailer().word_count)) &&
           branch.write_trailer(storage_, branch.trailer().trailer_flags | trailer_merged,
                                branch.trailer().owner);
  }

  run_state& run_;
  open_module& module_;
  file& storage_;
  const update_request& request_;
  located_version tip_;  // of the sequence that gets the version
  stored_version& stored_;

  byte_range old_text_;
  std::uint64_t old_data_end_ = 0;
  std::string index_;
  std::optional<branch_layout> branch_;
  std::optional<new_text> text_;
  journal journal_;
  storage_change change_{run_, module_};
  bool keeps_tip_whole_ = false;   // without comparing the texts
  bool is_out_of_memory_ = false;  // the reason for a failure
};

// The tip of the sequence that the new version continues: for a merge, the merged branch's parent.
std::optional<located_version> find_sequence_tip(open_module& module, const merge_position* merge) {
  if (merge == nullptr) return load_version_node(module.file(), {});
  const storage_info& tree = merge->tree;
  return tree.locate(tree.tip_of(tree.sequences[merge->branch].branch_point->sequence));
}

}  // namespace

result_code update_storage_file(run_state& run, open_module& module, const update_request& request,
                                stored_version& stored) {
  std::optional<located_version> tip = find_sequence_tip(module, request.merge);
  if (!tip) return update::report_unreadable(run, module);
  update work(run, module, request, std::move(*tip), stored);
  try {
    const result_code result = work.prepare();
    return result == result_ok ? work.perform() : result;
  } catch (const std::bad_alloc&) {
    return work.give_up_for_memory();
  }
}

}  // namespace rq
