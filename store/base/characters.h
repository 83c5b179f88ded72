// Character classes and small text chores. They know only ASCII and never consult the locale.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <vector>

#include "platform/path.h"

namespace rq {

using platform::to_lower;

inline constexpr std::string_view white_space = " \t\n\v\f\r";
inline constexpr std::size_t npos = std::string_view::npos;

constexpr bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool is_control(char c) { return (c >= '\0' && c < ' ') || c == '\x7F'; }
constexpr char to_upper(char c) { return is_lower(c) ? static_cast<char>(c - 32) : c; }

// Whether the text can stand as one field of a line whose fields are separated by blanks, as in
// the log.
constexpr bool is_one_word(std::string_view text) {
  return !text.empty() &&
         std::ranges::none_of(text, [](char c) { return c == ' ' || is_control(c); });
}

constexpr bool starts_ignoring_case(std::string_view text, std::string_view start) {
  return text.size() >= start.size() &&
         std::equal(start.begin(), start.end(), text.begin(),
                    [](char a, char b) { return to_lower(a) == to_lower(b); });
}

constexpr bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && starts_ignoring_case(a, b);
}

constexpr bool contains(std::string_view text, char c) { return text.find(c) != npos; }

constexpr bool contains_any(std::string_view text, std::string_view characters) {
  return text.find_first_of(characters) != npos;
}

constexpr std::string_view skip_space(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  return text;
}

constexpr std::string_view trim_end(std::string_view text) {
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// Removes the first `count` characters of `text`, or all there are, and gives them.
constexpr std::string_view take(std::string_view& text, std::size_t count) {
  const std::string_view taken = text.substr(0, count);
  text.remove_prefix(taken.size());
  return taken;
}

// Removes the first line of `text`, with its newline if it has one, and gives it.
constexpr std::string_view take_line(std::string_view& text) {
  const std::size_t newline = text.find('\n');
  return take(text, newline == npos ? npos : newline + 1);
}

// The line without its LF or CR LF.
constexpr std::string_view without_line_end(std::string_view line) {
  if (!line.ends_with('\n')) return line;
  return line.substr(0, line.size() - (line.ends_with("\r\n") ? 2 : 1));
}

// The pieces between the separators, leaving out the empty ones.
inline std::vector<std::string_view> split(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> pieces;
  while (!text.empty()) {
    const std::string_view piece = take(text, text.find_first_of(separators));
    if (!piece.empty()) pieces.push_back(piece);
    take(text, 1);
  }
  return pieces;
}

inline std::size_t count_bytes(std::string_view text, char wanted) {
  std::size_t total = 0;
  while (!text.empty()) {
    // A one-byte counter lets the compiler count a whole vector register at a time.
    unsigned char count = 0;
    for (const char c : take(text, 224)) count = static_cast<unsigned char>(count + (c == wanted));
    total += count;
  }
  return total;
}

}  // namespace rq
