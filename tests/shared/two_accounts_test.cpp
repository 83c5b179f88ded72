// Two accounts that share a storage directory through their group. Only a file's owner may change
// its mode or time, yet each must be able to change, and repair, what the other wrote; a third
// account that may only read the store can still read, compare and report.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <regex>

#include "tests/faults/sweep.h"
#include "tests/shared/shared_store.h"

namespace rq::test {
namespace {

// In no group of the store's.
const user_account reader{60003, 60003};

class two_accounts : public testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "switching accounts needs root";
    share_store(s, 0775, accounts);
  }

  // Runs the programs from now on as `name` in a work directory of its own, or as root in the
  // store's parent.
  void as(const std::string& name) {
    const auto found = accounts.find(name);
    s.account = found == accounts.end() ? std::nullopt : std::optional(found->second);
    s.work_directory = s.account ? name : "";
    s.environment["USER"] = name;
    if (s.account) {
      s.environment["RSTORAGE"] = "../rq";
    } else {
      s.environment.erase("RSTORAGE");
    }
  }

  // As `as`, with the work files in the store itself.
  void in_the_store_as(const std::string& name) {
    as(name);
    s.environment["RSTORAGE"] = ".";
    s.work_directory = "rq";
  }

  // Checks out with a lock, adds a line and checks the module in, as `name`.
  std::string add_line(const std::string& name, const std::string& module,
                       const std::string& line) {
    as(name);
    s.must("checkout " + module);
    std::ofstream(s.path(name + '/' + module), std::ios::app) << line << '\n';
    return s.must("checkin " + module + " -c" + line);
  }

  void expect_nothing_world_writable() const {
    for (const std::string& name : s.list("rq")) {
      EXPECT_EQ(s.mode("rq/" + name) & 0002, 0U) << name;
      EXPECT_THAT(name, Not(EndsWith(".draft")));
      EXPECT_THAT(name, Not(StartsWith(".rq-")));
    }
  }

  const std::map<std::string, user_account> accounts{{"ann", ann}, {"bob", bob}, {"cid", reader}};
  scratch s;
};

// Taking over the other account's files, beside work files that live in the store, touches no
// name that was there. The work file itself is no file of the store: it is never taken over.
TEST_F(two_accounts, take_over_files_under_fresh_names_only) {
  in_the_store_as("ann");
  s.write("rq/a.c", "one\n");
  s.must("checkin -q a.c");
  s.must("checkout -q -r a.c");
  const std::vector<std::string> drafts{"rq/a.c.draft", "rq/a.%%c.draft", "rq/rq.log.draft"};
  for (const std::string& name : drafts) s.write(name, "the user's own\n");
  in_the_store_as("bob");
  EXPECT_EQ(s.run("checkout -q a.c").status, 108);
  EXPECT_EQ(s.run("checkout -q a.c=b.c").status, 0);
  for (const std::string& name : drafts) EXPECT_EQ(s.read(name), "the user's own\n") << name;
  EXPECT_THAT(s.list("rq"), ElementsAre("a.%%c", "a.%%c.draft", "a.c", "a.c.draft", "b.c", "rq.log",
                                        "rq.log.draft"));
  EXPECT_THAT(s.log(),
              ElementsAre("<C> a.c 1.0 ann 4 1", "<OU> a.c 1.0 ann 4 1", "<OL> a.c 1.0 bob 4 1"));
}

