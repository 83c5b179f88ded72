// Copying bytes between files, and telling text from binary on the way.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/file.h"
#include "store/base/result.h"
#include "store/base/run_state.h"

namespace rq {

struct byte_range {
  std::uint64_t position = 0;
  std::uint64_t length = 0;

  std::uint64_t end() const { return position + length; }
};

// The bytes from `position` to the end of the file.
inline byte_range rest_of(const platform::file& source, std::uint64_t position = 0) {
  return {position, source.size() - std::min(position, source.size())};
}

// Remembers the start of what was last copied into a file, to spare reading it back.
class read_cache {
 public:
  explicit read_cache(std::size_t size) { bytes_.reserve(size); }

  // Called with the pieces of a copy, in order, before they are written at the file's position.
  void remember(const platform::file& target, std::string_view piece);
  // Fills the front of `wanted` as far as it can, and gives the number of bytes.
  std::size_t supply(const platform::file& source, std::uint64_t position,
                     std::span<char> wanted) const;
  void forget() { file_ = nullptr; }
  // Gives the memory back; the cache then remembers next to nothing.
  void release() { std::string().swap(bytes_); }
  bool is_released() const { return bytes_.capacity() == std::string().capacity(); }

 private:
  const platform::file* file_ = nullptr;
  std::uint64_t position_ = 0;
  std::string bytes_;
};

// A range that the file cannot supply whole is a failure. Nothing is printed.
[[nodiscard]] bool copy_range(platform::file& source, byte_range range,
                              platform::byte_sink& target);

// The same, but a failure is reported under `name`: `result_io_error`, or `result_no_memory`.
result_code copy_file_bytes(const run_state& run, const std::string& name, platform::file& source,
                            byte_range range, platform::byte_sink& target);

result_code report_copy_error(const run_state& run, const std::string& name);
result_code report_no_memory_to_copy(const run_state& run, const std::string& name);

// Counts the bytes written to it and passes them on, if it has been given somewhere to pass them.
class text_census final : public platform::byte_sink {
 public:
  explicit text_census(platform::byte_sink* next = nullptr) : next_(next) {}

  [[nodiscard]] bool write(std::string_view bytes) override;

  std::uint64_t bytes() const { return bytes_; }
  std::uint64_t newlines() const { return newlines_; }
  // True when there is no newline, many NUL bytes, or very long lines.
  bool looks_binary(std::uint16_t line_buffer) const;

 private:
  platform::byte_sink* next_;
  std::uint64_t bytes_ = 0;
  std::uint64_t newlines_ = 0;
  std::uint64_t nuls_ = 0;
};

// Makes a function into a sink.
template <typename Function>
class function_sink final : public platform::byte_sink {
 public:
  explicit function_sink(Function function) : function_(std::move(function)) {}
  [[nodiscard]] bool write(std::string_view bytes) override { return function_(bytes); }

 private:
  Function function_;
};

}  // namespace rq
