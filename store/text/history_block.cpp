/*
 * Writes a history by choosing the settings for the module's extension, checking their pattern
 * once, and then formatting an entry for each version from the oldest ancestor to the target. With
 * settings, the values go through the pattern and are cut or wrapped to the width; without them, a
 * fixed layout is used. Markers are blanked last, in the finished entry, so those from the
 * pattern's own text are caught as well. The check has to precede the formatting, which relies on
 * it.
 */
#include "store/text/history_block.h"

#include <algorithm>
#include <array>
#include <new>

#include "platform/text_stream.h"
#include "store/base/characters.h"
#include "store/base/messages.h"
#include "store/storage/version_tree.h"

namespace rq {
namespace {

using platform::line_end;

constexpr std::size_t most_substitutions = 31;

// The extension is cut to three characters and lowered, so "Main.Java" looks for "jav". An exact
// match wins wherever it stands in the list; otherwise the last "default" is used. A result that
// is not null has a `log_format`, which the callers dereference without a test.
const extension_settings* settings_for(const run_state& run, const std::string& module) {
  const std::size_t dot = module.rfind('.');
  const std::string extension = dot == npos ? "none" : to_lower(module.substr(dot + 1, 3));
  const extension_settings* fallback = nullptr;
  for (const extension_settings& settings : run.extension_settings_list) {
    if (!settings.log_format) continue;
    if (settings.name == extension) return &settings;
    if (settings.name == "default") fallback = &settings;
  }
  return fallback;
}

bool check_pattern(const run_state& run, const format_pattern& pattern) {
  using enum keyword_id;
  constexpr std::array refused{none, id, idtag, log, lgb, lge, group, release, nokeywords};
  std::size_t count = 0;
  for (const std::string& written : pattern.keywords) {
    if (std::ranges::find(refused, lookup_keyword_id(without_dollar(written))) != refused.end()) {
      report_invalid_keyword(run, "log", written);
      return false;
    }
    // The 31st substitution is still accepted and the 32nd is not.
    if (++count > most_substitutions) {
      complain(run, "Pattern for log has too many substitutions");
      return false;
    }
  }
  return check_conversions(run, "log", pattern);
}

keyword_value value_in_history(const keyword_context& context, std::string_view spelling,
                               const version_node& version) {
  const keyword_id id = lookup_keyword_id(spelling);
  // The comment is taken whole, without the limit of room that the other values get.
  if (id == keyword_id::comment) return version.comment;
  std::size_t room = usual_value_room;
  if (id == keyword_id::date) room = 64;
  if (id == keyword_id::time) room = 32;
  if (id == keyword_id::keywords) room = 151;
  if (auto value = format_keyword_value(context, id, spelling, version, room)) return *value;
  // A version number may have fewer parts than the pattern asks for. The missing ones are the
  // integer 0, so that they still suit an integer conversion. The comparison needs ver1 to ver9 to
  // be adjacent in the enumeration.
  if (id >= keyword_id::ver1 && id <= keyword_id::ver9) return std::uint16_t{0};
  return "** error **";
}

// From the end, for as long as the line stays within `longest`.
void complete_line_ends(std::string& line, std::size_t longest) {
  // Going backwards keeps insertions from shifting the positions still to be visited. With
  // `longest` 6, "a\nb\nc" becomes "a\nb\r\nc", and the first line end stays bare.
  for (std::size_t i = line.size(); i-- > 0 && line.size() < longest;) {
    if (line[i] == '\n' && (i == 0 || line[i - 1] != '\r')) line.insert(i, 1, '\r');
  }
}

// The start of the last run of blanks that begins within `room` characters; 0 if there is none.
std::size_t find_break_point(std::string_view text, std::size_t room) {
  // A blank at position `room` itself counts, so a word that fills the line exactly is kept. In
  // "ab  cd" with room 3 the blank at 3 is found, and the step back gives 2.
  std::size_t point = text.find_last_of(white_space, room);
  if (point == npos) return 0;
  while (point > 1 && is_space(text[point - 1])) --point;
  return point;
}

// Breaks "one two three" at width 8 with a pad of two blanks into "one two" and "  three". An
// empty text gives no line at all.
std::string wrap(std::string_view rest, std::size_t width, const std::string& pad) {
  std::string lines;
  // The width and the pad string may come from different lines of the configuration.
  const std::size_t room_after_pad = width > pad.size() ? width - pad.size() : 1;
  for (std::size_t room = width; rest.size() > room; room = room_after_pad) {
    const std::size_t point = find_break_point(rest, room);
    // A word longer than the room is cut in the middle.
    lines.append(take(rest, point > 0 ? point : room)).append(line_end);
    if (point > 0) rest = skip_space(rest);
    // Blanks at the very end may have been all that was left, and then no padded line follows.
    if (!rest.empty()) lines += pad;
  }
  if (!rest.empty()) lines.append(rest).append(line_end);
  return lines;
}

std::string patterned_line(const keyword_context& context, const extension_settings& settings,
                           const version_node& version) {
  const run_state& run = context.run;
  std::vector<keyword_value> values;
  for (const std::string& written : settings.log_format->keywords) {
    values.push_back(value_in_history(context, without_dollar(written), version));
  }
  // A version whose values are too long loses its entry, and the history goes on with the next
  // one.
  if (estimate_length(values) + 1 > run.io_half) {
    complain(run, "Log line for version %s in %s is too long", to_text(version.version).c_str(),
             context.module.c_str());
    return "";
  }
  const std::size_t longest = run.io_half - line_end.size();
  std::string line = format_values(settings.log_format->text, values);
  // The estimate covers the values alone; the pattern's own text and widths come on top, so the
  // finished line is measured again.
  if (line.size() > longest) stop_after_overrun(run, "log", context.module.c_str());
  complete_line_ends(line, longest);

  if (settings.log_width == 0) return line.append(line_end);
  // Without a pad string, what exceeds the width is dropped instead of wrapped.
  if (!settings.pad_string) return line.substr(0, settings.log_width).append(line_end);
  return wrap(line, settings.log_width, *settings.pad_string);
}

std::string default_line(const keyword_context& context, const version_node& version) {
  std::string line = to_text(version.version) + ' ';
  if (const std::string date = keyword_text(context, keyword_id::date, version); !date.empty()) {
    line += date + ' ';
  }
  line += version.author;
  if (!version.comment.empty()) line += ' ' + version.comment;
  return line.append(line_end);
}

// A marker in a comment would end the block early, or start another, at the next check-in.
std::string without_markers(std::string lines) {
  for (std::size_t dollar = 0; (dollar = lines.find('$', dollar)) != npos; ++dollar) {
    const std::optional<keyword_occurrence> keyword = keyword_at(lines, dollar);
    // Replacing one character by one keeps the length, so the search can simply go on behind it.
    if (keyword && is_marker(keyword->id)) lines[dollar] = ' ';
  }
  return lines;
}

// Collects from the target back to the start of its sequence, then from the branch point back in
// the parent, and so on, and reverses the result. A target at index 1 of a branch from index 2
// gives parent 0, 1, 2 and then branch 0, 1. The pointers lead into `info`, which must outlive
// them.
std::vector<const version_node*> line_of_descent(const storage_info& info, version_place target) {
  std::vector<const version_node*> descent;
  for (std::optional<version_place> last = target; last;
       last = info.sequences[last->sequence].branch_point) {
    for (std::size_t i = last->index + 1; i-- > 0;)
      descent.push_back(&info.at({last->sequence, i}));
  }
  std::ranges::reverse(descent);
  return descent;
}

}  // namespace

bool write_version_log(const keyword_context& context, platform::file& storage,
                       const version_number& target, platform::byte_sink& output) {
  try {
    const extension_settings* settings = settings_for(context.run, context.module);
    // Already reported, and no reason to fail the whole extraction, so the block just stays empty.
    if (settings != nullptr && !check_pattern(context.run, *settings->log_format)) return true;
    const std::optional<storage_info> info = load_storage_info(storage);
    const auto place = info ? find_version_node(*info, target) : std::nullopt;
    if (!place) return false;

    // Stops at the first write that fails.
    return std::ranges::all_of(line_of_descent(*info, *place), [&](const version_node* version) {
      return output.write(without_markers(settings ? patterned_line(context, *settings, *version)
                                                   : default_line(context, *version)));
    });
  } catch (const std::bad_alloc&) {
    complain(context.run, "Not enough memory to generate log for %s", context.module.c_str());
    return true;
  }
}

}  // namespace rq
