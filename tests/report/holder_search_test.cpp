/*
 * Drives scan_holder_files over small .grp and .rel files in a scratch storage directory. The
 * helper search() sets up the run, records each callback as a line of text and returns these lines
 * with the result, so a test can check how the scan ended, its count and the order of its calls
 * together. An empty range makes it search groups, and a range with versions makes it search
 * releases.
 */
#include "report/holder_search.h"

#include "platform/error.h"
#include "tests/support/scratch.h"

namespace rq::test {
namespace {

struct found {
  holder_search_result result;
  std::vector<std::string> calls;  // "holder module version"
};

// The callback returns stop_with each time: 0 lets the scan go on, and another value ends it at
// the first match. For a group the version is empty, so the recorded line ends in a blank, as in
// "a a.c ".
found search(const scratch& s, std::string_view pattern, std::string_view module,
             const holder_range& range, int stop_with = 0) {
  run_state run;
  run.storage_directory = s.path("rq") + "/";
  found f;
  f.result = scan_holder_files(
      run, pattern, module, range,
      [&](std::string_view holder, std::string_view name, const version_number& version) {
        f.calls.push_back(std::string(holder) + ' ' + std::string(name) + ' ' + to_text(version));
        return stop_with;
      });
  return f;
}

// The result is dereferenced unchecked, so the text has to be a valid version.
version_number v(const char* text) { return *parse_version_number(text); }

using outcome_kind = holder_search_result::outcome;

TEST(holder_search, reports_each_group_once_in_name_order) {
  scratch s;
  // The second a.c in b.grp adds no call, and the text behind the name in a.grp is not read for a
  // group. Neither a.cc nor A.C counts as a.c, and d.rel is passed over as a release. The
  // directory in "src/a.c" plays no part in the match.
  s.write("rq/b.grp", "# members\r\na.c\r\nx.c\r\na.c\r\n");
  s.write("rq/a.grp", "a.c not a version\r\n");
  s.write("rq/c.grp", "a.cc\r\nA.C\r\n");
  s.write("rq/d.rel", "a.c 1.0\r\n");
  const found f = search(s, "*", "src/a.c", {});
  EXPECT_EQ(f.result.how, outcome_kind::finished);
  EXPECT_EQ(f.result.count, 2);
  EXPECT_THAT(f.calls, ElementsAre("a a.c ", "b a.c "));
}

TEST(holder_search, counts_release_lines_in_range) {
  // An empty high end asks for exactly the low version, so 1.3 finds nothing although 1.4 lies
  // above it. A longer number sorts after its own beginning, which puts 1.4 between 1.3.9 and
  // 1.4.0.
  const struct {
    const char *low, *high;
    std::vector<std::string> calls;
  } cases[] = {
      {"1.1", "1.3", {}},
      {"1.0", "1.3", {"r a.c 1.0"}},  // the line after one out of range
      {"1.4", "", {"r a.c 1.4"}},
      {"1.3", "", {}},
      {"1.4", "1.4", {"r a.c 1.4"}},
      {"1.3.9", "1.4.0", {"r a.c 1.4"}},
      {"0", "", {}},
  };
  for (const auto& [low, high, calls] : cases) {
    SCOPED_TRACE(std::string(low) + "-" + high);
    scratch s;
    s.write("rq/r.rel", "#\r\nb.c 2.0\r\na.c   1.4 # shipped\r\na.c 1.0\r\n");
    const found f = search(s, "*", "a.c", {v(low), *high ? v(high) : version_number()});
    EXPECT_EQ(f.result.how, outcome_kind::finished);
    EXPECT_EQ(f.result.count, static_cast<int>(calls.size()));
    EXPECT_EQ(f.calls, calls);
  }
}

TEST(holder_search, takes_every_release_version_with_the_widest_range) {
  scratch s;
  // Nine parts of 65534 are the most a version can have; 65535 or a tenth part is treated as
  // damage in the next test. In r3 the empty part reads as 0 and the last dot is dropped.
  s.write("rq/r1.rel", "a.c 65534.65534.65534.65534.65534.65534.65534.65534.65534\r\n");
  s.write("rq/r2.rel", "a.c 0\r\n");
  s.write("rq/r3.rel", "a.c 1..2.\r\n");
  const found f = search(s, "*", "a.c", any_release_version());
  EXPECT_EQ(f.result.count, 3);
  EXPECT_THAT(f.calls, ElementsAre("r1 a.c 65534.65534.65534.65534.65534.65534.65534.65534.65534",
                                   "r2 a.c 0", "r3 a.c 1.0.2"));
}

TEST(holder_search, stops_at_a_damaged_file_after_reporting_the_ones_before) {
  const char* damaged[] = {
      "a.c 1.2x\r\n",    "a.c\r\n", "a.c x\r\n", "a.c 1.65535\r\n", "a.c 1.2.3.4.5.6.7.8.9.10\r\n",
      "a.c 1.70000\r\n",
      "a.c 1.2",  // no line end
  };
  for (const char* text : damaged) {
    SCOPED_TRACE(text);
    scratch s;
    s.write("rq/a.rel", "a.c 1.0\r\n");
    s.write("rq/b.rel", text);
    s.write("rq/c.rel", "a.c 1.0\r\n");
    const found f = search(s, "*", "a.c", any_release_version());
    EXPECT_EQ(f.result.how, outcome_kind::failed);
    EXPECT_EQ(f.result.count, 1);
    EXPECT_THAT(f.calls, ElementsAre("a a.c 1.0"));
  }
  scratch s;
  // The limit also holds for a line that does not name the module: 117 letters with CR and LF make
  // 119 bytes and fail, 118 bytes pass.
  s.write("rq/a.grp", std::string(117, 'x') + "\r\na.c\r\n");
  EXPECT_EQ(search(s, "*", "a.c", {}).result.how, outcome_kind::failed);
  s.write("rq/a.grp", std::string(116, 'x') + "\r\na.c\r\n");
  EXPECT_EQ(search(s, "*", "a.c", {}).result.count, 1);
}

TEST(holder_search, ends_with_the_value_that_stopped_it) {
  scratch s;
  s.write("rq/a.grp", "a.c\r\n");
  s.write("rq/b.grp", "a.c\r\n");
  const found f = search(s, "*", "a.c", {}, 7);
  EXPECT_EQ(f.result.how, outcome_kind::stopped);
  EXPECT_EQ(f.result.stop_value, 7);
  EXPECT_THAT(f.calls, ElementsAre("a a.c "));
}

TEST(holder_search, mends_a_removal_left_half_done) {
  scratch s;
  s.write("rq/a.grp", "a.c\r\n");
  s.write("rq/a.gbk", "b.c\r\n");  // stale beside its file
  s.write("rq/b.gbk", "a.c\r\n");  // its file is gone, and a search for groups does not see it
  const found f = search(s, "*", "a.c", {});
  EXPECT_THAT(f.calls, ElementsAre("a a.c "));
  // The search itself deletes the stale copy, so it can change the storage directory.
  EXPECT_FALSE(s.exists("rq/a.gbk"));
  EXPECT_TRUE(s.exists("rq/b.gbk"));
}

TEST(holder_search, keeps_to_the_kind_that_the_pattern_names) {
  scratch s;
  s.write("rq/p.rel", "a.c 1.0\r\n");
  s.write("rq/q.rel", "a.c 1.0\r\n");
  s.write("rq/p.grp", "a.c\r\n");
  // A bare name gets its kind from the range, so p finds one holder either way. A pattern whose
  // extension disagrees with the range is refused as an invalid argument, while x, which matches
  // no file, finishes normally with a count of 0.
  const struct {
    const char* pattern;
    bool releases;
    int count;  // -1: refused
  } cases[] = {
      {"p", true, 1},         {"p", false, 1},      {"p.rel", true, 1},
      {"dir/p.rel", true, 1}, {"p.rel", false, -1}, {"p.grp", true, -1},
      {"p.gbk", false, -1},   {"?.rel", true, 2},   {"x", false, 0},
  };
  for (const auto& [pattern, releases, count] : cases) {
    SCOPED_TRACE(pattern);
    const found f = search(s, pattern, "a.c", releases ? any_release_version() : holder_range{});
    if (count < 0) {
      EXPECT_EQ(f.result.how, outcome_kind::failed);
      EXPECT_EQ(platform::last_error(), platform::error_invalid_argument);
    } else {
      EXPECT_EQ(f.result.how, outcome_kind::finished);
      EXPECT_EQ(f.result.count, count);
    }
  }
  EXPECT_EQ(search(s, std::string(252, 'p'), "a.c", {}).result.how, outcome_kind::failed);
}

}  // namespace
}  // namespace rq::test
