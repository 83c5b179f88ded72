/*
 * Checks the file comparison by writing the differences it reports as strings, and by applying
 * them to the second text, which has to give back the first. compare puts both texts into
 * temporary files and runs the comparison; calls and patched hand it a callback that records the
 * hunks. Tables cover the search, long lines and keyword collapsing, and random texts are compared
 * under several buffer sizes. plain_search is a slow model of the same search, whose output must
 * match exactly.
 */
#include "store/difference.h"

#include "store/base/characters.h"

#include "tests/support/random_text.h"
#include "tests/support/scratch.h"

namespace rq::test {
namespace {

struct buffers {
  std::uint16_t io_half = 8;  // so that lines straddle the buffer all the time
  std::size_t first_start = 0;
};

std::string text_of(const hunk_lines& lines) {
  std::string text;
  lines.for_each_piece([&](std::string_view piece) {
    text += piece;
    return true;
  });
  return text;
}

// Compares `first`, placed at `first_start` in its file, with `second`.
result_code compare(const std::string& first, const std::string& second, std::size_t look_ahead,
                    collapse_rule rule, buffers sizes, const difference_callback& note) {
  static const scratch s;
  platform::file a = platform::file::temporary(s.path("rq")),
                 b = platform::file::temporary(s.path("rq"));
  // The filler is made of newlines, so a read that began too early would bring in extra empty
  // lines and show up as a difference.
  EXPECT_TRUE(a.write(std::string(sizes.first_start, '\n') + first) && b.write(second));
  run_state run;
  run.look_ahead = static_cast<std::uint16_t>(look_ahead);
  run.io_half = sizes.io_half;
  return compare_files(run, {a, sizes.first_start, first.size()}, {b}, {rule, true}, note);
}

// The calls as "-first,last" for a deletion and "+after,count" for an insertion, with their lines.
std::string calls(const std::string& first, const std::string& second, std::size_t look_ahead,
                  collapse_rule rule = collapse_rule::off, buffers sizes = {}) {
  std::string made;
  const auto note = [&](const difference_hunk& hunk) {
    const auto before = hunk.lines_before;
    // Line numbers are those of the second text. With one line before it, a deletion of one line
    // is `-2,2`; the insertion that replaces it comes after two lines, the deleted one included,
    // and is `+2,1`.
    made += hunk.is_deletion()
                ? '-' + std::to_string(before + 1) + ',' + std::to_string(before + hunk.count)
                : '+' + std::to_string(before) + ',' + std::to_string(hunk.count);
    made.append(" ").append(text_of(hunk.lines));
    return result_ok;
  };
  EXPECT_EQ(compare(first, second, look_ahead, rule, sizes, note), result_ok);
  return made;
}

// The second text with the calls applied to it, which must give the first.
std::string patched(const std::string& first, const std::string& second, buffers sizes) {
  std::vector<std::string_view> lines;
  for (std::string_view rest = second; !rest.empty();) lines.push_back(take_line(rest));
  // One slot more than there are lines: slot n takes what goes in after n lines, and slot 0 what
  // goes in before the first. An empty second text still has that slot.
  std::vector<std::string> inserted(lines.size() + 1);
  std::vector<bool> deleted(lines.size());
  const auto note = [&](const difference_hunk& hunk) {
    if (hunk.is_deletion()) {
      for (std::size_t n = 0; n < hunk.count; ++n) deleted.at(hunk.lines_before + n) = true;
    } else {
      inserted.at(hunk.lines_before) += text_of(hunk.lines);
    }
    return result_ok;
  };
  // Collapsing stays off here, as it changes the reported lines and their numbers, and those could
  // not be applied to the stored text.
  EXPECT_EQ(compare(first, second, 1, collapse_rule::off, sizes, note), result_ok);
  std::string text = inserted[0];
  for (std::size_t n = 0; n < lines.size(); ++n) {
    if (!deleted[n]) text += lines[n];
    text += inserted[n + 1];
  }
  return text;
}

// A pair counts as found when look_ahead + 1 lines agree from there on. For `a b c` and `a x c`
// the single c is enough at 0 but not at 2, where everything after a is reported. For `a b` and `b
// a` two pairs are equally near, and the one that skips a line of the second text wins.
TEST(difference, finds_the_nearest_confirmed_pair) {
  const struct {
    const char *first, *second;
    std::size_t look_ahead;
    const char* expected;
  } cases[] = {{"a b", "a b", 2, ""},
               {"", "a b c", 2, "-1,3 a\nb\nc\n"},
               {"a b", "", 2, "+0,2 a\nb\n"},
               {"a b c d e", "a x c d e", 2, "-2,2 x\n+2,1 b\n"},
               {"a b c", "a x c", 2, "-2,3 x\nc\n+3,2 b\nc\n"},
               {"a b c", "a x c", 0, "-2,2 x\n+2,1 b\n"},
               {"p r", "r q", 0, "+0,1 p\n-2,2 q\n"},
               {"a b", "b a", 0, "-1,1 b\n+2,1 b\n"},
               {"abc xyz", "abcd xyz", 0, "-1,1 abcd\n+1,1 abc\n"}};
  for (const auto& [first, second, look_ahead, expected] : cases) {
    EXPECT_EQ(calls(lines_of(first), lines_of(second), look_ahead), expected)
        << first << " / " << second;
  }
  EXPECT_EQ(calls("a\nb", "a\nb\n", 0), "-2,2 b\n+2,1 b");
}

// Held lines are cut into blocks of 82 bytes; these differ around the cuts, or match across them.
TEST(difference, compares_held_lines_of_any_length) {
  for (const std::size_t length : {81, 82, 83, 164, 165, 300}) {
    SCOPED_TRACE(length);
    const std::string line(length, 'l'), early = 'e' + line.substr(1), late = line + 'x';
    const std::string last = line.substr(0, length - 1) + 'z';
    EXPECT_EQ(calls("a\n" + line + "\nb\n", "a\n" + last + "\nb\n", 0),
              "-2,2 " + last + "\n+2,1 " + line + '\n');
    EXPECT_EQ(calls("a\n" + line + "\n", "a\n" + late + "\n", 0),
              "-2,2 " + late + "\n+2,1 " + line + '\n');
    EXPECT_EQ(calls("a\n" + early + "\n" + line + "\nc\n", "b\n" + line + "\nc\n", 0),
              "-1,1 b\n+1,2 a\n" + early + '\n');
  }
}

// A keyword compares as if it had no value, and a block from lgb to lge as the single log line.
// Reported lines and numbers are the collapsed ones: `a $day: 1$` is the fifth line of its text
// but comes out as `-2,2 a $day$`. In `$day$nokeywords$` the second dollar sign closes day, so
// that line does not stop the collapsing.
TEST(difference, sees_through_expanded_keywords_on_request) {
  const struct {
    const char *first, *second, *expected;
  } cases[] = {
      {"$Date: x$ $Owner: y$\n", "$Date$ $Owner$\n", ""},
      {"cost $5 $Date: x$\n", "cost $5 $Date$\n", "-1,1 cost $5 $Date$\n+1,1 cost $5 $Date: x$\n"},
      {"# $log$\nb\n", "# $lgb$\n1\n$nokeywords$\n# $lge$\na $day: 1$\nb\n", "-2,2 a $day$\n"},
      {"$lgb$\na\n$log$\n", "$lgb$\na\n$lgb$\n1\n$lge$\n", ""},
      {"$lge$\n", "$log$\n", "-1,1 $log$\n+1,1 $lge$\n"},
      // What passes as it stands, whole or as the same start of two lines, stops collapsing at
      // nokeywords in any case, as a check-in does.
      {"$nokeywords$\n$day: 1$\n", "$nokeywords$\n$day$\n", "-2,2 $day$\n+2,1 $day: 1$\n"},
      {"cost $5 $nokeywords$\n$day: 1$\n", "cost $5 $nokeywords$\n$day$\n",
       "-2,2 $day$\n+2,1 $day: 1$\n"},
      {"cost $5 $nokeywords$ a\n$day: 1$\n", "cost $5 $nokeywords$ b\n$day$\n",
       "-1,2 cost $5 $nokeywords$ b\n$day$\n+2,2 cost $5 $nokeywords$ a\n$day: 1$\n"},
      {"$NoKeywords$\n$day: 1$\n", "$NoKeywords$\n$day$\n", "-2,2 $day$\n+2,1 $day: 1$\n"},
      {"$NOKEYWORDS: x$\n$day: 1$\n", "$NOKEYWORDS: x$\n$day$\n", "-2,2 $day$\n+2,1 $day: 1$\n"},
      {"cost $5 $NoKeywords$ a\n$day: 1$\n", "cost $5 $NoKeywords$ b\n$day$\n",
       "-1,2 cost $5 $NoKeywords$ b\n$day$\n+2,2 cost $5 $NoKeywords$ a\n$day: 1$\n"},
      {"$day$nokeywords$\n$day: 1$\n", "$day$nokeywords$\n$day$\n", ""},
      {"x\n$NoKeywords$\n$day: 1$\n", "y\n$NoKeywords$\n$day$\n",
       "-1,1 y\n+1,1 x\n-3,3 $day$\n+3,1 $day: 1$\n"},
      {"a\n$day: 1$\n", "a\n", "+1,1 $day: 1$\n"}};
  for (const auto& [first, second, expected] : cases) {
    for (const buffers sizes : {buffers{}, buffers{512}}) {
      EXPECT_EQ(calls(first, second, 0, collapse_rule::comparison, sizes), expected)
          << first << " / " << second << " in halves of " << sizes.io_half;
    }
  }
}

// The buffers change when the texts are read, never what is found. The first text also starts off
// a sector inside its file, as a stored version does.
TEST(difference, finds_the_same_whatever_the_buffers) {
  dice roll(7);
  for (int round = 0; round < 300; ++round) {
    std::string first;
    for (std::size_t lines = roll.below(40); lines > 0; --lines) first += roll.line(true);
    const std::string second = roll.edited(first, true);
    const collapse_rule rule = roll.one_in(2) ? collapse_rule::comparison : collapse_rule::off;
    const std::string expected = calls(first, second, 1, rule);
    ASSERT_EQ(patched(first, second, {}), first) << "round " << round;
    for (const buffers sizes : {buffers{9, 3}, {512, 700}, {1024, 1}, {31744, 513}}) {
      ASSERT_EQ(calls(first, second, 1, rule, sizes), expected)
          << "round " << round << ", buffer " << sizes.io_half;
      ASSERT_EQ(patched(first, second, sizes), first)
          << "round " << round << ", buffer " << sizes.io_half;
    }
  }
}

// The search with no short cut, over texts of one letter a line.
class plain_search {
 public:
  plain_search(std::string a, std::string b, std::size_t look_ahead)
      : a_(std::move(a)), b_(std::move(b)), look_ahead_(look_ahead) {}

