// What a power cut can leave depends on the order in which writes, syncs and directory changes
// reach the disk. From the recorded calls of each operation: the journal and its directory entry
// are durable before the state byte is set, the state byte before the change, the change before
// the clean state, and the clean state before the backup or the work file goes. A storage file that
// has moved to a new name is the exception: its backup, which nothing would find beside a clean
// file, goes first, once the move is durable. A replacement is durable before it takes the old
// file's name, and a storage, group or release file that a run deletes is gone for good before the
// run ends.
#include <set>
#include <sstream>

#include "tests/faults/sweep.h"

namespace rq::test {
namespace {

struct call {
  std::string kind, path, second_path;
  std::size_t offset = 0, length = 0;
  int byte = -1;
};

call parsed(const std::string& line, const std::string& root) {
  std::istringstream words(line);
  call c;
  words >> c.kind >> c.path;
  if (c.kind == "rename") words >> c.second_path;
  for (std::string word; words >> word;) {
    if (word == "at") words >> c.offset;
    if (word == "length") words >> c.length;
    if (word == "byte") words >> c.byte;
  }
  for (std::string* path : {&c.path, &c.second_path}) {
    if (path->starts_with(root)) path->erase(0, root.size());
    if (path->empty()) *path = ".";
  }
  return c;
}

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

bool is_storage(const std::string& path) { return path.find(".%%") != std::string::npos; }

bool is_list(const std::string& path) { return path.ends_with(".grp") || path.ends_with(".rel"); }

// The files and directories whose latest changes a power cut could still undo.
class disk_model {
 public:
  // `existing` are the files there before the run.
  disk_model(std::string work_file, std::set<std::string> existing)
      : work_file_(std::move(work_file)), created_(std::move(existing)) {}

  void apply(const call& c) {
    SCOPED_TRACE(c.kind + ' ' + c.path + ' ' + c.second_path);
    const bool is_state_byte = is_storage(c.path) && c.offset == 4 && c.length == 1;
    if (c.kind == "write" && is_state_byte && c.byte != 0) {
      const std::string backup = c.path.substr(0, c.path.find(".%%")) + ".bak";
      EXPECT_TRUE(created_.contains(backup)) << "a state without its journal";
      expect_durable(backup);
      expect_durable_entries(directory_of(backup));
      changing_.insert(c.path);
    } else if (c.kind == "write" && is_state_byte) {
      expect_durable(c.path);
      for (const std::string& list : unsynced_) EXPECT_FALSE(is_list(list)) << list;
      expect_durable_entries(directory_of(c.path));
      changing_.erase(c.path);
      changed_.erase(c.path);
      cleaned_.insert(c.path);
    } else if ((c.kind == "write" || c.kind == "truncate") && changing_.contains(c.path)) {
      expect_durable(c.path);  // the state byte, before the first change
      changing_.erase(c.path);
      changed_.insert(c.path);
    }
    if (c.kind == "unlink" && (c.path.ends_with(".bak") || c.path == work_file_)) {
      for (const std::string& storage : cleaned_) expect_durable(storage);
      for (const std::string& storage : changing_) ADD_FAILURE() << storage << " is not clean";
      for (const std::string& storage : changed_) {
        if (moved_.contains(storage)) {
          expect_durable(storage);
        } else {
          ADD_FAILURE() << storage << " is not clean";
        }
      }
      expect_durable_entries("rq");
    }
    record(c);
  }

  // A deleted module that came back would be out of the groups that it had already left.
  void expect_deletions_durable() const {
    for (const std::string& path : deleted_) ADD_FAILURE() << "the deletion of " << path;
  }

 private:
  void record(const call& c) {
    if (c.kind == "write" || c.kind == "truncate") unsynced_.insert(c.path);
    if (c.kind == "create") {
      created_.insert(c.path);
      unsynced_.insert(c.path);
      unsynced_entries_.insert(directory_of(c.path));
    }
    // A deletion that a power cut undoes brings back a stale backup, which the next open deletes,
    // or a work file that the store holds anyway.
    if (c.kind == "rename") {
      // Only a file that was there before has a text to lose.
      if (created_.contains(c.second_path)) {
        EXPECT_FALSE(unsynced_.contains(c.path))
            << c.path << " replaces a file before it is durable";
      }
      unsynced_entries_.insert(directory_of(c.second_path));
      if (changing_.erase(c.path) > 0) changing_.insert(c.second_path);
      if (changed_.erase(c.path) > 0) {
        changed_.insert(c.second_path);
        moved_.insert(c.second_path);
      }
      created_.insert(c.second_path);
    }
    if (c.kind == "unlink" && (is_storage(c.path) || is_list(c.path))) deleted_.insert(c.path);
    if (c.kind == "sync") {
      unsynced_.erase(c.path);
      unsynced_entries_.erase(c.path);
      std::erase_if(deleted_,
                    [&](const std::string& path) { return directory_of(path) == c.path; });
    }
  }

  void expect_durable(const std::string& path) const {
    EXPECT_FALSE(unsynced_.contains(path)) << path << " is not yet durable";
  }
  void expect_durable_entries(const std::string& directory) const {
    EXPECT_FALSE(unsynced_entries_.contains(directory)) << "the entries of " << directory;
  }

  std::string work_file_;
  std::set<std::string> unsynced_, unsynced_entries_;
  std::set<std::string> created_;  // or there before
  std::set<std::string> deleted_;  // whose directories are not yet durable
  // Storage files by stage: state set, change begun, state cleared.
  std::set<std::string> changing_, changed_, cleaned_;
  std::set<std::string> moved_;  // to a new name while changed
};

class power_cut : public testing::TestWithParam<changing_operation> {};

TEST_P(power_cut, finds_each_step_durable_before_the_next) {
  const changing_operation& operation = GetParam();
  const scratch s;
  operation.prepare(s);
  std::set<std::string> existing;
  for (const std::string& name : s.list(".")) existing.insert(name);
  for (const std::string& name : s.list("rq")) existing.insert("rq/" + name);
  outcome done;
  const std::vector<std::string> calls = recorded_calls(s, operation.command, &done);
  ASSERT_EQ(done.status, 0) << done;
  disk_model disk(operation.work_file, std::move(existing));
  for (const std::string& line : calls) {
    // The log is not journalled, and it is opened to be created whether it exists or not.
    if (line.find("rq.log") == std::string::npos) disk.apply(parsed(line, s.path("")));
  }
  disk.expect_deletions_durable();
}

INSTANTIATE_TEST_SUITE_P(each_operation, power_cut, testing::ValuesIn(changing_operations()),
                         [](const auto& row) { return row.param.name; });

}  // namespace
}  // namespace rq::test
