#include "store/options/option_table.h"

#include "store/options/option_handlers.h"

namespace rq {
namespace {

constexpr std::uint16_t everyone = 0xFF;
constexpr std::uint16_t text_programs = mode_check_in | mode_check_out | mode_compare;
constexpr std::uint16_t dated_programs = text_programs | mode_maintenance | mode_report;

constexpr std::uint16_t letter_switch = kind_letter | kind_switch;
constexpr std::uint16_t key_switch = kind_key | kind_switch;
constexpr std::uint16_t full_switch = kind_letter | kind_key | kind_switch;
constexpr std::uint16_t clearing_switch = letter_switch | kind_clears;

constexpr char no_letter = '\0';
constexpr switch_words access_words{"write", "read"};

// clang-format off
constexpr option_entry table[] = {
  {letter_switch | kind_first_pass | everyone, '?', nullptr, 0,
   "Provide this help listing"},
  {letter_switch | mode_check_in, '2', nullptr, option::ignore_lock_owner},
  {letter_switch | mode_check_in, 'a', "audit_check_in", option::audit_check_in,
   "Check-in and keep module locked for audit trail purposes"},
  {letter_switch | mode_check_in, 'b', "create_branch", option::create_branch,
   "Create a branch sequence"},
  {kind_letter | mode_check_in | mode_merge | mode_maintenance, 'c', "check_in_comment", 0,
   "Set the module comment string to \"str\"",
   &string_handler, &run_state::check_in_comment},
  {full_switch | mode_check_in | mode_maintenance, 'd', "delete_work_file", option::delete_work_file,
   "Delete work file after check-in or unlock"},
  {letter_switch | kind_first_pass | everyone, 'e', nullptr, 0,
   "Write error messages to stdout"},
  {kind_letter | kind_first_pass | everyone, 'C', nullptr, config_file_given,
   "Use the file given by \"str\" as the options file"},
  {kind_letter | kind_key | kind_first_pass | everyone, 'D', "storage_directory",
   storage_directory_given, "Set the storage directory to \"str\"",
   &storage_directory_handler},
  {kind_letter | mode_check_in | mode_maintenance | mode_report, 'G', "group/release_name",
   group_release_given, "Create/update/process the group file named \"str\"",
   &string_handler, &run_state::group_release_name},
  {kind_letter | mode_maintenance | mode_report, 'R', nullptr, group_release_given,
   "Create/update/process the release file named \"str\"",
   &string_handler, &run_state::group_release_name},
  {kind_letter | mode_report, 'g', "report_pattern", report_pattern_given,
   "Generate report using the pattern \"str\"",
   &string_handler, &run_state::report_pattern},
  {full_switch | mode_check_in, 'i', "ignore_memory_errors", option::ignore_memory_errors,
   "Ignore non-fatal memory errors and always check-in modules"},
  {letter_switch | mode_merge, 'j', nullptr, option::rejoin_branch,
   "Re-join branch to higher sequence"},
  {clearing_switch | mode_check_in | mode_maintenance, 'k', nullptr, option::delete_work_file,
   "Keep work file after check-in or unlock"},
  {letter_switch | mode_compare, 'l', "long_compare_output", option::long_compare_output,
   "Compare generates long form output"},
  {full_switch | mode_check_out, 'm', "overwrite_work_file", option::overwrite_work_file,
   "Overwrite existing work file on check-out"},
  {clearing_switch | mode_check_out, 'n', nullptr, option::overwrite_work_file,
   "Don't overwrite existing work file on check-out"},
  {letter_switch | everyone, 'o', nullptr, option::display_options,
   "Display selected options"},
  {full_switch | mode_check_in, 'p', "create_storage_file", option::create_storage_file,
   "Create storage file if non-existent"},
  {full_switch | kind_first_pass | everyone, 'q', "quiet", option::quiet,
   "Set quiet mode (no messages or prompts)"},
  {clearing_switch | mode_check_out, 'r', nullptr, option::work_file_access_write,
   "Make work file read only (module is not locked)"},
  {kind_letter | mode_report, 's', "sort_pattern", sort_pattern_given,
   "Sort report using the pattern \"str\"",
   &string_handler, &run_state::sort_pattern},
  {kind_letter | mode_report, 't', "time_stamp", time_stamp_given,
   "Select items to report on or purge that occur after time \"str\"",
   &string_handler, &run_state::time_stamp},
  {kind_letter | mode_report, 'u', "owner_userid", owner_userid_given,
   "Select modules owned by userid \"str\"",
   &string_handler, &run_state::owner_userid},
  {kind_letter | everyone, 'v', nullptr, 0,
   "Associates a version number with the preceeding file",
   &version_handler},
  {full_switch | mode_check_out, 'w', "work_file_access", option::work_file_access_write,
   "Make work file read/write (module is locked)",
   nullptr, access_words},
  {letter_switch | mode_check_out, 'x', nullptr, option::newer_only,
   "Check out only if version is newer than work file"},
  {kind_letter | kind_key | mode_check_in | mode_compare, 'y', "look_ahead", look_ahead_given,
   "The look-ahead depth is set to \"str\"",
   &integer_handler, &run_state::look_ahead},
  {kind_letter | kind_key | mode_check_in | mode_compare, 'z', "line_buffer", line_buffer_given,
   "The line buffer size is set to \"str\"",
   &integer_handler, &run_state::line_buffer},
  {kind_key | mode_check_in | mode_check_out | mode_merge | mode_maintenance, no_letter,
   "owner_name", owner_name_given, nullptr,
   &string_handler, &run_state::owner_name},
  {key_switch | text_programs, no_letter, "add_ctrl_z", option::add_ctrl_z},
  {kind_key | dated_programs, no_letter, "date_format", 0, nullptr,
   &pattern_handler, &run_state::date_format},
  {full_switch | kind_clears | text_programs, '1', "expand_keywords", option::expand_keywords},
  {kind_key | everyone, no_letter, "log_file", log_file_given, nullptr,
   &string_handler, &run_state::log_file},
  {kind_key | text_programs, no_letter, "log_format", 0, nullptr,
   &log_format_handler},
  {kind_key | text_programs, no_letter, "log_width", 0, nullptr,
   &log_width_handler},
  {kind_key | everyone, no_letter, "more_config", config_file_given, nullptr,
   &more_config_handler},
  {key_switch | mode_check_in, no_letter, "refresh_work_file", option::refresh_work_file},
  {key_switch | text_programs, no_letter, "remove_keywords", option::remove_keywords},
  {key_switch | everyone, no_letter, "storage_access", option::storage_access_write, nullptr,
   nullptr, access_words},
  {kind_key | everyone, no_letter, "storage_extension", 0, nullptr,
   &storage_extension_handler},
  {key_switch | mode_check_out, no_letter, "work_file_date", option::work_file_date_current, nullptr,
   nullptr, switch_words{"current", "check-in"}},
  {kind_key | dated_programs, no_letter, "time_format", 0, nullptr,
   &pattern_handler, &run_state::time_format},
};
// clang-format on

}  // namespace

std::span<const option_entry> option_table() { return table; }

}  // namespace rq
