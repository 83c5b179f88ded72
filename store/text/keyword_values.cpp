/*
 * Computes what a keyword stands for in one version of a module, as a number or a text. For each
 * call format_keyword_value makes a value_formatter, whose format has compute pick the source of
 * the value and then checks the length of a text. Dates and times follow the configured pattern if
 * there is one, and id and keywords go through format again for those two parts. No value comes
 * back for a keyword that has none, nor, after a complaint, for one that does not fit. A room
 * leaves out the terminator, while version_within and identification count it.
 */
#include "store/text/keyword_values.h"

#include <algorithm>
#include <array>

#include "store/base/calendar.h"
#include "store/base/characters.h"
#include "store/base/messages.h"

namespace rq {
namespace {

using enum keyword_id;
using platform::calendar_time;

constexpr std::string_view identification_word = "ktmcid";

struct pattern_rules {
  keyword_id purpose;
  std::span<const keyword_id> accepted;
  std::size_t most_keywords;
};

// by_pattern takes the value of an accepted keyword without checking that there is one, so each
// entry here and in time_keywords needs a case in calendar_value.
constexpr std::array date_keywords{day, dow, fulldow, fullmname, fullyear, mname, month, year};
constexpr std::array time_keywords{ampm, hour, hour12, min, sec};
constexpr pattern_rules date_rules{date, date_keywords, 5};
constexpr pattern_rules time_rules{time, time_keywords, 4};

keyword_value number(int value) { return static_cast<std::uint16_t>(value); }

// Works letter by letter, so "AmPm" turns "pm" into "Pm" and "AMPM" into "PM". Letters beyond the
// spelling keep their case, and an empty spelling changes nothing.
keyword_value in_case_of(std::string_view spelling, std::string_view word) {
  std::string text(word);
  for (std::size_t i = 0; i < std::min(text.size(), spelling.size()); ++i) {
    text[i] = is_upper(spelling[i]) ? to_upper(text[i]) : to_lower(text[i]);
  }
  return text;
}

std::optional<keyword_value> calendar_value(keyword_id id, std::string_view spelling,
                                            const calendar_time& local) {
  switch (id) {
    case ampm: return in_case_of(spelling, local.hour > 11 ? "pm" : "am");
    case day: return number(local.day);
    case dow: return in_case_of(spelling, weekday_name(local).substr(0, 3));
    case fulldow: return std::string(weekday_name(local));
    case fullmname: return std::string(month_name(local));
    case fullyear: return number(local.year);
    case hour: return number(local.hour);
    // Hour 0 gives 11 % 12 + 1 = 12, hour 12 gives 23 % 12 + 1 = 12, and hour 13 gives 24 % 12 + 1
    // = 1.
    case hour12: return number((local.hour + 11) % 12 + 1);
    case min: return number(local.minute);
    case mname: return in_case_of(spelling, month_name(local).substr(0, 3));
    case month: return number(local.month);
    case sec: return number(local.second);
    case year: return number(local.year % 100);
    default: return std::nullopt;
  }
}

// Holds references only, so the context, its run and the version must outlive it.
class value_formatter {
 public:
  value_formatter(const keyword_context& context, const version_node& node)
      : context_(context), run_(context.run), node_(node) {}

  std::optional<keyword_value> format(keyword_id keyword, std::string_view spelling,
                                      std::size_t room) const {
    std::optional<keyword_value> value = compute(keyword, spelling, room);
    const std::string* text = value ? std::get_if<std::string>(&*value) : nullptr;
    return text != nullptr && text->size() > room ? too_long(keyword) : value;
  }

 private:
  calendar_time local() const { return platform::to_local_time(node_.check_in_time); }

  std::optional<keyword_value> compute(keyword_id keyword, std::string_view spelling,
                                       std::size_t room) const {
    if (keyword >= ver1 && keyword <= ver9) {
      // Relies on ver1 to ver9 being consecutive. ver3 gives index 2, so a version of two
      // components has no value for it, and no message appears.
      const auto index = static_cast<std::size_t>(keyword) - static_cast<std::size_t>(ver1);
      if (index >= node_.version.size()) return std::nullopt;
      return node_.version.word(index);
    }
    switch (keyword) {
      case comment:
        if (node_.comment.empty()) return std::nullopt;
        // Cut to fit, so a long comment is never refused as too long.
        return node_.comment.substr(0, room);
      case date: return date_value(room);
      case time: return time_value(room);
      case id:
      case keywords: return identification(keyword, room);
      case idtag: return std::string(identification_word);
      case modname: return context_.module;
      case owner: return node_.author;
      case version: {
        std::optional<std::string> number = version_within(room + 1);
        return number ? std::optional<keyword_value>(std::move(*number)) : too_long(keyword);
      }
      case group:
      case release: return origin(keyword == release);
      default: return calendar_value(keyword, spelling, local());
    }
  }

  std::optional<keyword_value> date_value(std::size_t room) const {
    if (run_.date_format) return by_pattern(date_rules, *run_.date_format, room);
    const calendar_time at = local();
    return two_digits(at.month) + '/' + two_digits(at.day) + '/' + two_digits(at.year);
  }

