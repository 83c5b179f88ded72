/*
 * Turns version records into nodes and back, leaving the data behind them to the callers. Reading
 * checks the header's numbers before using them as lengths, and writing first fits the lengths to
 * the texts.
 */
#include "store/storage/records.h"

namespace rq {

// Positions in the file are computed from these sizes, so a new field without a new `size` would
// make records overlap.
static_assert(get_record_size<storage_header>() == storage_header::size);
static_assert(get_record_size<version_header>() == version_header::size);
static_assert(get_record_size<index_entry>() == index_entry::size);
static_assert(get_record_size<spare_slot>() == spare_slot::size);
static_assert(get_record_size<sequence_trailer>() == sequence_trailer::size);

std::optional<version_node> build_version_node(platform::file& storage, std::uint64_t position) {
  record_reader reader(storage, position);
  version_node node{reader.read<version_header>(), {}, {}, {}, position};
  if (position < storage_header::size || node.version_length == 0 ||
      node.version_length > version_number::max_components || node.text_size > largest_text) {
    return std::nullopt;
  }
  node.version = reader.read_words(node.version_length);
  node.author = reader.read_text(node.author_length);
  node.comment = reader.read_text(node.comment_length);
  if (!reader.ok() || node.version.size() != node.version_length) return std::nullopt;
  return node;
}

void fit_version_header(version_node& node) {
  // Each length is one byte: 300 would be stored as 44, and `data_position` would then fall inside
  // the comment.
  node.author.resize(std::min(node.author.size(), longest_comment));
  node.comment.resize(std::min(node.comment.size(), longest_comment));
  node.version_length = static_cast<std::uint16_t>(node.version.size());
  node.author_length = static_cast<std::uint8_t>(node.author.size());
  node.comment_length = static_cast<std::uint8_t>(node.comment.size());
}

bool write_version_header(platform::file& storage, version_node& node) {
  fit_version_header(node);
  // Each write continues where the one before it ended, in the order that `data_position` counts
  // on.
  return rewrite_version_header(storage, node) && storage.write(encode_words(node.version)) &&
         storage.write(node.author) && storage.write(node.comment);
}

}  // namespace rq
