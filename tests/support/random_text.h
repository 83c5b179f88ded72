// Seeded texts that are as awkward as real ones can be.
#pragma once

#include <cstdint>
#include <random>
#include <string>

namespace rq::test {

class dice {
 public:
  explicit dice(std::uint32_t seed) : engine_(seed) {}

  std::size_t below(std::size_t limit) { return engine_() % limit; }
  bool one_in(std::size_t times) { return below(times) == 0; }
  template <typename Items>
  auto& pick(Items& items) {
    return *std::next(std::begin(items), static_cast<std::ptrdiff_t>(below(std::size(items))));
  }
  std::string bytes(std::size_t count, std::size_t values = 256);

  // Mixed line ends, NUL and Ctrl-Z bytes, very long lines, and on request dollar signs of all
  // kinds.
  std::string line(bool with_keywords);
  // A few lines changed, or now and then all of them; sometimes without a final newline.
  std::string edited(const std::string& text, bool with_keywords);

 private:
  std::mt19937 engine_;
};

}  // namespace rq::test
