/*
 * Turns each hunk into a delete or an insert record on the target and adds it to the running
 * counts.
 */
#include "store/difference/delta_writer.h"

#include <vector>

#include "store/base/messages.h"
#include "store/storage/data_commands.h"

namespace rq {

bool write_delta_hunk(platform::byte_sink& target, const difference_hunk& hunk,
                      delta_counters& counters) {
  counters.changed_lines += hunk.count;
  // Needs only the place and the count, so a deletion whose lines were counted but not captured is
  // still written whole.
  if (hunk.is_deletion()) return write_delete_record(target, hunk.lines_before, hunk.count);
  counters.deleted_lines += hunk.count;
  std::vector<std::uint32_t> lengths(hunk.lines.size());
  for (std::size_t line = 0; line < lengths.size(); ++line) {
    lengths[line] = static_cast<std::uint32_t>(hunk.lines.length(line));
  }
  // The counters already include this hunk if a write fails here.
  return target.write(insert_record_head(hunk.lines_before, lengths, hunk.longest)) &&
         hunk.lines.for_each_piece([&](std::string_view piece) { return target.write(piece); });
}

result_code report_hunk_error(const run_state& run, const std::string& module) {
  complain_with_cause(run, "I/O error writing differences for %s", module.c_str());
  return result_io_error;
}

}  // namespace rq
