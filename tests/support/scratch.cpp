/*
 * Runs programs in a throwaway directory and collects what they print and how they end. `run`,
 * `run_here` and `shell` all go through `spawn`, which forks a child with memory files as its
 * standard streams; `must`, `text_of` and `check_in` build on `run`. The account, work directory
 * and environment held by the object apply to each later run. Failed expectations are reported to
 * the test but do not stop the helper that found them.
 */
#include "tests/support/scratch.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace rq::test {
namespace {

namespace fs = std::filesystem;

constexpr unsigned seconds_before_a_run_counts_as_hung = 300;

// A file that cannot be opened reads as an empty text.
std::string read_file(const std::string& path) {
  std::ostringstream bytes;
  bytes << std::ifstream(path, std::ios::binary).rdbuf();
  return bytes.str();
}

// A file in memory that stands in for one of a program's standard streams.
class stream_file {
 public:
  // `pwrite` leaves the file offset at 0, so the program that inherits the descriptor reads from
  // the start.
  explicit stream_file(std::string_view bytes = "") : number_(::memfd_create("rq", MFD_CLOEXEC)) {
    if (bytes.empty()) return;
    EXPECT_EQ(::pwrite(number_, bytes.data(), bytes.size(), 0), std::ssize(bytes));
  }
  ~stream_file() { ::close(number_); }
  // The duplicate lacks the close-on-exec flag, so it outlives the exec while the original is
  // closed.
  void become(int standard_number) const { ::dup2(number_, standard_number); }
  // Opening it anew through /proc gives a separate offset at 0. The descriptor's own offset stands
  // behind what the program wrote.
  std::string bytes() const { return read_file("/proc/self/fd/" + std::to_string(number_)); }

 private:
  int number_;
};

struct stat status_of(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status;
}

}  // namespace

std::vector<std::string> lines_in(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// A quote opens a word even if nothing follows, so '' gives an empty argument. Quotes inside a
// word join up: a'b c'd is the one word "ab cd".
std::vector<std::string> split_command(std::string_view command) {
  std::vector<std::string> words;
  bool in_word = false;
  bool quoted = false;
  for (const char c : command) {
    const bool separates = c == ' ' && !quoted;
    if (!separates && !in_word) words.emplace_back();
    in_word = !separates;
    if (c == '\'') {
      quoted = !quoted;
    } else if (in_word) {
      words.back() += c;
    }
  }
  return words;
}

// The pointers lead into `texts`, which must outlive them and stay unchanged.
std::vector<char*> null_terminated(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

std::ostream& operator<<(std::ostream& stream, const outcome& result) {
  return stream << "status " << result.status << "\n--- out\n"
                << result.out << "--- err\n"
                << result.err;
}

// The umask is set for the whole test process, so that file modes do not depend on the caller's.
// `umask_scope` can change it for a while.
scratch::scratch() {
  // Memory makes the many commits cheap.
  const bool has_memory_disk = ::access("/dev/shm", W_OK) == 0;
  std::string name = (has_memory_disk ? "/dev/shm" : fs::temp_directory_path()) / "rq-test-XXXXXX";
  root_ = ::mkdtemp(name.data());
  ::umask(022);
  fs::create_directory(root_ / "rq");
}

scratch::~scratch() { fs::remove_all(root_); }

outcome scratch::spawn(const std::string& program, std::vector<std::string> arguments,
                       std::string_view input, int (*main_here)(int, char**)) const {
  // The child gets these variables and those in `environment`, and nothing from the test's own.
  // With `abort_on_error` a sanitizer's finding ends in SIGABRT, seen as status 134.
  std::vector<std::string> variables{
      "PATH=" RQ_PROGRAM_DIRECTORY ":/usr/bin:/bin",
      "ASAN_OPTIONS=abort_on_error=1:verify_asan_link_order=0:detect_leaks=0",
      "UBSAN_OPTIONS=abort_on_error=1"};
  for (const auto& [name, value] : environment) variables.push_back(name + '=' + value);
  const std::vector<char*> argument_list = null_terminated(arguments);
  const std::vector<char*> variable_list = null_terminated(variables);
  const stream_file in(input), out, err;

  const pid_t child = ::fork();
  if (child == 0) {
    // Opened first: another account may not be allowed into the build directory.
    const int image = ::open(program.c_str(), O_RDONLY | O_CLOEXEC);
    in.become(STDIN_FILENO);
    out.become(STDOUT_FILENO);
    err.become(STDERR_FILENO);
    ::alarm(seconds_before_a_run_counts_as_hung);
    if (enter()) {
      if (main_here == nullptr) ::fexecve(image, argument_list.data(), variable_list.data());
      // `putenv` keeps the pointer, not a copy. The strings in `variables` live until the child
      // exits.
      if (main_here != nullptr && ::clearenv() == 0) {
        for (char* variable : variable_list) {
          if (variable != nullptr) ::putenv(variable);
        }
        // A copy, because `main` takes a `char**` that it may change. The child leaves through
        // `_exit`, which flushes no stdio buffers and runs no exit handlers.
        std::vector<char*> main_arguments = argument_list;
        ::_exit(main_here(static_cast<int>(arguments.size()), main_arguments.data()));
      }
    }
    ::_exit(127);
  }
  // Status 127 also stands for a child that failed in `enter` or could not be executed. A hung one
  // is killed by SIGALRM, which gives 128 + 14 = 142.
  int status = 0;
  ::waitpid(child, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), out.bytes(),
          err.bytes()};
}

bool scratch::enter() const {
  if (account) {
    // Groups go first: once the user id is given up, the process may no longer change them.
    // Setting the real, effective and saved ids leaves no way back.
    const gid_t group = account->group;
    if (::setgroups(1, &group) != 0 || ::setresgid(group, group, group) != 0 ||
        ::setresuid(account->user, account->user, account->user) != 0) {
      return false;
    }
  }
  // Done last, so that the account's own rights decide whether it may enter.
  return ::chdir((root_ / work_directory).c_str()) == 0;
}

outcome scratch::run(std::string_view command, std::string_view input) const {
  const std::vector<std::string> words = split_command(command);
  // The first word names both the file to run and `argv[0]`, so the command must not be empty.
  return spawn(RQ_PROGRAM_DIRECTORY "/" + words.front(), words, input);
}

outcome scratch::run_here(int (*main)(int, char**), std::string_view command,
                          std::string_view input) const {
  std::vector<std::string> words = split_command(command);
  return spawn({}, std::move(words), input, main);
}

outcome scratch::shell(const std::string& script) const {
  return spawn("/bin/bash", {"bash", "-c", script}, {});
}

std::string scratch::must(std::string_view command) const {
  const outcome result = run(command);
  EXPECT_TRUE(result.status == 0 && result.err.empty()) << command << ": " << result;
  return result.out;
}

std::string scratch::read(std::string_view name) const {
  // A missing file gives a message, so that a comparison does not mistake it for an empty one.
  return exists(name) ? read_file(path(name)) : "(no file " + std::string(name) + ")";
}

void scratch::write(std::string_view name, std::string_view bytes) const {
  fs::create_directories((root_ / name).parent_path());
  // Removing first gets past a read-only file. The new one has a fresh mode from the umask and
  // belongs to the test's own user.
  remove(name);
  std::ofstream(path(name), std::ios::binary) << bytes;
}

bool scratch::work_where_nothing_can_be_added(const user_account& user,
                                              std::initializer_list<std::string_view> owned) {
  fs::create_directories(path("shared"));
  // `mkdtemp` lets only the owner in, and the account has to pass through the root to reach both
  // directories.
  set_mode("", 0755);
  set_mode("shared", 0755);
  std::vector<std::string> names{"rq"};
  // Covers the files directly in the store at this moment. One written later through `write`
  // belongs to the test's user again, so set up the store before this call.
  for (const std::string& name : list("rq")) names.push_back("rq/" + name);
  names.insert(names.end(), owned.begin(), owned.end());
  for (const std::string& name : names) {
    if (::chown(path(name).c_str(), user.user, user.group) != 0) return false;
  }
  // Set only after every `chown` has worked; a failure leaves later runs under the test's own
  // account.
  account = user;
  work_directory = "shared";
  environment["RSTORAGE"] = "../rq";
  return true;
}

std::vector<std::string> scratch::list(std::string_view directory) const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path(directory))) {
    names.push_back(entry.path().filename());
  }
  // The directory iterator promises no order.
  std::ranges::sort(names);
  return names;
}

