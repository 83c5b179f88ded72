// A program killed at any of its file-changing calls, and then its repair killed at any of its
// own, leaves each module wholly as it was or wholly as the finished run would have left it.
#include <csignal>
#include <iostream>

#include "tests/faults/sweep.h"

namespace rq::test {
namespace {

constexpr int killed = 128 + SIGKILL;

// Each operation's kill points are shared out among this many test entries, which can run side by
// side: entry `part` takes the points part + 1, part + 1 + parts, and so on.
constexpr long parts = 8;

struct sweep_part {
  const changing_operation& operation;
  long part = 0;
};

void PrintTo(const sweep_part& row, std::ostream* stream) {
  *stream << row.operation.name << ", part " << row.part + 1 << " of " << parts;
}

std::vector<sweep_part> every_part() {
  std::vector<sweep_part> rows;
  for (const changing_operation& operation : changing_operations()) {
    for (long part = 0; part < parts; ++part) rows.push_back({operation, part});
  }
  return rows;
}

class killed_anywhere : public testing::TestWithParam<sweep_part> {
 protected:
  // The operation of this entry, for the steps below, which serve every part alike.
  static const changing_operation& GetParam() { return TestWithParam::GetParam().operation; }

  // The pictures before and after an unharmed run, and the number of calls it makes.
  void SetUp() override {
    const changing_operation& operation = GetParam();
    {
      const scratch untouched;
      operation.prepare(untouched);
      before_ = pictures_.take(untouched, operation.modules);
    }
    scratch s;
    operation.prepare(s);
    outcome done;
    calls_ = static_cast<long>(recorded_calls(s, operation.command, &done).size());
    ASSERT_EQ(done.status, 0) << done;
    after_ = pictures_.take(s, operation.modules);
    ASSERT_NE(before_, after_);
  }

  // Runs the operation on a fresh store, killed at call `at`; gives the text it was checking in.
  static std::string killed_at(scratch& s, long at) {
    const changing_operation& operation = GetParam();
    operation.prepare(s);
    std::string text = operation.work_file.empty() ? "" : s.read(operation.work_file);
    EXPECT_EQ(run_with_fault(s, operation.command, fault::kill, at).status, killed);
    return text;
  }

  // Whether the store is as before or after; a check-in's text must then be somewhere.
  bool expect_whole(const scratch& s, const std::string& text) {
    const changing_operation& operation = GetParam();
    const std::string now = pictures_.take(s, operation.modules);
    if (now == before_ && !operation.work_file.empty()) {
      EXPECT_EQ(s.read(operation.work_file), text);
    }
    if (now == before_ || now == after_) return now == before_;
    EXPECT_TRUE(operation.may_stop_between_files) << now << "--- not as before:\n"
                                                  << before_ << "--- nor as after:\n"
                                                  << after_;
    return true;
  }

  // The next run of the operation finishes what the killed one had not done.
  void expect_rerun_finishes(scratch& s) {
    const changing_operation& operation = GetParam();
    const outcome again = s.run(rerun_of(operation));
    EXPECT_EQ(again.status, 0) << again;
    EXPECT_EQ(pictures_.take(s, operation.modules), after_);
  }

  // A backup beside a clean file is only deleted, which is not worth a sweep of its own.
  static bool has_pending_change(const scratch& s) {
    for (const std::string& name : s.list("rq")) {
      const std::string bytes = s.read("rq/" + name);
      if (bytes.starts_with("KTMC") && bytes.size() > 4 && bytes[4] != 0) return true;
    }
    return false;
  }

  store_picture pictures_;
  std::string before_, after_;
  long calls_ = 0;
};

TEST_P(killed_anywhere, leaves_each_module_as_before_or_after) {
  const changing_operation& operation = GetParam();
  const long part = TestWithParam::GetParam().part;
  long repairs_killed = 0;
  for (long at = part + 1; at <= calls_; at += parts) {
    SCOPED_TRACE("killed at call " + std::to_string(at));
    scratch s;
    const std::string text = killed_at(s, at);
    const bool is_pending = operation.kills_the_repair && has_pending_change(s);

    // Each module's repair, killed at each of its own calls but those on the log, with the
    // modules opened in their order.
    for (std::size_t module = 0; is_pending && module < operation.modules.size(); ++module) {
      const std::string opening = store_picture::opening(operation.modules[module]);
      // A fresh store killed at `at`, with the modules before this one opened.
      const auto up_to_the_repair = [&](scratch& repaired) {
        (void)killed_at(repaired, at);
        for (std::size_t earlier = 0; earlier < module; ++earlier) {
          (void)repaired.run(store_picture::opening(operation.modules[earlier]));
        }
      };
      scratch recorded;
      up_to_the_repair(recorded);
      const std::vector<std::string> calls = recorded_calls(recorded, opening);
      for (std::size_t call = 0; call < calls.size(); ++call) {
        if (calls[call].find("rq.log") != std::string::npos) continue;
        SCOPED_TRACE(operation.modules[module] + "'s repair killed at " + calls[call]);
        scratch repaired;
        up_to_the_repair(repaired);
        const auto repair_at = static_cast<long>(call + 1);
        EXPECT_EQ(run_with_fault(repaired, opening, fault::kill, repair_at).status, killed);
        ++repairs_killed;
        (void)expect_whole(repaired, text);
      }
    }

    if (expect_whole(s, text)) expect_rerun_finishes(s);
  }
  std::cout << operation.name << ", part " << part + 1 << " of " << parts << ": " << calls_
            << " kill points in all, " << repairs_killed << " repairs killed\n";
}

INSTANTIATE_TEST_SUITE_P(each_operation, killed_anywhere, testing::ValuesIn(every_part()),
                         [](const auto& row) {
                           return row.param.operation.name + "_" +
                                  std::to_string(row.param.part + 1) + "_of_" +
                                  std::to_string(parts);
                         });

}  // namespace
}  // namespace rq::test
