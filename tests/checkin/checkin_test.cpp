/*
 * Runs the checkin command in a scratch directory and compares its messages, exit status and log,
 * the bytes of the storage file and the texts read back. Expected storage files come from the
 * fixture builder, packed blocks from the Huffman model and collapsed texts from stored_form.
 * Tests of refusals and failures keep a copy of the storage file from before and require the same
 * bytes afterwards. The last test runs random histories against a plain list of the texts stored.
 */
#include "tests/support/fixture.h"
#include "tests/support/huffman_model.h"
#include "tests/support/random_text.h"
#include "tests/support/stored_form.h"

namespace rq::test {
namespace {

// What the fixture builder makes of these versions, with the times that the file has.
std::string with_times_of(const std::string& actual, fixture& built) {
  // The eight bytes at a version's position hold two times that the test cannot foresee, the
  // second being the lock time. They are copied from the actual file, so every other byte still
  // has to match.
  std::string expected = built.bytes();
  for (const fixture_version& version : built.versions) {
    expected.replace(version.position, 8, actual, version.position, 8);
  }
  return expected;
}

TEST(checkin, creates_and_updates_with_exactly_the_bytes_of_the_format) {
  const scratch s;
  fixture built("main.c");
  built.add(
      "1.0",
      lines_of("a b c d e f g h i j k l m") + std::string(300, 'x') + "\n" + numbered_lines(9),
      "first");
  // The fixture expects 255 characters of the 300 given below, while the log line further down
  // holds all 300.
  built.add("1.1", lines_of("a b c d e f g h i j k l m y z") + numbered_lines(9),
            std::string(255, 'c'));

  s.write("Src/Main.C", built["1.0"].text);
  EXPECT_EQ(s.must("checkin Src/Main.C -c first -fg Proj"),
            "checkin: Group Proj created\ncheckin: Module main.c added to group Proj\ncheckin: "
            "Module main.c created\n");
  EXPECT_THAT(s.list("Src"), IsEmpty());
  EXPECT_EQ(s.check_in("main.c", built["1.1"].text, "-fg proj -c" + std::string(300, 'c')),
            "checkin: Module main.c updated, version 1.1, 2 insertions, 1 deletion\n");

  const std::string stored = s.read("rq/main.%%c");
  EXPECT_EQ(stored, with_times_of(stored, built));
  EXPECT_NE(be32_at(stored, 18 + 4), 0);  // an older version keeps its lock time
  EXPECT_EQ(be32_at(stored, built["1.1"].position + 4), 0);
  EXPECT_EQ(s.mode("rq/main.%%c"), 0444);
  EXPECT_THAT(s.list("rq"), ElementsAre("Proj.grp", "main.%%c", "rq.log"));
  // The texts give the sizes: 26 bytes in 13 short lines, 301 for the x line and 63 in 9 numbered
  // lines make 390 bytes and 23 lines. The second has 30 + 63 = 93 bytes in 15 + 9 = 24 lines.
  EXPECT_THAT(s.log(), ElementsAre("<C> main.c 1.0 ann 390 23 first", "<GC> Proj ann",
                                   "<GA> main.c Proj ann", "<OL> main.c 1.0 ann 390 23",
                                   "<I> main.c 1.1 ann 93 24 2 1 " + std::string(300, 'c')));
}

TEST(checkin, picks_and_checks_version_numbers) {
  // An empty next stands for a refusal. Numbering goes up to 65534 in a component: behind 1.65534
  // comes 2.0, behind 65534 comes 65534.1, and 65534.65534 has no successor. After 1.7 a given
  // 1.7.1 is refused, while 1.9.1 is taken.
  const struct {
    std::string latest, given, next;
  } cases[] = {{"1.7", "", "1.8"},      {"1.65534", "", "2.0"}, {"65534", "", "65534.1"},
               {"65534.65534", "", ""}, {"1.7", "2", "2"},      {"1.7", "1.9.1", "1.9.1"},
               {"1.7", "1.7", ""},      {"1.7", "1.5", ""},     {"1.7", "1.7.1", ""},
               {"1.7", "1", ""},        {"1.7", "t1/1/91", ""}};
  for (const auto& [latest, given, next] : cases) {
    SCOPED_TRACE(latest + " then " + given);
    const scratch s;
    s.check_in("a.c", "one\n", "-a -v" + latest);
    s.write("a.c", "two\n");
    const outcome result = s.run("checkin a.c" + (given.empty() ? "" : " -v" + given));
    EXPECT_EQ(result.err, next.empty() ? "checkin: Version number of a.c is unacceptable\n" : "");
    EXPECT_EQ(next.empty() ? s.read("a.c") : s.text_of("a.c", next), "two\n");
    EXPECT_EQ(s.text_of("a.c", latest), "one\n");
  }
}

TEST(checkin, refusals_leave_the_store_and_the_work_file_alone) {
  const auto not_created = [](const std::string& cause, const std::string& path,
                              const std::string& name) {
    return cause + "\ncheckin: Unable to create storage file rq\\" + path + " for " + name;
  };
  // result is the exit status under -q, where nothing is printed. Without -q the message appears
  // and the status is 0, so each case runs twice.
  const struct {
    std::string file, text, arguments, message;
    int result;
  } cases[] = {
      {"a.cpp", "x\n", "", "Module a.cpp not checked-out by you", 104},
      {"a.cpp", "x\n", "-b", "Branching not allowed at this time for a.cpp", 112},
      {"a.cpp", "x\n", "-vall", "Version number of a.cpp contains an illegal range", 109},
      {"a.hpp", "x\n", "", "Duplicate storage file name for module a.hpp", 110},
      {"b.c", "x\n", "-fc no.cfg", "Storage file for b.c not created", 110},
      {"b.c", "", "", "Unable to create storage file rq\\b.%%c for b.c", 111},
      {"b.c", "$id: x$\n", "",
       not_created("Workfile for b.c contains unacceptable keywords", "b.%%c", "b.c"), 111},
      {"b.c", "$lge$\n", "",
       not_created("Workfile for b.c contains unacceptable keywords", "b.%%c", "b.c"), 111},
      {"thirteen_ch.c", "x\n", "",
       not_created("File name too long", "thirteen_ch.%%c", "thirteen_ch.c"), 111},
      {"a b.c", "x\n", "", not_created("Invalid argument", "a b.%%c", "a b.c"), 111},
  };
  scratch s;
  fixture built("a.cpp");
  // The lock of another user is what refuses the plain check-in of a.cpp. a.hpp clashes with this
  // module because both names would be stored as a.&pp.
  built.add("1.0", "one\n").locked_by = "bob";
  const std::string before = built.install(s);
  s.write("no.cfg", "create_storage_file no");
  for (const auto& [file, text, arguments, message, result] : cases) {
    s.write(file, text);
    const std::string command = "checkin '" + file + "' " + arguments;
    EXPECT_EQ(s.run(command), (outcome{0, "", "checkin: " + message + "\n"}));
    EXPECT_EQ(s.run(command + " -q"), outcome{result});
    EXPECT_EQ(s.read(file), text);
  }
  s.write("x=a.cpp", "x\n");
  EXPECT_EQ(s.run("checkin -q x*").status, 111);
  EXPECT_EQ(s.run("checkin -q missing.c").status, 108);
  EXPECT_THAT(s.list("rq"), ElementsAre("a.&pp", "rq.log"));
  EXPECT_EQ(s.read("rq/a.&pp"), before);
  EXPECT_EQ(s.mode("rq/a.&pp"), 0444);

  // With -2 -k the module that was refused above is accepted, and its work file stays behind
  // read-only.
  s.must("checkin -2 -k a.cpp");
  EXPECT_EQ(s.mode("a.cpp"), 0444);
  // The dollar signs of a shell script begin no keyword, and behind nokeywords even an expanded id
  // is accepted, which alone made b.c fail above.
  s.check_in("script", "for f in $files; do\n  echo done: $f\n$nokeywords$ $id: kept$\n");
}

// Read while it is written over, the storage file would give the new version its own new tail.
TEST(checkin, refuses_the_storage_file_itself_as_its_input) {
  // The storage file is reached by its own name, by a hard link and by a symbolic link, so
  // comparing names would not be enough to notice it.
  const struct {
    std::string link, arguments, message;
  } cases[] = {
      {"", "a.bin=rq/a.&in", "Unable to open redirect file rq/a.&in"},
      {"ln 'rq/a.&in' copy", "a.bin=copy", "Unable to open redirect file copy"},
      {"ln -s 'rq/a.&in' a.bin", "a.bin", "Unable to open work file a.bin"},
  };
  dice roll(4);
  const scratch s;
  s.check_in("a.bin", roll.bytes(300000), "-a");
  s.remove("a.bin");
  const std::string before = s.read("rq/a.&in");
  for (const auto& [link, arguments, message] : cases) {
    SCOPED_TRACE(arguments);
    if (!link.empty()) s.shell(link);
    const std::string command = "checkin '" + arguments + "'";
    EXPECT_EQ(s.run(command), (outcome{0, "", "checkin: " + message + "\n"}));
    EXPECT_EQ(s.run(command + " -q"), outcome{108});
  }
  EXPECT_TRUE(s.read("rq/a.&in") == before);
  EXPECT_EQ(s.mode("rq/a.&in"), 0444);
  EXPECT_THAT(s.list("rq"), ElementsAre("a.&in", "rq.log"));
  EXPECT_THAT(s.log(), ElementsAre(StartsWith("<CA> a.bin 1.0 ann 300000 0")));
  EXPECT_EQ(s.shell("test -L a.bin"), outcome{});
}

TEST(checkin, a_full_sequence_takes_no_more_versions) {
  const scratch s;
  fixture built("a.c");
  built.add("1.0", "one\n").locked_by = "ann";
  const std::string one = built.bytes();
  const std::size_t tail = one.size() - 56;
  // The file ends with one index entry of 8 bytes and 48 bytes for the number and trailer. That
  // entry is repeated 65535 times, the most a 16-bit count can hold, so all versions share the
  // data of 1.0.
  s.write("rq/a.%%c", one.substr(0, tail) + repeated(one.substr(tail, 8), 65535) + words("1.0") +
                          trailer(2, 65535, 4, "ann", 0x40000000));
  s.write("a.c", "two\n");
  EXPECT_EQ(s.run("checkin a.c").err,
            "checkin: File too large\ncheckin: Module a.c not checked-in\n");
  EXPECT_EQ(s.text_of("a.c"), "one\n");
}

TEST(checkin, stores_texts_in_their_collapsed_form) {
  // comment is what a change keyword at the top puts into the log; when it is empty, "given"
  // stays. A prefix of 3 characters before that keyword is accepted and one of 8 is not, and 256
  // characters of comment are too many. A history block collapses to $log$ together with a
  // nokeywords inside it, but outside a block nokeywords ends the collapsing.
  const struct {
    std::string work, stored, comment;
  } cases[] = {
      {"cost $5 and $Date: x$ $ID:$\n", "cost $5 and $Date$ $ID$\n"},
      {"$owner: open\n$\n", "$owner: open\n$\n"},
      {"a\n# $lgb$\n1.0\n$nokeywords$\n# $Lge$ $day: 1$\nb", "a\n# $log$ $day$\nb"},
      {"$lgb$ stray\nkept\n$lgb$\ngone\n$lge$\n$lgb$\nkept\n",
       "$lgb$ stray\nkept\n$log$\n$lgb$\nkept\n"},
      {"$lge$\n$day: 1$ $nokeywords$ $day: 2$\n$lge$\n",
       "$log$\n$day$ $nokeywords$ $day: 2$\n$lge$\n"},
      {"/* $CHANGE:\n fixed\r\nit $ */\nbody\n", "body\n", "fixed it"},
      {"$change: $ rest\nbody\n", "body\n"},
      {"12345678$change: late$\n", "12345678$change: late$\n"},
      {"ab\n$change: note$\nrest\n", "ab\n$change: note$\nrest\n"},
      {"\n$change: note$\n", "\n$change: note$\n"},
      {"$change: " + std::string(256, 'x') + "$\n", "$change: " + std::string(256, 'x') + "$\n"},
      {"", ""},
  };
  for (const auto& [work, stored, comment] : cases) {
    const scratch s;
    s.check_in("a.c", "$Date$\n");
    // With -1 the text is stored as it stands, so the expanded Date and the lone $lge$ must still
    // be there after the next check-in.
    s.check_in("a.c", "cost $5 and $Date: kept$\n$lge$\n", "-1");
    s.check_in("a.c", work, "-c given");
    EXPECT_THAT(s.log().back(), EndsWith(comment.empty() ? " given" : ' ' + comment));
    EXPECT_EQ(s.text_of("a.c"), stored);
    EXPECT_EQ(s.text_of("a.c", "1.1"), "cost $5 and $Date: kept$\n$lge$\n");
    EXPECT_EQ(s.text_of("a.c", "1.0"), "$Date$\n");
  }
}

TEST(checkin, an_untouched_work_file_only_unlocks) {
  for (const std::string text :
       {"plain\n", "a\n$LOG$ $id$\n$comment$\n", "a\n$log$", "$lgb$\n$lgb$ $log$\r\n"}) {
    for (const char* configuration :
         {"", "add_ctrl_z yes\nlog_format c %s comment\nlog_width c 9 $"}) {
      const scratch s;
      s.configure(configuration);
      fixture built("a.c");
      // The comments go into the history blocks of the checked-out file, so the markers in them
      // must not be taken for the end of a block when it is collapsed again.
      built.add("1.0", "old\n", "$lge$\n$lgb$ $nokeywords$ and more lge$");
      built.add("1.1", text, "cost $5\r\n\x1A").author = "bob";
      const std::string before = built.install(s);
      const std::string same = "checkin: Module a.c is the same as previous version\n";
      s.must("checkout a.c");
      // -a reports the unchanged text and keeps the lock, so the second run, without -a, still has
      // one to release.
      EXPECT_EQ(s.run("checkin -a a.c"), (outcome{0, "", same})) << text;
      EXPECT_EQ(s.run("checkin a.c"), (outcome{0, "checkin: Module a.c unlocked\n", same}));
      EXPECT_EQ(s.read("rq/a.%%c"), before);
      EXPECT_EQ(s.time("rq/a.%%c"), storage_time);
      EXPECT_THAT(s.log(), ElementsAre(StartsWith("<OL>"), "<U> a.c ann"));
      EXPECT_FALSE(s.exists("a.c"));
    }
  }
}

TEST(checkin, a_tip_stays_whole_when_its_delta_is_longer_or_out_of_reach) {
  const scratch s;
  s.check_in("a.c", "x\n");
  EXPECT_THAT(s.check_in("a.c", "no newline"), EndsWith("1.1, 1 insertion, 1 deletion\n"));
  // A region of more than 32768 lines is out of the comparison's reach.
  s.run("checkout -q -m a.c");
  // 32771 new lines exceed the limit of 32768. With -i the version is stored anyway after the
  // message, while further down the check-in without -i is refused.
  s.write("a.c", numbered_lines(32771));
  EXPECT_EQ(s.run("checkin -i a.c"),
            (outcome{0, "checkin: Module a.c updated, version 1.2, 32771 insertions, 1 deletion\n",
                     "checkin: Difference of 32768 lines is too big\n"}));
  s.must("checkout a.c");
  s.write("a.c", numbered_lines(2));
  EXPECT_EQ(s.run("checkin a.c").err,
            "checkin: Difference of 32768 lines is too big\ncheckin: Module a.c not checked-in\n");
  EXPECT_THAT(s.run("checkin -i a.c").out, EndsWith("1.3, 2 insertions, 32771 deletions\n"));
  EXPECT_TRUE(s.text_of("a.c", "1.2") == numbered_lines(32771));
  EXPECT_EQ(s.text_of("a.c", "1.1"), "no newline");
}

// The new version takes the store past two kilobytes, which it cannot grow beyond. Killed, the
// check-in leaves its state byte and journal; failing, it undoes the change itself and gives the
// file its mode back. The work file stays in either case.
TEST(checkin, stopped_midway_leaves_the_store_and_the_work_file_as_they_were) {
  const std::string text = numbered_lines(100, "a new line");
  for (const bool is_killed : {true, false}) {
    SCOPED_TRACE(is_killed ? "killed" : "failing");
    const scratch s;
    fixture built("a.c");
    built.add("1.0", numbered_lines(60, "an old line")).locked_by = "ann";
    const std::string before = built.install(s);
    s.write("a.c", text);
    // A write beyond the limit raises SIGXFSZ, which kills the process. With the signal ignored,
    // the write fails with an error instead, and the program has to clean up itself.
    const outcome stopped =
        s.shell((is_killed ? "" : "trap '' XFSZ; ") + "ulimit -f 2; checkin a.c"s);
    if (is_killed) {
      EXPECT_EQ(stopped.status, 128 + SIGXFSZ);
      EXPECT_EQ(s.read("rq/a.%%c")[4], 2);
      EXPECT_EQ(s.run("checkout -r a.c=old").err,
                "checkout: Damaged storage file for a.c repaired\n");
    } else {
      EXPECT_EQ(stopped,
                (outcome{0, "", "checkin: File too large\ncheckin: Module a.c not checked-in\n"}));
    }
    EXPECT_EQ(s.read("rq/a.%%c"), before);
    EXPECT_EQ(s.time("rq/a.%%c"), storage_time);
    if (!is_killed) {
      EXPECT_EQ(s.mode("rq/a.%%c"), 0444);
    }
    EXPECT_FALSE(s.exists("rq/a.bak"));
    EXPECT_EQ(s.read("a.c"), text);

    // Passes only if the lock has survived as well.
    s.must("checkin a.c");
    EXPECT_EQ(s.text_of("a.c", "1.1"), text);
    EXPECT_EQ(s.text_of("a.c", "1.0"), built["1.0"].text);
  }
}

TEST(checkin, standard_input_is_read_to_its_end_and_translated_only_for_text) {
  const scratch s;
  // The pause splits the input in two, so a first read that returns only "a\n" must not be taken
  // for the end. The lone newline becomes \r\n, and the one that already has a \r gets no second.
  EXPECT_EQ(s.shell("(printf 'a\\n'; sleep 0.1; printf 'b\\r\\nc') | checkin a.c=-").err, "");
  EXPECT_EQ(s.text_of("a.c"), "a\r\nb\r\nc");
  const std::string binary = "\0\0\n\x1A\n"s;
  s.run("checkin -a b.c=-", binary);
  // The module began as binary, so "text\n" keeps its 5 bytes. The newline and the \x1A in the
  // comment become spaces in the log, where the rest could otherwise look like a second entry.
  s.run("checkin b.c=- '-cforged\n1991 Apr 07 09:05:03 <D>\x1A'", "text\n");
  EXPECT_EQ(s.log().back(), "<I> b.c 1.1 ann 5 0 1 0 forged 1991 Apr 07 09:05:03 <D> ");
  EXPECT_EQ(s.text_of("b.c", "1.0"), binary);
  EXPECT_EQ(s.text_of("b.c", "1.1"), "text\n");
}

TEST(checkin, tells_text_from_binary) {
  // 102 bytes, so 49 of these lines and two more bytes make 5000. There 49 newlines mean binary
  // and 50 mean text, but 40 newlines in 4080 bytes are enough. Likewise two zero bytes in 150
  // mean binary and one in 199 does not.
  const std::string line = std::string(101, 'x') + '\n';
  const struct {
    std::string text;
    bool is_binary;
  } cases[] = {{"abc", true},
               {"abc\n", false},
               {"\0\0\n"s + std::string(147, 'x'), true},
               {"\0\n"s + std::string(197, 'x'), false},
               {repeated(line, 49) + "xx", true},
               {repeated(line, 49) + "x\n", false},
               {repeated(line, 40), false}};
  for (const auto& [text, is_binary] : cases) {
    const scratch s;
    s.check_in("a.c", text);
    const std::string stored = s.read("rq/a.%%c");
    EXPECT_EQ(be32_at(stored, stored.size() - 4), is_binary ? 0x80000000 : 0) << text.size();
  }
}

// The data of the only or the latest version of a module with two-component numbers by "ann".
std::string tip_data(const std::string& stored) {
  // The low 16 bits hold the number of index entries, which stand at 8 bytes each before the last
  // 48 bytes.
  const std::size_t entries = be32_at(stored, stored.size() - 44) & 0xFFFF;
  // The last entry begins with the place of the latest version. Before its data lie 32 bytes, 4
  // for the two components of the number and 3 for the author, so other numbers or names would
  // shift the start.
  const std::size_t start = be32_at(stored, stored.size() - 56) + 32 + 4 + 3;
  return stored.substr(start, stored.size() - 48 - 8 * entries - start);
}

TEST(checkin, packs_binary_versions_into_exactly_the_huffman_block) {
  const scratch s;
  // The sort leaves the equal counts in the order b, a. They are joined, and the joint lands behind
  // the equally frequent c: c is 0, b is 10, a is 11.
  const std::string text = repeated("abcc", 512);
  s.check_in("a.c", text);
  EXPECT_EQ(tip_data(s.read("rq/a.%%c")), '\x80' + be32(2048) + text);
  EXPECT_EQ(s.check_in("a.c", text), "checkin: Module a.c updated (binary), version 1.1\n");
  // Five nodes take 10 bytes. From the root (2, 1) a 0 leads two nodes on to c and a 1 to (3, 2),
  // where a 0 leads to b and a 1 to a. So abcc is 111000, four of them fill the 3 bytes E3 8E 38,
  // and 512 take 128 such groups.
  const std::string block = be16(10) + "\x02\x01\x03\x02\0c\0a\0b"s + repeated("\xE3\x8E\x38", 128);
  EXPECT_EQ(tip_data(s.read("rq/a.%%c")), '\x80' + be32(0 - block.size()) + block);
}

TEST(checkin, packs_every_binary_version_as_the_model_says) {
  dice roll(3);
  std::string equal_counts, skewed;
  for (int i = 0; i < 2400; ++i) equal_counts += static_cast<char>(i % 40);
  // Counts of 1, 1, 2, 3, 5 and so on, 2583 bytes in all, give longer and longer codes to the
  // rarer values.
  for (std::size_t value = 0, a = 1, b = 1; value < 16; ++value, a = std::exchange(b, a + b)) {
    skewed.append(a, static_cast<char>(value * 7));
  }
  const std::string kinds[] = {roll.bytes(2048, 2),
                               roll.bytes(3000, 3),
                               roll.bytes(5000, 7),
                               roll.bytes(4096, 60),
                               roll.bytes(20000),
                               equal_counts,
                               skewed,
                               std::string(3000, 'q')};
  const scratch s;
  // Creating a module stores its version unpacked, as the test above shows, so the kinds start
  // with the second version.
  s.check_in("a.c", "abc");
  for (const std::string& bytes : kinds) {
    SCOPED_TRACE(bytes.size());
    s.check_in("a.c", bytes);
    const std::optional<std::string> block = huffman_block(bytes);
    // Where the model gives no block, the bytes are expected plain behind their positive length; a
    // packed block has its length negated.
    const std::string expected =
        block ? '\x80' + be32(0 - block->size()) + *block : '\x80' + be32(bytes.size()) + bytes;
    EXPECT_TRUE(tip_data(s.read("rq/a.%%c")) == expected) << block.has_value();
  }
}

TEST(checkin, binary_files_of_every_kind_come_back) {
  dice roll(2);
  std::string lopsided;  // counts that grow like these need a code of more than 32 bits
  for (std::size_t value = 0, a = 1, b = 2; value < 34; ++value, a = std::exchange(b, a + b)) {
    lopsided.append(a, static_cast<char>(value));
  }
  // The first three sizes lie on both sides of 2048 and on it. The kind that reads like text with
  // keywords must come back without being collapsed.
  const std::string kinds[] = {roll.bytes(2049, 7),
                               roll.bytes(2047, 7),
                               roll.bytes(2048, 7),
                               roll.bytes(300000),
                               roll.bytes(300000, 200),
                               std::string(5000, 'z'),
                               "",
                               "$change: x$\n$id: 1$\n",
                               lopsided,
                               lopsided.substr(0, 3000000),
                               roll.bytes(700000, 2)};
  const scratch s;
  for (const std::string& bytes : kinds) s.check_in("a.bin", bytes);
  int number = 0;
  for (const std::string& bytes : kinds) {
    EXPECT_TRUE(s.text_of("a.bin", "1." + std::to_string(number)) == bytes) << number;
    ++number;
  }
}

// Each version reads back as the model says, for ever. An untouched work file stores nothing.
TEST(checkin, random_histories_read_back_as_the_model_says) {
  const std::string comments[] = {"", " -c 'cost $5'", " -c '$lge$ a $LOG$'", " -c 'x:$id: 1$'"};
  for (std::uint32_t seed = 0; seed < 6; ++seed) {
    dice roll(seed);
    const scratch s;
    // stored[n] is the text of version 1.n. Starting from 8185 lines, the edits of seed 0 can
    // reach the limit of 8191 beyond which a text is no longer rebuilt in memory.
    std::vector<std::string> stored{numbered_lines(seed == 0 ? 8185 : 30)};
    s.check_in("a.c", stored[0]);
    for (int step = 0; step < 60 && !HasFailure(); ++step) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", step " + std::to_string(step));
      const bool collapses = roll.one_in(2);
      s.must(collapses ? "checkout a.c" : "checkout -1 a.c");
      const std::string checked_out = s.read("a.c");
      const bool is_untouched = roll.one_in(8);
      const std::string text = is_untouched ? checked_out : roll.edited(checked_out, seed % 2 == 1);
      s.write("a.c", text);
      const outcome result = s.run("checkin a.c -y" + std::to_string(roll.below(4)) +
                                   (collapses ? "" : " -1") + roll.pick(comments));
      ASSERT_FALSE(s.exists("a.c")) << result;
      const bool is_same = collapses ? is_same_version(text, stored.back()) : text == stored.back();
      // A tip stored with -1 may hold what a check-in takes for a history block.
      const bool is_stable = !collapses || stored_form(stored.back()) == stored.back();
      // An untouched file must count as the same, except where collapsing changes a tip that was
      // stored with -1.
      ASSERT_TRUE(is_same || !is_untouched || !is_stable) << result;
      ASSERT_EQ(result.out.find("updated") == std::string::npos, is_same) << result;
      if (!is_same) stored.push_back(collapses ? stored_form(text) : text);
      // The first, a random one, the one before the latest and the latest. The max keeps the
      // subtraction from wrapping when there is only one version.
      for (const std::size_t n : {std::size_t{0}, roll.below(stored.size()),
                                  std::max<std::size_t>(stored.size(), 2) - 2, stored.size() - 1}) {
        ASSERT_TRUE(s.text_of("a.c", "1." + std::to_string(n)) == stored[n]) << n;
      }
    }
  }
}

}  // namespace
}  // namespace rq::test