unsigned scratch::mode(std::string_view name) const { return status_of(path(name)).st_mode & 0777; }

void scratch::set_mode(std::string_view name, unsigned mode) const {
  EXPECT_EQ(::chmod(path(name).c_str(), mode), 0);
}

std::uint32_t scratch::time(std::string_view name) const {
  return static_cast<std::uint32_t>(status_of(path(name)).st_mtime);
}

void scratch::set_time(std::string_view name, std::uint32_t time) const {
  const utimbuf times{time, time};
  EXPECT_EQ(::utime(path(name).c_str(), &times), 0);
}

std::vector<std::string> scratch::log() const {
  // "1991 Apr 07 09:05:03 " has 4+1+3+1+2+1+8+1 = 21 characters. The other one taken off below is
  // the "\r" at the end.
  constexpr std::size_t time_length = 21;
  std::vector<std::string> records;
  std::istringstream text(read_file(path("rq/rq.log")));
  for (std::string line; std::getline(text, line);) {
    EXPECT_THAT(line, testing::MatchesRegex("[0-9]{4} [A-Z][a-z]{2} [0-9]{2} [0-9:]{8} <.*\r"));
    records.push_back(line.substr(time_length, line.size() - time_length - 1));
  }
  return records;
}

std::string scratch::text_of(const std::string& module, const std::string& version) const {
  const std::string choice = version.empty() ? "" : " -v" + version;
  const outcome result = run("checkout -q -r -1 " + module + "=fetched.out" + choice);
  // A failed check-out becomes a text too, so the comparison in the test shows its status.
  std::string text = result.status == 0 ? read("fetched.out")
                                        : "(check-out gave " + std::to_string(result.status) + ")";
  remove("fetched.out");
  return text;
}

std::string scratch::check_in(const std::string& module, std::string_view text,
                              const std::string& options) const {
  // The outcome is ignored, since a first version has nothing to check out. The text is written
  // afterwards, over whatever this fetched.
  run("checkout -q -m " + module);
  write(module, text);
  return must("checkin " + module + ' ' + options);
}

// The mask belongs to the process and passes to children at the fork, so it also affects files the
// test writes itself. Nested scopes must end in reverse order.
umask_scope::umask_scope(unsigned mask) : old_(::umask(static_cast<mode_t>(mask))) {}

umask_scope::~umask_scope() { ::umask(static_cast<mode_t>(old_)); }

std::string lines_of(std::string_view words, std::string_view line_end) {
  std::string text;
  // Quoting works as in a command: "'a b' c" makes two lines.
  for (const std::string& word : split_command(words)) text.append(word).append(line_end);
  return text;
}

std::string numbered_lines(int count, std::string_view label) {
  std::string text;
  for (int i = 1; i <= count; ++i) text.append(label).append(" " + std::to_string(i) + "\n");
  return text;
}

std::string repeated(std::string_view text, std::size_t times) {
  std::string all;
  for (std::size_t i = 0; i < times; ++i) all += text;
  return all;
}

}  // namespace rq::test
