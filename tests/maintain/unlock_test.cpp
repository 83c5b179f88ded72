/*
 * Runs the maintain program's u operation against storage files that a fixture builds, and
 * compares the outcome with the same fixture after its lock is cleared. The tests share one
 * pattern: mark versions as locked, install the fixture, put a work file in place, run the
 * command, then look at the stored bytes, modes, log and directory. The last two tests cover what
 * becomes of the work file when it is a link or cannot be deleted.
 */
#include <unistd.h>

#include "tests/support/fixture.h"

namespace rq::test {
namespace {

// The percent signs are literal: this is the path below the scratch directory where the storage
// file of a.c lies.
constexpr const char* storage = "rq/a.%%c";

TEST(maintain_unlock, gives_the_tip_back_to_its_author_and_puts_the_work_file_away) {
  const struct {
    // With no version named, the lock on 1.3 goes and the log line has no number. Choosing 1.1.2
    // by number or by time puts the number into the log.
    std::string arguments, locked, logged;
  } cases[] = {{"a.c", "1.3", "<U> a.c bob"},
               {"a.c -v1.1.2", "1.1.2", "<U> a.c 1.1.2 bob"},
               {"a.c -vt'4/12/91 9:05'", "1.1.2", "<U> a.c 1.1.2 bob"}};
  for (const auto& [arguments, locked, logged] : cases) {
    SCOPED_TRACE(arguments);
    scratch s;
    s.environment["USER"] = "bob";
    fixture built = branched_fixture();
    built[locked].locked_by = "bob";
    built["1.2"].locked_by = "cy";  // not a tip: it does not count
    built.install(s);
    // Made writable first, so that the 0444 expected below has to come from the command itself.
    s.set_mode(storage, 0644);
    s.write("a.c", "work\n");
    EXPECT_EQ(s.must("maintain u " + arguments), "maintain: Module a.c unlocked\n");
    // Clearing the lock in the fixture and comparing all bytes shows that the unlock changed
    // nothing else in the storage file.
    built[locked].locked_by.clear();
    EXPECT_EQ(s.read(storage), built.bytes());
    EXPECT_EQ(s.time(storage), storage_time);
    EXPECT_EQ(s.mode(storage), 0444);
    EXPECT_FALSE(s.exists("a.c"));
    EXPECT_THAT(s.list("rq"), ElementsAre("a.%%c", "rq.log"));
    EXPECT_THAT(s.log(), ElementsAre(logged));
  }
}

TEST(maintain_unlock, keeps_the_work_file_read_only_with_k_and_the_mode_with_storage_access) {
  const scratch s;
  fixture built = branched_fixture();
  built["1.3"].locked_by = "** no owner **";
  built.install(s);
  s.set_mode(storage, 0644);
  s.write("a.c", "work\n");
  // With this setting the storage file stays at 0644, where the test above expects it back at
  // 0444.
  s.configure("storage_access write\n");
  EXPECT_EQ(s.must("maintain u -k a.c"), "maintain: Module a.c unlocked\n");
  EXPECT_EQ(s.read("a.c"), "work\n");
  EXPECT_EQ(s.mode("a.c"), 0444);
  EXPECT_EQ(s.mode(storage), 0644);
  built["1.3"].locked_by.clear();
  EXPECT_EQ(s.read(storage), built.bytes());
}

TEST(maintain_unlock, refuses_a_lock_that_is_not_there_or_not_yours) {
  const struct {
    const char* arguments;
    std::string message;
    int status;
  } cases[] = {{"a.c -v1.1.1.2", "Module a.c is not locked", 104},
               {"a.c -v1.1.2", "Module a.c not checked-out by you", 104},
               {"a.c -v1.2", "Unable to unlock non-terminal version of a.c", 109},
               {"a.c -v1.7", "Unable to process module a.c", 117},
               {"a.c -v1.2-1.3", "Version number of a.c contains an illegal range", 109},
               {"a.c -vt4/1/91-4/9/91", "Version number of a.c contains an illegal range", 109},
               {"a.c -vt1/1/99", "Unable to process module a.c", 117}};
  for (const auto& [arguments, message, status] : cases) {
    SCOPED_TRACE(arguments);
    scratch s;
    s.environment["USER"] = "bob";
    fixture built = branched_fixture();
    built["1.3"].locked_by = "bob";
    built["1.1.2"].locked_by = "cy";
    const std::string before = built.install(s);
    s.write("a.c", "work\n");
    // Without -q the refusal is printed and the status is 0; with -q nothing is printed and the
    // status carries the number.
    EXPECT_EQ(s.run("maintain u "s + arguments), (outcome{0, "", "maintain: " + message + "\n"}));
    EXPECT_EQ(s.run("maintain u -q "s + arguments), (outcome{status, "", ""}));
    EXPECT_EQ(s.read(storage), before);
    EXPECT_EQ(s.read("a.c"), "work\n");
    EXPECT_THAT(s.list("rq"), ElementsAre("a.%%c", "rq.log"));
    EXPECT_THAT(s.log(), IsEmpty());
  }
}

// A work file that is a link goes, and what it leads to keeps its mode.
TEST(put_away_work_file, deletes_a_link_and_leaves_its_target_as_it_was) {
  for (const char* command : {"checkin -q a.c -cnext", "maintain u -q a.c"}) {
    SCOPED_TRACE(command);
    const scratch s;
    s.write("a.c", "one\n");
    s.must("checkin -q a.c");
    s.must("checkout -q a.c");
    s.write("lib/a.c", "two\n");
    s.set_mode("lib/a.c", 0444);
    s.remove("a.c");
    s.shell("ln -s lib/a.c a.c");
    EXPECT_EQ(s.run(command).status, 0);
    EXPECT_FALSE(s.exists("a.c"));
    // test -L looks at the name itself without following it, so status 1 means that no link is
    // left.
    EXPECT_EQ(s.shell("test -L a.c").status, 1);
    EXPECT_EQ(s.read("lib/a.c"), "two\n");
    EXPECT_EQ(s.mode("lib/a.c"), 0444);
  }
}

// One that cannot be deleted stays read-only.
TEST(put_away_work_file, that_cannot_be_deleted_stays_read_only) {
  if (::geteuid() != 0) GTEST_SKIP() << "switching accounts needs root";
  constexpr user_account ann{60001, 60001};
  scratch s;
  s.write("shared/a.c", "one\n");
  s.must("checkin -q shared/a.c");
  s.must("checkout -q shared/a.c");
  s.set_mode("shared/a.c", 0444);
  // From here the commands run as ann inside shared, which is why the module is now plain a.c.
  ASSERT_TRUE(s.work_where_nothing_can_be_added(ann, {"shared/a.c"}));
  EXPECT_EQ(s.run("maintain u a.c").out, "maintain: Module a.c unlocked\n");
  EXPECT_EQ(s.read("shared/a.c"), "one\n");
  EXPECT_EQ(s.mode("shared/a.c"), 0444);
}

}  // namespace
}  // namespace rq::test
