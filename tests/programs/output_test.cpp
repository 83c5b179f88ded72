// Where a check-out's text goes: the file that the kernel finds at the path, opened once, and
// left with everything it had but its text.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <tuple>

#include "tests/support/scratch.h"

namespace rq::test {
namespace {

const std::string text = "one\ntwo\n";

void check_in_text(const scratch& s) {
  s.write("a.c", text);
  s.must("checkin -q a.c");
  s.remove("a.c");
}

struct stat status_of(const scratch& s, const std::string& name) {
  struct stat status {};
  EXPECT_EQ(::lstat(s.path(name).c_str(), &status), 0) << name;
  return status;
}

// Names standing for other descriptors, pipes among them, reach what they stand for.
TEST(checkout_output, goes_where_the_kernel_finds_it) {
  const std::string said = "checkout: Module a.c, version 1.0 extracted\n";
  const struct {
    const char* script;
    bool in_order;  // the text and then the success line, on one stream
  } cases[] = {
      {"checkout -q -r a.c=/dev/stdout | cat", true},
      {"checkout -q -r a.c=/dev/fd/3 3>&1 | cat", true},
      {"checkout -q -r a.c=>(cat) | cat", false},
      // Standard output that is a file is written as standard output, not replaced under it.
      {"checkout -q -r a.c=/dev/stdout >out.txt; cat out.txt", true},
      {"echo before >out.txt; checkout -q -r a.c=/dev/stdout >>out.txt; cat out.txt", true},
  };
  for (const auto& [script, in_order] : cases) {
    SCOPED_TRACE(script);
    const scratch s;
    check_in_text(s);
    const outcome result = s.shell(script);
    EXPECT_EQ(result.status, 0) << result;
    EXPECT_THAT(result.out, HasSubstr(text)) << result;
    if (in_order) {
      EXPECT_THAT(result.out, EndsWith(text + said)) << result;
    }
    EXPECT_THAT(result.err, IsEmpty());
  }
}

// What cannot be opened as a file is refused, and nothing is created anywhere.
TEST(checkout_output, refuses_what_is_no_file) {
  const struct {
    const char* setup;
    const char* command;
    const char* message;
  } cases[] = {
      {"mkdir hidden && ln -s hidden/planted.c a.c", "checkout -r a.c",
       "checkout: No such file or directory\ncheckout: Unable to open work file a.c\n"},
      {"mkdir a.c", "checkout -r a.c",
       "checkout: Is a directory\ncheckout: Unable to open work file a.c\n"},
      {"true", "checkout -r a.c=newdir/",
       "checkout: Is a directory\ncheckout: Unable to open redirect file newdir/\n"},
  };
  for (const auto& [setup, command, message] : cases) {
    SCOPED_TRACE(command + " after "s + setup);
    const scratch s;
    check_in_text(s);
    ASSERT_EQ(s.shell(setup).status, 0);
    const std::vector<std::string> before = s.list(".");
    EXPECT_EQ(s.run(command), (outcome{0, "", message}));
    EXPECT_EQ(s.list("."), before);
    if (s.exists("hidden")) {
      EXPECT_THAT(s.list("hidden"), IsEmpty());
    }
  }
}

// A file that is there but cannot be opened for writing is an open failure, not a copy failure.
TEST(checkout_output, reports_an_output_it_cannot_open) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  {
    // A hard link keeps the program from replacing its own text: it must be opened.
    const scratch s;
    check_in_text(s);
    const outcome busy = s.shell(
        "cp /bin/sleep a.c && ln a.c b.c || exit 1; ./a.c 100 & pid=$!; "
        "until [ \"$(readlink /proc/$pid/exe)\" = \"$PWD/a.c\" ]; do kill -0 $pid || exit 1; done; "
        "checkout -m a.c; kill $pid");
    EXPECT_EQ(busy.err, "checkout: Text file busy\ncheckout: Unable to open work file a.c\n");
  }
  {
    scratch s;
    check_in_text(s);
    ASSERT_TRUE(s.work_where_nothing_can_be_added({65534, 65534}, {}));
    ASSERT_EQ(::mkfifo(s.path("shared/p").c_str(), 0600), 0);
    EXPECT_EQ(s.run("checkout -r a.c=p"),
              (outcome{0, "",
                       "checkout: Permission denied\ncheckout: Unable to open redirect file p\n"}));
  }
  {
    // A device is opened only once the turn is let go, and that open may fail too.
    const scratch s;
    check_in_text(s);
    ASSERT_EQ(::mknod(s.path("nodev").c_str(), S_IFCHR | 0600, makedev(240, 0)), 0);
    EXPECT_EQ(s.run("checkout -r a.c=nodev"),
              (outcome{0, "",
                       "checkout: No such device or address\n"
                       "checkout: Unable to open redirect file nodev\n"}));
    EXPECT_EQ(s.run("checkout -q -r a.c=nodev").status, 108);
  }
  {
    scratch s;
    check_in_text(s);
    std::filesystem::create_directory(s.path("ro"));
    ASSERT_EQ(s.shell("mount -t tmpfs -o size=64k tmpfs ro && printf old >ro/a.c && chmod 444 "
                      "ro/a.c && mount -o remount,ro ro")
                  .status,
              0);
    s.work_directory = "ro";
    s.environment["RSTORAGE"] = "../rq";
    const outcome result = s.run("checkout -r a.c");
    s.work_directory.clear();
    EXPECT_EQ(s.read("ro/a.c"), "old");
    EXPECT_EQ(s.shell("umount ro").status, 0);
    EXPECT_EQ(result, (outcome{0, "",
                               "checkout: Read-only file system\n"
                               "checkout: Unable to open work file a.c\n"}));
  }
}

std::string acl_entry(std::uint16_t tag, std::uint16_t permissions, std::uint32_t id) {
  std::string entry(8, '\0');
  std::memcpy(entry.data(), &tag, 2);
  std::memcpy(entry.data() + 2, &permissions, 2);
  std::memcpy(entry.data() + 4, &id, 4);
  return entry;
}

std::string attribute(const scratch& s, const std::string& name, const char* key) {
  std::string value(256, '\0');
  const ssize_t length = ::getxattr(s.path(name).c_str(), key, value.data(), value.size());
  return length < 0 ? "(none)" : value.substr(0, static_cast<std::size_t>(length));
}

// An access list and the other extended attributes stay with the file, whichever way it is
// written; a mask that is wider than the group's own entry gives the group nothing.
TEST(checkout_output, keeps_the_access_list_and_attributes) {
  constexpr std::uint32_t none = 0xFFFFFFFF;
  const std::string header{'\2', '\0', '\0', '\0'};
  const std::string denies_nobody = header + acl_entry(0x01, 6, none) + acl_entry(0x02, 0, 65534) +
                                    acl_entry(0x04, 4, none) + acl_entry(0x10, 4, none) +
                                    acl_entry(0x20, 4, none);
  const std::string masks_the_group = header + acl_entry(0x01, 6, none) + acl_entry(0x04, 0, none) +
                                      acl_entry(0x08, 4, 60000) + acl_entry(0x10, 4, none) +
                                      acl_entry(0x20, 0, none);
  for (const bool hard_linked : {false, true}) {
    for (const std::string& list : {denies_nobody, masks_the_group}) {
      SCOPED_TRACE(hard_linked ? "in place" : "replaced");
      const scratch s;
      check_in_text(s);
      s.write("deny.c", "earlier\n");
      if (hard_linked) std::filesystem::create_hard_link(s.path("deny.c"), s.path("other.c"));
      ASSERT_EQ(::setxattr(s.path("deny.c").c_str(), "system.posix_acl_access", list.data(),
                           list.size(), 0),
                0);
      ASSERT_EQ(::setxattr(s.path("deny.c").c_str(), "user.tag", "keep", 4, 0), 0);
      const unsigned mode = s.mode("deny.c");
      s.must("checkout -q -r a.c=deny.c");
      EXPECT_EQ(s.read("deny.c"), text);
      EXPECT_EQ(attribute(s, "deny.c", "system.posix_acl_access"), list);
      EXPECT_EQ(attribute(s, "deny.c", "user.tag"), "keep");
      EXPECT_EQ(s.mode("deny.c"), mode);
    }
  }
}

// A group that this account cannot give a new file is kept by writing in place.
TEST(checkout_output, keeps_a_group_it_cannot_give) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  scratch s;
  check_in_text(s);
  ASSERT_TRUE(s.work_where_nothing_can_be_added({65534, 65534}, {}));
  s.set_mode("shared", 0777);
  s.write("shared/f.c", "earlier\n");
  ASSERT_EQ(::chown(s.path("shared/f.c").c_str(), 65534, 60000), 0);
  s.set_mode("shared/f.c", 0640);
  EXPECT_EQ(s.run("checkout -q -r a.c=f.c").status, 0);
  EXPECT_EQ(s.read("shared/f.c"), text);
  const struct stat after = status_of(s, "shared/f.c");
  EXPECT_EQ(std::tuple(after.st_mode & 07777, after.st_uid, after.st_gid),
            std::tuple(0640U, 65534U, 60000U));
}

