// The documents against the programs: the examples they show are run, and what they state about
// limits, messages and behaviour is tried.
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include "tests/support/fixture.h"

namespace rq::test {
namespace {

// Holds the documents of the source tree against the built programs, which are run in scratch
// directories. One test cuts the commands of an example out of its indented blocks, runs them in
// order and compares what each prints; another looks for a statement in the prose and then runs a
// script that tries it. Both run their commands through one helper, which merges messages into the
// output and appends a failing status, and both replace times by placeholders before they compare.
// The remaining two tests compare the README with the stages named in the check script and with
// the output of the demo.
std::string source_file(const std::string& name) {
  std::ifstream file(std::filesystem::path(RQ_SOURCE_DIRECTORY) / name, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  // Reading through the buffer does not set the stream's end-of-file bit, so a file read to its
  // end is still good, while one that could not be opened is not. The failure is not fatal: the
  // caller goes on with an empty text.
  EXPECT_TRUE(file.good()) << name;
  return bytes.str();
}

// Prose as one line, so that a statement is found wherever the paragraph was wrapped.
std::string flattened(const std::string& text) {
  // A statement searched for in the result must itself be written with single blanks and without
  // line ends, or it cannot match.
  return std::regex_replace(text, std::regex("[ \n]+"), " ");
}

// Times of day change from run to run; the examples were run on another day.
std::string without_times(const std::string& text) {
  static const std::regex stamp("[0-9]{4} [A-Z][a-z]{2} [0-9]{2} [0-9:]{8}");
  static const std::regex date_time("[0-9]{2}/[0-9]{2}/[0-9]{2} [0-9]{1,2}:[0-9]{2}:[0-9]{2}");
  // The placeholders keep the position of a time under test, though not its value: output that
  // lacks the time altogether still differs from the document.
  return std::regex_replace(std::regex_replace(text, stamp, "(stamp)"), date_time, "(time)");
}

// Blank lines close an example's block, so the line ends at its end do not count.
std::string without_final_line_ends(std::string text) {
  while (text.ends_with('\n')) text.pop_back();
  return text;
}

struct example_step {
  std::string command;
  std::string shown;  // what the document prints after it
};

// The commands of an example and the lines printed after each, from the command that starts with
// `first` through the one that starts with `last`. An example is indented by four blanks; prose
// between its blocks is passed over.
std::vector<example_step> example(const std::string& text, std::string_view first,
                                  std::string_view last) {
  const std::string prompt = "    $ ";
  std::vector<example_step> steps;
  bool in_prose = false;
  for (const std::string& line : lines_in(text)) {
    const bool is_command = line.starts_with(prompt);
    // Lines before the first wanted command are dropped, so `steps` has an element by the time the
    // branches below call `back()`.
    if (steps.empty() && !(is_command && line.substr(prompt.size()).starts_with(first))) continue;
    if (is_command) {
      // The end is noticed only at the command after the last one, so that the output of the last
      // command is collected too. If no command follows, the text simply runs out.
      if (!steps.empty() && steps.back().command.starts_with(last)) break;
      steps.push_back({line.substr(prompt.size())});
      in_prose = false;
    } else if (!line.empty() && !line.starts_with("    ")) {
      // Stays set until the next command. An indented block that follows prose without a prompt of
      // its own is therefore not taken for more output of the command before the prose.
      in_prose = true;
    } else if (!in_prose) {
      // An empty line has no indentation to cut off, and `substr(4)` would throw on it. It is kept
      // because a program may print blank lines; those that merely separate blocks are trimmed
      // when the texts are compared.
      steps.back().shown += (line.empty() ? "" : line.substr(4)) + '\n';
    }
  }
  if (steps.empty()) ADD_FAILURE() << "no example starts with " << first;
  return steps;
}

// What a command prints, as the documents show it: its messages among its output, and a status
// other than 0 on a line of its own.
std::string shown_by(const scratch& s, const std::string& command) {
  // The braces put the redirection around a script of several lines, so that messages and output
  // arrive in the order written. The shell needs the line end before the closing brace, and the
  // status is that of the last command in the group.
  const outcome result = s.shell("{ " + command + "\n} 2>&1");
  std::string shown = result.out;
  // A command that ends with 110 adds the line "[exit status 110]", so an example of a failing
  // command must show that line as well.
  if (result.status != 0) shown += "[exit status " + std::to_string(result.status) + "]\n";
  return shown;
}

// Version 1.1 adds eggs to the list, while 1.1.1 and 1.1.2 add cheese and butter without the eggs,
// so the two lines of development differ at the same place. Whatever the commands print of these
// texts and comments is compared with the manual, so a change here may need one there.
void install_merge_example(const scratch& s) {
  fixture list("list.txt");
  list.add("1.0", lines_of("bread milk"), "the list");
  list.add("1.1", lines_of("bread milk eggs"), "eggs");
  list.add("1.1.1", lines_of("bread milk cheese"), "cheese on a branch");
  list.add("1.1.2", lines_of("bread milk cheese butter"), "and butter");
  list.install(s);
  fixture keywords("kw.txt");
  keywords.add("1.0", lines_of("one"));
  keywords.add("1.1", lines_of("one two"));
  keywords.install(s);
}

TEST(documents, examples_print_what_the_programs_print) {
  const struct {
    std::string document, first, last;
    // The number of steps expected. Without it, an example that lost commands in an edit would
    // pass with those that are left.
    std::size_t commands;
    // Left empty for an example that makes its own files; calling an empty function would throw,
    // hence the test before the call.
    std::function<void(const scratch&)> prepare;
  } cases[] = {
      {"docs/manual.md", "report h list.txt -vall", "report l", 9, install_merge_example},
      {"docs/manual.md", "printf '%s\\n' a b c d e f g h > p.txt", "compare -y1 p.txt q.txt", 3},
  };
  for (const auto& [document, first, last, commands, prepare] : cases) {
    SCOPED_TRACE(first);
    // One directory serves all steps of an example, since later commands use the files that
    // earlier ones made. The steps cannot be run singly or in another order.
    const scratch s;
    if (prepare) prepare(s);
    const std::vector<example_step> steps = example(source_file(document), first, last);
    EXPECT_EQ(steps.size(), commands);
    for (const auto& [command, shown] : steps) {
      EXPECT_EQ(without_times(without_final_line_ends(shown_by(s, command))),
                without_times(without_final_line_ends(shown)))
          << command;
    }
  }
}

// Each statement must be in the document, and the script must show it true; `contradicted` is what
// the document must no longer say.
TEST(documents, statements_hold_for_the_programs) {
  // Rows probe both sides of a limit where there is one. For status 116, a version of 8190 lines
  // is extracted and one of 8191 is refused; `c.txt` has only 5000 lines, but its next version
  // replaces 4000 of them, and 5000 + 4000 passes the limit.
  const struct {
    // `prints` is the exact output, messages included, with its last line end. For the longest
    // region, 32768 lines less one matching line and two of look-ahead give 32765, and `-y0` gives
    // 32767. The last `region` call leaves files of 32766 changed and 20 common lines, which is
    // why storing the old version whole reports 32786 insertions and deletions.
    std::string document, states, contradicted, script, prints;
  } cases[] = {
      {"docs/manual.md",
       "\"Storage file for NAME not created\" (110, with `create_storage_file` off)",
       "\"Module NAME is not a controlled module\" (110, with `create_storage_file` off)",
       "echo x > new.c; echo 'create_storage_file no' > rq/rq.cfg; checkin new.c;"
       " checkin -q new.c; echo $?",
       "checkin: Storage file for new.c not created\n110\n"},
      {"docs/manual.md",
       "Put `$nokeywords$` before it: a new module is scanned whatever `-1` or `expand_keywords "
       "no` say",
       "or check it in with `-1`",
       R"(printf 'echo "$owner: $1$"\n' > s.sh; checkin -q -1 s.sh; echo $?
          echo 'expand_keywords no' > rq/rq.cfg; checkin -q s.sh; echo $?; rm rq/rq.cfg
          { echo '$nokeywords$'; cat s.sh; } > t.sh; checkin t.sh)",
       "111\n111\ncheckin: Module t.sh created\n"},
      {"README.md",
       "Put `$nokeywords$` before such text. A new module that holds such text is refused, with "
       "`-1` too; in a module that exists already, `-1` keeps the text as it stands for one "
       "check-in",
       "or check in with `-1`",
       R"(printf 'echo "$owner: $1$"\n' > s.sh; checkin -q -1 s.sh; echo $?
          echo one > s.sh; checkin -q s.sh >/dev/null; checkout -q s.sh >/dev/null
          printf 'echo "$owner: $1$"\n' > s.sh; checkin -q -1 s.sh >/dev/null
          checkout -q -r s.sh=-)",
       "111\necho \"$owner: $1$\"\ncheckout: Module s.sh, version 1.1 extracted\n"},
      {"docs/manual.md",
       "| 116 | an older version was asked for on standard output, and a version on the way back "
       "from the tip to it (the tip and the version asked for included) holds 8191 lines or "
       "more, counting the lines that its change replaces in the next one",
       "",
       R"(version() { seq -f "$3 %g" $2 > $1; checkin -q $1 >/dev/null; checkout -q $1 >/dev/null; }
          version a.txt 3 a; version a.txt 8190 a; version a.txt 4 a
          version b.txt 3 b; version b.txt 8191 b; version b.txt 4 b
          version c.txt 5000 x; { seq -f 'y %g' 4000; seq -f 'x %g' 4001 5000; } > c.txt
          checkin -q c.txt >/dev/null
          for m in a.txt b.txt c.txt; do checkout -q -r $m=- -v1.0 >/dev/null; echo "$m $?"; done
          checkout -q -r b.txt=old.txt -v1.0)",
       "a.txt 0\nb.txt 116\nc.txt 116\ncheckout: Module b.txt, version 1.0 extracted\n"},
      {"docs/manual.md",
       "`checkin` and `rkeyword` take a pattern with a directory (`src/*.c`) and look for files "
       "there, and `lister` looks there for subdirectories; `checkout`, `report` and `maintain` "
       "match a pattern against the modules of the storage directory, and answer one with a "
       "directory with \"No modules found that match src/*.c\"",
       "",
       R"(mkdir -p src/sub; echo a > src/a.c; checkin -q 'src/*.c'; checkout -q -r src/a.c
          lister 'src/*'; rkeyword 'src/*.c'
          checkout -r 'src/*.c'; report h 'src/*.c'; maintain u 'src/*.c')",
       "checkin: Module a.c created\ncheckout: Module a.c, version 1.0 extracted\na.c\nsub\\\n"
       "src\\a.c\ncheckout: No modules found that match src/*.c\n"
       "report: No modules found that match src/*.c\n"
       "maintain: No modules found that match src/*.c\n"},
      {"docs/manual.md",
       "a lock keeps the first 32 characters of a user id, so two user ids that begin with the "
       "same 32 characters share a lock",
       "",
       R"(id=$(printf '%032d' 0); echo a > a.c; checkin -q a.c >/dev/null
          USER=${id}1 checkout -q a.c >/dev/null; echo b >> a.c
          USER=${id}2 checkin -q a.c >/dev/null; echo $?; report h a.c -go)",
       "0\na.c:\n  000000000000000000000000000000002\n"},
      {"docs/manual.md",
       "A changed region must leave room in 32768 lines of each text for the line that matches "
       "after it and the `-y` lines that confirm the match: it may hold at most 32765 changed "
       "lines with the default `-y2`, and one more for each line less of look-ahead (32767 with "
       "`-y0`). A longer one ends the comparison with \"Difference of 32768 lines is too big\"; a "
       "check-in then fails, unless `-i` has it store the old version whole",
       "One changed region may hold at most 32768 lines of each text",
       R"(region() {
            { seq -f 'x%g' $1; seq -f 'c%g' 20; } > one
            { seq -f 'y%g' $1; seq -f 'c%g' 20; } > two
            compare -q $2 one two > /dev/null; echo "$1 ${2:--y2} $?"
          }
          region 32765; region 32767 -y0; region 32768 -y0; region 32766
          compare one two >/dev/null
          cp one a.txt; checkin -q a.txt; checkout -q a.txt >/dev/null; cp two a.txt
          checkin -q a.txt; echo $?; checkin -q -i a.txt 2>/dev/null)",
       "32765 -y2 0\n32767 -y0 0\n32768 -y0 120\n32766 -y2 120\n"
       "compare: Difference of 32768 lines is too big\ncompare: Compare of one with two aborted\n"
       "checkin: Module a.txt created\n102\n"
       "checkin: Module a.txt updated, version 1.1, 32786 insertions, 32786 deletions\n"},
      {"README.md",
       "**The programs need your user id.** They take it from `USER`, or from the key "
       "`owner_name` of a configuration file when `USER` is not set; without either, `checkin`, "
       "`checkout` and `maintain` refuse to work: \"No owner id given for modules\" (104)",
       "",
       R"(echo a > a.c; for program in checkin 'checkout -r' 'maintain u'; do
            env -u USER $program a.c; echo $?
          done
          echo 'owner_name bob' > rq/rq.cfg; env -u USER checkin -q a.c; report h a.c -go)",
       "checkin: No owner id given for modules\n104\ncheckout: No owner id given for modules\n104\n"
       "maintain: No owner id given for modules\n104\ncheckin: Module a.c created\na.c:\n  bob\n"},
      {"README.md",
       "**Unlocking deletes the work file**, even one you edited after you checked it out: "
       "`maintain u` gives the lock back and deletes the file, changes and all, unless `-k` "
       "keeps it",
       "",
       R"(echo a > a.c; checkin -q a.c >/dev/null; checkout -q a.c >/dev/null; echo b >> a.c
          maintain u a.c; ls
          checkout -q a.c >/dev/null; echo b >> a.c; maintain u -k a.c; cat a.c)",
       "maintain: Module a.c unlocked\nrq\nmaintain: Module a.c unlocked\na\nb\n"},
  };
  for (const auto& [document, states, contradicted, script, prints] : cases) {
    SCOPED_TRACE(states);
    const std::string text = flattened(source_file(document));
    EXPECT_NE(text.find(states), std::string::npos) << document << " does not say it";
    // An empty string is found at position 0 of every text, so a row with nothing to contradict
    // would fail without this test.
    if (!contradicted.empty()) {
      EXPECT_EQ(text.find(contradicted), std::string::npos)
          << document << " says: " << contradicted;
    }
    // Each row starts in a new directory, so its script must create whatever it needs.
    const scratch s;
    EXPECT_EQ(without_times(shown_by(s, script)), prints);
  }
}

