// A check-out that cannot deliver its text leaves the work file the user had, and no other file.
#include "tests/faults/sweep.h"
#include "tests/support/fixture.h"

namespace rq::test {
namespace {

// The only version, with its header found but its text not: the head of its text block is
// damaged, and one of its counts.
void damage_the_text(const scratch& s) {
  std::string bytes = s.read("rq/a.%%c");
  for (const std::size_t i : {40, 60}) bytes[i] = static_cast<char>(~bytes[i]);
  s.write("rq/a.%%c", bytes);
}

TEST(failed_check_out, keeps_the_work_file_that_was_there) {
  const struct {
    const char* command;
    const char* output;
  } cases[] = {{"checkout -m -r a.c", "a.c"},
               {"checkout -m a.c", "a.c"},
               {"checkout -r a.c=other.c", "other.c"}};
  for (const auto& [command, output] : cases) {
    SCOPED_TRACE(command);
    const scratch s;
    s.write("a.c", numbered_lines(40));
    s.must("checkin -q a.c");
    damage_the_text(s);
    s.write(output, "the user's own work\n");
    const outcome result = s.run(command);
    EXPECT_THAT(result.err, Not(IsEmpty())) << result;
    EXPECT_EQ(s.read(output), "the user's own work\n");
    EXPECT_THAT(s.list("."), ElementsAre(output, "rq"));
  }
}

TEST(failed_check_out, leaves_no_file_where_there_was_none) {
  const scratch s;
  s.write("a.c", numbered_lines(40));
  s.must("checkin -q a.c");
  damage_the_text(s);
  EXPECT_THAT(s.run("checkout -r a.c").err, Not(IsEmpty()));
  EXPECT_THAT(s.list("."), ElementsAre("rq"));
}

}  // namespace
}  // namespace rq::test
