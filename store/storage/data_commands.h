// The data of a version: a block with its whole text, or the commands of a reverse delta that turn
// its successor's text into its own.
//
//   text_block      80 | length | bytes            (a negative length: a Huffman block)
//   delete_record   00 | first | last
//   insert_record   40+(w-1) | after | count | count lengths of w bytes | the lines
//
// The numbers have 32 bits. Line numbers count from 1, all in the successor's text as it was before
// the delta, and the commands stand in that order.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "store/files/copying.h"
#include "store/storage/records.h"

namespace rq {

inline constexpr std::uint64_t text_block_head_size = 5;

enum class command_kind : std::uint8_t {
  delete_record = 0x00,
  insert_record = 0x40,
  text_block = 0x80,
  nothing = 0xC0,  // never written; as long as a delete record
};

struct data_command {
  command_kind kind = command_kind::nothing;
  std::uint32_t lines_before = 0;  // the successor's lines in front of the change
  std::uint32_t count = 0;         // the lines deleted or inserted
  std::uint8_t length_width = 0;
  bool is_packed = false;
  byte_range bytes;  // of the block or the inserted lines
};

// Reads the commands of one version. Every range that it gives lies inside the file.
class data_reader {
 public:
  data_reader(platform::file& storage, const version_node& version)
      : storage_(storage),
        reader_(storage, version.data_position()),
        lines_left_(version.changed_lines),
        is_empty_(version.text_size == 0 && version.line_count == 0 && version.changed_lines == 0) {
  }

  // Nothing after the last command, and after a failure.
  std::optional<data_command> next();
  bool failed() const { return failed_; }
  // Behind the last command read.
  std::uint64_t position() const { return reader_.position(); }

 private:
  bool read_command(data_command& command);
  bool is_at_empty_block() const;

  platform::file& storage_;
  record_reader reader_;
  std::uint32_t lines_left_;
  bool is_empty_;  // then an empty block or no command at all
  bool started_ = false;
  bool failed_ = false;
};

// Reads the lengths of an insert record's lines, in order, a piece of the table at a time: a
// record may hold thousands of them.
class line_length_reader {
 public:
  line_length_reader(platform::file& storage, const data_command& insert)
      : storage_(storage),
        position_(insert.bytes.position - std::uint64_t{insert.count} * insert.length_width),
        left_(std::uint64_t{insert.count} * insert.length_width),
        width_(insert.length_width) {}

  // 0, which no line has, after the last one and after a failure.
  std::uint32_t next() {
    std::uint32_t length = 0;
    for (int i = 0; i < width_; ++i) {
      if (next_ == piece_length_ && !read_piece()) return 0;
      length = length << 8 | static_cast<std::uint8_t>(piece_[next_++]);
    }
    return length;
  }

 private:
  bool read_piece();

  platform::file& storage_;
  std::uint64_t position_;  // of the table's bytes not read yet
  std::uint64_t left_;
  std::uint8_t width_;
  std::array<char, 256> piece_;
  std::size_t piece_length_ = 0;
  std::size_t next_ = 0;
};

// The block of a version that is stored whole. Nothing for a delta, and for a plain block that does
// not have the version's size.
std::optional<data_command> read_text_block(platform::file& storage, const version_node& version);

// All the bytes of a version's data.
std::optional<byte_range> find_data(platform::file& storage, const version_node& version);

std::string text_block_head(std::uint64_t length, bool is_packed = false);
[[nodiscard]] bool write_delete_record(platform::byte_sink& target, std::uint32_t lines_before,
                                       std::uint32_t count);
// What precedes the lines of an insert record. `longest` decides the width of the lengths, and is
// at least each of them.
std::string insert_record_head(std::uint32_t lines_before, std::span<const std::uint32_t> lengths,
                               std::size_t longest);

}  // namespace rq
