// Writes the hunks of a comparison as a reverse delta. The comparison's first text must be the
// older one, and both must be compared exactly as they are stored.
#pragma once

#include <cstdint>

#include "store/difference.h"

namespace rq {

struct delta_counters {
  std::uint32_t changed_lines = 0;  // that the delta deletes or inserts
  std::uint32_t deleted_lines = 0;  // that the newer text dropped, and the delta inserts
};

[[nodiscard]] bool write_delta_hunk(platform::byte_sink& target, const difference_hunk& hunk,
                                    delta_counters& counters);

// For a failure of a hunk writer.
result_code report_hunk_error(const run_state& run, const std::string& module);

}  // namespace rq
