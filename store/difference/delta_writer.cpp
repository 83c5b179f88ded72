#include "store/difference/delta_writer.h"

#include "store/base/messages.h"
#include "store/storage/data_commands.h"

namespace rq {

bool write_delta_hunk(platform::byte_sink& target, const difference_hunk& hunk,
                      delta_counters& counters) {
  counters.changed_lines += hunk.count;
  if (hunk.is_deletion()) return write_delete_record(target, hunk.lines_before, hunk.count);
  counters.deleted_lines += hunk.count;
  return write_insert_record(target, hunk.lines_before, hunk.count, hunk.lines, hunk.longest);
}

result_code report_hunk_error(const run_state& run, const std::string& module) {
  complain_with_cause(run, "I/O error writing differences for %s", module.c_str());
  return result_io_error;
}

}  // namespace rq
