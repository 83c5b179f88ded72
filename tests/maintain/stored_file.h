// Reads what the tests need to see of a storage file straight from its bytes: each sequence with
// its trailer and the headers of its versions. Written from the description of the format; it
// shares no code with the programs and trusts the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/fixture.h"

namespace rq::test {

struct stored_header {
  std::string number;
  std::size_t position = 0;
  std::uint32_t check_in_time = 0, lock_time = 0, text_size = 0, line_count = 0;
  std::uint32_t changed_lines = 0, deleted_lines = 0, branch_pointer = 0;
  std::string author, comment;
  std::size_t data_position = 0;
};

struct stored_sequence {
  std::size_t end = 0;
  std::size_t word_count = 0;
  std::string words;  // as a number, up to the first end marker
  std::uint32_t text_size = 0;
  std::string owner;
  std::uint32_t flags = 0;
  std::vector<stored_header> versions;
};

// The messages of a maintenance run that changes nothing, with the result that the same run gives
// in quiet mode, where a failure becomes the exit status.
inline outcome refusal(const scratch& s, const std::string& command) {
  outcome loud = s.run("maintain " + command);
  const std::size_t word_end = command.find(' ');
  const outcome quiet =
      s.run("maintain " + command.substr(0, word_end) + " -q" + command.substr(word_end));
  EXPECT_EQ(loud.status, 0) << command;
  EXPECT_THAT(quiet.err, IsEmpty()) << command;
  loud.status = quiet.status;
  return loud;
}

// The files of the store but the log.
inline std::vector<std::string> store_files(const scratch& s) {
  std::vector<std::string> names = s.list("rq");
  std::erase(names, "rq.log");
  return names;
}

inline std::uint16_t be16_at(const std::string& bytes, std::size_t position) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes.at(position)) << 8 |
                                    static_cast<unsigned char>(bytes.at(position + 1)));
}

inline std::string number_at(const std::string& bytes, std::size_t position, std::size_t count) {
  std::string number;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint16_t word = be16_at(bytes, position + 2 * i);
    if (word == 0xFFFF) break;
    number += (i == 0 ? "" : ".") + std::to_string(word);
  }
  return number;
}

inline stored_header header_at(const std::string& bytes, std::size_t position) {
  stored_header header;
  header.position = position;
  std::uint32_t* fields[] = {&header.check_in_time, &header.lock_time,     &header.text_size,
                             &header.line_count,    &header.changed_lines, &header.deleted_lines,
                             &header.branch_pointer};
  for (std::size_t i = 0; i < std::size(fields); ++i) *fields[i] = be32_at(bytes, position + 4 * i);
  const std::size_t components = be16_at(bytes, position + 28);
  const auto author_length = static_cast<unsigned char>(bytes.at(position + 30));
  const auto comment_length = static_cast<unsigned char>(bytes.at(position + 31));
  header.number = number_at(bytes, position + 32, components);
  header.author = bytes.substr(position + 32 + 2 * components, author_length);
  header.comment = bytes.substr(position + 32 + 2 * components + author_length, comment_length);
  header.data_position = position + 32 + 2 * components + author_length + comment_length;
  return header;
}

// The sequence ending at `end`, then its branches, depth first in the order of their branch
// points.
inline void read_sequences(const std::string& bytes, std::size_t end,
                           std::vector<stored_sequence>& sequences) {
  stored_sequence sequence;
  sequence.end = end;
  const std::size_t trailer = end - 44;
  sequence.word_count = be16_at(bytes, trailer);
  const std::size_t count = be16_at(bytes, trailer + 2);
  sequence.text_size = be32_at(bytes, trailer + 4);
  sequence.owner = bytes.substr(trailer + 8, 32);
  sequence.owner.resize(std::min(sequence.owner.find('\0'), sequence.owner.size()));
  sequence.flags = be32_at(bytes, trailer + 40);
  const std::size_t words = trailer - 2 * sequence.word_count;
  sequence.words = number_at(bytes, words, sequence.word_count);
  for (std::size_t i = 0; i < count; ++i) {
    sequence.versions.push_back(header_at(bytes, be32_at(bytes, words - 8 * (count - i))));
  }
  sequences.push_back(sequence);
  for (const stored_header& version : sequence.versions) {
    if (version.branch_pointer != 0) read_sequences(bytes, version.branch_pointer, sequences);
  }
}

inline std::vector<stored_sequence> read_sequences(const std::string& bytes) {
  std::vector<stored_sequence> sequences;
  read_sequences(bytes, bytes.size(), sequences);
  return sequences;
}

inline stored_header find_header(const std::vector<stored_sequence>& sequences,
                                 const std::string& number) {
  for (const stored_sequence& sequence : sequences) {
    for (const stored_header& version : sequence.versions) {
      if (version.number == number) return version;
    }
  }
  throw std::out_of_range("no version " + number);
}

// What a rewrite must keep of a file: everything but where the records lie, and spare slots.
inline std::string history_of(const std::string& bytes) {
  std::string history;
  for (const stored_sequence& sequence : read_sequences(bytes)) {
    history += "sequence " + sequence.words + " of " + std::to_string(sequence.word_count) +
               " words, " + std::to_string(sequence.text_size) + " bytes, owner " + sequence.owner +
               ", flags " + std::to_string(sequence.flags & ~0x08000000U) + "\n";
    for (const stored_header& v : sequence.versions) {
      history += "  " + v.number + ' ' + std::to_string(v.check_in_time) + ' ' +
                 std::to_string(v.lock_time) + ' ' + std::to_string(v.text_size) + ' ' +
                 std::to_string(v.line_count) + ' ' + std::to_string(v.changed_lines) + ' ' +
                 std::to_string(v.deleted_lines) + ' ' + (v.branch_pointer ? "branch " : "") +
                 v.author + " '" + v.comment + "'\n";
    }
  }
  return history;
}

}  // namespace rq::test
