/*
 * Keeps lists of modules as text files in the storage directory: a group names modules, a release
 * names them with versions. An operation resolves the given name to a `list_file`, lets
 * `recover_group_file` settle what an interrupted rewrite left, and then reads or changes the
 * list. An added member is appended in place, while removal and replacement write a complete copy
 * beside the list and rename it over the list. Log records follow a change that succeeded, so a
 * failed one leaves no record.
 */
#include "store/catalog/group_file.h"

#include <algorithm>
#include <new>

#include "platform/directory.h"
#include "platform/error.h"
#include "platform/turn.h"
#include "store/base/characters.h"
#include "store/catalog/log_file.h"
#include "store/files/file_services.h"

namespace rq {
namespace {

using platform::file;
using platform::open_mode;
using platform::text_line;

// Counts the text without its line end. `reads_back` and `split_member_line` share this limit, so
// that a line written here is not refused when it is read.
constexpr std::size_t longest_line = 116;
// The "#" is among them, so a remark may follow a name or a version even without a blank between.
constexpr std::string_view word_ends = " \t\n\v\f\r#";

// A list resolved to its kind and its place in the store. An empty path means that no name has
// been accepted yet, which `failed_removal` relies on.
struct list_file {
  std::string base_name;
  bool is_release = false;
  std::string path;

