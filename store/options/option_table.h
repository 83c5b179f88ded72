// The one table behind the command line, the configuration files, the option display and the usage
// listing. Its order matters: it is the order of both listings, and an abbreviated configuration
// key means the first row that it fits.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "store/options.h"

namespace rq {

// The bits of `option_entry::kind`, above the program modes in its low byte.
inline constexpr std::uint16_t kind_first_pass = 0x0800;  // the main pass skips it
inline constexpr std::uint16_t kind_key = 0x1000;         // the long name is a configuration key
inline constexpr std::uint16_t kind_letter = 0x2000;      // it can be given on the command line
inline constexpr std::uint16_t kind_clears = 0x4000;      // the letter clears the bits
inline constexpr std::uint16_t kind_switch = 0x8000;

// The bits of the rows that take a value. They only ever stand in the given mark.
inline constexpr std::uint32_t look_ahead_given = 0x00000010;
inline constexpr std::uint32_t line_buffer_given = 0x00000100;
inline constexpr std::uint32_t sort_pattern_given = 0x00000200;
inline constexpr std::uint32_t report_pattern_given = 0x00000400;
inline constexpr std::uint32_t time_stamp_given = 0x00001000;
inline constexpr std::uint32_t log_file_given = 0x00002000;
inline constexpr std::uint32_t group_release_given = 0x00004000;
inline constexpr std::uint32_t owner_name_given = 0x00200000;
inline constexpr std::uint32_t owner_userid_given = 0x00400000;
inline constexpr std::uint32_t storage_directory_given = 0x20000000;
inline constexpr std::uint32_t config_file_given = 0x40000000;

// What one call of `process_options` works on.
struct option_context {
  run_state& run;
  const program_description& program;
  // The bits of every row used so far. A configuration line for a marked row is ignored, which is
  // how the command line and the environment win over the files, and earlier lines over later.
  std::uint32_t given = 0;
  std::string config_path = {};  // the next configuration file to read

  bool was_given(std::uint32_t bits) const { return (given & bits) != 0; }
  // For an error that has been reported: a quiet run cannot go on, since nobody heard of it.
  result_code unless_quiet(result_code failure) const {
    return run.has(option::quiet) ? failure : result_ok;
  }
  // The same for an error that is also to show in the result of the call.
  result_code note_error(result_code failure = result_usage_error) {
    run.errors_reported = true;
    return unless_quiet(failure);
  }
};

struct option_entry;

// The value of an option; in a configuration file, all the tokens after the key. Never empty.
using option_values = std::span<const std::string>;

struct option_handler {
  result_code (*set)(option_context& context, const option_entry& row, option_values values);
  // Prints the setting in the syntax of a configuration file. Null when there is nothing to show.
  void (*display)(const run_state& run, const option_entry& row, const char* name);
};

using string_target = std::optional<std::string> run_state::*;
using integer_target = std::uint16_t run_state::*;
using pattern_target = std::optional<format_pattern> run_state::*;

// The two values that a configuration line may give for a switch.
struct switch_words {
  const char* set = "yes";
  const char* clear = "no";
};

struct option_entry {
  std::uint16_t kind;
  char letter;  // upper case stands for the two-letter forms: 'C' is -fc
  const char* long_name;
  std::uint32_t bits;
  const char* help = nullptr;
  const option_handler* handler = nullptr;
  std::variant<switch_words, string_target, integer_target, pattern_target> target = {};

  bool is(std::uint16_t kind_bits) const { return (kind & kind_bits) != 0; }
  const switch_words& words() const { return std::get<switch_words>(target); }
};

std::span<const option_entry> option_table();

}  // namespace rq
