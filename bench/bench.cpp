// Times the programs against the standard tools on generated data, and prints each case's median
// beside the tool's, with the ratio and the most it may be. Not a test: the machine's load moves
// the figures, which is why each case runs the two commands in turn, many times over.
//
//   rq_bench <directory with the programs> <scratch directory, best memory-backed> [quick]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;
using command = std::vector<std::string>;

struct run_result {
  double seconds = 0;
  long peak_kilobytes = 0;
};

// Runs a command to its end, its output to `output`, and stops the benchmark if it fails: a figure
// for a run that went wrong would mean nothing.
run_result run(const command& words, const std::string& output = "/dev/null") {
  std::vector<char*> arguments;
  for (const std::string& word : words) arguments.push_back(const_cast<char*>(word.c_str()));
  arguments.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "bench-errors.txt", O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  const auto start = std::chrono::steady_clock::now();
  pid_t child = 0;
  const int failed =
      posix_spawnp(&child, arguments[0], &actions, nullptr, arguments.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  if (failed != 0 || wait4(child, &status, 0, &usage) != child) {
    std::fprintf(stderr, "rq_bench: cannot run %s\n", arguments[0]);
    std::exit(1);
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  // diff says 1 when the texts differ; anything else is a failure.
  const bool is_diff = words[0] == "diff";
  if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && !(is_diff && WEXITSTATUS(status) == 1))) {
    std::string message;
    for (const std::string& word : words) message += " " + word;
    std::fprintf(stderr, "rq_bench: failed in %s:%s\n", fs::current_path().c_str(),
                 message.c_str());
    std::system("cat bench-errors.txt >&2");
    std::exit(1);
  }
  return {took.count(), usage.ru_maxrss};
}

void write_file(const fs::path& path, const std::string& bytes) {
  fs::remove(path);
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_file(const fs::path& path) {
  std::ifstream stream(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(stream), {}};
}

// Texts that look like prose or code: lines of words from a small vocabulary, of varied length.
class text_maker {
 public:
  explicit text_maker(std::uint32_t seed) : engine_(seed) {}

  std::string line(std::size_t length) {
    static const char* const words[] = {"the",     "store", "of",    "every", "version", "comes",
                                        "back",    "byte",  "for",   "int",   "return",  "while",
                                        "counter", "total", "value", "next",  "line",    "file"};
    std::string text;
    while (text.size() < length) {
      text += words[engine_() % std::size(words)];
      text += ' ';
    }
    text.resize(length);
    // A number makes most lines unique, as lines of real texts mostly are.
    text.replace(0, 7, std::to_string(1000000 + engine_() % 9000000));
    return text + '\n';
  }

  std::vector<std::string> lines(std::size_t count, std::size_t length) {
    std::vector<std::string> result;
    result.reserve(count);
    for (std::size_t i = 0; i < count; ++i) result.push_back(line(length));
    return result;
  }

  // Replaces `changes` lines spread over the text.
  void change(std::vector<std::string>& text, std::size_t changes) {
    for (std::size_t i = 0; i < changes; ++i) {
      std::string& victim = text[engine_() % text.size()];
      victim = line(victim.size() - 1);
    }
  }

  // Bytes as a program's data or an archive holds them: little-endian records with counters and
  // small fields, names, runs of zeros and a little noise. Binary, and compressible by about half.
  std::string binary(std::size_t size) {
    static const char* const names[] = {"store", "version", "counter", "total", "value", "file"};
    std::string bytes;
    bytes.reserve(size + 64);
    for (std::uint32_t record = 0; bytes.size() < size;) {
      const std::uint32_t choice = number() % 20;
      if (choice < 8) {
        for (const std::uint32_t field : {record++, number() % 8, 0U, number() % (1U << 20)}) {
          for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>(field >> shift);
        }
      } else if (choice < 14) {
        (bytes += names[number() % std::size(names)]) += '\0';
      } else if (choice < 17) {
        bytes.append(1 + number() % 47, '\0');
      } else {
        for (int i = 0; i < 8; ++i) bytes += static_cast<char>(number());
      }
    }
    bytes.resize(size);
    return bytes;
  }

 private:
  std::uint32_t number() { return static_cast<std::uint32_t>(engine_()); }

  std::mt19937 engine_;
};

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line;
  return text;
}

// One case: our command against the tool's, each with what must be done before every run of it.
struct bench_case {
  std::string name;
  std::function<void()> before_ours;
  command ours;
  std::function<void()> before_tool;
  command tool;
  double most = 0;
  int repetitions = 11;
};

