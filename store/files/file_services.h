// Paths and directories, as the programs see them.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/directory.h"
#include "platform/file.h"

namespace rq {

// The characters that end the directory part of a path.
inline constexpr std::string_view directory_marks = "\\/:";

// The part of the path after its last separator or colon.
std::string_view get_base_name(std::string_view path);
// The rest: everything up to and including that character.
std::string_view get_directory_part(std::string_view path);

// Whether a name from the store is only a name. A directory or an "=" in it would have a module
// argument made from it read or write somewhere else.
bool is_plain_name(std::string_view name);

// The three characters behind a dot that is the fourth from the end; otherwise empty.
std::string_view short_extension(std::string_view name);

struct walked_entry {
  std::string path;       // the directory as given, a separator and the name
  std::string_view name;  // lower-cased
  bool is_directory = false;
};

enum class walk_result {
  finished,
  stopped,  // by the callback
  failed,   // a directory could not be searched; the error number says why
};

// Gives false to stop the walk.
using walk_callback = std::function<bool(const walked_entry&)>;

// Calls back for the files and directories in `directory`, in order of name. An empty `directory`
// is the current one. The callback may change the directory's contents.
[[nodiscard]] walk_result walk_directory(std::string_view directory, const walk_callback& visit);

// Opens one of the user's own files for reading. A pipe or a device is refused: a text is read more
// than once.
platform::file open_user_file(std::string_view path);

// Deletes one of the user's own files even if it is read-only, or else makes it read-only, as it
// also is when it cannot be deleted. A link is deleted, and what it leads to keeps its mode.
// Nothing is reported: a work file that stays behind does no harm.
void put_work_file_away(std::string_view path, bool delete_it) noexcept;

}  // namespace rq
