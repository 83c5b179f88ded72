// A version number: one to nine components from 0 to 65534, or no version at all.
// Numbers compare component by component, and a proper prefix is the lower: 1.2 < 1.2.0 < 1.10.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace rq {

class version_number {
 public:
  static constexpr std::size_t max_components = 9;
  static constexpr std::uint16_t max_component = 65534;
  // Follows the last component wherever a number is stored in more words than it needs.
  static constexpr std::uint16_t end_marker = 0xFFFF;

  version_number() = default;
  version_number(std::initializer_list<std::uint16_t> components);

  // Takes the words up to the first end marker.
  static version_number from_words(std::span<const std::uint16_t> words);

  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  std::span<const std::uint16_t> components() const { return std::span(words_).first(size_); }
  // The component at `index`, or the end marker beyond the last one.
  std::uint16_t word(std::size_t index) const { return index < size_ ? words_[index] : end_marker; }

  // The number without its last component.
  version_number prefix() const;
  // The last component raised by one; nothing when it is at its limit.
  std::optional<version_number> successor() const;

  friend std::strong_ordering operator<=>(const version_number& a, const version_number& b);
  friend bool operator==(const version_number& a, const version_number& b) = default;

 private:
  std::array<std::uint16_t, max_components> words_{};  // zero beyond the size
  std::uint16_t size_ = 0;
};

std::string to_text(const version_number& version);

// Reads digits separated by dots. A component without digits is 0, and a final dot adds nothing.
// The empty text gives the empty number.
std::optional<version_number> parse_version_number(std::string_view text);

}  // namespace rq
