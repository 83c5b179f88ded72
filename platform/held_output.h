// Output for the standard streams that has to wait: kept in the order in which it was written, in
// memory and, once it outgrows that, in a temporary, and sent on when asked. For this layer only;
// the programs see it through `hold_standard_streams` (platform/process.h).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/file.h"

namespace rq::platform {

class standard_stream;

class held_output {
 public:
  explicit held_output(std::span<char> memory) : memory_(memory) {}

  // False when the bytes could not be kept, for want of memory or of a temporary: the caller
  // then sends what is held, and the bytes after it.
  [[nodiscard]] bool keep(standard_stream& stream, std::string_view bytes);
  // A text that is whole in a file joins as it is, without a copy. On success the file is taken.
  [[nodiscard]] bool keep_whole(standard_stream& stream, file& text);

  // Hands everything to its stream, in order, and is empty afterwards. Bytes that can no longer
  // be read back count as lost by their stream.
  void send_all();
  // Copies the whole file to the stream, from its start.
  static void send_whole(standard_stream& stream, file& text);

 private:
  struct piece {
    standard_stream* stream;
    std::uint64_t length = 0;  // of the bytes kept; nothing for a whole file
    file whole;
  };

  bool store(std::string_view bytes);
  bool spill(std::string_view bytes);
  std::size_t in_memory() const { return size_ - spilled_; }
  void send_kept(standard_stream& stream, std::uint64_t start, std::uint64_t length);
  static void send_from(standard_stream& stream, file& source, std::uint64_t start,
                        std::uint64_t end);

  std::span<char> memory_;
  std::uint64_t size_ = 0;     // of all the bytes kept
  std::uint64_t spilled_ = 0;  // the first of them, in `spill_`; the rest are in memory
  file spill_;
  std::vector<piece> pieces_;
};

}  // namespace rq::platform
