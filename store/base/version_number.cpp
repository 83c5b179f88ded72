/*
 * Builds version numbers, derives neighbouring ones, orders them and converts them to and from
 * dotted text. The component constructor, `prefix` and the parser all end in `from_words`, which
 * stops at nine words and leaves the unused ones zero, as the defaulted equality needs.
 */
#include "store/base/version_number.h"

#include <algorithm>
#include <charconv>

#include "store/base/characters.h"

namespace rq {

version_number::version_number(std::initializer_list<std::uint16_t> components)
    : version_number(from_words(components)) {}

version_number version_number::from_words(std::span<const std::uint16_t> words) {
  version_number version;
  for (const std::uint16_t word : words) {
    if (word == end_marker || version.size_ == max_components) break;
    version.words_[version.size_++] = word;
  }
  return version;
}

// Rebuilding the number, rather than just lowering its size, zeroes the dropped word, so the
// prefix of 1.2.3 equals a parsed 1.2. The empty number is returned as it is, since its size less
// one would wrap.
version_number version_number::prefix() const {
  return empty() ? *this : from_words(components().first(size() - 1));
}

std::optional<version_number> version_number::successor() const {
  // Raising 65534 would give 65535, the end marker.
  if (empty() || components().back() == max_component) return std::nullopt;
  version_number next = *this;
  ++next.words_[size() - 1];
  return next;
}

std::strong_ordering operator<=>(const version_number& a, const version_number& b) {
  const auto left = a.components();
  const auto right = b.components();
  return std::lexicographical_compare_three_way(left.begin(), left.end(), right.begin(),
                                                right.end());
}

std::string to_text(const version_number& version) {
  std::string text;
  for (const std::uint16_t component : version.components()) {
    if (!text.empty()) text += '.';
    text += std::to_string(component);
  }
  return text;
}

std::optional<version_number> parse_version_number(std::string_view text) {
  std::array<std::uint16_t, version_number::max_components> words{};
  std::size_t count = 0;
  for (; !text.empty(); ++count, take(text, 1)) {
    if (count == words.size()) return std::nullopt;
    const std::string_view digits = take(text, text.find('.'));
    // In "1..3" the middle word keeps its initial 0, which gives 1.0.3.
    if (digits.empty()) continue;
    const char* const end = digits.data() + digits.size();
    const auto [stop, error] = std::from_chars(digits.data(), end, words[count]);
    // 65536 fails as out of range, but 65535 fits the word and has to be refused here.
    if (error != std::errc() || stop != end || words[count] > version_number::max_component) {
      return std::nullopt;
    }
  }
  return version_number::from_words(std::span(words).first(count));
}

}  // namespace rq
