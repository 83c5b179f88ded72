/*
 * Runs "report h" on module files in a scratch directory and compares each outcome whole: the
 * code, the printed report and the error text. Except where a test checks files in by command,
 * modules are built in memory and then written out, so a change to a version must be made before
 * install. The history class gives each of its tests such a module and checks afterwards that the
 * report left the file alone.
 */
#include "store/base/characters.h"
#include "tests/support/fixture.h"

namespace rq::test {
namespace {

// Twenty words of nine letters: at column 4 they wrap into lines of seven, seven and six.
const std::string long_comment = [] {
  std::string text = "abcdefghi";
  for (int i = 1; i < 20; ++i) text += " abcdefghi";
  return text;
}();
const std::string comment_lines = [] {
  // Seven words and six blanks are 69 characters and end at column 73 behind the indent of 4; an
  // eighth word would end at 83, past the 78 columns of a line. The words are all alike, so the
  // same prefix serves for both full lines.
  const std::string seven = long_comment.substr(0, 69);
  return "    " + seven + "\n    " + seven + "\n    " + long_comment.substr(0, 59) + '\n';
}();

const std::string locked_at = " 11/13/91 2:40:00";

std::string line(const std::string& indent, const std::string& version, const std::string& day,
                 const std::string& lock = "") {
  return indent + version + ", 04/" + day + "/91 9:05:03" + lock + ", ann\n";
}

// 1.0 to 1.3 with the branch 1.1.1, 1.1.2 merged into 1.2, the branch 1.1.1.1, 1.1.1.2 locked by
// bob, and the main sequence locked by cy.
class history : public testing::Test {
 protected:
  history() {
    built["1.0"].comment = "first";
    built["1.3"].comment = long_comment;
    built["1.1.2"].merged_to = "1.2";
    built["1.1.1.2"].locked_by = "bob";
    built["1.3"].locked_by = "cy";
    stored = built.install(s);
  }
  // Runs after every test of the class, while the members still exist, so a report that rewrote
  // the file, touched its time or lifted its read-only mode fails even if its text was right.
  ~history() override {
    EXPECT_EQ(s.read(built.path()), stored);
    EXPECT_EQ(s.time(built.path()), storage_time);
    EXPECT_EQ(s.mode(built.path()), 0444U);
  }

