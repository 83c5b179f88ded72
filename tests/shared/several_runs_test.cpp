// Several users at work in one store at once. Each worker is a process that runs the real programs
// in a work directory of its own and writes down what they told it; the store and the log must
// then agree with every word of it, whatever the order in which the runs met.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <regex>
#include <sstream>

#include "tests/support/fixture.h"
#include "tests/support/scratch.h"

namespace rq::test {
namespace {

constexpr int worker_count = 8;
constexpr int round_count = 10;
const std::vector<std::string> shared_modules{"a.c", "a.h", "s.c"};  // a.c and a.h share a.bak
const std::string base_text = "base\n";

// What one worker saw: the lines that it added, by the version that their check-in reported; the
// log records that its runs promised, each as its kind and first three fields; what went wrong.
struct observations {
  std::vector<std::string> check_ins;  // module, version, added line
  std::vector<std::string> records;
  std::vector<std::string> faults;
  std::vector<std::string> edited_comments;
  bool in_group = false;
};

bool has(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

std::string worker_name(int worker) { return "w" + std::to_string(worker); }

// Under root the workers belong to two accounts of one group, so that each run also changes files
// that a run of the other account owns, and takes them over while others wait.
std::optional<user_account> account_of(int worker) {
  if (::geteuid() != 0) return std::nullopt;
  return user_account{60001 + static_cast<unsigned>(worker % 2), 60000};
}

void give_to_accounts(const scratch& s) {
  if (!account_of(1)) return;
  s.set_mode("", 0755);
  for (const std::string& name : s.list("rq")) {
    EXPECT_EQ(::chown(s.path("rq/" + name).c_str(), account_of(1)->user, account_of(1)->group), 0);
  }
  EXPECT_EQ(::chown(s.path("rq").c_str(), 0, account_of(1)->group), 0);
  s.set_mode("rq", 0775);
  for (int number = 1; number <= worker_count; ++number) {
    const std::string directory = s.path(worker_name(number));
    EXPECT_EQ(::chown(directory.c_str(), account_of(number)->user, account_of(number)->group), 0);
  }
}

std::optional<std::string> reported_version(const std::string& said, const std::string& verb) {
  std::smatch found;
  if (!std::regex_search(said, found, std::regex(verb + R"(,? version ([0-9.]+))"))) return {};
  return found[1];
}

class worker {
 public:
  worker(scratch& s, int number) : s_(s), name_(worker_name(number)), number_(number) {
    s_.environment["USER"] = name_;
    s_.work_directory = name_;
    s_.account = account_of(number);
  }

  observations work() {
    for (int round = 0; round < round_count; ++round) {
      const std::string tag = name_ + "." + std::to_string(round);
      const std::string& module = shared_modules[(number_ + round) % shared_modules.size()];
      switch ((number_ + round) % 4) {
        case 0:
        case 1: change(module, tag); break;
        case 2: look_at(module, tag); break;
        default: change_group(); break;
      }
    }
    return seen_;
  }

 private:
  // Takes the lock, adds a line and checks it in; or is told who has the lock.
  void change(const std::string& module, const std::string& tag) {
    const outcome locking = s_.run("checkout " + module);
    const std::optional<std::string> locked = reported_version(locking.out, "Module " + module);
    if (locking.status != 0 || !locked) return fault("checkout " + module, locking);
    if (!locking.out.ends_with("extracted and locked\n")) {
      if (!has(locking.err, "already checked out by w")) fault("checkout " + module, locking);
      return promise("<OU> " + module + ' ' + *locked + ' ' + name_);
    }
    promise("<OL> " + module + ' ' + *locked + ' ' + name_);

    std::ofstream(s_.path(name_ + '/' + module), std::ios::app) << tag << '\n';
    const outcome checking_in = s_.run("checkin " + module + " -c" + tag);
    const std::optional<std::string> stored = reported_version(checking_in.out, "updated");
    if (checking_in.status != 0 || !stored) return fault("checkin " + module, checking_in);
    seen_.check_ins.push_back(module + ' ' + *stored + ' ' + tag);
    promise("<I> " + module + ' ' + *stored + ' ' + name_);
  }

  // Reads without a lock, reports, and rewrites the whole file to change a comment.
  void look_at(const std::string& module, const std::string& tag) {
    const outcome reading = s_.run("checkout -r " + module + "=-");
    const std::optional<std::string> version = reported_version(reading.out, "Module " + module);
    if (reading.status != 0 || !version || !reading.out.starts_with(base_text)) {
      return fault("checkout -r " + module, reading);
    }
    promise("<OU> " + module + ' ' + *version + ' ' + name_);

    const outcome history = s_.run("report h " + module + " -v1.0-");
    if (history.status != 0 || !history.err.empty() || !history.out.starts_with(module)) {
      fault("report h " + module, history);
    }
    const outcome editing = s_.run("maintain e " + module + " -v1.0 -c" + tag);
    if (editing.status != 0 || !editing.out.ends_with("comment changed\n")) {
      return fault("maintain e " + module, editing);
    }
    seen_.edited_comments.push_back(module + ' ' + tag);
  }

  // Puts the worker's own module into the shared group and takes it out again.
  void change_group() {
    const std::string member = "m" + std::to_string(number_) + ".c";
    const std::string command = seen_.in_group ? "gd" : "ga";
    const outcome changing = s_.run("maintain " + command + " -fgteam " + member);
    if (changing.status != 0) return fault("maintain " + command, changing);
    seen_.in_group = !seen_.in_group;
    const std::string& said = changing.out;
    if (has(said, "Group team created")) promise("<GC> team " + name_);
    if (has(said, "added to group team")) promise("<GA> " + member + " team " + name_);
    if (has(said, "deleted from group/release team")) {
      promise("<GR> " + member + " team " + name_);
    }
    if (has(said, "Group/release team deleted")) promise("<GD> team " + name_);
  }

  void promise(std::string record) { seen_.records.push_back(std::move(record)); }
  void fault(const std::string& command, const outcome& result) {
    std::ostringstream text;
    text << name_ << ": " << command << ": " << result;
    seen_.faults.push_back(text.str());
  }

  scratch& s_;
  std::string name_;
  int number_;
  observations seen_;
};

void save(const observations& seen, const std::string& path) {
  std::ofstream file(path);
  const auto section = [&](const char* name, const std::vector<std::string>& lines) {
    for (const std::string& line : lines) file << name << ' ' << line << '\x1F';
  };
  section("check_in", seen.check_ins);
  section("record", seen.records);
  section("fault", seen.faults);
  section("edited", seen.edited_comments);
  file << "in_group " << seen.in_group << '\x1F';
}

observations load(const std::string& path) {
  observations seen;
  std::ifstream file(path);
  for (std::string entry; std::getline(file, entry, '\x1F');) {
    const std::size_t blank = entry.find(' ');
    const std::string kind = entry.substr(0, blank), rest = entry.substr(blank + 1);
    if (kind == "check_in") seen.check_ins.push_back(rest);
    if (kind == "record") seen.records.push_back(rest);
    if (kind == "fault") seen.faults.push_back(rest);
    if (kind == "edited") seen.edited_comments.push_back(rest);
    if (kind == "in_group") seen.in_group = rest == "1";
  }
  return seen;
}

// Runs every worker at once, each in a process of its own, and gathers what they saw.
std::vector<observations> run_workers(scratch& s) {
  std::vector<pid_t> children;
  for (int number = 1; number <= worker_count; ++number) {
    const pid_t child = ::fork();
    if (child == 0) {
      save(worker(s, number).work(), s.path(worker_name(number) + ".seen"));
      ::_exit(0);
    }
    children.push_back(child);
  }
  std::vector<observations> all;
  for (int number = 1; number <= worker_count; ++number) {
    int status = 0;
    ::waitpid(children[number - 1], &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << worker_name(number);
    all.push_back(load(s.path(worker_name(number) + ".seen")));
  }
  return all;
}

// The first four words of a record: its kind and the fields that tell one change from another.
std::string key_of(const std::string& record) {
  std::istringstream words(record);
  std::string key, word;
  for (int count = 0; count < 4 && words >> word; ++count) key += (count > 0 ? " " : "") + word;
  return key;
}

// Each version must be the one before it with the line of exactly one check-in added: with a lock
// held by two runs at once, two check-ins would have started from the same text.
void expect_one_chain_of_check_ins(const scratch& s, const std::string& module,
                                   const std::map<std::string, std::string>& added_by_version) {
  std::string expected = base_text;
  EXPECT_EQ(s.text_of(module, "1.0"), expected);
  for (std::size_t minor = 1; minor <= added_by_version.size(); ++minor) {
    const std::string version = "1." + std::to_string(minor);
    const auto added = added_by_version.find(version);
    ASSERT_NE(added, added_by_version.end()) << module << " has no acknowledged " << version;
    expected += added->second + '\n';
    EXPECT_EQ(s.text_of(module, version), expected) << module << ' ' << version;
  }
  EXPECT_EQ(s.text_of(module), expected) << module << " has versions nobody was told of";
}

// The comment of the first version, as the history report gives it.
std::string first_comment(const scratch& s, const std::string& module) {
  std::string history = s.must("report h " + module + " -v1.0");
  const std::size_t start = history.find("\n    ");
  if (start == std::string::npos) return history;
  return history.substr(start + 5, history.find('\n', start + 5) - start - 5);
}

TEST(several_runs, lock_check_in_report_and_change_groups_without_losing_a_word) {
  scratch s;
  s.environment["RSTORAGE"] = s.path("rq");
  for (const std::string& module : shared_modules) s.check_in(module, base_text);
  for (int number = 1; number <= worker_count; ++number) {
    s.check_in("m" + std::to_string(number) + ".c", "member\n");
    std::filesystem::create_directory(s.path(worker_name(number)));
  }
  const std::size_t records_before = s.log().size();
  give_to_accounts(s);

  const std::vector<observations> all = run_workers(s);
  const std::vector<std::string> records = s.log();

  std::map<std::string, std::map<std::string, std::string>> added;  // by module and version
  std::multiset<std::string> promised, logged;
  std::set<std::string> members;
  std::map<std::string, std::set<std::string>> edits;  // by module
  for (const observations& seen : all) {
    for (const std::string& edit : seen.edited_comments) {
      edits[edit.substr(0, edit.find(' '))].insert(edit.substr(edit.find(' ') + 1));
    }
    for (const std::string& fault : seen.faults) ADD_FAILURE() << fault;
    for (const std::string& check_in : seen.check_ins) {
      std::istringstream words(check_in);
      std::string module, version, line;
      words >> module >> version >> line;
      EXPECT_TRUE(added[module].emplace(version, line).second) << "two check-ins got " << check_in;
    }
    promised.insert(seen.records.begin(), seen.records.end());
  }
  for (int number = 1; number <= worker_count; ++number) {
    if (all[number - 1].in_group) members.insert("m" + std::to_string(number) + ".c");
  }

  for (const std::string& module : shared_modules) {
    SCOPED_TRACE(module);
    expect_one_chain_of_check_ins(s, module, added[module]);
    // The last edit of the comment wins; which one that was depends on the order of the runs.
    if (!edits[module].empty()) {
      EXPECT_THAT(edits[module], testing::Contains(first_comment(s, module)));
    }
  }
  for (std::size_t i = records_before; i < records.size(); ++i) logged.insert(key_of(records[i]));
  std::vector<std::string> unpromised, missing;
  std::ranges::set_difference(logged, promised, std::back_inserter(unpromised));
  std::ranges::set_difference(promised, logged, std::back_inserter(missing));
  EXPECT_THAT(unpromised, IsEmpty());
  EXPECT_THAT(missing, IsEmpty());

  std::set<std::string> listed;
  std::istringstream group(s.exists("rq/team.grp") ? s.read("rq/team.grp") : "");
  for (std::string line; std::getline(group, line);) listed.insert(line.substr(0, line.find('\r')));
  EXPECT_EQ(listed, members);
  EXPECT_THAT(s.list("rq"), testing::Each(testing::Not(testing::EndsWith(".bak"))));
}

// Larger than a pipe holds, and with fewer lines than an old version may have on standard output.
std::string big_text(const std::string& changed_line) {
  std::string text;
  for (int line = 1; line <= 4000; ++line) {
    text += line == 2000 ? changed_line : "line " + std::to_string(line) + " of a long module";
    text += '\n';
  }
  return text;
}

TEST(several_runs, meet_in_pipes_without_waiting_for_each_other) {
  const scratch s;
  s.check_in("a.c", big_text("first"));
  s.check_in("a.c", big_text("second"));
  // Killed after a bound, so that a hang fails the test instead of stopping it.
  const std::string bound = "timeout -s KILL 120 bash -c ";
  // The success line follows the text on standard output.
  const auto extracted = [](const char* version) {
    return "checkout: Module a.c, version "s + version + " extracted\n";
  };
  const outcome piped = s.shell(bound + "'checkout -r a.c=- | checkin b.c=- -cpiped'");
  EXPECT_EQ(piped.status, 0) << piped;
  // Standard input is read as a text stream, which writes its lines out with CR LF.
  std::string copied = s.text_of("b.c");
  std::erase(copied, '\r');
  EXPECT_TRUE(copied == big_text("second") + extracted("1.1")) << copied.substr(0, 200);

  const outcome compared =
      s.shell(bound + "'diff <(checkout -q -r a.c=- -v1.0) <(checkout -q -r a.c=- -v1.1)'");
  EXPECT_EQ(compared.status, 1) << compared;
  EXPECT_EQ(compared.out, "2000c2000\n< first\n---\n> second\n4001c4001\n< "s + extracted("1.0") +
                              "---\n> " + extracted("1.1"));
}

// A check-out whose reader does not read holds up nobody else: its text goes to the pipe, or the
// FIFO, after the turn. Each reader first runs another program that needs the store, and only then
// reads; a check-out that held its turn while it waited would keep that program waiting for ever.
TEST(several_runs, a_reader_who_does_not_read_holds_nobody_up) {
  const struct {
    const char *check_out, *other;
  } cases[] = {{"checkout -r a.c=-", "maintain e other.c -v1.0 -cnote"},
               {"checkout a.c=-", "checkout -q -r other.c=/dev/null"},
               {"checkout -r a.c=fifo", "maintain e other.c -v1.0 -cnote"},
               {"checkout a.c=fifo", "report o"}};
  for (const auto& [check_out, other] : cases) {
    SCOPED_TRACE(check_out + " with "s + other);
    const scratch s;
    s.check_in("a.c", big_text("first"));
    s.check_in("other.c", "o\n");
    s.shell("mkfifo fifo");
    const std::string bounded =
        "timeout -s KILL 60 "s + other + " >other.out 2>&1; echo $? >>other.out";
    const std::string script =
        std::string(check_out).ends_with("fifo")
            ? check_out + " >/dev/null & "s + bounded + "; cat fifo >/dev/null; wait"
            : check_out + " | { "s + bounded + "; cat >/dev/null; }";
    const outcome ran = s.shell(script);
    EXPECT_EQ(ran.status, 0) << ran;
    EXPECT_THAT(s.read("other.out"), EndsWith("\n0\n")) << s.read("other.out");
  }
}

// The reading end of a FIFO, opened before any writer, that reads nothing until it is asked to.
// It reads to the end before it goes, so that no writer is left waiting.
class idle_reader {
 public:
  explicit idle_reader(const std::string& path)
      : number_(::open(path.c_str(), O_RDONLY | O_NONBLOCK)) {
    EXPECT_GE(number_, 0) << path;
  }
  idle_reader(const idle_reader&) = delete;
  idle_reader& operator=(const idle_reader&) = delete;
  ~idle_reader() {
    if (waited_) static_cast<void>(read_to_the_end());
    ::close(number_);
  }

  // Until the writer has put something in, or has ended without.
  void wait_for_bytes(const std::future<outcome>& writer) {
    int available = 0;
    while (writer.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
           (::ioctl(number_, FIONREAD, &available) != 0 || available == 0)) {
      ::usleep(1000);
    }
    waited_ = true;
  }

  std::string read_to_the_end() {
    EXPECT_EQ(::fcntl(number_, F_SETFL, 0), 0);
    std::string bytes;
    std::array<char, 65536> piece{};
    for (ssize_t count = 0; (count = ::read(number_, piece.data(), piece.size())) > 0;) {
      bytes.append(piece.data(), static_cast<std::size_t>(count));
    }
    waited_ = false;
    return bytes;
  }

 private:
  int number_;
  bool waited_ = false;
};

// Whether any run holds a turn at the store, as /proc/locks shows it: "1: FLOCK ADVISORY READ pid
// device:inode ...".
bool store_is_taken(const scratch& s) {
  struct stat status {};
  EXPECT_EQ(::stat(s.path("rq").c_str(), &status), 0);
  const std::string inode = ':' + std::to_string(status.st_ino) + ' ';
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    if (line.find("FLOCK") != std::string::npos && line.find(inode) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// A program whose output goes to a reader who has opened the FIFO and does not read lets go of the
// store before it writes: once its first bytes have arrived, the store is free, and a run that
// needs it to itself finishes. The output is larger than any buffer on the way.
TEST(several_runs, a_report_to_a_reader_who_does_not_read_holds_nobody_up) {
  const struct {
    const char *writer, *other;
    int modules, versions, lines;
    const char* ends_with;
  } cases[] = {
      {"report o -q", "checkin new.c", 3000, 1, 1, "report: There are 3000 modules checked-out\n"},
      {"report h m0.c -vall", "checkout -q other.c", 1, 2000, 1, "\n"},
      {"checkout -r m0.c=-", "checkout -q other.c", 1, 1, 8000, "version 1.0 extracted\n"},
  };
  for (const auto& [writer, other, modules, versions, lines, ends_with] : cases) {
    SCOPED_TRACE(writer);
    const scratch s;
    for (int module = 0; module < modules; ++module) {
      fixture built("m" + std::to_string(module) + ".c");
      for (int version = 0; version < versions; ++version) {
        built.add("1." + std::to_string(version),
                  numbered_lines(lines, "version " + std::to_string(version)),
                  "changed by version " + std::to_string(version));
      }
      built.versions.back().locked_by = "bob";
      built.install(s);
    }
    s.check_in("other.c", "o\n");
    s.write("new.c", "n\n");
    s.shell("mkfifo fifo");

    std::future<outcome> written;
    std::string received;
    {
      idle_reader reader(s.path("fifo"));
      written = std::async(std::launch::async,
                           [&, writer = writer] { return s.shell("exec "s + writer + " >fifo"); });
      reader.wait_for_bytes(written);
      const bool store_is_free = !store_is_taken(s);
      EXPECT_TRUE(store_is_free);
      if (store_is_free) {
        EXPECT_EQ(s.run(other).status, 0);
      }
      received = reader.read_to_the_end();
    }
    const outcome finished = written.get();
    EXPECT_EQ(finished, (outcome{0, "", ""}));
    EXPECT_GT(received.size(), 100000U);
    EXPECT_THAT(received, EndsWith(ends_with));
    EXPECT_TRUE(received == s.run(writer).out);
  }
}

// A check-out to a FIFO locks only after its text has reached the reader, and then only the very
// version that went: not another text under its number, not a file deleted and made again or
// renamed into its place. Whatever happened meanwhile, the check-out is recorded as delivered. The
// others act while the reader has opened the FIFO and not yet read.
TEST(several_runs, a_late_lock_takes_only_the_version_that_was_delivered) {
  const std::string base = numbered_lines(8000, "base");
  const std::string ann_text = base + "ANN X\n", bob_text = base + "BOB Y\n";
  const struct {
    std::string meanwhile;
    std::string check_out = "checkout m.txt=fifo";
    bool locks = false;
  } cases[] = {
      {"true", "checkout m.txt=fifo", true},
      {"true", "exec checkout m.txt=- >fifo", true},
      {"export USER=bob; maintain p m.txt && checkout m.txt && cp bob.txt m.txt && checkin m.txt"},
      {"export USER=bob; maintain p m.txt && checkout m.txt && cp bob.txt m.txt && checkin m.txt",
       "exec checkout m.txt=- >fifo"},
      {"maintain d m.txt && cp base.txt m.txt && checkin m.txt && checkout m.txt && "
       "cp ann.txt m.txt && checkin m.txt"},
      {"maintain r m.txt old.txt && maintain r n.txt m.txt"},
      {"maintain n m.txt -v1.1=1.5"},
      {"maintain n m.txt -v1.1=1.5", "checkout -q m.txt=fifo"},
      {"export USER=bob; maintain p m.txt"},
  };
  for (const auto& [meanwhile, check_out, locks] : cases) {
    SCOPED_TRACE(check_out + " while: " + meanwhile);
    const scratch s;
    s.write("base.txt", base);
    s.write("ann.txt", ann_text);
    s.write("bob.txt", bob_text);
    for (const std::string module : {"m.txt", "n.txt"}) {
      s.check_in(module, base);
      s.check_in(module, ann_text);
    }
    s.shell("mkfifo fifo");

    std::future<outcome> checking_out;
    std::string received;
    {
      idle_reader reader(s.path("fifo"));
      checking_out = std::async(std::launch::async, [&, command = check_out] {
        return command.starts_with("exec") ? s.shell(command) : s.run(command);
      });
      reader.wait_for_bytes(checking_out);
      const outcome changed = s.shell(meanwhile);
      EXPECT_EQ(changed.status, 0) << changed;
      received = reader.read_to_the_end();
    }
    const outcome finished = checking_out.get();
    const bool quiet = check_out.find("-q") != std::string::npos;
    EXPECT_EQ(finished.status, 0);
    EXPECT_TRUE(received + finished.out == ann_text +
                                               "checkout: Module m.txt, version 1.1 extracted" +
                                               (locks ? " and locked" : "") + "\n")
        << finished;
    EXPECT_EQ(finished.err, locks || quiet ? "" : "checkout: Unable to lock m.txt\n");
    EXPECT_EQ(s.log().back(), "<O"s + (locks ? "L" : "U") + "> m.txt 1.1 ann " +
                                  std::to_string(ann_text.size()) + " 8001");
    EXPECT_THAT(s.must("report o"),
                EndsWith(locks ? "There are 1 modules checked-out\n" : "No modules checked-out\n"));
  }
}

}  // namespace
}  // namespace rq::test
