// Builds storage files by hand, with branches, which no program creates. It is written from the
// description of the format and shares no code with the programs.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/scratch.h"

namespace rq::test {

std::string be16(std::size_t value);
std::string be32(std::size_t value);
std::uint32_t be32_at(const std::string& bytes, std::size_t position);
// A version number in `count` words, or as many as it has components.
std::string words(const std::string& number, std::size_t count = 0);
std::string padded(std::string text, std::size_t width);
std::string trailer(std::size_t word_count, std::size_t entries, std::size_t text_size,
                    const std::string& owner, std::uint32_t flags);

// Sunday, 7 April 1991, 09:05:03 UTC. Each version added is a day later than the one before.
inline constexpr std::uint32_t first_time = 671015103;
inline constexpr std::uint32_t one_day = 86400;
inline constexpr std::uint32_t storage_time = 700000000;
inline constexpr std::uint32_t lock_time = 690000000;  // 13 November 1991, 02:40:00

struct fixture_version {
  std::string number;
  std::string text;
  std::string comment;
  std::string author = "ann";
  std::uint32_t time = 0;
  bool stored_whole = false;
  bool huffman_coded = false;  // in a binary module
  // Replace what would be worked out from the texts.
  std::optional<std::string> data;
  std::optional<std::size_t> changed_lines;
  std::optional<std::size_t> line_count;

  // These belong to the sequence, and are taken from its tip.
  std::string locked_by;
  std::string merged_to;
  // Of the words before the trailer: the branch's components unless set. Some writers count those
  // of the version a branch was merged into.
  std::size_t word_count = 0;
  bool has_spare_slot = true;  // in a text branch
  std::size_t free_bytes = 0;

  // Filled in by `bytes`.
  std::size_t position = 0;
  std::size_t sequence_end = 0;
  std::string branch_point;
};

class fixture {
 public:
  explicit fixture(std::string module) : name(std::move(module)) {}

  // A number that extends an existing one by a component goes on the branch that starts there.
  fixture_version& add(const std::string& number, std::string text, std::string comment = "");
  fixture_version& operator[](const std::string& number);

  std::string bytes();
  // Writes the storage file, read-only and dated `storage_time`, and gives its bytes.
  std::string install(const scratch& s);
  std::string path() const;
  // Checks out every version with `program`.
  void expect_all_versions(const scratch& s, const std::string& program = "checkout") const;

  std::string name;
  bool binary = false;
  bool obsolete = false;
  std::deque<fixture_version> versions;

 private:
  std::size_t write_sequence(std::string& file, const std::string& branch_point);
};

// 1.0 to 1.3; a branch 1.1.1, 1.1.2; and on 1.1.1 a branch 1.1.1.1, 1.1.1.2. Each text is twenty
// common lines with a line of its own among them.
fixture branched_fixture(const std::string& module = "a.c");

}  // namespace rq::test
