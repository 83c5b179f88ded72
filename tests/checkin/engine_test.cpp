/*
 * Feeds one seeded series of edits to two scratch directories, where the reduced and the full
 * engine check them in, and requires equal outcomes, equal store sizes and, at the end, equal
 * texts for the versions stored.
 */
#include "checkin/engine.h"
#include "store/options.h"
#include "tests/support/random_text.h"
#include "tests/support/scratch.h"

namespace rq::test {
namespace {

int check_in_by_full_engine(int count, char** arguments) {
  return run_module_program({count, arguments}, {mode_check_in, small_profile}, [](run_state& run) {
    return check_in_modules(run, engine_build::full);
  });
}

// The read cache and the write-behind buffer save system calls and change nothing else.
TEST(check_in_engine, the_full_build_stores_what_the_reduced_one_does) {
  dice roll(7);
  const scratch reduced, full;
  std::string text = numbered_lines(3000);
  int versions = 0;
  for (int step = 0; step < 30 && !HasFailure(); ++step, text = roll.edited(text, true)) {
    SCOPED_TRACE(step);
    for (const scratch* s : {&reduced, &full}) {
      s->run("checkout -q -m a.c");
      s->write("a.c", text);
    }
    // Drawn once per step, so that both engines get the same arguments.
    const std::string arguments = "checkin a.c -y" + std::to_string(roll.below(3));
    const outcome by_reduced = reduced.run(arguments);
    EXPECT_EQ(full.run_here(check_in_by_full_engine, arguments), by_reduced);
    EXPECT_EQ(full.read("rq/a.%%c").size(), reduced.read("rq/a.%%c").size());
    // An output with "same as" stored no version and is not counted, so a count of n stands for
    // the numbers 1.0 to 1.(n-1) read back below.
    versions += by_reduced.out.find("same as") == std::string::npos ? 1 : 0;
  }
  for (int n = 0; n < versions; ++n) {
    const std::string number = "1." + std::to_string(n);
    EXPECT_TRUE(full.text_of("a.c", number) == reduced.text_of("a.c", number)) << number;
  }
}

}  // namespace
}  // namespace rq::test
