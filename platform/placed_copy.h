// A copy in a file's place: the permissions that a copy of a file is given, a text made without
// a name in the directory where it is to appear, and the steps that put it under its name. Used
// by the writer of a user's file, by the take-over of another account's file and by the creation
// of a file that must appear whole. For use inside this layer only.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/descriptor.h"

namespace rq::platform {

// The permission bits of a copy of a file of mode `model`, never with set-id bits. Where the copy
// cannot have the model's group, its group may do no more than everybody may.
mode_t copy_permissions(mode_t model, bool has_group);

// Gives a new file of this account's, open as `number`, which is to hold the bytes of a file whose
// status is `model`, no more access for others than that file has: the model's permission bits,
// with reading and writing for this account, and the model's group where this account may give it
// that (see `copy_permissions`).
// With `as_model`, this account's own bits are the model's too: for a copy that takes its place.
enum class own_access { read_write, as_model };
[[nodiscard]] bool share_as(int number, const struct stat& model,
                            own_access own = own_access::read_write);

// How a draft starts: readable by this account alone, or as `open(…, 0666)` would make a new
// file there, with the umask and the directory's default access list.
enum class draft_access { private_copy, new_file };

// A file in the directory that can later take a name: unnamed, or, where the file system has no
// such thing, under a fresh private name kept in `draft_path`.
descriptor draft_in(const std::string& host_directory, std::string& draft_path,
                    draft_access access = draft_access::private_copy);
// Deletes a draft that has a name, if it still has one.
void remove_draft(std::string& draft_path) noexcept;

// Makes the draft durable, mode and all, and renames it over `host_path` under a fresh name first.
// A stop in between leaves the whole text under the fresh name, never a part of it anywhere.
[[nodiscard]] bool replace_by_draft(int number, std::string& draft_path,
                                    const std::string& host_path);
// Makes the draft durable and gives it the name `host_path`, which must be free: it is linked
// there, so that a name that appeared meanwhile is never replaced.
[[nodiscard]] bool publish_draft(int number, std::string& draft_path, const std::string& host_path);

// Copies `size` bytes from `from` at `from_offset` into `to`, at `to_offset` or wherever it
// stands. Needs no memory, so a shortage that the making of a text came through cannot stop it
// half way. Running into the end of `from` is a failure without an error number.
[[nodiscard]] bool copy_bytes(int from, std::uint64_t from_offset, std::uint64_t size, int to,
                              transfer_offset to_offset);

// Copies an existing file, bytes, permission bits, group and times, under a fresh name beside it,
// and renames the copy over it. For a file that this account may not change itself.
[[nodiscard]] bool replace_by_own_copy(const std::string& host_path);

// Makes a file that appears whole or not at all, and never in place of one that exists.
[[nodiscard]] bool create_whole(const std::string& host_path, std::string_view bytes);

}  // namespace rq::platform