  std::string calls() {
    while (i_ < a_.size() && j_ < b_.size()) {
      if (a_[i_] == b_[j_]) {
        ++i_, ++j_;
      } else if (!resynchronise()) {
        break;
      }
    }
    report(a_.size() - i_, b_.size() - j_);
    return made_;
  }

 private:
  // Nothing when a line is missing. The end of the second text is known only once it was met.
  std::optional<bool> equal(std::size_t i, std::size_t j) {
    // This test comes first, so a pair that lacks a line of the first text does not count as
    // having met the end of the second.
    if (i_ + i >= a_.size()) return std::nullopt;
    met_end_ = met_end_ || j_ + j >= b_.size();
    if (j_ + j >= b_.size()) return std::nullopt;
    read_ = std::max(read_, i_ + i + 1);
    return a_[i_ + i] == b_[j_ + j];
  }

  bool resynchronise() {
    // Called for what it records: the current line of the first text counts as read. For the texts
    // `x` and `y` no later pair has both lines, so without this read_ would stay 0 and the loop
    // would not end.
    equal(0, 0);
    for (std::size_t d = 1;; ++d) {
      // Round d tries the pairs whose larger distance is d: (0,1), (1,0), (1,1), then (0,2),
      // (2,0), (1,2), (2,1), (2,2).
      for (std::size_t n = 0; n <= 2 * d; ++n) {
        const auto [i, j] = n % 2 == 0 ? std::pair(n / 2, d) : std::pair(d, n / 2);
        // A missing line alone only rules out this pair. The search gives up once the second
        // text's end was met and every line of the first was read as well.
        if (!equal(i, j).has_value() && met_end_ && read_ == a_.size()) return false;
        std::size_t run = 0;
        while (run <= look_ahead_ && equal(i + run, j + run) == true) ++run;
        if (run <= look_ahead_) continue;
        report(i, j);
        return true;
      }
    }
  }

