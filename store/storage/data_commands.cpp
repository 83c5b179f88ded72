/*
 * Reads and writes the commands that make up a version's data. Reading is a walk: each step moves
 * one shared position past a command's head, length table and lines, and counts the version's
 * changed lines down to know where to stop. A failure sticks, so a caller can loop until nothing
 * comes and then ask whether the walk failed. The size of the data is found by the same walk, and
 * a whole text by its first step alone. The writing side makes the heads that the reader takes
 * apart.
 */
#include "store/storage/data_commands.h"

#include <algorithm>
#include <array>

#include "store/base/characters.h"

namespace rq {
namespace {

constexpr std::uint8_t kind_mask = 0xC0;
constexpr std::uint8_t width_mask = 0x03;

// The top two bits hold the kind and the lowest two the width less one: an insert record with
// lengths of 3 bytes begins with 0x42.
constexpr std::uint8_t first_byte(command_kind kind, std::size_t width = 1) {
  return static_cast<std::uint8_t>(static_cast<std::size_t>(kind) + width - 1);
}

}  // namespace

std::optional<data_command> data_reader::next() {
  // The first command is always read: a text block is one whatever the version's counts say. Only
  // an empty version, whose successor is empty too, may have no command at all.
  if (failed_ || (started_ && lines_left_ == 0)) return std::nullopt;
  if (!started_ && is_empty_ && !is_at_empty_block()) {
    started_ = true;
    return std::nullopt;
  }
  data_command command;
  // read_command does not hold a text block's length against the file size, so a block that runs
  // past the end is caught here.
  failed_ = !read_command(command) || reader_.position() > storage_.size();
  const bool is_block = command.kind == command_kind::text_block;
  // A text block may only come first, and a line command only while changed lines are still due.
  if (is_block ? started_ : lines_left_ == 0) failed_ = true;
  started_ = true;
  // A block ends the walk at once. The minimum keeps the unsigned count from wrapping when a
  // command has more lines than are left.
  lines_left_ -= is_block ? lines_left_ : std::min(lines_left_, command.count);
  return failed_ ? std::nullopt : std::optional(command);
}

bool data_reader::read_command(data_command& command) {
  // The head in one read, as long as the longest or as the file still is: a delta holds many.
  constexpr std::size_t longest_head = text_block_head_size + 4;
  std::array<char, longest_head> head{};
  // The inner minimum gives 0 left, not a huge number, when the position is already past the end.
  const std::uint64_t left = storage_.size() - std::min(storage_.size(), reader_.position());
  const auto head_length = static_cast<std::size_t>(std::min<std::uint64_t>(longest_head, left));
  // Five bytes are enough for now, since a short text block may be the last thing in the file; the
  // other kinds need all nine and are checked further down.
  if (head_length < text_block_head_size ||
      !storage_.read_at(reader_.position(), std::span(head).first(head_length))) {
    return false;
  }
  const char* next = head.data();
  std::uint8_t code = 0;
  std::uint32_t first = 0;
  decode_from(next, code);
  decode_from(next, first);
  command.kind = static_cast<command_kind>(code & kind_mask);
  if (command.kind == command_kind::text_block) {
    reader_.skip(text_block_head_size);
    command.is_packed = first > largest_text;
    // A packed length is stored negated: 0xFFFFFFF6 comes back as 10.
    command.bytes = {reader_.position(), command.is_packed ? 0U - first : first};
    reader_.skip(command.bytes.length);
    return true;
  }

  if (head_length < longest_head) return false;
  std::uint32_t second = 0;
  decode_from(next, second);
  reader_.skip(longest_head);
  if (command.kind == command_kind::delete_record) {
    // First 4 and last 6 give 3 lines before and a count of 3. Numbers out of order may wrap here,
    // but the return below refuses them.
    command.lines_before = first - 1;
    command.count = second - first + 1;
    return reader_.ok() && first >= 1 && first <= second;
  }
  if (command.kind == command_kind::insert_record) {
    command.lines_before = first;
    command.count = second;
    command.length_width = static_cast<std::uint8_t>((code & width_mask) + 1);
    reader_.skip(std::uint64_t{second} * command.length_width);
    // Must be set before `lengths` is made, which finds the start of the table by counting back
    // from this position.
    command.bytes.position = reader_.position();
    line_length_reader lengths(storage_, command);
    for (std::uint32_t i = 0; i < second; ++i) {
      const std::uint32_t length = lengths.next();
      command.bytes.length += length;
      // A length of 0 also means that the table could not be read. Checking the end at each line
      // stops a senseless count early.
      if (length == 0 || command.bytes.end() > storage_.size()) return false;
    }
    reader_.skip(command.bytes.length);
  }
  return reader_.ok();
}

bool data_reader::is_at_empty_block() const {
  const std::string empty_block = text_block_head(0);
  std::array<char, text_block_head_size> head{};
  return reader_.position() + head.size() <= storage_.size() &&
         storage_.read_at(reader_.position(), head) &&
         std::string_view(head.data(), head.size()) == empty_block;
}

// Refills the buffer once next() has used it up. Lengths of 3 bytes do not divide 256 evenly, so
// one may straddle two pieces; next() gathers it byte by byte.
bool line_length_reader::read_piece() {
  const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(piece_.size(), left_));
  if (length == 0 || !storage_.read_at(position_, std::span(piece_).first(length))) {
    // With nothing left, later calls fail as well and next() keeps giving 0.
    left_ = 0;
    return false;
  }
  position_ += length;
  left_ -= length;
  piece_length_ = length;
  next_ = 0;
  return true;
}

std::optional<data_command> read_text_block(platform::file& storage, const version_node& version) {
  const std::optional<data_command> block = data_reader(storage, version).next();
  // The size test is for plain blocks, as a packed one stores its packed length, not that of the
  // text.
  const bool is_sound = block && block->kind == command_kind::text_block &&
                        (block->is_packed || block->bytes.length == version.text_size);
  return is_sound ? block : std::nullopt;
}

std::optional<byte_range> find_data(platform::file& storage, const version_node& version) {
  data_reader reader(storage, version);
  while (reader.next()) continue;
  if (reader.failed()) return std::nullopt;
  return byte_range{version.data_position(), reader.position() - version.data_position()};
}

std::string text_block_head(std::uint64_t length, bool is_packed) {
  return encode(first_byte(command_kind::text_block), to_u32(is_packed ? 0U - length : length));
}

// The reverse of read_command's sums: 3 lines before and a count of 3 are written as 4 and 6.
// `count` must be at least 1, or the last line falls below the first and the reader refuses the
// record.
bool write_delete_record(platform::byte_sink& target, std::uint32_t lines_before,
                         std::uint32_t count) {
  return target.write(
      encode(first_byte(command_kind::delete_record), lines_before + 1, lines_before + count));
}

std::string insert_record_head(std::uint32_t lines_before, std::span<const std::uint32_t> lengths,
                               std::size_t longest) {
  std::size_t width = 1;
  while (width < 4 && longest >> (8 * width) != 0) ++width;
  std::string head =
      encode(first_byte(command_kind::insert_record, width), lines_before, to_u32(lengths.size()));
  // Big-endian bytes end with the low ones, so the last `width` are kept: 300 is 00 00 01 2C and
  // goes out as 01 2C. A length above `longest` could lose its high bytes.
  for (const std::uint32_t length : lengths) head.append(encode(length), 4 - width, width);
  return head;
}

}  // namespace rq
