/*
 * Pins the order of version numbers and how stored words turn back into a number.
 */
#include "store/base/version_number.h"

#include "tests/support/scratch.h"

namespace rq::test {
namespace {

TEST(version_number, compares_component_by_component_with_a_prefix_the_lower) {
  // The pair 1.9 and 1.10 tells numeric order from the order of text.
  const struct {
    version_number lower, higher;
  } cases[] = {{{1, 9}, {1, 10}},   {{1, 65534}, {2, 0}},
               {{1, 2}, {1, 2, 0}}, {{1, 2}, {1, 2, 1}},
               {{}, {0}},           {{1, 2, 3, 4, 5, 6, 7, 8, 8}, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
               {{1, 3}, {2}}};
  for (const auto& [lower, higher] : cases) {
    SCOPED_TRACE(to_text(lower) + " < " + to_text(higher));
    EXPECT_LT(lower, higher);
    EXPECT_GT(higher, lower);
  }
  EXPECT_EQ(version_number(), version_number());
  EXPECT_EQ((version_number{1, 2}), (version_number{1, 2}));
  // The word 0xFFFF ends the number, so the 7 behind it is dropped.
  EXPECT_EQ(version_number::from_words(std::array<std::uint16_t, 3>{1, 0xFFFF, 7}),
            version_number{1});
}

}  // namespace
}  // namespace rq::test