  // j_ moves on before the insertion is written, which makes its number count the lines just
  // deleted.
  void report(std::size_t i, std::size_t j) {
    if (j > 0)
      made_ += '-' + std::to_string(j_ + 1) + ',' + std::to_string(j_ + j) + ' ' +
               as_lines(b_.substr(j_, j));
    j_ += j;
    if (i > 0)
      made_ +=
          '+' + std::to_string(j_) + ',' + std::to_string(i) + ' ' + as_lines(a_.substr(i_, i));
    i_ += i;
  }

 public:
  // The characters hold small numbers, not letters: 2 becomes the line `c`.
  static std::string as_lines(const std::string& letters) {
    std::string text;
    for (const char letter : letters) text += {static_cast<char>('a' + letter), '\n'};
    return text;
  }

 private:
  std::string a_, b_;
  std::size_t look_ahead_;
  // read_ is the highest number of lines of the first text compared so far, counted from the start
  // of the text and not from i_.
  std::size_t i_ = 0, j_ = 0, read_ = 0;
  bool met_end_ = false;
  std::string made_;
};

TEST(difference, short_cuts_change_no_call) {
  dice roll(1);
  for (int round = 0; round < 300; ++round) {
    const std::size_t letters = 2 + roll.below(6), look_ahead = roll.below(4);
    const std::string a = roll.bytes(roll.below(30), letters),
                      b = roll.bytes(roll.below(30), letters);
    ASSERT_EQ(calls(plain_search::as_lines(a), plain_search::as_lines(b), look_ahead),
              plain_search(a, b, look_ahead).calls())
        << "round " << round;
  }
}

}  // namespace
}  // namespace rq::test
