// Turns records into their big-endian bytes and back.
//
// A record is an unsigned number, a `fixed_text`, or a struct whose `fields()` lists such things in
// the order in which they lie on the disk, with nothing between them.
#pragma once

#include <algorithm>
#include <array>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "platform/file.h"
#include "store/base/version_number.h"

namespace rq {

// A text field that is padded with NUL bytes, and has none when it is full.
template <std::size_t Width>
struct fixed_text {
  fixed_text() = default;
  constexpr explicit fixed_text(std::string_view text) {
    std::ranges::copy(text.substr(0, Width), bytes.begin());
  }

  std::string text() const { return {bytes.begin(), std::ranges::find(bytes, '\0')}; }
  // Whether it holds `wanted`, as far as that fits.
  bool holds(std::string_view wanted) const { return text() == wanted.substr(0, Width); }

  std::array<char, Width> bytes{};
};

template <typename Record>
constexpr std::size_t get_record_size() {
  if constexpr (requires(Record record) { record.fields(); }) {
    Record record;
    return std::apply([](const auto&... field) { return (sizeof(field) + ...); }, record.fields());
  } else {
    return sizeof(Record);
  }
}

template <typename Record>
void encode_into(std::string& bytes, Record record) {
  if constexpr (std::unsigned_integral<Record>) {
    for (std::size_t i = sizeof record; i-- > 0;) bytes += static_cast<char>(record >> (8 * i));
  } else if constexpr (requires { record.fields(); }) {
    std::apply([&](const auto&... field) { (encode_into(bytes, field), ...); }, record.fields());
  } else {
    bytes.append(record.bytes.data(), record.bytes.size());
  }
}

template <typename Record>
void decode_from(const char*& bytes, Record& record) {
  if constexpr (std::unsigned_integral<Record>) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < sizeof record; ++i) {
      value = value << 8 | static_cast<unsigned char>(*bytes++);
    }
    record = static_cast<Record>(value);
  } else if constexpr (requires { record.fields(); }) {
    std::apply([&](auto&... field) { (decode_from(bytes, field), ...); }, record.fields());
  } else {
    std::copy_n(bytes, record.bytes.size(), record.bytes.begin());
    bytes += record.bytes.size();
  }
}

template <typename... Records>
std::string encode(const Records&... records) {
  std::string bytes;
  (encode_into(bytes, records), ...);
  return bytes;
}

// A version number in `count` words, filled up with end markers.
inline std::string encode_words(const version_number& version, std::size_t count) {
  std::string bytes;
  for (std::size_t i = 0; i < count; ++i) encode_into(bytes, version.word(i));
  return bytes;
}

inline std::string encode_words(const version_number& version) {
  return encode_words(version, version.size());
}

// For a position or length that the format has 32 bits for, once it is known to fit.
constexpr std::uint32_t to_u32(std::uint64_t value) { return static_cast<std::uint32_t>(value); }

// Reads records that follow one another. After a failure it gives empty ones, so a caller can read
// all it needs and ask `ok` once.
class record_reader {
 public:
  record_reader(platform::file& source, std::uint64_t position)
      : source_(source), position_(position) {}

  template <typename Record>
  Record read() {
    std::array<char, get_record_size<Record>()> bytes;
    Record record{};
    const char* next = bytes.data();
    if (read_into(bytes)) decode_from(next, record);
    return record;
  }

  // `count` is at most nine.
  version_number read_words(std::size_t count) {
    std::array<std::uint16_t, version_number::max_components> words{};
    std::array<char, sizeof words> bytes;
    const char* next = bytes.data();
    if (!read_into(std::span(bytes).first(2 * count))) return {};
    for (std::size_t i = 0; i < count; ++i) decode_from(next, words[i]);
    return version_number::from_words(std::span(words).first(count));
  }

  std::string read_text(std::uint8_t length) {
    std::string text(length, '\0');
    if (length > 0) read_into(text);
    return text;
  }

  bool ok() const { return ok_; }
  std::uint64_t position() const { return position_; }
  void skip(std::uint64_t count) { position_ += count; }

 private:
  bool read_into(std::span<char> bytes) {
    ok_ = ok_ && source_.read_at(position_, bytes);
    position_ += bytes.size();
    return ok_;
  }

  platform::file& source_;
  std::uint64_t position_;
  bool ok_ = true;
};

template <typename Record>
std::optional<Record> read_record(platform::file& source, std::uint64_t position) {
  record_reader reader(source, position);
  const auto record = reader.read<Record>();
  return reader.ok() ? std::optional(record) : std::nullopt;
}

template <typename Record>
[[nodiscard]] bool write_record(platform::file& target, std::uint64_t position,
                                const Record& record) {
  return target.write_at(position, encode(record));
}

}  // namespace rq