  std::optional<keyword_value> time_value(std::size_t room) const {
    if (run_.time_format) return by_pattern(time_rules, *run_.time_format, room);
    constexpr std::size_t widest_time = 8;  // asked for even when the hour has one digit
    // With room 7 even "9:05:03", which has 7 characters, is refused.
    if (room < widest_time) return too_long(time);
    const calendar_time at = local();
    return std::to_string(at.hour) + ':' + two_digits(at.minute) + ':' + two_digits(at.second);
  }

  std::optional<keyword_value> by_pattern(const pattern_rules& rules, const format_pattern& pattern,
                                          std::size_t room) const {
    const char* const purpose = get_keyword_name(rules.purpose);
    std::vector<keyword_value> values;
    for (const std::string& written : pattern.keywords) {
      // Tested before a value is added, so a date takes five substitutions and the sixth is
      // refused. A repeated keyword counts each time.
      if (values.size() == rules.most_keywords) {
        complain(run_, "Pattern for %s has too many substitutions", purpose);
        return std::nullopt;
      }
      const keyword_id keyword = lookup_keyword_id(without_dollar(written));
      if (std::ranges::find(rules.accepted, keyword) == rules.accepted.end()) {
        report_invalid_keyword(run_, purpose, written);
        return std::nullopt;
      }
      values.push_back(*calendar_value(keyword, without_dollar(written), local()));
    }
    if (!check_conversions(run_, purpose, pattern)) return std::nullopt;
    // Refused on the estimate, before the text is made. A text that still comes out longer than
    // the room goes to stop_after_overrun instead.
    if (estimate_length(values) > room + 1) return too_long(rules.purpose);

    std::string text = format_values(pattern.text, values);
    if (text.size() > room) stop_after_overrun(run_, purpose, context_.module.c_str());
    return text;
  }

  // `size` counts a terminator behind the text, as all the limits below do. Each component must
  // have room for the widest it could be.
  std::optional<std::string> version_within(std::size_t size) const {
    std::string text;
    for (const std::uint16_t component : node_.version.components()) {
      // Five digits and the terminator make 6, a dot makes 7, and size must be larger still. For
      // 1.7, size 9 is enough, but 8 fails at the second component, as 8 <= 1 + 7.
      if (size <= text.size() + (text.empty() ? 6 : 7)) return std::nullopt;
      if (!text.empty()) text += '.';
      text += std::to_string(component);
    }
    return text;
  }

  // For id the text is the identification word, module, version, date and time with a space
  // between; keywords leaves out the word.
  std::optional<keyword_value> identification(keyword_id keyword, std::size_t room) const {
    std::size_t left = room + 1;
    std::string text;
    // Takes a piece only if more than `spare` is left behind it.
    const auto add = [&](std::string_view piece, std::size_t spare) {
      if (left <= piece.size() + spare) return false;
      text += piece;
      left -= piece.size();
      return true;
    };
    std::optional<std::string> number;
    // The pieces go in one after another and the first that does not fit ends the chain, so
    // version_within sees what the module has left over.
    const bool fits = (keyword != id || add(std::string(identification_word) + ' ', 1)) &&
                      add(context_.module + ' ', 6) && (number = version_within(left)) &&
                      add(*number, 0) && add(" ", 1);
    if (!fits) return too_long(keyword);

    for (const keyword_id part : {date, time}) {
      const auto value = format(part, "", left - 1);
      if (!value) return std::nullopt;
      const std::string piece = to_text(*value) + (part == date ? " " : "");
      // format did not count the space behind the date. With left at 10, a date of 8 characters
      // fits its room of 9, but with the space 10 <= 9 + 1 holds.
      if (left <= piece.size() + 1) {
        stop_after_overrun(run_, get_keyword_name(keyword), context_.module.c_str());
      }
      static_cast<void>(add(piece, 0));
    }
    return text;
  }

  // The request has one name for both keywords, and its flag decides which of them it belongs to;
  // the other has no value.
  std::optional<keyword_value> origin(bool wants_release) const {
    const module_request* request = context_.request;
    if (request == nullptr || !request->group_name ||
        request->has(request_from_release) != wants_release) {
      return std::nullopt;
    }
    return *request->group_name;
  }

  std::optional<keyword_value> too_long(keyword_id keyword) const {
    complain(run_, "Keyword %s is too long to extract in %s", get_keyword_name(keyword),
             context_.module.c_str());
    return std::nullopt;
  }

  const keyword_context& context_;
  const run_state& run_;
  const version_node& node_;
};

}  // namespace

std::optional<keyword_value> format_keyword_value(const keyword_context& context, keyword_id id,
                                                  std::string_view spelling,
                                                  const version_node& version, std::size_t room) {
  return value_formatter(context, version).format(id, spelling, room);
}

std::string keyword_text(const keyword_context& context, keyword_id id,
                         const version_node& version) {
  // A value that failed after a message gives the same empty text as a missing one.
  const std::optional<keyword_value> value = format_keyword_value(context, id, "", version);
  return value ? to_text(*value) : "";
}

std::string to_text(const keyword_value& value) {
  const std::string* text = std::get_if<std::string>(&value);
  return text ? *text : std::to_string(std::get<std::uint16_t>(value));
}

}  // namespace rq
