/*
 * Turns a path into the name the host knows, whatever the case of its letters. find_host_name
 * splits the path and walks its components, asking the file system for the exact name and the
 * directory's listing for other spellings. Listings stay in one map, keyed by the directory path
 * as join builds it. note_created and note_removed find them again through parent_of, so join and
 * parent_of must keep agreeing on the form.
 */
#include "platform/host_names.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>
#include <vector>

#include "platform/error.h"

namespace rq::platform {
namespace {

std::map<std::string, listing> listings;

std::string_view last_component(std::string_view host_path) {
  return host_path.substr(host_path.rfind('/') + 1);
}

// lstat does not follow links, so a link that leads nowhere still counts as an entry.
bool entry_exists(const std::string& host_path) {
  struct stat status {};
  return ::lstat(host_path.c_str(), &status) == 0;
}

entry_kind kind_of(const dirent& entry) {
  if (entry.d_type == DT_REG) return entry_kind::file;
  return entry.d_type == DT_DIR ? entry_kind::directory : entry_kind::unknown;
}

std::optional<listing> read_listing(const std::string& host_directory) {
  const auto close = [](DIR* open) { ::closedir(open); };
  const std::unique_ptr<DIR, decltype(close)> directory(::opendir(host_directory.c_str()), close);
  listing entries;
  while (directory) {
    // readdir gives null both at the end and on failure. Only errno tells them apart, and success
    // does not reset it.
    errno = 0;
    const dirent* entry = ::readdir(directory.get());
    if (entry == nullptr && errno == 0) return entries;
    if (entry == nullptr) break;
    entries.emplace(to_lower(entry->d_name), host_entry{entry->d_name, kind_of(*entry)});
  }
  // Without the listing, a name in another case would be taken for a missing file.
  if (errno == ENOMEM) throw std::bad_alloc();
  set_error(errno);
  return std::nullopt;
}

// Every entry of the directory that `name` could stand for.
std::vector<std::string> spellings_of(const std::string& host_directory, const std::string& name) {
  std::vector<std::string> paths;
  if (std::string exact = join(host_directory, name); entry_exists(exact)) {
    paths.push_back(std::move(exact));
  }
  // An unreadable listing is no failure here, since the exact name may have been found without it,
  // so the pending error is put back.
  const int pending = last_error();
  const listing* entries = listing_of(host_directory);
  set_error(pending);
  if (entries == nullptr) return paths;

  const auto [first, last] = entries->equal_range(to_lower(name));
  for (auto entry = first; entry != last; ++entry) {
    if (entry->second.name == name) continue;
    std::string other = join(host_directory, entry->second.name);
    if (entry_exists(other)) paths.push_back(std::move(other));
  }
  return paths;
}

struct split_path {
  std::string root;  // "/" or "."
  std::vector<std::string> components;
};

// The path must not be empty, which find_host_name sees to. Empty components and "." are dropped,
// while ".." stays.
split_path split(std::string_view path) {
  split_path parts{is_separator(path.front()) ? "/" : ".", {}};
  while (!path.empty()) {
    const std::string_view component = path.substr(0, path.find_first_of(separators));
    if (!component.empty() && component != ".") parts.components.emplace_back(component);
    path.remove_prefix(std::min(path.size(), component.size() + 1));
  }
  return parts;
}

// Follows each spelling of each component: if the directories data and Data both hold x, the
// result has two paths. A component without a match leaves it empty for good.
std::vector<std::string> all_matches(const split_path& parts) {
  std::vector<std::string> matches{parts.root};
  for (const std::string& component : parts.components) {
    std::vector<std::string> deeper;
    for (const std::string& directory : matches) {
      for (std::string& path : spellings_of(directory, component))
        deeper.push_back(std::move(path));
    }
    matches = std::move(deeper);
  }
  return matches;
}

std::optional<host_name> ambiguous() {
  set_error(ENOTUNIQ);
  return std::nullopt;
}

// An exact component wins at its level, and the walk never goes back to try another directory.
// Once a component is missing, the rest is appended as asked: with only an empty data there,
// Data/New becomes data/New, marked as not existing.
std::optional<host_name> find_exact_first(const split_path& parts) {
  host_name found{parts.root, true};
  for (const std::string& component : parts.components) found.path = join(found.path, component);
  if (entry_exists(found.path)) return found;

  found.path = parts.root;
  for (const std::string& component : parts.components) {
    std::string next = join(found.path, component);
    if (found.exists && !entry_exists(next)) {
      const std::vector<std::string> others = spellings_of(found.path, component);
      if (others.size() > 1) return ambiguous();
      found.exists = !others.empty();
      if (found.exists) next = others.front();
    }
    found.path = std::move(next);
  }
  return found;
}

// Keeps a listing in step with a change. One that cannot be updated is read again when needed.
template <typename Change>
void update_listing(const std::string& host_path, Change change) noexcept {
  try {
    const auto known = listings.find(parent_of(host_path));
    if (known != listings.end()) change(known->second, std::string(last_component(host_path)));
  } catch (const std::bad_alloc&) {
    // The change may be half made, so no listing is kept. Pointers that listing_of gave out end
    // here.
    listings.clear();
  }
}

void erase_entry(listing& entries, const std::string& name) {
  const auto [first, last] = entries.equal_range(to_lower(name));
  const auto entry = std::find_if(first, last, [&](auto& e) { return e.second.name == name; });
  if (entry != last) entries.erase(entry);
}

}  // namespace

std::optional<host_name> find_host_name(std::string_view path, lookup rule) {
  if (path.empty() || path.find('\0') != std::string_view::npos) {
    set_error(path.empty() ? error_not_found : error_invalid_argument);
    return std::nullopt;
  }
  const split_path parts = split(path);
  if (rule == lookup::unambiguous) {
    std::vector<std::string> matches = all_matches(parts);
    // Several matches fail even if one of them is exact. With none, the walk below still yields
    // the path for a new file.
    if (matches.size() > 1) return ambiguous();
    if (matches.size() == 1) return host_name{std::move(matches.front()), true};
  }
  return find_exact_first(parts);
}

std::string parent_of(const std::string& host_path) {
  const std::size_t slash = host_path.rfind('/');
  if (slash == std::string::npos) return ".";
  return host_path.substr(0, std::max<std::size_t>(slash, 1));
}

std::string join(const std::string& host_directory, std::string_view name) {
  if (host_directory == ".") return std::string(name);
  return (host_directory == "/" ? "/" : host_directory + '/') + std::string(name);
}

const listing* listing_of(const std::string& host_directory) {
  if (const auto known = listings.find(host_directory); known != listings.end()) {
    return &known->second;
  }
  std::optional<listing> entries = read_listing(host_directory);
  if (!entries) return nullptr;
  // The pointer leads into the map and holds until the listing is forgotten or update_listing
  // clears them all. A failed reading is not stored, so the next call tries again.
  return &listings.emplace(host_directory, std::move(*entries)).first->second;
}

void forget_listing(const std::string& host_directory) { listings.erase(host_directory); }

void note_created(const std::string& host_path) noexcept {
  update_listing(host_path, [](listing& entries, const std::string& name) {
    // Erased first, so that noting a name twice does not list it twice. Entries that differ only
    // in case stay.
    erase_entry(entries, name);
    entries.emplace(to_lower(name), host_entry{name, entry_kind::file});
  });
}

void note_removed(const std::string& host_path) noexcept { update_listing(host_path, erase_entry); }

}  // namespace rq::platform
