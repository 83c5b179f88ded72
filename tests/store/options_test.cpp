/*
 * Tests how command lines, response files, environment variables and configuration files become
 * settings. Some tests run the built programs in a scratch directory and compare status, output
 * and messages; others call the option processor in this process and look at the run_state it
 * fills. For the latter, caught_messages keeps what was said, and process supplies a program name
 * and the scratch store's directory. Several tables give two statuses, because quiet mode can end
 * a run over an error that is otherwise reported and passed over.
 */
#include "store/options.h"

#include <sys/mman.h>
#include <unistd.h>

#include <array>

#include "tests/support/scratch.h"

namespace rq::test {
namespace {

// A message stream whose text can be read back.
class caught_messages {
 public:
  caught_messages() : number_(::memfd_create("messages", MFD_CLOEXEC)), stream_(number_, buffer_) {}
  // A copy would close the same descriptor a second time.
  caught_messages(const caught_messages&) = delete;
  caught_messages& operator=(const caught_messages&) = delete;
  ~caught_messages() { ::close(number_); }

  platform::standard_stream& stream() { return stream_; }
  std::string text() {
    stream_.push();
    // The write position is the number of bytes written, once push has emptied the buffer. pread
    // leaves that position alone, so later messages still go to the end.
    std::string bytes(static_cast<std::size_t>(::lseek(number_, 0, SEEK_CUR)), '\0');
    EXPECT_EQ(::pread(number_, bytes.data(), bytes.size(), 0), std::ssize(bytes));
    return bytes;
  }

