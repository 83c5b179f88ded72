// What the fault sweeps share: running a program with a fault at its n-th file-changing call,
// counting and recording those calls, and a picture of the store that leaves out what no journal
// keeps (times, unused bytes, the log).
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/scratch.h"

namespace rq::test {

// `no_unnamed_files` refuses every file without a name, and every rename with flags, as some file
// systems do.
enum class fault { kill, fail_once, full_disk, no_unnamed_files };

// One operation to interrupt, as a row of a sweep's table.
struct changing_operation {
  std::string name;
  std::function<void(const scratch&)> prepare;
  std::string command;
  std::vector<std::string> modules;     // their files are opened after the fault
  std::string work_file = {};           // whose text the operation checks in
  bool may_stop_between_files = false;  // a second run finishes it
  bool kills_the_repair = true;         // false where another row's repair is the same
};

inline void PrintTo(const changing_operation& operation, std::ostream* stream) {
  *stream << operation.name;
}

// The operation again, to finish what a stopped run left; a check-out may then find the work file.
inline std::string rerun_of(const changing_operation& operation) {
  return operation.command.starts_with("checkout ") ? "checkout -m" + operation.command.substr(8)
                                                    : operation.command;
}

// The operations that change a store, each on a store that `prepare` builds.
const std::vector<changing_operation>& changing_operations();

// Runs one of our programs as `scratch::run` does, with the fault at its file-changing call
// number `at` (from 1; 0 runs it unharmed). `calls`, if given, gets the kind and target of each
// such call in turn, and the permission bits that a change of mode or a creation asks for.
outcome traced_run(const scratch& s, const std::string& command, fault kind, long at,
                   std::vector<std::string>* calls, const std::function<void()>& meanwhile = {});
outcome run_with_fault(const scratch& s, const std::string& command, fault kind, long at);
// Runs it unharmed, but holds it at the entry of its file-changing call number `at` while
// `meanwhile` runs, as another process could get in between: that call is made afterwards.
outcome run_held_at(const scratch& s, const std::string& command, long at,
                    const std::function<void()>& meanwhile);
std::vector<std::string> recorded_calls(const scratch& s, const std::string& command,
                                        outcome* result = nullptr);

// Opens each of the modules, as the next user would, and describes what the store then holds:
// its file names, and of each storage file its versions with their texts, numbers, comments,
// locks and flags; of other files their bytes.
class store_picture {
 public:
  std::string take(const scratch& s, const std::vector<std::string>& modules);
  // The command that opens a module; it repairs it when it has to.
  static std::string opening(const std::string& module);

 private:
  std::string describe_storage(const scratch& s, const std::string& file);
  std::map<std::string, std::string> described_;  // by the bytes of the storage file
};

// Copies the work files and the store of one scratch directory into another.
inline void copy_store(const scratch& from, const scratch& to) {
  for (const std::string& name : from.list(".")) {
    if (name != "rq") to.write(name, from.read(name));
  }
  for (const std::string& name : from.list("rq")) to.write("rq/" + name, from.read("rq/" + name));
}

inline std::string shown(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) all += line + '\n';
  return all;
}

}  // namespace rq::test
