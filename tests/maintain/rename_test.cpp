/*
 * Runs maintain r, and in two tests maintain n, in a scratch store and checks the storage file,
 * the groups and releases that list the module, and the log. A rename that succeeds changes them
 * together, and one that is refused or fails must leave the files with their old text. A plain run
 * exits with 0 even when it refuses a module, so the failure status comes from a second run with
 * -q.
 */
#include "tests/support/fixture.h"

namespace rq::test {
namespace {

TEST(maintain_rename, moves_the_file_and_every_group_and_release_line) {
  const scratch s;
  fixture built = branched_fixture();
  built.install(s);
  // Just the line that lists the module is rewritten: a comment line that names a.c stays, whereas
  // the remark behind the version in the release is lost with the old line.
  s.write("rq/g1.grp", "# only a.c\r\na.c\r\n");
  s.write("rq/g2.grp", "b.c\r\n");
  s.write("rq/v1.0.0.rel", "a.c 1.1.2 # shipped\r\nz.c 2.0\r\n");
  // The directory part of the new name is dropped.
  EXPECT_EQ(s.must("maintain r a.c d/b.c"), "maintain: Module a.c renamed to b.c\n");

  built.name = "b.c";
  EXPECT_THAT(s.list("rq"), ElementsAre("b.%%c", "g1.grp", "g2.grp", "rq.log", "v1.0.0.rel"));
  EXPECT_EQ(s.read("rq/b.%%c"), built.bytes());
  EXPECT_EQ(s.time("rq/b.%%c"), storage_time);
  EXPECT_EQ(s.mode("rq/b.%%c"), 0444);
  EXPECT_EQ(s.read("rq/g1.grp"), "# only a.c\r\nb.c\r\n");
  EXPECT_EQ(s.read("rq/g2.grp"), "b.c\r\n");
  EXPECT_EQ(s.read("rq/v1.0.0.rel"), "b.c 1.1.2\r\nz.c 2.0\r\n");
  // Each holder logs a removal and an addition, and the record of the rename itself comes last.
  EXPECT_THAT(s.log(), ElementsAre("<GR> a.c g1 ann", "<GA> b.c g1 ann", "<RR> a.c v1.0.0 ann",
                                   "<RA> b.c 1.1.2 v1.0.0 ann", "<R> a.c b.c ann"));
  built.expect_all_versions(s);
}

TEST(maintain_rename, refuses_a_new_name_it_cannot_take_and_changes_nothing) {
  // The inner quotes are for the shell, so that maintain itself gets the pattern and the blank. A
  // module's own name is refused like any other name in use.
  const struct {
    const char* arguments;
    const char* message;
  } cases[] = {{"a.c x.c", "New module name for a.c already exists"},
               {"a.c a.c", "New module name for a.c already exists"},
               {"a.c abcdefghi.txt", "New module name for a.c is too long"},
               {"a.c 'b c.c'", "Unable to rename a.c"},
               {"a.c", "No new module name to rename a.c to"},
               {"'a*' b.c", "Cannot rename globbed module a.c"},
               {"a.c -v1.2 b.c", "Version number of a.c is not allowed"}};
  for (const auto& [arguments, message] : cases) {
    SCOPED_TRACE(arguments);
    const scratch s;
    const std::string before = branched_fixture().install(s);
    // The contents are no storage file: that the name is in use is enough to refuse it.
    s.write("rq/x.%%c", "not ours");
    s.write("rq/g1.grp", "a.c\r\n");
    EXPECT_EQ(s.run("maintain r "s + arguments), (outcome{0, "", "maintain: "s + message + "\n"}));
    // Only the last message starts with "Ver", and a version number that is not allowed has the
    // status 109.
    EXPECT_EQ(s.run("maintain r -q "s + arguments).status,
              std::string(message).starts_with("Ver") ? 109 : 117);
    EXPECT_THAT(s.list("rq"), ElementsAre("a.%%c", "g1.grp", "rq.log", "x.%%c"));
    EXPECT_EQ(s.read("rq/a.%%c"), before);
    EXPECT_EQ(s.read("rq/g1.grp"), "a.c\r\n");
    EXPECT_THAT(s.log(), IsEmpty());
  }
}

// The journal names each holder in eight characters.
TEST(maintain_rename, refuses_a_holder_whose_name_the_journal_cannot_keep) {
  const scratch s;
  const std::string before = branched_fixture().install(s);
  // The name without .rel, version10, has nine characters, one too many.
  s.write("rq/version10.rel", "a.c 1.2\r\n");
  EXPECT_EQ(s.run("maintain r a.c b.c"), (outcome{0, "", "maintain: Unable to rename a.c\n"}));
  EXPECT_EQ(s.read("rq/a.%%c"), before);
  EXPECT_EQ(s.read("rq/version10.rel"), "a.c 1.2\r\n");
}

// A holder that cannot be rewritten stops the rename, and what was done is undone.
TEST(maintain_rename, undoes_everything_when_a_holder_cannot_be_changed) {
  const scratch s;
  const std::string before = branched_fixture().install(s);
  // g1 can be written and g2 cannot, so a change already made to g1 has to be taken back.
  s.write("rq/g1.grp", "a.c\r\nc.c\r\n");
  s.write("rq/g2.grp", "a.c\r\n");
  s.set_mode("rq/g2.grp", 0444);
  const outcome result = s.run("maintain r a.c b.c");
  EXPECT_EQ(result.out, "");
  EXPECT_THAT(result.err, EndsWith("maintain: Unable to rename a.c\n"));
  EXPECT_THAT(s.list("rq"), ElementsAre("a.%%c", "g1.grp", "g2.grp", "rq.log"));
  EXPECT_EQ(s.read("rq/a.%%c"), before);
  EXPECT_EQ(s.time("rq/a.%%c"), storage_time);
  EXPECT_EQ(s.read("rq/g1.grp"), "a.c\r\nc.c\r\n");
  EXPECT_EQ(s.read("rq/g2.grp"), "a.c\r\n");
  // Records of holders may be in the log: "<RR>" does not start with "<R>", so this rules out only
  // the record of the rename itself.
  EXPECT_THAT(s.log(), Not(testing::Contains(StartsWith("<R>"))));
}

TEST(maintain_rename, takes_its_requests_in_pairs) {
  const scratch s;
  branched_fixture("a.c").install(s);
  branched_fixture("c.c").install(s);
  // A request that fails still uses up both its names. If x.c alone were skipped, y.c and c.c
  // would become the next pair.
  EXPECT_EQ(s.run("maintain r a.c b.c x.c y.c c.c d.c"),
            (outcome{0,
                     "maintain: Module a.c renamed to b.c\n"
                     "maintain: Module c.c renamed to d.c\n",
                     "maintain: Module x.c is not a controlled module\n"}));
  EXPECT_THAT(s.list("rq"), ElementsAre("b.%%c", "d.%%c", "rq.log"));
}

// The holders' names go into the log records of the change, where a blank or a tab would split
// their field. Such a holder is refused as a removal from it is, before anything is changed.
TEST(maintain_rename_and_renumber, refuse_a_holder_whose_name_would_split_its_log_field) {
  const struct {
    std::string holder, line, command, verb;
  } cases[] = {
      {"a b.grp", "a.c", "r a.c z.c", "rename"},
      {"a\tb.grp", "a.c", "r a.c z.c", "rename"},
      {"r 1.rel", "a.c 1.3", "r a.c z.c", "rename"},
      {"r 1.rel", "a.c 1.3", "n a.c -v1.3=2.0", "renumber"},
      {"r\t1.rel", "a.c 1.3", "n a.c -v1.3=2.0", "renumber"},
  };
  for (const auto& [holder, line, command, verb] : cases) {
    SCOPED_TRACE(holder + ", " + command);
    const scratch s;
    const std::string before = branched_fixture().install(s);
    // The two other holders have proper names and list a.c too. By name g1.grp comes before "r
    // 1.rel", so a check made only on reaching each holder could come after g1.grp was changed.
    const std::map<std::string, std::string> lists{
        {"rq/g1.grp", "a.c\r\n"}, {"rq/v1.rel", "a.c 1.3\r\n"}, {"rq/" + holder, line + "\r\n"}};
    for (const auto& [path, text] : lists) s.write(path, text);

    EXPECT_EQ(
        s.run("maintain " + command),
        (outcome{0, "", "maintain: Invalid argument\nmaintain: Unable to " + verb + " a.c\n"}));
    EXPECT_EQ(s.run("maintain " + command + " -q"), outcome{105});
    EXPECT_THAT(s.list("rq"),
                testing::UnorderedElementsAre("a.%%c", "g1.grp", "v1.rel", holder, "rq.log"));
    EXPECT_EQ(s.read("rq/a.%%c"), before);
    EXPECT_EQ(s.time("rq/a.%%c"), storage_time);
    EXPECT_EQ(s.mode("rq/a.%%c"), 0444);
    for (const auto& [path, text] : lists) EXPECT_EQ(s.read(path), text) << path;
    EXPECT_THAT(s.log(), IsEmpty());
  }
}

// A renumber changes no group, so a group of any name is no reason to refuse it.
TEST(maintain_renumber, goes_on_past_a_group_whose_name_it_would_not_log) {
  const scratch s;
  branched_fixture().install(s);
  s.write("rq/a b.grp", "a.c\r\n");
  EXPECT_EQ(s.must("maintain n a.c -v1.3=2.0"), "maintain: Version 1.3 of a.c renumbered to 2.0\n");
  EXPECT_EQ(s.read("rq/a b.grp"), "a.c\r\n");
  // No release lists 1.3 here, so the renumber's own record is the only one.
  EXPECT_THAT(s.log(), ElementsAre("<N> a.c 1.3 2.0 ann"));
}

}  // namespace
}  // namespace rq::test
