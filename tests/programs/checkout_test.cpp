/*
 * Runs the checkout program, and lister beside it, on stores made by fixtures or by real
 * check-ins. The usual test changes the fixture, installs it, runs a command and compares output,
 * work file, storage file, modes, times and log with what the fixture predicts. Refusals and
 * failures get as much room as successes: after them the storage file and the user's own files
 * must be byte for byte what they were. Further tests cover links, directories that take no new
 * files, choice by time, group or release, and stores with names from DOS.
 */
#include <unistd.h>

#include <sstream>

#include "tests/support/fixture.h"

namespace rq::test {
namespace {

// The line for a copy without a lock; a check-out that locks prints "extracted and locked" in its
// place.
std::string extracted(const std::string& module, const std::string& version) {
  return "checkout: Module " + module + ", version " + version + " extracted\n";
}

TEST(checkout, a_lock_leaves_exactly_its_marks) {
  // One tip of the main line and one of a branch, so that the marks are checked in two different
  // places of the file.
  for (const std::string version : {"1.3", "1.1.2"}) {
    scratch s;
    s.environment["USER"] = "bob";
    fixture built = branched_fixture();
    built.install(s);
    EXPECT_EQ(s.must("checkout a.c -v" + version),
              "checkout: Module a.c, version " + version + " extracted and locked\n");

    const std::string locked = s.read("rq/a.%%c");
    // The version's time is a big-endian 32-bit number four bytes into its record. A lock sets it
    // to the present.
    const std::size_t field = built[version].position + 4;
    EXPECT_NEAR(be32_at(locked, field), static_cast<double>(std::time(nullptr)), 60);
    // Like file times, the stored time is kept to an even second.
    EXPECT_EQ(be32_at(locked, field) % 2, 0);
    built[version].locked_by = "bob";
    // The present time cannot be predicted, so its four bytes are copied from the real file into
    // the expected one. All other bytes must match, which leaves the owner as the one other
    // change.
    EXPECT_EQ(locked, built.bytes().replace(field, 4, locked, field, 4));
    // The contents changed, and still the storage file keeps its earlier time and is read-only
    // again.
    EXPECT_EQ(s.time("rq/a.%%c"), storage_time);
    EXPECT_EQ(s.mode("rq/a.%%c"), 0444);
    EXPECT_THAT(s.list("rq"), ElementsAre("a.%%c", "rq.log"));

    EXPECT_EQ(s.read("a.c"), built[version].text);
    EXPECT_EQ(s.mode("a.c"), 0644);
    // The work file takes the time of the version, not of the check-out, and comes out one second
    // below it, in keeping with file times being rounded down to even seconds.
    EXPECT_EQ(s.time("a.c"), built[version].time - 1);
    EXPECT_THAT(s.log(), ElementsAre("<OL> a.c " + version + " bob " +
                                     std::to_string(built[version].text.size()) + " 21"));
  }
}

TEST(checkout, a_refused_lock_still_gives_a_read_only_copy) {
  const struct {
    const char *version, *message;
    // Rows that leave these two out get false, so just the first and last rows set up an obstacle
    // of their own.
    bool obsolete = false, backup_in_the_way = false;
  } cases[] = {{"1.3", "Module a.c is obsolete", true},
               {"1.1.1.2", "Requested version of module a.c has been merged"},
               {"1.1.2", "Module a.c already checked out by bob"},
               {"1.0", "You already have module a.c checked out"},
               {"1.3",
                "File already exists\ncheckout: Unable to create backup file rq\\a.bak for a.c\n"
                "checkout: Unable to lock a.c",
                false, true}};
  for (const auto& [version, message, obsolete, backup_in_the_way] : cases) {
    const scratch s;
    fixture built = branched_fixture();
    built["1.1.2"].locked_by = "bob";
    built["1.1.1.2"].merged_to = "1.1.2";
    built.obsolete = obsolete;
    const std::string before = built.install(s);
    // Writing x makes rq/a.bak a directory with something in it, so no backup file of that name
    // can be created. Without a backup the lock is refused.
    if (backup_in_the_way) s.write("rq/a.bak/x", "");
    // A refused lock is not a failed run: the status is 0, the version is reported as extracted,
    // and the reason goes to standard error.
    EXPECT_EQ(s.run("checkout a.c -v"s + version),
              (outcome{0, extracted("a.c", version), "checkout: "s + message + "\n"}));
    EXPECT_EQ(s.read("rq/a.%%c"), before);
    EXPECT_EQ(s.mode("rq/a.%%c"), 0444);
    EXPECT_EQ(s.mode("a.c"), 0444);
    // The log tells the two outcomes apart: <OU> here, <OL> for a check-out that locked.
    EXPECT_THAT(s.log(), ElementsAre(StartsWith("<OU>")));
  }
}

TEST(checkout, failures_and_their_results) {
  const struct {
    std::string arguments, message;
    int result;
  } cases[] = {
      {"b.c", "Module b.c is not a controlled module", 110},
      {"a.c -v1.0-1.2", "Version number of a.c contains an illegal range", 109},
      {"a.c -vt4/1/91-5/1/91", "Version number of a.c contains an illegal range", 109},
      {"a.c -v1.9", "Unable to check-out module a.c", 115},
      {"a.c -vt5/1/91", "Unable to check-out module a.c", 115},
      {"a.c", "Writeable work file a.c already exists", 108},
      {"no/a.c", "No such file or directory\ncheckout: Unable to open work file no/a.c", 108},
      {"a.c=rq", "Is a directory\ncheckout: Unable to open redirect file rq", 108},
      {"a.c=/dev/full", "No space left on device\ncheckout: I/O error while copying a.c", 105},
  };
  scratch s;
  // All cases share this one store, so the checks after the loop cover every failure at once.
  const std::string before = branched_fixture().install(s);
  // This writable work file is what makes the plain a.c case fail, and it must still hold the same
  // text at the end.
  s.write("a.c", "my changes");
  for (const auto& [arguments, message, result] : cases) {
    EXPECT_EQ(s.run("checkout " + arguments), (outcome{0, "", "checkout: " + message + "\n"}));
    // With -q the run is silent and its status is the number of the failure. The further argument,
    // whose module does exist, must not change that.
    EXPECT_EQ(s.run("checkout -q " + arguments + " a.c=never"), outcome{result});
  }
  // Writes to /dev/full fail for lack of space, so standard output gives the same 105 as the
  // redirect file in the table.
  EXPECT_EQ(s.shell("checkout -q a.c=- >/dev/full").status, 105);
  s.environment.erase("USER");
  EXPECT_EQ(s.run("checkout -r a.c"),
            (outcome{104, "", "checkout: No owner id given for modules\n"}));
  EXPECT_EQ(s.read("a.c"), "my changes");
  EXPECT_EQ(s.read("rq/a.%%c"), before);
  EXPECT_THAT(s.log(), IsEmpty());
}

TEST(checkout, never_writes_over_its_own_storage_file) {
  scratch s;
  const std::string before = branched_fixture().install(s);
  // With the storage file writable, its mode cannot be what stops the check-out; the program has
  // to recognize the file.
  s.set_mode("rq/a.%%c", 0644);
  EXPECT_EQ(s.run("checkout -q -r a.c=rq/a.%%c"), outcome{108});
  // The second way in: the work file's own name is a link to the storage file.
  s.shell("ln -s rq/a.%%c a.c");
  EXPECT_EQ(s.run("checkout -r a.c"), (outcome{0, "", "checkout: Unable to open work file a.c\n"}));
  EXPECT_EQ(s.read("rq/a.%%c"), before);
  EXPECT_EQ(s.mode("rq/a.%%c"), 0644);
}

// No link, of either kind, leads a check-out into any file of the store.
TEST(checkout, never_writes_into_the_store_through_a_link) {
  const std::string refused = "checkout: Unable to open work file a.c\n";
  // A link to nothing is refused for that alone.
  const std::string dangling = "checkout: No such file or directory\n" + refused;
  const struct {
    const char* link;
    const char* target;
    // A reference into the two strings above, which outlive the table.
    const std::string& message;
  } cases[] = {{"ln -s", "rq/b.%%c", refused},    {"ln", "rq/b.%%c", refused},
               {"ln -s", "rq/rq.log", refused},   {"ln -s", "rq/team.grp", refused},
               {"ln", "rq/team.grp", refused},    {"ln -s", "rq/b.bak", dangling},
               {"ln -s", "rq/new.%%c", dangling}, {"ln -s", "rq/rq.cfg", refused},
               {"ln", "rq/rq.cfg", refused},      {"ln -s", "rq/more.cfg", refused}};
  for (const auto& [link, target, message] : cases) {
    SCOPED_TRACE(link + " "s + target);
    const scratch s;
    s.write("a.c", "text a\n");
    s.write("b.c", "text b\n");
    // The check-in takes a.c away, which frees its name for the link made below, and leaves a
    // team.grp in the store as one more target.
    s.must("checkin -q a.c b.c -fgteam");
    // Puts a second configuration file into play, so that one named by a setting is covered as
    // well as rq.cfg.
    s.configure("more_config rq/more.cfg\n");
    s.write("rq/more.cfg", "");
    s.set_mode("rq/rq.cfg", 0444);
    // Names and contents are both recorded: the list would show a file newly created through a
    // dangling link, the contents a file written over.
    const std::vector<std::string> files = s.list("rq");
    std::map<std::string, std::string> before;
    for (const std::string& name : files) before[name] = s.read("rq/" + name);
    s.shell(link + " "s + target + " a.c");
    EXPECT_EQ(s.run("checkout -r a.c"), (outcome{0, "", message}));
    EXPECT_EQ(s.run("checkout -q a.c"), outcome{108});
    EXPECT_EQ(s.list("rq"), files);
    for (const std::string& name : files) EXPECT_EQ(s.read("rq/" + name), before[name]) << name;
  }
}

// A name that fits two files is no name at all, and the files around the output are the user's.
TEST(checkout, writes_no_file_but_its_output) {
  const struct {
    const char* arguments;
    std::vector<std::string> files;  // written "mine" before the run, and so after it
    const char* message;
  } cases[] = {
      {"-r a.c", {"a.c", "A.c"}, "Unable to open work file a.c"},
      {"a.c", {"a.c", "A.c"}, "Unable to open work file a.c"},
      {"-r a.c=out", {"out", "OUT"}, "Unable to open redirect file out"},
  };
  for (const auto& [arguments, files, message] : cases) {
    SCOPED_TRACE(arguments);
    const scratch s;
    const std::string before = branched_fixture().install(s);
    // Files that differ in case alone make the output name ambiguous. With a.c and A.c both
    // present, neither may be chosen, not even the exact match.
    for (const std::string& name : files) s.write(name, "mine\n");
    EXPECT_EQ(
        s.run("checkout "s + arguments),
        (outcome{0, "", "checkout: Name not unique on network\ncheckout: "s + message + "\n"}));
    EXPECT_EQ(s.run("checkout -q "s + arguments), outcome{108});
    for (const std::string& name : files) {
      EXPECT_EQ(s.read(name), "mine\n");
      EXPECT_EQ(s.mode(name), 0644);
    }
    EXPECT_EQ(s.read("rq/a.%%c"), before);
    EXPECT_THAT(s.log(), IsEmpty());
  }

  // Files named like a work file with something added are no business of a check-out either.
  for (const std::string command : {"checkout -r a.c", "checkout a.c", "checkout -r a.c=b.c"}) {
    SCOPED_TRACE(command);
    const scratch s;
    branched_fixture().install(s);
    for (const char* name : {"a.c.$$$", "precious"}) s.write(name, "mine\n");
    // If the program wrote to its output name with .$$$ added, this link would lead it into the
    // user's file "precious".
    s.shell("ln -s precious 'b.c.$$$'");
    s.must(command);
    for (const char* name : {"a.c.$$$", "precious"}) {
      EXPECT_EQ(s.read(name), "mine\n");
      EXPECT_EQ(s.mode(name), 0644);
    }
    EXPECT_EQ(s.shell("readlink 'b.c.$$$'").out, "precious\n");
  }
}

// A work file that is a link is written through it, as any program would write it.
TEST(checkout, writes_through_a_link) {
  const struct {
    const char* command;
    // A read-only target may be replaced and stays read-only under -r, but becomes writable when
    // the module is locked. A target that is already writable is refused unless -m is given.
    unsigned mode_before, mode_after;
    const char* message;
  } cases[] = {{"checkout -r a.c", 0444, 0444, ""},
               {"checkout a.c", 0444, 0644, ""},
               {"checkout -m a.c", 0644, 0644, ""},
               {"checkout a.c", 0644, 0644, "checkout: Writeable work file a.c already exists\n"}};
  for (const auto& [command, mode_before, mode_after, message] : cases) {
    SCOPED_TRACE(command + " over "s + std::to_string(mode_before));
    const scratch s;
    fixture built = branched_fixture();
    built.install(s);
    s.write("lib/a.c", "an earlier copy\n");
    s.set_mode("lib/a.c", mode_before);
    s.shell("ln -s lib/a.c a.c");
    const outcome result = s.run(command);
    EXPECT_EQ(result.err, message);
    EXPECT_EQ(s.shell("readlink a.c").out, "lib/a.c\n");
    // An empty message stands for success, so the target holds version 1.3; otherwise it keeps its
    // earlier text.
    EXPECT_EQ(s.read("lib/a.c"), *message != 0 ? "an earlier copy\n" : built["1.3"].text);
    EXPECT_EQ(s.mode("lib/a.c"), mode_after);
    if (*message == 0) {
      // The time is set on the file that the link leads to, just as the text is.
      EXPECT_EQ(s.time("lib/a.c"), built["1.3"].time - 1);
    }
    // Nothing is left lying beside the link.
    EXPECT_THAT(s.list("."), ElementsAre("a.c", "lib", "rq"));
  }
}

// Only the file itself needs to be writable: a read-only copy of the user's own in a directory
// that belongs to somebody else is checked out over.
TEST(checkout, needs_no_room_beside_the_work_file) {
  if (::geteuid() != 0) GTEST_SKIP() << "switching accounts needs root";
  constexpr user_account ann{60001, 60001};
  for (const std::string command : {"checkout -r a.c", "checkout a.c"}) {
    SCOPED_TRACE(command);
    scratch s;
    fixture built = branched_fixture();
    built.install(s);
    s.write("shared/a.c", "an earlier copy\n");
    s.set_mode("shared/a.c", 0444);
    // From here commands run as ann inside shared, where a.c can be written but no file can be
    // added, so a new file to rename into place is out of the question.
    ASSERT_TRUE(s.work_where_nothing_can_be_added(ann, {"shared/a.c"}));
    const outcome result = s.run(command);
    // Without -r the module is locked and the copy becomes writable; with -r it is read-only again
    // afterwards.
    const bool locks = command == "checkout a.c";
    EXPECT_EQ(result, (outcome{0, locks ? "checkout: Module a.c, version 1.3 extracted and locked\n"
                                        : extracted("a.c", "1.3")}));
    EXPECT_EQ(s.read("shared/a.c"), built["1.3"].text);
    EXPECT_EQ(s.mode("shared/a.c"), locks ? 0644 : 0444);
    EXPECT_THAT(s.list("shared"), ElementsAre("a.c"));
  }
}

// Old versions are rebuilt, and compared, through temporaries that go where they can: the current
// directory, else TMPDIR, else the host's own place, whatever TMPDIR holds.
TEST(checkout, makes_its_temporaries_where_it_can) {
  if (::geteuid() != 0) GTEST_SKIP() << "switching accounts needs root";
  constexpr user_account ann{60001, 60001};
  scratch s;
  const std::string first = numbered_lines(10000);
  s.write("shared/a.c", first);
  s.must("checkin -q shared/a.c");
  // Each round puts a different first line before the same 10000, giving versions 1.0, 1.1 and
  // 1.2. Version 1.0 is then two steps back from the newest.
  for (const char* change : {"second\n", "third\n"}) {
    s.must("checkout -q shared/a.c");
    s.write("shared/a.c", change + first);
    s.must("checkin -q shared/a.c");
  }
  // The check-in deleted the work file, and ann cannot create one in this directory, so a copy
  // must be there before the switch.
  s.write("shared/a.c", "an earlier copy\n");
  s.write("plain", "");
  s.set_mode("shared/a.c", 0444);
  ASSERT_TRUE(s.work_where_nothing_can_be_added(ann, {"shared/a.c"}));
  // In turn: no TMPDIR, a directory that does not exist, a plain file, a directory that takes no
  // new files, and the current one, which is that same directory.
  for (const std::string& tmpdir :
       std::vector<std::string>{"", "/no/such/place", s.path("plain"), s.path("shared"), "."}) {
    SCOPED_TRACE("TMPDIR=" + tmpdir);
    if (tmpdir.empty()) {
      s.environment.erase("TMPDIR");
    } else {
      s.environment["TMPDIR"] = tmpdir;
    }
    EXPECT_EQ(s.run("checkout -q -r a.c -v1.0"), (outcome{0, extracted("a.c", "1.0")}));
    EXPECT_EQ(s.read("shared/a.c"), first);
    // Compares the stored version 1.0 with the copy just extracted. Status 0 means no difference,
    // and an empty error stream means that no temporary failed.
    const outcome compared = s.run("compare -q a.c -v1.0 a.c");
    EXPECT_EQ(compared.status, 0) << compared;
    EXPECT_THAT(compared.err, IsEmpty());
    EXPECT_THAT(s.list("shared"), ElementsAre("a.c"));
  }
}

TEST(checkout, takes_redirect_names_as_long_as_the_host_allows) {
  const scratch s;
  fixture built = branched_fixture();
  built.install(s);
  // Linux file systems commonly stop at 255 bytes for a name, so nothing could be added to the
  // longer one to name a helper file beside it.
  const std::string new_file(252, 'n'), existing(255, 'e');
  s.write(existing, "an earlier copy\n");
  for (const std::string& name : {new_file, existing}) {
    SCOPED_TRACE(name.size());
    s.must("checkout -r a.c=" + name);
    EXPECT_EQ(s.read(name), built["1.3"].text);
  }
  EXPECT_THAT(s.list("."), ElementsAre(existing, new_file, "rq"));
}

TEST(checkout, options_for_the_work_file) {
  const scratch s;
  fixture built("a.c");
  built.add("1.0", "");
  built.add("1.1", "text\n");
  built.install(s);
  s.configure("add_ctrl_z yes");
  // On standard output the text gets no Ctrl-Z in spite of the setting, and it comes ahead of the
  // message.
  EXPECT_EQ(s.must("checkout -r a.c=-"), "text\n" + extracted("a.c", "1.1"));
  s.must("checkout -r a.c -v1.0");
  // An empty version stays empty; the mark is added to text, not to nothing.
  EXPECT_EQ(s.read("a.c"), "");
  // With -x a version is extracted if it is newer than the work file. The file on disk is from
  // 1.0, so 1.1 is written, this time with the mark.
  s.must("checkout -r -x a.c");
  EXPECT_EQ(s.read("a.c"), "text\n\x1A");
  // The same command again finds the work file up to date and leaves it alone.
  EXPECT_EQ(s.must("checkout -x a.c"), "checkout: Module a.c, isn't newer than work file\n");

  // A binary file would only be damaged by the mark.
  fixture binary("b.c");
  binary.binary = true;
  binary.add("1.0", "no line end");
  binary.install(s);
  s.must("checkout -r b.c");
  EXPECT_EQ(s.read("b.c"), "no line end");

  // Writing the file by hand makes it a changed work file, which a check-out without -m would
  // refuse to replace.
  s.write("a.c", "my changes");
  // This replaces the earlier configuration, so the text checked below ends without a Ctrl-Z.
  s.configure("work_file_date current\nstorage_access write");
  s.must("checkout -m a.c");
  EXPECT_EQ(s.read("a.c"), "text\n");
  // The work file now gets the present time and not the version's, which the other check-outs hand
  // on.
  EXPECT_GT(s.time("a.c"), storage_time);
  EXPECT_EQ(s.mode("rq/a.%%c"), 0644);
}

TEST(checkout, chooses_by_time_in_the_local_zone_over_all_sequences) {
  scratch s;
  branched_fixture().install(s);
  EXPECT_EQ(s.must("checkout -r a.c '-vt4/10/91 9:05'"), extracted("a.c", "1.1.1.1"));
  EXPECT_EQ(s.must("checkout -r a.c '-vt4/10/91 9:06'"), extracted("a.c", "1.1.1.2"));
  s.environment.erase("TZ");  // five hours west, and typed dates know no summer time
  // Without TZ, 4:05 typed means 9:05 UTC, five hours on, and so chooses the same version as the
  // first command.
  EXPECT_EQ(s.must("checkout -r a.c '-vt4/10/91 4:05'"), extracted("a.c", "1.1.1.1"));
  EXPECT_EQ(s.must("checkout -r a.c '-vt4/10/91 4:06'"), extracted("a.c", "1.1.1.2"));
}

TEST(checkout, of_versions_checked_in_at_one_time_takes_the_first_met_depth_first) {
  // 1.1.1 starts the branch at 1.1, so it comes before 1.2 however the times lie.
  const struct {
    // Unsigned, so adding 0U - 1 wraps around and takes one second off. The rows put 1.2 at the
    // same time as 1.1.1, one second after it and one second before it.
    std::uint32_t later_by;
    const char* chosen;
  } cases[] = {{0, "1.1.1"}, {1, "1.1.1"}, {0U - 1, "1.2"}};
  for (const auto& [later_by, chosen] : cases) {
    const scratch s;
    fixture built = branched_fixture();
    built["1.2"].time = built["1.1.1"].time + later_by;
    built.install(s);
    EXPECT_EQ(s.must("checkout -r a.c '-vt4/9/91 9:05'"), extracted("a.c", chosen));
  }
}

TEST(checkout, chooses_by_wildcard_group_and_release_in_a_store_from_dos) {
  const scratch s;
  for (const std::string name : {"a.c", "b.txt", "index.html", "readme"}) {
    fixture built(name);
    // The two versions hold the keywords in opposite order, so the text of a work file shows which
    // version was extracted.
    built.add("1.0", "$group$ $release$\n");
    built.add("1.1", "$release$ $group$\n");
    built.install(s);
  }
  // Turns every name in the store, and the store's own, into capitals. Src is made with a capital
  // to be found later as src.
  s.shell("cd rq; for f in *; do mv $f ${f^^}; done; cd ..; mv rq RQ; mkdir Src");
  // Mixes what a group file may hold: comments, an empty line, DOS line ends, a closing Ctrl-Z and
  // a name given twice. readme is still extracted once.
  s.write("RQ/PROJ.GRP", "# comment\r\nreadme\r\n\r\na.c # first\r\nreadme\r\n\x1A");
  s.write("RQ/v1.0.0.rel", "a.c 1.0\n");
  EXPECT_EQ(s.must("checkout -r *"), extracted("readme", "1.1") + extracted("index.html", "1.1") +
                                         extracted("b.txt", "1.1") + extracted("a.c", "1.1"));
  // The part before the group name is where the work files go, so #src/proj reads the group proj
  // and writes into Src.
  EXPECT_EQ(s.must("checkout -r #src/proj"), extracted("a.c", "1.1") + extracted("readme", "1.1"));
  // Choosing by group fills in $group$ and leaves $release$ as it is; choosing by release, below,
  // does the opposite.
  EXPECT_EQ(s.read("Src/a.c"), "$release$ $group: proj$\n");
  // The release file names 1.0 for a.c, which is why the older version comes out and not 1.1.
  EXPECT_EQ(s.must("checkout -r #v1.0.0"), extracted("a.c", "1.0"));
  EXPECT_EQ(s.read("a.c"), "$group$ $release: v1.0.0$\n");
}

TEST(checkout, names_from_the_store_are_only_names) {
  const scratch s;
  branched_fixture().install(s);
  // Each entry spoils the whole file in its own way: a path, a redirect, a malformed version, a
  // version number of 65535, a last line without its end, and a name of 117 characters.
  for (const std::string& text : {"../a.c\n"s, "a.c=elsewhere\n"s, "a.c 1.2x\n"s, "a.c 1.65535\n"s,
                                  "a.c"s, std::string(117, 'a') + '\n'}) {
    s.write("rq/g.grp", text);
    EXPECT_EQ(s.run("checkout -r #g"),
              (outcome{254, "", "checkout: Error processing group/release file g\n"}));
  }
  // This storage file says inside that its module is ../x.txt. The listing must leave it out, for
  // otherwise a check-out of everything could write outside the directory.
  s.write("rq/x.&xt", branched_fixture("../x.txt").bytes());
  EXPECT_EQ(s.must("lister *"), "a.c\nrq\\\n");
}

// The order of the lines does not count.
std::vector<std::string> sorted_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  std::ranges::sort(lines);
  return lines;
}

// Both modules have the same storage extension: by two records, or by a record and the pattern.
TEST(checkout, reaches_every_module_of_a_storage_extension_that_several_share) {
  const struct {
    // The setting under test, then the storage names it must give to x.c and y.h.
    std::string setting, x_file, y_file;
  } cases[] = {
      {"storage_extension c,h ccc\n", "x.ccc", "y.ccc"},
      {"storage_extension h %%c\n", "x.%%c", "y.%%c"},
  };
  for (const auto& [setting, x_file, y_file] : cases) {
    SCOPED_TRACE(setting);
    const scratch s;
    s.configure(setting);
    s.check_in("x.c", "ex\n");
    s.check_in("y.h", "why\n");
    // Confirms that the two modules really do share an extension; without that the checks below
    // would prove little.
    EXPECT_THAT(s.list("rq"), ElementsAre("rq.cfg", "rq.log", x_file, y_file));
    EXPECT_THAT(sorted_lines(s.must("lister *")), ElementsAre("rq\\", "x.c", "y.h"));
    // Both sides are sorted, so the test asks that each module is extracted once and leaves the
    // order open.
    EXPECT_EQ(sorted_lines(s.must("checkout -r *")),
              sorted_lines(extracted("y.h", "1.0") + extracted("x.c", "1.0")));
    EXPECT_EQ(s.read("x.c"), "ex\n");
    EXPECT_EQ(s.read("y.h"), "why\n");
    const std::string history = s.must("report h *");
    EXPECT_THAT(history, HasSubstr("x.c:\n"));
    EXPECT_THAT(history, HasSubstr("y.h:\n"));
    EXPECT_THAT(sorted_lines(s.must("maintain o *")),
                ElementsAre("maintain: Module x.c obsoleted", "maintain: Module y.h obsoleted"));
  }
}

TEST(checkout, a_group_copy_left_alone_becomes_the_group) {
  const scratch s;
  branched_fixture().install(s);
  // A complete copy with no g.grp beside it, as if a run had stopped between the two. The
  // check-out takes its members from the copy.
  s.write("rq/g.gbk", "a.c\r\n");
  EXPECT_EQ(s.must("checkout -r #g"), extracted("a.c", "1.3"));
  // Now g.grp exists, so the copy is not used, and its cut-off line does no harm. The list below
  // shows that it has been removed.
  s.write("rq/g.gbk", "half a cop");
  EXPECT_EQ(s.must("checkout -r #g"), extracted("a.c", "1.3"));
  EXPECT_THAT(s.list("rq"), ElementsAre("a.%%c", "g.grp", "rq.log"));
}

TEST(lister, lists_modules_and_then_subdirectories) {
  const scratch s;
  for (const char* name : {"ab.c", "ac.pl", "b.c"}) branched_fixture(name).install(s);
  // Writing x creates the directories on the way, which are what the listing should show.
  for (const char* name : {"Apps/x", ".away/x", "sub/also/x"}) s.write(name, "");
  // Subdirectories follow the modules, in lower case and with a closing backslash: Apps becomes
  // apps\.
  EXPECT_EQ(s.run("lister a*"), (outcome{0, "ac.pl\nab.c\napps\\\n"}));
  // The path changes where subdirectories are looked for, while the modules still come from the
  // same store.
  EXPECT_EQ(s.run("lister sub/a*"), (outcome{0, "ac.pl\nab.c\nalso\\\n"}));
  // A name without a wildcard is printed as it stands, although no module is called sub, and the
  // directory of that name follows.
  EXPECT_EQ(s.run("lister sub"), (outcome{0, "sub\nsub\\\n"}));
  EXPECT_EQ(s.run("lister s*"), outcome{1});
  EXPECT_EQ(s.run("lister"), outcome{1});
  EXPECT_EQ(s.run("lister -?"), outcome{1});
}

}  // namespace
}  // namespace rq::test
