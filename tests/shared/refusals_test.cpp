// What another account's files refuse a run, and that the run says so: a log record that cannot
// be appended, a release file that cannot be read, a copy of a group file that cannot be removed.
// Each refusal names its cause; none passes for a success.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "tests/shared/shared_store.h"
#include "tests/support/scratch.h"

namespace rq::test {
namespace {

class refusals : public testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "switching accounts needs root";
    share_store(s, 02775, accounts);
  }

  // Runs the programs from now on as `name`, in a work directory of its own.
  void as(const std::string& name) {
    s.account = accounts.at(name);
    s.work_directory = name;
    s.environment["USER"] = name;
    s.environment["RSTORAGE"] = "../rq";
  }

  void give(const std::string& name, const user_account& owner) const {
    ASSERT_EQ(::chown(s.path(name).c_str(), owner.user, owner.group), 0) << name;
  }

  const std::map<std::string, user_account> accounts{{"ann", ann}, {"bob", bob}};
  scratch s;
};

// Reads a pipe in a process of its own, and holds it open for writing too until `finish`, so that
// a run's writer never waits to open it and only waits while the pipe is full. `on_first_bytes`
// runs in the reading process once the run has begun to write.
class pipe_reader {
 public:
  pipe_reader(const std::string& path, const std::function<void()>& on_first_bytes)
      : reading_end_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)),
        writing_end_(::open(path.c_str(), O_WRONLY | O_CLOEXEC)),
        delivered_(::memfd_create("delivered", MFD_CLOEXEC)),
        reader_(::fork()) {
    if (reader_ == 0) {
      ::close(writing_end_);
      ::fcntl(reading_end_, F_SETFL, 0);  // to wait for the writers from now on
      std::array<char, 4096> piece{};
      bool is_first = true;
      for (ssize_t count = 0; (count = ::read(reading_end_, piece.data(), piece.size())) > 0;) {
        if (std::exchange(is_first, false)) on_first_bytes();
        if (::write(delivered_, piece.data(), static_cast<std::size_t>(count)) != count) break;
      }
      ::_exit(0);
    }
    ::close(reading_end_);
  }
  pipe_reader(const pipe_reader&) = delete;
  pipe_reader& operator=(const pipe_reader&) = delete;
  ~pipe_reader() {
    static_cast<void>(finish());
    ::close(delivered_);
  }

  // What came through, once every other writer has gone.
  std::string finish() {
    if (reader_ > 0) {
      ::close(writing_end_);
      ::waitpid(reader_, nullptr, 0);
      reader_ = -1;
    }
    std::ostringstream bytes;
    bytes << std::ifstream("/proc/self/fd/" + std::to_string(delivered_)).rdbuf();
    return bytes.str();
  }

 private:
  int reading_end_;
  int writing_end_;
  int delivered_;
  pid_t reader_;
};

// While the log's owner has it open to the group, another account's run starts with logging. The
// owner's run then ends and makes the log read-only again, and a sticky store forbids taking it
// over: the record that cannot be appended says that logging is off, once in the run.
TEST_F(refusals, a_record_that_cannot_be_appended_disables_logging) {
  s.set_mode("rq", 01777);
  as("ann");
  // More than a pipe holds, so that the check-out is still delivering when the log changes.
  const std::string m_text = numbered_lines(40000, "m"), n_text = numbered_lines(40000, "n");
  s.write("ann/m.txt", m_text);
  s.write("ann/n.txt", n_text);
  s.must("checkin m.txt n.txt");
  const std::string log_before = s.read("rq/rq.log");
  s.set_mode("rq/rq.log", 0664);  // as while the owner's run has it

  as("bob");
  ASSERT_EQ(::mkfifo(s.path("bob/pipe").c_str(), 0600), 0);
  give("bob/pipe", bob);
  outcome result;
  std::string delivered;
  {
    const std::string log = s.path("rq/rq.log");
    pipe_reader reader(s.path("bob/pipe"), [&] { ::chmod(log.c_str(), 0444); });
    result = s.run("checkout -r m.txt=pipe n.txt=pipe");
    delivered = reader.finish();
  }
  EXPECT_TRUE(delivered == m_text + n_text) << delivered.size() << " bytes delivered";
  EXPECT_EQ(result, (outcome{0,
                             "checkout: Module m.txt, version 1.0 extracted\n"
                             "checkout: Module n.txt, version 1.0 extracted\n",
                             "checkout: Operation not permitted\ncheckout: Logging disabled\n"}));
  EXPECT_EQ(s.read("rq/rq.log"), log_before);
}

