// The two buffers that the full check-in engine lends to a comparison. They only save system
// calls, so they are the first thing to go when memory runs short.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/byte_sink.h"
#include "store/files/copying.h"

namespace rq {

class engine_buffers {
 public:
  // Without a call of this, and for any that cannot be had, there is no buffer.
  void allocate(std::size_t io_half);

  read_cache* cache() { return cache_ ? &*cache_ : nullptr; }

  // Gathers small pieces for `target`. They must be flushed or dropped before anything else is
  // written there.
  [[nodiscard]] bool write_behind(platform::byte_sink& target, std::string_view bytes);
  [[nodiscard]] bool flush();
  void drop_held_bytes();

  // Frees one buffer. False when there is none that can go.
  bool reclaim();

 private:
  struct write_behind_buffer {
    std::string data;
    platform::byte_sink* target = nullptr;
  };

  std::optional<write_behind_buffer> held_;
  std::optional<read_cache> cache_;
};

}  // namespace rq
