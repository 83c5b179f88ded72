// Runs a program under ptrace and stops at each system call that changes a file. The programs are
// linked statically and carry no switch for faults, so the fault is put in from outside: the
// program is killed before the chosen call, or the call is skipped and made to return an error.
// The register layout is that of x86-64.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <optional>
#include <sstream>

#include "tests/faults/sweep.h"

namespace rq::test {
namespace {

// What the call is, for the record, and whether a full disk refuses it.
struct call_kind {
  // Null for a call that changes no file; traced_run lets such a call pass uncounted.
  const char* name = nullptr;
  bool needs_room = false;
  // A positive errno value; make_fail negates it.
  int error = 0;
};

call_kind kind_of(const __ptrace_syscall_info& info) {
  const auto& arguments = info.entry.args;
  switch (info.entry.nr) {
    case SYS_open:
      // An open that neither creates nor truncates changes nothing by itself; what is later
      // written through it counts as its own call.
      return (arguments[1] & (O_CREAT | O_TRUNC)) != 0 ? call_kind{"create", true, ENOSPC}
                                                       : call_kind{};
    case SYS_openat:
      // O_TMPFILE contains the bit of O_DIRECTORY, so the whole mask is compared: a test for any
      // common bit would also take the plain opening of a directory for a creation.
      return (arguments[2] & (O_CREAT | O_TRUNC)) != 0 || (arguments[2] & O_TMPFILE) == O_TMPFILE
                 ? call_kind{"create", true, ENOSPC}
                 : call_kind{};
    case SYS_write:
    case SYS_pwrite64:
    // Descriptors 0 to 2 are the program's standard streams, and output there changes no file of
    // the store.
    case SYS_writev: return arguments[0] > 2 ? call_kind{"write", true, ENOSPC} : call_kind{};
    case SYS_ftruncate: return {"truncate", true, ENOSPC};
    case SYS_fallocate: return {"reserve", true, ENOSPC};
    case SYS_link:
    case SYS_linkat: return {"link", true, ENOSPC};
    case SYS_fsync:
    // Counted as needing room, so that once the disk is full each later sync fails too, though
    // with EIO.
    case SYS_fdatasync: return {"sync", true, EIO};
    case SYS_rename:
    case SYS_renameat:
    case SYS_renameat2: return {"rename", true, ENOSPC};
    case SYS_unlink:
    // Removing a file needs no room, so a program can still clean up after the disk has filled.
    case SYS_unlinkat: return {"unlink", false, EIO};
    case SYS_chmod:
    case SYS_fchmod:
    case SYS_fchmodat: return {"chmod", false, EIO};
    case SYS_fchown: return {"chown", false, EIO};
    case SYS_utimensat: return {"time", false, EIO};
    default: return {};
  }
}

// The permission bits that a call gives a file, or a file that it creates.
std::optional<std::uint64_t> mode_asked_for(const __ptrace_syscall_info& info) {
  const auto& arguments = info.entry.args;
  switch (info.entry.nr) {
    case SYS_open:
      return (arguments[1] & O_CREAT) != 0 ? std::optional(arguments[2]) : std::nullopt;
    case SYS_openat:
      // Without a creation the mode argument is not passed, and its register holds whatever was
      // left there.
      return (arguments[2] & O_CREAT) != 0 || (arguments[2] & O_TMPFILE) == O_TMPFILE
                 ? std::optional(arguments[3])
                 : std::nullopt;
    case SYS_chmod:
    case SYS_fchmod: return arguments[1];
    case SYS_fchmodat: return arguments[2];
    default: return std::nullopt;
  }
}

// Reads from outside, through /proc, what the arguments of a call refer to. The process has to be
// stopped at the entry of that call, or the memory and descriptors may have changed since.
class tracee {
 public:
  explicit tracee(pid_t pid) : pid_(pid) {}

  // Opened afresh each time: the memory of the process before its exec is not the program's.
  std::string text_at(std::uint64_t address) const {
    std::ifstream memory("/proc/" + std::to_string(pid_) + "/mem", std::ios::binary);
    memory.seekg(static_cast<std::streamoff>(address));
    std::string text;
    // Ends at the terminating NUL, after 4096 bytes, or at the first byte that cannot be read, so
    // a bad address gives an empty text and no error.
    for (char c = 0; text.size() < 4096 && memory.get(c) && c != '\0';) text += c;
    return text;
  }

