/*
 * Runs check-outs whose first argument cannot be expanded, or expands to nothing, and checks that
 * the failure is reported while the module after it still comes out, whereas quiet mode ends the
 * run there.
 */
#include "tests/support/fixture.h"

namespace rq::test {
namespace {

std::string extracted(const char* module, const char* version) {
  return "checkout: Module "s + module + ", version " + version + " extracted\n";
}

TEST(module_list, expansions_that_fail_are_reported_and_the_rest_goes_on) {
  const scratch s;
  for (const char* name : {"a.c", "b.c"}) branched_fixture(name).install(s);
  s.write("rq/empty.grp", "# nobody yet\r\n");
  // The longer name `longername9` begins with this one but must not be cut to it: it is reported
  // as not found, in full.
  s.write("rq/longerna.grp", "b.c\r\n");
  s.write("rq/bad.rel", "a.c 1.x\r\n");
  const struct {
    const char* argument;
    std::string complaint;
  } cases[] = {
      {"z*", "checkout: No modules found that match z*\n"},
      {"#nothere", "checkout: Can't find group/release file nothere\n"},
      {"#longername9", "checkout: Can't find group/release file longername9\n"},
      {"#src/bad", "checkout: Error processing group/release file src/bad\n"},
      {"#empty", ""},
      {"a.c -vt4/10/91-4/9/91", "checkout: Invalid version number 4/9/91\n"},
      {"a.c -vt4/10/91-4/10/91", "checkout: Invalid version number 4/10/91\n"},
      {"a.c -vt4/40/91-", "checkout: Invalid version number 4/40/91\n"},
  };
  // b.c comes last on each command line and goes to standard output, which shows that the run went
  // on.
  const std::string b_c = branched_fixture()["1.3"].text + extracted("b.c", "1.3");
  for (const auto& [argument, complaint] : cases) {
    SCOPED_TRACE(argument);
    EXPECT_EQ(s.run("checkout -r "s + argument + " b.c=-"), (outcome{0, b_c, complaint}));
    // Quiet, the first failure ends the run, before any module is looked at.
    EXPECT_EQ(s.run("checkout -q -r "s + argument + " b.c=-"),
              (complaint.empty() ? outcome{0, b_c} : outcome{103}));
  }
  EXPECT_EQ(s.must("checkout -r #longerna"), extracted("b.c", "1.3"));
}

}  // namespace
}  // namespace rq::test
