#include "report/holder_search.h"

#include <optional>

#include "platform/error.h"
#include "platform/text_stream.h"
#include "store/base/characters.h"
#include "store/catalog/group_file.h"
#include "store/files/file_services.h"
#include "store/files/wildcards.h"

namespace rq {
namespace {

// A longer name would not leave room for the extension in the directory search.
constexpr std::size_t longest_pattern_name = 251;
constexpr std::size_t longest_search_path = 319;

struct holder_search {
  const run_state& run;
  std::string_view module;
  const holder_range& range;
  const holder_callback& callback;
  holder_search_result result;
};

// The file name to search for, or nothing for a pattern that asks for the other kind of file.
std::optional<std::string> file_pattern(std::string_view pattern, bool releases) {
  const std::string_view name = get_base_name(pattern);
  const std::string_view wanted = releases ? release_extension : group_extension;
  const std::string_view extension = short_extension(name);
  if (!extension.empty()) {
    return extension == wanted ? std::optional<std::string>(name) : std::nullopt;
  }
  if (name.size() > longest_pattern_name) return std::nullopt;
  return group_file_name(name, releases);
}

// Reads the version of a release line strictly: a bad one means a damaged file, not a miss.
std::optional<version_number> read_release_version(std::string_view text) {
  text = skip_space(text);
  if (text.empty() || !is_digit(text.front())) return std::nullopt;
  std::uint16_t words[version_number::max_components];
  std::size_t count = 0;
  while (!text.empty() && !is_space(text.front()) && text.front() != '#') {
    // As the group file's reader does, a component without digits is 0.
    if (count == version_number::max_components) return std::nullopt;
    unsigned value = 0;
    while (!text.empty() && is_digit(text.front())) {
      value = value * 10 + static_cast<unsigned>(take(text, 1).front() - '0');
      if (value > version_number::max_component) return std::nullopt;
    }
    words[count++] = static_cast<std::uint16_t>(value);
    if (text.empty() || is_space(text.front()) || text.front() == '#') break;
    if (text.front() != '.') return std::nullopt;
    take(text, 1);
  }
  return version_number::from_words(std::span(words, count));
}

bool in_range(const holder_range& range, const version_number& version) {
  if (version < range.low) return false;
  return range.high.empty() ? version == range.low : !(range.high < version);
}

enum class line_verdict { other, names_module, damaged };

line_verdict judge_line(const holder_search& search, const platform::text_line& line,
                        std::optional<version_number>& version) {
  const std::optional<member_line> member = split_member_line(line);
  if (!member) return line_verdict::damaged;
  if (member->name.empty() || member->name != search.module) return line_verdict::other;
  if (search.range.low.empty()) return line_verdict::names_module;

  version = read_release_version(std::string_view(line.text).substr(member->name.size()));
  if (!version) return line_verdict::damaged;
  return in_range(search.range, *version) ? line_verdict::names_module : line_verdict::other;
}

// Whether the file names the module; nothing when it could not be read.
std::optional<bool> find_in_file(const holder_search& search, const std::string& path,
                                 version_number& version) {
  if (!recover_group_file(search.run, path)) return std::nullopt;
  platform::file source = platform::file::open(path, platform::open_mode::read);
  if (!source) return std::nullopt;
  platform::text_reader reader(source);
  while (const std::optional<platform::text_line> line = reader.next_line()) {
    std::optional<version_number> line_version;
    switch (judge_line(search, *line, line_version)) {
      case line_verdict::other: continue;
      case line_verdict::damaged:
        platform::set_error(platform::error_invalid_argument);
        return std::nullopt;
      case line_verdict::names_module:
        if (line_version) version = *line_version;
        return true;
    }
  }
  if (reader.failed()) return std::nullopt;
  return false;
}

// The walk's callback: false ends the walk.
bool visit_holder_file(holder_search& search, const walked_entry& entry) {
  if (entry.is_directory) return true;
  version_number version;
  const std::optional<bool> found = find_in_file(search, entry.path, version);
  if (!found) {
    search.result.how = holder_search_result::outcome::failed;
    search.result.unreadable = entry.path;
    return false;
  }
  if (!*found) return true;

  ++search.result.count;
  if (!search.callback) return true;
  const std::string_view holder = entry.name.substr(0, entry.name.size() - 4);
  search.result.stop_value = search.callback(holder, search.module, version);
  if (search.result.stop_value == 0) return true;
  search.result.how = holder_search_result::outcome::stopped;
  return false;
}

}  // namespace

holder_range any_release_version() {
  holder_range range{{0}, {}};
  std::uint16_t highest[version_number::max_components];
  std::ranges::fill(highest, version_number::max_component);
  range.high = version_number::from_words(highest);
  return range;
}

holder_search_result scan_holder_files(const run_state& run, std::string_view pattern,
                                       std::string_view module, const holder_range& range,
                                       const holder_callback& callback) {
  constexpr auto failed = holder_search_result::outcome::failed;
  holder_search_result refused;
  refused.how = failed;
  platform::set_error(platform::error_invalid_argument);
  const std::optional<std::string> name = file_pattern(pattern, !range.low.empty());
  if (!name) return refused;
  const std::string path = run.storage_directory + *name;
  if (path.size() > longest_search_path) return refused;

  holder_search search{run, get_base_name(module), range, callback, {}};
  platform::clear_error();
  const walk_result walked = expand_wildcards(
      path, [&](const walked_entry& entry) { return visit_holder_file(search, entry); });
  if (walked == walk_result::failed) search.result.how = failed;
  return search.result;
}

}  // namespace rq
