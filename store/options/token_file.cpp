/*
 * Splits each line of a file into tokens and keeps the lines that have some. Tokens are pulled off
 * the front of a view that shrinks with each call, until nothing or a comment is left. The
 * caller's `visited` list carries file fingerprints from one call to the next, so a file that was
 * read once is refused the second time.
 */
#include "store/options/token_file.h"

#include <algorithm>

#include "platform/error.h"
#include "platform/text_stream.h"
#include "store/base/characters.h"

namespace rq {
namespace {

char unescape(char c) {
  switch (c) {
    case 'f': return '\f';
    case 'n': return '\n';
    case 't': return '\t';
    default: return c;
  }
}

}  // namespace

std::optional<std::string> get_next_token(std::string_view& text) {
  text = skip_space(text);
  if (text.empty() || text.front() == '#') return std::nullopt;

  std::string token;
  bool quoted = false;
  while (!text.empty() && (quoted || !is_space(text.front()))) {
    const char c = take(text, 1).front();
    if (c == '"') {
      // Quotes may open and close in mid-token and are dropped: a"b c"d gives the one token ab cd,
      // and "" gives an empty token, not the end of the line.
      quoted = !quoted;
    } else if (c != '\\' || !quoted) {
      token += c;
    } else if (!text.empty()) {
      token += unescape(take(text, 1).front());
    }
  }
  return token;
}

std::optional<std::vector<token_line>> read_token_file(std::string_view path,
                                                       std::vector<std::uint64_t>& visited) {
  platform::file source = platform::file::open(path, platform::open_mode::read);
  if (!source) return std::nullopt;
  if (std::ranges::find(visited, source.fingerprint()) != visited.end()) {
    platform::clear_error();  // no system call failed, so there is no cause to report
    return std::nullopt;
  }

  std::vector<token_line> lines;
  platform::text_reader reader(source);
  while (std::optional<platform::text_line> line = reader.next_line()) {
    std::vector<std::string> tokens;
    std::string_view rest = line->text;
    while (std::optional<std::string> token = get_next_token(rest)) {
      tokens.push_back(std::move(*token));
    }
    if (!tokens.empty()) lines.push_back({std::move(line->text), std::move(tokens)});
  }
  if (reader.failed()) return std::nullopt;
  // Added only after a complete read, so a file that failed halfway can be tried again.
  visited.push_back(source.fingerprint());
  return lines;
}

}  // namespace rq
