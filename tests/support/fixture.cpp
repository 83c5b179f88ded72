/*
 * Builds a storage file in memory from a list of versions, writes it to a scratch directory and
 * checks that a program gives the versions back. After the header, write_sequence lays out the
 * main sequence and, by recursion, the branches, with one version_record for each version. The
 * last version of a sequence holds its whole text, and an older text version usually holds the
 * delta that leads back to it from its successor. Positions and sequence ends are stored in the
 * versions as the bytes are written, so they mean nothing before bytes or install has run.
 */
#include "tests/support/fixture.h"

#include <algorithm>
#include <sstream>

#include "tests/support/huffman_model.h"

namespace rq::test {
namespace {

// Lines keep their newline, so lengths add up to the text: "a\nb" gives "a\n" and "b", and an
// empty text gives no lines.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size(); start += lines.back().size()) {
    const std::size_t newline = text.find('\n', start);
    lines.push_back(
        text.substr(start, newline == std::string::npos ? newline : newline - start + 1));
  }
  return lines;
}

std::size_t components(const std::string& number) { return words(number).size() / 2; }

// The two counts go into the record: changed covers the lines of both sides, deleted those that
// the successor dropped.
struct version_data {
  std::string bytes;
  std::size_t changed = 0;
  std::size_t deleted = 0;
};

// One changed region: all that lies between the common start and the common end.
version_data reverse_delta(const std::string& older_text, const std::string& newer_text) {
  const auto older = split_lines(older_text), newer = split_lines(newer_text);
  std::size_t start = 0, older_end = older.size(), newer_end = newer.size();
  while (start < older_end && start < newer_end && older[start] == newer[start]) ++start;
  // Stopping at start keeps the common end from overlapping the common start when lines repeat, as
  // with a against a, a.
  while (start < older_end && start < newer_end && older[older_end - 1] == newer[newer_end - 1]) {
    --older_end, --newer_end;
  }
  version_data delta{"", older_end + newer_end - 2 * start, older_end - start};
  // Line numbers count from 1 and refer to the newer text, in the insert record too, where
  // newer_end is the line to insert after.
  if (newer_end > start) delta.bytes = '\x00' + be32(start + 1) + be32(newer_end);
  if (older_end > start) {
    // The line lengths share one width, the fewest bytes that hold the longest: 255 fits in one,
    // 256 needs two. The code byte, 0x3F plus the width, tells the reader which it is.
    std::size_t width = 1;
    for (std::size_t i = start; i < older_end; ++i) {
      while (older[i].size() >> (8 * width) != 0) ++width;
    }
    delta.bytes += static_cast<char>(0x3F + width) + be32(newer_end) + be32(older_end - start);
    for (std::size_t i = start; i < older_end; ++i)
      delta.bytes += be32(older[i].size()).substr(4 - width);
    for (std::size_t i = start; i < older_end; ++i) delta.bytes += older[i];
  }
  return delta;
}

// A block is a code byte, a 32-bit length and the data. A raw block stores its length as it is, a
// Huffman block the negated one.
std::string text_block(const fixture_version& version, bool binary) {
  if (!binary || !version.huffman_coded) return '\x80' + be32(version.text.size()) + version.text;
  const std::string& text = version.text;
  // Our packer stores such a text raw, but a table of one leaf is sound.
  const bool has_one_value = !text.empty() && text.find_first_not_of(text[0]) == std::string::npos;
  const std::string packed = has_one_value ? be16(2) + '\0' + text[0] : huffman_block(text).value();
  // A packed size of 700 is written as 0xFFFFFD44, which is -700 in 32 bits.
  return '\x80' + be32(0x100000000 - packed.size()) + packed;
}

std::string version_record(const fixture_version& version, const fixture_version* successor,
                           bool binary, std::size_t branch_pointer) {
  const auto lines = static_cast<std::size_t>(binary ? 0 : std::ranges::count(version.text, '\n'));
  // The whole text is the default, kept for a tip, for a binary version and where stored_whole
  // asks for it.
  version_data data{text_block(version, binary)};
  if (successor != nullptr && !binary) {
    const version_data delta = reverse_delta(version.text, successor->text);
    data.changed = data.deleted = lines;
    // Two equal texts have an empty delta, so the older one is stored whole as well.
    if (!version.stored_whole && delta.changed > 0) data = delta;
  }
  // The fixed part takes 32 bytes, ending in the component count and one byte each for the lengths
  // of author and comment, so neither may exceed 255. The optional fields let a test write counts
  // or data that do not fit the text.
  return be32(version.time) + be32(version.locked_by.empty() ? 0 : lock_time) +
         be32(version.text.size()) + be32(version.line_count.value_or(lines)) +
         be32(version.changed_lines.value_or(data.changed)) + be32(data.deleted) +
         be32(branch_pointer) + be16(components(version.number)) +
         static_cast<char>(version.author.size()) + static_cast<char>(version.comment.size()) +
         words(version.number) + version.author + version.comment +
         version.data.value_or(data.bytes);
}

}  // namespace

std::string be16(std::size_t value) {
  return {static_cast<char>(value >> 8), static_cast<char>(value)};
}
std::string be32(std::size_t value) { return be16(value >> 16) + be16(value); }

std::uint32_t be32_at(const std::string& bytes, std::size_t position) {
  std::uint32_t value = 0;
  // Without the cast a byte such as 0xFF could be negative and overwrite the higher bits.
  for (const char c : bytes.substr(position, 4)) value = value << 8 | static_cast<unsigned char>(c);
  return value;
}

// A count above 0 cuts the words or fills them with 0xFFFF: "1.2" with a count of 3 gives 1, 2,
// 0xFFFF.
std::string words(const std::string& number, std::size_t count) {
  std::string bytes;
  std::istringstream text(number);
  for (std::string component; std::getline(text, component, '.');)
    bytes += be16(std::stoul(component));
  if (count > 0) bytes.resize(2 * count, '\xFF');
  return bytes;
}

