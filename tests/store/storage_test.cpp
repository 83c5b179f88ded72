/*
 * Checks how modules map to storage files, how those files are selected, how their versions are
 * found, and how the commands answer to damage. Most tests fill a scratch directory through
 * fixture, which lays out the storage bytes itself, and then call the store's functions or run the
 * commands on the result. The damage tests patch a good image at offsets worked out from its
 * layout, so they call bytes before they ask for a position.
 */
#include <cstring>
#include <sstream>

#include "store/storage/naming.h"
#include "store/storage/selection.h"
#include "store/storage/version_tree.h"
#include "tests/support/fixture.h"

namespace rq::test {
namespace {

// The text must be a valid number, because the optional is dereferenced straight away.
version_number v(const char* text) { return *parse_version_number(text); }

// The directory ends in a slash because file names are appended to it without a separator.
run_state run_in(const scratch& s, std::vector<extension_settings> settings = {}) {
  run_state run;
  run.storage_directory = s.path("rq") + "/";
  run.extension_settings_list = std::move(settings);
  return run;
}

extension_settings stored_as(const char* name, const char* extension) {
  return {.name = name, .storage_extension = extension};
}

TEST(storage_naming, maps_modules_to_storage_files_and_back) {
  const scratch s;
  for (const char* module : {"x.txt", "index.html"}) {
    fixture built(module);
    built.add("1.0", "one\n");
    built.install(s);
  }
  // The image is a bare header of 18 bytes plus 60 zero bytes. Its name climbs out of the
  // directory, so evil.&xt must not yield a module.
  s.write("rq/evil.&xt", fixture("../evil.txt").bytes() + std::string(60, '\0'));
  s.write("rq/odd.&xt", "not a storage file");
  // Under the second settings y.h maps to y.ccc, so this header is believed. q.h would map to
  // q.ccc, so the header in z.ccc is not, and the name falls back to the first matching record,
  // giving z.c.
  s.write("rq/y.ccc", fixture("y.h").bytes());
  s.write("rq/z.ccc", fixture("q.h").bytes());
  const std::vector<extension_settings> settings[] = {
      {},
      {stored_as("c", "ccc"), stored_as("h", "ccc"), stored_as("none", "nnn")},
      {stored_as("default", "##!")},
  };
  // An empty derived stands for no result. By default a short extension is filled up on the left,
  // and one of three characters loses its first to a mark, as in x.txt and x.&xt, so a header is
  // needed to restore it. A default record changes the filling: with ##! the results are a.##c and
  // x.$xt.
  const struct {
    std::size_t settings;
    const char *module, *file, *derived;
  } cases[] = {
      {0, "Src\\Main.C", "main.%%c", "main.c"},
      {0, "c:b.c", "b.%%c", "b.c"},
      {0, "a.b.c", "a.b.%%c", "a.b.c"},
      {0, "foo.pl", "foo.%pl", "foo.pl"},
      {0, "readme", "readme.%%%", "readme"},
      {0, "index.html", "index.%%%", "index.html"},  // the header knows
      {0, "foo.html", "foo.%%%", "foo"},             // with no file, it cannot
      {0, "x.txt", "x.&xt", "x.txt"},
      {0, "y.txt", "y.&xt", ""},
      {0, "odd.txt", "odd.&xt", ""},
      {0, "evil.txt", "evil.&xt", ""},  // a header name with a directory is no name
      {1, "x.c", "x.ccc", "x.c"},
      {1, "x.h", "x.ccc", "x.c"},  // with no file, the first record wins on the way back
      {1, "y.h", "y.ccc", "y.h"},  // the header knows
      {1, "z.h", "z.ccc", "z.c"},  // a header naming a module stored elsewhere does not
      {1, "x.cc", "x.%cc", "x.cc"},
      {1, "readme", "readme.nnn", "readme"},
      {2, "a.c", "a.##c", "a.c"},
      {2, "a.pl", "a.#pl", "a.pl"},
      {2, "a", "a.##!", "a"},
      {2, "x.txt", "x.$xt", ""},
  };
  for (const auto& [which, module, file, derived] : cases) {
    SCOPED_TRACE(module);
    const run_state run = run_in(s, settings[which]);
    const storage_names names = make_storage_path(run, module);
    EXPECT_EQ(names.path, run.storage_directory + file);
    // The backup name replaces the last three characters: main.%%c has eight, so five are kept and
    // the result is main.bak.
    EXPECT_EQ(names.backup_path,
              run.storage_directory + std::string(file).replace(std::strlen(file) - 3, 3, "bak"));
    EXPECT_EQ(derive_module_name(run, file).value_or(""), derived);
  }
  // These have no extension, one of four characters, a filler after a letter, or an extension that
  // belongs to another kind of file.
  for (const char* file : {"abc", "a.cccc", "a.x%c", "a.bak", "g.grp", "g.rel", "g.gbk", "g.rbk"}) {
    EXPECT_EQ(derive_module_name(run_in(s), file), std::nullopt) << file;
  }
}

TEST(storage_selection, finds_storage_files_and_those_with_a_lock_anywhere) {
  const scratch s;
  fixture plain = branched_fixture("plain.c");
  fixture main_locked = branched_fixture("main.c");
  // The lock has to be set before install, which writes the bytes. It lies on the main tip here,
  // but on the tip of a nested branch in deep.c, where the main trailer carries no lock bit.
  main_locked["1.3"].locked_by = "bob";
  fixture branch_locked = branched_fixture("deep.c");
  branch_locked["1.1.1.2"].locked_by = "bob";
  for (fixture* built : {&plain, &main_locked, &branch_locked}) built->install(s);
  // Neither these files nor the one in the subdirectory may show up in the selection.
  for (const char* other : {"rq/g.grp", "rq/g.gbk", "rq/r.rel", "rq/r.rbk", "rq/a.bak"}) {
    s.write(other, "");
  }
  s.write("rq/sub/x.%%c", "");

  // Each path found is also compared with the one that naming gives for its module, so selection
  // and naming cannot drift apart.
  const auto names = [&](std::string_view pattern, selection_mask mask) {
    std::vector<std::string> found;
    for (const selected_file& file : select_storage_files(run_in(s), pattern, mask)) {
      EXPECT_EQ(file.path, make_storage_path(run_in(s), file.module).path);
      found.push_back(file.module);
    }
    return found;
  };
  // ElementsAre checks the order as well: that of installing, not the alphabetical one.
  EXPECT_THAT(names("*", selection_mask::storage_files),
              ElementsAre("plain.c", "main.c", "deep.c"));
  EXPECT_THAT(names("*", selection_mask::locked), ElementsAre("main.c", "deep.c"));
  EXPECT_THAT(names("m*", selection_mask::locked), ElementsAre("main.c"));
  // A directory in the pattern, a capital letter and the name of a subdirectory each match
  // nothing.
  for (const char* pattern : {"src\\*.c", "*.C", "sub"}) {
    EXPECT_THAT(names(pattern, selection_mask::storage_files), IsEmpty()) << pattern;
  }
  // A missing storage directory gives an empty selection, not an error.
  const scratch without_store;
  without_store.remove("rq");
  EXPECT_THAT(select_storage_files(run_in(without_store), "*"), IsEmpty());
}

// 1.0 to 1.3, with a branch at 1.1 that was merged into 1.2 and holds a branch of its own.
fixture merged_fixture() {
  fixture built("a.c");
  // A version comes after the one it branches from, because add looks for the parent among the
  // versions already there.
  for (const char* number : {"1.0", "1.1", "1.1.1", "1.1.1.1", "1.1.2", "1.2", "1.3"}) {
    built.add(number, lines_of(std::string("common ") + number + " common"));
  }
  // The mark goes on the branch's tip, the version whose merged_to write_sequence reads.
  built["1.1.2"].merged_to = "1.2";
  return built;
}

// The fixture must already be installed in the scratch directory, which also fills in the
// positions used below.
void expect_merged_tree(const scratch& s, fixture& built) {
  platform::file storage = platform::file::open(s.path(built.path()), platform::open_mode::read);
  const std::optional<storage_info> info = load_storage_info(storage);
  ASSERT_TRUE(info);
  EXPECT_FALSE(info->partial);
  std::vector<std::string> order;
  // A branch is visited right after the version it starts from and before that version's
  // successor.
  info->for_each_version(
      [&](version_place place) { order.push_back(to_text(info->at(place).version)); });
  EXPECT_THAT(order, ElementsAre("1.0", "1.1", "1.1.1", "1.1.1.1", "1.1.2", "1.2", "1.3"));

  // Index 1 is 1.1, the second version of main, and its branch is an index into sequences.
  const version_sequence& branch = info->sequences[*info->main().versions[1].branch];
  EXPECT_TRUE(branch.is_merged());
  // The trailer of a merged branch stores the target, 1.2, in place of the tip's own number. The
  // merge target 2 is that version's index in the main sequence.
  EXPECT_EQ(branch.view.stored_number(), v("1.2"));
  EXPECT_EQ(branch.merge_target, 2U);
  EXPECT_EQ(info->sequences[*branch.versions[0].branch].merge_target, std::nullopt);

  const std::optional<located_version> found = load_version_node(storage, v("1.1.2"));
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->is_tip() && found->sequence.has(trailer_merged));
  // A record has 32 fixed bytes, then two for each of the three components, then three of author
  // and comment together.
  EXPECT_EQ(found->node.data_position(), built["1.1.2"].position + 32 + 6 + 3);
  EXPECT_EQ(load_version_node(storage, v("1.1.3")), std::nullopt);
  // An empty number asks for the main tip.
  EXPECT_EQ(load_version_node(storage, {})->node.version, v("1.3"));
}

TEST(version_tree, holds_every_sequence_and_where_a_merged_branch_went) {
  // With 0 the fixture writes as many words as the tip has components, so 1.2 is stored as 1, 2,
  // 0xFFFF; with 2 it is stored without filler. Both must read as 1.2.
  for (const std::size_t merged_words : {0, 2}) {
    SCOPED_TRACE(merged_words);
    const scratch s;
    fixture built = merged_fixture();
    built["1.1.2"].word_count = merged_words;
    built.install(s);
    expect_merged_tree(s, built);
    built.expect_all_versions(s);
  }
}

// Positions in a fixture's bytes.
std::size_t header_of(fixture& built, const char* number) { return built[number].position; }
// The main sequence is written last, and its trailer takes 2 + 2 + 4 + 32 + 4 = 44 bytes.
std::size_t main_trailer(const std::string& bytes) { return bytes.size() - 44; }

// Works on a copy, so each case starts from the same sound image.
std::string put32(std::string bytes, std::size_t position, std::size_t value) {
  return bytes.replace(position, 4, be32(value));
}

TEST(version_tree, damage_ends_a_sequence_and_branch_pointers_cannot_loop) {
  const scratch s;
  fixture built = merged_fixture();
  const std::string sound = built.bytes();
  // The branch pointer follows six 32-bit fields, hence 24. It holds the offset just past the
  // trailer of the branch.
  const std::size_t branch_field = header_of(built, "1.1") + 24;
  const std::size_t nested_field = header_of(built, "1.1.1") + 24;
  // A sequence is kept up to its first bad version. The main index has four entries of 8 bytes
  // before the 4 bytes of 1.3, so going back 4 + 24 bytes from the trailer hits the entry of 1.1;
  // offset 4 lies in the file header, which leaves 1.0 alone. A bad 1.2 spares the older versions
  // and their branches, while a bad branch pointer costs just that branch.
  const struct {
    const char* damage;
    std::string bytes;
    std::vector<std::string> loaded;  // empty when nothing can be
  } cases[] = {
      {"branch to the main end",
       put32(sound, branch_field, sound.size()),
       {"1.0", "1.1", "1.2", "1.3"}},
      {"branch to its own end",
       put32(sound, nested_field, built["1.1.2"].sequence_end),
       {"1.0", "1.1", "1.1.1", "1.1.2", "1.2", "1.3"}},
      {"branch beyond the end",
       put32(sound, branch_field, 0xFFFFFFF0),
       {"1.0", "1.1", "1.2", "1.3"}},
      {"an index entry into the header", put32(sound, main_trailer(sound) - 4 - 8 * 3, 4), {"1.0"}},
      {"a version of ten components",
       std::string(sound).replace(header_of(built, "1.2") + 28, 2, be16(10)),
       {"1.0", "1.1", "1.1.1", "1.1.1.1", "1.1.2"}},
      {"no words before the trailer",
       std::string(sound).replace(main_trailer(sound), 2, be16(0)),
       {}},
      {"more entries than the file holds",
       std::string(sound).replace(main_trailer(sound) + 2, 2, be16(0xFFFF)),
       {}},
  };
  for (const auto& [damage, bytes, loaded] : cases) {
    SCOPED_TRACE(damage);
    s.write("rq/a.%%c", bytes);
    platform::file storage = platform::file::open(s.path("rq/a.%%c"), platform::open_mode::read);
    const std::optional<storage_info> info = load_storage_info(storage);
    // Damage to the main trailer leaves nothing to load; the other cases load a part and must say
    // so through partial.
    ASSERT_EQ(info.has_value(), !loaded.empty());
    if (!info) continue;
    std::vector<std::string> order;
    info->for_each_version(
        [&](version_place place) { order.push_back(to_text(info->at(place).version)); });
    EXPECT_EQ(order, loaded);
    EXPECT_TRUE(info->partial);
  }
}

// The bytes that a run reads from the storage file, as strace saw them.
std::size_t bytes_read_from(const scratch& s, const std::string& command, const std::string& file) {
  // With -y strace prints a descriptor's path in angle brackets, which is why the file is looked
  // for with a closing bracket.
  const outcome traced = s.shell("strace -f -qq -y -e trace=pread64,read -o trace " + command);
  EXPECT_EQ(traced.status, 0) << traced;
  std::istringstream trace(s.read("trace"));
  std::size_t total = 0;
  for (std::string line; std::getline(trace, line);) {
    // The last match is taken because the data printed before it could hold the same characters. A
    // line ending in ") = 4096" adds 4096.
    const std::size_t result = line.rfind(") = ");
    if (line.find(file + ">") == std::string::npos || result == std::string::npos) continue;
    total += std::stoul(line.substr(result + 4));
  }
  return total;
}

// A new version, or the tip asked for by its number, needs the main tail and the tip's record:
// none of the older records, whose comments here make up nearly all of the file.
TEST(version_tree, the_tip_is_reached_without_reading_the_older_versions) {
  const scratch s;
  if (s.shell("command -v strace").status != 0) GTEST_SKIP() << "needs strace";
  fixture built("a.c");
  for (int i = 0; i < 1000; ++i) {
    const std::string number = "1." + std::to_string(i);
    // The length of a comment is stored in one byte, so 250 is near the limit of 255. The 1001
    // comments bring the file past 250,000 bytes, so a quarter of it is over 62,000, while the
    // main index takes 8,000.
    built.add(number, numbered_lines(3) + number + "\n", std::string(250, 'c'));
    if (i == 5) built.add("1.5.1", "a branch\n", std::string(250, 'b'));
  }
  built["1.999"].locked_by = "ann";
  const std::size_t size = built.install(s).size();
  // The checkout comes first because the checkin makes 1.1000 the new tip.
  const struct {
    std::string command;
    std::string result;
  } cases[] = {
      {"checkout -r a.c=tip.out -v1.999", "tip.out"},
      {"checkin a.c", "rq/a.%%c"},
  };
  s.write("a.c", numbered_lines(3) + "1.1000\n");
  for (const auto& [command, result] : cases) {
    SCOPED_TRACE(command);
    EXPECT_LT(bytes_read_from(s, command, "/rq/a.%%c"), size / 4);
    EXPECT_TRUE(s.exists(result));
  }
  // The former tip and the branch must still read back after the checkin has added a version.
  EXPECT_EQ(s.text_of("a.c", "1.1000"), numbered_lines(3) + "1.1000\n");
  EXPECT_EQ(s.text_of("a.c", "1.999"), numbered_lines(3) + "1.999\n");
  EXPECT_EQ(s.text_of("a.c", "1.5.1"), "a branch\n");
}

TEST(damaged_storage, fails_the_ordinary_way_and_only_where_the_damage_is) {
  const scratch s;
  fixture built = branched_fixture();
  const std::string sound = built.bytes();
  const std::size_t tip = header_of(built, "1.3"), older = header_of(built, "1.2");
  const std::size_t tip_data = tip + 32 + 4 + 3, older_data = older + 32 + 4 + 3;
  // The delta of 1.2 is a delete record and then an insert record.
  const std::size_t insert = older_data + 9;
  const char* const versions[] = {"1.3", "1.2", "1.0", "1.1.1.1"};
  const struct {
    const char* damage;
    std::string bytes;
    std::vector<int> results;  // for each of the versions
  } cases[] = {
      {"a text block longer than the file",
       put32(sound, tip_data + 1, 0x7FFFFFF0),
       {105, 105, 105, 0}},
      {"a text and its block that long",
       put32(put32(sound, tip_data + 1, 0x7FFFFFF0), tip + 8, 0x7FFFFFF0),
       {105, 105, 105, 0}},
      {"a text block shorter than the text", put32(sound, tip_data + 1, 5), {105, 105, 105, 0}},
      {"a deletion beyond the text", put32(sound, older_data + 5, 0xFFFFFFF0), {0, 105, 105, 0}},
      {"an insertion of too many lines", put32(sound, insert + 5, 0xFFFFFFF0), {0, 105, 105, 0}},
      {"an insertion beyond the text", put32(sound, insert + 1, 0xFFFFFFF0), {0, 105, 105, 0}},
      {"more changed lines than the delta has",
       put32(sound, older + 16, 0x7FFFFFF0),
       {0, 105, 105, 0}},
      {"a branch that leads back to the main tail",
       put32(sound, header_of(built, "1.1.1") + 24, sound.size()),
       {0, 0, 0, 115}},
      {"a tip's index entry beyond the file",
       put32(sound, main_trailer(sound) - 4 - 8, 0x7FFFFFF0),
       {115, 105, 105, 0}},
      {"a trailer with no words",
       std::string(sound).replace(main_trailer(sound), 2, be16(0)),
       {115, 115, 115, 115}},
  };
  for (const auto& [damage, bytes, results] : cases) {
    SCOPED_TRACE(damage);
    s.write("rq/a.%%c", bytes);
    for (std::size_t i = 0; i < std::size(versions); ++i) {
      const outcome got = s.run("checkout -q -r a.c=out -v"s + versions[i]);
      EXPECT_EQ(got.status, results[i]) << versions[i];
      if (results[i] == 0) {
        EXPECT_EQ(s.read("out"), built[versions[i]].text) << versions[i];
      }
      // The output of one run must not pass for that of the next.
      s.remove("out");
    }
  }
  // The file still holds the last damage of the loop. Without -q the same failure is a message and
  // status 0, where -q gave 115.
  EXPECT_EQ(s.run("checkout -r a.c=out -v1.0"),
            (outcome{0, "", "checkout: Unable to check-out module a.c\n"}));
}

TEST(fixture, makes_binary_versions_raw_and_huffman_coded) {
  const scratch s;
  fixture built("logo.bin");
  // Binary versions are each stored whole, without deltas.
  built.binary = true;
  std::string picture;
  // The squares modulo 6 run 0, 1, 4, 3, 4, 1, so the picture holds four of the six bytes in
  // unequal shares, which a Huffman code can shrink.
  for (int i = 0; i < 3000; ++i) picture += "\0\1\2\3\xFF\n"[(i * i) % 6];
  built.add("1.0", picture).huffman_coded = true;
  // A text of one repeated byte takes the fixture's own path for a table with a single leaf.
  built.add("1.1", std::string(2500, '\x7F')).huffman_coded = true;
  built.add("1.2", picture.substr(7, 300));
  // Storing either of the two long texts raw would already break this limit.
  EXPECT_LT(built.install(s).size(), 1500U);  // far less than the texts
  built.expect_all_versions(s, "checkout");
  built.expect_all_versions(s, "checkout_small");
}

}  // namespace
}  // namespace rq::test
