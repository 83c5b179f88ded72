// A write, sync, truncate, rename or create that fails, once or from then on as on a full disk, is
// reported; nothing claims a success that did not happen; the store is as before or as after; and
// no temporary file is left.
#include <algorithm>
#include <iostream>

#include "tests/faults/sweep.h"

namespace rq::test {
namespace {

bool may_fail(const std::string& call) {
  for (const char* kind : {"write ", "sync ", "truncate ", "rename ", "create "}) {
    if (call.starts_with(kind)) return true;
  }
  return false;
}

// The log is the one file whose failures the programs pass over in silence.
bool is_on_the_log(const std::string& call) { return call.find("rq.log") != std::string::npos; }

// An unnamed temporary is made in a directory; when that fails once, the next place takes it.
bool makes_a_temporary(const std::string& call) {
  const std::string_view made = std::string_view(call).substr(0, call.find(" mode "));
  return made == "create rq" || made == "create .";
}

std::vector<std::string> all_files(const scratch& s) {
  std::vector<std::string> names;
  for (const std::string& name : s.list(".")) {
    if (name != "rq") names.push_back(name);
  }
  for (const std::string& name : s.list("rq")) names.push_back("rq/" + name);
  return names;
}

class failing_anywhere : public testing::TestWithParam<changing_operation> {
 protected:
  void SetUp() override {
    const changing_operation& operation = GetParam();
    {
      const scratch untouched;
      operation.prepare(untouched);
      files_before_ = all_files(untouched);
      before_ = pictures_.take(untouched, operation.modules);
    }
    const scratch s;
    operation.prepare(s);
    outcome done;
    calls_ = recorded_calls(s, operation.command, &done);
    ASSERT_EQ(done.status, 0) << done;
    for (const std::string& line : {done.out, done.err}) {
      for (std::string_view rest = line; !rest.empty();) {
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        success_lines_.emplace_back(rest.substr(0, end));
        rest.remove_prefix(std::min(end + 1, rest.size()));
      }
    }
    files_after_ = all_files(s);
    after_ = pictures_.take(s, operation.modules);
  }

  // Whether a file is one that the operation, whole or undone, leaves; a backup may wait for the
  // next opener when the roll-back could not write either.
  bool is_expected(const std::string& name) const {
    return std::ranges::count(files_before_, name) + std::ranges::count(files_after_, name) > 0 ||
           name.ends_with(".bak") || name == "rq/rq.log";
  }

  void expect_sound_after(fault kind, long at) {
    const changing_operation& operation = GetParam();
    const std::string& call = calls_[static_cast<std::size_t>(at - 1)];
    SCOPED_TRACE((kind == fault::full_disk ? "full disk from " : "failed ") + call);
    const scratch s;
    operation.prepare(s);
    const std::string text = operation.work_file.empty() ? "" : s.read(operation.work_file);
    const outcome result = run_with_fault(s, operation.command, kind, at);

    if (!is_on_the_log(call) && !(kind == fault::fail_once && makes_a_temporary(call))) {
      EXPECT_THAT(result.err, Not(IsEmpty())) << result;
    }
    for (const std::string& name : all_files(s)) {
      EXPECT_TRUE(is_expected(name)) << name;
    }
    const std::string now = pictures_.take(s, operation.modules);
    if (now == before_) {
      for (const std::string& line : success_lines_) {
        EXPECT_THAT(result.out + result.err, Not(HasSubstr(line))) << result;
      }
      if (!operation.work_file.empty()) {
        EXPECT_EQ(s.read(operation.work_file), text);
      }
    } else if (now != after_) {
      ASSERT_TRUE(operation.may_stop_between_files) << now << "--- not as before:\n"
                                                    << before_ << "--- nor as after:\n"
                                                    << after_;
    }
    if (now != after_) {
      const outcome again = s.run(rerun_of(operation));
      EXPECT_EQ(again.status, 0) << again;
      EXPECT_EQ(pictures_.take(s, operation.modules), after_);
    }
  }

  store_picture pictures_;
  std::string before_, after_;
  std::vector<std::string> files_before_, files_after_;
  std::vector<std::string> calls_;
  std::vector<std::string> success_lines_;
};

TEST_P(failing_anywhere, is_reported_and_leaves_each_module_as_before_or_after) {
  long failed = 0;
  for (long at = 1; at <= static_cast<long>(calls_.size()); ++at) {
    if (!may_fail(calls_[static_cast<std::size_t>(at - 1)])) continue;
    for (const fault kind : {fault::fail_once, fault::full_disk}) {
      expect_sound_after(kind, at);
      ++failed;
    }
  }
  std::cout << GetParam().name << ": " << failed << " failed calls\n";
}

// A rewrite keeps the whole storage file in its backup; when that copy fails, the copy says why
// and nothing else is claimed, and the store is as it was.
TEST(backup_of_a_rewrite, that_cannot_be_written_is_a_failed_copy) {
  for (const std::string command : {"maintain c a.c", "maintain c -q a.c"}) {
    SCOPED_TRACE(command);
    // Large enough that the copy writes part of it before its end.
    const auto prepare = [](const scratch& s) {
      s.write("a.c", numbered_lines(20000));
      s.must("checkin -q a.c");
    };
    const scratch recorded;
    prepare(recorded);
    const std::vector<std::string> calls = recorded_calls(recorded, command);
    const auto copy = std::ranges::find_if(calls, [](const std::string& call) {
      return call.starts_with("write ") && call.find("/rq/a.bak ") != std::string::npos;
    });
    ASSERT_NE(copy, calls.end()) << shown(calls);

    const scratch s;
    prepare(s);
    const std::string before = s.read("rq/a.%%c");
    const outcome result = run_with_fault(s, command, fault::fail_once, copy - calls.begin() + 1);
    if (command.find("-q") != std::string::npos) {
      EXPECT_EQ(result.status, 105) << result;
    } else {
      EXPECT_THAT(result.err, HasSubstr("I/O error while copying a.c")) << result;
      EXPECT_THAT(result.err, Not(HasSubstr("backup"))) << result;
    }
    EXPECT_EQ(s.read("rq/a.%%c"), before);
    EXPECT_FALSE(s.exists("rq/a.bak"));
  }
}

INSTANTIATE_TEST_SUITE_P(each_operation, failing_anywhere, testing::ValuesIn(changing_operations()),
                         [](const auto& row) { return row.param.name; });

}  // namespace
}  // namespace rq::test
