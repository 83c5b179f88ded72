/*
 * Runs the merge command on stores written from a fixture and checks what it prints, logs and
 * leaves in the store. A test adjusts the fixture, installs it in a scratch directory, keeps the
 * store's bytes where it must show that nothing changed, and then runs merge. Without -j or a
 * named file, merge only prints the union of the two tips. With either, it marks the branch as
 * merged and stores a version on the parent sequence if the text differs from that sequence's tip.
 * Tests that expect a version usually add it to the fixture, so that old and new are checked
 * together.
 */
#include <unistd.h>

#include <csignal>

#include "tests/support/fixture.h"

namespace rq::test {
namespace {

// The branch tip 1.0.1 and the main tip 1.1 both follow 1.0, so a merge of 1.0.1 goes onto 1.1 and
// a stored result becomes 1.2.
fixture two_tips(const std::string& parent, const std::string& branch) {
  fixture built("a.c");
  built.add("1.0", "root\n");
  built.add("1.0.1", branch);
  built.add("1.1", parent);
  return built;
}

// The first two rows show when the texts line up again after a difference. Three common lines, "c
// d e", are matched and kept once; a single common "c" is not, so "x c" and "b c" both stay.
TEST(merge, the_union_keeps_every_line_of_both) {
  const struct {
    std::string parent, branch, joined;
  } cases[] = {
      {lines_of("a x c d e"), lines_of("a b c d e"), lines_of("a x b c d e")},
      {lines_of("a x c"), lines_of("a b c"), lines_of("a x c b c")},
      {lines_of("a c d e"), lines_of("a b c d e f"), lines_of("a b c d e f")},
      {lines_of("a b c d e"), lines_of("a c d e"), lines_of("a b c d e")},
      {lines_of("a b"), lines_of("a b c"), lines_of("a b c")},
      {lines_of("a c d e"), lines_of("a " + std::string(1000, 'b') + " c d e"),
       lines_of("a " + std::string(1000, 'b') + " c d e")},
      {"a\r\nx", "a\r\ny", "a\r\nx\r\ny"},
      {"a\nb\nc\nd", "z", "a\nb\nc\nd\nz"},
      {"", "$change: no header$\n", "$change: no header$\n"},
  };
  for (const auto& [parent, branch, joined] : cases) {
    const scratch s;
    const std::string before = two_tips(parent, branch).install(s);
    // Printed text has no carriage returns and ends with a newline, whatever the stored text has:
    // "a\r\nx\r\ny" is printed as "a\nx\ny\n" but stored unchanged.
    std::string printed = joined + (joined.ends_with('\n') ? "" : "\n");
    std::erase(printed, '\r');
    EXPECT_EQ(s.must("merge a.c -v1.0.1"), printed);
    EXPECT_EQ(s.read("rq/a.%%c"), before);
    // A union that is the parent's text stores nothing.
    const bool is_parent = joined == parent;
    EXPECT_EQ(s.run("merge -j -q a.c -v1.0.1").out.empty(), is_parent);
    // When the union is the parent's text, as for "a b c d e" with "a c d e", the tip stays 1.1
    // and 1.2 cannot be checked out. Otherwise 1.2 holds the union and 1.3 must not exist.
    EXPECT_EQ(s.text_of("a.c", is_parent ? "1.1" : "1.2"), joined);
    EXPECT_EQ(s.text_of("a.c", is_parent ? "1.2" : "1.3"), "(check-out gave 115)");
  }
  const scratch s;
  // Keyword lines are compared as plain text, so the expanded and the bare form count as different
  // lines and both are kept.
  two_tips("$id: long value$\n1\n2\n3\n", "$id$\n1\n2\n3\n4\n").install(s);
  EXPECT_EQ(s.must("merge a.c -v1.0.1"), "$id: long value$\n$id$\n1\n2\n3\n4\n");
  // Every write to /dev/full fails for lack of space, and merge has to report that in its status.
  EXPECT_EQ(s.shell("merge -q a.c -v1.0.1 >/dev/full").status, 121);
}

// Checks the mark that a merge leaves in the record of the merged tip, which ends at sequence_end.
// The number merged to stands just before the last 44 bytes, at two bytes a part, and fills as
// many parts as the tip's own number has. For tip 1.1.2 and target 1.4 that is six bytes, three
// words, from end - 50 to end - 44. The record's last four bytes are a big-endian word in which
// the bit 0x20000000 must be set.
void expect_merged(const scratch& s, fixture& built, const std::string& tip,
                   const std::string& target) {
  const std::size_t end = built[tip].sequence_end, length = words(tip).size();
  const std::string stored = s.read("rq/a.%%c");
  EXPECT_EQ(stored.substr(end - 44 - length, length), words(target, length / 2));
  EXPECT_NE(be32_at(stored, end - 4) & 0x20000000, 0);
}

TEST(merge, onto_the_main_sequence) {
  const scratch s;
  fixture built = branched_fixture();
  built.install(s);
  EXPECT_EQ(s.must("merge -j a.c -v1.1.2 -c joined"),
            "merge: Module a.c merged, version 1.4, 1 insertion, 0 deletions\n");
  expect_merged(s, built, "1.1.2", "1.4");
  // A branch already merged is refused for the automatic union, but the merges from a named file
  // below are still accepted.
  EXPECT_EQ(s.run("merge -j a.c -v1.1.2").err,
            "merge: Branch of a.c already merged\nmerge: Merging of a.c aborted\n");

  s.write("mine", "by hand\n");
  s.must("merge a.c=mine -v1.1.2");
  EXPECT_EQ(s.run("merge a.c=mine -v1.1.2"),
            (outcome{0, "",
                     "merge: No new version created for a.c\nmerge: Branch of a.c merged to higher "
                     "sequence\n"}));
  expect_merged(s, built, "1.1.2", "1.5");
  // The figures after the user are bytes, lines, insertions and deletions. "by hand\n" has 8 bytes
  // in 1 line and replaces all 22 lines of 1.4. Merging it again stores nothing but is still
  // logged, with 0 and 0.
  EXPECT_THAT(s.log(),
              ElementsAre("<BM> a.c 1.4 1.1.2 ann 177 22 1 0 joined",
                          "<BM> a.c 1.5 1.1.2 ann 8 1 1 22", "<BM> a.c 1.5 1.1.2 ann 8 1 0 0"));
  EXPECT_EQ(s.read("mine"), "by hand\n");
  // Versions 1.4 and 1.5 were not added to the fixture, so this covers the versions that were
  // there before the merges.
  built.expect_all_versions(s);
}

// A merge that only prints, and a check-in from standard input, need no room in the directory
// they run in: their temporaries go elsewhere.
TEST(merge, and_standard_input_need_no_room_where_they_run) {
  if (::geteuid() != 0) GTEST_SKIP() << "switching accounts needs root";
  constexpr user_account ann{60001, 60001};
  scratch s;
  fixture built = branched_fixture();
  built.install(s);
  ASSERT_TRUE(s.work_where_nothing_can_be_added(ann, {}));
  const outcome printed = s.run("merge a.c -v1.1.2");
  EXPECT_EQ(printed.status, 0) << printed;
  EXPECT_THAT(printed.err, IsEmpty());
  EXPECT_THAT(printed.out, HasSubstr(built["1.1.2"].text.substr(0, 10)));
  EXPECT_EQ(s.run("checkin -q new.c=-", "hi\n"), (outcome{0, "checkin: Module new.c created\n"}));
  std::string stored = s.run("checkout -q -r new.c=-").out;
  std::erase(stored, '\r');
  EXPECT_EQ(stored, "hi\ncheckout: Module new.c, version 1.0 extracted\n");
}

TEST(merge, onto_a_branch_tip_in_every_layout) {
  const struct {
    const char* layout;
    void (*change)(fixture&);
    // Whether the record of the old branch tip keeps its place in the store when the next version
    // is added. With 16 free bytes it does, with 7 it does not.
    bool tail_stays;
  } cases[] = {
      {"the delta makes room", [](fixture&) {}, true},
      {"there was room", [](fixture& f) { f["1.1.2"].free_bytes = 16; }, true},
      {"too little room", [](fixture& f) { f["1.1.2"].free_bytes = 7; }, false},
      {"the tip stays whole", [](fixture& f) { f["1.1.2"].text = "x\n"; }, false},
      {"no slot", [](fixture& f) { f["1.1.2"].has_spare_slot = false; }, false},
      {"binary", [](fixture& f) { f.binary = true; }, false},
      {"at the main tip",
       [](fixture& f) {
         f.versions.resize(6);
         f["1.1.2"].free_bytes = 1;
       },
       false},
      {"beyond the main tip's number", [](fixture& f) { f["1.1.2"].number = "7.1.2"; }, true},
  };
  for (const auto& [layout, change, tail_stays] : cases) {
    SCOPED_TRACE(layout);
    const scratch s;
    fixture built = branched_fixture();
    change(built);
    built.install(s);
    // Taken by position because the last layout renumbers 1.1.2 to 7.1.2, and copied because the
    // fixture gains versions in the loop.
    const fixture_version tip = built.versions[5];
    std::string text = tip.text;
    for (const char last : {'3', '4', '5'}) {
      // The union comes first, while the branch is not yet merged.
      if (last == '3' && !built.binary) {
        // The run without -j stores nothing, so its output can serve as the expected text of the
        // version that the next run stores.
        text = s.must("merge a.c -v1.1.1.2");
        s.must("merge -j a.c -v1.1.1.2");
      } else {
        // The text grows by a line in each round, so no round repeats the tip and each one creates
        // a version.
        s.write("mine", text += "more\n");
        s.must("merge a.c=mine -v1.1.1.2");
      }
      const std::string number = tip.number.substr(0, 4) + last;
      if (last == '3') {
        // Ten bytes are compared: three two-byte parts of the number and two more words, starting
        // 44 + 6 bytes before the old end. The match must equal tail_stays, so a record expected
        // to move must not show these bytes here. Later rounds skip this, as the layout describes
        // the store before the first merge.
        EXPECT_EQ(s.read("rq/a.%%c").substr(tip.sequence_end - 50, 10) ==
                      words(number) + be16(3) + be16(3),
                  tail_stays);
      }
      expect_merged(s, built, "1.1.1.2", number);
      built.add(number, text);
      built.expect_all_versions(s);
    }
    s.check_in("a.c", "an ordinary check-in\n");
    built.expect_all_versions(s);
  }
}

// Twenty lines, with a line of its own in front of line `place` for each label.
std::string twenty_lines_and(const std::vector<std::pair<int, std::string>>& additions) {
  std::string text = numbered_lines(20);
  for (const auto& [place, label] : additions) {
    // The place must name a line of the text, otherwise find gives npos and insert throws. With
    // two labels for one place, the later one ends up second, directly in front of the line.
    text.insert(text.find("line " + std::to_string(place) + "\n"), label + "\n");
  }
  return text;
}

TEST(merge, joins_a_branch_to_a_branch_tip_by_every_means) {
  const struct {
    const char* parent_kind;
    void (*change)(fixture&);
    const char *tip, *parent_tip, *target;
  } cases[] = {
      {"a branch of the main sequence", [](fixture&) {}, "1.1.1.2", "1.1.2", "1.1.3"},
      {"a branch at the main tip", [](fixture& f) { f.versions.resize(6); }, "1.1.1.2", "1.1.2",
       "1.1.3"},
      {"a branch of a branch",
       [](fixture& f) {
         f.add("1.1.1.1.1", twenty_lines_and({{9, "nested"}}));
         // The empty text is a placeholder: the loop below gives the tip its real text before the
         // store is installed.
         f.add("1.1.1.1.2", "");
       },
       "1.1.1.1.2", "1.1.1.2", "1.1.1.3"},
      {"a branch whose tip starts the merged one",
       [](fixture& f) {
         f.add("1.1.2.1", twenty_lines_and({{9, "nested"}}));
         f.add("1.1.2.2", "");
       },
       "1.1.2.2", "1.1.2", "1.1.3"},
      {"the main sequence", [](fixture&) {}, "1.1.2", "1.3", "1.4"},
      {"the main sequence, from its tip", [](fixture& f) { f.add("1.3.1", ""); }, "1.3.1", "1.3",
       "1.4"},
  };
  const std::string branch_text = twenty_lines_and({{17, "branch"}});
  const std::string parent_text = twenty_lines_and({{4, "parent"}});
  const std::string joined = twenty_lines_and({{4, "parent"}, {17, "branch"}});
  for (const auto& [parent_kind, change, tip, parent_tip, target] : cases) {
    for (const std::string means : {"", "-j", "=mine", "=same"}) {
      SCOPED_TRACE(parent_kind + (" by " + means));
      const scratch s;
      fixture built = branched_fixture();
      change(built);
      built[tip].text = branch_text;
      built[parent_tip].text = parent_text;
      const std::string before = built.install(s);
      s.write("mine", joined + "by hand\n");
      s.write("same", parent_text);
      const std::string command =
          means.starts_with('=') ? "merge a.c" + means : "merge a.c " + means;
      const outcome result = s.run(command + " -v" + tip + " -c joined");
      if (means.empty()) {
        EXPECT_EQ(result, (outcome{0, joined}));
        EXPECT_EQ(s.read("rq/a.%%c"), before);
        continue;
      }
      const bool changes = means != "=same";
      // Insertions are counted against the parent's tip. The union adds only the "branch" line,
      // while "mine" adds that and "by hand".
      const std::string insertions = means == "-j" ? "1 insertion" : "2 insertions";
      const outcome expected =
          changes ? outcome{0, "merge: Module a.c merged, version "s + target + ", " + insertions +
                                   ", 0 deletions\n"}
                  : outcome{0, "",
                            "merge: No new version created for a.c\nmerge: Branch of a.c merged "
                            "to higher sequence\n"};
      EXPECT_EQ(result, expected);
      expect_merged(s, built, tip, changes ? target : parent_tip);
      if (!changes) {
        // The mark checked above was written into the store, yet the file keeps its time when no
        // version was added.
        EXPECT_EQ(s.time("rq/a.%%c"), storage_time);
      }
      EXPECT_THAT(s.log(), ElementsAre(HasSubstr("<BM> a.c "s + (changes ? target : parent_tip) +
                                                 " " + tip + " ann")));
      if (changes) built.add(target, means == "-j" ? joined : s.read("mine"));
      built.expect_all_versions(s);
      s.check_in("a.c", "an ordinary check-in\n");
      built.expect_all_versions(s);
      EXPECT_EQ(s.text_of("a.c"), "an ordinary check-in\n");
    }
  }
}

// The store cannot grow past two kilobytes, but the new version takes it there. Killed, the merge
// leaves its state byte and journal; failing, it undoes the change itself.
TEST(merge, stopped_midway_leaves_the_file_as_it_was) {
  const struct {
    const char* tip;
    // The value expected in the fifth byte of the store after a kill: 10 for a merge onto the main
    // sequence, 11 for one onto a branch. It also selects the expected version number below.
    int state;
    bool binary;
  } cases[] = {
      {"1.1.2", 10, false}, {"1.1.1.2", 11, false}, {"1.1.2", 10, true}, {"1.1.1.2", 11, true}};
  const std::string big = numbered_lines(80, "a longer line");
  for (const auto& [tip, state, binary] : cases) {
    for (const bool is_killed : {true, false}) {
      SCOPED_TRACE(tip + (is_killed ? " killed"s : " failing"s) + (binary ? " binary" : ""));
      const scratch s;
      fixture built = branched_fixture();
      built.binary = binary;
      const std::string before = built.install(s);
      s.write("mine", big);
      const std::string merge = "merge a.c=mine -v"s + tip;
      // An ignored signal stays ignored in the programs a shell starts. With the trap, the write
      // past the limit fails and merge can clean up; without it, SIGXFSZ kills merge.
      const outcome stopped =
          s.shell((is_killed ? "" : "trap '' XFSZ; ") + "ulimit -f 2; "s + merge);
      if (is_killed) {
        EXPECT_EQ(stopped.status, 128 + SIGXFSZ);
        EXPECT_EQ(s.read("rq/a.%%c")[4], state);
        // The next command to open the store, here a check-out of an old version, performs the
        // repair.
        EXPECT_EQ(s.run("checkout -r a.c=old -v1.0").err,
                  "checkout: Damaged storage file for a.c repaired\n");
      } else {
        // Without -q a failure shows only in the message, and the status remains 0.
        EXPECT_EQ(stopped.status, 0);
        EXPECT_THAT(stopped.err, EndsWith("merge: Module a.c not checked-in\nmerge: Merging of "
                                          "a.c aborted\n"));
      }
      EXPECT_EQ(s.read("rq/a.%%c"), before);
      EXPECT_FALSE(s.exists("rq/a.bak"));
      built.expect_all_versions(s);

      // Without the limit the same merge must now succeed, so the restored store is usable and not
      // merely equal in its bytes.
      s.must(merge);
      built.add(state == 10 ? "1.4" : "1.1.3", big);
      built.expect_all_versions(s);
    }
  }
}

TEST(merge, refusals_change_nothing) {
  const std::string aborted = "\nmerge: Merging of a.c aborted";
  const struct {
    std::string arguments;
    // Null leaves the fixture as it is. The other rows prepare the obstacle, such as a main tip
    // numbered 1.65534, for which no further number is accepted.
    void (*change)(fixture&);
    std::string message;
    int result;
  } cases[] = {
      {"a.c", nullptr, "Version number of a.c is not a branch", 109},
      {"a.c -v1.2", nullptr, "Version number of a.c is not a branch", 109},
      {"a.c -v1.9.1", nullptr, "Version number of a.c is not a branch", 109},
      {"a.c -vt1/1/91", nullptr, "Version number of a.c is unacceptable", 109},
      {"a.c -v1.1.1", nullptr, "Version number of a.c is not the end of a sequence", 109},
      {"a.c -v1.1.7", nullptr, "I/O error while processing differences" + aborted, 121},
      {"a.c -v1.1.2", [](fixture& f) { f["1.1.2"].locked_by = "ann"; },
       "You already have module a.c checked out", 104},
      {"a.c -v1.1.2", [](fixture& f) { f["1.3"].locked_by = "bob"; },
       "Module a.c already checked out by bob", 104},
      {"a.c -v1.1.2", [](fixture& f) { f["1.3"].number = "1.65534"; },
       "Version number of a.c is unacceptable", 109},
      {"a.c -v1.1.2", [](fixture& f) { f.binary = true; },
       "Unable to automatically merge binary module a.c" + aborted, 121},
      {"a.c=rq/a.%%c -v1.1.2", [](fixture& f) { f.binary = true; },
       "Unable to open redirect file rq/a.%%c" + aborted, 121},
      {"a.c -v1.1.2", [](fixture& f) { f["1.3"].number = "2.0.0.0"; },
       "Unable to check-in module a.c" + aborted, 121},
      {"a.c -v1.1.1.2", [](fixture& f) { f["1.1.2"].merged_to = "1.9"; },
       "Version number of a.c is unacceptable" + aborted, 121},
      {"a.c -v1.1.2", [](fixture& f) { f["1.1.1.1"].number = "1.65535"; }, "Merging of a.c aborted",
       121},
  };
  for (const auto& [arguments, change, message, result] : cases) {
    const scratch s;
    fixture built = branched_fixture();
    if (change != nullptr) change(built);
    const std::string before = built.install(s);
    EXPECT_EQ(s.run("merge -j " + arguments), (outcome{0, "", "merge: " + message + "\n"}));
    // With -q the message gives way to the status. This run uses the same store as the one before,
    // and the comparison below covers both.
    EXPECT_EQ(s.run("merge -q -j " + arguments), outcome{result});
    EXPECT_EQ(s.read("rq/a.%%c"), before);
  }
}

}  // namespace
}  // namespace rq::test
