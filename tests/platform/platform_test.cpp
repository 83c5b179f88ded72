/*
 * Tests the platform layer, partly by calling it and partly by running whole programs and watching
 * them from outside. Each test has a scratch directory of its own, whose rq subdirectory is the
 * store. Name lookup, read-only marks, file times, buffered files and the log are checked through
 * return values and the resulting files. What one process cannot see of itself is checked with
 * strace, flock or a forked child: system calls, and whether a turn keeps others out or holds back
 * output.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <regex>
#include <sstream>

#include "platform/clock.h"
#include "platform/descriptor.h"
#include "platform/directory.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/shared_log.h"
#include "platform/text_stream.h"
#include "platform/turn.h"
#include "tests/support/fixture.h"
#include "tests/support/scratch.h"

namespace rq::test {
namespace {

using namespace platform;
using testing::Contains;
using testing::Each;

// Failures come back as text in parentheses, so that one string comparison covers opening, reading
// and content.
std::string read_through(const std::string& path, lookup rule) {
  file source = file::open(path, open_mode::read, rule);
  if (!source) return "(not opened)";
  std::string bytes(source.size(), '\0');
  return source.read_at(0, bytes) ? bytes : "(not read)";
}

TEST(names, are_found_in_any_case_with_either_separator) {
  const scratch s;
  s.write("Src/Main.C", "main");
  s.write("Foo.c", "upper");
  s.write("foo.c", "lower");
  EXPECT_EQ(read_through(s.path("src\\main.c"), lookup::unambiguous), "main");
  EXPECT_EQ(read_through(s.path("Foo.c"), lookup::exact_first), "upper");
  EXPECT_EQ(read_through(s.path("foo.c"), lookup::exact_first), "lower");

  // Foo.c and foo.c differ in case alone, so under this rule even an exactly spelled name is
  // refused, for reading, writing and deleting alike.
  EXPECT_EQ(read_through(s.path("foo.c"), lookup::unambiguous), "(not opened)");
  EXPECT_FALSE(file::open(s.path("foo.c"), open_mode::read_write, lookup::unambiguous));
  EXPECT_FALSE(remove_file(s.path("foo.c"), lookup::unambiguous));
  EXPECT_EQ(s.read("foo.c") + s.read("Foo.c"), "lowerupper");

  // Src/Main.C already answers to this name, so creating it must fail although the host would
  // accept the different spelling.
  EXPECT_FALSE(file::open(s.path("SRC/MAIN.c"), open_mode::create_new));
  EXPECT_STREQ(error_text(last_error()), "File already exists");
  // The new file lands in the existing Src and keeps the case it was given; no second directory
  // src appears.
  EXPECT_TRUE(file::open(s.path("src/New.H"), open_mode::create_new));
  EXPECT_THAT(s.list("Src"), ElementsAre("Main.C", "New.H"));
}

TEST(names, of_a_store_copied_from_dos_are_found_as_they_are) {
  const scratch s;
  fixture module("main.c");
  module.add("1.0", "one\n");
  module.install(s);
  // Renaming leaves the contents alone. The module is still reported and written as main.c,
  // although the storage file is now in capitals and the command says Main.C.
  std::filesystem::rename(s.path("rq/main.%%c"), s.path("rq/MAIN.%%C"));
  std::filesystem::rename(s.path("rq"), s.path("RQ"));
  EXPECT_EQ(s.must("checkout -r -e Main.C"), "checkout: Module main.c, version 1.0 extracted\n");
  EXPECT_EQ(s.read("main.c"), "one\n");
}

// A run over many modules reads the store's listing once, not once for every module.
TEST(names, come_from_one_listing_of_a_directory_for_a_whole_run) {
  const scratch s;
  if (s.shell("command -v strace").status != 0) GTEST_SKIP() << "needs strace";
  for (int i = 0; i < 30; ++i) s.write("f" + std::to_string(i) + ".c", "text\n");
  // The -y option prints the path behind each descriptor, which is what lets the loop below pick
  // out reads of the store by the text "/rq>".
  ASSERT_EQ(s.shell("strace -f -qq -y -e trace=getdents64 -o trace checkin 'f*.c'").status, 0);
  const std::string trace = s.read("trace");
  std::size_t reads_of_store = 0;
  // Each hit moves the start one character on, so the next search cannot find the same place
  // again.
  for (std::size_t at = 0; (at = trace.find("/rq>", at)) != std::string::npos; ++at) {
    ++reads_of_store;
  }
  // Without this, a trace with no match at all would satisfy the upper limit.
  EXPECT_GT(reads_of_store, 0);
  EXPECT_LE(reads_of_store, 4);  // each listing takes two reads, the second finding the end
}

TEST(read_only, is_enforced_for_everybody_and_touches_only_write_bits) {
  const scratch s;
  s.write("a", "kept");
  s.write("b", "other");
  s.set_mode("a", 0775);
  ASSERT_TRUE(set_read_only(s.path("a"), true));
  EXPECT_EQ(s.mode("a"), 0555);

  // The host itself lets an owner set the time of a 0444 file, and delete or replace it given a
  // writable directory. These refusals therefore have to come from the platform functions.
  EXPECT_FALSE(file::open(s.path("a"), open_mode::read_write));
  EXPECT_FALSE(set_time(s.path("a"), 1000));
  EXPECT_FALSE(remove_file(s.path("a")));
  EXPECT_FALSE(rename_file(s.path("b"), s.path("a")));
  EXPECT_EQ(s.read("a"), "kept");

  ASSERT_TRUE(set_read_only(s.path("a"), false));
  // Write bits are given back as the umask allows, not as they once were: 0555 plus 0222 without
  // 022 is 0755, so the group's write bit from 0775 is gone.
  EXPECT_EQ(s.mode("a"), 0755);  // the umask is 022
}

TEST(file, reads_see_writes_that_are_still_held_back) {
  const scratch s;
  s.write("a", std::string(40000, '.'));
  file target = file::open(s.path("a"), open_mode::read_write);
  std::array<char, 4> bytes{};
  // This read comes before the write so that bytes kept from it would show up as stale in the next
  // one.
  ASSERT_TRUE(target.read_at(16382, bytes));
  // The two bytes go to offsets 16383 and 16384, on both sides of a 16 KiB boundary. Reading four
  // from 16382 must give a dot, x, y and a dot.
  ASSERT_TRUE(target.write_at(16383, "xy"));
  ASSERT_TRUE(target.read_at(16382, bytes));
  EXPECT_EQ(std::string(bytes.data(), 4), ".xy.");
  // Four bytes from 39997 would end at 40001, one past the 40000 in the file; a short read counts
  // as a failure.
  EXPECT_FALSE(target.read_at(39997, bytes));
}

TEST(file, temporary_ones_leave_nothing_and_spare_what_is_there) {
  const scratch s;
  s.write("rq/TMP1.$$$", "somebody's");
  file temporary = file::temporary(s.path("rq"));
  ASSERT_TRUE(temporary.write("text") && temporary.commit());
  // The temporary is still open at this point, and even so it shows no entry of its own.
  EXPECT_THAT(s.list("rq"), ElementsAre("TMP1.$$$"));
  EXPECT_EQ(s.read("rq/TMP1.$$$"), "somebody's");
}

TEST(times, of_files_go_in_two_second_steps) {
  const scratch s;
  s.write("a", "");
  // Setting a time rounds it down to an even second.
  ASSERT_TRUE(set_time(s.path("a"), 1001));
  EXPECT_EQ(s.time("a"), 1000);
  // Here the scratch directory sets an odd time, so the rounding to 2002 has to happen when
  // status_of reads it.
  s.set_time("a", 2003);
  EXPECT_EQ(status_of(s.path("a"))->time, 2002);
}

TEST(times, are_local_by_tz_and_five_hours_west_with_summer_time_without_it) {
  scratch s;
  fixture module("a.c");
  module.add("1.0", "$hour$ $day$\n").time = 662688000;  // 1 January 1991, 00:00 UTC
  module.add("1.1", "$hour$ $day$\n").time = 678326400;  // 1 July 1991, 00:00 UTC
  module.install(s);
  // Checks the version out into a file and returns its expanded keywords, which show the version's
  // time as the program sees it in the current TZ.
  const auto hour_and_day = [&](const char* version) {
    s.must("checkout -r -q a.c=out -v"s + version);
    return s.read("out");
  };
  EXPECT_EQ(hour_and_day("1.0"), "$hour: 0$ $day: 1$\n");
  s.environment.erase("TZ");
  // Midnight UTC less five hours is 19:00 on 31 December.
  EXPECT_EQ(hour_and_day("1.0"), "$hour: 19$ $day: 31$\n");
  // In July summer time makes the difference four hours, so midnight UTC is 20:00 on 30 June.
  EXPECT_EQ(hour_and_day("1.1"), "$hour: 20$ $day: 30$\n");
  // In a POSIX TZ value the sign is reversed: -9 means nine hours east of UTC, so midnight becomes
  // 9:00 on the same day.
  s.environment["TZ"] = "JST-9";
  EXPECT_EQ(hour_and_day("1.0"), "$hour: 9$ $day: 1$\n");
}

// What a check-in of a new module syncs: the storage file's data and, since it made the entry,
// the storage directory. The work file it deletes and the log need nothing.
TEST(commit, makes_storage_files_and_their_entries_durable) {
  const scratch s;
  if (s.shell("command -v strace").status != 0) GTEST_SKIP() << "needs strace";
  s.write("a.c", "one\n");
  const outcome traced = s.shell("strace -f -qq -y -e trace=fsync,fdatasync -o trace checkin a.c");
  ASSERT_EQ(traced.status, 0) << traced;
  std::vector<std::string> synced;
  std::istringstream trace(s.read("trace"));
  // Group 1 is the name of the call, fsync or fdatasync; group 2 is the path that -y prints
  // between angle brackets after the descriptor number.
  const std::regex sync_call(R"((f\w*sync)\(\d+<([^>]*)>)");
  for (std::string line; std::getline(trace, line);) {
    if (std::smatch call; std::regex_search(line, call, sync_call)) {
      synced.push_back(call.str(1) + ' ' + call.str(2));
    }
  }
  // strace shows resolved paths, so the expected one must have its links resolved too.
  const std::string store = std::filesystem::canonical(s.path("rq"));
  EXPECT_THAT(synced, Contains("fdatasync " + store + "/a.%%c"));
  EXPECT_THAT(synced, Contains("fsync " + store));
  EXPECT_THAT(synced, Each(Not(EndsWith("rq.log"))));
}

TEST(directory, lists_files_and_directories_in_order_whatever_their_case) {
  const scratch s;
  for (const char* name : {"d/b", "d/C/x", "d/A"}) s.write(name, "");
  ::mkfifo(s.path("d/pipe").c_str(), 0600);
  std::string names;
  const auto entries = list_directory(s.path("d"));
  for (const auto& entry : entries.value()) names += entry.name + (entry.is_directory ? "/" : " ");
  // Names come back in lower case and sorted that way: b, C and A give a, b and c. The dot entries
  // count as directories, and the pipe is left out.
  EXPECT_EQ(names, "./../a b c/");
}

TEST(text_stream, takes_either_line_end_and_stops_at_ctrl_z) {
  const scratch s;
  // A line this long makes the reader put one line together from many pieces, if it reads in
  // blocks.
  const std::string long_line(50000, 'x');
  s.write("t", "a\r\n" + long_line +
                   "\nlast\x1A"
                   "hidden\n");
  file source = file::open(s.path("t"), open_mode::read);
  text_reader reader(source);
  std::vector<std::string> lines;
  // A dot is added to each line that had a line end. The text before Ctrl-Z has none, so "last"
  // stays bare and "hidden" is never returned.
  while (const auto line = reader.next_line())
    lines.push_back(line->text + (line->terminated ? "." : ""));
  EXPECT_THAT(lines, ElementsAre("a.", long_line + ".", "last"));
}

TEST(shared_log, appends_before_ctrl_z_even_after_another_run_has_closed_it) {
  const scratch s;
  s.write("log", "one\r\n\x1A");
  ASSERT_TRUE(open_shared_log(s.path("log")));
  ASSERT_TRUE(close_shared_log(s.path("log")));
  // Closing leaves the log read-only, and the append below must still succeed.
  EXPECT_EQ(s.mode("log"), 0444);
  ASSERT_TRUE(append_to_shared_log(s.path("log"), "two"));
  // The new line goes in front of the Ctrl-Z, which moves to the new end so that the log still has
  // exactly one.
  EXPECT_EQ(s.read("log"), "one\r\ntwo\r\n\x1A");
}

TEST(turn, keeps_other_processes_out_and_nests) {
  const scratch s;
  // Asks from separate processes without waiting. "read+write" means that nobody holds a lock,
  // "read" that a shared one is held, and an empty string that an exclusive one is.
  const auto others_may = [&] {
    return s.shell("flock -ns rq echo -n read; flock -nx rq echo -n +write").out;
  };
  {
    const turn reading(s.path("rq"), turn_kind::shared);
    EXPECT_EQ(others_may(), "read");
    {
      const turn changing(s.path("rq"), turn_kind::exclusive);
      { const turn inner(s.path("rq"), turn_kind::shared); }
      EXPECT_EQ(others_may(), "");
    }
    // When the exclusive turn ends, the outer one is shared again, not released.
    EXPECT_EQ(others_may(), "read");
  }
  EXPECT_EQ(others_may(), "read+write");

  // Clears what earlier calls left, so that the check below speaks for this turn alone: a missing
  // directory is not an error.
  clear_error();
  const turn none(s.path("missing"), turn_kind::exclusive);
  EXPECT_EQ(last_error(), error_none);
}

// A run that has the store to itself clears away the copies that stopped runs left under fresh
// names, but not one that is still being made, as the log's copy can be outside any turn.
TEST(turn, clears_away_only_the_copies_that_nobody_is_making) {
  const scratch s;
  s.check_in("a.c", "one\n");
  std::string making;
  // The descriptor has to stay open until after the checkout, since the copy counts as being made
  // while this process holds it.
  const descriptor made = create_private(s.path("rq"), making);
  ASSERT_TRUE(made);
  s.write("rq/.rq-0123456789abcdef", "left by a stopped run\n");
  s.must("checkout -q a.c");
  EXPECT_TRUE(std::filesystem::exists(making));
  EXPECT_FALSE(s.exists("rq/.rq-0123456789abcdef"));
}

// What a run writes in a turn waits for the turn to end, however much it is: both standard streams,
// in the order of writing, and a text that joins whole.
TEST(turn, holds_what_the_run_writes_until_it_is_let_go) {
  const scratch s;
  // Both of the child's standard streams will point at this one in-memory file and share its
  // offset, so its bytes show the order of writing.
  const int written = ::memfd_create("written", 0);
  ASSERT_GE(written, 0);
  const auto line = [](int number) {
    return "line " + std::to_string(number) + " of the output\n";
  };
  const std::string whole = repeated("a text made whole first\n", 2000);
  std::string expected;
  for (int number = 0; number < 6000; ++number) {
    expected += line(number);
    if (number % 1000 == 999) expected += "a message\n";
    if (number == 3000) expected += whole;
  }

  // The child can redirect its standard streams and end its turn without disturbing the test
  // program. It leaves through _exit, so it never returns into the test framework.
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(written, STDOUT_FILENO);
    ::dup2(written, STDERR_FILENO);
    bool early = false;
    {
      const turn held(s.path("rq"), turn_kind::shared);
      file text = file::temporary();
      bool kept = text && text.write(whole) && text.flush();
      for (int number = 0; number < 6000; ++number) {
        // The write stands left of the && so that it is still made after an earlier one has
        // failed.
        kept = standard_output().write(line(number)) && kept;
        if (number % 1000 == 999) {
          kept = standard_error().write("a message\n") && kept;
          // Even text that is pushed must wait for the end of the turn.
          standard_error().push();
        }
        if (number == 3000) kept = standard_output().write_whole(text) && kept;
      }
      // While the turn lasts the file must be empty; any other end position means that output got
      // out early.
      early = ::lseek(written, 0, SEEK_END) != 0;
      if (!kept) ::_exit(3);
    }
    ::_exit(early ? 2 : 0);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(status, 0) << "2: written during the turn; 3: a write failed";
  std::string bytes(static_cast<std::size_t>(::lseek(written, 0, SEEK_END)), '\0');
  // pread takes its own offset, so the position the child left behind does not matter.
  EXPECT_EQ(::pread(written, bytes.data(), bytes.size(), 0), std::ssize(bytes));
  ::close(written);
  // Compared as a truth value, so that a failure reports two sizes and not two very long texts.
  EXPECT_TRUE(bytes == expected) << bytes.size() << " bytes instead of " << expected.size();
}

// Where the temporary takes no more, what was held goes out and the rest follows straight through:
// not a byte is lost.
TEST(turn, sends_all_it_held_when_the_temporary_takes_no_more) {
  const scratch s;
  if (s.shell("command -v strace").status != 0) GTEST_SKIP() << "needs strace";
  fixture built("a.c");
  for (int version = 0; version < 2000; ++version) {
    built.add("1." + std::to_string(version), std::to_string(version) + "\n",
              "changed by version " + std::to_string(version));
  }
  built.install(s);
  const outcome usual = s.run("report h a.c -vall");
  // The output must be large, or the report might never need the temporary that the next run
  // breaks.
  ASSERT_GT(usual.out.size(), 100000U);
  // strace makes every pwrite64 fail as if the disk were full, while plain write calls still go
  // through. Status and both streams must match the undisturbed run.
  EXPECT_EQ(s.shell("strace -f -qq -o /dev/null -e trace=pwrite64 -e inject=pwrite64:error=ENOSPC "
                    "report h a.c -vall"),
            usual);
}

// Another run that reads the store, for as long as the object lives.
class other_reader {
 public:
  // Returns once the child has reported its lock through the pipe, so that a test can rely on the
  // lock being held from the next line on.
  explicit other_reader(const std::string& directory) {
    std::array<int, 2> ready{};
    EXPECT_EQ(::pipe(ready.data()), 0);
    child_ = ::fork();
    if (child_ == 0) {
      // The child opens the directory itself, because flock locks belong to an open file
      // description and an inherited one would share the parent's lock.
      const int held = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY);
      if (::flock(held, LOCK_SH) == 0) static_cast<void>(::write(ready[1], "x", 1));
      ::pause();
      ::_exit(0);
    }
    ::close(ready[1]);
    char signal = 0;
    EXPECT_EQ(::read(ready[0], &signal, 1), 1);
    ::close(ready[0]);
  }
  // Copies are ruled out because each would kill and wait for the same child.
  other_reader(const other_reader&) = delete;
  other_reader& operator=(const other_reader&) = delete;
  // Waiting for the killed child matters: once it has been reaped its lock is gone, and the test
  // can ask for the exclusive turn at once.
  ~other_reader() {
    ::kill(child_, SIGKILL);
    ::waitpid(child_, nullptr, 0);
  }

 private:
  pid_t child_ = -1;
};

// A reader that finds something to repair asks for the exclusive turn, and is refused while
// another run reads, keeping its own shared turn.
TEST(turn, goes_from_shared_to_exclusive_only_when_nobody_else_holds_one) {
  const scratch s;
  const auto others_may = [&] {
    return s.shell("flock -ns rq echo -n read; flock -nx rq echo -n +write").out;
  };
  turn reading(s.path("rq"), turn_kind::shared);
  {
    const other_reader other(s.path("rq"));
    EXPECT_FALSE(reading.try_exclusive());
    // The refused request must leave the shared turn as it was: others may read and still not
    // write.
    EXPECT_EQ(others_may(), "read");
  }
  EXPECT_TRUE(reading.try_exclusive());
  EXPECT_EQ(others_may(), "");
}

}  // namespace
}  // namespace rq::test