 private:
  // The order of these members matters: stream_ is built from the other two, which have to exist
  // by then.
  int number_;
  std::array<char, 4096> buffer_{};
  platform::standard_stream stream_;
};

// Runs the option processor in this process over `arguments`, the storage directory being the
// scratch store's, and gives its result and what it said.
std::pair<result_code, std::string> process(const scratch& s, run_state& run,
                                            std::vector<std::string> arguments,
                                            const program_description& program) {
  // Messages of this program begin with `Prog`, the last component of the path with a capital.
  arguments.insert(arguments.begin(), {"/bin/prog", "-fd" + s.path("rq")});
  // Taken only after the insertion, which may move the strings; `arguments` owns them until the
  // call is over.
  std::vector<char*> values;
  for (std::string& argument : arguments) values.push_back(argument.data());
  caught_messages messages;
  run.message_stream = &messages.stream();
  const result_code result =
      process_options(run, {static_cast<int>(values.size()), values.data()}, program);
  // `messages` ends with this function, but run lives on and must not keep a pointer to it.
  run.message_stream = &platform::standard_error();
  return {result, messages.text()};
}

TEST(options, usage_listing) {
  const scratch s;
  const std::string listing =
      "checkout [-?] [-e] [-fcstr] [-fdstr] [-m] [-n] [-o] [-q] [-r] [-vstr] [-w]\n"
      "         [-x] modlist [@respfile]\n\n"
      "-? - Provide this help listing\n"
      "-e - Write error messages to stdout\n"
      "-fcstr - Use the file given by \"str\" as the options file\n"
      "-fdstr - Set the storage directory to \"str\"\n"
      "-m - Overwrite existing work file on check-out\n"
      "-n - Don't overwrite existing work file on check-out\n"
      "-o - Display selected options\n"
      "-q - Set quiet mode (no messages or prompts)\n"
      "-r - Make work file read only (module is not locked)\n"
      "-vstr - Associates a version number with the preceeding file\n"
      "-w - Make work file read/write (module is locked)\n"
      "-x - Check out only if version is newer than work file\n";
  // With no arguments at all the listing takes the place of an error: it goes to standard error,
  // with status 0.
  EXPECT_EQ(s.run("checkout"), (outcome{0, "", listing}));
  // -e works although it stands behind -?, so the listing has to wait until the options have been
  // read.
  EXPECT_EQ(s.run("checkout a.c -? -e"), (outcome{0, listing, ""}));
  EXPECT_EQ(s.run("checkout -? -q"), outcome{});
  // Started by a path, a program takes its name from the last component.
  EXPECT_EQ(s.shell("$(command -v checkout_small) -g").err, "Checkout_sma: Unknown option -g\n");
}

// The banner and the pause need a terminal, which `script` provides. The key that ends the pause
// may be echoed before the listing starts.
TEST(options, usage_listing_on_a_terminal_has_a_banner_and_pauses_after_a_screenful) {
  const scratch s;
  if (s.shell("command -v script").status != 0) GTEST_SKIP() << "needs script";
  // The x from printf is the key that ends the pause. The terminal turns each newline into a
  // carriage return and a newline, and the returns are taken out before comparing.
  std::string screen = s.shell("printf x | script -qec checkin /dev/null").out;
  std::erase(screen, '\r');
  if (screen.starts_with('x')) screen.erase(0, 1);
  // The pause comes after 23 lines, eight of banner and usage and fifteen of options, and its
  // prompt is the 24th.
  EXPECT_EQ(screen,
            "\nrq - revision history for files\n"
            "Check in, check out with a lock, compare, merge, report and maintain.\n"
            "Each file's versions are kept in one storage file.\n\n"
            "checkin [-?] [-a] [-b] [-cstr] [-d] [-e] [-fcstr] [-fdstr] [-fgstr] [-i]\n"
            "        [-k] [-o] [-p] [-q] [-vstr] [-ystr] [-zstr] modlist [@respfile]\n\n"
            "-? - Provide this help listing\n"
            "-a - Check-in and keep module locked for audit trail purposes\n"
            "-b - Create a branch sequence\n"
            "-cstr - Set the module comment string to \"str\"\n"
            "-d - Delete work file after check-in or unlock\n"
            "-e - Write error messages to stdout\n"
            "-fcstr - Use the file given by \"str\" as the options file\n"
            "-fdstr - Set the storage directory to \"str\"\n"
            "-fgstr - Create/update/process the group file named \"str\"\n"
            "-i - Ignore non-fatal memory errors and always check-in modules\n"
            "-k - Keep work file after check-in or unlock\n"
            "-o - Display selected options\n"
            "-p - Create storage file if non-existent\n"
            "-q - Set quiet mode (no messages or prompts)\n"
            "-vstr - Associates a version number with the preceeding file\n"
            "-- More --\n"
            "-ystr - The look-ahead depth is set to \"str\"\n"
            "-zstr - The line buffer size is set to \"str\"\n");
}

TEST(options, usage_listing_of_a_program_with_commands_and_a_long_name) {
  run_state run;
  run.program_name = "Report_small";
  caught_messages messages;
  run.message_stream = &messages.stream();
  const std::array<const char*, 2> commands{"cmd one - the first", "cmd two - the second"};
  // The commands add `cmd` to the usage line and are listed before the options. The program's name
  // loses its capital here, and no pause comes, as the messages do not go to a terminal.
  list_usage(run, {mode_report, small_profile, 0, commands});
  EXPECT_EQ(messages.text(),
            "report_small cmd [-?] [-e] [-fcstr] [-fdstr] [-fgstr] [-frstr] [-gstr] [-o]\n"
            "             [-q] [-sstr] [-tstr] [-ustr] [-vstr] [modlist] [@respfile]\n\n"
            "cmd one - the first\ncmd two - the second\n"
            "-? - Provide this help listing\n"
            "-e - Write error messages to stdout\n"
            "-fcstr - Use the file given by \"str\" as the options file\n"
            "-fdstr - Set the storage directory to \"str\"\n"
            "-fgstr - Create/update/process the group file named \"str\"\n"
            "-frstr - Create/update/process the release file named \"str\"\n"
            "-gstr - Generate report using the pattern \"str\"\n"
            "-o - Display selected options\n"
            "-q - Set quiet mode (no messages or prompts)\n"
            "-sstr - Sort report using the pattern \"str\"\n"
            "-tstr - Select items to report on or purge that occur after time \"str\"\n"
            "-ustr - Select modules owned by userid \"str\"\n"
            "-vstr - Associates a version number with the preceeding file\n");
}

TEST(options, take_the_program_name_and_directory_from_how_the_program_was_started) {
  // A name without a directory is kept as it is. From a path, with slashes or backslashes, the
  // last component is taken, its last extension dropped, the rest put in lower case after a
  // capital and cut to 12 characters: `/x/A.B.EXE` gives `A.b`.
  const struct {
    const char *started_as, *name;
  } cases[] = {{"MERGE", "MERGE"},
               {"/x/A.B.EXE", "A.b"},
               {"C:\\TOOLS\\MERGE.EXE", "Merge"},
               {"bin/averylongprogramname", "Averylongpro"}};
  const scratch s;
  for (const auto& [started_as, name] : cases) {
    EXPECT_EQ(s.shell("exec -a '"s + started_as + "' checkout -g").err,
              name + ": Unknown option -g\n"s);
  }
  // Started without a directory, the program's directory is the current one. A configuration file
  // in the storage directory is read in place of the program's own.
  s.write("rq.cfg", "overwrite_work_file yes\n");
  EXPECT_THAT(s.shell("exec -a checkout checkout -o").out,
              StartsWith("# config_file .\\rq.cfg\nlog_file"));
  s.configure("work_file_date current\n");
  const std::string shown = s.shell("exec -a checkout checkout -o").out;
  EXPECT_THAT(shown, StartsWith("# config_file rq\\rq.cfg\nlog_file"));
  // The program's own file said yes, so this shows that it was not read.
  EXPECT_THAT(shown, HasSubstr("overwrite_work_file no\n"));
}

// Started under an empty name, or one that is all extension, a program has no name to give.
TEST(options, the_system_error_line_of_a_program_without_a_name_is_the_error_text_alone) {
  const scratch s;
  for (const char* started_as : {"", "bin/.checkout"}) {
    SCOPED_TRACE(started_as);
    // The system's line drops its whole prefix, whereas the program's own line keeps the colon.
    EXPECT_EQ(
        s.shell("exec -a '"s + started_as + "' checkout @none"),
        (outcome{254, "", "No such file or directory\n: Unable to open response file none\n"}));
  }
}

TEST(options, display_shows_the_settings_as_a_configuration_file) {
  scratch s;
  // With a user set, the display would have an owner_name line as well.
  s.environment.erase("USER");
  EXPECT_EQ(s.run("checkout -o").out,
            "log_file rq\\rq.log\nstorage_directory rq\\\noverwrite_work_file no\nquiet no\n"
            "work_file_access write\nadd_ctrl_z no\nexpand_keywords yes\nremove_keywords no\n"
            "storage_access read\nwork_file_date check-in\n");
  // The log exists after a mere display and is write-protected.
  EXPECT_EQ(s.mode("rq/rq.log"), 0444);
  // Options that are no configuration keys show as comments.
  EXPECT_EQ(s.run("checkin -o -a '-ca comment' -fgProj -y3 -z100").out,
            "log_file rq\\rq.log\n# audit_check_in yes\n# create_branch no\n"
            "# check_in_comment a comment\ndelete_work_file yes\nstorage_directory rq\\\n"
            "# group/release_name Proj\nignore_memory_errors no\ncreate_storage_file yes\n"
            "quiet no\nlook_ahead 3\nline_buffer 100\nadd_ctrl_z no\nexpand_keywords yes\n"
            "refresh_work_file no\nremove_keywords no\nstorage_access read\n");

  // Shortened keys and values are accepted, and a list of extensions may hold a dot and capitals:
  // `log_w c,.H 40` gives log_width lines for c and h. The later width of 50 for c changes
  // nothing, because the earlier line wins.
  s.configure("date_format \"%d of %s\" day mname  # " + std::string(300, 'x') +
              "\r\n"
              "log_w c,.H 40 \"  \"\nlog_width c 50\nlog_format default %s comment\n"
              "storage_e c,h ccc\nwork_file_date c\nl 99\nadd_ctrl_z YE\n\x1Anonsense\n");
  // -r shows as `work_file_access read`, and the remark with its 300 letters is gone from the
  // date_format line.
  EXPECT_EQ(s.run("checkout -o -r").out,
            "# config_file rq\\rq.cfg\nlog_file rq\\rq.log\nstorage_directory rq\\\n"
            "overwrite_work_file no\nquiet no\nwork_file_access read\nadd_ctrl_z yes\n"
            "date_format \"%d of %s\" day mname\nexpand_keywords yes\n"
            "log_format default \"%s\" comment\nlog_width c 40 \"  \"\nlog_width h 40 \"  \"\n"
            "remove_keywords no\nstorage_access read\nstorage_extension c ccc\n"
            "storage_extension h ccc\nwork_file_date current\n");
}

TEST(options, command_line_wins_over_environment_and_that_over_the_files) {
  scratch s;
  // Writing a file into each creates the directories; one that does not exist would be refused as
  // storage directory.
  for (const char* directory : {"argument", "variable", "first", "second"})
    s.write(directory + "/x"s, "");
  // two.cfg is read before the rest of this file, yet its `second` does not win over the `first`
  // that follows; only the setting that one.cfg lacks comes from it. The owner bob loses to the
  // user in the environment.
  s.write("one.cfg", "more_config two.cfg\nstorage_directory first\nowner_name bob\n");
  s.write("two.cfg", "storage_directory second\noverwrite_work_file yes\n");
  s.environment["RCONFIG"] = "two.cfg";
  EXPECT_THAT(s.run("checkout -o").out, HasSubstr("storage_directory second\\\n"));
  // -fc takes the place of RCONFIG; two.cfg is now read only because one.cfg asks for it.
  EXPECT_THAT(s.run("checkout -o -fc one.cfg").out,
              HasSubstr("storage_directory first\\\noverwrite_work_file yes\nquiet no\n"
                        "work_file_access write\nowner_name ann\n"));
  s.environment["RSTORAGE"] = "variable";
  // -n wins over the yes in two.cfg, which RCONFIG still names.
  EXPECT_THAT(s.run("checkout -o -n").out, HasSubstr("variable\\\noverwrite_work_file no\n"));
  EXPECT_THAT(s.run("checkout -o -fdargument/").out, HasSubstr("storage_directory argument\\\n"));
}

TEST(options, an_owner_id_with_a_blank_counts_as_none) {
  scratch s;
  s.check_in("a.c", "one\n");
  // Kept to show at the end that the refused commands changed neither the storage file nor the
  // log.
  const std::string stored = s.read("rq/a.%%c");
  const std::vector<std::string> logged = s.log();
  s.write("a.c", "two\n");
  const struct {
    const char *user, *configuration;
  } owners[] = {{"bad user", ""}, {"tab\there", ""}, {nullptr, "owner_name \"bad user\"\n"}};
  for (const auto& [user, configuration] : owners) {
    SCOPED_TRACE(user ? user : configuration);
    if (user) {
      s.environment["USER"] = user;
    } else {
      s.environment.erase("USER");
    }
    s.configure(configuration);
    // Each command has to stop before it changes a file: a.c was altered beforehand, so a check-in
    // that went through would leave a new version.
    for (const std::string command :
         {"checkin a.c", "checkout -r a.c", "maintain o a.c", "maintain ga -fgg a.c"}) {
      const std::string program = command.substr(0, command.find(' '));
      EXPECT_EQ(s.run(command), (outcome{104, "", program + ": No owner id given for modules\n"}));
    }
  }
  EXPECT_EQ(s.read("rq/a.%%c"), stored);
  EXPECT_EQ(s.read("a.c"), "two\n");
  EXPECT_EQ(s.log(), logged);
  // No group file gg was made either.
  EXPECT_THAT(s.list("rq"), ElementsAre("a.%%c", "rq.cfg", "rq.log"));
}

TEST(options, errors_in_and_out_of_quiet_mode) {
  const std::string no_file = "No such file or directory\ncheckout: ";
  const struct {
    std::string arguments, configuration, message;
    // The status of the plain run and of the same run with -q. For an unknown configuration
    // parameter they are 0 and 103: the line is reported and passed over, but in quiet mode it
    // ends the run.
    int status, quiet_status;
  } cases[] = {
      {"-g", "", "Unknown option -g", 254, 103},
      {"a.c -v", "", "Missing value for option -v", 103, 103},
      {"a.c -fd", "", "Missing value for option -fd", 103, 103},
      {"-v1.2", "", "Version number 1.2 must follow a module name", 103, 103},
      {"a.c -v1.2 -v1.3", "", "Version number 1.3 must follow a module name", 103, 103},
      {"*.c -v1.2", "", "Version number 1.2 follows a globbed module name", 103, 103},
      {"*.c=x", "", "Redirection not allowed for *.c=x", 103, 103},
      {"#g=x", "", "Redirection not allowed for g=x", 103, 103},
      {"a.c -vx", "", "Invalid version number x", 254, 103},
      {"*.c", "", "No modules found that match *.c", 254, 103},
      {"#none", "", "Can't find group/release file none", 254, 103},
      {"@none", "", no_file + "Unable to open response file none", 254, 103},
      {"@loop", "", "Unable to open response file loop", 254, 103},
      {"-fc none", "", no_file + "Unable to open config file none", 100, 100},
      {"-fd none", "", no_file + "Can't find storage directory none", 101, 101},
      {"-fd loop", "", "Path name loop is not a directory", 101, 101},
      {"", "more_config rq/rq.cfg", "Unable to open config file rq/rq.cfg", 100, 100},
      {"", "logfile x", "Unknown config file parameter:\n  logfile x", 0, 103},
      {"", "add_ctrl_z", "Missing config file value for add_ctrl_z", 0, 103},
      {"", "add_ctrl_z yess", "Bad config file value for add_ctrl_z", 0, 103},
      {"", "date_format abc", "Pattern \"abc\" has no substitutions", 0, 1},
      {"", "date_format %d%d day", "Pattern \"%d%d\" is missing substitutions", 0, 1},
      // A doubled percent sign is one percent sign, and no substitution.
      {"", "date_format %d%% day month year", "Pattern \"%d%%\" is missing substitutions", 0, 1},
      {"", "time_format 100%% hour", "Pattern \"100%%\" has no substitutions", 0, 1},
      // A percent sign that ends the pattern, or its flags and width, begins no substitution.
      {"", "date_format %d% day month", "Pattern \"%d%\" has an unfinished substitution", 0, 1},
      {"", "date_format %d%-2 day month", "Pattern \"%d%-2\" has an unfinished substitution", 0, 1},
      {"", "time_format " + repeated("%s", 22),
       "Pattern \"" + repeated("%s", 22) + "\" expands to too many characters", 0, 1},
      {"", "log_width c 2 ab", "Pad string \"ab\" exceeds log line length 2", 0, 1},
      {"", "storage_extension default ab", "Invalid default storage extension ab", 0, 0},
      {"", "log_file no/log",
       no_file + "Unable to open log file no/log\ncheckout: Logging disabled", 0, 0},
  };
  const scratch s;
  // This response file names itself, so following it without limit would not end. As an existing
  // file that is no directory it also serves the `-fd loop` case.
  s.write("loop", "@loop");
  for (const auto& [arguments, configuration, message, status, quiet_status] : cases) {
    SCOPED_TRACE(message);
    // An empty configuration replaces the one of the case before.
    s.configure(configuration);
    const outcome loud = s.run("checkout " + arguments);
    EXPECT_EQ(loud.status, status);
    EXPECT_THAT(loud.err, StartsWith("checkout: " + message + "\n"));
    const outcome quiet = s.run("checkout -q " + arguments);
    EXPECT_EQ(quiet.status, quiet_status);
    EXPECT_THAT(quiet.err, Not(HasSubstr("checkout:")));
  }
}

// A storage extension that the naming could not read back, or a setting that would make the log, a
// configuration file or a backup, group or release pass for a storage file, or the log for either,
// is refused as it is read. The module is then stored as if the line were not there, and the
// store's own files keep their bytes.
TEST(options, settings_that_would_confuse_the_stores_own_files_are_refused) {
  using testing::UnorderedElementsAre;
  const std::string bad_extension = "Bad config file value for storage_extension";
  const std::string bad_log = "Bad config file value for log_file";
  const struct {
    std::string configuration, message, module, storage;
    int quiet_status;
  } cases[] = {
      {"storage_extension c log", bad_extension, "rq.c", "rq.%%c", 103},
      {"storage_extension c CFG", bad_extension, "rq.c", "rq.%%c", 103},
      {"storage_extension c,h bak", bad_extension, "x.c", "x.%%c", 103},
      {"storage_extension c grp", bad_extension, "x.c", "x.%%c", 103},
      {"storage_extension c rbk", bad_extension, "x.c", "x.%%c", 103},
      // The pattern forms x.bak for x.zak, and rq.log for rq.og.
      {"storage_extension default a%%", "Invalid default storage extension a%%", "x.zak", "x.&ak",
       0},
      {"storage_extension default lll", "Invalid default storage extension lll", "rq.og", "rq.%og",
       0},
      {"log_file rq/x.%%c", bad_log, "x.c", "x.%%c", 103},
      {"log_file rq/notes.&xt", bad_log, "notes.txt", "notes.&xt", 103},
      {"log_file rq/x.gbk", bad_log, "x.c", "x.%%c", 103},
      {"log_file rq/RQ.CFG", bad_log, "x.c", "x.%%c", 103},
      {"more_config more.cfg", bad_log, "x.c", "x.%%c", 103},
      // Names that only a storage extension of three characters can be read back from.
      {"storage_extension h hh", bad_extension, "y.h", "y.%%h", 103},
      {"storage_extension h %", bad_extension, "y.h", "y.%%h", 103},
      {"storage_extension h %%", bad_extension, "y.h", "y.%%h", 103},
      {"storage_extension h,c hhhh", bad_extension, "y.h", "y.%%h", 103},
  };
  for (const auto& [configuration, message, module, storage, quiet_status] : cases) {
    SCOPED_TRACE(configuration);
    const scratch s;
    // Stored before the configuration is written, so the naming of this module does not depend on
    // the case.
    s.check_in("a.txt", "a\n");
    s.configure(configuration + '\n');
    // Only the more_config case reads this file, which names itself as the log; a log entry
    // written to it would spoil it.
    s.write("more.cfg", "log_file more.cfg\n");
    s.write(module, "precious\n");
    const outcome loud = s.run("checkin " + module);
    EXPECT_EQ(loud.status, 0) << loud;
    EXPECT_THAT(loud.err, StartsWith("checkin: " + message + "\n"));
    EXPECT_THAT(s.list("rq"), UnorderedElementsAre("a.&xt", storage, "rq.cfg", "rq.log"));
    EXPECT_EQ(s.read("rq/rq.cfg"), configuration + '\n');
    EXPECT_EQ(s.read("more.cfg"), "log_file more.cfg\n");
    // The entries are in the usual log, so the refused log_file had no effect; 2 and 9 are the
    // sizes of the two texts in bytes.
    EXPECT_THAT(s.log(), ElementsAre("<C> a.txt 1.0 ann 2 1", "<C> " + module + " 1.0 ann 9 1"));
    // Every module can be found again by its name's pattern.
    s.remove(module);
    s.remove("a.txt");
    EXPECT_EQ(s.run("checkout -r *").status, 0);
    EXPECT_EQ(s.read(module), "precious\n");
    const outcome quiet = s.run("checkout -q -r a.txt=-");
    EXPECT_EQ(quiet.status, quiet_status);
    EXPECT_EQ(quiet.err, "");
  }
}

// The value that an option takes from the next argument is a value in the first pass too, never
// one of the options that this pass reads: -e, -q, -?, -fc and -fd.
TEST(options, the_separate_value_of_an_option_is_read_as_a_value_only) {
  const std::string created = "checkin: Module a.c created\n";
  const std::string no_work_file =
      "checkin: No such file or directory\ncheckin: Unable to open work file b.c\n";
  const struct {
    std::string command;
    outcome result;
    std::string comment;  // logged with the new version, if there is one
  } cases[] = {
      {"checkin a.c -c '-? fixed'", {0, created, ""}, "-? fixed"},
      {"checkin a.c b.c -c '-quick fix'", {0, created, no_work_file}, "-quick fix"},
      {"checkin a.c b.c -c '-e too'", {0, created, no_work_file}, "-e too"},
      {"checkin a.c -c '-fdx y'", {0, created, ""}, "-fdx y"},
      {"checkin a.c -c -fcnone", {0, created, ""}, "-fcnone"},
      {"checkout a.c -v -q", {254, "", "checkout: Invalid version number -q\n"}},
      {"checkout a.c -fd -e",
       {101, "",
        "checkout: No such file or directory\ncheckout: Can't find storage directory -e\n"}},
      // The check-out program has no -c, so nothing takes -q as its value.
      {"checkout -c -q a.c", {103, "", ""}},
  };
  // b.c does not exist, and the complaint about it shows what the value did not do: with `-quick
  // fix` it would be missing if -q had been read, and with `-e too` it would be on standard
  // output.
  for (const auto& [command, result, comment] : cases) {
    SCOPED_TRACE(command);
    const scratch s;
    s.write("a.c", "one\n");
    EXPECT_EQ(s.run(command), result);
    // The cases without a comment are check-outs that fail, so there is no log entry or new
    // version to look at.
    if (comment.empty()) continue;
    EXPECT_THAT(s.log(), ElementsAre(testing::AllOf(StartsWith("<C> a.c 1.0 ann "),
                                                    EndsWith(' ' + comment))));
    EXPECT_EQ(s.text_of("a.c"), "one\n");
  }
}

TEST(options, value_errors_and_globbing_in_and_out_of_quiet_mode) {
  // The upper limit of the buffer size lies between 16384, refused here, and 16383, which the next
  // test sees accepted.
  const struct {
    std::string command, message;
    int status, quiet_status;
  } cases[] = {
      {"compare -yx", "Invalid integer value x", 0, 1},
      {"compare -y123456", "Invalid integer value 123456", 0, 1},
      {"compare -y-1", "Invalid integer value -1", 0, 1},
      {"compare -y11", "Look-ahead depth 11 exceeds maximum allowable", 0, 1},
      {"compare -z16384", "Buffer size 16384 exceeds maximum allowable", 0, 1},
      {"compare *.c", "Globbed module names not allowed", 0, 103},
      {"merge #release", "Globbed module names not allowed", 0, 103},
      {"checkin *.x", "No modules found that match *.x", 254, 103},
  };
  const scratch s;
  for (const auto& [command, message, status, quiet_status] : cases) {
    SCOPED_TRACE(command);
    const std::string program = command.substr(0, command.find(' '));
    const outcome loud = s.run(command);
    EXPECT_EQ(loud.status, status);
    EXPECT_THAT(loud.err, StartsWith(program + ": " + message + "\n"));
    // -q goes in directly after the program name, ahead of the argument that fails.
    const outcome quiet = s.run(program + " -q" + command.substr(program.size()));
    EXPECT_EQ(quiet.status, quiet_status);
    EXPECT_EQ(quiet.err, "");
  }
}

TEST(options, integer_settings_and_what_they_size) {
  // Sizes below 82 are raised to 82. In the small profile, where 4096 is too little, the buffer
  // half becomes twice the line: 4000 gives 8000 and 15870 gives 31740, while 15871 falls back to
  // 4096. Of two -y options the last valid one counts, so -y11 leaves the 3.
  const struct {
    std::vector<std::string> arguments;
    build_profile profile;
    int line_buffer, look_ahead, io_half, chunk;
  } cases[] = {
      {{"-z50"}, small_profile, 82, 2, 4096, 10},
      {{"-z4000"}, small_profile, 4000, 2, 8000, 10},
      {{"-z15870"}, small_profile, 15870, 2, 31740, 4},
      {{"-z15871"}, small_profile, 15871, 2, 4096, 4},
      {{"-z15000"}, standard_profile, 15000, 2, 31744, 4},
      {{"-z16383"}, standard_profile, 16383, 2, 31744, 3},
      {{"-y0", "-y+7"}, standard_profile, 82, 7, 31744, 10},
      {{"-y 3", "-y11"}, standard_profile, 82, 3, 31744, 10},
  };
  const scratch s;
  // Values unlike the built-in ones show which setting an option replaced: a -y case must keep the
  // 900, and a -z case the 9.
  s.configure("look_ahead 9\nline_buffer 900\n");
  for (const auto& [arguments, profile, line_buffer, look_ahead, io_half, chunk] : cases) {
    SCOPED_TRACE(arguments.back());
    run_state run;
    // The result is dropped, as a refused value is among the cases and only the settings matter.
    static_cast<void>(process(s, run, arguments, {mode_compare, profile}));
    // The table's line_buffer and chunk are not used for the -y cases, nor is its look_ahead for
    // the -z cases.
    EXPECT_EQ(run.line_buffer, arguments.front().starts_with("-y") ? 900 : line_buffer);
    EXPECT_EQ(run.look_ahead, arguments.front().starts_with("-y") ? look_ahead : 9);
    EXPECT_EQ(run.io_half, io_half);
    EXPECT_EQ(run.line_buffer_count, arguments.front().starts_with("-y") ? 10 : chunk);
  }
}

TEST(options, report_and_sort_patterns_keep_only_their_own_characters) {
  const scratch s;
  run_state run;
  const auto [result, messages] =
      process(s, run, {"-gAb\\!\\n\\q1", "-gx", "-s+D\\x"}, {mode_report, small_profile});
  EXPECT_EQ(result, result_ok);
  EXPECT_EQ(messages,
            "Prog: Invalid report pattern character b\n"
            "Prog: Invalid report pattern character \\q\n"
            "Prog: Invalid report pattern character 1\n"
            "Prog: Invalid sort pattern character \\x\n");
  // A becomes a, `\!` becomes the byte of `!` plus 0x80, and `\n` a newline; the characters
  // complained of are left out. The second -g changes nothing.
  EXPECT_EQ(run.report_pattern, "a\xA1\n");
  EXPECT_EQ(run.sort_pattern, "+d");

  run_state quiet;
  EXPECT_EQ(process(s, quiet, {"-q", "-gab"}, {mode_report, small_profile}),
            std::pair(result_option_value, ""s));
}

TEST(options, response_files_nest_and_their_lines_are_read_whole) {
  const scratch s;
  const std::string long_name(300, 'n');
  // The words of a nested file take the place of its name. An escaped quote belongs to the word, a
  // `#` inside a word does too, and one that begins a word starts a remark up to the line's end.
  s.write("outer", "A.c @inner \"with \\\"blank\" x#y # z\r\n" + long_name + "\n");
  s.write("inner", "b.c=out -c text");
  EXPECT_EQ(s.must("lister first @outer"),
            lines_of("first a.c b.c text 'with \"blank' x#y " + long_name));
}

// Components compare as numbers, so 1.2 to 1.10 runs forward, whereas a range that goes back or
// ends where it starts is refused. A pair joined by `=` may go back. An empty component in the
// middle counts as 0.
TEST(options, version_forms) {
  const struct {
    std::string value;
    // The bits can be read off the rows: 1 for no start, 2 for no end, both for ALL, 4 for a pair
    // joined by `=`, and 8 for times, so that `t3/1/90-` is 8 + 2.
    int flags;  // -1: invalid
    std::string first, second;
  } cases[] = {{"1..2", 0, "1.0.2"},
               {"1.2.", 0, "1.2"},
               {"1.2-1.10", 0, "1.2", "1.10"},
               {"-1.4", 1, "", "1.4"},
               {"1.4-", 2, "1.4"},
               {"1.5=1.2", 4, "1.5", "1.2"},
               {"ALL", 3},
               {"t3/1/90-", 10},
               {"t-3/1/90", 9},
               {"65534", 0, "65534"},
               {"1.65535", -1},
               {"1.65537", -1},
               {"", -1},
               {"-", -1},
               {"1.5-1.2", -1},
               {"1.2-1.2", -1},
               {"1.2.3.4.5.6.7.8.9.10", -1},
               {"1x", -1},
               {"t", -1},
               {"t-", -1},
               {"t3/2/90-3/1/90", -1}};
  const scratch s;
  for (const auto& [value, flags, first, second] : cases) {
    SCOPED_TRACE(value);
    // The strings are complete before their addresses are taken; adding one later could move them.
    std::vector<std::string> texts{"x", "-q", "-fd" + s.path("rq"), "a.c", "-v", value};
    std::vector<char*> arguments;
    for (std::string& text : texts) arguments.push_back(text.data());
    run_state run;
    const result_code result =
        process_options(run, {6, arguments.data()}, {mode_report, small_profile});
    // -q is among the arguments, so a bad form ends the processing with an error, and there is no
    // request to look at.
    ASSERT_EQ(result, flags < 0 ? result_usage_error : result_ok);
    if (flags < 0) continue;
    EXPECT_EQ(run.module_list.at(0).request_flags, flags);
    EXPECT_EQ(to_text(run.module_list[0].version), first);
    EXPECT_EQ(to_text(run.module_list[0].second_version), second);
  }
}

}  // namespace
}  // namespace rq::test
