/*
 * Tables of patterns and paths pin how a name is matched and how a path is cut in two.
 */
#include "store/files/wildcards.h"

#include "tests/support/scratch.h"

namespace rq::test {
namespace {

TEST(wildcards, match_one_component) {
  // The first alternative in braces that fits is kept: {a,ab}c takes a from abc, then meets b
  // instead of c and fails, while {ab,a}c succeeds. A separator ends the pattern, so ab/cd matches
  // ab.
  const struct {
    const char *pattern, *name;
    bool matches;
  } cases[] = {{"*.c", "a.c", true},      {"*.c", ".c", true},       {"*.c", "a.cc", false},
               {"x*", "x", true},         {"a?c", "abc", true},      {"a?c", "ac", false},
               {"[a-c]x", "bx", true},    {"[a-c]x", "dx", false},   {"[a-]", "a", false},
               {"[ab", "a", false},       {"{ab,a}c", "abc", true},  {"{ab,a}c", "ac", true},
               {"{a,ab}c", "abc", false}, {"A*", "abc", false},      {"ab\\cd", "ab", true},
               {"ab/cd", "ab", true},     {"*a*b*c", "xaxbxc", true}};
  for (const auto& [pattern, name, matches] : cases) {
    EXPECT_EQ(match_wildcard(pattern, name), matches) << pattern << " against " << name;
  }
  // Plain backtracking over forty stars would not finish in practice, so this guards the running
  // time too.
  EXPECT_FALSE(match_wildcard(repeated("*a", 40) + "b", std::string(200, 'a')));  // and soon
}

TEST(paths, split_at_the_last_separator_or_colon) {
  const struct {
    // The directory keeps its separator or colon, so the two parts joined give the path again.
    const char *path, *directory, *base;
  } cases[] = {{"C:\\a\\b.c", "C:\\a\\", "b.c"},
               {"C:b.c", "C:", "b.c"},
               {"b.c", "", "b.c"},
               {"src/sub\\b.c", "src/sub\\", "b.c"},
               {"src/", "src/", ""}};
  for (const auto& [path, directory, base] : cases) {
    EXPECT_EQ(get_directory_part(path), directory) << path;
    EXPECT_EQ(get_base_name(path), base) << path;
  }
}

}  // namespace
}  // namespace rq::test