struct figures {
  double ours = 0;
  double tool = 0;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

figures measure(const bench_case& c, int scale) {
  std::vector<double> ours;
  std::vector<double> tool;
  figures result;
  const int repetitions = std::max(3, c.repetitions / scale);
  for (int i = 0; i < repetitions; ++i) {
    if (c.before_ours) c.before_ours();
    ours.push_back(run(c.ours).seconds);
    if (c.before_tool) c.before_tool();
    tool.push_back(run(c.tool).seconds);
  }
  result.ours = median(ours);
  result.tool = median(tool);
  return result;
}

void print_heading() {
  std::printf("%-58s %10s %10s %7s %7s\n", "case", "rq ms", "tool ms", "ratio", "at most");
}

void print_ratio(const std::string& name, double ours, double tool, double most) {
  const double ratio = ours / tool;
  std::printf("%-58s %10.2f %10.2f %7.2f %7.2f%s\n", name.c_str(), ours * 1000, tool * 1000, ratio,
              most, ratio <= most ? "" : "  (over)");
  std::fflush(stdout);
}

void print_figures(const bench_case& c, const figures& f) {
  print_ratio(c.name, f.ours, f.tool, c.most);
}

// The scratch directory of one group of cases, empty, with its storage directory.
fs::path fresh_directory(const fs::path& root, const std::string& name) {
  fs::path directory = root / name;
  fs::remove_all(directory);
  fs::create_directories(directory / "rq");
  fs::current_path(directory);
  return directory;
}

void remove_storage_files(const fs::path& directory) {
  for (const auto& entry : fs::directory_iterator(directory / "rq"))
    if (entry.path().filename() != "rq.log") fs::remove(entry.path());
}

// A 60 KB text of 2,000 lines with 1,000 versions, each five lines away from the one before.
void text_cases(const fs::path& root, int scale) {
  const fs::path here = fresh_directory(root, "text");
  text_maker maker(1);
  std::vector<std::string> text = maker.lines(2000, 29);
  write_file("a.txt", joined(text));
  write_file("first.txt", joined(text));
  run({"checkin", "a.txt", "-cthe first"});
  run({"checkout", "a.txt"});
  for (int version = 1; version < 999; ++version) {
    maker.change(text, 5);
    write_file("a.txt", joined(text));
    run({"checkin", "-a", "-k", "a.txt", "-ca change"});
  }
  maker.change(text, 5);
  write_file("a.txt", joined(text));
  run({"checkin", "a.txt", "-cthe last change"});
  write_file("tip.txt", joined(text));

  const auto remove = [](const char* name) { return [name] { fs::remove(name); }; };
  const std::vector<bench_case> cases = {
      {"check out the tip of a 60 KB text, read-only",
       remove("a.txt"),
       {"checkout", "-r", "a.txt"},
       remove("copy.txt"),
       {"cp", "tip.txt", "copy.txt"},
       1.2,
       41},
      {"check out the oldest of 1,000 versions",
       remove("old.txt"),
       {"checkout", "-r", "a.txt=old.txt", "-v1.0"},
       remove("copy.txt"),
       {"cp", "tip.txt", "copy.txt"},
       3,
       21},
      {"report h -v all on that module",
       {},
       {"report", "h", "a.txt", "-vall"},
       remove("copy.txt"),
       {"cp", "tip.txt", "copy.txt"},
       3,
       21},
  };
  for (const bench_case& c : cases) print_figures(c, measure(c, scale));
  if (read_file(here / "old.txt") != read_file(here / "first.txt"))
    std::printf("  the oldest version did not come back as it went in\n");

  // Each run checks in five lines more; the tool compares one such pair of texts.
  std::vector<std::string> before = text;
  maker.change(text, 5);
  write_file("before.txt", joined(before));
  write_file("after.txt", joined(text));
  const bench_case check_in = {"check in a five-line change, 1,000 versions stored",
                               [&] {
                                 run({"checkout", "a.txt"});
                                 maker.change(text, 5);
                                 write_file("a.txt", joined(text));
                               },
                               {"checkin", "a.txt", "-ca change"},
                               {},
                               {"diff", "before.txt", "after.txt"},
                               2,
                               21};
  print_figures(check_in, measure(check_in, scale));
}

void compare_cases(const fs::path& root, int scale) {
  fresh_directory(root, "compare");
  text_maker maker(2);
  std::vector<std::string> text = maker.lines(100000, 40);
  write_file("long1.txt", joined(text));
  maker.change(text, 100);
  write_file("long2.txt", joined(text));
  write_file("apart1.txt", joined(maker.lines(8000, 40)));
  write_file("apart2.txt", joined(maker.lines(8000, 40)));

  const std::vector<bench_case> cases = {
      {"compare 100,000 lines that differ in 100 places",
       {},
       {"compare", "long1.txt", "long2.txt"},
       {},
       {"diff", "long1.txt", "long2.txt"},
       1,
       11},
      {"compare 8,000 lines with no line in common",
       {},
       {"compare", "apart1.txt", "apart2.txt"},
       {},
       {"diff", "apart1.txt", "apart2.txt"},
       100,
       11},
  };
  for (const bench_case& c : cases) print_figures(c, measure(c, scale));
}

// A 64 MB binary file: created in the store each time, then checked out each time.
// The most memory that a command takes. A child shares its parent's memory until it starts the
// program, and the kernel counts that towards the child's peak; so the command is started from a
// fresh, small copy of this program, whose own peak does not matter.
long peak_kilobytes(const command& words) {
  command helper = {fs::read_symlink("/proc/self/exe").string(), "--peak", "peak.txt"};
  helper.insert(helper.end(), words.begin(), words.end());
  run(helper);
  return std::stol(read_file("peak.txt"));
}

void binary_cases(const fs::path& root, int scale) {
  const fs::path here = fresh_directory(root, "binary");
  text_maker maker(3);
  const std::string bytes = maker.binary(64 << 20);
  write_file("original.bin", bytes);
  run({"gzip", "-1", "-k", "-f", "original.bin"});

  const bench_case check_in = {"check in a 64 MB compressible binary file",
                               [&] {
                                 remove_storage_files(here);
                                 fs::copy_file("original.bin", "b.bin");
                               },
                               {"checkin", "b.bin", "-ca binary"},
                               {},
                               {"gzip", "-1", "-c", "original.bin"},
                               0.5,
                               5};
  print_figures(check_in, measure(check_in, scale));

  const bench_case check_out = {"check it out",
                                [] { fs::remove("b.bin"); },
                                {"checkout", "-r", "b.bin"},
                                {},
                                {"gzip", "-d", "-c", "original.bin.gz"},
                                1,
                                5};
  print_figures(check_out, measure(check_out, scale));
  if (read_file(here / "b.bin") != bytes)
    std::printf("  the binary file did not come back as it went in\n");

  // Two texts of 64 MB, for the memory that a comparison takes.
  std::vector<std::string> text = maker.lines(1600000, 41);
  write_file("huge1.txt", joined(text));
  maker.change(text, 100);
  write_file("huge2.txt", joined(text));
  fs::copy_file("huge1.txt", "h.txt");

  std::printf("\npeak memory for a 64 MB file (at most 16 MB):\n");
  const auto print_peak = [](const char* name, long kilobytes) {
    std::printf("%-58s %7.1f MB\n", name, static_cast<double>(kilobytes) / 1024);
  };
  remove_storage_files(here);
  fs::remove("b.bin");
  fs::copy_file("original.bin", "b.bin");
  print_peak("check in the binary file", peak_kilobytes({"checkin", "b.bin", "-ca binary"}));
  print_peak("check it out", peak_kilobytes({"checkout", "-r", "b.bin"}));
  print_peak("compare two texts", peak_kilobytes({"compare", "huge1.txt", "huge2.txt"}));
  print_peak("check in a text", peak_kilobytes({"checkin", "h.txt", "-ca text"}));
  run({"checkout", "h.txt"});
  fs::copy_file("huge2.txt", "h.txt", fs::copy_options::overwrite_existing);
  print_peak("check in a change to it", peak_kilobytes({"checkin", "h.txt", "-ca change"}));
  print_peak("check out the old text", peak_kilobytes({"checkout", "-r", "h.txt", "-v1.0"}));
  if (read_file(here / "h.txt") != read_file(here / "huge1.txt"))
    std::printf("  the old text did not come back as it went in\n");
}

// A module of `count` versions of a small text, its work file locked and writable, and the
// number of its tip.
std::string long_history(std::size_t count) {
  const std::string name = "h" + std::to_string(count) + ".txt";
  const auto text_of = [](std::size_t version) {
    return "a text of a few lines\nthat changes\nin one of them\nversion " +
           std::to_string(version) + "\n";
  };
  write_file(name, text_of(0));
  run({"checkin", name, "-cthe first"});
  run({"checkout", name});
  for (std::size_t version = 1; version < count; ++version) {
    write_file(name, text_of(version));
    run({"checkin", "-a", "-k", name, "-ca change"});
  }
  return "-v1." + std::to_string(count - 1);
}

// A check-in and a check-out by number of the tip after 20,000 versions, against the same after
// 10: a long history makes neither slower.
void history_cases(const fs::path& root, int scale) {
  fresh_directory(root, "history");
  const std::string short_tip = long_history(10);
  const std::string long_tip = long_history(20000);
  std::size_t changes = 0;
  const auto changed = [&changes](const char* name) {
    return
        [name, &changes] { write_file(name, "another text\n" + std::to_string(++changes) + "\n"); };
  };
  const std::vector<bench_case> cases = {
      {"check out the tip by number, 20,000 versions against 10",
       [] { fs::remove("tip.txt"); },
       {"checkout", "-r", "h20000.txt=tip.txt", long_tip},
       [] { fs::remove("tip.txt"); },
       {"checkout", "-r", "h10.txt=tip.txt", short_tip},
       1.5,
       21},
      {"check in one more version, 20,000 versions against 10",
       changed("h20000.txt"),
       {"checkin", "-a", "-k", "h20000.txt", "-ca change"},
       changed("h10.txt"),
       {"checkin", "-a", "-k", "h10.txt", "-ca change"},
       1.5,
       21},
  };
  std::printf("\nafter a long history (the tool column is the same after 10 versions):\n");
  for (const bench_case& c : cases) print_figures(c, measure(c, scale));
  const auto peak_of_check_in = [&](const char* name) {
    changed(name)();
    return static_cast<double>(peak_kilobytes({"checkin", "-a", "-k", name, "-ca change"})) / 1024;
  };
  const double long_peak = peak_of_check_in("h20000.txt");
  std::printf("%-58s %7.1f MB against %.1f MB\n", "peak memory of that check-in", long_peak,
              peak_of_check_in("h10.txt"));
}

// Seconds for one run of `words` over `count` small modules, the median of a few.
struct many_figures {
  double check_in = 0;
  double check_out = 0;
};

many_figures many_modules(const fs::path& root, std::size_t count, int scale) {
  const fs::path here = fresh_directory(root, "many" + std::to_string(count));
  text_maker maker(4);
  std::vector<std::string> texts;
  texts.reserve(count);
  for (std::size_t i = 0; i < count; ++i) texts.push_back(joined(maker.lines(20, 30)));
  const auto write_work_files = [&] {
    for (std::size_t i = 0; i < count; ++i) write_file("m" + std::to_string(i) + ".txt", texts[i]);
  };
  const auto remove_work_files = [&] {
    for (std::size_t i = 0; i < count; ++i) fs::remove("m" + std::to_string(i) + ".txt");
  };
  std::vector<double> check_in;
  std::vector<double> check_out;
  const int repetitions = std::max(3, 5 / scale);
  for (int i = 0; i < repetitions; ++i) {
    remove_storage_files(here);
    write_work_files();
    check_in.push_back(run({"checkin", "*", "-cmany"}).seconds);
    remove_work_files();
    check_out.push_back(run({"checkout", "-r", "*"}).seconds);
    remove_work_files();
  }
  return {median(check_in), median(check_out)};
}

void scaling_cases(const fs::path& root, int scale) {
  const many_figures few = many_modules(root, 500, scale);
  const many_figures many = many_modules(root, 5000, scale);
  std::printf("\nper module, 5,000 modules against 500 (the tool column is the 500):\n");
  print_ratio("checkin '*'", many.check_in / 5000, few.check_in / 500, 1.5);
  print_ratio("checkout -r '*'", many.check_out / 5000, few.check_out / 500, 1.5);
  fs::remove_all(root / "many500");
  fs::remove_all(root / "many5000");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 3 && argv[1] == std::string_view("--peak")) {
    std::ofstream(argv[2]) << run(command(argv + 3, argv + argc)).peak_kilobytes;
    return 0;
  }
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: rq_bench <directory with the programs> <scratch directory> [quick]\n");
    return 2;
  }
  const fs::path programs = fs::absolute(argv[1]);
  const fs::path root = fs::absolute(argv[2]);
  const int scale = argc > 3 ? 4 : 1;
  const std::string path =
      programs.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
  setenv("PATH", path.c_str(), 1);
  setenv("USER", "bench", 1);
  setenv("TZ", "UTC0", 1);
  unsetenv("RSTORAGE");
  unsetenv("RCONFIG");

  print_heading();
  text_cases(root, scale);
  compare_cases(root, scale);
  binary_cases(root, scale);
  scaling_cases(root, scale);
  history_cases(root, scale);
  fs::current_path(root);
  fs::remove_all(root / "text");
  fs::remove_all(root / "compare");
  fs::remove_all(root / "binary");
  fs::remove_all(root / "history");
  return 0;
}
