// What several commands look at before they change a module: the sequences that are checked out,
// and the groups and releases that name it.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "maintain/command.h"
#include "report/holder_search.h"

namespace rq {

// Counts the sequences of the tree whose tip is locked, and names each with the user who holds
// it. The tip of a merged branch cannot be checked out and never counts.
std::size_t report_checked_out_versions(const run_state& run, const storage_info& tree,
                                        const std::string& module);

// Refuses the command when some sequence of the module is checked out.
[[nodiscard]] result_code refuse_if_checked_out(const maintained_module& module);

// A holder callback that names each group or release it is given, and goes on.
holder_callback print_holder(const run_state& run);

// Says why a search for the holders failed: the system-error line, and the file that could not be
// read when it was a file. The command's own refusal follows.
void report_failed_holder_search(const run_state& run, const holder_search_result& search);

// The holders that each search finds, in turn, with the version that a release line holds (empty
// for a group). Nothing when a search failed, which has been reported.
std::optional<std::vector<group_entry>> collect_holders(const run_state& run,
                                                        std::string_view module,
                                                        std::initializer_list<holder_range> ranges);

// A change of the holders failed, at `failed_holder` if that is known: as a failed operation, which
// names the copy of that holder that a stopped run left in the way, if there is one.
[[nodiscard]] result_code report_failed_holder_change(const maintained_module& module,
                                                      const group_entry* failed_holder);

// A holder whose name would not stand as one field of a log record is refused as a removal from
// it is: with the error of an invalid argument, as a failed operation of the command.
[[nodiscard]] result_code refuse_unloggable_holders(const maintained_module& module,
                                                    const std::vector<group_entry>& holders);

}  // namespace rq
