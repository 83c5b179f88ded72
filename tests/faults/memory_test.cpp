// Short of memory, a program says so or falls back to a slower way; it is never ended by a signal,
// and a store it could not change is as it was.
#include <dlfcn.h>

#include <csignal>

#include "tests/faults/sweep.h"
#include "tests/support/fixture.h"

namespace rq::test {
namespace {

// The sanitizers reserve more address space than any of these limits allows.
bool reserves_address_space() { return ::dlsym(RTLD_DEFAULT, "__asan_init") != nullptr; }

TEST(short_of_memory, each_program_reports_it_or_copes) {
  if (reserves_address_space()) GTEST_SKIP();
  const std::string first = numbered_lines(30000), second = numbered_lines(30000, "other");
  const char* const commands[] = {
      "checkout -r a.c=out -v1.0", "checkout -r a.c=out", "report h a.c -vall",
      "merge a.c=out -v1.0",       "checkin a.c",         "maintain c a.c",
      "maintain p a.c -v1.1"};
  const scratch prepared;
  prepared.write("a.c", first);
  prepared.must("checkin -q a.c");
  prepared.check_in("a.c", second);
  prepared.check_in("a.c", second + "one more\n");
  prepared.run("checkout -q a.c");
  prepared.write("a.c", first + "again\n");
  for (const int kilobytes : {4000, 8000, 16000, 32000, 64000}) {
    for (const char* command : commands) {
      SCOPED_TRACE(std::to_string(kilobytes) + " kB: " + command);
      const scratch s;
      copy_store(prepared, s);
      const outcome result =
          s.shell("ulimit -v " + std::to_string(kilobytes) + "; exec " + command);
      EXPECT_FALSE(result.status > 128 && result.status < 128 + SIGRTMIN) << result;
      EXPECT_EQ(s.text_of("a.c", "1.0"), first);  // after the next open, which repairs
      EXPECT_FALSE(s.exists("rq/a.bak"));
      EXPECT_EQ(s.read("rq/a.%%c")[4], 0);
    }
  }
}

// Twelve lines of a megabyte each: a comparison holds them all, while the rest of a check-in gets
// by with a few megabytes. What the comparison took must be free again for the roll-back, or with
// -i for the copy that keeps the old version whole.
TEST(short_of_memory, a_check_in_whose_comparison_runs_out_is_undone_or_keeps_the_old_text_whole) {
  if (reserves_address_space()) GTEST_SKIP();
  const auto long_lines = [](char first) {
    std::string text;
    for (char letter = first; letter < first + 12; ++letter) {
      text += std::string(std::size_t{1} << 20, letter) + '\n';
    }
    return text;
  };
  const std::string old_text = long_lines('a'), new_text = long_lines('A');
  const std::string ran_out = "checkin: Not enough memory for line buffering\n";
  for (const int kilobytes : {8500, 16000, 24000}) {
    for (const bool keeps_whole : {false, true}) {
      SCOPED_TRACE(std::to_string(kilobytes) + (keeps_whole ? " kB, -i" : " kB"));
      const scratch s;
      fixture built("a.c");
      built.add("1.0", old_text).locked_by = "ann";
      const std::string before = built.install(s);
      s.write("a.c", new_text);
      const outcome result = s.shell("ulimit -v " + std::to_string(kilobytes) + "; exec checkin " +
                                     (keeps_whole ? "-i " : "") + "a.c");
      EXPECT_FALSE(s.exists("rq/a.bak"));
      EXPECT_EQ(s.read("rq/a.%%c")[4], 0);
      EXPECT_EQ(s.mode("rq/a.%%c"), 0444);
      if (keeps_whole) {
        EXPECT_EQ(result, (outcome{0,
                                   "checkin: Module a.c updated, version 1.1, 12 insertions, "
                                   "12 deletions\n",
                                   ran_out}));
        EXPECT_TRUE(s.text_of("a.c", "1.1") == new_text);
        EXPECT_TRUE(s.text_of("a.c", "1.0") == old_text);
        EXPECT_FALSE(s.exists("a.c"));
      } else {
        EXPECT_EQ(result, (outcome{0, "", ran_out + "checkin: Module a.c not checked-in\n"}));
        EXPECT_TRUE(s.read("rq/a.%%c") == before);
        EXPECT_EQ(s.time("rq/a.%%c"), storage_time);
        EXPECT_TRUE(s.read("a.c") == new_text);
        EXPECT_EQ(s.shell("ulimit -v " + std::to_string(kilobytes) + "; exec checkin -q a.c"),
                  outcome{102});
      }
    }
  }
}

// Before anything is changed, a check-in reads the new text and the last one line by line to see
// whether they differ. Lines of 3 MB each take more than the limit there, and -i keeps the old
// version whole, as it does when the comparison runs out; without -i the module fails as short of
// memory.
TEST(short_of_memory, a_check_in_that_runs_out_before_its_comparison_keeps_the_old_text_whole) {
  if (reserves_address_space()) GTEST_SKIP();
  const auto long_lines = [](char first) {
    std::string text;
    for (char letter = first; letter < first + 12; ++letter) {
      text += std::string(std::size_t{3} << 20, letter) + '\n';
    }
    return text;
  };
  const std::string old_text = long_lines('a'), new_text = long_lines('A');
  const std::string ran_out = "checkin: Not enough memory for file input buffers\n";
  for (const std::string options : {"-i ", "", "-q "}) {
    SCOPED_TRACE(options);
    const scratch s;
    fixture built("a.c");
    built.add("1.0", old_text).locked_by = "ann";
    const std::string before = built.install(s);
    s.write("a.c", new_text);
    const outcome result = s.shell("ulimit -v 12000; exec checkin " + options + "a.c");
    EXPECT_FALSE(s.exists("rq/a.bak"));
    EXPECT_EQ(s.read("rq/a.%%c")[4], 0);
    if (options == "-i ") {
      EXPECT_EQ(
          result,
          (outcome{0, "checkin: Module a.c updated, version 1.1, 12 insertions, 12 deletions\n",
                   ran_out}));
      EXPECT_TRUE(s.text_of("a.c", "1.1") == new_text);
      EXPECT_TRUE(s.text_of("a.c", "1.0") == old_text);
    } else {
      const outcome failed = options == "-q "
                                 ? outcome{102}
                                 : outcome{0, "", ran_out + "checkin: Module a.c not checked-in\n"};
      EXPECT_EQ(result, failed);
      EXPECT_TRUE(s.read("rq/a.%%c") == before);
      EXPECT_TRUE(s.read("a.c") == new_text);
    }
  }
}

// Wherever a merge runs short, the shortage is its reason: no system call failed.
TEST(short_of_memory, a_merge_that_runs_out_says_so_and_ends_with_its_own_result) {
  if (reserves_address_space()) GTEST_SKIP();
  fixture built("a.c");
  built.add("1.0", numbered_lines(30000));
  built.add("1.1", numbered_lines(30000, "other"));
  built.add("1.0.1", numbered_lines(30000, "third"));
  for (const int kilobytes : {4000, 6000}) {
    SCOPED_TRACE(std::to_string(kilobytes) + " kB");
    const scratch s;
    const std::string before = built.install(s);
    const std::string limit = "ulimit -v " + std::to_string(kilobytes) + "; exec ";
    EXPECT_EQ(s.shell(limit + "merge -q -j a.c -v1.0.1"), outcome{102});
    const outcome loud = s.shell(limit + "merge -j a.c -v1.0.1");
    EXPECT_EQ(loud.status, 0);
    EXPECT_THAT(loud.err, StartsWith("merge: Not enough memory for "));
    EXPECT_THAT(loud.err, EndsWith("\nmerge: Merging of a.c aborted\n"));
    EXPECT_THAT(loud.err, Not(HasSubstr("Cannot allocate memory")));
    EXPECT_TRUE(s.read("rq/a.%%c") == before);
  }
}

}  // namespace
}  // namespace rq::test
