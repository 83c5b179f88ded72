// Response files and configuration files: lines of blank-separated tokens. Double quotes hold
// blanks together and allow backslash escapes; a "#" at the start of a token begins a comment.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rq {

// Removes the next token from `text` and gives it; nothing at the end or at a comment.
std::optional<std::string> get_next_token(std::string_view& text);

struct token_line {
  std::string text;
  std::vector<std::string> tokens;  // never empty
};

// Reads the lines that hold tokens. `visited` has the files that must not be read (again), and
// gains this one. On failure the error number says why; for a file in `visited` there is none.
std::optional<std::vector<token_line>> read_token_file(std::string_view path,
                                                       std::vector<std::uint64_t>& visited);

}  // namespace rq
