// The settings of one run: filled by the option processor, read by everything else.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "store/base/characters.h"
#include "store/base/module_request.h"

namespace rq {

// The bits of the option word.
namespace option {
inline constexpr std::uint32_t ignore_lock_owner = 0x00000002;
inline constexpr std::uint32_t rejoin_branch = 0x00000004;
inline constexpr std::uint32_t refresh_work_file = 0x00000008;
inline constexpr std::uint32_t create_branch = 0x00000020;
inline constexpr std::uint32_t audit_check_in = 0x00000040;
inline constexpr std::uint32_t ignore_memory_errors = 0x00000080;
inline constexpr std::uint32_t remove_keywords = 0x00000800;
inline constexpr std::uint32_t newer_only = 0x00008000;
inline constexpr std::uint32_t work_file_date_current = 0x00010000;
inline constexpr std::uint32_t storage_access_write = 0x00020000;
inline constexpr std::uint32_t expand_keywords = 0x00040000;
inline constexpr std::uint32_t create_storage_file = 0x00080000;
inline constexpr std::uint32_t add_ctrl_z = 0x00100000;
inline constexpr std::uint32_t work_file_access_write = 0x00800000;
inline constexpr std::uint32_t quiet = 0x01000000;
inline constexpr std::uint32_t display_options = 0x02000000;
inline constexpr std::uint32_t long_compare_output = 0x04000000;
inline constexpr std::uint32_t overwrite_work_file = 0x08000000;
inline constexpr std::uint32_t delete_work_file = 0x10000000;

inline constexpr std::uint32_t on_at_start =
    delete_work_file | work_file_access_write | create_storage_file | expand_keywords;
}  // namespace option

struct build_profile {
  std::uint16_t io_half_default;
};

inline constexpr build_profile standard_profile{31744};
inline constexpr build_profile small_profile{4096};

// A printf-like pattern, and the keywords whose values fill its conversions.
struct format_pattern {
  std::string text;
  std::vector<std::string> keywords;
};

// The settings for the modules with one extension. The name "none" stands for the modules without
// an extension, and "default" for those that have no record of their own.
struct extension_settings {
  std::string name;
  std::optional<format_pattern> log_format;
  std::uint16_t log_width = 0;
  std::optional<std::string> pad_string;
  std::optional<std::string> storage_extension;
};

struct run_state {
  static constexpr std::uint16_t smallest_line_buffer = 82;

  bool has(std::uint32_t options) const { return (option_flags & options) != 0; }
  // Whether a work file may hold expanded keywords that are not part of its text.
  bool collapses_keywords() const {
    return has(option::expand_keywords) && !has(option::remove_keywords);
  }
  // Whether there is a user id that a lock and a log record can carry: one without a blank.
  bool has_owner() const { return owner_name && is_one_word(*owner_name); }

  std::uint32_t option_flags = option::on_at_start;
  std::string program_name;
  std::string program_directory;
  platform::standard_stream* message_stream = &platform::standard_error();

  std::vector<module_request> module_list;
  // Whether any argument asked for modules, even if the list ended up empty.
  bool modules_named = false;
  bool errors_reported = false;

  std::string storage_directory = "rq\\";  // always ends in a separator
  std::optional<std::string> log_file;
  bool logging = false;  // the log was opened, and is made read-only again at the end
  // A record could not be appended, and the run has said so: it writes no more of them. Whoever
  // writes a record may set it, also through a run state that is otherwise not to be changed.
  mutable bool log_refused = false;

  std::optional<std::string> owner_name;
  std::optional<std::string> check_in_comment;
  std::optional<std::string> group_release_name;
  std::optional<std::string> report_pattern;
  std::optional<std::string> sort_pattern;
  std::optional<std::string> time_stamp;
  std::optional<std::string> owner_userid;
  std::optional<format_pattern> date_format;
  std::optional<format_pattern> time_format;
  std::vector<extension_settings> extension_settings_list;
  std::vector<std::string> config_files;  // each configuration file that was read

  std::uint16_t io_half = standard_profile.io_half_default;
  std::uint16_t line_buffer = smallest_line_buffer;
  std::uint16_t look_ahead = 2;
  std::uint16_t line_buffer_count = 10;
};

}  // namespace rq
