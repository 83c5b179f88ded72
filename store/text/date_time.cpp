/*
 * Turns a text into a time by scanning it with the date pattern and then, if that matched to its
 * end, with the time pattern. Each keyword of a pattern becomes a field, paired by position with
 * the conversion that reads it. A pattern that does not cover the needed fields is replaced by a
 * fixed numeric one. The scanner collects raw numbers and words first; century, month name, am/pm
 * and ranges are settled together at the end.
 */
#include "store/text/date_time.h"

#include <algorithm>
#include <charconv>

#include "store/base/calendar.h"
#include "store/base/characters.h"
#include "store/text/conversions.h"
#include "store/text/keywords.h"

namespace rq {
namespace {

enum class field { unknown, day, month, month_name, weekday, year, hour, minute, second, ampm };

// A keyword that belongs to the other pattern, such as an hour in a date, gives `unknown`, and
// that makes make_part() refuse the pattern.
field field_of(keyword_id id, bool is_date) {
  switch (id) {
    case keyword_id::day: return is_date ? field::day : field::unknown;
    case keyword_id::month: return is_date ? field::month : field::unknown;
    case keyword_id::mname:
    case keyword_id::fullmname: return is_date ? field::month_name : field::unknown;
    case keyword_id::dow:
    case keyword_id::fulldow: return is_date ? field::weekday : field::unknown;
    case keyword_id::year:
    case keyword_id::fullyear: return is_date ? field::year : field::unknown;
    case keyword_id::hour:
    case keyword_id::hour12: return is_date ? field::unknown : field::hour;
    case keyword_id::min: return is_date ? field::unknown : field::minute;
    case keyword_id::sec: return is_date ? field::unknown : field::second;
    case keyword_id::ampm: return is_date ? field::unknown : field::ampm;
    default: return field::unknown;
  }
}

bool is_word(field kind) {
  return kind == field::month_name || kind == field::weekday || kind == field::ampm;
}

// A pattern, and what each of its conversions reads.
struct scan_part {
  parsed_pattern pattern;
  std::vector<field> fields;

  bool has(field kind) const { return std::ranges::find(fields, kind) != fields.end(); }
  // The weekday is read past but not stored, so a pattern of weekday, day, month and year assigns
  // three fields.
  std::size_t assigned() const {
    return fields.size() - static_cast<std::size_t>(std::ranges::count(fields, field::weekday));
  }
};

// Gives nothing if the pattern is not set or cannot be used for reading. On success `fields` and
// `conversions` have the same length, which lets scan() index both with one counter.
std::optional<scan_part> make_part(const std::optional<format_pattern>& format, bool is_date) {
  if (!format) return std::nullopt;
  // Conversions that start past the cut do not exist for the pairing below, so their keywords
  // count as surplus.
  scan_part part{parse_conversions(format->text.substr(0, is_date ? 96 : 48)), {}};
  for (const std::string& keyword : format->keywords) {
    const field kind = field_of(lookup_keyword_id(without_dollar(keyword)), is_date);
    const bool has_conversion = part.fields.size() < part.pattern.conversions.size();
    // A surplus keyword is passed over if it stands for a number, but a surplus word makes the
    // pattern unusable.
    if (kind == field::unknown || (is_word(kind) && !has_conversion)) return std::nullopt;
    if (!has_conversion) continue;
    const conversion& reader = part.pattern.conversions[part.fields.size()];
    if (is_word(kind) ? !reader.is_for_string() : reader.base() == 0) return std::nullopt;
    part.fields.push_back(kind);
  }
  return part.fields.size() == part.pattern.conversions.size() ? std::optional(part) : std::nullopt;
}

scan_part date_part(const run_state& run) {
  const std::optional<scan_part> part = make_part(run.date_format, true);
  // At most four stored fields are accepted. Where both a month number and a month name are read,
  // the name wins, because result() applies it last.
  if (part && part->assigned() < 5 && part->has(field::day) && part->has(field::year) &&
      (part->has(field::month) || part->has(field::month_name))) {
    return *part;
  }
  // With these widths "03/15/98" gives month 3, day 15 and year 98, which result() turns into
  // 1998.
  return {parse_conversions("%2d/%2d/%2d"), {field::month, field::day, field::year}};
}

scan_part time_part(const run_state& run, const scan_part& date) {
  const std::optional<scan_part> part = make_part(run.time_format, false);
  // Date and time may store nine fields together, so this depends on the date part that was really
  // chosen.
  if (part && date.assigned() + part->assigned() < 10 && part->has(field::hour) &&
      part->has(field::minute)) {
    return *part;
  }
  return {parse_conversions("%2d:%2d"), {field::hour, field::minute}};
}

// Reads fields until the text stops fitting the pattern; the rest keep their starting values.
class date_scanner {
 public:
  explicit date_scanner(std::string_view text) : text_(text) {}