  std::string descriptor_name(std::uint64_t number) const {
    std::error_code ignored;
    // A link that cannot be read gives an empty name instead of an exception. A pipe reads as
    // "pipe:[number]", which traced_run relies on to leave pipes out.
    return std::filesystem::read_symlink(
               "/proc/" + std::to_string(pid_) + "/fd/" + std::to_string(number), ignored)
        .string();
  }

  // The file and, for a write, where and how much; a single byte is shown.
  std::string target_of(const __ptrace_syscall_info& info) const {
    const auto& a = info.entry.args;
    switch (info.entry.nr) {
      case SYS_open:
      case SYS_unlink:
      case SYS_chmod: return text_at(a[0]);
      case SYS_rename:
      case SYS_link: return text_at(a[0]) + ' ' + text_at(a[1]);
      // Only the new name is recorded, not the file that it is linked to.
      case SYS_linkat: return text_at(a[3]);
      case SYS_renameat:
      case SYS_renameat2: return text_at(a[1]) + ' ' + text_at(a[3]);
      case SYS_openat:
      case SYS_unlinkat:
      case SYS_fchmodat: return text_at(a[1]);
      // With a null path the call sets the times of the descriptor itself.
      case SYS_utimensat: return a[1] != 0 ? text_at(a[1]) : descriptor_name(a[0]);
      case SYS_pwrite64: return descriptor_name(a[0]) + placed(a[1], a[2], std::to_string(a[3]));
      case SYS_write: return descriptor_name(a[0]) + placed(a[1], a[2], "the end");
      default: return descriptor_name(a[0]);
    }
  }

 private:
  std::string placed(std::uint64_t address, std::uint64_t length, const std::string& offset) const {
    std::string where = " at " + offset + " length " + std::to_string(length);
    if (length == 1) {
      // text_at stops at a NUL, so a written zero byte comes back as an empty text and is shown as
      // 0.
      const std::string byte = text_at(address);
      where += " byte " + std::to_string(byte.empty() ? 0 : static_cast<unsigned char>(byte[0]));
    }
    return where;
  }

