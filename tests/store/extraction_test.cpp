/*
 * Builds storage files with a fixture, runs the check-out programs on them and compares what comes
 * back. The first tests cover rebuilding: an older version that is not stored whole is held as
 * byte commands that delete lines from its successor or insert lines into it, and several tests
 * put in commands of their own. The later ones cover packed blocks, keyword expansion and the
 * history block that replaces a log keyword. Loops over `bulk` repeat a test with texts past the
 * 8190 lines of the line table, where another method has to do the work.
 */
#include "tests/support/fixture.h"

namespace rq::test {
namespace {

const std::string copy_error = "checkout: I/O error while copying a.c\n";

// `bulk` lines in front of every text decide which way older versions are rebuilt.
fixture awkward_texts(int bulk) {
  fixture built("a.c");
  const std::string front = numbered_lines(bulk);
  int number = 0;
  // These nine texts become 1.0 to 1.8. The s suffix matters where a text holds a zero byte, at
  // which a plain literal would be cut.
  for (const std::string& text :
       {"a\nb\nc\n"s, "a\nb\nc"s, "a\r\n\0\x1A\n\n\x1A"s, std::string(70000, 'x') + "\nz\n", ""s,
        "one line"s, "$Date: kept$\n" + std::string(300, 'y') + '\n', "\n"s,
        "tip\nunterminated"s}) {
    built.add("1." + std::to_string(number++), front + text);
  }
  built["1.2"].stored_whole = built["1.4"].stored_whole = built["1.5"].stored_whole = true;
  built.add("1.3.1", front + "branch");
  built.add("1.3.2", "branch\n" + front).merged_to = "1.5";
  built.add("1.3.1.1", front + "nested\n").free_bytes = 11;
  built.add("2", front + "fewer components\n");
  return built;
}

TEST(extraction, every_version_comes_back_by_both_methods_and_both_programs) {
  // 8180 lines in front keep these texts within the 8190 of the line table, and 8200 put them past
  // it.
  for (const int bulk : {0, 8180, 8200}) {
    const scratch s;
    fixture built = awkward_texts(bulk);
    built.install(s);
    built.expect_all_versions(s, "checkout");
    built.expect_all_versions(s, "checkout_small");
    EXPECT_THAT(s.list("."), ElementsAre("rq"));
  }
}

TEST(extraction, the_line_table_ends_at_8190_lines) {
  const scratch s;
  fixture built("a.c");
  built.add("1.0", numbered_lines(8191));
  built.add("1.1", numbered_lines(8190));
  built.add("1.2", numbered_lines(8189));
  built.install(s);
  EXPECT_THAT(s.must("checkout -r a.c=- -v1.1"), StartsWith(built["1.1"].text + "checkout"));
  EXPECT_EQ(s.run("checkout -r a.c -v1.0").err,
            "checkout: Not enough memory to efficiently reconstruct a.c\n");
  // Written to standard output, the version with one line too many is refused with status 0; only
  // quiet mode turns that into a failing status.
  EXPECT_EQ(s.run("checkout -r a.c=- -v1.0"),
            (outcome{0, "", "checkout: Requested version of a.c is too big\n"}));
  EXPECT_EQ(s.run("checkout -q -r a.c=- -v1.0").status, 116);
}

TEST(extraction, forgives_deltas_that_overlook_an_unterminated_last_line) {
  for (const int bulk : {0, 8200}) {
    const scratch s;
    const std::string front = numbered_lines(bulk);
    const auto delete_line = [&](int line) {
      // A deletion gives its first and last line, numbered from 1 in the successor's text; here
      // both are the same line.
      return '\0' +
             repeated(be32(static_cast<std::size_t>(bulk) + static_cast<std::size_t>(line)), 2);
    };
    fixture built("a.c");
    built.add("1.0", front + "a\nlost").data = delete_line(2);
    built.add("1.1", front + "a\nb\n").data = delete_line(3);
    built.add("1.2", front + "a\nb\nc\n\x1A").line_count = bulk + 4;
    built["1.0"].changed_lines = built["1.1"].changed_lines = 1;
    built.install(s);
    // Changed only after the install, so this is what must come back: 1.0 takes b from 1.1 and
    // says nothing of `lost`, which is therefore missing from the rebuilt text.
    built["1.0"].text = front + "a\n";
    built.expect_all_versions(s);
  }
  // Such a line alone was counted as a line.
  const scratch s;
  fixture built("a.c");
  built.add("1.0", "lost").data = '\0' + repeated(be32(1), 2);
  built.add("1.1", "a\n");
  built["1.0"].changed_lines = built["1.0"].line_count = 1;
  built.install(s);
  built["1.0"].text = "";
  built.expect_all_versions(s);
}

// A version whose text is empty, like its successor's, needs no data: it may have none at all.
TEST(extraction, an_empty_version_may_have_no_data) {
  for (const int bulk : {0, 8200}) {
    const scratch s;
    fixture built("a.c");
    built.add("1.0", "").data = "";
    built.add("1.1", "");
    built.add("1.2", numbered_lines(bulk));
    built.install(s);
    built.expect_all_versions(s);
    built.expect_all_versions(s, "checkout_small");
  }
  // Before a text that is not empty it is damage.
  const scratch s;
  fixture built("a.c");
  built.add("1.0", "").data = "";
  built.add("1.1", "a\n");
  built["1.0"].changed_lines = 0;
  built.install(s);
  EXPECT_EQ(s.run("checkout -r a.c -v1.0").err, copy_error);
}

TEST(extraction, damage_is_a_failure_and_never_a_wrong_text) {
  // A sound change from 1.1 to 1.0 would be this followed by `\2b\n`, the length of the inserted
  // line and its bytes. With `\x09too long\n` the command is well formed and agrees with its count
  // of one line, but the rebuilt text is seven bytes too long.
  const std::string insert_one = "\x40" + be32(1) + be32(1);
  const struct {
    const char* fault;
    std::string data;
    // Where the commands allow it this agrees with them, as 2 to 9000000 is 8999999 lines, so the
    // damage has to be noticed elsewhere.
    std::size_t changed_lines;
  } cases[] = {
      {"lines beyond the text", '\0' + be32(2) + be32(9000000), 8999999},
      {"a range that runs backwards", '\0' + be32(2) + be32(1), 1},
      {"line 0", '\0' + be32(0) + be32(1), 2},
      {"commands out of order", '\0' + be32(3) + be32(3) + '\0' + be32(1) + be32(1), 2},
      {"an insert before the last delete",
       '\0' + be32(3) + be32(3) + "\x40" + be32(1) + be32(2) + "\2\2b\nd\n", 3},
      {"a huge count", "\x43" + be32(1) + be32(0xFFFFFFF0), 0xFFFFFFF0},
      {"a line beyond the file", "\x43" + be32(1) + be32(1) + be32(0x7FFFFFFF), 1},
      {"a text too long", insert_one + "\x09too long\n", 1},
      {"a text too short", '\0' + be32(1) + be32(3), 3},
      {"a whole line missing", insert_one + "\2b\n" + '\0' + be32(2) + be32(2), 2},
      {"a short block", "\x80" + be32(2) + "a\n", 4},
  };
  for (const int bulk : {0, 8200}) {
    for (const auto& [fault, data, changed_lines] : cases) {
      const scratch s;
      fixture built("a.c");
      built.add("1.0", "a\nb\nc\nd\n" + numbered_lines(bulk)).data = data;
      built.add("1.1", "a\nc\nd\n" + numbered_lines(bulk));
      built["1.0"].changed_lines = changed_lines;
      built.install(s);
      EXPECT_THAT(s.run("checkout -r a.c -v1.0").err, EndsWith(copy_error)) << fault;
    }
  }
}

TEST(extraction, inserted_lines_end_at_their_newlines_whatever_their_lengths_say) {
  // Otherwise the older versions would count lines differently by the two methods.
  for (const int bulk : {0, 8200}) {
    const scratch s;
    fixture built("a.c");
    built.add("1.0", "a\nb\nd\n" + numbered_lines(bulk));
    built.add("1.1", "a\nb\nc\nd\n" + numbered_lines(bulk)).data =
        "\x40" + be32(1) + be32(1) + "\4b\nc\n";
    built.add("1.2", "a\nd\n" + numbered_lines(bulk));
    built["1.1"].changed_lines = 1;
    built.install(s);
    built.expect_all_versions(s);
  }
}

TEST(extraction, an_insert_may_follow_any_line_of_the_range_just_deleted) {
  for (const int bulk : {0, 8200}) {
    const scratch s;
    fixture built("a.c");
    for (const int after : {1, 2}) {
      built.add("1." + std::to_string(after - 1), "a\nb\nd\n" + numbered_lines(bulk)).data =
          '\0' + be32(2) + be32(2) + "\x40" + be32(after) + be32(1) + "\2b\n";
    }
    built.add("1.2", "a\nc\nd\n" + numbered_lines(bulk));
    built["1.0"].changed_lines = built["1.1"].changed_lines = 2;
    built.install(s);
    built.expect_all_versions(s);
  }
}

TEST(extraction, huffman_blocks) {
  const auto packed = [](const std::string& block) {
    return '\x80' + be32(0 - block.size()) + block;
  };
  // a is 0, b is 10, c is 11.
  const std::string table = be16(10) + "\x01\x02\0a\x01\x02\0b\0c"s;
  // `abca` is the bits 0, 10, 11, 0, which padded to a byte are 0x58. The 33 letters a need 33
  // bits, one more than the four bytes behind that table hold. With z as the only letter no bits
  // follow the table at all.
  const struct {
    std::string text, block;
    bool is_sound;
  } cases[] = {{"abca", table + be32(0x58000000), true},
               {"zzzzz", be16(2) + "\0z"s, true},
               {std::string(33, 'a'), table + be32(0), false},
               {"a", be16(3) + "\0a\0"s, false},
               {"a", be16(4) + "\x01\x09\0a"s + be32(0xFFFFFFFF), false}};
  for (const auto& [text, block, is_sound] : cases) {
    const scratch s;
    fixture built("a.c");
    built.binary = true;
    built.add("1.0", text).data = packed(block);
    built.add("1.1", "");
    built.install(s);
    if (is_sound) built.expect_all_versions(s);
    EXPECT_EQ(s.run("checkout -r a.c -v1.0").err, is_sound ? "" : copy_error);
  }
}

// The version's text as a read-only check-out writes it, and what was said on the way.
std::string expanded(fixture& built, const std::string& configuration, const std::string& version) {
  const scratch s;
  built.install(s);
  s.configure(configuration);
  const outcome result = s.run("checkout_small -r " + built.name + " -v" + version);
  return result.err + s.read(built.name);
}

TEST(keywords, expand_in_tips_and_in_rebuilt_texts) {
  const std::string invalid = "checkout_sma: Pattern for date contains invalid keyword ";
  // In the comment `cost $5\r\nmore`, the dollar sign and both line-end characters become blanks.
  // The 4094 dots put `$y` before offset 4096 and the rest of the keyword after it. `%-4.2s` cuts
  // Apr to two letters and pads it to four, and `%#x` writes the year 91 as 0x5b.
  const struct {
    std::string stored, configuration, result;
  } cases[] = {
      {"$Version$ $ver2$ $ver3$", "", "$Version: 1.40000$ $ver2: 40000$ $ver3$"},
      {"$id$ $Keywords$", "",
       "$id: ktmcid a.c 1.40000 04/07/91 9:05:03$ $Keywords: a.c 1.40000 04/07/91 9:05:03$"},
      {"$comment$ $Owner$$modname$", "", "$comment: cost  5  more$ $Owner: ann$$modname: a.c$"},
      {"$dow$ $Dow$ $MNAME$ $Ampm$", "", "$dow: sun$ $Dow: Sun$ $MNAME: APR$ $Ampm: Am$"},
      {"$dates$ $date is$ $5 $day$", "", "$dates$ $date is$ $5 $day: 7$"},
      {"$day: 1$ $group$ $day$ $nokeywords$\n$day$", "",
       "$day: 1$ $group$ $day: 7$ $nokeywords$\n$day$"},
      {std::string(4094, '.') + "$year$", "", std::string(4094, '.') + "$year: 91$"},
      {"$fulldow$ $fullmname$ $fullyear$ $month$ $hour12$:$min$:$sec$ $idtag$$ver9$",
       "remove_keywords yes", "Sunday April 1991 4 9:5:3 ktmcid"},
      {"$date$ $time$",
       "date_format \"%-4.2s|%03d|%#x\" Mname day year\ntime_format %2d\\%%s hour AMPM",
       "$date: Ap  |007|0x5b$ $time:  9%AM$"},
      {"$date$ $time$", "date_format %d%% day\ntime_format %%%d%%%%%d hour min",
       "$date: 7%$ $time: %9%%5$"},
      {"$id$", "date_format %d hour", invalid + "hour\n$id$"},
      {"$date$", "date_format %n day", invalid + "day\n$date$"},
      {"$date$", "date_format %s day", invalid + "day\n$date$"},
      {"$time$", "time_format %d%d%d%d%d min min min min min",
       "checkout_sma: Pattern for time has too many substitutions\n$time$"},
  };
  for (const auto& [stored, configuration, result] : cases) {
    fixture built("a.c");
    built.add("1.40000", stored, "cost $5\r\nmore");
    EXPECT_EQ(expanded(built, configuration, "1.40000"), result);
    // With a later version on top, the same text has to be rebuilt instead of being read as the
    // tip, and must expand alike.
    built.add("2.0", "later\n");
    EXPECT_EQ(expanded(built, configuration, "1.40000"), result);
  }
}

TEST(keywords, a_pattern_that_overruns_its_room_ends_the_program) {
  const scratch s;
  fixture built("a.c");
  built.add("1.0", "$date$\n");
  built.install(s);
  s.configure("date_format %999999999999d day");
  EXPECT_EQ(s.run("checkout -q -r a.c"),
            (outcome{114, "", "checkout: Memory overlaid while formatting date in a.c\n"}));
}

TEST(history_block, follows_the_line_of_descent) {
  fixture built = branched_fixture();
  built["1.1.1.2"].text = "# $Log$ $day$\n";
  built["1.1"].comment = "two\nlines $lge$";
  built["1.1.2"].merged_to = "1.3";
  // 1.2 and 1.3 are not listed, as they are no ancestors of this branch version. The `$lge$` in a
  // comment loses its first dollar sign, since it would otherwise look like the mark that ends the
  // block. The other keyword on the log line stays as stored.
  EXPECT_EQ(
      expanded(built, "", "1.1.1.2"),
      "# $Lgb$ $day$\n1.0 04/07/91 ann\r\n1.1 04/08/91 ann two\nlines  lge$\r\n"
      "1.1.1 04/09/91 ann\r\n1.1.1.1 04/10/91 ann\r\n1.1.1.2 04/11/91 ann\r\n# $Lge$ $day$\n");
  built.add("2", "$log$");
  EXPECT_EQ(expanded(built, "log_format c %s/%d version ver2", "2"),
            "$lgb$\r\n1.0/0\r\n1.1/1\r\n1.2/2\r\n1.3/3\r\n2/0\r\n$lge$");
}

// A line of exactly 10 characters is left alone. A longer one is cut at 10 or, with a pad string,
// goes on in a new line that begins with the pad, broken at a blank where there is one. Seventeen
// comments of 255 characters make 4335, too many for one log line.
TEST(history_block, is_shaped_by_format_and_width) {
  const struct {
    std::string comment, configuration, result;
  } cases[] = {
      {"one\ntwo", "", "one\r\ntwo\r\n"},
      {"abcdefghijklmnop", "log_width c 10", "abcdefghij\r\n"},
      {"abcdefghijklmnop", "log_width default 10", "abcdefghijklmnop\r\n"},
      {"abcdefghijklmnop", "log_width c 10 \"  \"", "abcdefghij\r\n  klmnop\r\n"},
      {"aaaa bbbb cccc", "log_width c 10 \"  \"", "aaaa bbbb\r\n  cccc\r\n"},
      {"aaaa bbbbb", "log_width c 10 \"  \"", "aaaa bbbbb\r\n"},
      {"", "log_width c 10 \"  \"", ""},
      {"x", "log_format c %s log", "checkout_sma: Pattern for log contains invalid keyword log\n"},
      {"", "log_format c %#.0o|%#x|%.0d| ver3 ver3 ver3", "0|0||\r\n"},
      {std::string(255, 'x'), "log_format c " + repeated("%s", 17) + repeated(" comment", 17),
       "checkout_sma: Log line for version 1.0 in a.c is too long\n"},
  };
  for (const auto& [comment, configuration, result] : cases) {
    fixture built("a.c");
    built.add("1.0", "$log$\n", comment);
    // The settings of a case stand first and win over the ones added here, which serve the cases
    // that give no format. Removing the keywords leaves the bare history lines as the result.
    EXPECT_EQ(
        expanded(built, configuration + "\nlog_format c %s $comment$\nremove_keywords y", "1.0"),
        result);
  }
}

}  // namespace
}  // namespace rq::test
