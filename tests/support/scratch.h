// A scratch directory with an empty store in it, and a way to run the real programs there.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace rq::test {

using namespace std::string_literals;
using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing::StartsWith;

// An account to run the programs as. Its ids need no entry in the user database.
struct user_account {
  unsigned user = 0;
  unsigned group = 0;  // its only group
};

struct outcome {
  int status = 0;  // 128 and the signal's number for a program that was killed
  std::string out;
  std::string err;

  bool operator==(const outcome&) const = default;
};

std::ostream& operator<<(std::ostream& stream, const outcome& result);

// The words of a command line: blanks separate them, except between single quotes, which go.
std::vector<std::string> split_command(std::string_view command);
// The lines of a text, without their newlines.
std::vector<std::string> lines_in(const std::string& text);
// An argument or environment vector over the texts, ended by a null pointer.
std::vector<char*> null_terminated(std::vector<std::string>& texts);

class scratch {
 public:
  scratch();
  scratch(const scratch&) = delete;
  scratch& operator=(const scratch&) = delete;
  ~scratch();

  // Runs one of our programs. Blanks separate the arguments, except between single quotes.
  outcome run(std::string_view command, std::string_view input = {}) const;
  // Runs `main` in a child process as if it were the program that `command` names.
  outcome run_here(int (*main)(int, char**), std::string_view command,
                   std::string_view input = {}) const;
  // Runs a bash script that has our programs on its path.
  outcome shell(const std::string& script) const;
  // Runs a command that must succeed without a complaint, and gives its output.
  std::string must(std::string_view command) const;

  std::string path(std::string_view name) const { return root_ / name; }
  bool exists(std::string_view name) const { return std::filesystem::exists(path(name)); }
  std::string read(std::string_view name) const;
  // Replaces the file, whatever its mode, and makes the directories on the way.
  void write(std::string_view name, std::string_view bytes) const;
  void remove(std::string_view name) const { std::filesystem::remove_all(path(name)); }
  std::vector<std::string> list(std::string_view directory) const;
  unsigned mode(std::string_view name) const;
  void set_mode(std::string_view name, unsigned mode) const;
  std::uint32_t time(std::string_view name) const;
  void set_time(std::string_view name, std::uint32_t time) const;

  void configure(std::string_view lines) const { write("rq/rq.cfg", lines); }
  // The log's records from their kind on, without the time in front.
  std::vector<std::string> log() const;
  // A version as it is stored, with no keyword expanded. Empty `version` is the latest.
  std::string text_of(const std::string& module, const std::string& version = "") const;
  // Checks `text` in as the module's first or next version.
  std::string check_in(const std::string& module, std::string_view text,
                       const std::string& options = "") const;

  // In the child that is about to become a program: takes on the account and goes to the
  // directory that the programs run in. False when either fails.
  [[nodiscard]] bool enter() const;

  // From now on the programs run as `user` in "shared", a directory that it may not write, over
  // the store in "rq". The store, its files and those named in `owned` become the account's.
  [[nodiscard]] bool work_where_nothing_can_be_added(const user_account& user,
                                                     std::initializer_list<std::string_view> owned);

  std::map<std::string, std::string> environment{{"USER", "ann"}, {"TZ", "UTC0"}};
  std::optional<user_account> account;  // needs root
  std::string work_directory;           // where the programs run, under the root

 private:
  outcome spawn(const std::string& program, std::vector<std::string> arguments,
                std::string_view input, int (*main_here)(int, char**) = nullptr) const;

  std::filesystem::path root_;
};

// Gives the programs that the test runs this umask, for as long as it lives.
class umask_scope {
 public:
  explicit umask_scope(unsigned mask);
  umask_scope(const umask_scope&) = delete;
  umask_scope& operator=(const umask_scope&) = delete;
  ~umask_scope();

 private:
  unsigned old_;
};

// "a b c" as three lines.
std::string lines_of(std::string_view words, std::string_view line_end = "\n");
// Lines that say `label` and their number.
std::string numbered_lines(int count, std::string_view label = "line");
std::string repeated(std::string_view text, std::size_t times);

}  // namespace rq::test
