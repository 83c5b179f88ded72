// The table of operations that the fault sweeps interrupt.
#include "tests/faults/sweep.h"
#include "tests/support/fixture.h"

namespace rq::test {
namespace {

void branched(const scratch& s) { branched_fixture().install(s); }

void branched_and_locked(const scratch& s) {
  branched(s);
  s.must("checkout -q a.c");
}

// Overwrites what the checkout delivered, so that the check-in has a change to store;
// unchanged_check_in leaves this step out.
void with_new_text(const scratch& s) {
  branched_and_locked(s);
  s.write("a.c", numbered_lines(12) + "a new last line\n");
}

std::string binary_text(int variant) {
  std::string bytes;
  // The variant adds 1 for each full hundred bytes. Variants 0 and 1 agree up to byte 99, then
  // differ at every byte: byte 100 is 700 % 256 = 188 in one and 189 in the other.
  for (int i = 0; i < 3000; ++i) bytes += static_cast<char>((i * 7 + variant * (i / 100)) % 256);
  return bytes;
}

void binary_locked_with_new_text(const scratch& s) {
  s.write("b.c", binary_text(0));
  s.must("checkin -q b.c");
  s.must("checkout -q b.c");
  s.write("b.c", binary_text(1));
}

void with_an_earlier_copy(const scratch& s) {
  branched(s);
  s.write("a.c", "an earlier copy\n");
  // The mode comes after the text, since an ordinary user cannot open a 0444 file for writing.
  s.set_mode("a.c", 0444);
}

// With a second link, the work file is written in place.
void with_a_linked_earlier_copy(const scratch& s) {
  with_an_earlier_copy(s);
  // Both names share one inode, so a new file renamed over a.c would leave linked.c with the old
  // text.
  std::filesystem::create_hard_link(s.path("a.c"), s.path("linked.c"));
}

void with_x(const scratch& s) {
  branched(s);
  s.write("x.c", "x\n");
  s.must("checkin -q x.c");
}

void in_two_groups(const scratch& s) {
  with_x(s);
  s.must("maintain ga -q -fgg1 a.c x.c");
  // The order is reversed here, so a.c is named first for one group and last for the other.
  s.must("maintain ga -q -fgg2 x.c a.c");
}

void in_groups_and_a_release(const scratch& s) {
  in_two_groups(s);
  s.must("maintain ra -q -frr1 a.c -v1.2");
}

void alone_in_a_group(const scratch& s) {
  branched(s);
  s.must("maintain ga -q -fgg1 a.c");
}

void in_a_release(const scratch& s) {
  branched(s);
  // The release names 1.3, the very version that the renumber row turns into 1.9.
  s.must("maintain ra -q -frr1 a.c -v1.3");
}

void obsolete(const scratch& s) {
  branched(s);
  s.must("maintain o -q a.c");
}

}  // namespace

// The kill sweep's rows hold references to these entries, so the table must stay in place until
// the program ends.
const std::vector<changing_operation>& changing_operations() {
  // Names become parts of GoogleTest names: unique, with only letters, digits and underscores. The
  // kill sweep opens the modules in the order listed. Only the check-ins name a work file, whose
  // text must survive if the store is as before.
  static const std::vector<changing_operation> table{
      {"create",
       [](const scratch& s) { s.write("a.c", numbered_lines(30)); },
       "checkin a.c",
       {"a.c"},
       "a.c"},
      {"update_text", with_new_text, "checkin a.c", {"a.c"}, "a.c"},
      {"update_binary", binary_locked_with_new_text, "checkin b.c", {"b.c"}, "b.c"},
      {"unchanged_check_in", branched_and_locked, "checkin a.c", {"a.c"}, "a.c"},
      {"lock", branched, "checkout a.c", {"a.c"}},
      {"lock_over_an_earlier_copy", with_an_earlier_copy, "checkout a.c", {"a.c"}},
      {"lock_over_a_linked_copy", with_a_linked_earlier_copy, "checkout a.c", {"a.c"}},
      {"unlock", branched_and_locked, "maintain u a.c", {"a.c"}},
      {"merge_onto_main", branched, "merge -j a.c -v1.1.2 -c joined", {"a.c"}},
      {"merge_onto_branch_tip", branched, "merge -j a.c -v1.1.1.2", {"a.c"}},
      {"compress", branched, "maintain c a.c", {"a.c"}},
      {"edit_comment", branched, "maintain e a.c -v1.1.1 '-cA new comment'", {"a.c"}},
      {"purge_middle", branched, "maintain p a.c -v1.2", {"a.c"}},
      {"purge_tip", branched, "maintain p a.c -v1.3", {"a.c"}},
      {"renumber", in_a_release, "maintain n a.c -v1.3=1.9", {"a.c"}},
      {"rename", in_groups_and_a_release, "maintain r a.c b.c", {"a.c", "b.c"}},
      {"rename_extension",
       in_groups_and_a_release,
       "maintain r a.c a.h",
       {"a.c", "a.h"},
       "",
       false,
       false},
      {"rename_only_member", alone_in_a_group, "maintain r a.c b.c", {"a.c", "b.c"}},
      {"obsolete", in_two_groups, "maintain o a.c", {"a.c", "x.c"}, "", true},
      {"activate", obsolete, "maintain a a.c", {"a.c"}},
      {"delete", in_two_groups, "maintain d a.c", {"a.c", "x.c"}, "", true},
      {"group_add", with_x, "maintain ga -fgg1 a.c x.c", {"a.c", "x.c"}, "", true},
      {"group_remove", in_two_groups, "maintain gd -fgg1 a.c", {"a.c", "x.c"}},
      {"group_delete", in_two_groups, "maintain gd -fgg2", {"a.c", "x.c"}},
      {"release_add", with_x, "maintain ra -frr2 a.c x.c -v1.0", {"a.c", "x.c"}, "", true},
      {"release_delete", in_groups_and_a_release, "maintain rd -frr1", {"a.c", "x.c"}},
  };
  return table;
}

}  // namespace rq::test
