#include "tests/faults/sweep.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "tests/maintain/stored_file.h"

namespace rq::test {
namespace {

std::string described_sequences(const std::string& bytes) {
  std::string description;
  for (const stored_sequence& sequence : read_sequences(bytes)) {
    description += "sequence " + sequence.words + " of " + std::to_string(sequence.word_count) +
                   " words, " + std::to_string(sequence.text_size) + " bytes, owner '" +
                   sequence.owner + "', flags " + std::to_string(sequence.flags) + "\n";
    for (const stored_header& v : sequence.versions) {
      description += "  " + v.number + (v.lock_time != 0 ? " locked " : " ") +
                     std::to_string(v.text_size) + ' ' + std::to_string(v.line_count) + ' ' +
                     std::to_string(v.changed_lines) + ' ' + std::to_string(v.deleted_lines) + ' ' +
                     (v.branch_pointer != 0 ? "branch " : "") + v.author + " '" + v.comment + "'\n";
    }
  }
  return description;
}

// A roll-back puts a member back at the end of its group or release.
std::string members(const std::string& list) {
  std::vector<std::string> lines = lines_in(list);
  std::ranges::sort(lines);
  return shown(lines);
}

}  // namespace

outcome run_with_fault(const scratch& s, const std::string& command, fault kind, long at) {
  return traced_run(s, command, kind, at, nullptr);
}

outcome run_held_at(const scratch& s, const std::string& command, long at,
                    const std::function<void()>& meanwhile) {
  return traced_run(s, command, fault::kill, at, nullptr, meanwhile);
}

std::vector<std::string> recorded_calls(const scratch& s, const std::string& command,
                                        outcome* result) {
  std::vector<std::string> calls;
  const outcome done = traced_run(s, command, fault::kill, 0, &calls);
  if (result != nullptr) *result = done;
  return calls;
}

std::string store_picture::opening(const std::string& module) {
  return "checkout -q -r -1 " + module + "=fetched.out";
}

std::string store_picture::take(const scratch& s, const std::vector<std::string>& modules) {
  for (const std::string& module : modules) {
    (void)s.run(opening(module));
    s.remove("fetched.out");
  }
  std::string picture;
  const std::vector<std::string> names = s.list("rq");
  for (std::string name : names) {
    // A draft is never read, and the next edit of its file replaces it.
    if (name == "rq.log" || name.ends_with(".draft")) continue;
    // Opening a file settles the backup beside it, so one that is still there after the modules
    // were opened is one that no run would ever delete.
    if (name.ends_with(".bak")) {
      picture += "--- " + name + " left behind\n";
      continue;
    }
    const std::string bytes = s.read("rq/" + name);
    // The next access of a group or release takes its copy in place of a missing file, and
    // deletes the copy of a file that is there.
    if (name.ends_with("bk")) {
      name.replace(name.size() - 2, 2, name.ends_with(".gbk") ? "rp" : "el");
      if (std::ranges::binary_search(names, name)) continue;
    }
    picture += "--- " + name + "\n" +
               (bytes.starts_with("KTMC") ? describe_storage(s, "rq/" + name) : members(bytes));
  }
  return picture;
}

std::string store_picture::describe_storage(const scratch& s, const std::string& file) {
  const std::string bytes = s.read(file);
  if (const auto known = described_.find(bytes); known != described_.end()) return known->second;

  std::string description = "state " + std::to_string(bytes.size() > 4 ? bytes[4] : -1) + "\n";
  try {
    const std::string module = bytes.substr(6, bytes.find('\0', 6) - 6);
    description += "module " + module + "\n" + described_sequences(bytes);
    for (const stored_sequence& sequence : read_sequences(bytes)) {
      for (const stored_header& version : sequence.versions) {
        description += "text of " + version.number + ":\n" + s.text_of(module, version.number);
      }
    }
  } catch (const std::out_of_range&) {
    description += "(unreadable)\n";
  }
  described_.emplace(bytes, description);
  return description;
}

}  // namespace rq::test
