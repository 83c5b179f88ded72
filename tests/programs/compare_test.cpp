/*
 * Runs the compare program on plain files and on stored modules in a scratch directory, and checks
 * its listing, messages and exit status. Texts are written straight into the scratch, checked in
 * by the real program, or built as a store by a fixture. Two of the tests also run checkin on the
 * same pair of texts, which ties the point where a comparison stops collapsing keywords to the one
 * where a check-in does. A test makes its own scratch, so no state passes from one to the next.
 */
#include "tests/support/fixture.h"

namespace rq::test {
namespace {

TEST(compare, short_and_long_listing) {
  const scratch s;
  s.write("old", "a\r\nb\r\nc\nd\ne\nf\ng\nh\ni\nj\nk\nl\n");
  s.write("new", "a\r\nB\r\nc\nd\ne\nh\ni\nj\nx\ny\nk\nl\nend");
  EXPECT_EQ(s.must("compare old new -y1"),
            "Compare of old vs. new\n\n"
            "Delete line 2 from old\n\n< b\n\n"
            "Insert 1 line after line 2 in old\n\n> B\n\n"
            "Delete lines 6 thru 7 from old\n\n< f\n< g\n\n"
            "Insert 2 lines after line 10 in old\n\n> x\n> y\n\n"
            "Insert 1 line after line 12 in old\n\n> end\n\n");
  // With nothing changed after g, the long listing indents common lines by two spaces only as far
  // as the last difference; h to l come out bare. The common line a keeps its CR, while the
  // changed b and B lose theirs.
  s.write("new", "a\r\nB\r\nc\nd\ne\nh\ni\nj\nk\nl\n");
  EXPECT_EQ(s.must("compare -l old new"),
            "Compare of old vs. new\n\n  a\r\n< b\n> B\n  c\n  d\n  e\n< f\n< g\nh\ni\nj\nk\nl\n");
  // Every write to /dev/full fails for lack of space, so a listing that cannot be written must
  // show in the exit status.
  EXPECT_EQ(s.shell("compare -q old new >/dev/full").status, 120);
}

// Held lines are cut into blocks of 82 bytes: here a CR ends a block, or the CR LF is a block.
TEST(compare, drops_a_line_end_cut_between_blocks) {
  const scratch s;
  // 81 letters and the CR make 82 bytes, which leaves the LF to the next block; 82 letters fill a
  // block, which leaves CR LF to the next. Neither may leave a CR in the listing.
  const std::string x(81, 'x'), y(82, 'y');
  s.write("old", x + "\r\n" + y + "\r\n");
  s.write("new", 'X' + x.substr(1) + "\r\n" + 'Y' + y.substr(1) + "\r\n");
  EXPECT_EQ(s.must("compare old new"),
            "Compare of old vs. new\n\nDelete lines 1 thru 2 from old\n\n< " + x + "\n< " + y +
                "\n\nInsert 2 lines after line 2 in old\n\n> X" + x.substr(1) + "\n> Y" +
                y.substr(1) + "\n\n");
}

TEST(compare, the_long_listing_stays_in_step_over_keywords) {
  const scratch s;
  fixture built("a.c");
  built.add("1.0", "$log$\n$version$\ngone $owner$\n1\n2\n3\nold\n4\n5\n6\n");
  built.add("1.1", "$log$\n$version$\n1\n2\n3\nnew\n4\n5\n6\n");
  built.install(s);
  // The range open at its end pairs 1.0 with 1.1. Common lines are printed with keywords expanded
  // for 1.0, so the one stored line $log$ becomes three, while the deleted line keeps $owner$ as
  // stored. Counting printed lines as stored ones would put the marks on the wrong lines.
  EXPECT_EQ(s.must("compare -l a.c -v1.0-"),
            "Compare of a.c version 1.0 vs. a.c version 1.1\n\n"
            "  $lgb$\n  1.0 04/07/91 ann\r\n  $lge$\n  $version: 1.0$\n< gone $owner$\n"
            "  1\n  2\n  3\n< old\n> new\n4\n5\n6\n");
}

// Where a check-in stops collapsing keywords, a comparison does too, so that it shows the change
// that the check-in would store. Here the line that may name nokeywords is the same in both texts.
TEST(compare, stops_collapsing_where_a_check_in_does) {
  const scratch s;
  const struct {
    std::string first_line;
    bool stops;
  } cases[] = {
      {"$NoKeywords$", true},
      {"$NOKEYWORDS: x$", true},
      {"cost $5 $NoKeywords$", true},
      {"$date$ $nokeywords$", true},
      // The second dollar sign closes $date$, so no keyword name follows the third.
      {"$date$nokeywords$", false},
  };
  int module = 0;
  for (const auto& [first_line, stops] : cases) {
    SCOPED_TRACE(first_line);
    const std::string expanded = first_line + "\n$Date: x$\n";
    const std::string collapsed = first_line + "\n$Date$\n";
    s.write("old", expanded);
    s.write("new", collapsed);
    EXPECT_EQ(s.must("compare old new"),
              "Compare of old vs. new\n\n" +
                  std::string(stops ? "Delete line 2 from old\n\n< $Date: x$\n\n"
                                      "Insert 1 line after line 2 in old\n\n> $Date$\n\n"
                                    : ""));
    // A fresh module name gives each case its own history. The second check-in then either
    // collapses the date, finds the stored text again and says so, or stores the expanded date as
    // a new text.
    const std::string name = "m" + std::to_string(++module) + ".c";
    s.check_in(name, collapsed);
    s.must("checkout " + name);
    s.write(name, expanded);
    EXPECT_EQ(s.run("checkin " + name).err,
              stops ? "" : "checkin: Module " + name + " is the same as previous version\n");
    EXPECT_EQ(s.text_of(name), stops ? expanded : collapsed);
  }
}

// The same where the line that may name nokeywords differs, and is held to be compared: a dollar
// sign that begins no keyword hides nothing behind it.
TEST(compare, stops_collapsing_on_a_changed_line_where_a_check_in_does) {
  const scratch s;
  const struct {
    std::string stored_line, work_line;
    bool stops;
  } cases[] = {
      {"cost $5 $NoKeywords$", "cost $6 $NoKeywords$", true},
      {"cost $5 $nokeywords: a$", "cost $6 $NOKEYWORDS:b$", true},
      {"a $date$nokeywords$", "b $date$nokeywords$", false},
      {"cost $5", "cost $6", false},
  };
  int module = 0;
  for (const auto& [stored_line, work_line, stops] : cases) {
    SCOPED_TRACE(work_line);
    const std::string name = "m" + std::to_string(++module) + ".c";
    s.check_in(name, stored_line + "\n1\n2\n3\n$Date$\n4\n5\n6\n");
    s.must("checkout " + name);
    s.write(name, work_line + "\n1\n2\n3\n$Date: x$\n4\n5\n6\n");
    EXPECT_EQ(
        s.must("compare " + name + " -v1.0 " + name),
        "Compare of " + name + " version 1.0 vs. " + name + "\n\nDelete line 1 from " + name +
            " version 1.0\n\n< " + stored_line + "\n\nInsert 1 line after line 1 in " + name +
            " version 1.0\n\n> " + work_line + "\n\n" +
            (stops ? "Delete line 5 from " + name + " version 1.0\n\n< $Date$\n\n" +
                         "Insert 1 line after line 5 in " + name + " version 1.0\n\n> $Date: x$\n\n"
                   : ""));
    // The first line differs in every case, so this check-in has something to store; only the form
    // of the date line tells whether collapsing stopped.
    s.must("checkin " + name);
    EXPECT_EQ(s.text_of(name),
              work_line + "\n1\n2\n3\n" + (stops ? "$Date: x$" : "$Date$") + "\n4\n5\n6\n");
  }
}

TEST(compare, forms_of_a_pair) {
  const scratch s;
  branched_fixture().install(s);
  fixture binary = branched_fixture("b.c");
  binary.binary = true;
  binary.install(s);
  // This is the work file that the pair without a second version reads. Only the headings of the
  // accepted pairs are checked, so it can be empty.
  s.write("a.c", "");
  for (const auto& [arguments, heading] : std::map<std::string, std::string>{
           {"a.c -v-1.2", "a.c version 1.0 vs. a.c version 1.2"},
           {"a.c -v1.2=1.1.1.2", "a.c version 1.2 vs. a.c version 1.1.1.2"},
           {"a.c -v1.1 a.c", "a.c version 1.1 vs. a.c"}}) {
    EXPECT_THAT(s.must("compare " + arguments), StartsWith("Compare of " + heading + "\n\n"));
  }

  // An empty aborted field marks a refusal that comes without the line naming the aborted pair;
  // those two rows have statuses of their own, and the others share 120.
  const struct {
    std::string arguments, message, aborted;
    int result;
  } refusals[] = {
      {"a.c", "Missing second module to compare a.c with", "", 103},
      {"a.c b.c -vt1/1/91", "Version number of a.c is unacceptable", "", 109},
      {"a.c -vall", "Version number of a.c contains an illegal range", "a.c with a.c", 120},
      {"a.c none", "No such file or directory\ncompare: Unable to open file none", "a.c with none",
       120},
      {"a.c -v1.0 c.c -v1.0", "Module c.c is not a controlled module", "a.c version 1.0 with c.c",
       120},
      {"a.c -v1.0-1.9", "I/O error while processing differences", "a.c version 1.0 with a.c", 120},
      {"b.c -v1.0-", "Unable to compare binary module b.c", "b.c version 1.0 with b.c", 120},
  };
  for (const auto& [arguments, message, aborted, result] : refusals) {
    EXPECT_EQ(s.run("compare " + arguments).err,
              "compare: " + message + "\n" +
                  (aborted.empty() ? "" : "compare: Compare of " + aborted + " aborted\n"));
    // Under -q the status alone has to tell the failure.
    EXPECT_EQ(s.run("compare -q " + arguments), outcome{result});
  }
}

}  // namespace
}  // namespace rq::test
