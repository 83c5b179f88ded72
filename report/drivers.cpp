/*
 * Carries out the report commands, from finding the data to printing the lines. Group and release
 * lists, histories and holder searches each read their source and print through the report pattern
 * or a member line, while log searches are handed on with their filters. The listing of what is
 * checked out runs either for one open module or over the whole store, and adds to a count that
 * the caller keeps. Most failures are reported here and also returned as a result code.
 */
#include "report/drivers.h"

#include <new>

#include "platform/error.h"
#include "platform/turn.h"
#include "programs/time_resolver.h"
#include "report/checked_out.h"
#include "report/history.h"
#include "report/holder_search.h"
#include "report/log_search.h"
#include "report/output.h"
#include "store/base/messages.h"
#include "store/files/file_services.h"
#include "store/files/wildcards.h"
#include "store/storage/selection.h"

namespace rq {
namespace {

constexpr std::size_t longest_list_name = 12;

// A bare name of a group or release gets the extension of the command's kind; a name with an
// extension keeps it, so that either command can list either kind.
std::string list_file_name(const report_run& report) {
  // The name must have been given by now, as it is read without a check. It is cut to 12
  // characters before its length and extension are looked at.
  std::string name = report.run.group_release_name->substr(0, longest_list_name);
  if (name.size() <= longest_group_base_name && short_extension(name).empty()) {
    name = group_file_name(name, report.command == report_command::release_members);
  }
  return name;
}

result_code report_unreadable_list(const report_run& report, result_code result,
                                   const std::string& file_name) {
  const run_state& run = report.run;
  if (result == result_no_memory) {
    complain(run, "Not enough memory to produce report");
  } else if (result == result_io_error) {
    // This message shows the file name that was built, whereas the one below shows the name as the
    // user gave it.
    complain(run, "Error processing group/release file %s", file_name.c_str());
  } else {
    complain(run, "Can't find group/release file %s", run.group_release_name->c_str());
  }
  return result;
}

// Lists that are kept in name order need only the direction of the first key.
template <typename Item>
void order_by_name(const report_run& report, std::vector<Item>& items) {
  // Reversing gives descending order only if the items arrive in ascending order. It also turns
  // round items that have the same name.
  if (report.sort.on && report.sort.first_descending()) std::ranges::reverse(items);
}

void print_checked_out(const report_run& report, const std::vector<checked_out_entry>& entries,
                       std::size_t& printed) {
  for (const checked_out_entry& entry : entries) {
    // The owner filter is applied only here, so the entries may include other owners' locks while
    // printed counts just the lines shown.
    if (report.owner_filter && !match_wildcard(*report.owner_filter, entry.owner)) continue;
    print_report_text(checked_out_line(report, entry));
    ++printed;
  }
}

result_code report_unreadable_history(const report_run& report, const std::string& module) {
  complain(report.run, "Unable to report on module %s", module.c_str());
  return result_report_failed;
}

}  // namespace

result_code list_group_members(const report_run& report) {
  const std::string file_name = list_file_name(report);
  std::vector<group_entry> members;
  const result_code result = read_group_file(report.run, file_name, members);
  if (result != result_ok) return report_unreadable_list(report, result, file_name);
  if (members.empty()) {
    complain(report.run, "Group/release %s is empty", report.run.group_release_name->c_str());
    // An empty list brings a message but does not count as a failure.
    return result_ok;
  }
  // The file's reader keeps them in name order already, ascending.
  order_by_name(report, members);
  for (const group_entry& member : members) {
    print_report_text(member_text(member.name, member.version, 0));
  }
  return result_ok;
}

void search_log(const report_run& report, std::string_view module) {
  // The filters are set by position, so their order must match the members of log_filters. The
  // command's log mask picks the kinds of record.
  log_filters filters{command_of(report.command).log_mask,
                      report.time_filter,
                      report.before_time,
                      report.owner_filter,
                      report.run.group_release_name,
                      module};
  search_log_file(report.run, report.pattern, filters);
}

result_code report_history(const report_run& report, module_request& request, open_module& module) {
  const std::string& name = module.name();
  // Must come first: it replaces the times in the request with version numbers and clears the time
  // flag, and the range test below relies on the outcome.
  if (!resolve_time_versions(module.file(), request)) {
    return report_unreadable_history(report, name);
  }
  if (request.names_range()) {
    const std::optional<storage_info> info = load_storage_info(module.file());
    if (!info || info->sequences.front().versions.empty()) {
      return report_unreadable_history(report, name);
    }
    print_version_history(report, *info, request.version, request.second_version, name);
    // What could be read has been shown, but it is not the whole history.
    return info->partial ? report_unreadable_history(report, name) : result_ok;
  }
  const std::optional<located_version> version = load_version_node(module.file(), request.version);
  // The flags come from the main sequence's trailer, even if the version lies on a branch.
  const std::optional<sequence_view> main = sequence_view::of_main(module.file());
  if (!version || !main) return report_unreadable_history(report, name);
  print_one_version(report, *version, main->trailer().trailer_flags, name);
  return result_ok;
}

result_code report_holders(const report_run& report, const std::string& module) {
  const bool releases = report.command == report_command::releases_of;
  print_report_text(module + '\n');
  std::vector<group_entry> holders;
  const auto note_holder_reference = [&](std::string_view holder, std::string_view /*module*/,
                                         const version_number& version) {
    // Without a sort, each holder is printed as soon as it is found. With one, holders are
    // collected, and the loop after the search prints them.
    if (!report.sort.on) {
      print_report_text(member_text(holder, version, 2));
      return 0;
    }
    try {
      holders.push_back({std::string(holder), version});
      return 0;
    } catch (const std::bad_alloc&) {
      // The exception is stopped here and becomes a -1 for the search, with the error set so that
      // the message below can give the cause.
      platform::set_error(platform::error_no_memory);
      return -1;
    }
  };
  const holder_search_result found =
      scan_holder_files(report.run, "*", module, releases ? any_release_version() : holder_range{},
                        note_holder_reference);
  // In an unsorted report, the holders found before the failure are already printed; in a sorted
  // one they are dropped.
  if (found.how != holder_search_result::outcome::finished) {
    complain_with_cause(report.run, "Error searching for module %s", module.c_str());
    return result_report_failed;
  }

  // Stable, so that several references from one holder keep the order in which they were found,
  // unless the list is reversed next.
  std::ranges::stable_sort(holders, {}, &group_entry::name);
  order_by_name(report, holders);
  for (const group_entry& holder : holders) {
    print_report_text(member_text(holder.name, holder.version, 2));
  }
  const int count = found.count;
  // The plural moves from noun to verb: 0 gives "No groups reference", 1 gives "1 group
  // references" and 3 gives "3 groups reference".
  print("  %s %s%s reference%s this module\n", count == 0 ? "No" : std::to_string(count).c_str(),
        releases ? "release" : "group", count == 1 ? "" : "s", count == 1 ? "s" : "");
  return result_ok;
}

result_code report_checked_out_module(const report_run& report, open_module& module,
                                      std::size_t& printed) {
  std::vector<checked_out_entry> entries;
  result_code result = result_ok;
  if (!collect_locked_sequences(module.file(), module.name(), entries)) {
    complain(report.run, "Module %s is not a controlled module", module.name().c_str());
    result = result_not_controlled;
    // A quiet run prints nothing for such a module. Otherwise the entries that could be read are
    // still listed, and the failure is returned all the same.
    if (report.run.has(option::quiet)) return result;
  }
  print_checked_out(report, entries, printed);
  return result;
}

result_code report_checked_out_store(const report_run& report, std::size_t& printed) {
  const run_state& run = report.run;
  // Held until the function returns, so it covers the selection of the files as well as the
  // reading of each.
  const platform::turn turn(run.storage_directory, platform::turn_kind::shared);
  std::vector<checked_out_entry> entries;
  for (const selected_file& selected : select_storage_files(run, "*", selection_mask::locked)) {
    if (selected.is_beyond_repair) {
      // Nothing has been printed at this point, so a quiet run that stops here or below lists no
      // entries. Other runs leave the file out and go on.
      if (run.has(option::quiet)) return result_storage_damaged;
      continue;
    }
    open_module module(run, selected.module, storage_access::read);
    // Entries collected from a file before it failed stay in the list and are printed with the
    // rest.
    if (!module || !collect_locked_sequences(module.file(), module.name(), entries)) {
      complain_with_cause(run, "Unable to open storage file %s for %s", selected.path.c_str(),
                          selected.module.c_str());
      if (run.has(option::quiet)) return result_not_controlled;
    }
  }
  // Sorting waits until the loop is done, so that the order runs across all modules and not within
  // each one.
  sort_checked_out_entries(report, entries);
  print_checked_out(report, entries, printed);
  return result_ok;
}

}  // namespace rq