  // False at the first mismatch. The fields read before it stay stored and still count in
  // result().
  bool scan(const scan_part& part) {
    for (std::size_t i = 0; i < part.fields.size(); ++i) {
      const conversion& reader = part.pattern.conversions[i];
      if (!match(reader.text_before) || !read(part.fields[i], reader)) return false;
    }
    // The added blank skips the space between date and time. A blank also matches nothing at all,
    // so a text that ends here still fits.
    return match(part.pattern.text_after + ' ');
  }

  // Changes the stored time, so it is meant to be called once, after the scans.
  std::uint32_t result() {
    // 70 to 99 become 1970 to 1999, and 0 to 69 become 2000 to 2069, of which the check below
    // refuses those after 2037. The starting year of -1 is left alone and fails there too.
    if (time_.year >= 0 && time_.year <= 99) time_.year += time_.year >= 70 ? 1900 : 2000;
    // The month name and am/pm must be applied before the range tests, since they change the month
    // and the hour being tested.
    const bool is_valid = apply_month_name() && apply_ampm() && time_.year >= 1970 &&
                          time_.year <= 2037 && time_.month >= 1 && time_.month <= 12 &&
                          time_.day >= 1 && time_.day <= 31 && time_.hour >= 0 &&
                          time_.hour <= 23 && time_.minute >= 0 && time_.minute <= 59;
    // Early on the first day of 1970 a zone east of Greenwich gives a negative count, which would
    // wrap to a huge unsigned number.
    return is_valid ? static_cast<std::uint32_t>(std::max<std::int64_t>(to_seconds(time_), 0)) : 0;
  }

 private:
  // White space in a pattern stands for any amount of it.
  bool match(std::string_view literal) {
    return std::ranges::all_of(literal, [&](char c) {
      if (is_space(c)) text_ = skip_space(text_);
      return is_space(c) || take(text_, 1) == std::string_view(&c, 1);
    });
  }

  bool read(field kind, const conversion& reader) {
    std::string_view skipped;
    switch (kind) {
      case field::month_name: return read_word(9, month_name_);
      case field::ampm: return read_word(2, ampm_);
      case field::weekday: return read_word(npos, skipped);
      case field::day: return read_number(reader, time_.day);
      case field::month: return read_number(reader, time_.month);
      case field::year: return read_number(reader, time_.year);
      case field::hour: return read_number(reader, time_.hour);
      case field::minute: return read_number(reader, time_.minute);
      default: return read_number(reader, time_.second);
    }
  }

  // Takes letters of either case and, unlike read_number(), skips no blanks before them.
  bool read_word(std::size_t longest, std::string_view& word) {
    std::size_t length = 0;
    while (length < std::min(longest, text_.size()) && is_lower(to_lower(text_[length]))) ++length;
    word = take(text_, length);
    return length > 0;
  }

  bool read_number(const conversion& reader, int& target) {
    text_ = skip_space(text_);
    // The width is counted after the blanks and includes a sign: with width 2, "+75" is read as 7
    // and leaves the 5.
    std::string_view digits = text_.substr(0, reader.width == 0 ? npos : reader.width);
    // std::from_chars accepts a minus sign but no plus sign.
    if (digits.starts_with('+')) take(digits, 1);
    std::int16_t value = -1;  // stays for a number that is too large, and is no valid field
    const auto [end, error] = std::from_chars(digits.begin(), digits.end(), value, reader.base());
    if (error == std::errc::invalid_argument) return false;
    // `digits` points into `text_`, so this distance includes a plus sign that was dropped.
    text_.remove_prefix(static_cast<std::size_t>(end - text_.data()));
    target = value;
    return true;
  }

  bool apply_month_name() {
    if (month_name_.empty()) return true;
    const auto* found = std::ranges::find_if(month_names, [&](std::string_view name) {
      return starts_ignoring_case(name, month_name_);
    });
    // Without a match this becomes one past the last month, which result() refuses.
    time_.month = static_cast<int>(found - month_names.begin()) + 1;
    // Two letters can be ambiguous: "Ju" would find June but could mean July.
    return month_name_.size() >= 3;
  }

  bool apply_ampm() {
    const bool is_am = equal_ignoring_case(ampm_, "am");
    const bool is_pm = equal_ignoring_case(ampm_, "pm");
    // 3 pm becomes 15 and 12 pm stays 12, while 12 am becomes 0. An hour such as 15 pm becomes 27
    // and fails the range test.
    if (is_pm && time_.hour != 12) time_.hour += 12;
    if (is_am && time_.hour == 12) time_.hour = 0;
    return ampm_.empty() || is_am || is_pm;
  }

  std::string_view text_;
  // These starting values are out of range, so a date that was not read completely gives 0.
  platform::calendar_time time_{.year = -1, .month = 0, .day = 0};
  std::string_view month_name_;
  std::string_view ampm_;
};

}  // namespace

std::uint32_t parse_date_time(const run_state& run, std::string_view text) {
  const scan_part date = date_part(run);
  date_scanner scanner(text);
  // The result of the time scan is not needed: "03/15/98 7" stops at the missing colon and means
  // 7:00.
  if (scanner.scan(date)) scanner.scan(time_part(run, date));
  return scanner.result();
}

}  // namespace rq
