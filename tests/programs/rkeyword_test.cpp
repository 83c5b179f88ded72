/*
 * Runs rkeyword on raw bytes and small directory trees, and checks the text printed after each
 * ktmcid, the paths that wildcards find and the refusals.
 */
#include "tests/support/scratch.h"

namespace rq::test {
namespace {

TEST(rkeyword, prints_what_follows_each_identification_word) {
  // The text runs to a zero byte or the end of the file, past any line feed. In kktmcid and
  // ktmktmcid the word begins inside a failed match. After 65533 dots its six letters lie across
  // byte 65536, three on each side.
  const struct {
    std::string bytes, found;
  } cases[] = {{"nothing here", ""},
               {"xktmcid one\0ktmcid two\0"s, " one\n two\n"},
               {"kktmcid a\0ktmktmcid b\0"s, " a\n b\n"},
               {"ends with ktmcid", "\n"},
               {"ktmcid no\nend", " no\nend\n"},
               {std::string(65533, '.') + "ktmcid astride", " astride\n"}};
  const scratch s;
  for (const auto& [bytes, found] : cases) {
    s.write("a.bin", bytes);
    EXPECT_EQ(s.run("rkeyword a.bin"), (outcome{0, ".\\a.bin\n" + found}));
  }
}

TEST(rkeyword, expands_wildcards_in_every_component_but_passes_over_dot_names) {
  const scratch s;
  for (const char* name : {"One/B.o", "One/a.o", "One/.c.o", "two/d.o", ".three/e.o", "f.o"}) {
    s.write(name, "");
  }
  EXPECT_EQ(s.must("rkeyword */*.o"), ".\\one\\a.o\n.\\one\\b.o\n.\\two\\d.o\n");
  // Here the pattern spells the dot itself, so .c.o is found.
  EXPECT_EQ(s.must("rkeyword one/.*"), "one\\.c.o\n");
  // A name is found in any case; a wildcard matches the lower-cased names of the walk only.
  s.write("Four/Notes.TXT", "ktmcid x\0"s);
  EXPECT_EQ(s.must("rkeyword */NOTES.txt"), ".\\four\\notes.txt\n x\n");
  EXPECT_EQ(s.run("rkeyword four/*.TXT").err, "Rkeyword: Unable to search four/*.TXT\n");
}

TEST(rkeyword, refuses_what_it_cannot_search) {
  const scratch s;
  s.write("Twin", "");
  s.write("twin", "");
  EXPECT_EQ(s.run("rkeyword"), (outcome{0, "", "rkeyword filename\n"}));
  EXPECT_EQ(s.run("rkeyword a b"), (outcome{1, "", "Rkeyword: Too many arguments supplied\n"}));
  EXPECT_EQ(s.run("rkeyword *.x"), (outcome{1, "", "Rkeyword: Unable to search *.x\n"}));
  // Both files fit the name in any case; the path is printed before the failure.
  EXPECT_EQ(s.run("rkeyword twin"), (outcome{1, ".\\twin\n", "Rkeyword: Unable to search twin\n"}));
}

}  // namespace
}  // namespace rq::test
