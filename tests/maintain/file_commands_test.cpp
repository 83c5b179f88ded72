/*
 * Runs the maintain commands that activate, obsolete, delete or rename a module, and compares what
 * they print, the files left in rq and the log lines with the expected ones. Each test fills a new
 * store with a branched module, and where needed with group and release files written by hand,
 * before it starts the command. Refusals are checked for what they leave alone as much as for
 * their messages. A refused plain run still ends with status 0, so the status of a failure is read
 * from a second run with -q.
 */
#include "tests/support/fixture.h"

namespace rq::test {
namespace {

constexpr const char* storage = "rq/a.%%c";

TEST(maintain_activate, flips_only_the_obsolete_flag_and_keeps_time_and_mode) {
  for (const bool was_obsolete : {false, true}) {
    for (const bool obsolete : {false, true}) {
      const scratch s;
      fixture built = branched_fixture();
      // All four pairs of old and new flag are run, so setting a flag that already has the wanted
      // value must give the same message and log line as a real change.
      built.obsolete = was_obsolete;
      built.install(s);
      // One word serves twice: "obsolete" gives the command "o" and the message "obsoleted",
      // "activate" gives "a" and "activated".
      const std::string word = obsolete ? "obsolete" : "activate";
      EXPECT_EQ(s.must("maintain " + word.substr(0, 1) + " a.c"),
                "maintain: Module a.c " + word + "d\n");
      // The expected bytes come from the same fixture with nothing but the flag changed, so a
      // difference anywhere else in the storage file fails.
      built.obsolete = obsolete;
      EXPECT_EQ(s.read(storage), built.bytes());
      EXPECT_EQ(s.time(storage), storage_time);
      EXPECT_EQ(s.mode(storage), 0444);
      EXPECT_THAT(s.log(), ElementsAre(obsolete ? "<O> a.c ann" : "<A> a.c ann"));
    }
  }
}

TEST(maintain_obsolete, takes_the_module_out_of_every_group) {
  const scratch s;
  branched_fixture().install(s);
  s.write("rq/g1.grp", "# mine\r\na.c\r\nb.c\r\n");
  // A comment line does not keep a group alive: without a.c no module is left in g2 and it is
  // deleted, while g1 keeps its comment and b.c.
  s.write("rq/g2.grp", "# only a.c\r\na.c\r\n");
  s.write("rq/g3.grp", "b.c\r\n");
  // A release that names the module does not hold back obsolete, as it does delete, and its line
  // stays.
  s.write("rq/r1.rel", "a.c 1.2\r\n");
  EXPECT_EQ(s.must("maintain o a.c"),
            "maintain: Module a.c deleted from group g1\n"
            "maintain: Module a.c deleted from group g2\n"
            "maintain: Group g2 deleted\n"
            "maintain: Module a.c obsoleted\n");
  EXPECT_EQ(s.read("rq/g1.grp"), "# mine\r\nb.c\r\n");
  EXPECT_FALSE(s.exists("rq/g2.grp"));
  EXPECT_EQ(s.read("rq/g3.grp"), "b.c\r\n");
  EXPECT_EQ(s.read("rq/r1.rel"), "a.c 1.2\r\n");
  EXPECT_THAT(s.log(),
              ElementsAre("<GR> a.c g1 ann", "<GR> a.c g2 ann", "<GD> g2 ann", "<O> a.c ann"));
}

// The groups already left stay left; the storage file is not changed.
TEST(maintain_obsolete, stops_at_a_group_that_cannot_be_rewritten) {
  const scratch s;
  const std::string before = branched_fixture().install(s);
  s.write("rq/g1.grp", "a.c\r\nb.c\r\n");
  s.write("rq/g2.grp", "a.c\r\nb.c\r\n");
  // g1 is rewritten before the run comes to this read-only group, so the failure falls between the
  // two.
  s.set_mode("rq/g2.grp", 0444);
  const outcome result = s.run("maintain o a.c");
  EXPECT_EQ(result.out, "maintain: Module a.c deleted from group g1\n");
  EXPECT_THAT(result.err, EndsWith("maintain: Unable to obsolete a.c\n"));
  EXPECT_EQ(s.read(storage), before);
  EXPECT_EQ(s.read("rq/g1.grp"), "b.c\r\n");
  EXPECT_EQ(s.read("rq/g2.grp"), "a.c\r\nb.c\r\n");
  EXPECT_THAT(s.log(), ElementsAre("<GR> a.c g1 ann"));
  s.set_mode("rq/g1.grp", 0444);
  EXPECT_EQ(s.run("maintain o -q a.c"), (outcome{105, "", ""}));
}

// Each locked sequence is named with the user who holds it; a merged branch cannot be held.
TEST(maintain_obsolete, delete_and_rename_refuse_a_module_with_a_checked_out_version) {
  for (const std::string command : {"o a.c", "d a.c", "r a.c b.c"}) {
    SCOPED_TRACE(command);
    const scratch s;
    fixture built = branched_fixture();
    built["1.3"].locked_by = "bob";
    built["1.1.2"].locked_by = "cy";
    built["1.1.1.2"].merged_to = "1.1.2";
    const std::string before = built.install(s);
    s.write("rq/g1.grp", "a.c\r\n");
    const std::string verb = command[0] == 'o'   ? "obsolete"
                             : command[0] == 'd' ? "delete"
                                                 : "rename";
    // The versions are named in their own order, 1.1.2 before 1.3, not in the order the locks were
    // set above.
    EXPECT_EQ(s.run("maintain " + command),
              (outcome{0, "",
                       "maintain: Module a.c, version 1.1.2 is checked-out by cy\n"
                       "maintain: Module a.c, version 1.3 is checked-out by bob\n"
                       "maintain: Unable to " +
                           verb + " a.c\n"}));
    EXPECT_EQ(s.read(storage), before);
    EXPECT_EQ(s.read("rq/g1.grp"), "a.c\r\n");
    EXPECT_THAT(s.log(), IsEmpty());
  }
}

TEST(maintain_delete, removes_the_file_and_its_group_lines) {
  const scratch s;
  branched_fixture().install(s);
  s.write("rq/g1.grp", "a.c\r\nb.c\r\n");
  s.write("rq/r1.rel", "b.c 1.0\r\n");
  EXPECT_EQ(s.must("maintain d a.c"),
            "maintain: Module a.c deleted from group g1\nmaintain: Module a.c deleted\n");
  // Only the storage file goes; r1 lists b.c alone and so does not stand in the way.
  EXPECT_THAT(s.list("rq"), ElementsAre("g1.grp", "r1.rel", "rq.log"));
  EXPECT_EQ(s.read("rq/g1.grp"), "b.c\r\n");
  EXPECT_THAT(s.log(), ElementsAre("<GR> a.c g1 ann", "<D> a.c ann"));
}

// The releases are looked at before any group is touched.
TEST(maintain_delete, refuses_a_module_that_a_release_holds_and_changes_nothing) {
  const scratch s;
  const std::string before = branched_fixture().install(s);
  s.write("rq/g1.grp", "a.c\r\n");
  s.write("rq/r1.rel", "a.c 1.1.2\r\n");
  s.write("rq/r2.rel", "# none\r\nb.c 1.0\r\n");
  EXPECT_EQ(s.run("maintain d a.c"),
            (outcome{0, "",
                     "maintain: Module a.c, version 1.1.2 is in release r1\n"
                     "maintain: Unable to delete a.c\n"}));
  EXPECT_EQ(s.read(storage), before);
  EXPECT_EQ(s.read("rq/g1.grp"), "a.c\r\n");
  EXPECT_THAT(s.log(), IsEmpty());
  EXPECT_EQ(s.run("maintain d -q a.c"), (outcome{117, "", ""}));
}

}  // namespace
}  // namespace rq::test
