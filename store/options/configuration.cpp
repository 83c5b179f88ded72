#include "store/options/configuration.h"

#include <algorithm>
#include <utility>

#include "platform/directory.h"
#include "platform/error.h"
#include "store/base/characters.h"
#include "store/base/messages.h"
#include "store/files/file_services.h"
#include "store/options/token_file.h"
#include "store/storage/naming.h"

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

result_code refuse_setting(option_context& context, const char* key) {
  complain(context.run, "Bad config file value for %s", key);
  return context.unless_quiet(result_usage_error);
}

// A log that names a configuration file or a file of the store would write its records into it.
bool is_taken(const run_state& run, const std::string& log,
              const std::vector<std::string>& configuration_files) {
  const std::optional<std::string> name = name_in_storage_directory(run, log);
  if (name && (*name == default_name || may_be_store_file_name(run, *name))) return true;
  return std::ranges::any_of(configuration_files, [&](const std::string& configuration) {
    return platform::same_file(log, configuration);
  });
}

// The log and the configuration files are the store's own. Neither may be taken for a storage
// file, which a run would delete as damaged and then write, and the log may not be a
// configuration file. What cannot be told before both are known is checked here, after the
// chain: the log file first, then the storage extensions against the log that stays.
result_code keep_own_files_apart(option_context& context, std::vector<std::string> own_files) {
  run_state& run = context.run;
  own_files.push_back(run.storage_directory + default_name);
  if (run.log_file && is_taken(run, *run.log_file, own_files)) {
    run.log_file.reset();
    if (const result_code result = refuse_setting(context, "log_file"); result != result_ok) {
      return result;
    }
  }
  const bool names_storage = std::ranges::any_of(
      run.extension_settings_list,
      [](const extension_settings& settings) { return settings.storage_extension.has_value(); });
  if (!names_storage) return result_ok;
  own_files.push_back(log_path(run));
  for (const std::string& path : own_files) {
    const std::optional<std::string> name = name_in_storage_directory(run, path);
    if (!name) continue;
    for (extension_settings& settings : run.extension_settings_list) {
      if (!stores_as(settings, short_extension(*name))) continue;
      if (settings.name == "default") {
        complain(run, "Invalid default storage extension %s", settings.storage_extension->c_str());
        settings.storage_extension.reset();
        continue;
      }
      settings.storage_extension.reset();
      if (const result_code result = refuse_setting(context, "storage_extension");
          result != result_ok) {
        return result;
      }
    }
  }
  return result_ok;
}

}  // namespace

std::string log_path(const run_state& run) {
  return run.log_file.value_or(run.storage_directory + "rq.log");
}

result_code read_configuration(option_context& context) {
  run_state& run = context.run;
  if (!context.was_given(config_file_given)) {
    const std::string in_store = run.storage_directory + default_name;
    context.config_path =
        platform::exists(in_store) ? in_store : run.program_directory + default_name;
  }

  std::vector<std::uint64_t> files_read;
  std::vector<std::string> paths_read;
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
    paths_read.push_back(path);
    context.given &= ~config_file_given;  // so that this file may name one more
    for (const token_line& line : *lines) {
      if (const result_code result = process_line(context, line); result != result_ok)
        return result;
    }
  }
  return keep_own_files_apart(context, std::move(paths_read));
}

}  // namespace rq
