#include "report/log_search.h"

#include <array>
#include <vector>

#include "platform/text_stream.h"
#include "report/output.h"
#include "store/base/calendar.h"
#include "store/base/characters.h"
#include "store/files/wildcards.h"

namespace rq {
namespace {

// Where a field stands among the words after the kind, counted from 1; 0 when the kind has none.
// Some fields have a second word that is printed, or matched, after the first.
struct word_place {
  std::uint8_t number = 0;
  std::uint8_t alternative = 0;
};

struct log_kind {
  std::uint8_t commands;  // c 0x80, gc 0x40, l 0x20, rc 0x10
  std::string_view tag;   // the characters 22 and 23 of a record
  word_place module, group, owner, version, rest;
};

constexpr std::array<log_kind, 23> log_kind_table{{
    {0xA0, "A>", {1}, {}, {2}, {}, {}},     {0xA0, "BF", {1}, {}, {4}, {2, 3}, {}},
    {0xA0, "BM", {1}, {}, {4}, {2, 3}, {}}, {0xA0, "C>", {1}, {}, {3}, {2}, {4}},
    {0xA0, "CA", {1}, {}, {3}, {2}, {4}},   {0xA0, "D>", {1}, {}, {2}, {}, {}},
    {0xE0, "GA", {1}, {2}, {3}, {}, {}},    {0x60, "GC", {}, {1}, {2}, {}, {}},
    {0x60, "GD", {}, {1}, {2}, {}, {}},     {0xE0, "GR", {1}, {2}, {3}, {}, {}},
    {0xA0, "I>", {1}, {}, {3}, {2}, {4}},   {0xA0, "IA", {1}, {}, {3}, {2}, {4}},
    {0xA0, "N>", {1}, {}, {4}, {2, 3}, {}}, {0xA0, "O>", {1}, {}, {2}, {}, {}},
    {0x20, "OU", {1}, {}, {3}, {2}, {4}},   {0x20, "OL", {1}, {}, {3}, {2}, {4}},
    {0xA0, "P>", {1}, {}, {3}, {2}, {}},    {0xA0, "R>", {1, 2}, {}, {3}, {}, {}},
    {0xB0, "RA", {1}, {3}, {4}, {2}, {}},   {0x30, "RC", {}, {1}, {2}, {}, {}},
    {0x30, "RD", {}, {1}, {2}, {}, {}},     {0xB0, "RR", {1}, {2}, {3}, {}, {}},
    {0x20, "U>", {1}, {}, {2, 3}, {2}, {}},
}};

constexpr std::size_t tag_position = 21;  // of the "<"

const log_kind* find_kind(std::string_view record, std::uint8_t commands) {
  if (record.size() < tag_position + 3) return nullptr;
  const std::string_view tag = record.substr(tag_position + 1, 2);
  for (const log_kind& kind : log_kind_table) {
    if ((kind.commands & commands) != 0 && kind.tag == tag) return &kind;
  }
  return nullptr;
}

// The words after the kind. A comment at the end is more than one word.
class record_words {
 public:
  explicit record_words(std::string_view record) : record_(record) {
    std::size_t first = tag_position + 4;
    if (first < record.size() && record[first] == ' ') ++first;
    for (std::string_view rest = record.substr(std::min(first, record.size()));;) {
      rest = skip_space(rest);
      if (rest.empty()) break;
      words_.push_back(take(rest, rest.find_first_of(white_space)));
    }
  }

  // Empty when the record has no such word.
  std::string_view word(std::uint8_t number) const {
    return number == 0 || number > words_.size() ? std::string_view() : words_[number - 1U];
  }
  std::string_view from_word(std::uint8_t number) const {
    const std::string_view start = word(number);
    return start.empty() ? start
                         : record_.substr(static_cast<std::size_t>(start.data() - record_.data()));
  }
  // The first of the place's words that fits, if any.
  template <typename Fits>
  bool either_fits(word_place place, Fits&& fits) const {
    const std::string_view first = word(place.number), second = word(place.alternative);
    return (!first.empty() && fits(first)) || (!second.empty() && fits(second));
  }