// A new text never carries set-id bits, as after any write; the rest of the mode stays.
TEST(checkout_output, never_keeps_set_id_bits) {
  const struct {
    unsigned before;
    bool hard_linked;
  } cases[] = {{04755, false}, {02755, false}, {06755, true}};
  for (const auto& [before, hard_linked] : cases) {
    SCOPED_TRACE(std::to_string(before) + (hard_linked ? " in place" : " replaced"));
    const scratch s;
    check_in_text(s);
    s.write("tool", "earlier\n");
    if (hard_linked) std::filesystem::create_hard_link(s.path("tool"), s.path("other"));
    ASSERT_EQ(::chmod(s.path("tool").c_str(), before), 0);
    s.must("checkout -q -r a.c=tool");
    EXPECT_EQ(s.read("tool"), text);
    EXPECT_EQ(status_of(s, "tool").st_mode & 07777, 0755U);
  }
}

// A new file gets what the kernel gives it there, a directory's default access list included,
// less the write bits that a check-out without a lock takes away.
TEST(checkout_output, makes_a_new_file_as_the_kernel_would) {
  constexpr std::uint32_t none = 0xFFFFFFFF;
  const std::string header{'\2', '\0', '\0', '\0'};
  const std::string everyone_writes =
      header + acl_entry(0x01, 7, none) + acl_entry(0x04, 7, none) + acl_entry(0x20, 7, none);
  const umask_scope mask(022);
  const struct {
    const char* command;
    unsigned mode;
  } cases[] = {{"checkout -q -r a.c=dir/new.c", 0666}, {"checkout -q -r dir/a.c", 0444}};
  for (const auto& [command, mode] : cases) {
    SCOPED_TRACE(command);
    const scratch s;
    check_in_text(s);
    std::filesystem::create_directory(s.path("dir"));
    ASSERT_EQ(::setxattr(s.path("dir").c_str(), "system.posix_acl_default", everyone_writes.data(),
                         everyone_writes.size(), 0),
              0);
    s.must(command);
    const std::string made = s.list("dir").front();
    EXPECT_EQ(s.read("dir/" + made), text);
    EXPECT_EQ(s.mode("dir/" + made), mode);
  }
}

}  // namespace
}  // namespace rq::test
