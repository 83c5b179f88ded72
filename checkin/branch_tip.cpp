/*
 * Makes room in the middle of a storage file for a new version on a branch, in two steps around
 * the writing of that version's record. prepare_branch_checkin only reads: it maps the records and
 * gives up if one lies where the main tip stands. write_branch_checkin then writes the branch's
 * tail, puts the main tip back from the backup and corrects the two fields that point at what
 * moved. The main tip must be in the backup before the new record replaces it.
 */
#include "checkin/branch_tip.h"

#include <algorithm>

#include "store/storage/data_commands.h"

namespace rq {
namespace {

using platform::file;

std::optional<byte_range> find_record(file& storage, const version_node& version) {
  const std::optional<byte_range> data = find_data(storage, version);
  if (!data) return std::nullopt;
  return byte_range{version.position, data->end() - version.position};
}

// Every record and tail but the main sequence's tip and tail.
std::optional<std::vector<byte_range>> find_inner_records(file& storage, const storage_info& tree) {
  std::vector<byte_range> records;
  for (const version_sequence& sequence : tree.sequences) {
    if (sequence.branch_point) records.push_back(sequence.view.tail());
    for (const version_node& version : sequence.versions) {
      const std::optional<byte_range> record = find_record(storage, version);
      if (!record) return std::nullopt;
      // Compared by address, not by number. The main tip is still read above, so an unreadable one
      // fails the whole search.
      if (&version != &tree.main().versions.back()) records.push_back(*record);
    }
  }
  return records;
}

// Ranges that merely touch do not overlap: a record of 100 to 150 leaves a range of 150 to 200
// unused.
bool is_unused(std::span<const byte_range> records, byte_range range) {
  return std::ranges::none_of(records, [&](const byte_range& record) {
    return record.position < range.end() && range.position < record.end();
  });
}

// The slot as it will be once the index has grown into the bytes before it, if there are enough.
std::optional<spare_slot> grow_in_place(const branch_layout& layout, const new_branch_tip& tip) {
  if (!layout.slot || layout.branch.trailer().word_count != tip.node.version.size())
    return std::nullopt;
  spare_slot slot = *layout.slot;
  const std::uint64_t tail_start = layout.context.tail.position;
  // The old tip ended right at the tail, so what it lost in becoming a delta is free: with the
  // tail at 1000 and the delta ending at 900, 100 bytes.
  if (slot.free_bytes == 0 && layout.context.tip_record.end() == tail_start) {
    slot.free_bytes = to_u32(tail_start - tip.old_data_end);
  }
  if (slot.free_bytes < index_entry::size) return std::nullopt;
  slot.free_bytes -= to_u32(index_entry::size);
  return slot;
}

bool write_tail(file& storage, std::optional<spare_slot> slot, const new_branch_tip& tip) {
  sequence_trailer trailer = tip.trailer;
  // The flag tells the next reader that a slot stands before the index, so the two must be written
  // together.
  if (slot) trailer.trailer_flags |= trailer_spare_slot;
  return storage.write(slot ? encode(*slot) : "") && storage.write(tip.index) &&
         write_sequence_trailer(storage, tip.node.version, trailer);
}

}  // namespace

std::optional<branch_layout> prepare_branch_checkin(file& storage, const storage_info& tree,
                                                    std::size_t branch) {
  const version_sequence& sequence = tree.sequences[branch];
  const byte_range main_tip = rest_of(storage, tree.main().versions.back().position);
  const auto records = find_inner_records(storage, tree);
  const std::optional<byte_range> tip_record = find_record(storage, sequence.versions.back());
  if (!records || !tip_record || !is_unused(*records, main_tip)) return std::nullopt;

  const byte_range tail = sequence.view.tail();
  const std::uint64_t pointer_field =
      tree.at(*sequence.branch_point).position + version_header::branch_pointer_offset;
  branch_layout layout{
      {main_tip, *tip_record, tail, pointer_field}, sequence.view, tree.main().view, {}};
  if (!sequence.view.has(trailer_spare_slot) || sequence.view.has(trailer_binary)) return layout;

  const auto slot = read_record<spare_slot>(storage, tail.position);
  if (!slot) return std::nullopt;
  // The first test must come first: with the tail at 500, a count of 600 would make the
  // subtraction wrap around. A count that fails either test only costs the slot, not the check-in.
  if (slot->free_bytes <= tail.position - storage_header::size &&
      is_unused(*records, {tail.position - slot->free_bytes, slot->free_bytes})) {
    layout.slot = slot;
  }
  return layout;
}

bool write_branch_checkin(file& storage, const branch_layout& layout, const new_branch_tip& tip,
                          file& backup, byte_range saved_main_tip) {
  const branch_checkin_context& old = layout.context;
  std::uint64_t main_tip = storage.position();
  std::uint64_t sequence_end = old.tail.end();
  if (const std::optional<spare_slot> slot = grow_in_place(layout, tip)) {
    // The index is one entry longer, so starting one entry earlier leaves the trailer where it was
    // and `sequence_end` unchanged.
    storage.seek(old.tail.position - index_entry::size);
    if (!write_tail(storage, slot, tip)) return false;
  } else {
    const bool is_text = !layout.branch.has(trailer_binary);
    if (!write_tail(storage, is_text ? std::optional(spare_slot{}) : std::nullopt, tip))
      return false;
    main_tip = sequence_end = storage.position();
  }

  // Where an old position is now. If the main tip moves from 1000 to 1300, a field at 1040 is
  // found at 1340, while one at 400 stays.
  const auto moved = [&](std::uint64_t position) {
    return position < old.main_tip.position ? position
                                            : position - old.main_tip.position + main_tip;
  };
  storage.seek(main_tip);
  // The copy comes first because either field may lie inside the moved part, and copying later
  // would bring back its old value.
  return copy_range(backup, saved_main_tip, storage) &&
         write_record(storage, moved(old.pointer_field), to_u32(sequence_end)) &&
         write_record(storage, moved(layout.main.entry_position(layout.main.count() - 1)),
                      to_u32(main_tip));
}

}  // namespace rq
