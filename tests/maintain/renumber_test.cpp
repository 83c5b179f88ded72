#include "tests/support/fixture.h"

namespace rq::test {
namespace {

constexpr const char* storage = "rq/a.%%c";

// The branched fixture with another branch, 1.2.1 and 1.2.2, on 1.2, and 1.1.1.2 merged into 1.1.2.
fixture renumbered_fixture() {
  fixture built = branched_fixture();
  built["1.1.1.2"].merged_to = "1.1.2";
  built.add("1.2.1", "branch 1.2.1\n");
  built.add("1.2.2", "branch 1.2.2\n");
  return built;
}

// The file with the version's number replaced in its record and, for a tip, in its tail.
std::string with_number(std::string bytes, const fixture_version& version,
                        const std::string& number, bool in_tail) {
  const std::string replacement = words(number);
  bytes.replace(version.position + 32, replacement.size(), replacement);
  if (in_tail) {
    bytes.replace(version.sequence_end - 44 - replacement.size(), replacement.size(), replacement);
  }
  return bytes;
}

TEST(maintain_renumber, writes_the_new_number_in_the_record_and_the_tail_it_ends) {
  const struct {
    std::string old_number, new_number;
    bool in_tail;
  } cases[] = {{"1.3", "2.0", true},
               {"1.2.2", "1.2.9", true},
               {"1.1.1.1", "1.1.1.0", false},  // above its branch point, which is its prefix
               {"1.2.1", "1.2.0", false},
               // A merged branch's tail names the version that it went into.
               {"1.1.1.2", "1.1.1.7", false}};
  for (const auto& [old_number, new_number, in_tail] : cases) {
    SCOPED_TRACE(old_number);
    const scratch s;
    fixture built = renumbered_fixture();
    const std::string before = built.install(s);
    EXPECT_EQ(s.must("maintain n a.c -v" + old_number + "=" + new_number),
              "maintain: Version " + old_number + " of a.c renumbered to " + new_number + "\n");
    EXPECT_EQ(s.read(storage), with_number(before, built[old_number], new_number, in_tail));
    EXPECT_EQ(s.time(storage), storage_time);
    EXPECT_EQ(s.mode(storage), 0444);
    EXPECT_THAT(s.log(), ElementsAre("<N> a.c " + old_number + " " + new_number + " ann"));
    EXPECT_EQ(s.text_of("a.c", new_number), built[old_number].text);
  }
}

// Branches keep their numbers when the version they start at is renumbered.
TEST(maintain_renumber, changes_the_releases_that_list_the_old_number) {
  const scratch s;
  fixture built = renumbered_fixture();
  const std::string before = built.install(s);
  s.write("rq/r1.rel", "# first\r\na.c 1.3\r\n");
  s.write("rq/r2.rel", "a.c 1.2\r\nb.c 1.3\r\n");
  s.write("rq/g1.grp", "a.c\r\n");
  EXPECT_EQ(s.must("maintain n a.c -v1.3=1.9"), "maintain: Version 1.3 of a.c renumbered to 1.9\n");
  EXPECT_EQ(s.must("maintain n a.c -v1.2=1.5"), "maintain: Version 1.2 of a.c renumbered to 1.5\n");
  EXPECT_EQ(s.read(storage), with_number(with_number(before, built["1.3"], "1.9", true),
                                         built["1.2"], "1.5", false));
  EXPECT_EQ(s.read("rq/r1.rel"), "# first\r\na.c 1.9\r\n");
  EXPECT_EQ(s.read("rq/r2.rel"), "a.c 1.5\r\nb.c 1.3\r\n");
  EXPECT_EQ(s.read("rq/g1.grp"), "a.c\r\n");
  EXPECT_THAT(s.log(),
              ElementsAre("<RR> a.c r1 ann", "<RA> a.c 1.9 r1 ann", "<N> a.c 1.3 1.9 ann",
                          "<RR> a.c r2 ann", "<RA> a.c 1.5 r2 ann", "<N> a.c 1.2 1.5 ann"));
  EXPECT_EQ(s.text_of("a.c", "1.2.1"), built["1.2.1"].text);
}

TEST(maintain_renumber, refuses_a_number_out_of_order_or_taken) {
  const char* const cases[] = {"1.3=2.0.1",        // another length
                               "1.3=1.2",          // not above the version before it
                               "1.0=0.9",          // the main sequence starts above 1.0
                               "1.1.1.1=1.1.0.9",  // not above its branch point
                               "1.1.1.1=1.1.1.3",  // not below the version after it
                               "1.1.1.2=1.1.3",    // not below the version it was merged into
                               "1.1.2=1.2.1",      // another version has it
                               "1.1.2=1.1.5",      // a branch was merged into it
                               "1.7=1.8"};         // no such version
  for (const std::string pair : cases) {
    SCOPED_TRACE(pair);
    const scratch s;
    const std::string before = renumbered_fixture().install(s);
    const std::size_t equals = pair.find('=');
    EXPECT_EQ(s.run("maintain n a.c -v" + pair),
              (outcome{0, "",
                       "maintain: Cannot renumber version " + pair.substr(0, equals) +
                           " of a.c to " + pair.substr(equals + 1) + "\n"}));
    EXPECT_EQ(s.run("maintain n -q a.c -v" + pair), (outcome{109, "", ""}));
    EXPECT_EQ(s.read(storage), before);
    EXPECT_THAT(s.log(), IsEmpty());
  }
}

TEST(maintain_renumber, wants_a_pair_of_two_different_numbers) {
  for (const std::string version : {"1.3", "1.3-2.0", "1.3=1.3", "1.3=", "=2.0", "t4/7/91"}) {
    SCOPED_TRACE(version);
    const scratch s;
    renumbered_fixture().install(s);
    EXPECT_EQ(s.run("maintain n a.c -v" + version),
              (outcome{0, "", "maintain: Version number of a.c is not proper for renumber\n"}));
  }
}

// What is written back must not lose the versions that could not be read.
TEST(maintain_renumber, refuses_a_tree_that_loads_only_in_part) {
  const scratch s;
  fixture built = renumbered_fixture();
  std::string bytes = built.bytes();
  bytes.replace(built["1.2.2"].sequence_end - 44, 2, be16(0));
  s.write(storage, bytes);
  EXPECT_EQ(s.run("maintain n a.c -v1.3=2.0"),
            (outcome{0, "", "maintain: Unable to process module a.c\n"}));
  EXPECT_EQ(s.read(storage), bytes);
}

TEST(maintain_renumber, undoes_everything_when_a_release_cannot_be_changed) {
  const scratch s;
  const std::string before = renumbered_fixture().install(s);
  s.write("rq/r1.rel", "a.c 1.3\r\n");
  s.write("rq/r2.rel", "a.c 1.3\r\n");
  s.set_mode("rq/r2.rel", 0444);
  const outcome result = s.run("maintain n a.c -v1.3=2.0");
  EXPECT_EQ(result.out, "");
  EXPECT_THAT(result.err, EndsWith("maintain: Unable to renumber a.c\n"));
  EXPECT_EQ(s.read(storage), before);
  EXPECT_EQ(s.time(storage), storage_time);
  EXPECT_EQ(s.read("rq/r1.rel"), "a.c 1.3\r\n");
  EXPECT_EQ(s.read("rq/r2.rel"), "a.c 1.3\r\n");
  EXPECT_THAT(s.list("rq"), ElementsAre("a.%%c", "r1.rel", "r2.rel", "rq.log"));
}

}  // namespace
}  // namespace rq::test
