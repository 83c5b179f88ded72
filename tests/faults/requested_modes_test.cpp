// A change opens no file of the store wider than it was. A storage file that its creator made
// readable for the group alone stays so for the length of a change by a run whose umask would let
// everybody write: it becomes writable for its owner only, and its backup and the log get no more.
#include "tests/faults/sweep.h"

namespace rq::test {
namespace {

// The permission bits that a recorded call asks for, or nothing for a call that asks for none.
std::optional<unsigned> mode_in(const std::string& call) {
  const std::size_t at = call.rfind(" mode ");
  if (at == std::string::npos) return std::nullopt;
  return static_cast<unsigned>(std::stoul(call.substr(at + 6), nullptr, 8));
}

TEST(requested_modes, open_no_store_file_wider_than_its_owner_writing) {
  const struct {
    std::string command;
    std::string edit;  // written into the work file first
  } cases[] = {
      {"checkout m.txt"},
      {"checkin m.txt -cedited", "base\nedited\n"},
      {"maintain e m.txt -v1.0 -cfirst"},
      {"checkout m.txt"},
      {"maintain u m.txt -v1.2"},
  };
  const scratch s;
  {
    const umask_scope made(027);
    s.check_in("m.txt", "base\n");
    s.must("checkout -q m.txt");
    s.write("m.txt", "base\nmore\n");
    s.must("checkin -q m.txt");
  }
  ASSERT_EQ(s.mode("rq/m.&xt"), 0440U);
  ASSERT_EQ(s.mode("rq/rq.log"), 0440U);
  // What the file was, and writing for its owner.
  constexpr unsigned widest = 0640;

  const umask_scope everybody(0);
  for (const auto& [command, edit] : cases) {
    SCOPED_TRACE(command);
    if (!edit.empty()) s.write("m.txt", edit);
    outcome done;
    const std::vector<std::string> calls = recorded_calls(s, command, &done);
    ASSERT_EQ(done.status, 0) << done;
    int storage_changes = 0, log_changes = 0;
    for (const std::string& call : calls) {
      const std::string target = call.substr(call.find(' ') + 1);
      const std::optional<unsigned> mode = mode_in(call);
      if (!mode || !(target.starts_with("rq/") || target.starts_with(s.path("rq/")))) continue;
      EXPECT_EQ(*mode & ~widest, 0U) << call;
      if (call.starts_with("chmod ")) {
        storage_changes += static_cast<int>(target.find("m.&xt") != std::string::npos);
        log_changes += static_cast<int>(target.find("rq.log") != std::string::npos);
      }
    }
    EXPECT_GT(storage_changes, 0) << shown(calls);
    EXPECT_GT(log_changes, 0) << shown(calls);
    EXPECT_EQ(s.mode("rq/m.&xt"), 0440U);
    EXPECT_EQ(s.mode("rq/rq.log"), 0440U);
  }
}

}  // namespace
}  // namespace rq::test
