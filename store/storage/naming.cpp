/*
 * Maps module names to storage file names and back, and decides which names and paths belong to
 * the store. The forward mapping tries the settings records first and then the default pattern. It
 * loses information, so the way back reads the file's header where several modules could share one
 * file name. The two directions have to change together. Header reads and the public path checks
 * restore the platform's last error, so asking leaves the caller's error as it was.
 */
#include "store/storage/naming.h"

#include <algorithm>

#include "platform/directory.h"
#include "platform/error.h"
#include "store/base/characters.h"
#include "store/catalog/group_file.h"
#include "store/files/file_services.h"
#include "store/storage/records.h"

namespace rq {
namespace {

constexpr std::string_view backup_extension = "bak";

// The three characters from which storage extensions are formed.
std::string_view extension_pattern(const run_state& run) {
  // The first default record with a storage extension wins, and the view points into the run
  // state.
  for (const extension_settings& settings : run.extension_settings_list) {
    if (settings.storage_extension && settings.name == "default")
      return *settings.storage_extension;
  }
  return "%%%";
}

// Keeps three-character extensions apart from shorter ones: '%' gives '&'.
char long_extension_mark(std::string_view pattern) { return static_cast<char>(pattern[0] + 1); }

// A pattern forms every extension that begins with its first character (for a work-file extension
// of one or two characters, or none) or with the character after it (for three).
bool pattern_forms(std::string_view pattern, std::string_view extension) {
  const char first = to_lower(extension[0]);
  return first == to_lower(pattern[0]) || first == to_lower(long_extension_mark(pattern));
}

// Expects the extension in lower case and without its dot. With the pattern %%% and no matching
// record, c becomes %%c, sh becomes %sh, cpp becomes &pp, and both html and an empty extension
// become %%%.
std::string storage_extension_for(const run_state& run, std::string extension) {
  for (const extension_settings& settings : run.extension_settings_list) {
    if (settings.storage_extension && settings.name == (extension.empty() ? "none" : extension)) {
      return *settings.storage_extension;
    }
  }
  const std::string_view pattern = extension_pattern(run);
  if (extension.size() > 3) return std::string(pattern);
  if (extension.size() < 3) return std::string(pattern.substr(0, 3 - extension.size())) + extension;
  // The first letter is lost here: cpp and hpp both give &pp.
  extension[0] = long_extension_mark(pattern);
  return extension;
}

std::string backup_path_of(const std::string& path) {
  // The cut stays within the file name, so a short one cannot eat into the directory part.
  const std::size_t name_length = get_base_name(path).size();
  return path.substr(0, path.size() - std::min(name_length, backup_extension.size()))
      .append(backup_extension);
}

std::optional<storage_header> read_header(const std::string& path) {
  std::optional<storage_header> header;
  const int pending = platform::last_error();
  if (platform::file source = platform::file::open(path, platform::open_mode::read)) {
    header = read_record<storage_header>(source, 0);
  }
  platform::set_error(pending);
  return header && header->has_magic() ? header : std::nullopt;
}

bool is_stored_at(const run_state& run, const std::string& module, const std::string& path) {
  return is_plain_name(module) && equal_ignoring_case(make_storage_path(run, module).path, path);
}

std::optional<std::string> name_in_header(const run_state& run, const std::string& path) {
  const std::optional<storage_header> header = read_header(path);
  if (!header) return std::nullopt;
  // During a rename the header may already carry the new name while the file still lies under the
  // old one, so the old header kept in the backup is asked first.
  if (header->state == state_renaming) {
    if (std::optional<std::string> old_name = name_before_rename(run, path)) return old_name;
  }
  return header->name.text();
}

// The module that the header names, when that module is stored here; else the one guessed from
// the file's name. A header name that is no name at all makes the file none of ours.
std::optional<std::string> name_in_header_or(const run_state& run, const std::string& path,
                                             const std::string& guess) {
  const std::optional<std::string> name = name_in_header(run, path);
  if (name && !is_plain_name(*name)) return std::nullopt;
  // For a.%%%, a header naming a.html is believed because a.html maps back to that path; one
  // naming b.html leaves the guess.
  return name && is_stored_at(run, *name, path) ? *name : guess;
}

// Whether the pattern could have formed the extension.
bool is_pattern_extension(const run_state& run, std::string_view extension) {
  // Only the pattern is lowered, so the extension has to arrive in lower case.
  const std::string_view pattern = extension_pattern(run);
  return extension[0] == to_lower(pattern[0]) ||
         extension[0] == to_lower(long_extension_mark(pattern));
}

std::optional<std::string> name_by_pattern(const run_state& run, std::string_view extension,
                                           const std::string& stem, const std::string& path) {
  const std::string pattern = to_lower(extension_pattern(run));
  // Nothing in &pp shows the lost first letter, so there is no guess to fall back on: without a
  // usable header there is no name.
  if (extension[0] == to_lower(long_extension_mark(extension_pattern(run)))) {
    const std::optional<std::string> name = name_in_header(run, path);
    return name && !name->empty() && is_plain_name(*name) ? name : std::nullopt;
  }
  if (extension[0] != pattern[0]) return std::nullopt;
  // A last character other than the pattern's comes from a short extension: %%c gives c, while %sh
  // gives sh because its second character is not the pattern's.
  if (extension[2] != pattern[2]) {
    return stem + '.' + std::string(extension.substr(extension[1] == pattern[1] ? 2 : 1));
  }
  // No extension, or a long one: only the header can tell.
  return name_in_header_or(run, path, stem);
}

}  // namespace

// The module keeps its given spelling while the path uses the lower-cased name, so Main.C and
// main.c share one storage file. Nothing is validated here; that is left to can_be_stored.
storage_names make_storage_path(const run_state& run, std::string_view module_path) {
  storage_names names;
  names.module = get_base_name(module_path);
  const std::string name = to_lower(names.module);
  const std::size_t dot = name.rfind('.');
  names.path = run.storage_directory + name.substr(0, dot) + '.' +
               storage_extension_for(run, dot == npos ? "" : name.substr(dot + 1));
  names.backup_path = backup_path_of(names.path);
  return names;
}

// A rename journal begins with the old header, so the backup reads like a storage file. As a.%%c
// and a.%%h share a.bak, the name must lead back to this path, or a neighbour's journal would be
// taken for this file's.
std::optional<std::string> name_before_rename(const run_state& run, const std::string& path) {
  const std::optional<storage_header> journal = read_header(backup_path_of(path));
  if (!journal || !is_stored_at(run, journal->name.text(), path)) return std::nullopt;
  return journal->name.text();
}

// Reverses make_storage_path for a bare file name, trying the records before the pattern as the
// forward direction does. No value means that the file is not taken for a module's storage.
std::optional<std::string> derive_module_name(const run_state& run, std::string_view file_name) {
  const std::string_view extension = short_extension(file_name);
  if (extension.empty() || contains(extension, '.') || is_other_kind_extension(extension) ||
      !is_plain_name(file_name)) {
    return std::nullopt;
  }
  const std::string stem(file_name.substr(0, file_name.size() - 4));
  const std::string path = run.storage_directory + std::string(file_name);
  std::optional<std::string> named;  // by the first record that stores modules under it
  bool is_shared = false;
  for (const extension_settings& settings : run.extension_settings_list) {
    if (settings.name != "default" && settings.storage_extension &&
        equal_ignoring_case(*settings.storage_extension, extension)) {
      // A second match is enough to know that the extension is shared. With records for c and then
      // h, both stored under src, a.src leaves the guess a.c and sets the flag.
      is_shared = named.has_value();
      if (is_shared) break;
      named = settings.name == "none" ? stem : stem + '.' + settings.name;
    }
  }
  if (!named) return name_by_pattern(run, extension, stem, path);
  // Several extensions stored under one, by records or by a record and the pattern: only the
  // header can tell which this module had.
  if (is_shared || is_pattern_extension(run, extension)) {
    // A record that stores txt under %xt, for example, collides with the pattern %%%, which puts
    // a.xt into a.%xt as well.
    return name_in_header_or(run, path, *named);
  }
  return named;
}

bool is_other_kind_extension(std::string_view extension) {
  return extension == backup_extension || is_group_file_extension(extension);
}

bool fits_storage_extension(std::string_view storage_extension) {
  return storage_extension.size() == 3 && !is_other_kind_extension(to_lower(storage_extension));
}

bool fits_extension_pattern(std::string_view pattern) {
  const auto forms = [&](std::string_view extension) { return pattern_forms(pattern, extension); };
  // The length is tested before the pattern is indexed. A first character b is refused because it
  // could form bak, and so is a, because the character after it is b.
  return pattern.size() == 3 && !forms(backup_extension) &&
         std::ranges::none_of(group_file_extensions, forms);
}

bool stores_as(const extension_settings& settings, std::string_view extension) {
  if (!settings.storage_extension) return false;
  const std::string& storage_extension = *settings.storage_extension;
  // Both strings are indexed by pattern_forms, so other lengths are turned away first.
  if (storage_extension.size() != 3 || extension.size() != 3) return false;
  return settings.name == "default" ? pattern_forms(storage_extension, extension)
                                    : equal_ignoring_case(storage_extension, extension);
}

// Goes by the name alone and opens nothing, so it also accepts names for which derive_module_name
// finds no module after reading the header.
bool may_be_store_file_name(const run_state& run, std::string_view file_name) {
  const std::string extension = to_lower(short_extension(file_name));
  if (extension.empty()) return false;
  // The pattern is tested apart from the records because %%% applies even without a default
  // record.
  return is_other_kind_extension(extension) || pattern_forms(extension_pattern(run), extension) ||
         std::ranges::any_of(run.extension_settings_list, [&](const extension_settings& settings) {
           return stores_as(settings, extension);
         });
}

std::optional<std::string> name_in_storage_directory(const run_state& run, std::string_view path) {
  const int pending = platform::last_error();
  const auto target = platform::resolve_path(path, platform::lookup::exact_first);
  const auto store = platform::resolve_path(run.storage_directory, platform::lookup::exact_first);
  platform::set_error(pending);
  // A store directory whose identity is unknown matches no path.
  if (!target || !store || !store->identity || target->directory != store->identity) {
    return std::nullopt;
  }
  return to_lower(get_base_name(target->host_path));
}

bool can_be_stored(const storage_names& names) {
  if (names.module.size() > longest_module_name) {
    return platform::fail(platform::error_name_too_long);
  }
  // If a record gave bak as the storage extension, the file would be its own backup, and writing a
  // journal would overwrite what it has to preserve.
  const bool passes_for_another_kind =
      equal_ignoring_case(names.path, names.backup_path) ||
      is_group_file_extension(to_lower(short_extension(names.path)));
  return (is_plain_name(names.module) && is_one_word(names.module) && !passes_for_another_kind) ||
         platform::fail(platform::error_invalid_argument);
}

namespace {

bool is_store_file_name(const run_state& run, std::string_view lowered) {
  const std::string_view extension = short_extension(lowered);
  return extension == backup_extension || is_group_file_extension(extension) ||
         derive_module_name(run, lowered).has_value();
}

std::optional<platform::file_identity> identity_of(std::string_view path) {
  const auto target = platform::resolve_path(path, platform::lookup::exact_first);
  return target ? target->identity : std::nullopt;
}

// A file with several names may have one of them in the store.
bool is_named_in_store(const run_state& run, const platform::file_identity& identity) {
  const auto entries = platform::list_directory(run.storage_directory);
  if (!entries) return false;
  // An entry that cannot be resolved has no identity and so does not match.
  return std::ranges::any_of(*entries, [&](const platform::directory_entry& entry) {
    return !entry.is_directory && is_store_file_name(run, entry.name) &&
           identity_of(run.storage_directory + entry.name) == identity;
  });
}

// Decided on the file that the host finds at the path, whatever links lead there.
bool target_is_in_store(const run_state& run, std::string_view path) {
  const auto target = platform::resolve_path(path, platform::lookup::unambiguous);
  if (!target) return false;
  const auto store = identity_of(run.storage_directory);
  // This test needs no identity of the target itself, so directory and name can decide before the
  // file exists.
  if (store && target->directory == store &&
      is_store_file_name(run, to_lower(get_base_name(target->host_path)))) {
    return true;
  }
  // Without this return, a target with no identity would equal a log or configuration file that
  // cannot be resolved, since two empty values compare equal.
  if (!target->identity) return false;
  const auto is_target = [&](const std::string& other) {
    return identity_of(other) == target->identity;
  };
  // The log and configuration files count as part of the store wherever they lie.
  if ((run.log_file && is_target(*run.log_file)) ||
      std::ranges::any_of(run.config_files, is_target)) {
    return true;
  }
  // The directory is scanned only when the file has further names, as the name found above has
  // already been tested.
  return target->link_count > 1 && is_named_in_store(run, *target->identity);
}

}  // namespace

// A path that cannot be resolved gives false, and the caller sees no error from the attempt.
bool leads_into_store(const run_state& run, std::string_view path) {
  const int pending = platform::last_error();
  const bool leads_there = target_is_in_store(run, path);
  platform::set_error(pending);
  return leads_there;
}

}  // namespace rq
