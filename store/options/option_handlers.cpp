#include "store/options/option_handlers.h"

#include <algorithm>
#include <cstdlib>

#include "platform/directory.h"
#include "store/base/characters.h"
#include "store/base/messages.h"
#include "store/storage/naming.h"
#include "store/text/conversions.h"

namespace rq {
namespace {

// --- Texts ---

constexpr std::size_t longest_group_name = 64;
constexpr std::string_view report_punctuation = " !(),-./:;<>?[]";

std::optional<char> report_escape(char c) {
  if (contains(report_punctuation, c)) return static_cast<char>(c | always_printed);
  if (c == 'n' || c == 'r') return '\n';
  if (c == 't') return '\t';
  return std::nullopt;
}

std::optional<char> stored_pattern_character(std::string_view written, bool is_report) {
  const char c = written.back();
  if (written.front() == '\\') return is_report ? report_escape(c) : std::nullopt;
  const bool allowed = is_report ? contains(report_punctuation, c) || contains("acdglmorsvxy", c)
                                 : contains("+-dgmorv", c);
  return allowed ? std::optional(c) : std::nullopt;
}

// Keeps the characters that a report or sort pattern may hold, and reports the others.
result_code copy_pattern(option_context& context, const std::string& value, bool is_report,
                         std::string& stored) {
  const std::string lowered = to_lower(value);
  for (std::string_view rest = lowered; !rest.empty();) {
    const std::string written(take(rest, rest.front() == '\\' ? 2 : 1));
    if (const std::optional<char> c = stored_pattern_character(written, is_report)) {
      stored += *c;
      continue;
    }
    if (context.run.has(option::quiet)) return result_option_value;
    complain(context.run, "Invalid %s pattern character %s", is_report ? "report" : "sort",
             written.c_str());
  }
  return result_ok;
}

result_code store_string_option(option_context& context, const option_entry& row,
                                option_values values) {
  std::optional<std::string>& target = context.run.*std::get<string_target>(row.target);
  if (target) return result_ok;
  if (row.bits == report_pattern_given || row.bits == sort_pattern_given) {
    return copy_pattern(context, values[0], row.bits == report_pattern_given, target.emplace());
  }
  target = values[0].substr(0, row.bits == group_release_given ? longest_group_name : npos);
  return result_ok;
}

void display_string(const run_state& run, const option_entry& row, const char* name) {
  const std::optional<std::string>& value = run.*std::get<string_target>(row.target);
  if (value) print("%s %s\n", name, value->c_str());
}

// --- Integers ---

constexpr long largest_line_buffer = 16383;
constexpr long line_buffer_for_largest_io_half = 15870;
constexpr long largest_look_ahead = 10;

std::optional<long> parse_integer(const std::string& text) {
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  const bool is_number = !text.empty() && text.size() <= 5 && end == text.c_str() + text.size();
  return is_number && value >= 0 && value <= UINT16_MAX ? std::optional(value) : std::nullopt;
}

result_code set_integer_option(option_context& context, const option_entry& row,
                               option_values values) {
  run_state& run = context.run;
  std::optional<long> value = parse_integer(values[0]);
  if (!value) {
    complain(run, "Invalid integer value %s", values[0].c_str());
    return context.note_error(result_option_value);
  }
  const bool is_line_buffer = row.bits == line_buffer_given;
  if (*value > (is_line_buffer ? largest_line_buffer : largest_look_ahead)) {
    complain(run, "%s %ld exceeds maximum allowable",
             is_line_buffer ? "Buffer size" : "Look-ahead depth", *value);
    return context.unless_quiet(result_option_value);
  }
  if (is_line_buffer) {
    if (*value > context.program.profile.io_half_default / 2 &&
        *value <= line_buffer_for_largest_io_half) {
      run.io_half = static_cast<std::uint16_t>(2 * *value);
    }
    value = std::max<long>(*value, run_state::smallest_line_buffer);
  }
  run.*std::get<integer_target>(row.target) = static_cast<std::uint16_t>(*value);
  return result_ok;
}

void display_integer(const run_state& run, const option_entry& row, const char* name) {
  const int value = run.*std::get<integer_target>(row.target);
  if (value != 0) print("%s %d\n", name, value);
}

// --- Date, time and log patterns ---

// Null when the pattern can be used. Its substitutions are counted as the formatter finds them, so
// that "%%" and "\%", which are a percent sign, count none, and a "%" that the pattern ends before
// its conversion letter counts one that no keyword could fill.
const char* pattern_fault(const format_pattern& pattern) {
  constexpr std::size_t room_per_substitution = 10;
  constexpr std::size_t longest_expansion = 255;
  const std::vector<conversion> conversions = parse_conversions(pattern.text).conversions;
  const std::size_t substitutions = conversions.size();
  if (substitutions == 0) return "has no substitutions";
  if (conversions.back().letter == '\0') return "has an unfinished substitution";
  if (substitutions * room_per_substitution + pattern.text.size() > longest_expansion) {
    return "expands to too many characters";
  }
  return substitutions == pattern.keywords.size() ? nullptr : "is missing substitutions";
}

result_code parse_format_pattern(option_context& context, option_values values,
                                 std::optional<format_pattern>& target) {
  if (target) return result_ok;
  format_pattern pattern{values[0], {values.begin() + 1, values.end()}};
  if (const char* fault = pattern_fault(pattern)) {
    complain(context.run, "Pattern \"%s\" %s", pattern.text.c_str(), fault);
    return context.unless_quiet(result_option_value);
  }
  target = std::move(pattern);
  return result_ok;
}

result_code set_pattern(option_context& context, const option_entry& row, option_values values) {
  return parse_format_pattern(context, values, context.run.*std::get<pattern_target>(row.target));
}

void print_pattern(const std::string& label, const std::optional<format_pattern>& pattern) {
  if (!pattern) return;
  print("%s \"%s\"", label.c_str(), pattern->text.c_str());
  for (const std::string& keyword : pattern->keywords) print(" %s", keyword.c_str());
  print("\n");
}

void display_pattern(const run_state& run, const option_entry& row, const char* name) {
  print_pattern(name, run.*std::get<pattern_target>(row.target));
}

// --- Settings by extension: the first value is a list of extensions, the rest is the setting ---

std::string settings_name(std::string_view extension) {
  constexpr std::size_t longest_name = 12;
  if (extension.size() > 1 && extension.front() == '.') extension.remove_prefix(1);
  return to_lower(extension.substr(0, longest_name));
}

extension_settings& find_extension_settings(run_state& run, std::string_view extension) {
  const std::string name = settings_name(extension);
  std::vector<extension_settings>& list = run.extension_settings_list;
  const auto known = std::ranges::find(list, name, &extension_settings::name);
  if (known != list.end()) return *known;
  list.emplace_back().name = name;
  return list.back();
}

// A storage extension that the naming could not read back, or that would make storage files pass
// for files of another kind, is refused when it is read.
result_code set_storage_extension(option_context& context, const option_entry& row,
                                  option_values values) {
  if (values.size() < 2) return result_ok;
  const std::vector<std::string_view> extensions = split(values[0], ",");
  const bool names_records = std::ranges::any_of(
      extensions, [](std::string_view extension) { return settings_name(extension) != "default"; });
  if (names_records && !fits_storage_extension(values[1])) {
    complain(context.run, "Bad config file value for %s", row.long_name);
    return context.unless_quiet(result_usage_error);
  }
  for (const std::string_view extension : extensions) {
    extension_settings& settings = find_extension_settings(context.run, extension);
    if (settings.name == "default" && !fits_extension_pattern(values[1])) {
      complain(context.run, "Invalid default storage extension %s", values[1].c_str());
    } else if (!settings.storage_extension) {
      settings.storage_extension = values[1];
    }
  }
  return result_ok;
}

void display_storage_extensions(const run_state& run, const option_entry& /*row*/,
                                const char* name) {
  for (const extension_settings& settings : run.extension_settings_list) {
    if (!settings.storage_extension) continue;
    print("%s %s %s\n", name, settings.name.c_str(), settings.storage_extension->c_str());
  }
}

result_code set_log_format(option_context& context, const option_entry& /*row*/,
                           option_values values) {
  if (values.size() < 2) return result_ok;
  for (const std::string_view extension : split(values[0], ",")) {
    extension_settings& settings = find_extension_settings(context.run, extension);
    const result_code result =
        parse_format_pattern(context, values.subspan(1), settings.log_format);
    if (result != result_ok) return result;
  }
  return result_ok;
}

void display_log_formats(const run_state& run, const option_entry& /*row*/, const char* name) {
  for (const extension_settings& settings : run.extension_settings_list) {
    print_pattern(name + (' ' + settings.name), settings.log_format);
  }
}

result_code set_log_width(option_context& context, const option_entry& /*row*/,
                          option_values values) {
  if (values.size() < 2) return result_ok;
  const auto width = static_cast<std::uint16_t>(std::strtol(values[1].c_str(), nullptr, 10));
  const bool has_pad = values.size() > 2;
  if (has_pad && values[2].size() >= width) {
    complain(context.run, "Pad string \"%s\" exceeds log line length %d", values[2].c_str(), width);
    return context.unless_quiet(result_option_value);
  }
  for (const std::string_view extension : split(values[0], ",")) {
    extension_settings& settings = find_extension_settings(context.run, extension);
    if (settings.log_width == 0) settings.log_width = width;
    if (has_pad && !settings.pad_string) settings.pad_string = values[2];
  }
  return result_ok;
}

void display_log_widths(const run_state& run, const option_entry& /*row*/, const char* name) {
  for (const extension_settings& settings : run.extension_settings_list) {
    if (settings.log_width == 0) continue;
    print("%s %s %d", name, settings.name.c_str(), settings.log_width);
    if (settings.pad_string) print(" \"%s\"", settings.pad_string->c_str());
    print("\n");
  }
}

// --- Paths ---

result_code store_storage_directory(option_context& context, const option_entry& /*row*/,
                                    option_values values) {
  return set_storage_directory(context.run, values[0]);
}

void display_storage_directory(const run_state& run, const option_entry& /*row*/,
                               const char* name) {
  print("%s %s\n", name, run.storage_directory.c_str());
}

result_code chain_config_file(option_context& context, const option_entry& /*row*/,
                              option_values values) {
  context.config_path = values[0];
  return result_ok;
}

}  // namespace

result_code set_storage_directory(run_state& run, std::string_view directory) {
  const std::optional<platform::file_status> status = platform::status_of(directory);
  std::string name(directory);
  if (!name.empty() && platform::is_separator(name.back())) name.pop_back();
  if (!status) {
    complain_with_cause(run, "Can't find storage directory %s", name.c_str());
    return result_storage_directory;
  }
  if (!status->is_directory) {
    complain(run, "Path name %s is not a directory", name.c_str());
    return result_storage_directory;
  }
  run.storage_directory = name + '\\';
  return result_ok;
}

const option_handler string_handler{store_string_option, display_string};
const option_handler storage_directory_handler{store_storage_directory, display_storage_directory};
const option_handler integer_handler{set_integer_option, display_integer};
const option_handler pattern_handler{set_pattern, display_pattern};
const option_handler storage_extension_handler{set_storage_extension, display_storage_extensions};
const option_handler log_format_handler{set_log_format, display_log_formats};
const option_handler log_width_handler{set_log_width, display_log_widths};
const option_handler more_config_handler{chain_config_file, nullptr};

}  // namespace rq
