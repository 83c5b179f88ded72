// Damaged input of every kind the programs read: a seeded round of mutated and truncated files,
// each handed to the programs that read it. Whatever they report, they must not crash, hang or
// allocate without bound. Under the sanitizers the same round finds what a crash would hide.
#include <dlfcn.h>

#include <csignal>
#include <random>

#include "tests/faults/sweep.h"
#include "tests/support/fixture.h"

namespace rq::test {
namespace {

// Builds a sound store for each kind of input, damages one file of it at random and runs the
// programs that read this file, each in a copy of its own. A table names the preparation, the file
// and the command lines; the parameterized test at the end takes one row at a time. Time and,
// without sanitizers, address space are limited, so a hang or a runaway allocation ends as a
// failure instead of stopping the machine. Error messages and ordinary exit statuses are accepted,
// whatever they are.
constexpr int rounds = 30;
// A string, since it is pasted into the command line of `timeout`.
constexpr const char* seconds_before_a_run_counts_as_hung = "20";

struct damaged_input {
  // Becomes part of the test's name, so it must be unique and consist of letters, digits and
  // underscores.
  std::string name;
  std::function<void(const scratch&)> prepare;
  std::string file;
  std::vector<std::string> readers;
};

// A store with a check-in, a rewrite or a rename interrupted right after its state byte.
std::function<void(const scratch&)> interrupted(const std::string& operation) {
  // Captures the name by value, because the function is kept in the table long after this call has
  // returned.
  return [operation](const scratch& s) {
    for (const changing_operation& row : changing_operations()) {
      if (row.name != operation) continue;
      row.prepare(s);
      // A complete run in a second directory shows which call writes the state byte; the run in
      // `s` is then stopped there.
      const scratch counting;
      row.prepare(counting);
      const std::vector<std::string> made = recorded_calls(counting, row.command);
      for (std::size_t i = 0; i < made.size(); ++i) {
        // The state is one byte at offset 4, and writing 0 clears it. Calls are counted from 1 but
        // `i` from 0: for a write at index 6, the seventh call, the sync is the eighth and the
        // kill comes at the ninth, `i + 3`.
        if (made[i].find(" at 4 length 1 byte ") != std::string::npos &&
            !made[i].ends_with(" byte 0")) {
          // Killed at the call after the state byte's sync.
          (void)run_with_fault(s, row.command, fault::kill, static_cast<long>(i + 3));
          return;
        }
      }
      ADD_FAILURE() << operation << " sets no state";
    }
  };
}

void grouped(const scratch& s) {
  branched_fixture().install(s);
  s.write("x.c", "x\n");
  s.must("checkin -q x.c");
  s.must("maintain ga -q -fgg1 a.c x.c");
  s.must("maintain ra -q -frr1 a.c x.c -v1.0");
}

void binary(const scratch& s) {
  std::string bytes;
  // Every seventh byte is NUL and the others run through the letters a to m, with no line end
  // anywhere. The second version appends the first 3000 bytes again, 8000 in all.
  for (int i = 0; i < 5000; ++i) bytes += static_cast<char>(i % 7 == 0 ? 0 : 'a' + i % 13);
  s.write("b.c", bytes);
  s.must("checkin -q b.c");
  s.run("checkout -q b.c");
  s.write("b.c", bytes + bytes.substr(0, 3000));
  s.must("checkin -q b.c");
}

void logged(const scratch& s) {
  grouped(s);
  s.check_in("a.c", "changed\n");
  s.must("checkout -q -r a.c=out");
}

// The table is built on the first call and lives to the end of the program, so the reference stays
// valid. In the backup rows the storage file is left as the interruption left it, and only the
// `.bak` is damaged.
const std::vector<damaged_input>& damaged_inputs() {
  const std::vector<std::string> storage_readers{"checkout -r -1 a.c=out -v1.1.1.2",
                                                 "checkout -r a.c=out -v1.0",
                                                 "report h a.c -vall",
                                                 "report o",
                                                 "merge a.c=out -v1.1.2",
                                                 "maintain c a.c",
                                                 "maintain n a.c -v1.3=1.9"};
  static const std::vector<damaged_input> table{
      {"text_storage", grouped, "rq/a.%%c", storage_readers},
      {"binary_storage",
       binary,
       "rq/b.%%c",
       {"checkout -r b.c=out -v1.0", "checkout -r b.c=out", "report h b.c -vall",
        "maintain c b.c"}},
      {"check_in_backup", interrupted("update_text"), "rq/a.bak", {"checkout -r a.c=out"}},
      {"merge_backup", interrupted("merge_onto_branch_tip"), "rq/a.bak", {"report h a.c"}},
      {"rewrite_backup", interrupted("purge_middle"), "rq/a.bak", {"checkout -r a.c=out"}},
      {"rename_backup",
       interrupted("rename"),
       "rq/a.bak",
       {"checkout -r a.c=out", "checkout -r b.c=out"}},
      {"renumber_backup", interrupted("renumber"), "rq/a.bak", {"checkout -r a.c=out"}},
      {"group",
       grouped,
       "rq/g1.grp",
       {"checkout -r #g1", "report g -fgg1", "maintain ga -fgg1 a.c", "maintain gd -fgg1 x.c",
        "maintain r a.c b.c", "maintain o a.c"}},
      {"release",
       grouped,
       "rq/r1.rel",
       {"report g -frr1", "maintain ra -frr1 a.c -v1.2", "maintain n a.c -v1.0=1.9",
        "maintain d x.c"}},
      {"log", logged, "rq/rq.log", {"report l", "report c a.c", "report gc", "report l -udev1"}},
      {"configuration",
       [](const scratch& s) {
         grouped(s);
         s.configure("work_file_date current\ndate_format \"%d of %s\" day mname\n");
       },
       "rq/rq.cfg",
       {"checkout -r a.c=out", "report h a.c"}},
      {"response_file",
       [](const scratch& s) {
         // Only `resp` is damaged; `inner`, which it includes, stays whole.
         grouped(s);
         s.write("resp", "-r\na.c=out -v1.1\n@inner\n");
         s.write("inner", "x.c=other\n");
       },
       "resp",
       {"checkout @resp", "report h @resp"}},
  };
  return table;
}

// Makes one to four changes to its own copy of the bytes. The generator is passed by reference so
// that each round continues its sequence.
std::string mutated(std::string bytes, std::mt19937& random) {
  const auto at = [&](std::size_t size) {
    // For size 0 the upper bound `size - 1` would wrap around to the largest value. Callers pass
    // `size() + 1` where the position after the last byte is allowed too.
    return size == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, size - 1)(random);
  };
  const auto any_byte = [&] { return static_cast<char>(random() & 0xFF); };
  const int changes = 1 + static_cast<int>(random() % 4);
  for (int i = 0; i < changes; ++i) {
    switch (random() % 6) {
      // Truncates to a length from 0 to the present one, so later changes must cope with an empty
      // text.
      case 0: bytes.resize(at(bytes.size() + 1)); break;
      case 1:
        if (!bytes.empty()) bytes[at(bytes.size())] = any_byte();
        break;
      case 2:
        if (!bytes.empty()) bytes[at(bytes.size())] = static_cast<char>(random() % 2 ? 0 : 0xFF);
        break;
      case 3: bytes.insert(at(bytes.size() + 1), 1 + random() % 8, any_byte()); break;
      case 4:
        // The count may reach past the end; `erase` then stops there.
        if (!bytes.empty()) bytes.erase(at(bytes.size()), 1 + random() % 16);
        break;
      default: {
        // Copies up to 63 bytes from one place to another, which repeats well-formed pieces where
        // they do not belong.
        const std::size_t from = at(bytes.size());
        bytes.insert(at(bytes.size() + 1), bytes.substr(from, random() % 64));
      }
    }
  }
  return bytes;
}

// Looks for the symbol in the test's own process, so the answer holds for the programs only if
// they are built with the same options.
bool is_sanitized() { return ::dlsym(RTLD_DEFAULT, "__asan_init") != nullptr; }

// Found by GoogleTest through the argument's namespace; without it a failure would print the raw
// bytes of the row.
void PrintTo(const damaged_input& input, std::ostream* stream) { *stream << input.name; }

class damaged : public testing::TestWithParam<damaged_input> {};

TEST_P(damaged, input_neither_crashes_nor_hangs_a_program) {
  const damaged_input& input = GetParam();
  const scratch sound;
  input.prepare(sound);
  // Stops at once if the preparation did not leave the file, for example when an interrupted run
  // left no backup.
  ASSERT_TRUE(sound.exists(input.file));
  // The sanitizers reserve more address space than any limit would allow.
  const std::string limits = is_sanitized() ? "" : "ulimit -v 2000000; ";
  // The fixed seed gives each row the same sequence of random numbers in every run.
  std::mt19937 random(20261229);
  for (int round = 0; round < rounds; ++round) {
    // Starts from the sound bytes each time, so damage does not add up over the rounds, and all
    // readers of a round get the same bytes.
    const std::string bytes = mutated(sound.read(input.file), random);
    for (const std::string& reader : input.readers) {
      SCOPED_TRACE("round " + std::to_string(round) + ": " + reader);
      const scratch s;
      // A reader may change the store, so each gets a fresh copy. The damaged file must be written
      // after the copy, which would otherwise replace it.
      copy_store(sound, s);
      s.write(input.file, bytes);
      // A run that hangs is killed and gives 137, 128 + 9, which falls in the range refused below,
      // as does 139 for a segmentation fault.
      const outcome result = s.shell(limits + "exec timeout -s KILL " +
                                     seconds_before_a_run_counts_as_hung + " " + reader);
      // A program that refuses its input exits with a result; only a signal ends it otherwise.
      EXPECT_FALSE(result.status > 128 && result.status < 128 + SIGRTMIN) << result;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(each_input, damaged, testing::ValuesIn(damaged_inputs()),
                         [](const auto& row) { return row.param.name; });

}  // namespace
}  // namespace rq::test
