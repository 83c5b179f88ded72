#include <csignal>
#include <functional>

#include "tests/support/fixture.h"

namespace rq::test {
namespace {

const std::string repaired = "checkout: Damaged storage file for a.c repaired\n";
const std::string beyond_repair = "checkout: Damaged storage file for a.c is beyond repair\n";

// A storage file in the middle of an operation, with the journal that goes with it.
struct interruption {
  int state;
  std::string journal;
  std::vector<std::pair<std::size_t, std::size_t>> overwritten;  // position and length
};

class roll_back : public testing::Test {
 protected:
  roll_back() {
    built["1.1.2"].locked_by = "bob";
    before = built.install(s);
  }

  std::vector<interruption> interruptions() {
    const std::size_t tip = built["1.3"].position, end = before.size();
    const std::size_t branch_tip = built["1.1.2"].position,
                      branch_end = built["1.1.2"].sequence_end;
    const std::size_t tail = branch_end - 44 - 6 - 16 - 8, pointer = built["1.1"].position + 24;
    const std::size_t nested_end = built["1.1.1.2"].sequence_end;
    const auto marks = [&](std::size_t merged_end, std::size_t length) {
      return be32(merged_end) + before.substr(merged_end - 44, 44) +
             before.substr(merged_end - 44 - length, length);
    };
    return {
        {2, "KTMB" + be32(tip) + before.substr(tip), {{tip, end - tip + 99}}},
        {3,
         "KTMB" + be32(end - 44) + before.substr(end - 44) + be32(tip + 4),
         {{end - 44, 44}, {tip + 4, 4}}},
        {4,
         "KTMB" + be32(branch_end - 44) + before.substr(branch_end - 44, 44) +
             be32(branch_tip + 4) + be32(lock_time),
         {{branch_end - 44, 44}, {branch_tip + 4, 4}}},
        {5, before, {{18, end + 50}}},
        {6, before.substr(0, 18) + be16(0) + be16(0), {{6, 12}}},
        {7,
         "KTMB" + be32(tip + 32) + be16(4) + words("1.3") + be16(0x4000) + be32(end - 48) + be16(0),
         {{tip + 32, 4}, {end - 48, 4}}},
        {10,
         "KTMB" + be32(tip) + marks(branch_end, 6) + before.substr(tip),
         {{tip, end}, {branch_end - 50, 50}}},
        {11,
         "KTMB" + be32(tip) + be32(end - tip) + be32(branch_tip) + be32(tail - branch_tip) +
             be32(tail) + be32(pointer) + marks(nested_end, 8) + before.substr(tip) +
             before.substr(branch_tip, branch_end - branch_tip),
         {{tip, end}, {branch_tip, branch_end - branch_tip}, {pointer, 4}, {nested_end - 52, 52}}},
    };
  }

  std::string install(const interruption& stop) {
    std::string damaged = before;
    damaged[4] = static_cast<char>(stop.state);
    for (const auto& [position, length] : stop.overwritten)
      damaged.replace(position, length, length, 'x');
    s.write("rq/a.%%c", damaged);
    s.set_mode("rq/a.%%c", 0444);
    s.write("rq/a.bak", stop.journal);
    s.set_time("rq/a.bak", storage_time);
    return damaged;
  }