// A work file that lives in the store is the user's, not the store's: written in place, it keeps
// its owner.
TEST_F(two_accounts, write_another_account_s_work_file_in_the_store_in_place) {
  in_the_store_as("root");
  s.write("rq/a.c", "one\n");
  s.must("checkin -q a.c");
  s.write("rq/a.c", "root's own\n");
  s.set_mode("rq/a.c", 0666);
  in_the_store_as("bob");
  EXPECT_EQ(s.run("checkout -q -m a.c").status, 0);
  EXPECT_EQ(s.read("rq/a.c"), "one\n");
  struct stat status {};
  ASSERT_EQ(::stat(s.path("rq/a.c").c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, 0U);
}

// Put away read-only after a check-in or an unlock, another account's work file in the store is
// left as it is, owner, inode and mode, since only its owner may change it; root's storage file
// is still taken over, and changed.
TEST_F(two_accounts, leave_another_account_s_work_file_in_the_store_as_it_is) {
  const struct {
    const char* command;
    const char* log;
  } cases[] = {{"checkin -q -k a.c -ctwo", "<I> a.c 1.1 bob 8 2 1 0 two"},
               {"maintain u -q -k a.c", "<U> a.c bob"}};
  for (const auto& [command, log] : cases) {
    SCOPED_TRACE(command);
    in_the_store_as("root");
    s.write("rq/a.c", "one\n");
    s.must("checkin -q a.c");
    in_the_store_as("bob");
    s.must("checkout -q a.c");
    // root puts a file of its own in the place of the one that bob checked out, and takes the
    // storage file back.
    ASSERT_EQ(::chown(s.path("rq/a.%%c").c_str(), 0, team), 0);
    std::filesystem::remove(s.path("rq/a.c"));
    s.write("rq/a.c", "one\ntwo\n");
    s.set_mode("rq/a.c", 0644);
    struct stat before {};
    ASSERT_EQ(::stat(s.path("rq/a.c").c_str(), &before), 0);

    EXPECT_EQ(s.run(command).status, 0);
    struct stat after {};
    ASSERT_EQ(::stat(s.path("rq/a.c").c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, 0U);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0644U);
    EXPECT_EQ(s.read("rq/a.c"), "one\ntwo\n");
    struct stat storage {};
    ASSERT_EQ(::stat(s.path("rq/a.%%c").c_str(), &storage), 0);
    EXPECT_EQ(storage.st_uid, bob.user);
    EXPECT_EQ(storage.st_mode & 0222, 0U);
    EXPECT_EQ(s.log().back(), log);

    in_the_store_as("root");
    for (const std::string& name : s.list("rq")) std::filesystem::remove(s.path("rq/" + name));
  }
}

// A sticky store keeps each account to its own files, so the log of another account cannot be
// taken over: a run says that it does not log rather than lose its records without a word.
TEST_F(two_accounts, in_a_sticky_store_say_that_logging_is_disabled) {
  s.set_mode("rq", 01777);
  as("root");
  s.write("a.c", "one\n");
  s.must("checkin -q a.c");
  as("bob");
  s.write("bob/b.c", "one\n");
  const outcome created = s.run("checkin b.c");
  EXPECT_THAT(created.err, HasSubstr("checkin: Logging disabled\n"));
  EXPECT_THAT(created.out, HasSubstr("Module b.c created"));
  EXPECT_THAT(s.run("checkout b.c").err, HasSubstr("Logging disabled"));
  as("root");
  EXPECT_THAT(s.log(), ElementsAre("<C> a.c 1.0 root 4 1"));
}

TEST_F(two_accounts, take_turns_at_the_whole_cycle) {
  as("ann");
  for (const char* module : {"m.c", "a.c", "a.h"}) s.write("ann/"s + module, "one\n");
  s.must("checkin m.c a.c a.h -cfirst -fgteam");
  EXPECT_THAT(add_line("bob", "m.c", "two"), HasSubstr("version 1.1"));
  EXPECT_THAT(add_line("ann", "m.c", "three"), HasSubstr("version 1.2"));

  as("bob");
  s.must("maintain gd -fgteam a.c");
  s.must("maintain e m.c -v1.0 -cedited");
  s.must("maintain ra -frrel m.c -v1.1");
  as("ann");
  s.must("maintain gd -fgteam a.h");
  s.must("maintain r m.c n.c");
  as("bob");
  s.must("maintain ga -fgteam a.c");
  s.must("maintain o a.h");

  as("root");
  EXPECT_EQ(s.text_of("n.c"), "one\ntwo\nthree\n");
  EXPECT_THAT(s.must("report h n.c -v1.0"), HasSubstr("\n    edited\n"));
  EXPECT_EQ(s.read("rq/team.grp"), "n.c\r\na.c\r\n");
  EXPECT_EQ(s.read("rq/rel.rel"), "n.c 1.1\r\n");
  EXPECT_THAT(
      s.log(),
      ElementsAre("<C> m.c 1.0 ann 4 1 first", "<GC> team ann", "<GA> m.c team ann",
                  "<C> a.c 1.0 ann 4 1 first", "<GA> a.c team ann", "<C> a.h 1.0 ann 4 1 first",
                  "<GA> a.h team ann", "<OL> m.c 1.0 bob 4 1", "<I> m.c 1.1 bob 8 2 1 0 two",
                  "<OL> m.c 1.1 ann 8 2", "<I> m.c 1.2 ann 14 3 1 0 three", "<GR> a.c team bob",
                  "<RC> rel bob", "<RA> m.c 1.1 rel bob", "<GR> a.h team ann", "<GR> m.c team ann",
                  "<GA> n.c team ann", "<RR> m.c rel ann", "<RA> n.c 1.1 rel ann",
                  "<R> m.c n.c ann", "<GA> a.c team bob", "<O> a.h bob", "<OU> n.c 1.2 root 14 3"));
  EXPECT_EQ(s.mode("rq/rq.log"), 0444);
  expect_nothing_world_writable();
}

// Copies everything under the scratch root, with its owners and modes.
void copy_tree(const scratch& from, const scratch& to) {
  namespace fs = std::filesystem;
  fs::copy(from.path(""), to.path(""),
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  for (const auto& entry : fs::recursive_directory_iterator(from.path(""))) {
    struct stat status {};
    const std::string copy = to.path(fs::relative(entry.path(), from.path("")).string());
    EXPECT_TRUE(::stat(entry.path().c_str(), &status) == 0 &&
                ::chown(copy.c_str(), status.st_uid, status.st_gid) == 0 &&
                ::chmod(copy.c_str(), status.st_mode & 07777) == 0)
        << copy;
  }
}

// The number of the first file-changing call that `call` matches. Counted on a copy of the store,
// which the count changes.
long first_call(const scratch& s, const std::string& command, const std::regex& call) {
  scratch twin;
  twin.set_mode("", 0755);
  copy_tree(s, twin);
  twin.account = s.account;
  twin.work_directory = s.work_directory;
  twin.environment = s.environment;
  outcome result;
  const std::vector<std::string> calls = recorded_calls(twin, command, &result);
  EXPECT_EQ(result.status, 0) << result;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (std::regex_match(calls[i], call)) return static_cast<long>(i) + 1;
  }
  ADD_FAILURE() << command << " makes no such call:\n" << shown(calls);
  return 0;
}

// The second file-changing call after the one that sets the state byte, which is then durable:
// the run is in the middle of its change.
long call_after_the_state_is_set(const scratch& s, const std::string& command) {
  // The first write of the state byte sets it.
  const long sets_state = first_call(s, command, std::regex(R"(^write .*%%c at 4 length 1\b.*)"));
  return sets_state == 0 ? 0 : sets_state + 2;
}

TEST_F(two_accounts, repair_each_others_interrupted_runs) {
  const struct {
    std::string killed, command, repairer, opening;
  } cases[] = {
      {"ann", "checkin m.c -cthree", "bob", "checkout -r m.c=-"},
      {"bob", "checkout m.c", "ann", "report h m.c"},
      {"ann", "maintain e m.c -v1.0 -cedited", "bob", "compare m.c -v1.0-"},
  };
  as("ann");
  s.write("ann/m.c", "one\n");
  s.must("checkin m.c -cfirst");
  add_line("bob", "m.c", "two");

  for (const auto& [killed, command, repairer, opening] : cases) {
    SCOPED_TRACE(command);
    as(killed);
    const bool checks_in = command.starts_with("checkin");
    if (checks_in) {
      s.must("checkout m.c");
      std::ofstream(s.path(killed + "/m.c"), std::ios::app) << "three\n";
    }
    const std::string before = s.read("rq/m.%%c");
    const long at = call_after_the_state_is_set(s, command);
    EXPECT_EQ(run_with_fault(s, command, fault::kill, at).status, 128 + SIGKILL);
    ASSERT_TRUE(s.exists("rq/m.bak"));

    as(repairer);
    const outcome opened = s.run(opening);
    EXPECT_EQ(opened.status, 0) << opened;
    EXPECT_THAT(opened.out + opened.err, HasSubstr("Damaged storage file for m.c repaired\n"));
    EXPECT_FALSE(s.exists("rq/m.bak"));
    EXPECT_EQ(s.read("rq/m.%%c"), before);

    as(killed);
    if (checks_in) {
      EXPECT_THAT(s.must("checkin m.c -cthree"), HasSubstr("version 1.2"));
    } else {
      s.must(command.starts_with("checkout") ? "checkout -m m.c" : command);
    }
  }
  expect_nothing_world_writable();
}

// A take-over stopped after it has named its copy, and before that copy takes the file's place,
// leaves a whole copy under a fresh name. No run can be making one while another holds the store
// alone, so the next run that does takes the copies away; a reader leaves them, and names of any
// other form are the user's.
TEST_F(two_accounts, clear_away_the_copies_of_a_stopped_take_over) {
  const std::vector<std::string> users_own{".rq-x",
                                           ".rq-0123456789ABCDEF",
                                           ".rq-0123456789abcde",
                                           ".rq-0123456789abcdef0",
                                           ".rq-0123456789abcdeg",
                                           "a.rq-0123456789abcdef"};
  const std::regex fresh_name(R"(\.rq-[0-9a-f]{16})");
  const auto copies_left = [&] {
    return std::ranges::count_if(
        s.list("rq"), [&](const std::string& name) { return std::regex_match(name, fresh_name); });
  };
  as("ann");
  s.write("ann/m.c", "one\n");
  s.must("checkin m.c -cfirst");
  for (const std::string& name : users_own) s.write("rq/" + name, "the user's own\n");

  as("bob");
  const std::string taking_over = "checkout m.c";
  const long renames = first_call(s, taking_over, std::regex(R"(^rename \S*/\.rq-\w+ \S*m\.%%c$)"));
  ASSERT_NE(renames, 0);
  EXPECT_EQ(run_with_fault(s, taking_over, fault::kill, renames).status, 128 + SIGKILL);
  ASSERT_EQ(copies_left(), 1);

  const struct {
    std::string runner, command;
    long copies_after;
  } cases[] = {
      {"cid", "checkout -r m.c=-", 1},
      {"bob", "report h m.c", 1},
      {"ann", "checkout m.c", 0},
  };
  for (const auto& [runner, command, copies_after] : cases) {
    SCOPED_TRACE(command);
    as(runner);
    const outcome result = s.run(command);
    EXPECT_EQ(result.status, 0) << result;
    EXPECT_EQ(copies_left(), copies_after);
  }
  for (const std::string& name : users_own) {
    EXPECT_EQ(s.read("rq/" + name), "the user's own\n") << name;
  }
  EXPECT_EQ(s.read("ann/m.c"), "one\n");
  // The reader may not write the log.
  EXPECT_THAT(s.log(), ElementsAre("<C> m.c 1.0 ann 4 1 first", "<OL> m.c 1.0 ann 4 1"));
}

// A check-in killed in the middle of its change leaves a backup with the old text in it. In a
// store that gives new files its group, that backup is open to nobody who may not read the storage
// file: its group is the storage file's, or when its runner may not give it that, the group may
// not read it at all.
TEST_F(two_accounts, leave_a_backup_to_those_who_may_read_its_storage_file) {
  const struct {
    std::string module, runner;
    unsigned storage_group;
    unsigned mode, group;  // of the backup
    std::string shut_out;
  } cases[] = {
      {"m.c", "bob", team, 0440, team, "cid"},
      // Only root is in this group.
      {"n.c", "ann", 60009, 0400, team, "bob"},
  };
  s.set_mode("rq", 02775);
  for (const auto& [module, runner, storage_group, mode, group, shut_out] : cases) {
    SCOPED_TRACE(module);
    const std::string storage = "rq/" + module.substr(0, 1) + ".%%c";
    const std::string backup = "rq/" + module.substr(0, 1) + ".bak";
    as("ann");
    s.write("ann/" + module, "secret\n");
    {
      const umask_scope made(027);
      s.must("checkin " + module + " -cfirst");
    }
    ASSERT_EQ(::chown(s.path(storage).c_str(), ann.user, storage_group), 0);
    ASSERT_EQ(s.mode(storage), 0440U);

    as(runner);
    s.must("checkout " + module);
    std::ofstream(s.path(runner + '/' + module), std::ios::app) << "more\n";
    const std::string command = "checkin " + module + " -cmore";
    EXPECT_EQ(
        run_with_fault(s, command, fault::kill, call_after_the_state_is_set(s, command)).status,
        128 + SIGKILL);

    struct stat status {};
    ASSERT_EQ(::stat(s.path(backup).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, mode);
    EXPECT_EQ(status.st_gid, group);
    as(shut_out);
    EXPECT_NE(s.shell("cat ../" + backup).status, 0);
  }
}

// The copy that replaces a group file has its readers and no more, also after it has taken the
// file's place, when the store gives it a group that the file did not have.
TEST_F(two_accounts, rewrite_a_group_file_for_no_more_readers_than_it_had) {
  s.set_mode("rq", 02775);
  s.write("rq/g1.grp", "a.c\r\nb.c\r\n");
  ASSERT_EQ(::chown(s.path("rq/g1.grp").c_str(), ann.user, 60009), 0);
  s.set_mode("rq/g1.grp", 0640);
  as("ann");
  EXPECT_EQ(s.must("maintain gd -fgg1 a.c"),
            "maintain: Module a.c deleted from group/release g1\n");

  as("root");
  EXPECT_EQ(s.read("rq/g1.grp"), "b.c\r\n");
  struct stat status {};
  ASSERT_EQ(::stat(s.path("rq/g1.grp").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600U);
  EXPECT_EQ(status.st_gid, team);
}

TEST_F(two_accounts, leave_a_reader_able_to_read_compare_and_report) {
  as("ann");
  s.write("ann/m.c", "one\n");
  s.must("checkin m.c -cfirst");
  add_line("bob", "m.c", "two");

  as("cid");
  // The reader may not write the log.
  const std::string no_log = "checkout: Logging disabled\n";
  const outcome checked_out = s.run("checkout -r m.c");
  EXPECT_EQ(checked_out, (outcome{0, "checkout: Module m.c, version 1.1 extracted\n", no_log}));
  EXPECT_EQ(s.read("cid/m.c"), "one\ntwo\n");
  const outcome compared = s.run("compare m.c -v1.0-");
  EXPECT_EQ(compared.status, 0) << compared;
  EXPECT_THAT(compared.out, HasSubstr("> two\n"));
  const outcome reported = s.run("report h m.c -v1.0-");
  EXPECT_EQ(reported.status, 0) << reported;
  EXPECT_THAT(reported.out, HasSubstr("\n    two\n"));

  const outcome locking = s.run("checkout -m m.c");
  EXPECT_THAT(locking.out, Not(HasSubstr("locked")));
  as("root");
  EXPECT_THAT(s.log(), testing::Each(Not(HasSubstr(" cid"))));
}

}  // namespace
}  // namespace rq::test
