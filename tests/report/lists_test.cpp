/*
 * Checks the report commands that deal with group and release files. With g and r a holder is
 * given and its members are listed; ig and ir go the other way, from a module to the holders that
 * name it. The class writes the same five files anew for each test, so a damaged file added by one
 * test can't disturb another.
 */
#include "tests/support/scratch.h"

namespace rq::test {
namespace {

class lists : public testing::Test {
 protected:
  lists() {
    s.write("rq/proj.grp", "# the project\r\nb.c\r\na.c\r\n");
    s.write("rq/other.grp", "a.c # and a comment\r\n");
    s.write("rq/rel1.rel", "a.c 1.2\r\nb.c 1.0.1\r\n");
    s.write("rq/rel2.rel", "#\r\na.c 1.0 # first\r\n");
    s.write("rq/empty.grp", "# nothing yet\r\n");
  }

  scratch s;
};

TEST_F(lists, prints_the_members_of_a_group_or_release) {
  // An extension in the name outranks the command letter: g prints rel1.rel with its versions,
  // whereas r with plain proj looks for a release and ends with 107. A refused sort or report
  // pattern costs a message but not the list, and an empty group is no failure either.
  const struct {
    std::string arguments;
    outcome expected;
  } cases[] = {
      {"g -fgproj", {0, "a.c\nb.c\n"}},
      {"g -fgproj -s-m", {0, "b.c\na.c\n"}},
      {"G -fgproj -s+m", {0, "a.c\nb.c\n"}},
      {"r -frrel1", {0, "a.c 1.2\nb.c 1.0.1\n"}},
      {"r -frrel1 -s-", {0, "a.c 1.2\nb.c 1.0.1\n"}},
      {"g -fgrel1.rel", {0, "a.c 1.2\nb.c 1.0.1\n"}},
      {"r -fgproj.grp", {0, "a.c\nb.c\n"}},
      {"g -fgproj -sd", {0, "a.c\nb.c\n", "report: Invalid sort pattern d supplied\n"}},
      {"g -fgproj -gm", {0, "a.c\nb.c\n", "report: Invalid report pattern m supplied\n"}},
      {"g -fgempty", {0, "", "report: Group/release empty is empty\n"}},
      {"g -fgnone", {107, "", "report: Can't find group/release file none\n"}},
      {"r -frproj", {107, "", "report: Can't find group/release file proj\n"}},
      {"g -fgproject12", {107, "", "report: Can't find group/release file project12\n"}},
      {"g -q -fgnone", {107}},
  };
  for (const auto& [arguments, expected] : cases) {
    SCOPED_TRACE(arguments);
    EXPECT_EQ(s.run("report " + arguments), expected);
  }
  // Listing a group reads what follows the name, so x is an error here, although a search through
  // groups for a.c would pass over it.
  s.write("rq/bad.grp", "a.c x\r\n");
  EXPECT_EQ(s.run("report g -fgbad"),
            (outcome{105, "", "report: Error processing group/release file bad.grp\n"}));
}

TEST_F(lists, names_the_groups_and_releases_that_hold_a_module) {
  const struct {
    std::string arguments, expected, error;
  } cases[] = {
      {"ig a.c", "a.c\n  other\n  proj\n  2 groups reference this module\n"},
      {"ig src/B.C", "b.c\n  proj\n  1 group references this module\n"},
      {"ig c.c", "c.c\n  No groups reference this module\n"},
      {"ig a.c -s-g", "a.c\n  proj\n  other\n  2 groups reference this module\n"},
      {"ir a.c", "a.c\n  rel1 1.2\n  rel2 1.0\n  2 releases reference this module\n"},
      {"ir a.c b.c -s-r",
       "a.c\n  rel2 1.0\n  rel1 1.2\n  2 releases reference this module\n"
       "b.c\n  rel1 1.0.1\n  1 release references this module\n"},
      {"ir c.c", "c.c\n  No releases reference this module\n"},
      {"ig a.c -sr", "a.c\n  other\n  proj\n  2 groups reference this module\n",
       "report: Invalid sort pattern r supplied\n"},
  };
  for (const auto& [arguments, expected, error] : cases) {
    SCOPED_TRACE(arguments);
    EXPECT_EQ(s.run("report " + arguments), (outcome{0, expected, error}));
  }
}

// Only the line that names the module is read as far as its version.
TEST_F(lists, stops_at_a_damaged_release_file) {
  s.write("rq/zz.rel", "a.c 1.x\r\n");
  // Holders are read in name order, so rel1 and rel2 are printed before zz.rel fails, and the
  // closing count for a.c is left out. The run then goes on to c.c and returns 0; with -q the same
  // failure gives 119.
  EXPECT_EQ(s.run("report ir a.c c.c"),
            (outcome{0, "a.c\n  rel1 1.2\n  rel2 1.0\nc.c\n  No releases reference this module\n",
                     "report: Invalid argument\nreport: Error searching for module a.c\n"}));
  EXPECT_EQ(s.run("report ir -q a.c"), (outcome{119, "a.c\n  rel1 1.2\n  rel2 1.0\n"}));
}

}  // namespace
}  // namespace rq::test
