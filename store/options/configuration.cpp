#include "store/options/configuration.h"

#include <utility>

#include "platform/directory.h"
#include "platform/error.h"
#include "store/base/characters.h"
#include "store/base/messages.h"
#include "store/options/token_file.h"

namespace rq {
namespace {

constexpr const char* default_name = "rq.cfg";

// A key may be abbreviated to any beginning of its name.
const option_entry* find_key(std::string_view key) {
  for (const option_entry& row : option_table()) {
    if (row.is(kind_key) && starts_ignoring_case(row.long_name, key)) return &row;
  }
  return nullptr;
}

result_code set_switch(option_context& context, const option_entry& row, std::string_view value) {
  if (starts_ignoring_case(row.words().set, value)) {
    context.run.option_flags |= row.bits;
  } else if (starts_ignoring_case(row.words().clear, value)) {
    context.run.option_flags &= ~row.bits;
  } else {
    complain(context.run, "Bad config file value for %s", row.long_name);
    return context.unless_quiet(result_usage_error);
  }
  return result_ok;
}

result_code process_line(option_context& context, const token_line& line) {
  const option_entry* row = find_key(line.tokens.front());
  if (row == nullptr) {
    complain(context.run, "Unknown config file parameter:\n  %s", line.text.c_str());
    return context.unless_quiet(result_usage_error);
  }
  if (!row->is(context.program.mode) || context.was_given(row->bits)) return result_ok;

  context.given |= row->bits;
  const option_values values = option_values(line.tokens).subspan(1);
  if (values.empty()) {
    complain(context.run, "Missing config file value for %s", row->long_name);
    return context.unless_quiet(result_usage_error);
  }
  if (row->is(kind_switch)) return set_switch(context, *row, values[0]);
  return row->handler->set(context, *row, values);
}

}  // namespace

result_code read_configuration(option_context& context) {
  run_state& run = context.run;
  if (!context.was_given(config_file_given)) {
    const std::string in_store = run.storage_directory + default_name;
    context.config_path =
        platform::exists(in_store) ? in_store : run.program_directory + default_name;
  }

  std::vector<std::uint64_t> files_read;
  while (!context.config_path.empty()) {
    const std::string path = std::exchange(context.config_path, {});
    const auto lines = read_token_file(path, files_read);
    if (!lines && context.was_given(config_file_given)) {
      complain_with_cause(run, "Unable to open config file %s", path.c_str());
      return result_config_file;
    }
    if (!lines) {
      platform::clear_error();
      break;
    }
    run.config_files.push_back(path);
    if (run.has(option::display_options)) print("# config_file %s\n", path.c_str());
    context.given &= ~config_file_given;  // so that this file may name one more
    for (const token_line& line : *lines) {
      if (const result_code result = process_line(context, line); result != result_ok)
        return result;
    }
  }
  return result_ok;
}

}  // namespace rq
