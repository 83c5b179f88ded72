// What the next run makes of a change that was stopped: a journal that lost its last bytes, the
// mode that a repaired file gets back, and a stopped change in front of an account that may not
// repair it.
#include <unistd.h>

#include "tests/faults/sweep.h"
#include "tests/support/fixture.h"

namespace rq::test {
namespace {

struct stored_files {
  std::string storage, backup;
};

// Those of a module such as a.c.
stored_files files_of(const std::string& module) {
  const std::string stem = "rq/" + module.substr(0, module.find('.'));
  return {stem + ".%%c", stem + ".bak"};
}

// What a run leaves when it is killed at the last of its calls after which its state byte is still
// set: the backup then holds its whole journal, and the storage file as much of the change as was
// made. Gives the call.
long stop_late(const scratch& s, const std::function<void(const scratch&)>& prepare,
               const std::string& command, const stored_files& files) {
  long calls = 0;
  {
    const scratch counted;
    prepare(counted);
    calls = static_cast<long>(recorded_calls(counted, command).size());
  }
  for (long at = calls; at > 0; --at) {
    for (const std::string& name : s.list(".")) s.remove(name);
    std::filesystem::create_directory(s.path("rq"));
    prepare(s);
    (void)run_with_fault(s, command, fault::kill, at);
    const std::string stored = s.read(files.storage);
    if (stored.size() > 4 && stored[4] != 0 && s.exists(files.backup)) return at;
  }
  ADD_FAILURE() << command << " never stopped with its change pending";
  return 0;
}

const changing_operation& operation_named(const std::string& name) {
  for (const changing_operation& operation : changing_operations()) {
    if (operation.name == name) return operation;
  }
  throw std::invalid_argument(name);
}

// A run of `operation` that stops with `state`.
struct stopped_kind {
  changing_operation operation;
  int state;
};

void PrintTo(const stopped_kind& kind, std::ostream* stream) { *stream << kind.operation.name; }

// A history made by the programs themselves, with no branch.
void three_versions(const scratch& s) {
  s.check_in("a.c", numbered_lines(50));
  s.check_in("a.c", numbered_lines(50, "changed"));
  s.check_in("a.c", numbered_lines(51, "changed"));
}

std::vector<stopped_kind> stopped_kinds() {
  std::vector<stopped_kind> kinds{
      {operation_named("update_text"), 2},      {operation_named("update_binary"), 2},
      {operation_named("merge_onto_main"), 10}, {operation_named("compress"), 5},
      {operation_named("edit_comment"), 5},     {operation_named("purge_middle"), 5},
  };
  const auto made_here = [](std::string name, std::string command) {
    return changing_operation{std::move(name), three_versions, std::move(command), {"a.c"}};
  };
  kinds.push_back({made_here("compress_made_here", "maintain c a.c"), 5});
  kinds.push_back({made_here("purge_made_here", "maintain p a.c -v1.1"), 5});
  return kinds;
}

class cut_journal : public testing::TestWithParam<stopped_kind> {};

// The journal of a real stopped run, cut at every length. Only the whole one may be rolled back,
// and then every version is as it was; the repair leaves any shorter one, and the storage file,
// exactly as it found them.
TEST_P(cut_journal, is_rolled_back_only_when_whole_and_otherwise_left_as_found) {
  const auto& [operation, state] = GetParam();
  store_picture pictures;
  std::string before;
  {
    const scratch untouched;
    operation.prepare(untouched);
    before = pictures.take(untouched, operation.modules);
  }
  const std::string& module = operation.modules.front();
  const stored_files files = files_of(module);
  const std::string& storage_path = files.storage;
  const std::string& backup_path = files.backup;
  scratch s;
  ASSERT_GT(stop_late(s, operation.prepare, operation.command, files), 0);
  const std::string stored = s.read(storage_path), journal = s.read(backup_path);
  const unsigned stored_mode = s.mode(storage_path), journal_mode = s.mode(backup_path);
  ASSERT_EQ(stored[4], state);

  const std::string repaired = "checkout: Damaged storage file for " + module + " repaired\n";
  const std::string beyond_repair =
      "checkout: Damaged storage file for " + module + " is beyond repair\n";
  for (std::size_t length = 0; length <= journal.size(); ++length) {
    SCOPED_TRACE(std::to_string(length) + " of " + std::to_string(journal.size()) + " bytes");
    s.write(storage_path, stored);
    s.set_mode(storage_path, stored_mode);
    s.write(backup_path, journal.substr(0, length));
    s.set_mode(backup_path, journal_mode);
    const outcome opened = s.run("checkout -r " + module + "=fetched.out");
    s.remove("fetched.out");
    if (length == journal.size()) {
      EXPECT_EQ(opened.err, repaired);
      EXPECT_EQ(pictures.take(s, operation.modules), before);
      continue;
    }
    ASSERT_EQ(opened.err, beyond_repair);
    EXPECT_EQ(s.read(storage_path), stored);
    EXPECT_EQ(s.mode(storage_path), stored_mode);
    EXPECT_EQ(s.read(backup_path), journal.substr(0, length));
    EXPECT_EQ(s.mode(backup_path), journal_mode);
  }
}

INSTANTIATE_TEST_SUITE_P(each_kind, cut_journal, testing::ValuesIn(stopped_kinds()),
                         [](const auto& row) { return row.param.operation.name; });

// Two versions of a.c, and then the same locked, with a third text in the work file.
void checked_in(const scratch& s) {
  s.check_in("a.c", "one\n");
  s.check_in("a.c", "one\ntwo\n");
}

void locked_and_changed(const scratch& s) {
  checked_in(s);
  s.must("checkout -q a.c");
  s.write("a.c", "one\ntwo\nthree\n");
}

// A run that changes a read-only storage file makes it writable first; its backup has the mode that
// the file had. A repair gives the file that mode again, and never makes it writable.
TEST(repaired_file, gets_back_the_mode_that_its_backup_keeps) {
  const struct {
    std::function<void(const scratch&)> prepare;
    std::string command;
    unsigned backup_mode;
    unsigned found_mode;  // of the storage file
    unsigned repaired_mode;
  } cases[] = {
      {checked_in, "checkout a.c", 0444, 0644, 0444},
      {checked_in, "checkout a.c", 0644, 0644, 0644},
      {checked_in, "checkout a.c", 0644, 0444, 0444},
      {locked_and_changed, "checkin a.c", 0444, 0644, 0444},
      {checked_in, "maintain c a.c", 0444, 0644, 0444},
      {checked_in, "maintain e a.c -v1.0 -cnew", 0440, 0640, 0440},
  };
  const stored_files files = files_of("a.c");
  for (const auto& [prepare, command, backup_mode, found_mode, repaired_mode] : cases) {
    SCOPED_TRACE(command + ", backup " + std::to_string(backup_mode));
    const scratch s;
    ASSERT_GT(stop_late(s, prepare, command, files), 0);
    s.set_mode(files.backup, backup_mode);
    s.set_mode(files.storage, found_mode);
    EXPECT_EQ(s.run("checkout -r a.c=fetched.out").err,
              "checkout: Damaged storage file for a.c repaired\n");
    EXPECT_EQ(s.mode(files.storage), repaired_mode);
    EXPECT_EQ(s.read("fetched.out"), "one\ntwo\n");
  }
}

// A change makes the storage file writable for as long as it runs. The backup keeps the mode that
// the file had before, whatever the umask, so that the repair of a stopped change gives it back.
TEST(repaired_file, is_as_read_only_as_before_the_stopped_change) {
  const struct {
    std::function<void(const scratch&)> prepare;
    std::string command;
    unsigned mask;  // of the stopped run
  } cases[] = {
      {checked_in, "checkout a.c", 022},
      {checked_in, "checkout a.c", 0},
      {locked_and_changed, "checkin a.c", 022},
      {checked_in, "maintain c a.c", 022},
      {checked_in, "maintain e a.c -v1.0 -cnew", 0},
  };
  const stored_files files = files_of("a.c");
  for (const auto& [prepare, command, mask] : cases) {
    SCOPED_TRACE(command + (mask == 0 ? ", umask 000" : ", umask 022"));
    const scratch s;
    {
      const umask_scope scope(mask);
      ASSERT_GT(stop_late(s, prepare, command, files), 0);
    }
    EXPECT_EQ(s.mode(files.backup), 0444);
    EXPECT_EQ(s.run("checkout -r a.c=fetched.out").err,
              "checkout: Damaged storage file for a.c repaired\n");
    EXPECT_EQ(s.mode(files.storage), 0444);
    EXPECT_EQ(s.read("fetched.out"), "one\ntwo\n");
  }
}

// The store's owner stopped a check-in. An account that may only read the store cannot repair the
// file, whatever it runs, and says why and which file it is; the owner's next run repairs it.
TEST(stopped_change, that_this_account_may_not_repair_is_named) {
  if (::geteuid() != 0) GTEST_SKIP() << "switching accounts needs root";
  const auto m_locked_and_changed = [](const scratch& s) {
    s.check_in("m.txt", "base\n");
    s.must("checkout -q m.txt");
    s.write("m.txt", "base\nmore\n");
  };
  const stored_files files{"rq/m.&xt", "rq/m.bak"};
  scratch s;
  ASSERT_GT(stop_late(s, m_locked_and_changed, "checkin m.txt", files), 0);
  const std::string stored = s.read(files.storage), journal = s.read(files.backup);
  ASSERT_EQ(stored[4], 2);
  s.set_mode("", 0755);
  s.account = user_account{65534, 65534};
  const unsigned backup_mode = s.mode(files.backup);
  for (const auto& [command, mode] : {std::pair{"checkout -r m.txt=-", backup_mode},
                                      {"report h m.txt", backup_mode},
                                      {"checkout m.txt", backup_mode},
                                      {"maintain u m.txt", backup_mode},
                                      {"checkout -r m.txt=-", 0600U},
                                      {"report h m.txt", 0600U}}) {
    SCOPED_TRACE(testing::Message() << command << ", backup " << std::oct << mode);
    s.set_mode(files.backup, mode);
    const std::string program = std::string(command).substr(0, std::string(command).find(' '));
    EXPECT_THAT(s.run(command).err,
                HasSubstr(program + ": Permission denied\n" + program +
                          ": Damaged storage file rq\\m.&xt for m.txt not repaired\n"));
    EXPECT_EQ(s.run(command + " -q"s), (outcome{106, "", ""}));
    EXPECT_EQ(s.read(files.storage), stored);
    EXPECT_EQ(s.read(files.backup), journal);
  }
  s.account.reset();
  const outcome repaired = s.run("checkout -r m.txt=-");
  EXPECT_THAT(repaired.out, StartsWith("base\n"));
  EXPECT_THAT(repaired.err, StartsWith("checkout: Damaged storage file for m.txt repaired\n"));
  EXPECT_FALSE(s.exists(files.backup));
}

}  // namespace
}  // namespace rq::test