  scratch s;
  fixture built = branched_fixture();
  std::string stored;
};

TEST_F(history, prints_the_versions_asked_for) {
  const std::string main_tip = line("  ", "1.3", "14", locked_at) + comment_lines;
  const std::string merged = "  branch (merged to 1.2):\n", locked = "    branch (out):\n";
  // A single version is headed "out" if it is locked itself, so 1.1 gives plain "a.c:", while a
  // range is headed by the state of the module even where it prints just 1.0. A range of dates
  // takes in its first day but ends before 9:05:03 of its last: 04/09/91-04/12/91 has 1.1.1 of the
  // 9th and not 1.1.2 of the 12th.
  const struct {
    std::string arguments, expected;
  } cases[] = {
      {"", "a.c (out):\n" + main_tip},
      {"-v1.1", "a.c:\n" + line("  ", "1.1", "08")},
      {"-v1.1.1.2", "a.c (out):\n" + line("  ", "1.1.1.2", "11", locked_at)},
      {"-vall", "a.c (out):\n" + line("  ", "1.0", "07") + "    first\n" + line("  ", "1.1", "08") +
                    merged + line("    ", "1.1.1", "09") + locked +
                    line("      ", "1.1.1.1", "10") + line("      ", "1.1.1.2", "11", locked_at) +
                    line("    ", "1.1.2", "12") + line("  ", "1.2", "13") + main_tip},
      {"-v1.1.1.2-1.2", "a.c (out):\n" + merged + locked +
                            line("      ", "1.1.1.2", "11", locked_at) +
                            line("    ", "1.1.2", "12") + line("  ", "1.2", "13")},
      // A branch with nothing in the range has no header, and its branches move up a level.
      {"-v1.1.1.1-1.1.1.2", "a.c (out):\n  branch (out):\n" + line("    ", "1.1.1.1", "10") +
                                line("    ", "1.1.1.2", "11", locked_at)},
      {"-v1.2-", "a.c (out):\n" + line("  ", "1.2", "13") + main_tip},
      {"-v-1.0", "a.c (out):\n" + line("  ", "1.0", "07") + "    first\n"},
      {"-vt04/09/91-04/12/91", "a.c (out):\n" + merged + line("    ", "1.1.1", "09") + locked +
                                   line("      ", "1.1.1.1", "10") +
                                   line("      ", "1.1.1.2", "11", locked_at)},
      {"-vt04/13/91-", "a.c (out):\n" + line("  ", "1.2", "13") + main_tip},
      {"-vt04/09/91", "a.c:\n" + line("  ", "1.1.1", "09")},
      {"-vall -s-d", "a.c (out):\n" + main_tip + line("  ", "1.2", "13") + line("  ", "1.1", "08") +
                         merged + line("    ", "1.1.2", "12") + line("    ", "1.1.1", "09") +
                         locked + line("      ", "1.1.1.2", "11", locked_at) +
                         line("      ", "1.1.1.1", "10") + line("  ", "1.0", "07") + "    first\n"},
  };
  for (const auto& [arguments, expected] : cases) {
    SCOPED_TRACE(arguments);
    EXPECT_EQ(s.run("report h a.c " + arguments), (outcome{0, expected}));
  }
}

TEST_F(history, says_when_it_cannot_report) {
  // None of these selects a version: 1.7 is past the tip 1.3, and the dates lie after 04/14 and
  // before 04/07, the days of the newest and oldest versions.
  for (const std::string version : {"-v1.7", "-vt04/20/91", "-vt-04/01/91"}) {
    SCOPED_TRACE(version);
    EXPECT_EQ(s.run("report h a.c " + version + " b.c"),
              (outcome{0, "",
                       "report: Unable to report on module a.c\n"
                       "report: Module b.c is not a controlled module\n"}));
    // With -q the first module that fails ends the run and sets the code; without it the run goes
    // on to b.c and still returns 0.
    EXPECT_EQ(s.run("report h -q a.c " + version + " b.c"), outcome{119});
  }
  EXPECT_EQ(s.run("report h -q b.c a.c"), outcome{110});
}

TEST(history_damage, shows_what_could_be_read_and_says_the_rest_is_missing) {
  scratch s;
  fixture built = branched_fixture();
  std::string bytes = built.bytes();
  // Overwrites the bytes in place, so the length of the file and the positions of the other
  // records stay as they were.
  bytes.replace(built["1.1"].position + 24, 4, be32(30));  // no branch ends there
  s.write(built.path(), bytes);
  const std::string main = "a.c:\n" + line("  ", "1.0", "07") + line("  ", "1.1", "08") +
                           line("  ", "1.2", "13") + line("  ", "1.3", "14");
  EXPECT_EQ(s.run("report h a.c -vall"),
            (outcome{0, main, "report: Unable to report on module a.c\n"}));
  EXPECT_EQ(s.run("report h a.c -vall -q"), (outcome{119, main}));
  // The tip is reached without following the branch of 1.1, so the damage goes unnoticed and no
  // message appears.
  EXPECT_EQ(s.run("report h a.c"), (outcome{0, "a.c:\n" + line("  ", "1.3", "14")}));
}

TEST(history_header, names_what_the_module_is) {
  scratch s;
  fixture binary("b.c");
  binary.binary = binary.obsolete = true;
  binary.add("1.0", "\x01\x02");
  binary.add("1.1", "\x01\x03");
  binary["1.1"].locked_by = "cy";
  binary.install(s);
  fixture merged = branched_fixture("m.c");
  merged["1.1.2"].merged_to = "1.9";
  merged.install(s);
  EXPECT_EQ(s.run("report h b.c"),
            (outcome{0, "b.c (binary, obsolete, out):\n" + line("  ", "1.1", "08", locked_at)}));
  // The range takes in the branch at 1.1.1, since its versions sort between 1.1.1 and 1.1.2.
  // Nothing on it is locked or merged, so its header is bare.
  EXPECT_EQ(s.run("report h m.c -v1.1.1-1.1.2 -gv"),
            (outcome{0,
                     "m.c:\n  branch (merged to a nonexistent version):\n    1.1.1\n"
                     "    branch:\n      1.1.1.1\n      1.1.1.2\n    1.1.2\n"}));
}

// A check-in leaves the time of the lock in the version before it.
TEST(history_header, calls_a_module_out_only_when_its_tip_is) {
  scratch s;
  s.check_in("a.c", "one\n");
  s.check_in("a.c", "two\n");
  s.must("checkout a.c");
  EXPECT_EQ(s.must("report h a.c -v1.0 -gv"), "a.c:\n  1.0\n");
  EXPECT_EQ(s.must("report h a.c -v1.1 -gv"), "a.c (out):\n  1.1\n");
}

TEST(history_pattern, shapes_each_line) {
  scratch s;
  fixture built("p.c");
  built.add("1.0", "x\ny\n", "fix");
  built.add("1.1", "x\ny\nz\n");
  built.install(s);
  // Literal text waits for a field that has something to print: 1.1 has no comment, so its comma
  // is dropped unless a backslash marks it. A tab fills up to the next multiple of five: "  1.0"
  // ends at 5 and "  1.0:2" at 7, and both go on to 10. The contents of 1.0 are four bytes in two
  // lines, hence 4/2.
  const struct {
    std::string arguments, expected;
  } cases[] = {
      {"-v1.0 -gx", "p.c:\n  1.0, 04/07/91 9:05:03, ann\n    fix\n"},
      {"-v1.1 -gx", "p.c:\n  1.1, 04/08/91 9:05:03, ann\n"},
      {"-v1.0 -g'm v'", "  p.c 1.0\n"},
      {"-v1.0 -g'V,C'", "p.c:\n  1.0,fix\n"},
      {"-v1.1 -g'v,c'", "p.c:\n  1.1\n"},
      {"-v1.1 -g'v\\,c'", "p.c:\n  1.1,\n"},
      {"-v1.0 -g'v\\tl'", "p.c:\n  1.0     2\n"},
      {"-v1.0 -g'v:l\\tv'", "p.c:\n  1.0:2   1.0\n"},
      {"-v1.0 -g'v\\nc'", "p.c:\n  1.0\n    fix\n"},
      {"-v1.0 -g's/l'", "p.c:\n  4/2\n"},
      {"-v1.0 -gd", "p.c:\n  04/07/91 9:05:03\n"},
  };
  for (const auto& [arguments, expected] : cases) {
    SCOPED_TRACE(arguments);
    EXPECT_EQ(s.run("report h p.c " + arguments), (outcome{0, expected}));
  }
  // One letter that the command does not know rejects the whole pattern, even beside a valid v;
  // the report falls back on its usual layout and still returns 0.
  for (const std::string pattern : {"y", "a", "vr"}) {
    SCOPED_TRACE(pattern);
    EXPECT_EQ(s.run("report h p.c -v1.1 -g" + pattern),
              (outcome{0, "p.c:\n  1.1, 04/08/91 9:05:03, ann\n",
                       "report: Invalid report pattern " + pattern + " supplied\n"}));
  }
}

// The pattern's dots are held back until the comment, and then reach the last column.
TEST(history_pattern, keeps_the_plus_of_a_split_word_in_the_last_column) {
  scratch s;
  fixture built("p.c");
  built.add("1.0", "x\n", std::string(100, 'w'));
  built.install(s);
  // The indent of 2 and the 75 dots fill columns 0 to 76, which leaves column 77 for the "+". The
  // next line has 4 blanks, 73 letters and a "+", again 78 in all, and the other 27 letters
  // follow.
  EXPECT_EQ(s.run("report h p.c -g" + std::string(75, '.') + 'c'),
            (outcome{0, "p.c:\n  " + std::string(75, '.') + "+\n    " + std::string(73, 'w') +
                            "+\n    " + std::string(27, 'w') + '\n'}));
}

TEST(history_sort, orders_the_versions_of_each_sequence) {
  scratch s;
  fixture built("s.c");
  for (const char* author : {"bob", "amy", "bob", "amy"}) {
    built.add("1." + std::to_string(built.versions.size()), "x\n").author = author;
  }
  built.install(s);
  // Later letters settle the ties of earlier ones: o-v gives amy's 1.3 and 1.1, then bob's 1.2 and
  // 1.0. Ties that are left, as with -o, keep the rising order of versions, and so does the whole
  // list when the pattern is refused.
  const struct {
    std::string sort, versions, error;
  } cases[] = {
      {"o-v", "1.3 1.1 1.2 1.0", ""},  {"-o", "1.0 1.2 1.1 1.3", ""},
      {"-v", "1.3 1.2 1.1 1.0", ""},   {"m", "1.0 1.1 1.2 1.3", ""},
      {"+", "1.0 1.1 1.2 1.3", ""},    {"dovdov", "1.0 1.1 1.2 1.3", "dovdov"},
      {"vm", "1.0 1.1 1.2 1.3", "vm"}, {"g", "1.0 1.1 1.2 1.3", "g"},
  };
  for (const auto& [sort, versions, error] : cases) {
    SCOPED_TRACE(sort);
    std::string expected = "s.c:\n";
    for (const std::string_view version : split(versions, " ")) {
      expected += "  " + std::string(version) + '\n';
    }
    EXPECT_EQ(
        s.run("report h s.c -vall -gv -s" + sort),
        (outcome{0, expected,
                 error.empty() ? "" : "report: Invalid sort pattern " + error + " supplied\n"}));
  }
}

}  // namespace
}  // namespace rq::test
