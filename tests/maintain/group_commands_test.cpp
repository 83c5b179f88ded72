/*
 * Runs the maintain commands that put modules into group and release files and take them out, and
 * checks the text of those files, the messages, the statuses and the log. A line of a group names
 * a module, a line of a release a module and one version, and a file whose last module goes is
 * deleted with it. The last test also needs a second process: reader_that_gives_way holds a shared
 * lock on the store until a run waits for an exclusive one, which shows that the run asked for it.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <fstream>

#include "tests/support/fixture.h"

namespace rq::test {
namespace {

TEST(maintain_group_add, creates_the_group_and_adds_each_module_once) {
  const scratch s;
  branched_fixture("a.c").install(s);
  branched_fixture("b.c").install(s);
  EXPECT_EQ(s.must("maintain ga -fgg1 a.c"),
            "maintain: Group g1 created\nmaintain: Module a.c added to group g1\n");
  // a.c is in the group already and is passed over without a message or a log line, and the
  // version given leaves no trace in the group file.
  EXPECT_EQ(s.must("maintain ga -fgg1 b.c a.c -v1.2"), "maintain: Module b.c added to group g1\n");
  EXPECT_EQ(s.read("rq/g1.grp"), "a.c\r\nb.c\r\n");
  EXPECT_THAT(s.log(), ElementsAre("<GC> g1 ann", "<GA> a.c g1 ann", "<GA> b.c g1 ann"));
  EXPECT_EQ(s.run("maintain ga -fgg1 x.c"),
            (outcome{0, "", "maintain: Module x.c can't be added to group g1\n"}));
  EXPECT_EQ(s.run("maintain ga -q -fgg1 x.c").status, 109);
}

TEST(maintain_release_add, takes_the_version_named_by_number_time_or_the_main_tip) {
  const struct {
    // The version is appended to the command as it stands, hence its leading space. With none the
    // main tip 1.3 is taken, and the range 1.2-1.3 gives its first version.
    std::string version, added;
  } cases[] = {{"", "1.3"},
               {" -v1.1.1.2", "1.1.1.2"},
               {" -v1.2-1.3", "1.2"},
               // The first version checked in at or after the time, on any sequence.
               {" -vt'4/7/91 12:00'", "1.1"},
               // The end of a time range does not count.
               {" -vt'4/9/91 9:06'-'4/9/91 10:00'", "1.1.1.1"}};
  for (const auto& [version, added] : cases) {
    SCOPED_TRACE(version);
    const scratch s;
    branched_fixture().install(s);
    EXPECT_EQ(
        s.must("maintain ra -frr1 a.c" + version),
        "maintain: Release r1 created\nmaintain: Module a.c " + added + " added to release r1\n");
    EXPECT_EQ(s.read("rq/r1.rel"), "a.c " + added + "\r\n");
  }
}

TEST(maintain_release_add, refuses_what_is_not_stored) {
  const struct {
    const char* arguments;
    // The status of the quiet run: 109 where a version number was given, even for the unknown x.c,
    // and 117 where no number was given or no version is as late as the time.
    int status;
  } cases[] = {{"a.c -v1.4", 109}, {"x.c -v1.0", 109}, {"x.c", 117}, {"a.c -vt1/1/99", 117}};
  for (const auto& [arguments, status] : cases) {
    SCOPED_TRACE(arguments);
    const scratch s;
    branched_fixture().install(s);
    // Both module names are three characters long, so "a.c -v1.4" gives "a.c".
    const std::string module = std::string(arguments).substr(0, 3);
    EXPECT_EQ(s.run("maintain ra -frr1 "s + arguments),
              (outcome{0, "", "maintain: Module " + module + " can't be added to release r1\n"}));
    EXPECT_EQ(s.run("maintain ra -q -frr1 "s + arguments).status, status);
    // The release file is not created ahead of a module that can go into it.
    EXPECT_THAT(s.list("rq"), ElementsAre("a.%%c", "rq.log"));
  }
}

TEST(maintain_group_add, keeps_groups_and_releases_apart) {
  const scratch s;
  branched_fixture().install(s);
  // The name x is taken by a release, so no group x may be made beside it.
  s.write("rq/x.rel", "a.c 1.0\r\n");
  const outcome result = s.run("maintain ga -fgx a.c");
  EXPECT_EQ(result.status, 0);
  EXPECT_THAT(result.err, EndsWith("maintain: Unable to add a.c to group x\n"));
  EXPECT_FALSE(s.exists("rq/x.grp"));
  EXPECT_EQ(s.run("maintain ga -q -fgx a.c").status, 107);
}

TEST(maintain_group_add, refuses_a_name_that_would_split_its_field_in_the_log) {
  const struct {
    std::string command, message;
  } cases[] = {
      {"maintain ga -fg'a b' a.c", "maintain: Unable to add a.c to group a b"},
      {"maintain ra -fr'a b' a.c", "maintain: Unable to add a.c to release a b"},
      {"maintain ga -fg'a\tb.grp' a.c", "maintain: Unable to add a.c to group a\tb.grp"},
      {"checkin -fg'a b' b.c", "checkin: Unable to add b.c to group a b"},
  };
  const scratch s;
  branched_fixture().install(s);
  for (const auto& [command, message] : cases) {
    SCOPED_TRACE(command);
    // A check-in takes the work file away, so b.c is written again before each of the two runs.
    // Its storage file is removed after each, so that every check-in is a first one and logs
    // version 1.0.
    s.write("b.c", "bee\n");
    const std::string program = command.substr(0, command.find(' '));
    const outcome result = s.run(command);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, program + ": Invalid argument\n" + message + "\n");
    s.remove("rq/b.%%c");
    s.write("b.c", "bee\n");
    // The check-in itself succeeds although the group is refused, so checkin ends with 0 even when
    // quiet; maintain has nothing else to do and ends with 107.
    EXPECT_EQ(s.run(command + " -q").status, program == "checkin" ? 0 : 107);
    s.remove("rq/b.%%c");
  }
  EXPECT_THAT(s.list("rq"), ElementsAre("a.%%c", "rq.log"));
  // The two lines come from the plain and the quiet check-in; no refused name left a line.
  EXPECT_THAT(s.log(), ElementsAre("<C> b.c 1.0 ann 4 1", "<C> b.c 1.0 ann 4 1"));
}

TEST(maintain_group_delete, takes_the_named_modules_out_in_one_go) {
  const scratch s;
  s.write("rq/g1.grp", "# team\r\na.c\r\nb.c\r\nc.c\r\n");
  // The directory of dir/c.c does not count when the line c.c is looked for, and x.c, which is not
  // listed, does not keep the module after it from being taken out.
  EXPECT_EQ(s.run("maintain gd -fgg1 a.c x.c dir/c.c"),
            (outcome{0,
                     "maintain: Module a.c deleted from group/release g1\n"
                     "maintain: Module c.c deleted from group/release g1\n",
                     "maintain: Module x.c not found in group/release g1\n"}));
  EXPECT_EQ(s.read("rq/g1.grp"), "# team\r\nb.c\r\n");
  // Only the comment line would be left after b.c, so the file goes too.
  EXPECT_EQ(s.must("maintain gd -fgg1 b.c"),
            "maintain: Module b.c deleted from group/release g1\n"
            "maintain: Group/release g1 deleted\n");
  EXPECT_FALSE(s.exists("rq/g1.grp"));
  EXPECT_THAT(s.log(),
              ElementsAre("<GR> a.c g1 ann", "<GR> c.c g1 ann", "<GR> b.c g1 ann", "<GD> g1 ann"));
}

TEST(maintain_group_delete, ends_a_quiet_run_with_a_removal_that_failed) {
  const struct {
    std::string arguments, name, cause;
    int status;
  } cases[] = {{"gd -fgg1", "g1", "Permission denied", 105},
               {"rd -frr1", "r1", "Permission denied", 105},
               {"gd -fgg9", "g9", "No such file or directory", 107}};
  for (const auto& [arguments, name, cause, status] : cases) {
    SCOPED_TRACE(arguments);
    const scratch s;
    s.write("rq/g1.grp", "a.c\r\nb.c\r\n");
    s.write("rq/r1.rel", "a.c 1.2\r\nb.c 1.0\r\n");
    // Read-only files make the removal fail with 105; g9 does not exist and gives 107.
    s.set_mode("rq/g1.grp", 0444);
    s.set_mode("rq/r1.rel", 0444);
    const std::string from = " from group/release " + name + '\n';
    // The cause is printed once for the whole removal, and then each module gets a line of its
    // own.
    EXPECT_EQ(s.run("maintain " + arguments + " a.c b.c"),
              (outcome{0, "",
                       "maintain: " + cause + "\nmaintain: Unable to delete a.c" + from +
                           "maintain: Unable to delete b.c" + from}));
    EXPECT_EQ(s.run("maintain " + arguments + " -q a.c b.c"), outcome{status});
    EXPECT_EQ(s.read("rq/g1.grp"), "a.c\r\nb.c\r\n");
    EXPECT_EQ(s.read("rq/r1.rel"), "a.c 1.2\r\nb.c 1.0\r\n");
    EXPECT_THAT(s.list("rq"), ElementsAre("g1.grp", "r1.rel", "rq.log"));
    EXPECT_THAT(s.log(), IsEmpty());
  }
}

// As a run that takes the modules out one at a time, where the first that is not there ends it.
TEST(maintain_group_delete, ends_a_quiet_run_with_a_module_that_is_not_listed) {
  const scratch s;
  s.write("rq/g1.grp", "a.c\r\nb.c\r\n");
  EXPECT_EQ(s.run("maintain gd -q -fgg1 d.c"), outcome{117});
  // The removal made before the failure stands and is still reported, quiet or not.
  EXPECT_EQ(s.run("maintain gd -q -fgg1 a.c d.c"),
            (outcome{117, "maintain: Module a.c deleted from group/release g1\n"}));
  EXPECT_EQ(s.read("rq/g1.grp"), "b.c\r\n");
}

// A file that has such a name already, made by hand, is not taken apart either: its name would go
// into the log.
TEST(maintain_group_delete, refuses_a_name_that_would_split_its_field_in_the_log) {
  // Deleting the whole file is no failure of one module, and has its result whether quiet or not.
  const struct {
    std::string arguments, message;
    int status;
  } cases[] = {
      {"gd -fg'a b'", "Unable to delete group a b", 107},
      {"gd -fg'a b' x.c", "Unable to delete x.c from group/release a b", 0},
      {"rd -fr'c d' x.c", "Unable to delete x.c from group/release c d", 0},
  };
  const scratch s;
  s.write("rq/a b.grp", "x.c\r\n");
  s.write("rq/c d.rel", "x.c 1.0\r\n");
  for (const auto& [arguments, message, status] : cases) {
    SCOPED_TRACE(arguments);
    EXPECT_EQ(s.run("maintain " + arguments),
              (outcome{status, "", "maintain: Invalid argument\nmaintain: " + message + "\n"}));
    // The status in the table is that of the plain run; a quiet one ends with 107 in every row.
    EXPECT_EQ(s.run("maintain " + arguments + " -q"), outcome{107});
  }
  EXPECT_EQ(s.read("rq/a b.grp"), "x.c\r\n");
  EXPECT_EQ(s.read("rq/c d.rel"), "x.c 1.0\r\n");
  EXPECT_THAT(s.log(), IsEmpty());
}

TEST(maintain_group_delete, falls_back_on_a_release_of_the_name) {
  const scratch s;
  s.write("rq/r1.rel", "a.c 1.2\r\nb.c 1.0\r\n");
  // There is no r1.grp, so the group command goes on to r1.rel, and the log gets the release's
  // <RR> line instead of <GR>.
  EXPECT_EQ(s.must("maintain gd -fgr1 a.c"),
            "maintain: Module a.c deleted from group/release r1\n");
  EXPECT_EQ(s.read("rq/r1.rel"), "b.c 1.0\r\n");
  EXPECT_THAT(s.log(), ElementsAre("<RR> a.c r1 ann"));
}

TEST(maintain_group_delete, deletes_the_whole_file_only_when_no_module_was_asked_for) {
  const scratch s;
  s.write("rq/g1.grp", "a.c\r\n");
  s.write("rq/r1.rel", "a.c 1.2\r\n");
  s.write("none.lst", "");
  // Arguments that asked for modules and found none delete nothing.
  for (const std::string arguments : {"'x*'", "@none.lst", "#r9", "a.c -vz"}) {
    SCOPED_TRACE(arguments);
    // The error text is not compared, as the rows may fail in different words; what counts is that
    // nothing is reported as deleted and g1 stays.
    const outcome result = s.run("maintain gd -fgg1 " + arguments);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(s.read("rq/g1.grp"), "a.c\r\n");
  }
  EXPECT_EQ(s.must("maintain gd -fgg1"), "maintain: Group g1 deleted\n");
  EXPECT_EQ(s.must("maintain rd -frr1"), "maintain: Release r1 deleted\n");
  EXPECT_THAT(s.list("rq"), ElementsAre("rq.log"));
  EXPECT_THAT(s.log(), ElementsAre("<GD> g1 ann", "<RD> r1 ann"));

  // The release is gone by now. Failing to delete a whole file gives 107 without -q as well.
  const outcome missing = s.run("maintain rd -frr1");
  EXPECT_EQ(missing.status, 107);
  EXPECT_THAT(missing.err, EndsWith("maintain: Unable to delete release r1\n"));
  EXPECT_EQ(s.run("maintain rd -q -frr1"), (outcome{107, "", ""}));
}

// Another run that reads the store until some run waits to have the store alone, and then goes.
class reader_that_gives_way {
 public:
  // Starts a child that takes a shared lock on the directory, and returns only when the child has
  // said that it holds it. A run started afterwards is therefore sure to meet the lock.
  explicit reader_that_gives_way(const std::string& directory) {
    struct stat status {};
    EXPECT_EQ(::stat(directory.c_str(), &status), 0);
    // A lock that waits for the directory, as /proc/locks shows it: "-> FLOCK ADVISORY WRITE pid
    // device:inode ...".
    const std::string inode = ':' + std::to_string(status.st_ino) + ' ';
    std::array<int, 2> ready{};
    EXPECT_EQ(::pipe(ready.data()), 0);
    // This pipe outlives the constructor: its one byte is the child's word that it saw a run
    // waiting.
    EXPECT_EQ(::pipe(gave_way_.data()), 0);
    child_ = ::fork();
    if (child_ == 0) {
      // The descriptor is never closed by hand, so the lock lasts until the child ends.
      const int held = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY);
      if (::flock(held, LOCK_SH) == 0) static_cast<void>(::write(ready[1], "x", 1));
      // The file is opened anew in each round, since the list of locks has to be read afresh to
      // show a run that began to wait later.
      for (bool waited = false; !waited;) {
        std::ifstream locks("/proc/locks");
        for (std::string line; !waited && std::getline(locks, line);) {
          // All three must be on one line: the arrow marks a lock still waiting, WRITE an
          // exclusive one. The colon and the space around the inode keep 12 from matching 112 or
          // 123.
          waited = line.find("-> FLOCK") != std::string::npos &&
                   line.find(" WRITE ") != std::string::npos &&
                   line.find(inode) != std::string::npos;
        }
      }
      // Written before the exit that gives up the lock, so the byte is in the pipe before the
      // waiting run can go on.
      static_cast<void>(::write(gave_way_[1], "x", 1));
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(gave_way_[1]);
    char signal = 0;
    // Blocks until the child holds its lock.
    EXPECT_EQ(::read(ready[0], &signal, 1), 1);
    ::close(ready[0]);
  }
  // A copy would end the same child and close the same descriptor a second time.
  reader_that_gives_way(const reader_that_gives_way&) = delete;
  reader_that_gives_way& operator=(const reader_that_gives_way&) = delete;
  // Ends the child even when a test never asks, so that no reader keeps the store locked.
  ~reader_that_gives_way() { static_cast<void>(has_given_way()); }

  // Whether a run waited for it. Ends its reading.
  bool has_given_way() {
    // Only the first call does the work; later ones, the destructor's among them, return the
    // stored answer. The test also keeps out the -1 of a failed fork, which kill would take to
    // mean every process it may signal.
    if (child_ > 0) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
      child_ = -1;
      char signal = 0;
      // The child has been waited for and the parent closed its own writing end, so this read
      // cannot block: it gets the byte, or 0 at the end of the pipe if no run ever waited.
      gave_way_now_ = ::read(gave_way_[0], &signal, 1) == 1;
      ::close(gave_way_[0]);
    }
    return gave_way_now_;
  }

 private:
  pid_t child_ = -1;
  std::array<int, 2> gave_way_{};
  bool gave_way_now_ = false;
};

// A whole group or release goes only while no other run reads the store, as every other change
// of one does; else a removal of one member could report success on a file that is gone.
TEST(maintain_group_delete, deletes_a_whole_file_only_with_the_store_to_itself) {
  // The third row takes out the only member, which deletes the file as well and so needs the store
  // alone too.
  const struct {
    std::string arguments, said;
  } cases[] = {{"gd -fgg1", "maintain: Group g1 deleted\n"},
               {"rd -frr1", "maintain: Release r1 deleted\n"},
               {"gd -fgg1 a.c",
                "maintain: Module a.c deleted from group/release g1\n"
                "maintain: Group/release g1 deleted\n"}};
  for (const auto& [arguments, said] : cases) {
    SCOPED_TRACE(arguments);
    const scratch s;
    s.write("rq/g1.grp", "a.c\r\n");
    s.write("rq/r1.rel", "a.c 1.2\r\n");
    // Made after the writes, as rq must exist to be locked, and before the run, which has to find
    // the lock in place.
    reader_that_gives_way reader(s.path("rq"));
    EXPECT_EQ(s.must("maintain " + arguments), said);
    // A run that deleted the file without asking for an exclusive lock would print the same text,
    // but the child would still be reading and this would be false.
    EXPECT_TRUE(reader.has_given_way());
  }
}

}  // namespace
}  // namespace rq::test
