// What each report command does with the settled run.
#pragma once

#include <string>

#include "report/report_run.h"
#include "store/base/module_request.h"
#include "store/base/result.h"
#include "store/storage/open_module.h"

namespace rq {

// g and r: the members of the group or release that -fg or -fr names.
result_code list_group_members(const report_run& report);

// c, gc, l and rc: one pass over the log, for one module or, with an empty name, for all.
void search_log(const report_run& report, std::string_view module);

// h: the versions the request names, or the main sequence's latest one.
result_code report_history(const report_run& report, module_request& request, open_module& module);

// ig and ir: the groups or the releases that name the module, and how many there are.
result_code report_holders(const report_run& report, const std::string& module);

// o: the locked sequences of one module, or of every module in the store. Each gives the count of
// entries it printed.
result_code report_checked_out_module(const report_run& report, open_module& module,
                                      std::size_t& printed);
result_code report_checked_out_store(const report_run& report, std::size_t& printed);

}  // namespace rq
