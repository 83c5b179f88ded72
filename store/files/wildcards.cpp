#include "store/files/wildcards.h"

#include <optional>
#include <vector>

#include "platform/error.h"
#include "store/base/characters.h"

namespace rq {
namespace {

constexpr std::string_view wildcard_characters = "*?[{";

std::string_view first_component(std::string_view path) {
  return path.substr(0, path.find_first_of(platform::separators));
}

bool set_holds(std::string_view set, char c) {
  const auto code = [](char character) { return static_cast<unsigned char>(character); };
  while (!set.empty()) {
    const bool is_range = set.size() > 1 && set[1] == '-';
    if (is_range && set.size() == 2) return false;
    const std::string_view entry = take(set, is_range ? 3 : 1);
    const auto within = [&](char candidate) {
      return code(entry.front()) <= code(candidate) && code(candidate) <= code(entry.back());
    };
    if (is_range && within('\\')) return false;
    if (within(c)) return true;
  }
  return false;
}

// How much of the pattern and of the name one matching element uses up.
struct step {
  std::size_t in_pattern;
  std::size_t in_name;
};

// For the element at the start of the pattern, which is not a star.
std::optional<step> match_element(std::string_view pattern, std::string_view name) {
  if (name.empty()) return std::nullopt;
  if (pattern.front() == name.front() || pattern.front() == '?') return step{1, 1};
  if (pattern.front() != '[' && pattern.front() != '{') return std::nullopt;

  const std::size_t close = pattern.find(pattern.front() == '[' ? ']' : '}');
  if (close == npos) return std::nullopt;
  const std::string_view inside = pattern.substr(1, close - 1);
  if (pattern.front() == '[') {
    return set_holds(inside, name.front()) ? std::optional(step{close + 1, 1}) : std::nullopt;
  }
  for (const std::string_view alternative : split(inside, ",")) {
    if (name.starts_with(alternative)) return step{close + 1, alternative.size()};
  }
  return std::nullopt;
}

// Follows all the ways in which the stars can share out the name at once, so that no pattern
// takes longer than its length times the name's.
bool match_whole(std::string_view pattern, std::string_view name) {
  const std::size_t row = name.size() + 1;
  std::vector<bool> reached((pattern.size() + 1) * row);
  reached[0] = true;
  for (std::size_t p = 0; p < pattern.size(); ++p) {
    for (std::size_t n = 0; n < row; ++n) {
      if (!reached[p * row + n]) continue;
      if (pattern[p] == '*') {
        reached[(p + 1) * row + n] = true;
        if (n < name.size()) reached[p * row + n + 1] = true;
      } else if (const auto used = match_element(pattern.substr(p), name.substr(n))) {
        reached[(p + used->in_pattern) * row + n + used->in_name] = true;
      }
    }
  }
  return reached.back();
}

// `pattern` is relative to `directory`, so wildcard characters in directory names stay literal.
walk_result expand_below(const std::string& directory, std::string_view pattern,
                         const walk_callback& visit) {
  const std::string_view component = first_component(pattern);
  const bool is_last = component.size() == pattern.size();
  walk_result deeper = walk_result::finished;

  const walk_result result = walk_directory(directory, [&](const walked_entry& entry) {
    const bool hidden = entry.name.starts_with('.') && !component.starts_with('.');
    if (entry.is_directory == is_last || hidden) return true;
    if (has_wildcard(component) ? !match_whole(component, entry.name)
                                : to_lower(component) != entry.name) {
      return true;
    }
    if (is_last) return visit(entry);
    // No path that we could write leads into a directory with a backslash in its name.
    if (entry.name.starts_with('.') || contains(entry.name, '\\')) return true;

    const std::string_view rest = pattern.substr(component.size() + 1);
    const std::string_view plain = rest.substr(0, rest.find_first_of(wildcard_characters));
    const std::size_t fixed = plain.find_last_of(platform::separators) + 1;
    const std::string below = entry.path + std::string(pattern.substr(component.size(), fixed));
    deeper = expand_below(below, rest.substr(fixed), visit);
    if (deeper == walk_result::failed && platform::last_error() == platform::error_not_found) {
      platform::clear_error();
      deeper = walk_result::finished;
    }
    return deeper == walk_result::finished;
  });
  return deeper == walk_result::finished ? result : deeper;
}

}  // namespace

bool has_wildcard(std::string_view text) { return contains_any(text, wildcard_characters); }

bool match_wildcard(std::string_view pattern, std::string_view name) {
  return match_whole(first_component(pattern), first_component(name));
}

walk_result expand_wildcards(std::string_view pattern, const walk_callback& visit) {
  std::string_view directory =
      get_directory_part(pattern.substr(0, pattern.find_first_of(wildcard_characters)));
  pattern.remove_prefix(directory.size());
  if (directory.size() > 1 && !directory.ends_with(':')) directory.remove_suffix(1);
  return expand_below(directory.empty() ? "." : std::string(directory), pattern, visit);
}

}  // namespace rq
