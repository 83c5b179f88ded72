/*
 * Runs the maintain program on storage files in a scratch directory and checks what its rewrites,
 * mainly the commands c and e, leave behind. A fixture holds the expected versions: a test sets
 * fields on it, installs it, runs a command and compares. Where the layout matters the bytes are
 * compared, and where records may move, history_of reduces both files to what must survive. A
 * refused or interrupted run has to leave the old bytes.
 */
#include <csignal>

#include "tests/maintain/stored_file.h"

namespace rq::test {
namespace {

// A version stored whole, as a rewrite writes it: no lock, the given branch pointer.
std::string whole_record(const fixture_version& version, bool is_tip, std::size_t branch_end) {
  const std::size_t lines = std::ranges::count(version.text, '\n');
  const std::size_t counted = is_tip ? 0 : lines;
  // The count of number parts is the size of the words halved, 3 for 1.2.1. The lengths of author
  // and comment take one byte each, so neither can pass 255.
  return be32(version.time) + be32(0) + be32(version.text.size()) + be32(lines) + be32(counted) +
         be32(counted) + be32(branch_end) + be16(words(version.number).size() / 2) +
         static_cast<char>(version.author.size()) + static_cast<char>(version.comment.size()) +
         words(version.number) + version.author + version.comment + '\x80' +
         be32(version.text.size()) + version.text;
}

TEST(compress, puts_the_tails_of_branches_in_front_of_the_main_tip) {
  const scratch s;
  fixture built("a.c");
  for (const std::string number : {"1.1", "1.2", "1.2.1", "1.2.2", "1.3"}) {
    built.add(number, "text of " + number + "\n", "made " + number).stored_whole = true;
  }
  built.install(s);
  EXPECT_EQ(s.run("maintain c a.c"), (outcome{0, "maintain: Module a.c compressed\n", ""}));

  // The records are expected in the order 1.1, 1.2.1, 1.2.2, 1.2, the tail of the branch, 1.3, the
  // main tail. Positions add up from 18, which is 6 opening bytes and the name padded to 12.
  const std::string r11 = whole_record(built["1.1"], false, 0);
  const std::string r121 = whole_record(built["1.2.1"], false, 0);
  const std::string r122 = whole_record(built["1.2.2"], true, 0);
  const std::size_t p11 = 18, p121 = p11 + r11.size(), p122 = p121 + r121.size();
  const std::size_t p12 = p122 + r122.size();
  // The branch pointer has a fixed width, so 0 gives the right size before its value is known.
  const std::size_t reserved = p12 + whole_record(built["1.2"], false, 0).size();
  // The branch tail takes 78 bytes: two slots of 8, 18 for number words and 44 for the trailer.
  // 1.2.2 needs 6 of the 18, so 12 zero bytes follow the trailer.
  const std::size_t p13 = reserved + 8 * 2 + 62;
  const std::string branch_tail = be32(p121) + be32(0) + be32(p122) + be32(0) + words("1.2.2") +
                                  trailer(3, 2, built["1.2.2"].text.size(), "ann", 0) +
                                  std::string(18 - 6, '\0');
  // The pointer in 1.2 is the end of the branch's trailer, reserved + 66, not the end of the room
  // at reserved + 78. The main tail has no spare room behind it, as its trailer is found by
  // counting back from the end of the file.
  const std::string expected = "KTMC\0\x0C"s + padded("a.c", 12) + r11 + r121 + r122 +
                               whole_record(built["1.2"], false, reserved + 8 * 2 + 2 * 3 + 44) +
                               branch_tail + whole_record(built["1.3"], true, 0) + be32(p11) +
                               be32(0) + be32(p12) + be32(0) + be32(p13) + be32(0) + words("1.3") +
                               trailer(2, 3, built["1.3"].text.size(), "ann", 0);
  EXPECT_EQ(s.read(built.path()), expected);
}

fixture with_versions(const std::string& module,
                      std::initializer_list<std::pair<const char*, std::string>> versions) {
  fixture built(module);
  for (const auto& [number, text] : versions) built.add(number, text, "comment of "s + number);
  return built;
}

// Storage files as they may be found: deltas, nested and merged branches, a branch at the main
// tip, spare room in a tail, texts whose line count is 0, empty versions without data, binary data.
std::vector<fixture> varied_fixtures() {
  std::vector<fixture> fixtures;
  fixtures.push_back(branched_fixture());
  // This reference holds only until the vector grows and may move its fixtures, so each fixture is
  // finished before the next is added.
  fixture& merged = fixtures.emplace_back(branched_fixture("merged.c"));
  merged["1.1.2"].merged_to = "1.3";
  merged["1.1.1.2"].merged_to = "1.1.9";  // a version that is no longer there
  merged["1.1.1.2"].free_bytes = 24;
  fixtures.push_back(with_versions("empty.c", {{"1.0", ""}, {"1.1", ""}, {"1.2", "no newline"}}));
  fixture& no_data = fixtures.emplace_back(with_versions(
      "nodata.c", {{"1.0", ""}, {"1.1", ""}, {"1.1.1", ""}, {"1.1.2", ""}, {"1.2", "x\n"}}));
  no_data["1.0"].data = no_data["1.1.1"].data = "";  // their successors are empty too
  fixtures.push_back(with_versions("ends.c", {{"1.0", "a\nb"}, {"1.1", "a\nc"}, {"1.2", ""}}));
  // Without the s suffix the text would end at its first byte, which is zero, and be empty.
  fixture& binary = fixtures.emplace_back(with_versions(
      "b.bin", {{"1.0", "\0\x01\x02"s}, {"1.1", ""}, {"1.1.1", "\xFF\n"}, {"1.2", "last"}}));
  binary.binary = true;
  fixtures.push_back(with_versions("tip.c", {{"1.0", "a\n"}, {"1.1", "b\n"}, {"1.1.1", "c\n"}}));
  fixture& obsolete = fixtures.emplace_back(with_versions("old.c", {{"1.0", "a\n"}}));
  obsolete.obsolete = true;
  return fixtures;
}

TEST(compress, keeps_every_version_with_its_history) {
  for (fixture& built : varied_fixtures()) {
    SCOPED_TRACE(built.name);
    const scratch s;
    const std::string old = built.install(s);
    EXPECT_EQ(s.run("maintain c " + built.name),
              (outcome{0, "maintain: Module " + built.name + " compressed\n", ""}));
    EXPECT_EQ(s.log(), std::vector<std::string>{});
    const std::string compressed = s.read(built.path());
    EXPECT_EQ(history_of(compressed), history_of(old));
    built.expect_all_versions(s);
    EXPECT_EQ(s.time(built.path()), storage_time);
    EXPECT_EQ(s.mode(built.path()), 0444U);
    EXPECT_THAT(store_files(s), ElementsAre(built.path().substr(3)));

    // Nothing is left to gain, so a second rewrite changes nothing.
    EXPECT_EQ(s.run("maintain c " + built.name).status, 0);
    EXPECT_EQ(s.read(built.path()), compressed);
  }
}

// An empty version after an empty one may have no data, and copies as none.
TEST(compress, copies_no_data_of_an_empty_version_that_has_none) {
  const scratch s;
  fixture built = with_versions("a.c", {{"1.0", ""}, {"1.1", ""}, {"1.2", "x\n"}});
  built["1.0"].data = "";
  const std::string old = built.install(s);
  EXPECT_EQ(s.run("maintain c a.c"), (outcome{0, "maintain: Module a.c compressed\n", ""}));
  EXPECT_EQ(s.read(built.path()), old);
}

TEST(compress, leaves_a_file_that_takes_new_versions_on_every_sequence) {
  for (const bool binary : {false, true}) {
    SCOPED_TRACE(binary ? "binary" : "text");
    const scratch s;
    fixture built = branched_fixture();
    built.binary = binary;
    built.install(s);
    s.must("maintain c a.c");
    // Onto the tip of a branch whose tail now lies among the others, then onto the main tip.
    const std::string merged = "merge -j a.c -v1.1.1.2 -cjoined";
    const outcome onto_branch = s.run(merged);
    if (!binary) {
      EXPECT_EQ(onto_branch.status, 0) << onto_branch;
      // The expected text comes from the store itself, so the substring check is what ties it to
      // the branch. It must then stay the same through the check-in and the second compress.
      built.add("1.1.3", s.text_of("a.c", "1.1.3"));
      EXPECT_THAT(built["1.1.3"].text, HasSubstr("only in 1.1.1.2"));
    }
    s.check_in("a.c", "new main tip\n");
    built.add("1.4", "new main tip\n");
    built.expect_all_versions(s);
    s.must("maintain c a.c");
    built.expect_all_versions(s);
  }
}

TEST(compress, refuses_a_module_with_a_version_checked_out) {
  const scratch s;
  fixture built = branched_fixture();
  built["1.1.1.2"].locked_by = "bob";
  const std::string old = built.install(s);
  // The command runs twice: the messages are those of the plain run, which exits with 0, and 117
  // is the status of the run with -q.
  EXPECT_EQ(refusal(s, "c a.c"),
            (outcome{117, "",
                     "maintain: Module a.c, version 1.1.1.2 is checked-out by bob\n"
                     "maintain: Unable to compress a.c\n"}));
  EXPECT_EQ(s.read(built.path()), old);
  EXPECT_THAT(store_files(s), ElementsAre(built.path().substr(3)));
}

TEST(rewrite, refuses_data_it_cannot_follow_and_changes_nothing) {
  const scratch s;
  fixture built = branched_fixture();
  built["1.1.1"].data = '\0' + be32(5) + be32(2);  // a deletion that ends before it starts
  const std::string old = built.install(s);
  EXPECT_EQ(refusal(s, "c a.c"), (outcome{117, "",
                                          "maintain: I/O error while copying a.c\n"
                                          "maintain: Unable to compress a.c\n"}));
  EXPECT_EQ(s.read(built.path()), old);
  EXPECT_EQ(s.time(built.path()), storage_time);
  EXPECT_EQ(s.mode(built.path()), 0444U);
  EXPECT_THAT(store_files(s), ElementsAre(built.path().substr(3)));
}

TEST(rewrite, refuses_a_tree_that_loads_only_in_part) {
  const scratch s;
  fixture built = branched_fixture();
  std::string damaged = built.bytes();
  // The branch 1.1.1.1 loses its trailer, so the versions on it cannot be found.
  const std::size_t trailer = built["1.1.1.1"].sequence_end - 44;
  damaged.replace(trailer, 4, std::string(4, '\0'));
  s.write(built.path(), damaged);
  for (const std::string command : {"c a.c", "e a.c -v1.0 -cnew", "p a.c -v1.2"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(refusal(s, command), (outcome{117, "", "maintain: Unable to process module a.c\n"}));
    EXPECT_EQ(s.read(built.path()), damaged);
  }
}

TEST(edit, changes_one_comment_and_nothing_else) {
  const scratch s;
  fixture built = branched_fixture();
  // A lock makes compress refuse the module but does not stop an edit, which has to keep the lock
  // time.
  built["1.1.2"].locked_by = "bob";
  const std::string old = built.install(s);
  const std::string long_comment = repeated("0123456789", 30);
  // The cases run on one file in turn, so each replaces the comment before it. The 300 characters
  // are cut to the 255 that a one-byte length can hold, and without -c the comment becomes empty.
  const struct {
    std::string options, comment;
  } cases[] = {{"-v1.1.1 '-cA new comment'", "A new comment"},
               {"-v1.1.1 -c" + long_comment, long_comment.substr(0, 255)},
               {"-v1.1.1", ""}};
  for (const auto& [options, comment] : cases) {
    SCOPED_TRACE(options);
    EXPECT_EQ(s.run("maintain e a.c " + options),
              (outcome{0, "maintain: Module a.c comment changed\n", ""}));
    std::string expected = history_of(old);
    // The old comment of 1.1.1 is empty, so the new one is inserted after the 5 characters of "ann
    // '". The two blanks in front keep the search off the sequence lines, and the one behind keeps
    // it off 1.1.1.1.
    expected.replace(expected.find("ann '", expected.find("  1.1.1 ")) + 5, 0, comment);
    EXPECT_EQ(history_of(s.read(built.path())), expected);
    EXPECT_EQ(s.time(built.path()), storage_time);
    EXPECT_EQ(s.mode(built.path()), 0444U);
  }
  EXPECT_EQ(s.log(), std::vector<std::string>{});
  built.expect_all_versions(s);
}

TEST(rewrite, compress_and_edit_need_no_owner_and_purge_does) {
  scratch s;
  s.environment.erase("USER");
  fixture built = branched_fixture();
  built.install(s);
  EXPECT_EQ(s.run("maintain c a.c"), (outcome{0, "maintain: Module a.c compressed\n", ""}));
  EXPECT_EQ(s.run("maintain e a.c -v1.2 -cx"),
            (outcome{0, "maintain: Module a.c comment changed\n", ""}));
  // A missing owner gives its status even without -q, whereas a refused module gives 0 there.
  EXPECT_EQ(s.run("maintain p a.c -v1.2"),
            (outcome{104, "", "maintain: No owner id given for modules\n"}));
  built["1.2"].comment = "x";
  EXPECT_EQ(history_of(s.read(built.path())), history_of(built.bytes()));
}

TEST(edit, needs_a_version_that_exists) {
  const scratch s;
  fixture built = branched_fixture();
  const std::string old = built.install(s);
  for (const std::string options : {"", "-v1.7", "-v1.1.3"}) {
    EXPECT_EQ(refusal(s, "e a.c -cx " + options),
              (outcome{117, "", "maintain: Unable to edit a.c\n"}))
        << options;
  }
  EXPECT_EQ(refusal(s, "e a.c -v1.1-1.2"),
            (outcome{109, "", "maintain: Version number of a.c contains an illegal range\n"}));
  EXPECT_EQ(s.read(built.path()), old);
}

TEST(rewrite, stopped_midway_leaves_the_file_as_it_was) {
  for (const bool is_killed : {true, false}) {
    SCOPED_TRACE(is_killed ? "killed" : "failing");
    const scratch s;
    fixture built = branched_fixture();
    // The copy fits under the limit of 2048 bytes, and the file with the longer comment does not.
    built["1.3"].text += std::string(2000 - built.bytes().size(), 'x') + "\n";
    const std::string before = built.install(s);
    const std::string edit = "maintain e a.c -v1.1.1 -c" + std::string(255, 'c');
    // Programs started by the shell inherit an ignored signal, so with the trap the write past the
    // limit returns an error and maintain can clean up itself. Without it the signal ends the
    // program, and the shell reports 128 plus its number.
    const outcome stopped = s.shell((is_killed ? "" : "trap '' XFSZ; ") + "ulimit -f 2; "s + edit);
    if (is_killed) {
      EXPECT_EQ(stopped.status, 128 + SIGXFSZ);
      // This byte is 0 in the finished file of the first test. It has to be read before the
      // checkout, which repairs the file, so that the checks below hold for both cases.
      EXPECT_EQ(s.read(built.path())[4], 5);
      EXPECT_EQ(s.run("checkout -r a.c=old -v1.0").err,
                "checkout: Damaged storage file for a.c repaired\n");
    } else {
      EXPECT_EQ(stopped.status, 0);
      EXPECT_THAT(stopped.err, EndsWith("maintain: Unable to edit a.c\n"));
      EXPECT_EQ(s.mode(built.path()), 0444U);
    }
    EXPECT_EQ(s.read(built.path()), before);
    EXPECT_EQ(s.time(built.path()), storage_time);
    EXPECT_THAT(store_files(s), ElementsAre(built.path().substr(3)));
    built.expect_all_versions(s);
  }
}

}  // namespace
}  // namespace rq::test
