// The ten commands of the report program, and what each accepts.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace rq {

// In the order of the command table, which the usage listing follows.
enum class report_command : std::uint8_t {
  changes,          // c
  group_members,    // g
  group_changes,    // gc
  history,          // h
  groups_of,        // ig
  releases_of,      // ir
  log,              // l
  checked_out,      // o
  release_members,  // r
  release_changes,  // rc
  unknown,
};

enum class command_needs : std::uint8_t { modules, group_name, nothing };

struct command_entry {
  std::string_view word;
  const char* help;
  command_needs needs;
  std::uint8_t log_mask;    // the record kinds it lists; 0 when it does not read the log
  std::uint8_t field_mask;  // of the report-pattern letters it accepts; 0 for none
  std::uint8_t sort_mask;   // of the sort letters it accepts; 0 for none
};

const command_entry& command_of(report_command command);
// The word is matched in full and without regard to case.
report_command find_command(std::string_view word);
std::span<const char* const> command_help_lines();

inline bool reads_log(report_command command) { return command_of(command).log_mask != 0; }

}  // namespace rq
