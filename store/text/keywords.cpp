/*
 * Looks up keyword names and finds keywords in lines of text. keyword_scanner::next goes from
 * dollar sign to dollar sign and has keyword_at judge each one, which cuts out the name with
 * name_in and looks it up. The scanner's position moves behind each keyword it gives, so the text
 * of a value is not searched.
 */
#include "store/text/keywords.h"

#include <algorithm>
#include <array>

#include "store/base/characters.h"

namespace rq {
namespace {

using enum keyword_id;

constexpr std::size_t longest_name = 10;

struct keyword_entry {
  std::string_view name;
  keyword_id id;
};

constexpr auto keyword_table = std::to_array<keyword_entry>({
    {"ampm", ampm},
    {"comment", comment},
    {"date", date},
    {"day", day},
    {"dow", dow},
    {"fulldow", fulldow},
    {"fullmname", fullmname},
    {"fullyear", fullyear},
    {"group", group},
    {"hour", hour},
    {"hour12", hour12},
    {"id", id},
    {"idtag", idtag},
    {"keywords", keywords},
    {"log", log},
    {"lgb", lgb},
    {"lge", lge},
    {"min", min},
    {"mname", mname},
    {"modname", modname},
    {"month", month},
    {"nokeywords", nokeywords},
    {"owner", owner},
    {"release", release},
    {"sec", sec},
    {"time", time},
    {"version", version},
    {"year", year},
});

std::string_view name_in(std::string_view text) {
  // One character more than the longest name is kept, so "nokeywordsx" stays 11 characters long
  // and is not taken for nokeywords.
  text = text.substr(0, longest_name + 1);
  return text.substr(0, text.find_first_of("$:\n"));
}

}  // namespace

keyword_id lookup_keyword_id(std::string_view text) {
  const std::string_view name = name_in(text);
  if (name.size() == 4 && starts_ignoring_case(name, "ver") && is_digit(name[3])) {
    // ver0 is version itself and ver9 is 22 + 9 = 31, so the enumerators from version to ver9 must
    // stay consecutive.
    return static_cast<keyword_id>(static_cast<int>(version) + name[3] - '0');
  }
  const auto* entry = std::ranges::find_if(
      keyword_table, [&](const keyword_entry& row) { return equal_ignoring_case(row.name, name); });
  return entry == keyword_table.end() ? none : entry->id;
}

const char* get_keyword_name(keyword_id id) {
  const auto* entry = std::ranges::find(keyword_table, id, &keyword_entry::id);
  return entry == keyword_table.end() ? "** unknown **" : entry->name.data();
}

std::optional<keyword_occurrence> keyword_at(std::string_view line, std::size_t dollar) {
  const std::string_view name = name_in(line.substr(dollar + 1));
  keyword_occurrence keyword{none, dollar + 1, dollar + 1 + name.size()};
  if (keyword.name_end == line.size() || line[keyword.name_end] == '\n') return std::nullopt;
  keyword.id = lookup_keyword_id(name);
  if (keyword.id == none) return std::nullopt;

  // A marker ends with the character behind its name, "$" or ":". For the others the search starts
  // at that character, so "$day$" closes there too.
  const std::size_t last =
      is_marker(keyword.id) ? keyword.name_end : line.find('$', keyword.name_end);
  if (last == npos) return std::nullopt;
  keyword.end = last + 1;
  return keyword;
}

std::optional<keyword_occurrence> keyword_scanner::next() {
  while ((position_ = line_.find('$', position_)) != npos) {
    const std::optional<keyword_occurrence> keyword = keyword_at(line_, position_);
    if (keyword) {
      // A search from npos finds nothing, so after a nokeywords further calls give nothing as
      // well.
      position_ = keyword->id == nokeywords ? npos : keyword->end;
      return keyword;
    }
    position_ = rule_ == stray_dollar::is_text ? position_ + 1 : npos;
  }
  return std::nullopt;
}

bool names_nokeywords(std::string_view line) {
  for (keyword_scanner scanner(line); const auto keyword = scanner.next();) {
    if (keyword->id == nokeywords) return true;
  }
  return false;
}

std::size_t length_without_keywords(std::string_view lines) {
  const std::size_t dollar = lines.find('$');
  // Cuts at the start of the dollar's line: "a\nb$" gives 1 + 1 = 2, and with no newline before it
  // npos + 1 wraps to 0.
  return dollar == npos ? lines.size() : lines.rfind('\n', dollar) + 1;
}

}  // namespace rq
