// The keyword vocabulary, and the one scanner that finds keywords in a line.
//
// A keyword is "$name$" in a stored text and "$name: value$" in a work file. "$log$" becomes a
// history block between a line with "$lgb$" and a line with "$lge$". After "$nokeywords$" a text
// has no more keywords.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace rq {

enum class keyword_id : std::uint8_t {
  none = 0,
  ampm = 1,
  comment,
  date,
  day,
  dow,
  fulldow,
  fullmname,
  fullyear,
  hour,
  hour12,
  id,
  idtag,
  keywords,
  log,
  min,
  mname,
  modname,
  month,
  owner,
  sec,
  time,
  version,  // also ver0
  ver1,
  ver9 = 31,
  year,
  lgb,
  lge,
  group,
  release,
  nokeywords = 100,
};

// `text` is what follows a dollar sign. The name runs up to a "$", a ":", a newline or the end.
keyword_id lookup_keyword_id(std::string_view text);
// For a keyword as a pattern in a configuration file names it, with or without its "$".
inline std::string_view without_dollar(std::string_view text) {
  return text.substr(text.starts_with('$') ? 1 : 0);
}
const char* get_keyword_name(keyword_id id);

constexpr bool is_marker(keyword_id id) {
  return id == keyword_id::lgb || id == keyword_id::lge || id == keyword_id::nokeywords;
}

// A keyword in a line. The positions count from the line's start.
struct keyword_occurrence {
  keyword_id id = keyword_id::none;
  std::size_t name_start = 0;
  std::size_t name_end = 0;  // where a "$" or ":" stands
  std::size_t end = 0;       // behind the closing "$"; for a marker, behind that one character

  bool is_expanded() const { return end > name_end + 1; }
};

// The keyword that the dollar sign at `dollar` begins, if it does. A value never reaches beyond
// the line, and a marker has none.
std::optional<keyword_occurrence> keyword_at(std::string_view line, std::size_t dollar);

enum class stray_dollar {
  is_text,
  ends_the_line,  // nothing behind a "$" that begins no keyword is looked at
};

// Gives the keywords of one line in order, up to and including a nokeywords.
class keyword_scanner {
 public:
  explicit keyword_scanner(std::string_view line, stray_dollar rule = stray_dollar::is_text)
      : line_(line), rule_(rule) {}

  std::optional<keyword_occurrence> next();

 private:
  std::string_view line_;
  stray_dollar rule_;
  std::size_t position_ = 0;
};

// Whether the scanner finds a nokeywords in the line, where a check-in stops collapsing: the name
// in any case, closed by "$" or ":", wherever a keyword could begin.
bool names_nokeywords(std::string_view line);

// The length of the whole lines at the front of `lines` that hold no dollar sign.
std::size_t length_without_keywords(std::string_view lines);

}  // namespace rq
