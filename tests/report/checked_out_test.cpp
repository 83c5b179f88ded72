/*
 * Runs the o form of report on stores with known locks, and checks the lines, their order, the
 * closing count and the failures. A shared class builds three modules for the listing tests and
 * checks after each that a store was left alone. The damage tests build stores of their own and
 * spoil chosen bytes before running the program. Expected output is joined from a few line
 * constants and summary, so a change of format is made there.
 */
#include "tests/support/fixture.h"

namespace rq::test {
namespace {

// These are the printed forms of lock_time and of one day before it, and must change along with
// it.
const std::string locked_at = "11/13/91 2:40:00", day_before = "11/12/91 2:40:00";

// a.c has its main sequence locked by cy and a branch by bob; b.c is locked by ann a day earlier;
// c.c is not locked.
class checked_out : public testing::Test {
 protected:
  checked_out() {
    a["1.3"].locked_by = "cy";
    a["1.1.1.2"].locked_by = "bob";
    a_bytes = a.install(s);

    b.add("1.0", "x\n").locked_by = "ann";
    std::string bytes = b.bytes();
    // Four bytes replace four in the record of 1.0, so nothing after them moves. The earlier time
    // gives the sorts by date something to tell b.c from a.c by.
    bytes.replace(b["1.0"].position + 4, 4, be32(lock_time - one_day));
    s.write(b.path(), bytes);
    s.set_mode(b.path(), 0444);

    fixture c("c.c");
    c.add("1.0", "x\n");
    c.install(s);
  }
  // This runs after each test of the class: a report, even a failing one, must change neither the
  // bytes nor the time of the store of a.c.
  ~checked_out() override {
    EXPECT_EQ(s.read(a.path()), a_bytes);
    EXPECT_EQ(s.time(a.path()), storage_time);
  }

