#include "store/catalog/log_file.h"

#include <algorithm>

#include "platform/error.h"
#include "platform/shared_log.h"
#include "platform/text_stream.h"
#include "store/base/calendar.h"
#include "store/base/messages.h"

namespace rq {
namespace {

std::string record_head(std::uint32_t time) {
  const platform::calendar_time local = platform::to_local_time(time);
  return std::to_string(local.year) + ' ' + std::string(month_name(local).substr(0, 3)) + ' ' +
         two_digits(local.day) + ' ' + two_digits(local.hour) + ':' + two_digits(local.minute) +
         ':' + two_digits(local.second);
}

void append_field(std::string& record, std::string_view text) { (record += ' ') += text; }
void append_field(std::string& record, std::uint64_t number) {
  append_field(record, std::to_string(number));
}
void append_field(std::string& record, const version_number& version) {
  if (!version.empty()) append_field(record, to_text(version));
}

// These would let a comment forge a record, or hide all later ones.
bool ends_a_record(char c) { return c == '\r' || c == '\n' || c == platform::ctrl_z; }

}  // namespace

void write_log_record(const run_state& run, std::string_view kind,
                      std::initializer_list<log_field> fields, std::uint32_t time,
                      const std::optional<std::string>& comment) noexcept {
  if (!run.logging || run.log_refused) return;
  const int pending = platform::last_error();
  platform::clear_error();
  bool is_appended = false;
  try {
    std::string record = record_head(time) + " <" + std::string(kind) + '>';
    for (const log_field& field : fields) {
      std::visit([&](const auto& value) { append_field(record, value); }, field);
    }
    if (comment) append_field(record, *comment);
    std::ranges::replace_if(record, ends_a_record, ' ');
    is_appended = platform::append_to_shared_log(*run.log_file, record);
  } catch (const std::bad_alloc&) {
    platform::set_error(platform::error_no_memory);
  }
  // The operation stands, but a log that silently lacks it would be taken for the whole story.
  // Once that is said the run writes no more records; a quiet stretch, such as a roll-back, says
  // nothing and so leaves the next failure to say it.
  if (!is_appended && !run.has(option::quiet)) {
    run.log_refused = true;
    complain_with_cause(run, "Logging disabled");
  }
  platform::set_error(pending);
}

}  // namespace rq
