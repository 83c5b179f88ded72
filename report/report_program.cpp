#include "report/report_program.h"

#include <algorithm>

#include "platform/process.h"
#include "report/drivers.h"
#include "store/base/messages.h"
#include "store/base/module_loop.h"
#include "store/storage/naming.h"
#include "store/text/date_time.h"

namespace rq {
namespace {

bool is_one_of(report_command command, std::initializer_list<report_command> commands) {
  return std::ranges::find(commands, command) != commands.end();
}

bool has_what_it_needs(const report_run& report) {
  switch (command_of(report.command).needs) {
    case command_needs::modules: return !report.run.module_list.empty();
    case command_needs::group_name: return report.run.group_release_name.has_value();
    case command_needs::nothing: return true;
  }
  return true;
}

// "-date" keeps what happened at or before the time, "+date" or "date" what happened after it.
result_code settle_filters(report_run& report) {
  run_state& run = report.run;
  if (run.time_stamp) {
    std::string_view text = *run.time_stamp;
    report.before_time = text.starts_with('-');
    if (text.starts_with('-') || text.starts_with('+')) text.remove_prefix(1);
    report.time_filter = parse_date_time(run, text);
    if (report.time_filter == 0) {
      complain(run, "Invalid date/time stamp %s", run.time_stamp->c_str());
      return result_report_failed;
    }
  }
  report.owner_filter = run.owner_userid == "*" ? run.owner_name : run.owner_userid;
  return result_ok;
}

result_code report_on_module(report_run& report, module_request& request,
                             std::size_t& checked_out) {
  run_state& run = report.run;
  const bool opens_storage =
      is_one_of(report.command, {report_command::history, report_command::checked_out});
  if (!opens_storage) {
    const std::string module = make_storage_path(run, request.name).module;
    if (reads_log(report.command)) {
      search_log(report, module);
      return result_ok;
    }
    return report_holders(report, module);
  }
  open_module module(run, request.name, storage_access::read);
  // A file beyond repair has been reported by the repair; its result still ends a quiet run.
  if (!module) return module.report_failure(run);
  return report.command == report_command::history
             ? report_history(report, request, module)
             : report_checked_out_module(report, module, checked_out);
}

void sort_requests(report_run& report) {
  std::vector<module_request>& requests = report.run.module_list;
  if (!report.sort.on || !report.sort.first_is(sort_key::module) || requests.size() < 2) return;
  const bool descending = report.sort.first_descending();
  std::ranges::stable_sort(requests, [&](const module_request& a, const module_request& b) {
    return descending ? b.name < a.name : a.name < b.name;
  });
}

void print_checked_out_summary(const report_run& report, std::size_t count) {
  const run_state& run = report.run;
  if (count > 0) {
    print("%s: There are %zu modules checked-out", run.program_name.c_str(), count);
  } else {
    print("%s: No modules checked-out", run.program_name.c_str());
  }
  if (report.owner_filter) {
    print(" by %s\n", report.owner_filter->c_str());
  } else {
    print("\n");
  }
}

result_code run_command(report_run& report) {
  run_state& run = report.run;
  report.pattern = compile_report_pattern(run, report.command);
  report.sort = compile_sort_pattern(run, report.command);
  if (is_one_of(report.command, {report_command::group_members, report_command::release_members})) {
    return list_group_members(report);
  }
  if (reads_log(report.command) && !run.logging) {
    complain(run, "Log file not available to process %s", report.command_word.c_str());
    return result_no_log;
  }
  if (const result_code result = settle_filters(report); result != result_ok) return result;

  std::size_t checked_out = 0;
  if (run.module_list.empty()) {
    if (report.command != report_command::checked_out) {
      search_log(report, {});
      return result_ok;
    }
    const result_code result = report_checked_out_store(report, checked_out);
    if (result != result_ok) return result;
  } else {
    sort_requests(report);
    const result_code result = for_each_module(
        run, run.module_list, platform::turn_kind::shared,
        [&](module_request& request) { return report_on_module(report, request, checked_out); });
    if (result != result_ok) return result;
  }
  if (report.command == report_command::checked_out) print_checked_out_summary(report, checked_out);
  return result_ok;
}

// A report that did not reach its reader has failed, whatever else went well.
result_code check_output(const run_state& run, result_code result) {
  if (platform::standard_output().flush()) return result;
  report_system_error(run);
  return result == result_ok ? result_io_error : result;
}

}  // namespace

int run_report_program(command_line command, build_profile profile) {
  const bool has_arguments = !command.arguments.empty();
  const std::optional<std::string_view> word = command.take_command_word();
  const program_description program{mode_report, profile, 0, command_help_lines()};

  run_state run;
  report_run report{run};
  report.command = word ? find_command(*word) : report_command::changes;
  report.command_word = word.value_or("");
  result_code result = process_options(run, command, program);
  if (result == result_ok || result == result_errors_reported) {
    const bool listed_usage = result == result_ok;
    result = run_in_turn(run, platform::turn_kind::none, [&] {
      if (!has_arguments ||
          (report.command != report_command::unknown && !has_what_it_needs(report))) {
        if (listed_usage) list_usage(run, program);
        return result_ok;
      }
      if (report.command == report_command::unknown) {
        complain(run, "Invalid command %s", report.command_word.c_str());
        return result_usage_error;
      }
      return check_output(run, run_command(report));
    });
  }
  release_options(run);
  return result == result_usage_listed ? 0 : result;
}

}  // namespace rq