  scratch s;
  fixture built = branched_fixture();
  std::string before;
};

TEST_F(roll_back, restores_the_file_from_every_state) {
  for (const interruption& stop : interruptions()) {
    SCOPED_TRACE(stop.state);
    install(stop);
    EXPECT_EQ(s.run("checkout -r a.c").err, repaired);
    EXPECT_EQ(s.read("rq/a.%%c"), before);
    EXPECT_EQ(s.time("rq/a.%%c"), storage_time);
    EXPECT_EQ(s.mode("rq/a.%%c"), 0444);
    EXPECT_FALSE(s.exists("rq/a.bak"));
  }
}

// The store cannot grow back to its old size, so the roll-back is killed halfway. The state byte
// stays until all is restored, and the next run finishes the job.
TEST_F(roll_back, that_is_itself_stopped_is_run_again) {
  built.add("1.4", numbered_lines(200));
  before = built.install(s);
  const std::size_t tip = built["1.4"].position;
  const struct {
    int state;
    std::string journal;
    std::size_t left;  // of the file when the run stopped
  } cases[] = {{2, "KTMB" + be32(tip) + before.substr(tip), tip + 10}, {5, before, 600}};
  for (const auto& [state, journal, left] : cases) {
    SCOPED_TRACE(state);
    ASSERT_LT(left, 1536U);
    ASSERT_GT(before.size(), 1536U);
    s.write("rq/a.%%c", before.substr(0, left).replace(4, 1, 1, static_cast<char>(state)));
    s.write("rq/a.bak", journal);
    s.set_time("rq/a.bak", storage_time);
    EXPECT_EQ(s.shell("ulimit -f 3; checkout -r a.c").status, 128 + SIGXFSZ);
    EXPECT_EQ(s.read("rq/a.%%c")[4], state);
    EXPECT_GT(s.read("rq/a.%%c").size(), left);
    EXPECT_EQ(s.run("checkout -r a.c").err, repaired);
    EXPECT_EQ(s.read("rq/a.%%c"), before);
    EXPECT_FALSE(s.exists("rq/a.bak"));
  }
}

// The whole journal is checked before the storage file is made writable, so it stays read-only.
TEST_F(roll_back, writes_nothing_from_a_journal_that_is_cut_short_or_foreign) {
  std::vector<interruption> stops;
  for (const interruption& stop : interruptions()) {
    const std::string& whole = stop.journal;
    const std::size_t head = whole.starts_with("KTMC") ? 18 : 8;
    for (std::string journal :
         {whole.substr(0, head + 3), whole.substr(0, whole.size() - 3), "X" + whole.substr(1)}) {
      stops.push_back({stop.state, std::move(journal), stop.overwritten});
    }
  }
  // A position past the end of the storage file, and counts that run past the end of the journal.
  const std::size_t end = before.size();
  stops.push_back({3, "KTMB" + be32(end - 44) + before.substr(end - 44) + be32(end + 100), {}});
  stops.push_back({6, before.substr(0, 18) + be16(2) + be16(0) + padded("done", 8), {{6, 12}}});
  for (const interruption& stop : stops) {
    SCOPED_TRACE(testing::Message() << stop.state << ", " << stop.journal.size() << " bytes");
    const std::string damaged = install(stop);
    EXPECT_EQ(s.run("checkout -r a.c").err, beyond_repair);
    EXPECT_EQ(s.read("rq/a.%%c"), damaged);
    EXPECT_EQ(s.mode("rq/a.%%c"), 0444);
    EXPECT_EQ(s.read("rq/a.bak"), stop.journal);
  }
  s.remove("rq/a.bak");
  EXPECT_EQ(s.run("checkout -r a.c").err, "checkout: No such file or directory\n" + beyond_repair);
  EXPECT_EQ(s.run("checkout -q -r a.c").status, 106);
}

// A journal whose head is wrong is refused before anything is done to the storage file, which stays
// read-only.
TEST_F(roll_back, refuses_a_bad_head_before_the_file_is_made_writable) {
  for (interruption stop : interruptions()) {
    SCOPED_TRACE(stop.state);
    const std::string whole = stop.journal;
    const bool is_copy = whole.starts_with("KTMC");
    std::vector<std::string> heads = {"X" + whole.substr(1), whole.substr(0, is_copy ? 17 : 7)};
    if (!is_copy) {
      heads.push_back(std::string(whole).replace(4, 4, be32(17)));
      heads.push_back(std::string(whole).replace(4, 4, be32(0xFFFFFFFF)));
    }
    for (const std::string& journal : heads) {
      stop.journal = journal;
      const std::string damaged = install(stop);
      EXPECT_EQ(s.run("checkout -r a.c").err, beyond_repair);
      EXPECT_EQ(s.read("rq/a.%%c"), damaged);
      EXPECT_EQ(s.mode("rq/a.%%c"), 0444);
      EXPECT_EQ(s.read("rq/a.bak"), journal);
    }
  }
}

// No operation writes these states, so nothing can undo what was done under them, journal or not.
// The message names the file, which stays as it is.
TEST_F(roll_back, from_a_state_that_no_operation_writes_is_refused_by_name) {
  const std::string journal =
      "KTMB" + be32(built["1.3"].position) + before.substr(built["1.3"].position);
  for (const int state : {8, 9, 12, 200, 255}) {
    for (const bool has_journal : {true, false}) {
      SCOPED_TRACE(testing::Message() << state << (has_journal ? " with a journal" : ""));
      s.remove("rq/a.bak");
      const std::string damaged = install({state, journal, {}});
      if (!has_journal) s.remove("rq/a.bak");
      EXPECT_EQ(s.run("checkout -r a.c").err,
                "checkout: Damaged storage file rq\\a.%%c for a.c is beyond repair\n");
      EXPECT_EQ(s.run("checkout -q -r a.c").status, 106);
      EXPECT_EQ(s.read("rq/a.%%c"), damaged);
      EXPECT_EQ(s.mode("rq/a.%%c"), 0444);
      EXPECT_EQ(s.exists("rq/a.bak"), has_journal);
    }
  }
}

TEST_F(roll_back, of_a_rename_restores_groups_and_releases_even_if_they_are_gone) {
  install({6, before.substr(0, 18) + be16(2) + be16(1) + padded("done", 8) + "vanished" +
                  padded("v1.0.0", 8) + words("1.2", 9)});
  std::string renamed = s.read("rq/a.%%c");
  s.write("rq/a.%%c", renamed.replace(6, 3, "b.c"));
  s.write("rq/done.grp", "# mine\r\nb.c\r\n");
  s.write("rq/v1.0.0.rel", "a.c 1.2\r\nz.c 1.0\r\n");
  EXPECT_EQ(s.run("checkout -r *").err, repaired);
  EXPECT_EQ(s.read("rq/a.%%c"), before);
  EXPECT_EQ(s.read("rq/done.grp"), "# mine\r\na.c\r\n");
  EXPECT_EQ(s.read("rq/vanished.grp"), "a.c\r\n");
  EXPECT_EQ(s.read("rq/v1.0.0.rel"), "a.c 1.2\r\nz.c 1.0\r\n");
}

TEST_F(roll_back, of_a_renumber_restores_the_number_and_the_releases) {
  const std::size_t tip = built["1.3"].position, end = before.size();
  install({7,
           "KTMB" + be32(tip + 32) + be16(4) + words("1.3") + be16(0x4000) + be32(end - 48) +
               be16(2) + padded("v1", 8) + words("1.3", 9) + padded("gone", 8) + words("1.3", 9),
           {}});
  std::string renumbered = s.read("rq/a.%%c");
  renumbered.replace(tip + 32, 4, words("2.0")).replace(end - 48, 4, words("2.0"));
  s.write("rq/a.%%c", renumbered);
  s.write("rq/v1.rel", "# first\r\na.c 2.0\r\nb.c 1.0\r\n");
  EXPECT_EQ(s.run("checkout -r a.c").err, repaired);
  EXPECT_EQ(s.read("rq/a.%%c"), before);
  EXPECT_EQ(s.read("rq/v1.rel"), "# first\r\na.c 1.3\r\nb.c 1.0\r\n");
  EXPECT_EQ(s.read("rq/gone.rel"), "a.c 1.3\r\n");

  // Once more, as if that roll-back had stopped just before it cleared the state.
  s.write("rq/a.%%c", std::string(before).replace(4, 1, "\x07"));
  s.write("rq/a.bak", "KTMB" + be32(tip + 32) + be16(4) + words("1.3") + be16(0x4000) +
                          be32(end - 48) + be16(1) + padded("v1", 8) + words("1.3", 9));
  EXPECT_EQ(s.run("checkout -r a.c").err, repaired);
  EXPECT_EQ(s.read("rq/a.%%c"), before);
  EXPECT_EQ(s.read("rq/v1.rel"), "# first\r\na.c 1.3\r\nb.c 1.0\r\n");
}

TEST_F(roll_back, a_renamed_file_at_its_new_path_is_finished_even_under_a_shared_backup_name) {
  s.remove("rq/a.%%c");
  built.name = "a.h";
  const std::string after = built.bytes();
  s.write("rq/a.%%h", std::string(after).replace(4, 1, "\x06"));
  s.write("rq/a.bak", before.substr(0, 18) + be16(0) + be16(0));
  EXPECT_EQ(s.run("checkout -r a.h").err, "checkout: Damaged storage file for a.h repaired\n");
  EXPECT_EQ(s.read("rq/a.%%h"), after);
  EXPECT_FALSE(s.exists("rq/a.bak"));
}

// A rename that stopped after moving the file leaves the journal under the old name's backup name.
// Finishing the file deletes it, unless a file of the old name may still need it; a journal of
// another name under this file's own backup name says the file is not this module's.
TEST_F(roll_back, a_moved_rename_is_finished_and_its_journal_deleted) {
  const std::string journal = before.substr(0, 18) + be16(0) + be16(0);
  built.name = "b.c";
  const std::string after = built.bytes();
  const struct {
    const char* name;
    const char* journal_at;
    bool has_old_file;  // a new a.c was checked in since
    bool is_finished;
  } cases[] = {
      {"moved", "rq/a.bak", false, true},
      {"moved, a.c again", "rq/a.bak", true, true},
      {"another name's journal", "rq/b.bak", false, false},
  };
  for (const auto& [name, journal_at, has_old_file, is_finished] : cases) {
    SCOPED_TRACE(name);
    s.remove("rq");
    if (has_old_file) s.write("rq/a.%%c", before);
    const std::string moved = std::string(after).replace(4, 1, "\x06");
    s.write("rq/b.%%c", moved);
    s.set_mode("rq/b.%%c", 0444);
    s.write(journal_at, journal);
    const outcome opened = s.run("checkout -r b.c");
    if (is_finished) {
      EXPECT_EQ(opened.err, "checkout: Damaged storage file for b.c repaired\n");
      EXPECT_EQ(s.read("rq/b.%%c"), after);
    } else {
      EXPECT_EQ(opened.err, "checkout: Module b.c is not a controlled module\n");
      EXPECT_EQ(s.read("rq/b.%%c"), moved);
    }
    EXPECT_EQ(s.mode("rq/b.%%c"), 0444);
    EXPECT_EQ(s.exists(journal_at), has_old_file || !is_finished);
  }
}

// A rename stopped once its journal was gone leaves the moved file writable, and nothing that kept
// its mode: it gets the mode that storage files have between runs.
TEST_F(roll_back, a_moved_rename_without_its_journal_gets_the_mode_of_storage_files) {
  built.name = "b.c";
  const std::string after = built.bytes();
  for (const auto& [setting, mode] :
       {std::pair{"", 0444U}, std::pair{"storage_access write\n", 0644U}}) {
    SCOPED_TRACE(setting);
    s.remove("rq");
    if (*setting != '\0') s.write("rq/rq.cfg", setting);
    s.write("rq/b.%%c", std::string(after).replace(4, 1, "\x06"));
    s.set_mode("rq/b.%%c", 0644);
    EXPECT_EQ(s.run("checkout -r b.c").err, "checkout: Damaged storage file for b.c repaired\n");
    EXPECT_EQ(s.read("rq/b.%%c"), after);
    EXPECT_EQ(s.mode("rq/b.%%c"), mode);
  }
}

TEST_F(roll_back, a_backup_goes_only_when_no_file_needs_it) {
  fixture sibling = branched_fixture("a.html");
  sibling.install(s);
  interruption stop = interruptions().front();
  install(stop);
  EXPECT_EQ(s.run("checkout -r a.html").err, repaired);
  EXPECT_EQ(s.read("rq/a.%%c"), before);

  s.write("rq/a.bak", "stale");
  s.must("checkout -r a.html");
  EXPECT_FALSE(s.exists("rq/a.bak"));

  stop.journal = "useless";
  install(stop);
  EXPECT_EQ(s.run("checkout -r a.html").err, beyond_repair);
  EXPECT_TRUE(s.exists("rq/a.bak"));
}

// Only a first check-in that was cut short leaves a file shorter than a header, or one in the
// creation state, and only such a writable file is deleted. A longer file without the mark is
// somebody's, or a storage file whose mark was damaged.
TEST_F(roll_back, deletes_only_a_writable_file_that_a_creation_left) {
  const std::string uncontrolled = "checkout: Module a.c is not a controlled module\n";
  fixture created("a.c");
  created.add("1.0", "one\n");
  std::string marked = before;
  marked[0] ^= 1;
  const struct {
    std::string bytes;
    bool is_deleted;  // when writable
  } cases[] = {
      {"", true},
      {before.substr(0, 17), true},
      {"somebody's notes", true},
      {"KTMC\1" + created.bytes().substr(5), true},
      {"somebody's notes, longer than a header", false},
      {before.substr(0, 18).replace(3, 1, "D"), false},
      {marked, false},
  };
  for (const auto& [bytes, is_deleted] : cases) {
    SCOPED_TRACE(bytes.size());
    s.write("rq/a.%%c", bytes);
    s.set_mode("rq/a.%%c", 0444);
    // Nothing failed: the file was not to be deleted.
    EXPECT_EQ(s.run("checkout -r a.c").err, beyond_repair);
    s.set_mode("rq/a.%%c", 0644);
    if (is_deleted) {
      EXPECT_EQ(s.run("checkout -r a.c").err,
                "checkout: Damaged storage file for a.c deleted\n" + uncontrolled);
      EXPECT_FALSE(s.exists("rq/a.%%c"));
    } else {
      EXPECT_EQ(s.run("checkout -r a.c").err, beyond_repair);
      EXPECT_EQ(s.read("rq/a.%%c"), bytes);
      EXPECT_EQ(s.mode("rq/a.%%c"), 0644);
    }
  }
  built.name = "other.c";
  s.write("rq/a.%%c", built.bytes());
  EXPECT_EQ(s.run("checkout a.c").err, uncontrolled);
  EXPECT_EQ(s.read("rq/a.%%c"), built.bytes());
}

// Storage files that are left writable keep their versions when their mark is damaged, whichever
// program opens them.
TEST(damaged_mark, keeps_a_writable_storage_file_for_every_program) {
  for (const std::string command :
       {"report h n.txt -vall", "checkout n.txt", "checkout -r n.txt=-", "checkin n.txt",
        "maintain e n.txt -v1.0 -cnew", "compare n.txt -v1.0-"}) {
    SCOPED_TRACE(command);
    scratch s;
    s.configure("storage_access write\n");
    s.check_in("n.txt", "one\n");
    s.check_in("n.txt", "one\ntwo\n");
    std::string damaged = s.read("rq/n.&xt");
    damaged[0] ^= 1;
    s.write("rq/n.&xt", damaged);
    s.write("n.txt", "one\ntwo\nthree\n");
    const std::string program = command.substr(0, command.find(' '));
    EXPECT_THAT(s.run(command).err,
                HasSubstr(program + ": Damaged storage file for n.txt is beyond repair\n"));
    EXPECT_EQ(s.read("rq/n.&xt"), damaged);
  }
}

// A first check-in that is cut short leaves a writable file with its one version at most, locked
// only when the check-in was an audit one, and never obsolete. Any other file in that state has
// been a storage file, and no program that opens it deletes it.
TEST(creation_state, deletes_only_what_a_cut_short_creation_leaves) {
  const auto one_version = [](scratch& s) { s.check_in("a.c", "one\n"); };
  const struct {
    const char* name;
    std::function<void(scratch&)> prepare;
    unsigned mode;
    const char* kept_because;  // the system-error line, if any; none if it is deleted
  } cases[] = {
      {"two versions",
       [&](scratch& s) {
         one_version(s);
         s.check_in("a.c", "two\n");
       },
       0644, ""},
      {"read-only", one_version, 0444, ""},
      {"obsolete",
       [&](scratch& s) {
         one_version(s);
         s.must("maintain o a.c");
       },
       0644, ""},
      {"locked by another",
       [&](scratch& s) {
         one_version(s);
         s.environment["USER"] = "bob";
         s.must("checkout a.c");
         s.environment["USER"] = "ann";
       },
       0644, ""},
      {"cut short", one_version, 0644, nullptr},
      {"cut short, audit", [](scratch& s) { s.check_in("a.c", "one\n", "-a"); }, 0644, nullptr},
  };
  for (const std::string program : {"checkout", "checkin", "maintain"}) {
    const std::string command =
        program == "maintain" ? "maintain e a.c -v1.0 -cnew" : program + " a.c";
    for (const auto& [name, prepare, mode, kept_because] : cases) {
      SCOPED_TRACE(command + ", " + name);
      scratch s;
      prepare(s);
      s.write("rq/a.%%c", s.read("rq/a.%%c").replace(4, 1, "\x01"));
      s.set_mode("rq/a.%%c", mode);
      const std::string damaged = s.read("rq/a.%%c");
      s.write("a.c", "new\n");
      const outcome opened = s.run(command);
      if (kept_because == nullptr) {
        EXPECT_THAT(opened.err, StartsWith(program + ": Damaged storage file for a.c deleted\n"));
        continue;
      }
      const std::string cause = *kept_because != '\0' ? program + ": " + kept_because : "";
      EXPECT_EQ(
          opened,
          (outcome{0, "", cause + program + ": Damaged storage file for a.c is beyond repair\n"}));
      EXPECT_EQ(s.read("rq/a.%%c"), damaged);
      EXPECT_EQ(s.mode("rq/a.%%c"), mode);
    }
  }
}

}  // namespace
}  // namespace rq::test
