/*
 * Checks what the maintain commands have in common before they do any work: the command word, the
 * checks made once for the run, what follows a module that fails, and which versions a command
 * accepts. A plain run reports a failed module and ends with status 0, while -q stops silently
 * with the status of the failure. Errors of the run as a whole give their status without -q too.
 */
#include "tests/support/fixture.h"

namespace rq::test {
namespace {

TEST(maintain, takes_its_command_word_first) {
  const scratch s;
  EXPECT_EQ(s.run("maintain xyz a.c"), (outcome{103, "", "maintain: Invalid command xyz\n"}));
  const outcome listed = s.run("maintain ga");
  EXPECT_EQ(listed.status, 0);
  EXPECT_THAT(listed.err, HasSubstr("      ga - Add to a group\n"));
  // A group name without a module still gives the list of commands; gd and rd differ, as they then
  // delete the whole file.
  EXPECT_EQ(s.run("maintain ga -fgg1"), listed);
}

TEST(maintain, makes_its_run_wide_checks_before_any_module) {
  const scratch s;
  EXPECT_EQ(s.run("maintain gd a.c"),
            (outcome{107, "", "maintain: No group file name given for group command\n"}));
  // The command word may be in capitals: RD gets as far as the check for a release name.
  EXPECT_EQ(s.run("maintain RD a.c"),
            (outcome{107, "", "maintain: No release file name given for release command\n"}));
  scratch without_user;
  without_user.environment.erase("USER");
  EXPECT_EQ(without_user.run("maintain a a.c"),
            (outcome{104, "", "maintain: No owner id given for modules\n"}));
}

TEST(maintain, goes_on_after_a_module_that_fails_unless_quiet) {
  const scratch s;
  fixture built("b.c");
  built.add("1.0", "one\n");
  built.install(s);
  // a.c was never stored and b.c is given a version that this command does not take, so each
  // module fails for its own reason.
  EXPECT_EQ(s.run("maintain a a.c b.c -v1.0"),
            (outcome{0, "",
                     "maintain: Module a.c is not a controlled module\n"
                     "maintain: Version number of b.c is not allowed\n"}));
  // 110 belongs to a.c; a refused version would give 109, so the run ended before b.c.
  EXPECT_EQ(s.run("maintain a -q a.c b.c -v1.0"), (outcome{110, "", ""}));
}

TEST(maintain, applies_each_command_s_version_rule) {
  const struct {
    const char* arguments;
    const char* message;
  } cases[] = {
      {"a a.c -vall", "Version number of a.c is not allowed"},
      {"o a.c -vt4/7/91", "Version number of a.c is not allowed"},
      {"d a.c -v1.0-", "Version number of a.c is not allowed"},
      {"u a.c -vall", "Version number of a.c contains an illegal range"},
      {"u a.c -v1.2=1.3", "Version number of a.c contains an illegal range"},
      {"u a.c -v-1.3", "Version number of a.c contains an illegal range"},
      {"p a.c -vall", "Version number of a.c contains an illegal range"},
      {"e a.c -v1.1-1.2", "Version number of a.c contains an illegal range"},
  };
  for (const auto& [arguments, message] : cases) {
    SCOPED_TRACE(arguments);
    const scratch s;
    const std::string before = branched_fixture().install(s);
    EXPECT_EQ(s.run("maintain "s + arguments), (outcome{0, "", "maintain: "s + message + "\n"}));
    // Both kinds of refusal have the same status, and -q counts even after the module and its
    // version.
    EXPECT_EQ(s.run("maintain "s + arguments + " -q"), (outcome{109, "", ""}));
    EXPECT_EQ(s.read("rq/a.%%c"), before);
    EXPECT_EQ(s.mode("rq/a.%%c"), 0444);
  }
}

}  // namespace
}  // namespace rq::test