// Every stage of the continuous integration is named where the README says what a change must
// pass.
TEST(documents, the_readme_names_every_stage_of_the_checks) {
  const std::string readme = flattened(source_file("README.md"));
  const std::size_t named = readme.find("`.ci/run` is what every change must pass");
  // Fatal, because `substr` below would throw when given a position that was not found.
  ASSERT_NE(named, std::string::npos);
  // The search for the full stop starts 10 characters on, behind the quoted path, which is 9
  // characters long and has a dot of its own. The sentence ends at the next dot, so a stage named
  // after a further dot would not be seen.
  const std::string sentence = readme.substr(named, readme.find('.', named + 10) - named);
  const std::regex stage("echo '== (.*)'");
  const std::string run = source_file(".ci/run");
  std::size_t stages = 0;
  for (std::sregex_iterator found(run.begin(), run.end(), stage), end; found != end; ++found) {
    EXPECT_THAT(sentence, HasSubstr((*found)[1].str()));
    ++stages;
  }
  // Guards the loop against finding nothing: if the script announced its stages in another form,
  // the pattern would match none and no expectation would have been tried.
  EXPECT_GE(stages, 5U);
}

// The walk-through in the README is what the demo prints, and every command that the demo prints,
// pasted into a shell, runs the program with the words that the demo gave it.
TEST(documents, the_demo_prints_what_it_runs) {
  const scratch s;
  for (const std::string program : {"checkin", "checkout", "compare"}) {
    const std::string wrapper = "wrapped/" + program;
    // The wrapper appends its name and arguments to the file in `CALLS`, each followed by a bar,
    // so that a blank inside an argument stays distinct from one between arguments. It then
    // becomes the real program under the same name.
    s.write(wrapper,
            "#!/bin/bash\nprintf '%s|' \"${0##*/}\" \"$@\" >> \"$CALLS\"; echo >> \"$CALLS\"\n"
            "exec -a \"${0##*/}\" " RQ_PROGRAM_DIRECTORY "/\"${0##*/}\" \"$@\"\n");
    s.set_mode(wrapper, 0755);
  }
  const outcome demo = s.shell("cd " RQ_SOURCE_DIRECTORY " && CALLS=" + s.path("calls") +
                               " examples/demo.sh " + s.path("wrapped"));
  ASSERT_EQ(demo.status, 0) << demo;

  std::string typed;
  for (const std::string& line : lines_in(demo.out)) {
    for (const std::string program : {"checkin ", "checkout ", "compare "}) {
      // The blank after each name makes it match as a whole word. Other commands that the demo
      // shows are left out, as no wrapper records them.
      if (line.starts_with("$ " + program)) typed += line.substr(2) + '\n';
    }
  }
  s.write("typed", typed);
  // `eval` splits and unquotes each line as a shell would if it were pasted, and prints the words
  // in the wrapper's format: `checkin 'a b'` becomes `checkin|a b|`. `IFS=` and `-r` keep `read`
  // from changing blanks and backslashes first.
  const outcome words = s.shell(
      "while IFS= read -r line; do eval \"set -- $line\"; printf '%s|' \"$@\"; echo; done "
      "< typed");
  EXPECT_EQ(words.out, s.read("calls"));
  // Two empty texts would be equal as well, so the number of commands is checked too.
  EXPECT_EQ(std::ranges::count(words.out, '\n'), 5);

  std::string walk_through;
  const std::vector<std::string> readme = lines_in(source_file("README.md"));
  auto line = std::ranges::find(readme, "## A walk through");
  while (line != readme.end() && !line->starts_with("    $ ")) ++line;
  // Runs to the next heading of the same level and drops prose, but keeps the blank lines around
  // it. If the heading is missing, the loop does not run and the comparison fails on an empty
  // text.
  for (; line != readme.end() && !line->starts_with("## "); ++line) {
    if (line->empty() || line->starts_with("    ")) {
      walk_through += (line->empty() ? "" : line->substr(4)) + '\n';
    }
  }
  // Whatever the demo prints before its first `$` is not part of the walk-through.
  EXPECT_EQ(without_final_line_ends(walk_through),
            without_final_line_ends(demo.out.substr(demo.out.find('$'))));
}

}  // namespace
}  // namespace rq::test
