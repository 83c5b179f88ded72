/*
 * Checks the report commands that read the log: l, c, gc and rc. A fixture writes one shared list
 * of records to the log file, and the expected output names records by their number in that list,
 * which printed() turns into text. The tests cover which records pass the filters, which fields a
 * pattern prints, what is refused, and a record longer than a line buffer.
 */
#include "tests/support/scratch.h"

namespace rq::test {
namespace {

// One record of every kind, and two that no module filter for a.c may keep.
const std::string long_comment = "second version of the module, with a comment that wraps";
const std::vector<std::string> records = {
    "1991 Apr 07 09:05:03 <C> a.c 1.0 ann 100 5 first check-in",
    "1991 Apr 07 10:00:00 <CA> b.c 1.0 bob 10 1",
    "1991 Apr 08 09:05:03 <I> a.c 1.1 ann 120 6 1 0 " + long_comment,
    "1991 Apr 08 10:00:00 <IA> b.c 1.1 bob 12 2 1 0",
    "1991 Apr 09 09:00:00 <BM> a.c 1.2 1.1.2 ann 130 7 2 1 merged",
    "1991 Apr 09 09:30:00 <BF> a.c 1.1 1.1.1 ann",
    "1991 Apr 10 08:00:00 <U> a.c dev1",
    "1991 Apr 10 08:30:00 <U> a.c 1.2 dev1",
    "1991 Apr 11 12:00:00 <GC> proj ann",
    "1991 Apr 11 12:00:01 <GA> a.c proj ann",
    "1991 Apr 11 12:00:02 <GR> a.c proj ann",
    "1991 Apr 11 12:00:03 <GD> proj ann",
    "1991 Apr 12 12:00:00 <RC> rel1 ann",
    "1991 Apr 12 12:00:01 <RA> a.c 1.2 rel1 ann",
    "1991 Apr 12 12:00:02 <RR> a.c rel1 ann",
    "1991 Apr 12 12:00:03 <RD> rel1 ann",
    "1991 Apr 13 14:22:31 <A> a.c ann",
    "1991 Apr 13 15:00:00 <O> b.c bob",
    "1991 Apr 13 16:00:00 <D> c.c bob",
    "1991 Apr 14 09:00:00 <N> a.c 1.2 2.0 ann",
    "1991 Apr 14 10:00:00 <P> a.c 1.0-1.1 ann",
    "1991 Apr 14 11:00:00 <R> b.c d.c bob",
    "1991 Apr 15 09:00:00 <OU> a.c 2.0 ann 130 7",
    "1991 Apr 15 09:30:00 <OL> a.c 2.0 ann 130 7",
    "1991 Apr 15 10:00:00 <I> a 1.1 ann 1 1 1 0",
    "1991 Xyz 15 10:00:00 <D> a.c ann",
};

// The records as the log commands print them whole, counted from 1.
std::string printed(std::initializer_list<int> numbers) {
  std::string text;
  for (const int number : numbers) {
    const std::string& record = records[static_cast<std::size_t>(number - 1)];
    // Record 3 is the one too long for a line. Its first 76 characters end with "module,", and
    // "with" would run from column 77 to 81, past the limit of 78, so the blank at 76 is replaced
    // by a line break and an indent of 2.
    text += number == 3 ? record.substr(0, 76) + "\n  " + record.substr(77) : record;
    text += '\n';
  }
  return text;
}

class log_search : public testing::Test {
 protected:
  log_search() {
    std::string log;
    for (const std::string& record : records) log += record + "\r\n";
    s.write("rq/rq.log", log);
  }