// A release that its owner keeps to itself lists another module. Each command that must first know
// which releases name m.txt is refused, and says which file it could not read and why.
TEST_F(refusals, a_release_file_that_cannot_be_read_is_named) {
  const std::string cause =
      "maintain: Permission denied\n"
      "maintain: Error processing group/release file ../rq\\r1.rel\n";
  const struct {
    std::string command;
    std::string err;
    int quiet_status;
  } cases[] = {
      {"maintain p m.txt -v1.1", cause + "maintain: Unable to purge m.txt\n", 109},
      {"maintain d m.txt", cause + "maintain: Unable to delete m.txt\n", 117},
      {"maintain r m.txt k.txt", cause + "maintain: Unable to rename m.txt\n", 117},
      {"maintain n m.txt -v1.2=1.5", cause + "maintain: Unable to renumber m.txt\n", 117},
  };
  as("ann");
  s.write("ann/n.txt", "n\n");
  s.must("checkin -q n.txt");
  s.write("ann/m.txt", "one\n");
  s.must("checkin -q m.txt");
  for (const char* text : {"one\ntwo\n", "one\ntwo\nthree\n"}) {
    s.must("checkout -q m.txt");
    s.write("ann/m.txt", text);
    s.must("checkin -q m.txt");
  }
  {
    const umask_scope private_files(077);
    s.must("maintain ra -q -frr1 n.txt");
  }
  ASSERT_EQ(s.mode("rq/r1.rel"), 0600U);
  const std::string stored = s.read("rq/m.&xt");

  as("bob");
  for (const auto& [command, err, quiet_status] : cases) {
    SCOPED_TRACE(command);
    EXPECT_EQ(s.run(command), (outcome{0, "", err}));
    EXPECT_EQ(s.run(command + " -q"), (outcome{quiet_status, "", ""}));
    EXPECT_EQ(s.read("rq/m.&xt"), stored);
    EXPECT_FALSE(s.exists("rq/k.&xt"));
  }
}

// A removal by another account, stopped after it wrote its copy of g1 (or of r1), left that copy
// beside bob's file in a sticky store, where bob may not remove it. Bob's commands that must change
// the file say which copy is in the way and who can repair it; once the copy's owner has used the
// file, they go through.
TEST_F(refusals, a_stale_copy_of_another_account_is_named) {
  const auto in_the_way = [](const std::string& holder, const std::string& copy) {
    return "maintain: Operation not permitted\n"
           "maintain: Stale copy ../rq\\" +
           copy + " of group/release " + holder +
           " is in the way; its owner's next run repairs it\n";
  };
  const std::string group = in_the_way("g1", "g1.gbk"), release = in_the_way("r1", "r1.rbk");
  const struct {
    std::string command;
    std::string copy;  // in the way
    outcome refused, done;
  } cases[] = {
      {"maintain gd -fgg1 n.txt",
       "g1.gbk",
       {0, "", group + "maintain: Unable to delete n.txt from group/release g1\n"},
       {0, "maintain: Module n.txt deleted from group/release g1\n", ""}},
      {"maintain gd -fgg1",
       "g1.gbk",
       {107, "", group + "maintain: Unable to delete group g1\n"},
       {0, "maintain: Group g1 deleted\n", ""}},
      {"maintain d n.txt",
       "g1.gbk",
       {0, "", group + "maintain: Unable to delete n.txt\n"},
       {0, "maintain: Module n.txt deleted from group g1\nmaintain: Module n.txt deleted\n", ""}},
      {"maintain r n.txt p.txt",
       "g1.gbk",
       {0, "", group + "maintain: Unable to rename n.txt\n"},
       {0, "maintain: Module n.txt renamed to p.txt\n", ""}},
      {"maintain n m.txt -v1.0=1.5",
       "r1.rbk",
       {0, "", release + "maintain: Unable to renumber m.txt\n"},
       {0, "maintain: Version 1.0 of m.txt renumbered to 1.5\n", ""}},
  };
  s.set_mode("rq", 01777);
  for (const auto& [command, copy, refused, done] : cases) {
    SCOPED_TRACE(command);
    as("bob");
    for (const char* module : {"m.txt", "n.txt"}) {
      s.write("bob/"s + module, "one\n");
      s.must("checkin -q "s + module);
    }
    s.must("maintain ga -q -fgg1 m.txt n.txt");
    s.must("maintain ra -q -frr1 m.txt -v1.0");
    const std::string groups = s.read("rq/g1.grp"), releases = s.read("rq/r1.rel");
    s.write("rq/" + copy, "m.txt 1.0\r\n");
    give("rq/" + copy, ann);

    EXPECT_EQ(s.run(command), refused);
    EXPECT_EQ(s.read("rq/g1.grp"), groups);
    EXPECT_EQ(s.read("rq/r1.rel"), releases);
    as("ann");
    EXPECT_EQ(s.run(copy.ends_with(".gbk") ? "report ig n.txt" : "report ir m.txt").status, 0);
    EXPECT_FALSE(s.exists("rq/" + copy));
    as("bob");
    EXPECT_EQ(s.run(command), done);
    for (const std::string& name : s.list("rq")) s.remove("rq/" + name);
  }
}

}  // namespace
}  // namespace rq::test