  scratch s;
  fixture a = branched_fixture();
  fixture b{"b.c"};
  std::string a_bytes;
};

const std::string a_main = "a.c, 1.3, " + locked_at + ", cy\n";
const std::string a_branch = "a.c, 1.1.1.2, " + locked_at + ", bob\n";
const std::string b_main = "b.c, 1.0, " + day_before + ", ann\n";

// Only zero has a wording of its own; a count of one still reads "There are 1 modules".
std::string summary(int count, const std::string& owner = "") {
  return (count == 0 ? "report: No modules checked-out"
                     : "report: There are " + std::to_string(count) + " modules checked-out") +
         (owner.empty() ? "" : " by " + owner) + '\n';
}

TEST_F(checked_out, lists_each_locked_sequence) {
  const struct {
    std::string arguments, expected;
  } cases[] = {
      {"a.c", a_main + a_branch + summary(2)},
      {"a.c c.c", a_main + a_branch + summary(2)},
      {"c.c", summary(0)},
      {"a.c b.c -ubob", a_branch + summary(1, "bob")},
      {"-u'*'", "b.c, 1.0, " + day_before + '\n' + summary(1, "ann")},
      {"-u'[ab]*'", b_main + a_branch + summary(2, "[ab]*")},
      // Over the whole store, the files come in the reverse of their order in the directory.
      {"", b_main + a_main + a_branch + summary(3)},
      {"-sm", a_main + a_branch + b_main + summary(3)},
      {"-s-m", b_main + a_main + a_branch + summary(3)},
      {"b.c a.c -sm", a_main + a_branch + b_main + summary(3)},
      {"-so", b_main + a_branch + a_main + summary(3)},
      {"-s-d", a_main + a_branch + b_main + summary(3)},
      {"-s'd-v'", b_main + a_main + a_branch + summary(3)},
      {"-sv", b_main + a_branch + a_main + summary(3)},
      {"-g'm: v'", "b.c: 1.0\na.c: 1.3\na.c: 1.1.1.2\n" + summary(3)},
      {"-gy -u'*'", "b.c, 1.0, " + day_before + '\n' + summary(1, "ann")},
      {"-go -u'*' b.c", "\n" + summary(1, "ann")},
  };
  for (const auto& [arguments, expected] : cases) {
    SCOPED_TRACE(arguments);
    EXPECT_EQ(s.run("report o " + arguments), (outcome{0, expected}));
  }
}

TEST_F(checked_out, refuses_what_it_cannot_list) {
  EXPECT_EQ(s.run("report o x.c a.c"),
            (outcome{0, a_main + a_branch + summary(2),
                     "report: Module x.c is not a controlled module\n"}));
  // Quiet, the unknown module costs the whole listing: not even the locks of a.c are printed.
  EXPECT_EQ(s.run("report o -q x.c a.c"), outcome{110});
  // A bad report or sort pattern is reported, and the listing then comes in its default form and
  // order.
  EXPECT_EQ(s.run("report o -gc"), (outcome{0, b_main + a_main + a_branch + summary(3),
                                            "report: Invalid report pattern c supplied\n"}));
  EXPECT_EQ(s.run("report o -sg"), (outcome{0, b_main + a_main + a_branch + summary(3),
                                            "report: Invalid sort pattern g supplied\n"}));
}

TEST(checked_out_store, says_when_nothing_is_checked_out) {
  scratch s;
  EXPECT_EQ(s.run("report o"), (outcome{0, summary(0)}));
  EXPECT_EQ(s.run("report o -u'*'"), (outcome{0, summary(0, "ann")}));
}

TEST(checked_out_damage, lists_what_could_be_read_and_says_the_rest_is_missing) {
  scratch s;
  fixture built = branched_fixture();
  built["1.3"].locked_by = "cy";
  std::string bytes = built.bytes();
  // The damage is in the record of 1.1, where the branch starts, so the lock on 1.3 in the main
  // sequence is still listed. The message depends on whether the module was named, but -q ends
  // both forms with 110.
  bytes.replace(built["1.1"].position + 24, 4, be32(30));  // no branch ends there
  s.write(built.path(), bytes);
  EXPECT_EQ(
      s.run("report o"),
      (outcome{0, a_main + summary(1), "report: Unable to open storage file rq\\a.%%c for a.c\n"}));
  EXPECT_EQ(s.run("report o a.c"),
            (outcome{0, a_main + summary(1), "report: Module a.c is not a controlled module\n"}));
  EXPECT_EQ(s.run("report o -q"), outcome{110});
  EXPECT_EQ(s.run("report o -q a.c"), outcome{110});
}

// Whatever keeps the lock search from reading a file's locks, every form of the listing fails for
// it, and names it unless quiet.
TEST(checked_out_damage, every_form_fails_for_a_file_whose_locks_cannot_be_read) {
  const auto cut_short = [](std::string bytes) {
    bytes.resize(bytes.size() - 10);
    return bytes;
  };
  const auto zero_filled_body = [](std::string bytes) {
    // The first 18 bytes and the length stay as they were, so the size of the file does not give
    // this damage away.
    std::fill(bytes.begin() + 18, bytes.end(), '\0');
    return bytes;
  };
  const auto index_beyond_the_file = [](std::string bytes) {
    // The place is counted from the end of the file, so it depends on how the b.c built below
    // ends.
    return bytes.replace(bytes.size() - 42, 2, be16(0x7FFF));
  };
  const struct {
    std::string name;
    std::string (*damage)(std::string);
  } damages[] = {
      {"cut short", cut_short},
      {"zero-filled body", zero_filled_body},
      {"index count beyond the file", index_beyond_the_file},
  };
  for (const auto& [name, damage] : damages) {
    // Both programs must behave alike, apart from the name that begins their messages.
    for (const std::string program : {"report", "report_small"}) {
      SCOPED_TRACE(name + ", " + program);
      scratch s;
      fixture a("a.c");
      a.add("1.0", "a\n").locked_by = "ann";
      a.install(s);
      fixture b("b.c");
      b.add("1.0", "b\n");
      b.add("1.1", "b\nb\n").locked_by = "bob";
      const std::string damaged = damage(b.bytes());
      s.write(b.path(), damaged);
      s.set_mode(b.path(), 0444);

      const std::string a_line = "a.c, 1.0, " + locked_at + ", ann\n";
      const std::string listed = a_line + program + ": There are 1 modules checked-out\n";
      // The lock of bob in the damaged b.c is never counted, so the loud forms report 1. Without
      // -q the status stays 0 and only the message shows that something is missing.
      const struct {
        std::string arguments;
        int status;
        testing::Matcher<std::string> out;
        std::string err;
      } forms[] = {
          {"", 0, listed, program + ": Unable to open storage file rq\\b.%%c for b.c\n"},
          {"-q", 110, IsEmpty(), ""},
          {"'*'", 0, listed, program + ": Module b.c is not a controlled module\n"},
          // The modules come in the directory's order, and a.c may come first.
          {"-q '*'", 110, testing::AnyOf(IsEmpty(), a_line), ""},
      };
      for (const auto& [arguments, status, out, err] : forms) {
        SCOPED_TRACE(arguments);
        const outcome result = s.run(program + " o " + arguments);
        EXPECT_EQ(result.status, status);
        EXPECT_THAT(result.out, out);
        EXPECT_EQ(result.err, err);
      }
      EXPECT_EQ(s.read(b.path()), damaged);
    }
  }
}

}  // namespace
}  // namespace rq::test
