/*
 * Reduces a text to its stored form by cutting keyword values and history blocks. `collapse` does
 * the work: it splits the text into lines, has `keywords_of` find the keywords of each, skips to
 * the end of a history block, and copies the pieces of the line that stay. Lines are views into
 * the text, which must outlive them. `is_same_version` compares two such results.
 */
#include "tests/support/stored_form.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

namespace rq::test {
namespace {

constexpr auto npos = std::string_view::npos;

// Offsets in the line. For "$Date: x$" at 0, `name_start` is 1, `name_end` is 5, at the colon, and
// `end` is 9, just behind the last dollar.
struct keyword {
  std::string name;  // in lower case
  std::size_t name_start, name_end, end;
};

const std::set<std::string, std::less<>> names = {
    "ampm",  "comment", "date",    "day",     "dow",   "fulldow",    "fullmname", "fullyear",
    "group", "hour",    "hour12",  "id",      "idtag", "keywords",   "log",       "lgb",
    "lge",   "min",     "mname",   "modname", "month", "nokeywords", "owner",     "release",
    "sec",   "time",    "version", "year",    "ver0",  "ver1",       "ver2",      "ver3",
    "ver4",  "ver5",    "ver6",    "ver7",    "ver8",  "ver9"};

// These take no value, so they end at their own closing character, even a colon.
bool is_marker(const std::string& name) {
  return name == "lgb" || name == "lge" || name == "nokeywords";
}

// A name of at most ten letters, closed by "$" or ":"; a value runs to the next "$" of the line.
std::optional<keyword> keyword_at(std::string_view line, std::size_t dollar) {
  // Ten letters and the closing character. A longer entry in `names` would need a wider window.
  const std::string_view rest = line.substr(dollar + 1, 11);
  const std::size_t stop = rest.find_first_of("$:\n");
  if (stop == npos || rest[stop] == '\n') return std::nullopt;
  std::string name(rest.substr(0, stop));
  std::ranges::transform(name, name.begin(), [](char c) { return std::tolower(c); });
  if (!names.contains(name)) return std::nullopt;
  const std::size_t name_end = dollar + 1 + stop;
  // For a name closed by "$" the search finds that same dollar at once.
  const std::size_t last = is_marker(name) ? name_end : line.find('$', name_end);
  if (last == npos) return std::nullopt;
  return keyword{name, dollar + 1, name_end, last + 1};
}

// Up to and including a nokeywords.
std::vector<keyword> keywords_of(std::string_view line) {
  std::vector<keyword> found;
  for (std::size_t dollar = line.find('$'); dollar != npos;) {
    const std::optional<keyword> next = keyword_at(line, dollar);
    if (!next) {
      // The dollar that ended a failed name may open the next: in "$5 and $Date$" the second one
      // does.
      dollar = line.find('$', dollar + 1);
      continue;
    }
    found.push_back(*next);
    if (next->name == "nokeywords") break;
    // A closing dollar is not used again, so "$Date$Time$" holds only the first keyword.
    dollar = line.find('$', next->end);
  }
  return found;
}

bool holds(const std::vector<keyword>& keywords, std::string_view name) {
  return std::ranges::any_of(keywords, [&](const keyword& each) { return each.name == name; });
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    // Without a newline the last line runs to the end of the text.
    const std::size_t end = std::min(text.find('\n'), text.size() - 1) + 1;
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end);
  }
  return lines;
}

// With `folds_log`, also "$LOG$" becomes "$log$".
std::string collapse(const std::string& text, bool folds_log) {
  const std::vector<std::string_view> lines = lines_of(text);
  std::string made;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::vector<keyword> keywords = keywords_of(lines[i]);
    // Looks ahead for the next line with either marker. If it has "$lge$", the lines before it are
    // dropped; if it has only "$lgb$", or there is none, this line is kept and a later block
    // starts afresh.
    if (holds(keywords, "lgb") && !holds(keywords, "lge")) {
      std::size_t j = i + 1;
      std::vector<keyword> later;
      while (j < lines.size() && !holds(later = keywords_of(lines[j]), "lgb") &&
             !holds(later, "lge")) {
        ++j;
      }
      if (j < lines.size() && holds(later, "lge")) i = j, keywords = later;
    }
    const std::string_view line = lines[i];
    // The first byte of the line not yet copied.
    std::size_t done = 0;
    for (const keyword& each : keywords) {
      if (each.name == "nokeywords") {
        return made.append(line.substr(done))
            .append(text.substr(line.data() + line.size() - text.data()));
      }
      if (each.name == "lge" || (folds_log && each.name == "log")) {
        // Copies up to and including the dollar; the closing character follows with the next
        // piece.
        made.append(line.substr(done, each.name_start - done)).append("log");
        done = each.name_end;
      } else if (!is_marker(each.name) && line[each.name_end] == ':') {
        made.append(line.substr(done, each.name_end - done));
        // Resumes at the closing dollar, so "$Date: x$" gives "$Date" and then "$". The name keeps
        // its case.
        done = each.end - 1;
      }
    }
    made.append(line.substr(done));
  }
  return made;
}

}  // namespace

std::string stored_form(const std::string& work_file) { return collapse(work_file, false); }

bool is_same_version(const std::string& work_file, const std::string& tip) {
  // A tip with "$LOG$" and a work file with "$log$" fail the first test but fold to the same text,
  // so they count as one version.
  return stored_form(work_file) == tip || collapse(work_file, true) == collapse(tip, true);
}

}  // namespace rq::test
