// What another account's files refuse a run, and that the run says so: a log record that cannot
// be appended, a release file that cannot be read, a copy of a group file that cannot be removed.
// Each refusal names its cause; none passes for a success.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "tests/support/scratch.h"

namespace rq::test {
namespace {

// Ids that need no entry in the user database.
constexpr unsigned team = 60000;
const user_account ann{60001, team}, bob{60002, team};

class refusals : public testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "switching accounts needs root";
    s.set_mode("", 0755);
    ASSERT_EQ(::chown(s.path("rq").c_str(), 0, team), 0);
    s.set_mode("rq", 02775);
    for (const auto& [name, account] : accounts) {
      std::filesystem::create_directory(s.path(name));
      ASSERT_EQ(::chown(s.path(name).c_str(), account.user, account.group), 0);
    }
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

// Reads a pipe that the test holds open for writing too, so that a run's writer never waits to
// open it and only waits while the pipe is full. `on_first_bytes` runs once the run has begun to
// write, and the reading ends after `expected` bytes.
class pipe_reader {
 public:
  pipe_reader(const std::string& path, std::size_t expected, std::function<void()> on_first_bytes)
      : path_(path),
        number_(::open(path.c_str(), O_RDWR)),
        expected_(expected),
        reading_([this, on_first_bytes] { read_all(on_first_bytes); }) {}
  pipe_reader(const pipe_reader&) = delete;
  pipe_reader& operator=(const pipe_reader&) = delete;
  ~pipe_reader() { finish(); }

  // What came through, once the run has ended: a run that stopped short is filled up, so that
  // this never waits.
  const std::string& finish() {
    if (!reading_.joinable()) return bytes_;
    const int filling = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
    const std::string filler(expected_, '#');
    for (std::size_t done = 0; done < filler.size() && !finished_;) {
      const ssize_t written = ::write(filling, filler.data() + done, filler.size() - done);
      if (written > 0) done += static_cast<std::size_t>(written);
      if (written < 0 && errno != EAGAIN) break;
    }
    reading_.join();
    ::close(filling);
    ::close(number_);
    return bytes_;
  }

 private:
  void read_all(const std::function<void()>& on_first_bytes) {
    std::array<char, 4096> piece{};
    while (bytes_.size() < expected_) {
      const ssize_t count = ::read(number_, piece.data(), piece.size());
      if (count <= 0) break;
      if (bytes_.empty()) on_first_bytes();
      bytes_.append(piece.data(), static_cast<std::size_t>(count));
    }
    finished_ = true;
  }

  std::string path_;
  int number_;
  std::size_t expected_;
  std::string bytes_;
  std::atomic<bool> finished_ = false;
  std::thread reading_;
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
    pipe_reader reader(s.path("bob/pipe"), m_text.size() + n_text.size(),
                       [&] { s.set_mode("rq/rq.log", 0444); });
    result = s.run("checkout -r m.txt=pipe n.txt=pipe");
    delivered = reader.finish();
  }
  EXPECT_EQ(delivered, m_text + n_text);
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

}  // namespace
}  // namespace rq::test
