// One entry of the module list: a module, and the versions of it that the user asked for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "store/base/version_number.h"

namespace rq {

// The bits of `module_request::request_flags`.
inline constexpr std::uint16_t request_open_start = 0x0001;
inline constexpr std::uint16_t request_open_end = 0x0002;
inline constexpr std::uint16_t request_all = request_open_start | request_open_end;
inline constexpr std::uint16_t request_pair = 0x0004;  // joined by "=" rather than "-"
inline constexpr std::uint16_t request_time_range = 0x0008;
inline constexpr std::uint16_t request_from_release = 0x0800;
inline constexpr std::uint16_t request_group_reference = 0x1000;  // not expanded yet
inline constexpr std::uint16_t request_wildcard = 0x4000;         // not expanded yet
inline constexpr std::uint16_t request_globbed = 0x8000;          // not named explicitly

// One end of a time range.
struct time_slot {
  std::string text;        // as typed; empty when this end was not given
  std::uint32_t time = 0;  // set once the date patterns are known; 0 when not given
};

struct module_request {
  std::string name;  // lower-cased, with its directory
  std::uint16_t request_flags = 0;
  version_number version;
  version_number second_version;
  time_slot from;
  time_slot to;
  std::optional<std::string> group_name;  // of the group or release that the request came from
  std::optional<std::string> redirect_name;
  // Set for a matched file whose own name would be split into some other module's name.
  std::optional<std::string> unusable_name;

  bool has(std::uint16_t flags) const { return (request_flags & flags) != 0; }
  bool names_all() const { return (request_flags & request_all) == request_all; }
  // Anything but one version, one time or neither.
  bool names_range() const { return has(request_all) || !second_version.empty() || to.time != 0; }
};

}  // namespace rq
