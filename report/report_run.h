// What one run of the report program settles before its command runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "report/commands.h"
#include "report/patterns.h"
#include "store/base/run_state.h"

namespace rq {

struct report_run {
  run_state& run;
  report_command command = report_command::unknown;
  std::string command_word = {};  // as typed, for messages
  report_pattern pattern = {};
  sort_order sort = {};
  std::uint32_t time_filter = 0;  // 0 for none
  bool before_time = false;
  std::optional<std::string> owner_filter = {};  // a wildcard pattern
};

}  // namespace rq