  // The kind of a log record about this file, such as "GA".
  std::string log_kind(char change) const { return {is_release ? 'R' : 'G', change}; }
};

// Does not check the name. With the storage directory "rq\" the group "tools" becomes
// "rq\tools.grp".
list_file locate(const run_state& run, std::string_view base_name, bool is_release) {
  return {std::string(base_name), is_release,
          run.storage_directory + group_file_name(base_name, is_release)};
}

// Nothing, with the error number set, for a name that no group or release can have.
std::optional<list_file> complete_name(const run_state& run, std::string_view given,
                                       bool bare_name_is_release) {
  // Any directory in the given name is dropped, as lists live in the storage directory alone.
  const std::string_view name = get_base_name(given);
  const std::string extension = to_lower(short_extension(name));
  if (extension.empty() && !name.empty() && name.size() <= longest_group_base_name) {
    return locate(run, name, bare_name_is_release);
  }
  if (extension == group_extension || extension == release_extension) {
    // Cuts the dot and the three letters of the extension. What is left may be empty or too long,
    // which `create_list` checks before it makes a file.
    return locate(run, name.substr(0, name.size() - 4), extension == release_extension);
  }
  platform::set_error(platform::error_invalid_argument);
  return std::nullopt;
}

// A group or release file is the store's, so another account's is taken over to be changed.
file open_list_for_change(const list_file& list) {
  return file::open(list.path, open_mode::read_write, platform::lookup::exact_first,
                    platform::file_role::store);
}

std::string copy_path_of(const std::string& path) {
  return path.substr(0, path.size() - 2) + "bk";  // grp to gbk, rel to rbk
}

std::string_view first_word(std::string_view line) {
  return line.substr(0, line.find_first_of(word_ends));
}

std::string member_text(const group_entry& member) {
  return member.version.empty() ? member.name : member.name + ' ' + to_text(member.version);
}

// Whether the member's line, once written, would be read as this same member. A blank or "#" would
// cut the name short, and a Ctrl-Z would end the text of the file.
bool reads_back(const group_entry& member) {
  return !member.name.empty() && first_word(member.name) == member.name &&
         is_plain_name(member.name) && !contains(member.name, platform::ctrl_z) &&
         member_text(member).size() <= longest_line;
}

struct list_text {
  std::vector<text_line> lines;
  std::uint64_t length = 0;  // in the file, up to any Ctrl-Z
};

// The length is kept along with the lines because `append_line` has to write where the text ends,
// which is not the end of the file when a Ctrl-Z follows.
std::optional<list_text> read_text(file& source) {
  platform::text_reader reader(source);
  list_text text;
  while (std::optional<text_line> line = reader.next_line()) text.lines.push_back(std::move(*line));
  text.length = reader.length_read();
  return reader.failed() ? std::nullopt : std::optional(std::move(text));
}

result_code read_lines(const list_file& list, std::vector<text_line>& lines) {
  file source = file::open(list.path, open_mode::read);
  if (!source) return result_group_file;
  std::optional<list_text> text = read_text(source);
  if (!text) return result_io_error;
  lines = std::move(text->lines);
  return result_ok;
}

auto names_module(std::string_view module) {
  return [module](const text_line& line) {
    // The first word of a remark or a blank line is empty, so without the first test an empty
    // module name would match those lines.
    return !module.empty() && first_word(line.text) == module;
  };
}

bool write_copy(const list_file& list, const std::string& path,
                const std::vector<text_line>& lines) {
  // It holds the file's members, so only those who may read the file may read it.
  const file model = file::open(list.path, open_mode::read);
  // The copy takes its access rights from the list, so without a readable list no copy is made.
  file copy = model ? file::create_new_like(path, model) : file();
  if (!copy) return false;
  for (const text_line& line : lines) {
    // A last line without a line end is copied that way, so the rewrite changes nothing but the
    // lines its caller changed.
    if (!copy.write(line.text) || !copy.write(line.terminated ? platform::line_end : "")) {
      return false;
    }
  }
  // The content has to be on disk before `rewrite` renames the copy, or a crash could leave an
  // incomplete list under the real name.
  return copy.commit() && copy.close();
}

result_code rewrite(const run_state& run, const list_file& list,
                    const std::vector<text_line>& lines) {
  const std::string copy_path = copy_path_of(list.path);
  // A copy that recovery could not remove is in the way; trying again says why.
  if (platform::exists(copy_path) && !platform::remove_file(copy_path)) return result_io_error;
  if (write_copy(list, copy_path, lines) && platform::rename_file(copy_path, list.path)) {
    return platform::commit_directory(run.storage_directory) ? result_ok : result_io_error;
  }
  // Asked before the copy is removed: if it exists, writing or renaming failed, which is an I/O
  // error; if not, it could not even be created.
  const bool was_created = platform::exists(copy_path);
  platform::best_effort([&] { return platform::remove_file(copy_path); });
  return was_created ? result_io_error : result_group_file;
}

// Writes over the Ctrl-Z, if there is one, and puts a new one behind the line. With 20 bytes of
// text in a file of 21, the line starts at offset 20 and pushes the Ctrl-Z back.
bool append_line(file& target, const list_text& text, const std::string& line) {
  const std::uint64_t old_size = target.size();
  const bool marked_end = text.length < old_size;
  // Without this line end the member would run on from an unterminated last line and spoil both.
  std::string bytes(text.lines.empty() || text.lines.back().terminated ? "" : platform::line_end);
  bytes.append(line).append(platform::line_end);
  if (marked_end) bytes += platform::ctrl_z;
  return target.write_at(text.length, bytes) && target.commit() && target.close();
}

// Undoes a failed append: the file gets its old size again, and a Ctrl-Z that was overwritten
// returns to the end of the text. The caller reports the failed append whether or not this works.
void cut_back(const list_file& list, const list_text& text, std::uint64_t old_size) {
  platform::best_effort([&] {
    file target = open_list_for_change(list);
    return target && target.set_size(old_size) &&
           (text.length == old_size || target.write_at(text.length, {&platform::ctrl_z, 1})) &&
           target.commit();
  });
}

// The member's line takes the place of the first line that names `module`, and the other lines
// that name it or the member go, so that a rename and its undoing leave the lines in their old
// order. Without such a line the member's line goes at the end.
void place_member_line(std::vector<text_line>& lines, std::string_view module,
                       const group_entry& member) {
  std::vector<text_line> placed;
  bool is_placed = false;
  for (text_line& line : lines) {
    // With the lines a, b, c, replacing b by c gives a, c: the new line takes the place of b, and
    // the old line of c is dropped.
    if (!is_placed && names_module(module)(line)) {
      placed.push_back({member_text(member)});
      is_placed = true;
    } else if (!names_module(module)(line) && !names_module(member.name)(line)) {
      placed.push_back(std::move(line));
    }
  }
  if (!is_placed) {
    // Otherwise `write_copy` would join the new member to an unterminated last line.
    if (!placed.empty()) placed.back().terminated = true;
    placed.push_back({member_text(member)});
  }
  lines = std::move(placed);
}

void log_addition(const run_state& run, const list_file& list, const group_entry& member) {
  write_log_record(run, list.log_kind('A'),
                   {member.name, member.version, list.base_name, log_owner(run)});
}

group_outcome create_list(const run_state& run, const list_file& list, const group_entry& member) {
  if (list.base_name.empty() || list.base_name.size() > longest_group_base_name) {
    platform::set_error(platform::error_invalid_argument);
    return {result_group_file};
  }
  // A group and a release may not share a base name. `find_for_removal` tries a bare name as a
  // group first, so the release would be hidden behind the group.
  if (platform::exists(locate(run, list.base_name, !list.is_release).path)) {
    platform::set_error(platform::error_already_exists);
    return {result_group_file};
  }
  if (!platform::create_whole_file(list.path, member_text(member).append(platform::line_end))) {
    return {result_group_file};
  }
  // The record carries the file's own time; the clock serves when the status cannot be read.
  std::uint32_t created = platform::current_time();
  platform::best_effort([&] {
    const std::optional<platform::file_status> status = platform::status_of(list.path);
    if (status) created = status->time;
    return status.has_value();
  });
  write_log_record(run, list.log_kind('C'), {list.base_name, log_owner(run)}, created);
  log_addition(run, list, member);
  // The first flag tells that the list changed, the second that the file itself came or went.
  return {result_ok, true, true};
}

group_outcome extend_list(const run_state& run, const list_file& list, const group_entry& member) {
  file target = open_list_for_change(list);
  if (!target) return {result_group_file};
  const std::optional<list_text> text = read_text(target);
  if (!text) return {result_io_error};
  // The version is not compared: adding m 1.3 to a release that lists m 1.2 leaves the file as it
  // is and logs nothing. `replace_group_member` is the way to change a version.
  if (std::ranges::any_of(text->lines, names_module(member.name))) return {};

  const std::uint64_t old_size = target.size();
  if (!append_line(target, *text, member_text(member))) {
    cut_back(list, *text, old_size);
    return {result_io_error};
  }
  log_addition(run, list, member);
  return {result_ok, true};
}

// `list` is the file looked at, also after a failure.
result_code find_for_removal(const run_state& run, std::string_view name, list_file& list) {
  const std::optional<list_file> as_group = complete_name(run, name, false);
  if (!as_group) return result_group_file;
  // Its removal would be logged with a blank in the name, which would split its field.
  if (!is_one_word(as_group->base_name)) {
    platform::set_error(platform::error_invalid_argument);
    return result_group_file;
  }
  // Set before recovery, so that after a failure `failed_removal` can look for the copy of this
  // file.
  list = *as_group;
  if (!recover_group_file(run, list.path)) return result_io_error;
  // Recovery comes first because a group may exist as its copy alone. If there is still no group,
  // a bare name is tried as a release; a name with an extension gives the same file again. The
  // second call cannot come back empty, as the name has passed the same checks.
  if (!platform::exists(list.path)) list = *complete_name(run, name, true);
  return recover_group_file(run, list.path) ? result_ok : result_io_error;
}

group_outcome failed_removal(result_code result, const list_file& list) {
  group_outcome outcome{result};
  if (list.path.empty()) return outcome;
  std::string copy_path = copy_path_of(list.path);
  if (platform::exists(copy_path)) outcome.stale_copy = std::move(copy_path);
  return outcome;
}

bool delete_list(const run_state& run, const list_file& list) {
  // A copy left behind would be taken for the file.
  const std::string copy_path = copy_path_of(list.path);
  // The copy goes first. If the list went first and the process stopped there,
  // `recover_group_file` would rename the copy and bring the deleted list back.
  return (!platform::exists(copy_path) || platform::remove_file(copy_path)) &&
         platform::remove_file(list.path) && platform::commit_directory(run.storage_directory);
}

result_code parse_members(const std::vector<text_line>& lines, std::vector<group_entry>& members) {
  for (const text_line& line : lines) {
    const std::optional<member_line> member = split_member_line(line);
    if (!member || !is_plain_name(member->name)) return result_io_error;
    const std::optional<version_number> version = parse_version_number(member->version);
    if (!version) return result_io_error;
    if (!member->name.empty()) members.push_back({std::string(member->name), *version});
  }
  const auto by_name = [](const group_entry& a, const group_entry& b) { return a.name < b.name; };
  const auto same_name = [](const group_entry& a, const group_entry& b) {
    return a.name == b.name;
  };
  // The sort is stable and `unique` keeps the first of equals, so of "m 1.2" followed by "m 1.3"
  // version 1.2 stays. Members that the vector held before this file was read come ahead of its
  // own and win in the same way.
  std::stable_sort(members.begin(), members.end(), by_name);
  members.erase(std::unique(members.begin(), members.end(), same_name), members.end());
  return result_ok;
}

result_code read_into(const run_state& run, std::string_view file_name,
                      std::vector<group_entry>& members) {
  try {
    // The extension has to be given here, as a bare name does not tell a group from a release.
    if (short_extension(file_name).empty()) return result_group_file;
    const std::optional<list_file> list = complete_name(run, file_name, false);
    if (!list) return result_group_file;
    if (!recover_group_file(run, list->path)) return result_io_error;
    std::vector<text_line> lines;
    const result_code result = read_lines(*list, lines);
    return result == result_ok ? parse_members(lines, members) : result;
  } catch (const std::bad_alloc&) {
    return result_no_memory;
  }
}

}  // namespace

std::string group_file_name(std::string_view base_name, bool is_release) {
  return (std::string(base_name) + '.').append(is_release ? release_extension : group_extension);
}

bool is_group_file_extension(std::string_view extension) {
  return std::ranges::find(group_file_extensions, extension) != group_file_extensions.end();
}

// Splits "foo 1.2 # note" into "foo" and "1.2". The result points into the text of `line`, which
// has to outlive it. Remarks are let through before the other checks, so they may be too long or
// lack a line end; any other such line is refused as damaged.
std::optional<member_line> split_member_line(const text_line& line) {
  if (line.text.starts_with('#')) return member_line{};
  if (!line.terminated || line.text.size() > longest_line) return std::nullopt;
  const std::string_view name = first_word(line.text);
  return member_line{name, first_word(skip_space(std::string_view(line.text).substr(name.size())))};
}

// A copy without its list is the finished new content, so it takes the list's name. A copy beside
// its list may be incomplete, so it is dropped and the list stands.
bool recover_group_file(const run_state& run, const std::string& path) {
  const std::string copy_path = copy_path_of(path);
  platform::turn turn(run.storage_directory, platform::turn_kind::shared);
  while (platform::exists(copy_path)) {
    // Without the exclusive turn the copy may belong to a rewrite still going on in another
    // process, so it is left alone and looked for again.
    if (!turn.try_exclusive()) continue;
    if (!platform::exists(path)) {
      // The copy may have gone before the turn became exclusive; then there is nothing to recover.
      return !platform::exists(copy_path) || platform::rename_file(copy_path, path);
    }
    platform::best_effort([&] { return platform::remove_file(copy_path); });
    break;
  }
  return true;
}

result_code read_group_file(const run_state& run, std::string_view file_name,
                            std::vector<group_entry>& members) {
  const result_code result = read_into(run, file_name, members);
  // What earlier files gave goes too: a list that lacks some members would be taken for all.
  if (result != result_ok) members.clear();
  return result;
}

group_outcome add_module_to_group_file(const run_state& run, std::string_view name,
                                       const group_entry& member) {
  // The member decides the kind: with a version it belongs in a release, without one in a group. A
  // name whose extension says otherwise is refused below.
  const bool is_release = !member.version.empty();
  const std::optional<list_file> list = complete_name(run, name, is_release);
  // A blank in the name would split its field in the log.
  if (!list || list->is_release != is_release || !is_one_word(list->base_name) ||
      !reads_back(member)) {
    platform::set_error(platform::error_invalid_argument);
    return {result_group_file};
  }
  if (!recover_group_file(run, list->path)) return {result_io_error};
  return platform::exists(list->path) ? extend_list(run, *list, member)
                                      : create_list(run, *list, member);
}

group_outcome remove_modules_from_group_file(const run_state& run, std::string_view name,
                                             std::span<delete_batch_entry> batch) {
  list_file list;
  std::vector<text_line> lines;
  result_code result = find_for_removal(run, name, list);
  if (result == result_ok) result = read_lines(list, lines);
  if (result != result_ok) return failed_removal(result, list);

  std::vector<delete_batch_entry*> listed;
  for (delete_batch_entry& entry : batch) {
    // Takes out each line that names the module. If the batch names a module twice, the second
    // entry finds no line left and is not marked as removed.
    if (std::erase_if(lines, names_module(entry.module)) > 0) listed.push_back(&entry);
  }
  if (listed.empty()) return {};

  // Also true when no line is left. A list that holds nothing but remarks is deleted, while one
  // with a blank line is kept.
  const bool is_empty =
      std::ranges::all_of(lines, [](const text_line& line) { return line.text.starts_with('#'); });
  if (is_empty && !delete_list(run, list)) return failed_removal(result_io_error, list);
  if (!is_empty && (result = rewrite(run, list, lines)) != result_ok) {
    return failed_removal(result, list);
  }

  const std::uint32_t now = platform::current_time();
  for (delete_batch_entry* entry : listed) {
    // Marked once the change to the file has succeeded, so after a failure no entry claims to be
    // removed.
    entry->removed = true;
    write_log_record(run, list.log_kind('R'), {entry->module, list.base_name, log_owner(run)}, now);
  }
  if (is_empty) write_log_record(run, list.log_kind('D'), {list.base_name, log_owner(run)}, now);
  return {result_ok, true, is_empty};
}

group_outcome delete_group_file(const run_state& run, std::string_view name) {
  list_file list;
  if (const result_code result = find_for_removal(run, name, list); result != result_ok) {
    return failed_removal(result, list);
  }
  if (!delete_list(run, list)) return failed_removal(result_group_file, list);
  write_log_record(run, list.log_kind('D'), {list.base_name, log_owner(run)});
  return {result_ok, true, true};
}

// Looking for the copy may change the pending system error, so that is saved and put back; a
// caller can ask this before it reports the error.
std::optional<std::string> stale_copy_of(const run_state& run, std::string_view base_name,
                                         bool is_release) {
  const int pending = platform::last_error();
  std::string copy_path = copy_path_of(locate(run, base_name, is_release).path);
  const bool exists = platform::exists(copy_path);
  platform::set_error(pending);
  return exists ? std::optional(std::move(copy_path)) : std::nullopt;
}

bool replace_group_member(const run_state& run, std::string_view base_name,
                          std::string_view old_module, const group_entry& member) {
  if (!is_plain_name(base_name) || !reads_back(member)) {
    return platform::fail(platform::error_invalid_argument);
  }
  const list_file list = locate(run, base_name, !member.version.empty());
  if (!recover_group_file(run, list.path)) return false;
  if (!platform::exists(list.path)) return create_list(run, list, member).result == result_ok;

  std::vector<text_line> lines;
  if (read_lines(list, lines) != result_ok) return false;
  const bool has_old = std::ranges::any_of(lines, names_module(old_module));
  const auto listed = std::ranges::find_if(lines, names_module(member.name));
  // The work is already done if the new member is listed and the old one is gone, so repeating a
  // replacement changes and logs nothing. A release also needs the same version: with b 1.2 listed
  // and b 1.3 wanted, the line is written anew. If both a and b are listed when a becomes b, the
  // rewrite is still needed to drop a.
  if (listed != lines.end() && (!has_old || old_module == member.name)) {
    const std::optional<member_line> line = split_member_line(*listed);
    const bool is_done =
        !list.is_release || (line && parse_version_number(line->version) == member.version);
    if (is_done) return true;
  }

  // Without the old module, a line that already names the member is replaced where it stands.
  place_member_line(lines, has_old ? old_module : member.name, member);
  if (rewrite(run, list, lines) != result_ok) return false;
  if (has_old) {
    write_log_record(run, list.log_kind('R'), {old_module, list.base_name, log_owner(run)});
  }
  log_addition(run, list, member);
  return true;
}

}  // namespace rq
