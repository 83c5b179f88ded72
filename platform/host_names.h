// Finds the host's spelling of a path. For use inside this layer only.
//
// Looking a name up without regard to case needs the directory's listing, so listings are kept for
// the run and told of the entries that this process makes and removes.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/path.h"

namespace rq::platform {

struct host_name {
  std::string path;  // for a file that does not exist, where it would be created
  bool exists = false;
};

// Fails only for a path that is ambiguous or cannot be given to the host.
std::optional<host_name> find_host_name(std::string_view path, lookup rule);

std::string parent_of(const std::string& host_path);
std::string join(const std::string& host_directory, std::string_view name);

enum class entry_kind { file, directory, unknown };

struct host_entry {
  std::string name;
  entry_kind kind = entry_kind::unknown;
};

// The entries of one directory by lower-cased name.
using listing = std::multimap<std::string, host_entry>;

// Null when the directory cannot be read.
const listing* listing_of(const std::string& host_directory);
void forget_listing(const std::string& host_directory);
void note_created(const std::string& host_path) noexcept;
void note_removed(const std::string& host_path) noexcept;

}  // namespace rq::platform