  scratch s;
};

TEST_F(log_search, keeps_the_records_that_pass_the_filters) {
  // A time without seconds covers its whole minute: record 17, at 14:22:31, passes both from 14:22
  // and up to 14:22, but not up to 14:21. Record 26 has no readable month, so every time filter
  // drops it. Modules are handled in the order given, which prints record 22 twice for "d.c b.c",
  // as it names both. With c some kinds of record are left out, so 7, 8, 23 and 24 are missing for
  // a.c.
  const struct {
    std::string arguments, expected;
  } cases[] = {
      {"l", printed({1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,
                     14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26})},
      {"c a.c", printed({1, 3, 5, 6, 10, 11, 14, 15, 17, 20, 21, 26})},
      {"c d.c b.c", printed({22, 2, 4, 18, 22})},
      {"c a", printed({25})},
      {"gc", printed({9, 10, 11, 12})},
      {"gc -fg'pr*'", printed({9, 10, 11, 12})},
      {"gc -fgx*", ""},
      {"rc", printed({13, 14, 15, 16})},
      {"l -frrel1", printed({13, 14, 15, 16})},
      {"l -fgproj a.c", printed({10, 11})},
      {"l -udev1", printed({7, 8})},
      {"l -u'b?b' c.c", printed({19})},
      {"l -t'04/13/91 14:22'", printed({17, 18, 19, 20, 21, 22, 23, 24, 25})},
      {"l -t'+04/13/91 14:22' b.c", printed({18, 22})},
      {"l -t'-04/13/91 14:22'",
       printed({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17})},
      {"l -t'-04/13/91 14:21'", printed({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16})},
  };
  for (const auto& [arguments, expected] : cases) {
    SCOPED_TRACE(arguments);
    EXPECT_EQ(s.run("report " + arguments), (outcome{0, expected}));
  }
}

TEST_F(log_search, prints_the_fields_of_the_pattern) {
  // A record prints a line even if it has none of the fields asked for: with r, the <O> and <R>
  // records of b.c give two empty lines. The blank in "a v" goes the same way as a missing
  // version, so <GA> has nothing behind it.
  const struct {
    std::string arguments, expected;
  } cases[] = {
      {"c a.c -g'a v'",
       "<C> 1.0\n<I> 1.1\n<BM> 1.2 1.1.2\n<BF> 1.1 1.1.1\n<GA>\n<GR>\n<RA> 1.2\n<RR>\n<A>\n"
       "<N> 1.2 2.0\n<P> 1.0-1.1\n<D>\n"},
      {"l -udev1 -g'o v'", "dev1\ndev1 1.2\n"},
      {"l -ubob -g'a m'", "<CA> b.c\n<IA> b.c\n<O> b.c\n<D> c.c\n<R> b.c d.c\n"},
      {"c b.c -g'r'", "10 1\n12 2 1 0\n\n\n"},
      {"rc -g'g:o'", "rel1:ann\nrel1:ann\nrel1:ann\nrel1:ann\n"},
      // Text before a field without a word is dropped, but a newline in it still counts.
      {"gc -g'm,g,o'", ",proj,ann\na.c,proj,ann\na.c,proj,ann\n,proj,ann\n"},
      {"l -udev1 -g'm\\ng,o'", "a.c\n  dev1\na.c\n  dev1\n"},
      {"gc -g'm\\ng\\,o'", "\n  proj,ann\na.c\n  proj,ann\na.c\n  proj,ann\n\n  proj,ann\n"},
      {"c a.c -t04/14/91 -g'd: a'", "1991 Apr 14 09:00:00: <N>\n1991 Apr 14 10:00:00: <P>\n"},
  };
  for (const auto& [arguments, expected] : cases) {
    SCOPED_TRACE(arguments);
    EXPECT_EQ(s.run("report " + arguments), (outcome{0, expected}));
  }
}

TEST_F(log_search, refuses_what_it_cannot_do) {
  // A bad time ends the command with 119 before any record is printed, since there is no filter to
  // fall back on. A bad sort or report pattern is just reported, and the records are printed whole
  // with code 0.
  const struct {
    std::string arguments;
    outcome expected;
  } cases[] = {
      {"l -tjunk", {119, "", "report: Invalid date/time stamp junk\n"}},
      {"c a.c -t-junk", {119, "", "report: Invalid date/time stamp -junk\n"}},
      {"l -q -tjunk", {119}},
      // Every command but g and r checks the time, though only the log commands use it.
      {"ig a.c -tjunk", {119, "", "report: Invalid date/time stamp junk\n"}},
      {"g -fgx -tjunk", {107, "", "report: Can't find group/release file x\n"}},
      {"rc -sm", {0, printed({13, 14, 15, 16}), "report: Invalid sort pattern m supplied\n"}},
      {"rc -gc", {0, printed({13, 14, 15, 16}), "report: Invalid report pattern c supplied\n"}},
  };
  for (const auto& [arguments, expected] : cases) {
    SCOPED_TRACE(arguments);
    EXPECT_EQ(s.run("report " + arguments), expected);
  }
  // Comes after the loop because the new setting would take the log away from the cases above.
  s.configure("log_file nowhere/rq.log\n");
  EXPECT_EQ(s.run("report l"), (outcome{118, "",
                                        "report: No such file or directory\n"
                                        "report: Unable to open log file nowhere/rq.log\n"
                                        "report: Logging disabled\n"
                                        "report: Log file not available to process l\n"}));
}

TEST(log_search_record, is_read_whole_however_long) {
  scratch s;
  // Beyond what a line buffer of 512 bytes holds, the comment looks like a record of a.c.
  std::string record = "1991 Apr 07 09:05:03 <I> z.c 1.3 ann 1 1 1 0 ";
  // The padding brings the record to 511 characters, the most that 512 bytes hold with a closing
  // zero, so the text that looks like a <D> record would begin a second read exactly. Finding
  // nothing for a.c, and a single <I> with l, shows that the line was taken as one record.
  record += std::string(511 - record.size(), 'x') + "1991 Apr 16 00:00:00 <D> a.c ann";
  s.write("rq/rq.log", record + "\r\n");
  EXPECT_EQ(s.run("report c a.c"), outcome{});
  EXPECT_EQ(s.run("report l -ga"), (outcome{0, "<I>\n"}));
}

}  // namespace
}  // namespace rq::test
