// The history of a module: its versions with their branches, as the report pattern shows them.
#pragma once

#include <cstdint>
#include <string>

#include "report/report_run.h"
#include "store/storage/version_tree.h"

namespace rq {

// The versions within the range, whose ends may be open (empty), of every sequence in the tree.
// A branch with no version in the range gets no header, and its own branches move up a level.
void print_version_history(const report_run& report, const storage_info& info,
                           const version_number& low, const version_number& high,
                           const std::string& module);

// One version alone, under the module's header.
void print_one_version(const report_run& report, const located_version& version,
                       std::uint32_t main_flags, const std::string& module);

}  // namespace rq
