// Write permission, and how several accounts share files. For use inside this layer only.
//
// Only a file's owner may change its mode or time. An account that may write the directory gets
// round that by putting its own identical copy in the file's place.
#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/descriptor.h"
#include "platform/path.h"

namespace rq::platform {

inline bool is_read_only(const struct stat& status) { return (status.st_mode & S_IWUSR) == 0; }

// The permission bits with writing switched off for everybody, or on for the owner.
mode_t with_read_only(mode_t mode, bool read_only);

// Whether it is a regular file whose mode and time this account may not change.
bool is_foreign(const struct stat& status);

// Whether this account may put its own copy in the place of another account's file: it may write
// the directory, and the directory is not sticky, which would keep it to its own files.
bool may_replace_foreign(const std::string& host_path);

// Replaces the file by a copy with the same bytes, mode and time, under a fresh name first. The
// caller holds a lock that keeps every other run away from the file.
[[nodiscard]] bool take_over(const std::string& host_path);

// Reads the status of a file that is about to be changed. A foreign file of the store's is taken
// over first, provided it lies in the directory whose exclusive turn this process holds.
[[nodiscard]] bool claim(const std::string& host_path, file_role role, struct stat& status);

}  // namespace rq::platform
