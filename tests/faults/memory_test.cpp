// Short of memory, a program says so or falls back to a slower way; it is never ended by a signal,
// and a store it could not change is as it was.
#include <dlfcn.h>

#include <csignal>

#include "tests/faults/sweep.h"

namespace rq::test {
namespace {

TEST(short_of_memory, each_program_reports_it_or_copes) {
  // The sanitizers reserve more address space than any of these limits allows.
  if (::dlsym(RTLD_DEFAULT, "__asan_init") != nullptr) GTEST_SKIP();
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

}  // namespace
}  // namespace rq::test
