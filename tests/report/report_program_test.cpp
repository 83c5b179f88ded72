#include "tests/support/fixture.h"

namespace rq::test {
namespace {

const char* const help_lines[] = {
    "cmd - c - List all changed modules",
    "      g - List all modules in a group",
    "      gc - List all changes to a group",
    "      h - List a module's history",
    "      ig - List all groups that a module is in",
    "      ir - List all releases that a module is in",
    "      l - Search the logfile",
    "      o - List all modules checked out",
    "      r - List all modules in a release",
    "      rc - List all changes to a release",
};

TEST(report_program, lists_its_usage_when_given_too_little) {
  scratch s;
  const outcome usage = s.run("report");
  EXPECT_EQ(usage.status, 0);
  EXPECT_EQ(usage.out, "");
  std::string lines;
  for (const char* line : help_lines) lines += std::string(line) + '\n';
  EXPECT_THAT(usage.err, HasSubstr("[modlist] [@respfile]\n\n" + lines + "-? - "));
  for (const std::string arguments : {"-?", "c", "h", "ig", "IR", "g", "r -u'*'", "g -u'*'"}) {
    SCOPED_TRACE(arguments);
    EXPECT_EQ(s.run("report " + arguments), usage);
  }
}

TEST(report_program, refuses_an_unknown_command) {
  scratch s;
  EXPECT_EQ(s.run("report xyz a.c"), (outcome{103, "", "report: Invalid command xyz\n"}));
  EXPECT_EQ(s.run("report xyz -q"), outcome{103});
  // The command comes first, so an option there is taken for one.
  EXPECT_EQ(s.run("report -q h a.c"), (outcome{103, "", "report: Invalid command -q\n"}));
  const outcome late = s.run("report hh -k a.c");
  EXPECT_EQ(late.status, 103);
  EXPECT_THAT(late.err, EndsWith("-k\nreport: Invalid command hh\n"));
}

TEST(report_program, takes_the_command_in_any_case_and_either_profile) {
  scratch s;
  fixture built("a.c");
  built.add("1.0", "x\n", "first");
  built.install(s);
  const outcome expected{0, "a.c:\n  1.0, 04/07/91 9:05:03, ann\n    first\n"};
  EXPECT_EQ(s.run("report H a.c"), expected);
  EXPECT_EQ(s.run("report_small h a.c"), expected);
}

// Whatever the repair could not mend it has reported; in quiet mode only the exit status can.
TEST(report_program, ends_a_quiet_run_at_a_file_beyond_repair) {
  scratch s;
  fixture good("a.c");
  good.add("1.0", "x\n").locked_by = "cy";
  good.install(s);
  fixture damaged("b.c");
  damaged.add("1.0", "y\n").locked_by = "ann";
  std::string bytes = damaged.bytes();
  bytes[4] = 2;  // a check-in under way, and its backup gone
  s.write(damaged.path(), bytes);
  s.set_mode(damaged.path(), 0444);

  const std::string beyond_repair =
      "report: No such file or directory\n"
      "report: Damaged storage file for b.c is beyond repair\n";
  const std::string checked_out =
      "a.c, 1.0, 11/13/91 2:40:00, cy\nreport: There are 1 modules checked-out\n";
  // However the modules are chosen: by name, by pattern, or all that are checked out.
  const struct {
    std::string command, listed;
  } cases[] = {
      {"h b.c a.c", "a.c (out):\n  1.0, 04/07/91 9:05:03 11/13/91 2:40:00, ann\n"},
      {"o b.c a.c", checked_out},
      {"o '*'", checked_out},
      {"o", checked_out},
  };
  for (const auto& [command, listed] : cases) {
    SCOPED_TRACE(command);
    EXPECT_EQ(s.run("report " + command), (outcome{0, listed, beyond_repair}));
    EXPECT_EQ(s.run("report " + command + " -q"), outcome{106});
  }
  EXPECT_EQ(s.run("report_small o -q"), outcome{106});
  EXPECT_EQ(s.read(damaged.path()), bytes);
  EXPECT_EQ(s.mode(damaged.path()), 0444U);
  EXPECT_FALSE(s.exists("rq/b.bak"));
}

TEST(report_program, fails_when_the_report_cannot_be_written) {
  scratch s;
  s.write("rq/proj.grp", "a.c\r\n");
  EXPECT_EQ(s.shell("report g -fgproj > /dev/full"),
            (outcome{105, "", "report: No space left on device\n"}));
  EXPECT_EQ(s.shell("report g -q -fgproj > /dev/full"), outcome{105});
  // A pipe whose reader has gone: its read end is held only until the write end is open.
  const std::string closed_pipe = "mkfifo p; exec 3<>p 4>p 3<&-; ";
  EXPECT_EQ(s.shell(closed_pipe + "report g -fgproj >&4"),
            (outcome{105, "", "report: Broken pipe\n"}));
}

}  // namespace
}  // namespace rq::test
