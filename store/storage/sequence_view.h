// The tail of one sequence, checked against the file's bounds. This is the only code that knows
// where the pieces of a tail lie. A view shows the file as it was when the view was made.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "store/files/copying.h"
#include "store/storage/records.h"

namespace rq {

class sequence_view {
 public:
  // Nothing when no sound tail ends there.
  static std::optional<sequence_view> ending_at(platform::file& storage, std::uint64_t end);
  static std::optional<sequence_view> of_main(platform::file& storage) {
    return ending_at(storage, storage.size());
  }

  const sequence_trailer& trailer() const { return trailer_; }
  bool has(std::uint32_t flags) const { return (trailer_.trailer_flags & flags) != 0; }
  std::size_t count() const { return trailer_.entry_count; }
  // What the words before the trailer say.
  const version_number& stored_number() const { return stored_number_; }

  std::uint64_t end() const { return end_; }
  std::uint64_t trailer_position() const { return end_ - sequence_trailer::size; }
  std::uint64_t words_position() const {
    return trailer_position() - std::uint64_t{2} * trailer_.word_count;
  }
  byte_range index() const {
    return {words_position() - count() * index_entry::size, count() * index_entry::size};
  }
  std::uint64_t entry_position(std::size_t index_number) const {
    return index().position + index_number * index_entry::size;
  }
  // All of the tail, from its spare slot if it has one.
  byte_range tail() const;

  std::optional<version_node> read_version(platform::file& storage, std::size_t index_number) const;
  std::optional<version_node> read_tip(platform::file& storage) const {
    return read_version(storage, count() - 1);
  }

  // Writes the trailer back with other flags and another owner.
  [[nodiscard]] bool write_trailer(platform::file& storage, std::uint32_t flags,
                                   const owner_field& owner) const;

 private:
  sequence_view() = default;

  std::uint64_t end_ = 0;
  sequence_trailer trailer_;
  version_number stored_number_;
};

// Ends a tail whose index has just been written: the words and the trailer, whose word count is set
// from the number.
[[nodiscard]] bool write_sequence_trailer(platform::file& storage, const version_number& number,
                                          sequence_trailer trailer);

}  // namespace rq