// Fills with zero bytes and cuts a text that is longer than the width.
std::string padded(std::string text, std::size_t width) {
  text.resize(width);
  return text;
}

std::string trailer(std::size_t word_count, std::size_t entries, std::size_t text_size,
                    const std::string& owner, std::uint32_t flags) {
  return be16(word_count) + be16(entries) + be32(text_size) + padded(owner, 32) + be32(flags);
}

fixture_version& fixture::add(const std::string& number, std::string text, std::string comment) {
  fixture_version version{number, std::move(text), std::move(comment)};
  version.time = first_time + one_day * static_cast<std::uint32_t>(versions.size());
  // "1.1.1" has the prefix "1.1" and becomes a branch if 1.1 is there already. "1.2" has the
  // prefix "1", which is no version, so it joins the main sequence.
  const std::string prefix = number.substr(0, number.rfind('.'));
  if (std::ranges::count(versions, prefix, &fixture_version::number) > 0)
    version.branch_point = prefix;
  return versions.emplace_back(std::move(version));
}

// The number must have been added before.
fixture_version& fixture::operator[](const std::string& number) {
  return *std::ranges::find(versions, number, &fixture_version::number);
}

// Each version's branch goes in front of it, so the main tip ends up directly before the main tail.
std::size_t fixture::write_sequence(std::string& file, const std::string& branch_point) {
  // Pointers are collected because positions are written back into the versions. They keep the
  // order of adding, which must run from the oldest to the newest.
  std::vector<fixture_version*> sequence;
  for (fixture_version& version : versions) {
    if (version.branch_point == branch_point) sequence.push_back(&version);
  }
  // Zero, the offset of the file header, marks a version without a branch.
  if (sequence.empty()) return 0;

  std::string index;
  for (std::size_t i = 0; i < sequence.size(); ++i) {
    // The branch has to be written first, because the record stores the offset at which the branch
    // ends.
    const std::size_t branch_end = write_sequence(file, sequence[i]->number);
    sequence[i]->position = file.size();
    index += be32(file.size()) + be32(0);
    file += version_record(*sequence[i], i + 1 < sequence.size() ? sequence[i + 1] : nullptr,
                           binary, branch_end);
  }

  const fixture_version& tip = *sequence.back();
  const bool has_slot = tip.has_spare_slot && !binary && !branch_point.empty();
  // The spare slot goes between the tip's record and the index, and only on a text branch. Its
  // free bytes come first and their count behind them.
  if (has_slot) file += std::string(tip.free_bytes, '?') + be32(tip.free_bytes) + be32(0);
  const std::uint32_t flags = (binary ? 0x80000000 : 0) | (tip.locked_by.empty() ? 0 : 0x40000000) |
                              (tip.merged_to.empty() ? 0 : 0x20000000) |
                              (obsolete && branch_point.empty() ? 0x10000000 : 0) |
                              (has_slot ? 0x08000000 : 0);
  const std::size_t count = tip.word_count > 0 ? tip.word_count : components(tip.number);
  // The words and the trailer come last, so a reader who knows where a sequence ends can work
  // backwards to the index. A lock puts the locker in the owner field in place of the author.
  file += index + words(tip.merged_to.empty() ? tip.number : tip.merged_to, count) +
          trailer(count, sequence.size(), tip.text.size(),
                  tip.locked_by.empty() ? tip.author : tip.locked_by, flags);
  for (fixture_version* version : sequence) version->sequence_end = file.size();
  return file.size();
}

std::string fixture::bytes() {
  // The header takes 6 + 12 = 18 bytes, and a longer module name is cut.
  std::string file = "KTMC\0\x0C"s + padded(name, 12);
  write_sequence(file, "");
  return file;
}

std::string fixture::path() const {
  // The two uses of min cover a name without a dot: the whole name is the stem and the extension
  // is empty.
  const std::size_t dot = std::min(name.rfind('.'), name.size());
  std::string extension = name.substr(std::min(dot + 1, name.size()));
  // So a.c becomes a.%%c, x.txt becomes x.&xt, and index.html becomes index.%%%.
  if (extension.size() == 3) extension[0] = '&';
  if (extension.size() > 3) extension.clear();
  return "rq/" + name.substr(0, dot) + '.' + std::string(3 - extension.size(), '%') + extension;
}

std::string fixture::install(const scratch& s) {
  std::string file = bytes();
  s.write(path(), file);
  // The time is set after the write, which would change it, and the file is made read-only last.
  s.set_time(path(), storage_time);
  s.set_mode(path(), 0444);
  return file;
}

void fixture::expect_all_versions(const scratch& s, const std::string& program) const {
  for (const fixture_version& version : versions) {
    const outcome result =
        s.run(program + " -q -r -1 " + name + "=fetched.out -v" + version.number);
    EXPECT_TRUE(result.status == 0 && s.read("fetched.out") == version.text)
        << name << ' ' << version.number << ": " << result << s.read("fetched.out").substr(0, 500);
    // Removing the file keeps a version that was not fetched from passing with the text of the one
    // before.
    s.remove("fetched.out");
  }
}

fixture branched_fixture(const std::string& module) {
  fixture built(module);
  int place = 0;
  for (const std::string number :
       {"1.0", "1.1", "1.1.1", "1.1.1.1", "1.1.1.2", "1.1.2", "1.2", "1.3"}) {
    std::string text = numbered_lines(20);
    text.insert(text.find("line " + std::to_string(place += 2) + "\n"), "only in " + number + "\n");
    built.add(number, text);
  }
  return built;
}

}  // namespace rq::test
