/*
 * Runs purges against a stored module and checks what is left of it. A test describes the module
 * as a fixture, installs it in a scratch store, runs the maintain command, then reads the file
 * back both as parsed headers and as version texts. The fixture doubles as the expected result, so
 * the purged numbers are taken out of it with forget before expect_all_versions is called. Bytes
 * read before the purge are the reference for headers that must not change. The range purged can
 * be larger than the one asked for: it grows when the versions on both sides have equal texts.
 */
#include "tests/maintain/stored_file.h"

namespace rq::test {
namespace {

// Enough equal lines after the one of its own for a comparison to find its way back.
std::string text_with(const std::string& own_line) {
  // Two such texts differ in the second line alone, so going from one to the other deletes one
  // line and adds one: the 2 changed and 1 deleted that the first table expects.
  return "common\n" + own_line + "\nend 1\nend 2\nend 3\n";
}

// 1.1 to 1.5, each with one line of its own in the middle, unless `texts` says otherwise.
fixture five_versions(std::map<std::string, std::string> texts = {}) {
  fixture built("a.c");
  for (const std::string number : {"1.1", "1.2", "1.3", "1.4", "1.5"}) {
    const auto given = texts.find(number);
    built.add(number, given != texts.end() ? given->second : text_with("only in " + number),
              "made " + number);
  }
  return built;
}

// Changes the expectation, not the store. Numbers are compared whole, so forgetting 1.2 leaves
// 1.2.1 in place.
void forget(fixture& built, const std::vector<std::string>& numbers) {
  for (const std::string& number : numbers) {
    std::erase_if(built.versions, [&](const fixture_version& v) { return v.number == number; });
  }
}

// The histories of the versions that a purge should leave alone.
std::string history_without(const std::string& bytes,
                            const std::vector<std::string>& changed_or_gone) {
  std::string history;
  for (const stored_sequence& sequence : read_sequences(bytes)) {
    for (const stored_header& v : sequence.versions) {
      // Leaving the listed versions out on both sides lets the strings from before and after a
      // purge be compared whole, so the order of the rest counts too.
      if (std::ranges::count(changed_or_gone, v.number) > 0) continue;
      history += v.number + ' ' + std::to_string(v.check_in_time) + ' ' +
                 std::to_string(v.changed_lines) + ' ' + std::to_string(v.deleted_lines) + ' ' +
                 v.author + ' ' + v.comment + '\n';
    }
  }
  return history;
}

// The purge rewrites the file, yet its time and read-only mode must come out as they were. The
// listing has no directory in its names, hence the cut of three characters; a single entry shows
// that no other file stayed behind.
void expect_time_and_mode_kept(const scratch& s, const fixture& built) {
  EXPECT_EQ(s.time(built.path()), storage_time);
  EXPECT_EQ(s.mode(built.path()), 0444U);
  EXPECT_THAT(store_files(s), ElementsAre(built.path().substr(3)));
}

// Purges at the front, in the middle and at the tip. The version in front of the range gets the
// counts for its new neighbour, or 0 and 0 when it becomes the tip. With 1.2 as a, b, no end and
// 1.4 as a, c, purging 1.3 means 2 lines deleted and 1 added: 3 changed, 2 deleted.
TEST(purge, joins_the_versions_on_both_sides_of_the_range) {
  const struct {
    std::map<std::string, std::string> texts;
    const char* range;
    const char* purged;  // as reported
    std::vector<std::string> gone;
    std::string before;  // the version in front of the range, if any
    std::uint32_t changed, deleted;
    std::string same;  // the notice of an equal neighbour
  } cases[] = {
      {{}, "1.3", "1.3", {"1.3"}, "1.2", 2, 1},
      {{}, "1.4", "1.4", {"1.4"}, "1.3", 2, 1},
      {{}, "1.4-1.5", "1.4-1.5", {"1.4", "1.5"}, "1.3", 0, 0},
      {{}, "1.1", "1.1", {"1.1"}},
      {{{"1.4", text_with("only in 1.2")}},
       "1.3",
       "1.3-1.4",
       {"1.3", "1.4"},
       "1.2",
       2,
       1,
       "Version 1.2 of a.c is the same as 1.4"},
      {{{"1.5", text_with("only in 1.3")}},
       "1.4",
       "1.4-1.5",
       {"1.4", "1.5"},
       "1.3",
       0,
       0,
       "Version 1.3 of a.c is the same as 1.5"},
      {{{"1.2", "a\nb\nno end"}, {"1.4", "a\nc\n"}}, "1.3", "1.3", {"1.3"}, "1.2", 3, 2},
      {{{"1.3", "whole\nno end"}}, "1.4-1.5", "1.4-1.5", {"1.4", "1.5"}, "1.3", 0, 0},
  };
  for (const auto& [texts, range, purged, gone, before, changed, deleted, same] : cases) {
    SCOPED_TRACE(range);
    const scratch s;
    fixture built = five_versions(texts);
    const std::string old = built.install(s);
    EXPECT_EQ(s.run("maintain p a.c -v"s + range),
              (outcome{0, "maintain: Version "s + purged + " of a.c purged\n",
                       same.empty() ? "" : "maintain: " + same + "\n"}));
    EXPECT_EQ(s.log(), std::vector{"<P> a.c "s + purged + " ann"});
    const std::string bytes = s.read(built.path());
    expect_time_and_mode_kept(s, built);

    // Holds the versions left out of the comparison: the purged ones and the one in front, whose
    // counts are checked below. When 1.1 is purged `before` is empty and matches no header.
    std::vector<std::string> untouched = gone;
    untouched.push_back(before);
    EXPECT_EQ(history_without(bytes, untouched), history_without(old, untouched));
    if (!before.empty()) {
      const stored_header joined = find_header(read_sequences(bytes), before);
      EXPECT_EQ(joined.changed_lines, changed);
      EXPECT_EQ(joined.deleted_lines, deleted);
      EXPECT_EQ(joined.lock_time, 0U);
    }
    forget(built, gone);
    built.expect_all_versions(s);
    // The number of headers must agree as well, so that one left over from a purged version would
    // show.
    EXPECT_EQ(read_sequences(bytes).front().versions.size(), built.versions.size());
  }
}

TEST(purge, leaves_the_data_of_the_oldest_remaining_version_as_it_was) {
  const scratch s;
  fixture built = five_versions();
  const std::string old = built.install(s);
  s.must("maintain p a.c -v1.1");
  const std::string bytes = s.read(built.path());
  const stored_header before = find_header(read_sequences(old), "1.2");
  const stored_header after = find_header(read_sequences(bytes), "1.2");
  // The data of 1.2 ends where the header of 1.3 begins. The length is measured in the old file
  // and used for both, as 1.2 may sit at another offset once 1.1 is gone.
  const std::size_t length =
      find_header(read_sequences(old), "1.3").position - before.data_position;
  EXPECT_EQ(bytes.substr(after.data_position, length), old.substr(before.data_position, length));
}

// In the cases that purge from 1.2 on, 1.1 stays in the history comparison: its counts must not
// change, whereas a text version in front of a range has them set anew.
TEST(purge, of_binary_versions_rebuilds_no_text) {
  const struct {
    const char* range;
    std::vector<std::string> gone;
  } cases[] = {{"1.2-1.3", {"1.2", "1.3"}}, {"1.4-1.5", {"1.4", "1.5"}}, {"1.2", {"1.2"}}};
  for (const auto& [range, gone] : cases) {
    SCOPED_TRACE(range);
    const scratch s;
    // The s suffix keeps the bytes after the zero; a plain literal would end there and give an
    // empty text. 1.4 really is empty, which covers a version without bytes.
    fixture built = five_versions({{"1.3", "\0\x01\xFE"s}, {"1.4", ""}});
    built.binary = true;
    built.add("1.1.1", "on a branch\0"s);
    const std::string old = built.install(s);
    EXPECT_EQ(s.must("maintain p a.c -v"s + range),
              "maintain: Version "s + range + " of a.c purged\n");
    std::vector<std::string> changed = gone;
    changed.emplace_back("1.3");  // the new tip, unlocked
    EXPECT_EQ(history_without(s.read(built.path()), changed), history_without(old, changed));
    forget(built, gone);
    built.expect_all_versions(s);
  }
}

TEST(purge, writes_a_wider_length_for_a_long_line_put_back) {
  const scratch s;
  const std::string long_line(300, 'x');
  fixture built = five_versions({{"1.2", text_with(long_line)}});
  built.install(s);
  s.must("maintain p a.c -v1.3");
  const std::string bytes = s.read(built.path());
  const stored_header joined = find_header(read_sequences(bytes), "1.2");
  // The slice is 1 + 4 + 4 bytes, again 1 + 4 + 4, 2 for the length and 301 for the line with its
  // newline. 301 is more than one byte can count, so the length takes two.
  EXPECT_EQ(bytes.substr(joined.data_position, 9 + 9 + 2 + 301),
            '\0' + be32(2) + be32(2) + '\x41' + be32(2) + be32(1) + be16(301) + long_line + '\n');
  forget(built, {"1.3"});
  built.expect_all_versions(s);
}

// Old files have deltas that overlook an unterminated last line, and the version is read without
// it. When such a version becomes the tip, its size must be that of the text it is read as.
TEST(purge, keeps_a_version_as_it_was_read_where_its_delta_lost_a_line) {
  for (const char* range : {"1.1-1.2", "1.1"}) {
    SCOPED_TRACE(range);
    const scratch s;
    fixture built("a.c");
    built.add("1.0", "a\nlost").data = '\0' + repeated(be32(2), 2);
    built.add("1.1", "a\nb\n").data = '\0' + repeated(be32(3), 2);
    built.add("1.2", "a\nb\nc\n");
    built["1.0"].changed_lines = built["1.1"].changed_lines = 1;
    built.install(s);
    // From here on the fixture expects what the stored data yields. Checking that before the purge
    // as well shows that the shorter text was already what a reader got.
    built["1.0"].text = "a\n";
    built.expect_all_versions(s);
    s.must("maintain p a.c -v"s + range);
    // At index 3, "1.1-1.2" has the dash and "1.1" its terminating zero, which may be read. The
    // first range makes 1.0 the tip, the second joins it to 1.2.
    forget(built, range[3] == '-' ? std::vector<std::string>{"1.1", "1.2"}
                                  : std::vector<std::string>{"1.1"});
    built.expect_all_versions(s);
  }
}

// 1.1 to 1.5 with a branch 1.2.1, 1.2.2 that was merged into `target`.
fixture merged_into(const std::string& target, std::map<std::string, std::string> texts = {}) {
  fixture built = five_versions(std::move(texts));
  built.add("1.2.1", text_with("on the branch"));
  built.add("1.2.2", text_with("merged")).merged_to = target;
  return built;
}

// A link to a purged version passes to the next one behind the range; if the range reaches the
// tip, the merge is undone. With a link to 1.3, purging 1.3-1.4 makes 1.5 the target. With a link
// to 1.4, purging 1.3-1.5 leaves none, and `words` names the branch's own tip, 1.2.2. A link
// outside the range stays.
TEST(purge, moves_a_merge_link_out_of_the_range) {
  const struct {
    std::string target;
    std::map<std::string, std::string> texts;
    const char* range;
    std::vector<std::string> gone;
    const char* words;
    bool is_merged;
  } cases[] = {
      {"1.3", {}, "1.3", {"1.3"}, "1.4", true},
      {"1.3", {}, "1.3-1.4", {"1.3", "1.4"}, "1.5", true},
      {"1.4", {}, "1.3-1.5", {"1.3", "1.4", "1.5"}, "1.2.2", false},
      {"1.5", {}, "1.5", {"1.5"}, "1.2.2", false},
      {"1.3", {}, "1.4", {"1.4"}, "1.3", true},
      // The range grows over the version that the link has moved to, and the link moves on.
      {"1.4", {{"1.5", text_with("only in 1.3")}}, "1.4", {"1.4", "1.5"}, "1.2.2", false},
      {"1.3", {{"1.4", text_with("only in 1.2")}}, "1.3", {"1.3", "1.4"}, "1.5", true},
  };
  for (const auto& [target, texts, range, gone, words, is_merged] : cases) {
    SCOPED_TRACE(target + " purging " + range);
    const scratch s;
    fixture built = merged_into(target, texts);
    built.install(s);
    EXPECT_EQ(s.run("maintain p a.c -v"s + range).status, 0);
    const std::vector<stored_sequence> sequences = read_sequences(s.read(built.path()));
    ASSERT_EQ(sequences.size(), 2U);
    EXPECT_EQ(sequences[1].words, words);
    // Is 3 whether `words` is 1.5 or 1.2.2, so it does not follow the parts of the version named
    // there.
    EXPECT_EQ(sequences[1].word_count, 3U);
    EXPECT_EQ((sequences[1].flags & 0x20000000) != 0, is_merged);
    forget(built, gone);
    built.expect_all_versions(s);
  }
}

// Both forms name the same versions, and the report spells out the open start. The emptied branch
// must vanish as a sequence and 1.2 must lose its pointer to it. No main version is left out of
// the history comparison, so their counts may not change.
TEST(purge, takes_a_whole_branch_away) {
  for (const char* range : {"1.2.1-1.2.2", "-1.2.2"}) {
    SCOPED_TRACE(range);
    const scratch s;
    fixture built = merged_into("1.4");
    const std::string old = built.install(s);
    EXPECT_EQ(s.must("maintain p a.c -v"s + range),
              "maintain: Version 1.2.1-1.2.2 of a.c purged\n");
    const std::string bytes = s.read(built.path());
    ASSERT_EQ(read_sequences(bytes).size(), 1U);
    EXPECT_EQ(find_header(read_sequences(bytes), "1.2").branch_pointer, 0U);
    EXPECT_EQ(history_without(bytes, {}), history_without(old, {"1.2.1", "1.2.2"}));
    forget(built, {"1.2.1", "1.2.2"});
    built.expect_all_versions(s);
  }
}

// A time without a dash selects one version, 1.3 for 4/9/91 9:00; with a dash behind it the range
// runs from there to the tip, 1.3-1.5. The inner quotes are for the shell, as some of the times
// contain a space.
TEST(purge, finds_the_range_from_its_forms) {
  const struct {
    const char* version;
    const char* purged;
    std::vector<std::string> gone;
  } cases[] = {
      {"", "1.5", {"1.5"}},  // the main tip
      {"-v-1.3", "1.1-1.3", {"1.1", "1.2", "1.3"}},
      {"-v1.4-", "1.4-1.5", {"1.4", "1.5"}},
      {"'-vt4/9/91 9:00'", "1.3", {"1.3"}},  // one time names one version
      {"'-vt4/9/91 9:00-'", "1.3-1.5", {"1.3", "1.4", "1.5"}},
      {"'-vt-4/9/91 9:10'", "1.1-1.3", {"1.1", "1.2", "1.3"}},
      {"'-vt4/8/91-4/10/91'", "1.2-1.3", {"1.2", "1.3"}},
  };
  for (const auto& [version, purged, gone] : cases) {
    SCOPED_TRACE(version);
    const scratch s;
    fixture built = five_versions();
    built.install(s);
    EXPECT_EQ(s.run("maintain p a.c "s + version),
              (outcome{0, "maintain: Version "s + purged + " of a.c purged\n", ""}));
    EXPECT_EQ(s.log(), std::vector{"<P> a.c "s + purged + " ann"});
    forget(built, gone);
    built.expect_all_versions(s);
  }
}

TEST(purge, refuses_and_changes_nothing) {
  const struct {
    std::string version, release, err;
    int status;
  } cases[] = {
      {"-v1.1-1.5", "", "Version number of a.c contains an illegal range", 109},
      {"-v-1.5", "", "Version number of a.c contains an illegal range", 109},
      {"-vall", "", "Version number of a.c contains an illegal range", 109},
      {"-v1.2-1.3", "a.c 1.3\n", "Module a.c, version 1.3 is in release r1", 109},
      {"-v1.3", "# note\nb.c 1.3\na.c 1.3 # kept\n", "Module a.c, version 1.3 is in release r1",
       109},
      {"-v1.3.1", "", "Unable to process module a.c", 117},
      {"-v1.2", "", "Range in module a.c contains branches", 109},
      {"-v1.1-1.2", "", "Range in module a.c contains branches", 109},
      {"-v1.2.1-", "", "Unable to process module a.c", 117},
      {"-v1.2.1-1.4", "", "Unable to process module a.c", 117},
      {"-v1.4.1-", "", "Range in module a.c contains branches", 109},
      {"-v1.4.1.1", "", "Module a.c is checked-out by carl", 104},
      // The range would grow over a version that a release holds, or that starts a branch.
      {"-v1.2.2", "a.c 1.2.3\n",
       "Version 1.2.1 of a.c is the same as 1.2.3\nmaintain: Module a.c, version 1.2.3 is in "
       "release r1",
       109},
      {"-v1.3", "",
       "Version 1.2 of a.c is the same as 1.4\nmaintain: Range in module a.c contains branches\n"
       "maintain: Unable to purge a.c",
       117},
  };
  for (const auto& [version, release, err, status] : cases) {
    SCOPED_TRACE(version);
    const scratch s;
    fixture built = five_versions({{"1.4", text_with("only in 1.2")}});
    built.add("1.2.1", text_with("a"));
    built.add("1.2.2", text_with("b"));
    built.add("1.2.3", text_with("a"));
    built.add("1.4.1", text_with("c"));
    built.add("1.4.1.1", text_with("d")).locked_by = "carl";
    if (!release.empty()) s.write("rq/r1.rel", release);
    const std::string old = built.install(s);
    EXPECT_EQ(refusal(s, "p a.c " + version), (outcome{status, "", "maintain: " + err + "\n"}));
    EXPECT_EQ(s.read(built.path()), old);
    EXPECT_EQ(s.time(built.path()), storage_time);
    EXPECT_EQ(store_files(s).size(), release.empty() ? 1U : 2U);
    EXPECT_EQ(s.log(), std::vector<std::string>{});
  }
}

// Without a version the request falls on the main tip, here the sole version, so both forms ask to
// empty the module.
TEST(purge, of_the_only_version_is_refused) {
  const scratch s;
  fixture built("a.c");
  built.add("1.0", "one\n");
  built.install(s);
  for (const char* version : {"", " -v1.0"}) {
    EXPECT_EQ(refusal(s, "p a.c"s + version),
              (outcome{109, "", "maintain: Version number of a.c contains an illegal range\n"}));
  }
}

}  // namespace
}  // namespace rq::test
