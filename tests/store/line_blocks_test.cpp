/*
 * Tests the chains of blocks that hold lines in memory: how a line is cut, how freed blocks are
 * used again, and how lines are numbered when the front of a chain is let go. Chains can share one
 * pool, which supplies the blocks, while each has a slot directory of its own. A line is added by
 * taking a slot first and then giving its bytes, at once or in pieces.
 */
#include "store/difference/line_blocks.h"

#include <vector>

#include "tests/support/scratch.h"

namespace rq::test {
namespace {

std::vector<int> block_lengths(const line_chain& lines, std::size_t line) {
  std::vector<int> lengths;
  const line_block* block = lines.first_block(line);
  // A length of 83 stands for 82 bytes with another block to follow; 1 to 82 is the last block. A
  // line of 83 bytes is thus {83, 1}.
  for (; block->length == 83; block = block->next) lengths.push_back(block->length);
  lengths.push_back(block->length);
  return lengths;
}

std::string text_of(const line_chain& lines, std::size_t line, std::size_t count = 1) {
  std::string text;
  lines.append_text(line, count, text);
  return text;
}

void append(line_chain& lines, std::string_view line, std::uint64_t position = 0) {
  lines.get_line_slot();
  lines.append(line, position);
}

TEST(line_blocks, cut_a_line_into_full_blocks_and_a_last_one) {
  const struct {
    std::size_t letters;
    bool newline;
    std::vector<int> lengths;
  } cases[] = {{0, true, {1}},          {81, true, {82}},     {82, false, {82}},
               {82, true, {83, 1}},     {83, false, {83, 1}}, {163, true, {83, 82}},
               {164, true, {83, 83, 1}}};
  line_block_pool pool(82, 10);
  slot_directory slots;
  line_chain lines(pool, slots);
  for (const auto& [letters, newline, lengths] : cases) {
    SCOPED_TRACE(letters);
    std::string line(letters, 'a');
    // A line of nothing but a would be unchanged by the shift below, and the check that it differs
    // would fail.
    if (!line.empty()) line.back() = 'z';
    if (newline) line += '\n';
    append(lines, line);
    const std::size_t last = lines.size() - 1;
    EXPECT_EQ(block_lengths(lines, last), lengths);
    EXPECT_EQ(text_of(lines, last), line);
    EXPECT_TRUE(lines.holds(last, line));
    EXPECT_FALSE(lines.holds(last, line.substr(1) + 'a'));
    EXPECT_TRUE(lines.same_line(last, lines, last));
    // Taken in pieces, the line is cut at the same places.
    for (const std::size_t piece : {1, 41, 82, 83}) {
      lines.get_line_slot();
      lines.start_line(0);
      for (std::size_t at = 0; at < line.size(); at += piece) {
        lines.append_line_bytes(std::string_view(line).substr(at, piece));
      }
      lines.finish_line();
      EXPECT_EQ(block_lengths(lines, lines.size() - 1), lengths);
      EXPECT_TRUE(lines.same_line(lines.size() - 1, lines, last));
      EXPECT_EQ(lines.fingerprints().back(), lines.fingerprints()[last]);
    }
  }
  // Two lines that differ only in a later block, or only in their length.
  append(lines, std::string(82, 'a') + "b\n");
  append(lines, std::string(82, 'a') + "c\n");
  append(lines, std::string(82, 'a') + "\n");
  const std::size_t n = lines.size();
  EXPECT_FALSE(lines.same_line(n - 3, lines, n - 2));
  EXPECT_FALSE(lines.same_line(n - 1, lines, n - 2));
}

TEST(line_blocks, recycle_blocks_and_take_a_chunk_only_when_none_is_free) {
  line_block_pool pool(82, 10);
  slot_directory first_slots, second_slots;
  line_chain first(pool, first_slots), second(pool, second_slots);
  for (int line = 0; line < 10; ++line) append(first, "f\n");
  EXPECT_EQ(pool.chunk_count(), 1u);
  append(second, std::string(100, 's') + '\n');
  EXPECT_EQ(pool.chunk_count(), 2u);
  // Of the second chunk two blocks are in use, as 101 bytes take two. The eight left and the four
  // released here are just enough for the twelve lines that follow.
  first.release_front(4);
  for (int line = 0; line < 12; ++line) append(second, "s\n");
  EXPECT_EQ(pool.chunk_count(), 2u);
  EXPECT_EQ(first.size(), 6u);
  EXPECT_EQ(text_of(first, 0, 6), "f\nf\nf\nf\nf\nf\n");
  EXPECT_EQ(text_of(second, 0, 2), std::string(100, 's') + "\ns\n");
  // A line given back while the chain goes on leaves the lines before it whole.
  second.get_line_slot();
  second.start_line(0);
  // No block is free by now and 500 bytes take seven, hence the third chunk; giving the line back
  // does not shrink the pool.
  second.append_line_bytes(std::string(500, 'x'));
  second.discard_last_line();
  append(second, "one more\n");
  EXPECT_EQ(pool.chunk_count(), 3u);
  EXPECT_EQ(text_of(second, 11, 3), "s\ns\none more\n");
}

TEST(line_blocks, number_lines_through_pages_of_slots) {
  line_block_pool pool(82, 10);
  slot_directory slots;
  line_chain lines(pool, slots);
  const auto line_text = [](std::size_t number) { return std::to_string(number) + "\n"; };
  for (std::size_t number = 0; number < line_chain::most_lines; ++number) {
    append(lines, line_text(number), number);
  }
  EXPECT_EQ(text_of(lines, 127, 2), "127\n128\n");
  EXPECT_EQ(lines.position(line_chain::most_lines - 1), line_chain::most_lines - 1);

  // With the front let go, the last slot is followed by the first ones again.
  lines.release_front(130);
  append(lines, "after\n", 7);
  EXPECT_EQ(lines.size(), line_chain::most_lines - 129);
  // Line numbers count from the front that is left: 0 is now the former 130.
  EXPECT_EQ(text_of(lines, 0), "130\n");
  slot_directory same_slots;
  line_chain same(pool, same_slots);
  append(same, "130\n");
  EXPECT_EQ(lines.fingerprints().front(), same.fingerprints().front());
  EXPECT_EQ(lines.fingerprints().size(), lines.size());
  EXPECT_EQ(text_of(lines, lines.size() - 2, 2), line_text(line_chain::most_lines - 1) + "after\n");
  EXPECT_EQ(lines.position(lines.size() - 1), 7u);
}

}  // namespace
}  // namespace rq::test
