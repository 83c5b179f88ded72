// A backup holds the texts of its storage file, and the copy of a group or release its members.
// Wherever a run stops, each is open to nobody who may not read the file that it belongs to.
#include "tests/faults/sweep.h"

namespace rq::test {
namespace {

bool is_copy(const std::string& name) {
  return name.ends_with(".bak") || name.ends_with(".gbk") || name.ends_with(".rbk");
}

// Three versions of c.c, in a group and a release with d.c, all made under `mask`; locked and
// changed for a check-in.
void prepare(const scratch& s, unsigned mask, bool checks_in) {
  const umask_scope scope(mask);
  s.check_in("c.c", "one\n");
  s.check_in("c.c", "one\ntwo\n");
  s.check_in("c.c", "one\ntwo\nthree\n");
  s.check_in("d.c", "d\n");
  s.must("maintain ga -q -fgg1 c.c d.c");
  s.must("maintain ra -q -frr1 c.c d.c");
  if (!checks_in) return;
  s.must("checkout -q c.c");
  s.write("c.c", "one\ntwo\nthree\nfour\n");
}

TEST(backup_mode, is_never_more_open_than_its_file_wherever_a_run_stops) {
  const struct {
    std::string command;
    unsigned made_under;  // the umask of the runs that made the store; the runs below have 022
    unsigned most;        // the mode of the file that the backup belongs to, made writable
  } cases[] = {
      {"checkin c.c", 077, 0600},                    // the old tip's text
      {"checkin c.c", 027, 0640},                    // and for a group that may read it
      {"maintain c c.c", 077, 0600},                 // every version
      {"maintain e c.c -v1.0 -cedited", 077, 0600},  // every version
      {"maintain p c.c -v1.1", 077, 0600},           // every version
      {"maintain gd -fgg1 c.c", 077, 0600},          // the other members
      {"maintain rd -frr1 c.c", 077, 0600},          // the other members
  };
  for (const auto& [command, made_under, most] : cases) {
    SCOPED_TRACE(command);
    const bool checks_in = command.starts_with("checkin");
    long calls = 0;
    {
      const scratch s;
      prepare(s, made_under, checks_in);
      outcome done;
      calls = static_cast<long>(recorded_calls(s, command, &done).size());
      ASSERT_EQ(done.status, 0) << done;
    }
    int copies_seen = 0;
    for (long at = 1; at <= calls; ++at) {
      SCOPED_TRACE("killed at call " + std::to_string(at));
      const scratch s;
      prepare(s, made_under, checks_in);
      (void)run_with_fault(s, command, fault::kill, at);
      for (const std::string& name : s.list("rq")) {
        if (!is_copy(name)) continue;
        ++copies_seen;
        EXPECT_EQ(s.mode("rq/" + name) & ~most, 0U)
            << name << " has mode " << std::oct << s.mode("rq/" + name);
      }
    }
    EXPECT_GT(copies_seen, 0);
  }
}

}  // namespace
}  // namespace rq::test
