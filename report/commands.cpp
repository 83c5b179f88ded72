/*
 * Keeps one table row for each report command and answers questions about commands from it. A
 * typed word is looked up to get a report_command, whose numeric value is again the row index for
 * command_of. The help lines are drawn from the same rows.
 */
#include "report/commands.h"

#include <array>

#include "store/base/characters.h"

namespace rq {
namespace {

// The masks of the report-pattern letters and of the sort letters name these groups of commands.
constexpr std::uint8_t log_fields = 0x20, checked_out_fields = 0x40, history_fields = 0x80;

// Rows must stay in the order of report_command, since values and indexes are cast into each
// other. The three numbers that end a row are the log, field and sort masks.
constexpr std::array<command_entry, 10> command_table{{
    {"c", "cmd - c - List all changed modules", command_needs::modules, 0x80, log_fields, 0},
    {"g", "      g - List all modules in a group", command_needs::group_name, 0, 0, 0x80},
    {"gc", "      gc - List all changes to a group", command_needs::nothing, 0x40, log_fields, 0},
    {"h", "      h - List a module's history", command_needs::modules, 0, history_fields, 0x40},
    {"ig", "      ig - List all groups that a module is in", command_needs::modules, 0, 0, 0x20},
    {"ir", "      ir - List all releases that a module is in", command_needs::modules, 0, 0, 0x10},
    {"l", "      l - Search the logfile", command_needs::nothing, 0x20, log_fields, 0},
    {"o", "      o - List all modules checked out", command_needs::nothing, 0, checked_out_fields,
     0x08},
    {"r", "      r - List all modules in a release", command_needs::group_name, 0, 0, 0x04},
    {"rc", "      rc - List all changes to a release", command_needs::nothing, 0x10, log_fields, 0},
}};

// Built at compile time with static storage, so the span handed out below stays valid.
constexpr std::array<const char*, 10> help_lines = [] {
  std::array<const char*, 10> lines{};
  for (std::size_t i = 0; i < lines.size(); ++i) lines[i] = command_table[i].help;
  return lines;
}();

}  // namespace

// Rule out report_command::unknown first: its value is 10, one past the last row.
const command_entry& command_of(report_command command) {
  return command_table[static_cast<std::size_t>(command)];
}

report_command find_command(std::string_view word) {
  for (std::size_t i = 0; i < command_table.size(); ++i) {
    if (equal_ignoring_case(command_table[i].word, word)) return static_cast<report_command>(i);
  }
  return report_command::unknown;
}

std::span<const char* const> command_help_lines() { return help_lines; }

}  // namespace rq