 private:
  std::string_view record_;
  std::vector<std::string_view> words_;
};

bool passes_time(std::string_view record, const log_filters& filters) {
  if (filters.time == 0) return true;
  const std::optional<std::int64_t> time = log_record_time(record);
  if (!time) return false;
  return filters.before ? *time <= filters.time : *time >= filters.time;
}

bool passes_filters(const log_kind& kind, const record_words& words, const log_filters& filters) {
  if (!filters.module.empty() &&
      !words.either_fits(kind.module, [&](std::string_view w) { return w == filters.module; })) {
    return false;
  }
  if (filters.group && !words.either_fits(kind.group, [&](std::string_view w) {
        return match_wildcard(*filters.group, w);
      })) {
    return false;
  }
  return !filters.owner || words.either_fits(kind.owner, [&](std::string_view w) {
    return match_wildcard(*filters.owner, w);
  });
}

std::optional<field_text> word_field(const record_words& words, word_place place) {
  const std::string_view first = words.word(place.number);
  if (first.empty()) return std::nullopt;
  return field_text{std::string(first), std::string(words.word(place.alternative))};
}

std::optional<field_text> record_field(std::string_view record, const log_kind& kind,
                                       const record_words& words, field_code code) {
  // The two forms of U: module and owner, or module, version and owner.
  const bool is_unlock = kind.tag == "U>";
  const bool has_version = !words.word(3).empty();
  switch (code) {
    case field_kind: {
      const std::size_t end = record.find('>', tag_position + 1);
      return text_field(std::string(record.substr(tag_position, end - tag_position + 1)));
    }
    case field_date: return text_field(std::string(record.substr(0, 20)));
    case field_group: return word_field(words, kind.group);
    case field_module: return word_field(words, kind.module);
    case field_owner:
      if (is_unlock) return word_field(words, {static_cast<std::uint8_t>(has_version ? 3 : 2)});
      return word_field(words, kind.owner);
    case field_version:
      if (is_unlock && !has_version) return std::nullopt;
      return word_field(words, kind.version);
    case field_rest: {
      const std::string_view rest = words.from_word(kind.rest.number);
      if (rest.empty()) return std::nullopt;
      return text_field(std::string(rest));
    }
    default: return std::nullopt;
  }
}

void print_record(std::string_view record, const log_kind& kind, const record_words& words,
                  const report_pattern& pattern) {
  report_text out;
  if (!pattern.compiled) {
    print_wrapped_text(out, record);
    out.text += '\n';
  } else {
    walk_pattern(out, pattern.text, empty_field_rule::drops_held_text,
                 [&](field_code code) { return record_field(record, kind, words, code); });
  }
  print_report_text(out.text);
}

std::optional<int> read_number(std::string_view text) {
  if (text.empty() || !std::ranges::all_of(text, is_digit)) return std::nullopt;
  int value = 0;
  for (const char c : text) value = value * 10 + (c - '0');
  return value;
}

std::optional<int> read_month(std::string_view name) {
  for (std::size_t i = 0; i < month_names.size(); ++i) {
    if (month_names[i].substr(0, 3) == name) return static_cast<int>(i) + 1;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::int64_t> log_record_time(std::string_view record) {
  // "1991 Apr 07 09:05:03"; the seconds are left out.
  if (record.size() < 17 || record[4] != ' ' || record[8] != ' ' || record[11] != ' ' ||
      record[14] != ':') {
    return std::nullopt;
  }
  const auto year = read_number(record.substr(0, 4)), month = read_month(record.substr(5, 3)),
             day = read_number(record.substr(9, 2)), hour = read_number(record.substr(12, 2)),
             minute = read_number(record.substr(15, 2));
  if (!year || !month || !day || !hour || !minute) return std::nullopt;
  platform::calendar_time time;
  time.year = *year;
  time.month = *month;
  time.day = *day;
  time.hour = *hour;
  time.minute = *minute;
  return to_seconds(time);
}

void search_log_file(const run_state& run, const report_pattern& pattern,
                     const log_filters& filters) {
  platform::file log = platform::file::open(*run.log_file, platform::open_mode::read);
  if (!log) return;
  platform::text_reader reader(log);
  while (const std::optional<platform::text_line> line = reader.next_line()) {
    const std::string_view record = line->text;
    const log_kind* kind = find_kind(record, filters.kinds);
    if (kind == nullptr || !passes_time(record, filters)) continue;
    const record_words words(record);
    if (passes_filters(*kind, words, filters)) print_record(record, *kind, words, pattern);
  }
}

}  // namespace rq
