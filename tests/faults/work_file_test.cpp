// A check-out that cannot deliver its text leaves the work file the user had, and no other file.
#include <regex>

#include "tests/faults/sweep.h"
#include "tests/support/fixture.h"

namespace rq::test {
namespace {

// The only version, with its header found but its text not: the head of its text block is
// damaged, and one of its counts.
void damage_the_text(const scratch& s) {
  std::string bytes = s.read("rq/a.%%c");
  for (const std::size_t i : {40, 60}) bytes[i] = static_cast<char>(~bytes[i]);
  s.write("rq/a.%%c", bytes);
}

TEST(failed_check_out, keeps_the_work_file_that_was_there) {
  const struct {
    const char* command;
    const char* output;
    unsigned mode;
  } cases[] = {{"checkout -m -r a.c", "a.c", 0644},
               {"checkout -m a.c", "a.c", 0644},
               {"checkout -r a.c", "a.c", 0444},
               {"checkout a.c", "a.c", 0444},
               {"checkout -r a.c=other.c", "other.c", 0644}};
  for (const auto& [command, output, mode] : cases) {
    SCOPED_TRACE(command + " over "s + std::to_string(mode));
    const scratch s;
    s.write("a.c", numbered_lines(40));
    s.must("checkin -q a.c");
    damage_the_text(s);
    s.write(output, "the user's own work\n");
    s.set_mode(output, mode);
    const outcome result = s.run(command);
    EXPECT_THAT(result.err, Not(IsEmpty())) << result;
    EXPECT_EQ(s.read(output), "the user's own work\n");
    EXPECT_EQ(s.mode(output), mode);
    EXPECT_THAT(s.list("."), ElementsAre(output, "rq"));
  }
}

// A program that must stop at once, in the middle of the text, leaves the earlier copy too.
TEST(failed_check_out, that_ends_the_program_keeps_the_work_file) {
  const scratch s;
  s.write("a.c", "$date$\n");
  s.must("checkin -q a.c");
  s.write("a.c", "an earlier copy\n");
  s.set_mode("a.c", 0444);
  s.configure("date_format %999999999999d day");
  EXPECT_EQ(s.run("checkout -q -r a.c").status, 114);
  EXPECT_EQ(s.read("a.c"), "an earlier copy\n");
  EXPECT_EQ(s.mode("a.c"), 0444);
  EXPECT_THAT(s.list("."), ElementsAre("a.c", "rq"));
}

TEST(failed_check_out, leaves_no_file_where_there_was_none) {
  const scratch s;
  s.write("a.c", numbered_lines(40));
  s.must("checkin -q a.c");
  damage_the_text(s);
  EXPECT_THAT(s.run("checkout -r a.c").err, Not(IsEmpty()));
  EXPECT_THAT(s.list("."), ElementsAre("rq"));
}

// Stopped at any call, or out of room from any call on, a check-out leaves its output exactly as
// it was or holding the whole new text with the mode it gives, and no file with a part of it.
TEST(stopped_check_out, leaves_the_output_as_it_was_or_whole) {
  const std::string earlier = "an earlier copy\n";
  const std::string text = numbered_lines(20000);
  const struct {
    const char* command;
    const char* output;
    unsigned mode_before;
    std::vector<unsigned> modes_after;
  } cases[] = {{"checkout -q -r a.c", "a.c", 0444, {0444}},
               {"checkout_small -q -r a.c", "a.c", 0444, {0444}},
               {"checkout -q -m a.c", "a.c", 0644, {0444, 0644}},
               {"checkout -q a.c", "a.c", 0444, {0444, 0644}},
               {"checkout -q -r a.c=other.c", "other.c", 0644, {0644}}};
  for (const auto& row : cases) {
    const auto& [command, output, mode_before, modes_after] = row;
    const auto prepare = [&text, &earlier, &row](const scratch& s) {
      s.write("a.c", text);
      s.must("checkin -q a.c");
      s.write(row.output, earlier);
      s.set_mode(row.output, row.mode_before);
    };
    const scratch counted;
    prepare(counted);
    const long calls = static_cast<long>(recorded_calls(counted, command).size());
    ASSERT_GT(calls, 5);
    for (long at = 1; at <= calls; ++at) {
      for (const fault kind : {fault::kill, fault::full_disk}) {
        SCOPED_TRACE(command + " with "s + (kind == fault::kill ? "a stop" : "a full disk") +
                     " at call " + std::to_string(at));
        const scratch s;
        prepare(s);
        const outcome result = run_with_fault(s, command, kind, at);
        if (s.read(output) == earlier) {
          EXPECT_EQ(s.mode(output), mode_before);
          EXPECT_NE(result.status, 0) << result;
        } else {
          EXPECT_EQ(s.read(output), text);
          EXPECT_THAT(modes_after, testing::Contains(s.mode(output)));
        }
        // A stop between naming the new text and putting it in place leaves it whole.
        for (const std::string& name : s.list(".")) {
          if (name != "rq" && name != output) {
            EXPECT_EQ(s.read(name), text) << name;
          }
        }
      }
    }
  }
}

// Where the file system has no files without a name, the new text and every temporary are made
// under a fresh name that nobody can guess, for this account alone, and no other name is touched.
TEST(check_out_without_unnamed_files, uses_fresh_private_names) {
  for (const std::string command :
       {"checkout -r a.c", "checkout -r a.c=-", "compare a.c -v1.0 a.c"}) {
    SCOPED_TRACE(command);
    const scratch s;
    s.write("a.c", "one\n");
    s.must("checkin -q a.c");
    s.write("a.c", "an earlier copy\n");
    s.set_mode("a.c", 0444);
    std::vector<std::string> calls;
    const outcome result = traced_run(s, command, fault::no_unnamed_files, 0, &calls);
    EXPECT_EQ(result.status, 0) << result;
    EXPECT_THAT(result.err, IsEmpty());
    // Besides the log, every file made is made under a fresh name, for its owner alone.
    const std::regex fresh(R"(create \.rq-[0-9a-f]{16} mode 600)");
    int fresh_names = 0;
    const std::string root = std::filesystem::path(s.path("a.c")).parent_path().string();
    for (std::string call : calls) {
      if (const std::size_t at = call.find(root); at != std::string::npos) {
        call.replace(at, root.size(), ".");
        if (call.starts_with("create ./")) call.erase(7, 2);
      }
      if (!call.starts_with("create ") || call == "create ." || call.starts_with("create . ") ||
          call.starts_with("create rq/")) {
        continue;
      }
      EXPECT_TRUE(std::regex_match(call, fresh)) << call;
      ++fresh_names;
    }
    EXPECT_EQ(fresh_names, 1) << shown(calls);
    EXPECT_THAT(s.list("."), ElementsAre("a.c", "rq"));
  }
}

// There, a temporary is made under a fresh name and loses it at once. When it cannot lose it, the
// run says so, as for any temporary it cannot have, and leaves no such name behind.
TEST(check_out_without_unnamed_files, reports_a_temporary_that_keeps_its_name) {
  const struct {
    const char* command;
    int nth;  // temporary of the run
    const char* message;
    int status;
  } cases[] = {
      {"checkout -r a.c=-", 1, "checkout: Unable to create a temporary file in .\n", 0},
      {"checkout -q -r a.c=-", 1, "", 108},
      // The new text, and then the old one of the file that is written in place.
      {"checkout -r a.c", 1, "checkout: Unable to create a temporary file in .\n", 0},
      {"checkout -r a.c", 2, "checkout: Unable to create a temporary file in .\n", 0},
      {"compare a.c -v1.0 a.c", 1, "compare: I/O error while processing differences\n", 0},
      {"checkin a.c=-", 1, "checkin: Unable to open redirect file -\n", 0},
  };
  for (const auto& row : cases) {
    const auto& [command, nth, message, status] = row;
    SCOPED_TRACE(command + " at temporary "s + std::to_string(nth));
    const auto prepare = [](const scratch& s) {
      s.write("a.c", "one\n");
      s.must("checkin -q a.c");
      s.write("a.c", "an earlier copy\n");
      s.set_mode("a.c", 0444);
      std::filesystem::create_hard_link(s.path("a.c"), s.path("b.c"));
    };
    const scratch counted;
    prepare(counted);
    std::vector<std::string> calls;
    static_cast<void>(traced_run(counted, command, fault::no_unnamed_files, 0, &calls));
    int seen = 0;
    const auto loses_name = std::ranges::find_if(calls, [&](const std::string& call) {
      return call.starts_with("unlink ") && call.find(".rq-") != std::string::npos &&
             ++seen == row.nth;
    });
    ASSERT_NE(loses_name, calls.end()) << shown(calls);

    const scratch s;
    prepare(s);
    const outcome result =
        traced_run(s, command, fault::no_unnamed_files, loses_name - calls.begin() + 1, nullptr);
    EXPECT_EQ(result.status, status) << result;
    if (*message != '\0') {
      EXPECT_THAT(result.err, HasSubstr(": Input/output error\n" + std::string(message))) << result;
    }
    EXPECT_EQ(s.read("a.c"), "an earlier copy\n");
    EXPECT_THAT(s.list("."), ElementsAre("a.c", "b.c", "rq"));
    for (const std::string& name : s.list("rq")) EXPECT_THAT(name, Not(StartsWith(".rq-")));
  }
}

// Such a file system still lets a group file be created, by a link that refuses a name in use.
TEST(group_file_without_unnamed_files, is_created) {
  const scratch s;
  s.write("a.c", "one\n");
  s.must("checkin -q a.c");
  std::vector<std::string> calls;
  const outcome result =
      traced_run(s, "maintain ga -fgtools a.c", fault::no_unnamed_files, 0, &calls);
  EXPECT_EQ(result.status, 0) << result << shown(calls);
  EXPECT_THAT(result.err, IsEmpty());
  EXPECT_EQ(s.read("rq/tools.grp"), "a.c\r\n");
  for (const std::string& name : s.list("rq")) EXPECT_THAT(name, Not(StartsWith(".rq-")));
}

// A work file with another link is written in place. Failed or stopped at any call, it holds its
// old text or the new one, and stays read-only; only a stop in the middle of the copy can leave a
// mixture, and only a stop between the two calls that open it can leave it writable.
TEST(stopped_check_out, in_place_keeps_the_old_text_or_the_new) {
  const struct {
    int old_lines;
    int new_lines;
  } cases[] = {{15000, 20000}, {20000, 15000}};
  for (const auto& [old_lines, new_lines] : cases) {
    const std::string earlier = numbered_lines(old_lines, "old");
    const std::string text = numbered_lines(new_lines);
    const auto prepare = [&](const scratch& s) {
      s.write("a.c", text);
      s.must("checkin -q a.c");
      s.write("a.c", earlier);
      s.set_mode("a.c", 0444);
      std::filesystem::create_hard_link(s.path("a.c"), s.path("b.c"));
    };
    const scratch counted;
    prepare(counted);
    const std::vector<std::string> calls = recorded_calls(counted, "checkout -q -r a.c");
    ASSERT_EQ(counted.read("a.c"), text);
    ASSERT_GT(calls.size(), 5U);
    for (std::size_t at = 1; at <= calls.size(); ++at) {
      const std::string& call = calls[at - 1];
      const bool changes_the_file =
          (call.starts_with("write ") && call.find("/a.c at ") != std::string::npos) ||
          call.starts_with("truncate ");
      for (const fault kind : {fault::kill, fault::fail_once, fault::full_disk}) {
        SCOPED_TRACE(std::to_string(old_lines) + " lines, " +
                     (kind == fault::kill        ? "a stop"
                      : kind == fault::fail_once ? "a failure"
                                                 : "a full disk") +
                     " at " + call);
        const scratch s;
        prepare(s);
        const outcome result = run_with_fault(s, "checkout -q -r a.c", kind, static_cast<long>(at));
        const std::string left = s.read("a.c");
        EXPECT_EQ(s.read("b.c"), left);
        if (left == earlier) {
          EXPECT_NE(result.status, 0) << result;
        } else if (left != text) {
          // A disk that refuses even the blocks the old text had is only the tracer's: the
          // failure to put it back is reported.
          EXPECT_TRUE(changes_the_file && kind != fault::fail_once) << "a mixture";
          if (kind == fault::full_disk) {
            EXPECT_EQ(result.status, 105) << result;
          }
        }
        // A mode that could not be given back at once is given again later.
        if (s.mode("a.c") != 0444) {
          EXPECT_TRUE(call.starts_with("chmod ") && kind == fault::kill) << s.mode("a.c");
        }
        EXPECT_THAT(s.list("."), ElementsAre("a.c", "b.c", "rq"));
      }
    }
  }
}

// A file written in place is the one that was looked at. Put a link to some other file in its
// place before the first byte is written, and that other file is never written nor made readable:
// the run either refuses the file or writes the one it looked at, which is still there as b.c.
TEST(check_out_in_place, never_writes_a_link_put_in_the_file_s_place) {
  const std::string text = numbered_lines(50);
  const std::string secret = "root's own\n";
  const auto prepare = [&](const scratch& s) {
    s.write("a.c", text);
    s.must("checkin -q a.c");
    s.write("a.c", "an earlier copy\n");
    s.set_mode("a.c", 0444);
    std::filesystem::create_hard_link(s.path("a.c"), s.path("b.c"));
    std::filesystem::create_directory(s.path("hidden"));
    s.write("hidden/secret.c", secret);
    s.set_mode("hidden/secret.c", 0600);
    s.set_mode("hidden", 0700);
  };
  // The first call that changes a mode, besides the log's: the copy in place is about to start.
  const std::string command = "checkout -r a.c";
  const scratch counted;
  prepare(counted);
  const std::vector<std::string> calls = recorded_calls(counted, command);
  ASSERT_EQ(counted.read("b.c"), text);
  const auto first_chmod = std::ranges::find_if(calls, [](const std::string& call) {
    return call.starts_with("chmod ") && call.find("/rq/rq.log") == std::string::npos;
  });
  ASSERT_NE(first_chmod, calls.end()) << shown(calls);

  const scratch s;
  prepare(s);
  const outcome result = run_held_at(s, command, first_chmod - calls.begin() + 1, [&] {
    std::filesystem::remove(s.path("a.c"));
    std::filesystem::create_symlink("hidden/secret.c", s.path("a.c"));
  });
  ASSERT_TRUE(std::filesystem::is_symlink(s.path("a.c")));
  EXPECT_EQ(s.read("hidden/secret.c"), secret);
  EXPECT_EQ(s.mode("hidden/secret.c"), 0600U);
  EXPECT_EQ(result.status, 0);
  if (result.err.empty()) {
    EXPECT_EQ(s.read("b.c"), text) << result;
  } else {
    EXPECT_THAT(result.err, HasSubstr("checkout: Unable to open work file a.c\n"));
    EXPECT_EQ(s.read("b.c"), "an earlier copy\n");
  }
  EXPECT_THAT(s.list("."), ElementsAre("a.c", "b.c", "hidden", "rq"));
}

}  // namespace
}  // namespace rq::test
