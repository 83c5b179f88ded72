/*
 * Reads the locked sequences of a storage file into entries, and then sorts them or turns each
 * into a line of text. An entry holds copies of what it needs, so listing goes on after the
 * storage file is closed. The line comes from walking the report pattern, with entry_field
 * supplying the text for each field code.
 */
#include "report/checked_out.h"

#include "report/output.h"
#include "store/storage/version_tree.h"
#include "store/text/keyword_values.h"

namespace rq {
namespace {

std::string lock_date_and_time(const report_run& report, const checked_out_entry& entry) {
  // The keyword formatter works on a version node, so the lock time is put where the check-in time
  // belongs and comes out in the same date and time format.
  version_node dated;
  dated.check_in_time = entry.lock_time;
  dated.version = entry.version;
  const keyword_context context{report.run, entry.module};
  return keyword_text(context, keyword_id::date, dated) + ' ' +
         keyword_text(context, keyword_id::time, dated);
}

std::optional<field_text> entry_field(const report_run& report, const checked_out_entry& entry,
                                      field_code code) {
  switch (code) {
    case field_date: return text_field(lock_date_and_time(report, entry));
    case field_module: return text_field(entry.module);
    case field_owner:
      if (owner_is_implied(report.run)) return std::nullopt;
      return text_field(entry.owner);
    case field_version: return text_field(version_text(entry.version));
    default: return std::nullopt;
  }
}

int compare_entries(sort_key key, const checked_out_entry& a, const checked_out_entry& b) {
  switch (key) {
    case sort_key::date:
      // Times compare as signed numbers: 0xFFFFFFFF counts as -1 and sorts before 0.
      return compare_numbers(static_cast<std::int32_t>(a.lock_time),
                             static_cast<std::int32_t>(b.lock_time));
    case sort_key::module: return compare_names(a.module, b.module);
    case sort_key::owner: return compare_names(a.owner, b.owner);
    case sort_key::version: return compare_versions(a.version, b.version);
    default: return 0;
  }
}

}  // namespace

bool collect_locked_sequences(platform::file& storage, const std::string& module,
                              std::vector<checked_out_entry>& entries) {
  const std::optional<storage_info> info = load_storage_info(storage);
  if (!info) return false;
  for (const version_sequence& sequence : info->sequences) {
    if (!sequence.view.has(trailer_locked)) continue;
    // A sequence with fewer or more versions than its view counts was not read whole, so its last
    // version may not be the tip. Entries added earlier stay in the list.
    if (sequence.versions.size() != sequence.view.count()) return false;
    entries.push_back({module, sequence.view.trailer().owner.text(),
                       sequence.versions.back().lock_time, sequence.view.stored_number()});
  }
  return !info->partial;
}

std::string checked_out_line(const report_run& report, const checked_out_entry& entry) {
  report_text out;
  walk_pattern(out, report.pattern.text, empty_field_rule::keeps_held_text,
               [&](field_code code) { return entry_field(report, entry, code); });
  return out.text;
}

void sort_checked_out_entries(const report_run& report, std::vector<checked_out_entry>& entries) {
  if (!report.sort.on || entries.size() < 2) return;
  sort_by_keys(entries, report.sort, compare_entries);
}

}  // namespace rq
