// The option processor: turns the command line, response files, the environment and the
// configuration files into the run state, and gives every program its frame.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "store/base/result.h"
#include "store/base/run_state.h"

namespace rq {

// One bit each, so that an option can name the set of programs that accept it.
enum program_mode : std::uint16_t {
  mode_check_in = 1,
  mode_check_out = 2,
  mode_compare = 4,
  mode_merge = 8,
  mode_maintenance = 16,
  mode_report = 32,
};

struct program_description {
  program_mode mode;
  build_profile profile;
  std::uint32_t extra_options = 0;
  std::span<const char* const> help_lines = {};  // for the usage listing
};

struct command_line {
  command_line(int count, char** values);

  // Removes the first argument and gives it, unless there is none or it asks for help.
  std::optional<std::string_view> take_command_word();

  std::string_view program_path;
  std::span<char*> arguments;
};

// Gives `result_ok` or `result_errors_reported` when the run is to go on; any other result ends it.
result_code process_options(run_state& run, const command_line& command,
                            const program_description& program);

// Prints the usage listing, which is what a program does when it was given nothing to do.
void list_usage(const run_state& run, const program_description& program);

// Ends the run: makes the log file read-only again and sends what is left of the output.
void release_options(run_state& run) noexcept;

// Processes the options, does `work` unless they ended the run, releases them and gives the exit
// status.
int run_program(const command_line& command, const program_description& program,
                const std::function<result_code(run_state&)>& work);

// For a run with nothing to do: lists the usage, unless errors were reported instead.
result_code end_without_modules(const run_state& run, const program_description& program);

// `run_program` for a program that has nothing to do without modules.
int run_module_program(const command_line& command, const program_description& program,
                       result_code (*work)(run_state&));

}  // namespace rq
