// Anything that bytes can be written to: a file, a standard stream, a filter in front of either.
#pragma once

#include <string_view>

namespace rq::platform {

class byte_sink {
 public:
  virtual ~byte_sink() = default;
  [[nodiscard]] virtual bool write(std::string_view bytes) = 0;

 protected:
  byte_sink() = default;
  byte_sink(byte_sink&&) = default;
  byte_sink& operator=(byte_sink&&) = default;
};

}  // namespace rq::platform
