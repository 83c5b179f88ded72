// Reads the log back: the records of the kinds a command lists, that pass its filters, each
// printed whole or through the report pattern. The log is read one record at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "report/patterns.h"
#include "store/base/run_state.h"

namespace rq {

struct log_filters {
  std::uint8_t kinds = 0;  // the command's mask in the table of record kinds
  std::uint32_t time = 0;  // 0 for none
  bool before = false;     // keep the records at or before the time, rather than at or after it
  std::optional<std::string> owner;  // a wildcard pattern
  std::optional<std::string> group;  // a wildcard pattern, for group and release names
  std::string_view module;           // empty for all
};

// Reads the whole log from its start. A read error ends the search like the end of the log.
void search_log_file(const run_state& run, const report_pattern& pattern,
                     const log_filters& filters);

// The record's time in seconds since 1970, read from its head with the minute as its last part;
// nothing for a head that cannot be read.
std::optional<std::int64_t> log_record_time(std::string_view record);

}  // namespace rq
