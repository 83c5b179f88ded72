// What a check-in did, for its log record and its success line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "store/base/run_state.h"
#include "store/storage/records.h"

namespace rq {

struct stored_version {
  enum class kind { created, text_update, binary_update, unchanged };

  kind what = kind::unchanged;
  version_node node;                   // the new version; the latest one if nothing changed
  std::optional<std::string> comment;  // whole, where the node has only what fits
  std::uint32_t insertions = 0;
  std::uint32_t deletions = 0;
  version_number merged_branch;  // the tip that was merged, if any
};

// A version that the user checks in now. Its sizes and its place are still to be filled in.
inline version_node make_version(const run_state& run, const version_number& number,
                                 const std::optional<std::string>& comment) {
  version_node node{{}, number, *run.owner_name, comment.value_or("")};
  node.check_in_time = platform::current_time();
  if (run.has(option::audit_check_in)) node.lock_time = node.check_in_time;
  return node;
}

// The trailer for a sequence whose tip such a version has become.
inline sequence_trailer make_trailer(const version_node& tip, std::size_t entry_count,
                                     std::uint32_t flags) {
  return {0, static_cast<std::uint16_t>(entry_count), tip.text_size, owner_field(tip.author),
          tip.lock_time != 0 ? flags | trailer_locked : flags & ~trailer_locked};
}

}  // namespace rq
