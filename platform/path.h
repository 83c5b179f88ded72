// How paths are written: either slash separates components, and case does not matter.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace rq::platform {

inline constexpr std::string_view separators = "\\/";

constexpr bool is_separator(char c) { return c == '\\' || c == '/'; }

// Only the letters A to Z have a case, whatever the locale.
constexpr char to_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

inline std::string to_lower(std::string_view text) {
  std::string lowered(text);
  std::ranges::transform(lowered, lowered.begin(), [](char c) { return to_lower(c); });
  return lowered;
}

// What to do when a path fits several entries that differ only in case.
enum class lookup {
  exact_first,  // The exact spelling wins. For the files of the store and for settings.
  unambiguous,  // Fail. For the user's own files, whose names reach us lower-cased.
};

// Whose file a change by name is made to. Only a file of the store's own (a storage, backup,
// group or release file, or a copy of one) that another account owns is replaced by this
// account's identical copy so that its mode and time can be changed; a user's file is changed
// as it stands, or not at all.
enum class file_role { store, user };

}  // namespace rq::platform
