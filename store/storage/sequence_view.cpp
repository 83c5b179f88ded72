/*
 * Finds the pieces of a tail by counting back from its end: the trailer has a fixed size, and its
 * counts give the places of the words and the index. They are checked once, when the view is made,
 * and later reads and writes rely on that.
 */
#include "store/storage/sequence_view.h"

namespace rq {

std::optional<sequence_view> sequence_view::ending_at(platform::file& storage, std::uint64_t end) {
  if (end < storage_header::size + sequence_trailer::size || end > largest_storage_file) {
    return std::nullopt;
  }
  sequence_view view;
  view.end_ = end;
  view.trailer_ = record_reader(storage, view.trailer_position()).read<sequence_trailer>();
  const std::size_t words = view.trailer_.word_count;
  // With no entries, `read_tip` would wrap below index 0. The smallest tail, one entry and one
  // word, takes 8 + 2 + 44 = 54 bytes, so behind the 18-byte header no end below 72 passes.
  if (words == 0 || words > version_number::max_components || view.count() == 0 ||
      view.tail().length > end - storage_header::size) {
    return std::nullopt;
  }
  record_reader reader(storage, view.words_position());
  view.stored_number_ = reader.read_words(words);
  return reader.ok() ? std::optional(view) : std::nullopt;
}

byte_range sequence_view::tail() const {
  const std::uint64_t length = (has(trailer_spare_slot) ? spare_slot::size : 0) +
                               count() * index_entry::size +
                               std::uint64_t{2} * trailer_.word_count + sequence_trailer::size;
  return {end_ - length, length};
}

std::optional<version_node> sequence_view::read_version(platform::file& storage,
                                                        std::size_t index_number) const {
  // The caller keeps `index_number` below `count()`, as nothing here checks it.
  const auto entry = read_record<index_entry>(storage, entry_position(index_number));
  return entry ? build_version_node(storage, entry->header_position) : std::nullopt;
}

bool sequence_view::write_trailer(platform::file& storage, std::uint32_t flags,
                                  const owner_field& owner) const {
  // The counts stay, since the tail's layout follows from them; the view itself keeps the old
  // trailer.
  sequence_trailer changed = trailer_;
  changed.trailer_flags = flags;
  changed.owner = owner;
  return write_record(storage, trailer_position(), changed);
}

bool write_sequence_trailer(platform::file& storage, const version_number& number,
                            sequence_trailer trailer) {
  // The entry count is the caller's to set.
  trailer.word_count = static_cast<std::uint16_t>(number.size());
  return storage.write(encode_words(number) + encode(trailer));
}

}  // namespace rq
