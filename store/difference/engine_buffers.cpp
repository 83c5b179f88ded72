/*
 * Holds small writes back in one buffer and owns a read cache, both optional: where an allocation
 * failed, writes go straight to the target.
 */
#include "store/difference/engine_buffers.h"

#include "platform/error.h"

namespace rq {

void engine_buffers::allocate(std::size_t io_half) {
  platform::best_effort([&] {
    std::string data;
    data.reserve(io_half);
    held_ = {std::move(data)};
  });
  platform::best_effort([&] { cache_.emplace(2 * io_half); });
}

bool engine_buffers::write_behind(platform::byte_sink& target, std::string_view bytes) {
  if (!held_) return target.write(bytes);
  std::string& data = held_->data;
  // With room for 100 bytes and 90 held, 20 more flush the 90 first; 150 would then bypass the
  // buffer, still in order.
  if (data.size() + bytes.size() > data.capacity() && !flush()) return false;
  if (bytes.size() > data.capacity()) return target.write(bytes);
  held_->target = &target;
  data += bytes;
  return true;
}

bool engine_buffers::flush() {
  if (!held_ || held_->data.empty()) return true;
  if (!held_->target->write(held_->data)) return false;
  drop_held_bytes();
  return true;
}

void engine_buffers::drop_held_bytes() {
  if (held_) held_->data.clear();
}

bool engine_buffers::reclaim() {
  // Held bytes must reach their target before their buffer goes; if that write fails, the cache is
  // tried instead.
  if (held_ && flush()) {
    held_.reset();
    return true;
  }
  if (!cache_ || cache_->is_released()) return false;
  cache_->release();  // the object stays, for the readers that point at it
  return true;
}

}  // namespace rq
