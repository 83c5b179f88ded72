// The locked sequences of storage files, for the listing of what is checked out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file.h"
#include "report/report_run.h"

namespace rq {

struct checked_out_entry {
  std::string module;
  std::string owner;  // of the lock
  std::uint32_t lock_time = 0;
  version_number version;  // of the sequence's tip
};

// Adds an entry for each locked sequence of the file: a sequence before the branches of its
// versions, depth first. False when a part of the file could not be read; the sequences read up
// to there are in.
[[nodiscard]] bool collect_locked_sequences(platform::file& storage, const std::string& module,
                                            std::vector<checked_out_entry>& entries);

// The line through the report pattern, at no indent.
std::string checked_out_line(const report_run& report, const checked_out_entry& entry);

// By the keys of the sort pattern; keys that do not apply find the entries equal.
void sort_checked_out_entries(const report_run& report, std::vector<checked_out_entry>& entries);

}  // namespace rq
