// Groups and releases: text files in the storage directory that list modules, one a line.
//
//   # a comment              # a comment
//   main.c                   main.c 1.4
//   NAME.grp                 NAME.rel
//
// A file is whole, old or new, wherever a run stops: an addition is one append, and a removal
// writes a copy (NAME.gbk, NAME.rbk) that then takes the file's place. These operations write their
// log records but print nothing; after a failure the error number tells why. The caller holds the
// turn, an exclusive one for a change.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text_stream.h"
#include "store/base/result.h"
#include "store/base/run_state.h"

namespace rq {

inline constexpr std::string_view group_extension = "grp";
inline constexpr std::string_view release_extension = "rel";
// Of groups and releases, and of their copies.
inline constexpr std::array<std::string_view, 4> group_file_extensions{
    group_extension, release_extension, "gbk", "rbk"};
inline constexpr std::size_t longest_group_base_name = 8;

// A member of a group or release, or a group or release that has some member. The version is that
// of the release line, and empty for a group.
struct group_entry {
  std::string name;
  version_number version;
};

// "NAME.rel" for a member with a version, else "NAME.grp".
std::string group_file_name(std::string_view base_name, bool is_release);
// Whether the extension is that of a group, a release or the copy of one.
bool is_group_file_extension(std::string_view extension);

struct member_line {
  std::string_view name;     // empty for a comment or a blank line
  std::string_view version;  // the next word
};

// Nothing for a member line that is too long or lacks its line end.
std::optional<member_line> split_member_line(const platform::text_line& line);

// Deletes a copy that was left beside its file, or makes a copy that was left alone the file.
[[nodiscard]] bool recover_group_file(const run_state& run, const std::string& path);

// Gives the members sorted by name, each name once. The file name must have its extension.
// `result_group_file` means there is no such file; `result_io_error` that it is damaged.
result_code read_group_file(const run_state& run, std::string_view file_name,
                            std::vector<group_entry>& members);

struct [[nodiscard]] group_outcome {
  result_code result = result_ok;
  bool changed = false;
  bool whole_file = false;  // it was created by the addition, or deleted by the removal
  // After a failed removal: the copy that a stopped run left and this run could not settle, such
  // as another account's in a sticky directory. The next run of its owner that uses the file does.
  std::string stale_copy = {};
};

// The copy of the group (or release) file that a stopped run left and that stands in the way of
// changing it, if there is one.
std::optional<std::string> stale_copy_of(const run_state& run, std::string_view base_name,
                                         bool is_release);

// Adds to a release when there is a version, else to a group. `name` may lack the extension.
group_outcome add_module_to_group_file(const run_state& run, std::string_view name,
                                       const group_entry& member);

struct delete_batch_entry {
  std::string_view module;  // without directory
  bool removed = false;
};

// A `name` without extension means the group if there is one, else the release. The file is
// deleted with its last member.
group_outcome remove_modules_from_group_file(const run_state& run, std::string_view name,
                                             std::span<delete_batch_entry> batch);
group_outcome delete_group_file(const run_state& run, std::string_view name);

// A removal and an addition in one step, which keeps the file and its comments when the module is
// its only member. The new line stands where the old one stood, so that undoing a rename gives the
// file back as it was. Doing it twice does no harm, and a file that is gone is made again.
[[nodiscard]] bool replace_group_member(const run_state& run, std::string_view base_name,
                                        std::string_view old_module, const group_entry& member);

}  // namespace rq
