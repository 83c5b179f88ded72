#include "store/files/file_services.h"

#include "platform/error.h"
#include "store/base/characters.h"

namespace rq {

std::string_view get_base_name(std::string_view path) {
  return path.substr(path.find_last_of(directory_marks) + 1);
}

std::string_view get_directory_part(std::string_view path) {
  return path.substr(0, path.find_last_of(directory_marks) + 1);
}

bool is_plain_name(std::string_view name) {
  return !contains_any(name, directory_marks) && !contains(name, '=');
}

std::string_view short_extension(std::string_view name) {
  if (name.size() < 4 || name[name.size() - 4] != '.') return {};
  return name.substr(name.size() - 3);
}

walk_result walk_directory(std::string_view directory, const walk_callback& visit) {
  const auto entries = platform::list_directory(directory.empty() ? "." : directory);
  if (!entries) return walk_result::failed;

  std::string prefix(directory);
  if (!prefix.empty() && !platform::is_separator(prefix.back())) prefix += '\\';
  walked_entry walked;
  for (const platform::directory_entry& entry : *entries) {
    walked.path.assign(prefix).append(entry.name);
    walked.name = entry.name;
    walked.is_directory = entry.is_directory;
    if (!visit(walked)) return walk_result::stopped;
  }
  return walk_result::finished;
}

platform::file open_user_file(std::string_view path) {
  platform::file opened =
      platform::file::open(path, platform::open_mode::read, platform::lookup::unambiguous);
  if (!opened || opened.is_regular()) return opened;
  platform::set_error(platform::error_invalid_argument);
  return {};
}

void put_work_file_away(std::string_view path, bool delete_it) noexcept {
  constexpr auto rule = platform::lookup::unambiguous;
  platform::best_effort([&] {
    if (delete_it && platform::remove_user_file(path, rule)) return true;
    // One that stays is read-only again. Through a link that would change some other file.
    return !(delete_it && platform::is_link(path, rule)) &&
           platform::set_read_only(path, true, rule);
  });
}

}  // namespace rq
