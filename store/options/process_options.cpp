#include <new>
#include <utility>

#include "platform/error.h"
#include "platform/shared_log.h"
#include "store/base/characters.h"
#include "store/base/messages.h"
#include "store/base/module_loop.h"
#include "store/options.h"
#include "store/options/arguments.h"
#include "store/options/configuration.h"
#include "store/options/listings.h"
#include "store/options/module_list.h"

namespace rq {
namespace {

void name_program(run_state& run, std::string_view path) {
  constexpr std::size_t longest_name = 12;
  const std::size_t separator = path.find_last_of(platform::separators);
  const std::string_view name = path.substr(separator + 1, longest_name);
  if (separator == npos) {
    run.program_name = name;
    run.program_directory = ".\\";
    return;
  }
  run.program_name = to_lower(name.substr(0, name.rfind('.')));
  if (!run.program_name.empty()) run.program_name[0] = to_upper(run.program_name[0]);
  run.program_directory = std::string(path.substr(0, separator)) + '\\';
}

void read_environment(option_context& context) {
  run_state& run = context.run;
  // The variable's value, unless the command line has settled the matter.
  const auto claim = [&](const char* variable, std::uint32_t bits) {
    const auto value =
        context.was_given(bits) ? std::nullopt : platform::environment_value(variable);
    if (value) context.given |= bits;
    return value;
  };
  if (const auto path = claim("RCONFIG", config_file_given)) context.config_path = *path;
  if (const auto directory = claim("RSTORAGE", storage_directory_given)) {
    run.storage_directory = *directory;
    if (!platform::is_separator(directory->back())) run.storage_directory += '\\';
  }
  if (const auto user = claim("USER", owner_name_given)) run.owner_name = *user;
}

void open_log_file(option_context& context) {
  run_state& run = context.run;
  if (!run.log_file) run.log_file = log_path(run);
  run.logging = platform::open_shared_log(*run.log_file);
  if (run.logging) {
    if (run.has(option::display_options)) print("log_file %s\n", run.log_file->c_str());
    return;
  }
  if (context.was_given(log_file_given)) {
    complain_with_cause(run, "Unable to open log file %s", run.log_file->c_str());
  }
  complain(run, "Logging disabled");
}

// The difference engine takes room for this many lines at a time, but less than 64 KB.
std::uint16_t lines_per_chunk(std::uint16_t line_buffer) {
  constexpr int line_overhead = 6;
  constexpr int largest_chunk = 65531;
  return static_cast<std::uint16_t>(
      std::clamp(largest_chunk / (line_buffer + line_overhead), 1, 10));
}

result_code gather_settings(option_context& context, const command_line& command) {
  run_state& run = context.run;
  run.option_flags |= context.program.extra_options;
  run.io_half = context.program.profile.io_half_default;
  name_program(run, command.program_path);

  result_code result = run_first_pass(context, command.arguments);
  if (result != result_ok) return result;
  read_environment(context);
  result = run_main_pass(context, command.arguments);
  if (result == result_ok) result = read_configuration(context);
  if (result == result_ok) result = expand_module_list(context);
  if (result != result_ok) return result;

  open_log_file(context);
  if (run.has(option::display_options)) display_options(run, context.program.mode);
  run.line_buffer_count = lines_per_chunk(run.line_buffer);
  return run.errors_reported ? result_errors_reported : result_ok;
}

}  // namespace

command_line::command_line(int count, char** values) {
  if (count < 1) return;
  program_path = values[0];
  arguments = std::span(values + 1, values + count);
}

std::optional<std::string_view> command_line::take_command_word() {
  if (arguments.empty() || std::string_view(arguments.front()) == "-?") return std::nullopt;
  return std::exchange(arguments, arguments.subspan(1)).front();
}

result_code process_options(run_state& run, const command_line& command,
                            const program_description& program) {
  try {
    option_context context{run, program};
    return gather_settings(context, command);
  } catch (const std::bad_alloc&) {
    complain(run, "Not enough memory to process options");
    return result_no_memory;
  }
}

void release_options(run_state& run) noexcept {
  if (std::exchange(run.logging, false)) {
    platform::best_effort([&] { return platform::close_shared_log(*run.log_file); });
  }
  platform::let_go_of_standard_streams();
  platform::standard_output().push();
}

int run_program(const command_line& command, const program_description& program,
                const std::function<result_code(run_state&)>& work) {
  run_state run;
  result_code result = process_options(run, command, program);
  if (result == result_ok || result == result_errors_reported) {
    result = run_in_turn(run, platform::turn_kind::none, [&] { return work(run); });
  }
  release_options(run);
  return result == result_usage_listed ? 0 : result;
}

result_code end_without_modules(const run_state& run, const program_description& program) {
  if (!run.errors_reported) {
    list_usage(run, program);
    return result_usage_listed;
  }
  const bool tells_of_errors = program.mode == mode_check_in || program.mode == mode_check_out;
  return tells_of_errors ? result_errors_reported : result_ok;
}

int run_module_program(const command_line& command, const program_description& program,
                       result_code (*work)(run_state&)) {
  return run_program(command, program, [&](run_state& run) {
    return run.module_list.empty() ? end_without_modules(run, program) : work(run);
  });
}

}  // namespace rq