  pid_t pid_;
};

std::string contents(int number) {
  std::ostringstream bytes;
  // Opening the /proc entry gives a file position of its own, at 0. The descriptor itself shares
  // its position with the child, whose output has moved it to the end.
  bytes << std::ifstream("/proc/self/fd/" + std::to_string(number), std::ios::binary).rdbuf();
  return bytes.str();
}

[[noreturn]] void become_traced(const scratch& s, std::vector<std::string> words, int out,
                                int err) {
  std::vector<std::string> variables{"PATH=" RQ_PROGRAM_DIRECTORY ":/usr/bin:/bin",
                                     "ASAN_OPTIONS=abort_on_error=1:detect_leaks=0",
                                     "UBSAN_OPTIONS=abort_on_error=1"};
  for (const auto& [name, value] : s.environment) variables.push_back(name + '=' + value);
  const std::string program = RQ_PROGRAM_DIRECTORY "/" + words.front();
  const int nothing = ::open("/dev/null", O_RDONLY);
  ::dup2(nothing, STDIN_FILENO);
  ::dup2(out, STDOUT_FILENO);
  ::dup2(err, STDERR_FILENO);
  ::alarm(300);
  // The stop lets the parent set its trace options before the exec. If a step here or the exec
  // itself fails, the child exits with 127.
  if (s.enter() && ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0 && ::raise(SIGSTOP) == 0) {
    const std::vector<char*> arguments = null_terminated(words);
    const std::vector<char*> environment = null_terminated(variables);
    ::execve(program.c_str(), arguments.data(), environment.data());
  }
  ::_exit(127);
}

// Skips the call the tracee is entering; its result will be -error.
void make_fail(pid_t pid, int error) {
  user_regs_struct registers{};
  ::ptrace(PTRACE_GETREGS, pid, nullptr, &registers);
  // No system call has the number -1, so the kernel carries out nothing and goes straight to the
  // exit stop.
  registers.orig_rax = static_cast<unsigned long long>(-1);
  ::ptrace(PTRACE_SETREGS, pid, nullptr, &registers);
  // The exit stop is consumed here, because only there can the result be replaced; the caller's
  // loop next sees a later call. The kernel reports errors as negative values: for ENOSPC, 28, rax
  // becomes -28, which the C library turns into -1 and errno 28.
  int status = 0;
  ::ptrace(PTRACE_SYSCALL, pid, nullptr, nullptr);
  ::waitpid(pid, &status, 0);
  ::ptrace(PTRACE_GETREGS, pid, nullptr, &registers);
  registers.rax = static_cast<unsigned long long>(-error);
  ::ptrace(PTRACE_SETREGS, pid, nullptr, &registers);
}

}  // namespace

outcome traced_run(const scratch& s, const std::string& command, fault kind, long at,
                   std::vector<std::string>* calls, const std::function<void()>& meanwhile) {
  const int out = ::memfd_create("out", MFD_CLOEXEC), err = ::memfd_create("err", MFD_CLOEXEC);
  const pid_t pid = ::fork();
  if (pid == 0) become_traced(s, split_command(command), out, err);

  int status = 0;
  ::waitpid(pid, &status, 0);
  ::ptrace(PTRACE_SETOPTIONS, pid, nullptr,
           PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL);
  tracee traced(pid);
  // `started` keeps the calls that the child makes before its exec out of the count; `failing`
  // stays set once the disk is full.
  bool started = false, failing = false;
  long counted = 0;
  int signal = 0;
  for (;;) {
    ::ptrace(PTRACE_SYSCALL, pid, nullptr, signal);
    signal = 0;
    if (::waitpid(pid, &status, 0) < 0 || WIFEXITED(status) || WIFSIGNALED(status)) break;
    if (status >> 16 == PTRACE_EVENT_EXEC) started = true;
    // PTRACE_O_TRACESYSGOOD adds 0x80 to the signal of a system call stop, which tells it from a
    // real SIGTRAP.
    if (status >> 8 != (SIGTRAP | 0x80)) {
      const int stopped_by = WSTOPSIG(status);
      // Other signals, such as the SIGALRM that ends a hung run after 300 seconds, are passed on
      // at the next resume; the stops that tracing itself causes are swallowed.
      if (status >> 16 == 0 && stopped_by != SIGTRAP && stopped_by != SIGSTOP) signal = stopped_by;
      continue;
    }
    __ptrace_syscall_info info{};
    ::ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info);
    const call_kind call = kind_of(info);
    // Each call stops twice, at entry and at exit; only the entry counts.
    if (!started || info.op != PTRACE_SYSCALL_INFO_ENTRY || call.name == nullptr) continue;

    // The sanitizers' runtime writes to pipes of its own to probe memory.
    const std::string target = traced.target_of(info);
    // Skipped before the count, so that these writes do not shift the numbers that `at` refers to.
    if (target.starts_with("pipe:")) continue;
    ++counted;
    if (calls != nullptr) {
      // The parentheses make a string first; a pointer plus a character would only move the
      // pointer.
      calls->push_back(call.name + (' ' + target));
      if (const std::optional<std::uint64_t> mode = mode_asked_for(info)) {
        std::ostringstream shown;
        shown << " mode " << std::oct << *mode;
        calls->back() += shown.str();
      }
    }
    if (kind == fault::no_unnamed_files && info.entry.nr == SYS_openat) {
      if ((info.entry.args[2] & O_TMPFILE) == O_TMPFILE) make_fail(pid, EOPNOTSUPP);
      continue;
    }
    // Nor do such file systems know the flags of a rename.
    if (kind == fault::no_unnamed_files && info.entry.nr == SYS_renameat2 &&
        info.entry.args[4] != 0) {
      make_fail(pid, EINVAL);
      continue;
    }
    // Tested before the kill, since run_held_at passes fault::kill as well. The tracee waits at
    // the entry until `meanwhile` returns, and then makes its call.
    if (counted == at && meanwhile) {
      meanwhile();
      continue;
    }
    if (counted == at && kind == fault::kill) {
      ::kill(pid, SIGKILL);
      // The chosen call never takes effect: with `at` 3, calls 1 and 2 are done and the third is
      // not. The next wait reports the death and ends the loop.
      continue;
    }
    if (counted == at && kind == fault::full_disk) failing = true;
    // The chosen call fails whatever its kind. After it, fault::fail_once lets everything through,
    // while fault::full_disk goes on refusing the calls that need room.
    if (counted == at || (failing && call.needs_room)) {
      if (calls != nullptr) calls->back() += " failed";
      make_fail(pid, call.error);
    }
  }
  // A death by signal is given as a shell does: 128 + 9 = 137 after SIGKILL.
  outcome result{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), contents(out),
                 contents(err)};
  ::close(out);
  ::close(err);
  return result;
}

}  // namespace rq::test
