/*
 * Opens the new text of a check-in and separates an optional header line from it. Standard input
 * is spooled before the module loop starts, and `open_input` later picks that copy or a named
 * file. Reading the header leaves the file as it is and sets only a byte range and perhaps a
 * comment. Once the input is known to be text, `treat_as_text` may replace the file, and then
 * range and comment are worked out anew.
 */
#include "checkin/input.h"

#include <algorithm>
#include <array>
#include <map>

#include "platform/error.h"
#include "platform/process.h"
#include "platform/text_stream.h"
#include "store/base/characters.h"
#include "store/base/module_loop.h"
#include "store/files/file_services.h"
#include "store/storage/records.h"

namespace rq {
namespace {

using platform::file;

constexpr std::string_view header_word = "$change:";

// Reads pieces of an input that may be shorter than the pieces, and remembers a failure.
class header_reader {
 public:
  explicit header_reader(file& source) : source_(source) {}

  // Past the end this gives an empty string without a failure. After a failure every later read
  // gives an empty string too, which also stops `find`, so a caller can make several calls and
  // check `ok` once at the end.
  std::string read(std::uint64_t position, std::size_t length) {
    std::string bytes(std::min<std::uint64_t>(length, rest_of(source_, position).length), '\0');
    ok_ = ok_ && (bytes.empty() || source_.read_at(position, bytes));
    return ok_ ? bytes : "";
  }

  // The position of the next byte that `is_wanted`, or the end.
  template <typename Predicate>
  std::uint64_t find(std::uint64_t position, Predicate is_wanted) {
    for (std::string piece; !(piece = read(position, 4096)).empty(); position += piece.size()) {
      const auto found = std::ranges::find_if(piece, is_wanted);
      if (found != piece.end()) return position + static_cast<std::uint64_t>(found - piece.begin());
    }
    return position;
  }

  bool ok() const { return ok_; }

 private:
  file& source_;
  bool ok_ = true;
};

// Gives "a b" for "a", a line end and "b".
std::string as_one_line(std::string_view text) {
  std::string line;
  while (!text.empty()) {
    const std::string_view piece = take_line(text);
    line.append(without_line_end(piece)).append(piece.ends_with('\n') ? " " : "");
  }
  return line;
}

// False means a read failure. Without a valid header the whole source remains the text, with the
// run's own comment.
bool read_change_header(const run_state& run, check_in_input& input) {
  input.text = rest_of(input.source);
  input.comment = run.check_in_comment;

  header_reader reader(input.source);
  const std::string start = reader.read(0, 2 * header_word.size());
  const std::size_t dollar = start.find('$');
  // The header is the first line; a "$" behind a newline belongs to the text.
  if (dollar >= header_word.size() || contains(start.substr(0, dollar), '\n') ||
      !starts_ignoring_case(start.substr(dollar), header_word)) {
    return reader.ok();
  }
  const std::uint64_t comment_start =
      reader.find(dollar + header_word.size(), [](char c) { return !is_space(c); });
  const std::string comment = reader.read(comment_start, longest_comment + 1);
  const std::size_t length = comment.find('$');
  // With no closing "$" in reach the line is no header, and stays in the text.
  if (length == npos) return reader.ok();

  // An empty comment, as in "$change:$", keeps the run's comment, but its line is still cut off.
  if (length > 0)
    input.comment = as_one_line(trim_end(std::string_view(comment).substr(0, length)));
  const std::uint64_t newline =
      reader.find(comment_start + length, [](char c) { return c == '\n'; });
  // If no newline follows, `find` gives the size, and the limit makes the text empty instead of
  // letting it start beyond the end.
  input.text = rest_of(input.source, std::min(newline + 1, input.source.size()));
  return reader.ok();
}

bool copy_standard_input(file& target) {
  std::array<char, 65536> buffer;
  for (;;) {
    const std::optional<std::size_t> count = platform::read_standard_input(buffer);
    if (!count || !target.write({buffer.data(), *count})) return false;
    // A short read is taken for the end, so input of exactly 65536 bytes needs a second read that
    // gives 0.
    if (*count < buffer.size()) return target.flush();
  }
}

bool reads_standard_input(const module_request& request) { return request.redirect_name == "-"; }

spooled_input spool_standard_input() {
  file copy = file::temporary();
  if (copy && copy_standard_input(copy)) return {std::move(copy)};
  // The error is kept, not reported; `open_input` reports it when the request is handled.
  return {file(), platform::last_error()};
}

}  // namespace

result_code for_each_input(
    const run_state& run,
    const std::function<result_code(const module_request&, spooled_input)>& handle) {
  // The key is the request's address, so the loop below must hand over the list's own elements,
  // not copies.
  std::map<const module_request*, spooled_input> spooled;
  for (const module_request& request : run.module_list) {
    if (reads_standard_input(request)) spooled[&request] = spool_standard_input();
  }
  return for_each_module(run, run.module_list, platform::turn_kind::none,
                         [&](const module_request& request) {
                           auto own = spooled.extract(&request);
                           return handle(request, own ? std::move(own.mapped()) : spooled_input{});
                         });
}

std::optional<check_in_input> open_input(const run_state& run, const module_request& request,
                                         std::string_view storage_path, spooled_input spooled) {
  const std::string& name = request.redirect_name ? *request.redirect_name : request.name;
  // Restores the cause of a failed spooling, which other calls may have replaced since, for the
  // complaint below.
  platform::set_error(spooled.error);
  check_in_input input{reads_standard_input(request) ? std::move(spooled.copy)
                                                     : open_user_file(name)};
  input.is_untranslated = reads_standard_input(request);
  if (input.source && input.source.is_same_file(storage_path)) {
    input.source = file();
    // The file did open, so any error code left over would name a false cause.
    platform::clear_error();
  }
  if (input.source && read_change_header(run, input)) return input;
  complain_with_cause(run, "Unable to open %s file %s", request.redirect_name ? "redirect" : "work",
                      name.c_str());
  return std::nullopt;
}

bool treat_as_text(const run_state& run, check_in_input& input) {
  if (!input.is_untranslated) return true;
  file translated = file::temporary(run.storage_directory);
  if (!translated) return false;
  // The source may have been left at its end by the spooling.
  input.source.seek(0);
  platform::text_reader reader(input.source);
  while (const std::optional<platform::text_line> line = reader.next_line()) {
    if (!translated.write(line->text) ||
        !translated.write(line->terminated ? platform::line_end : "")) {
      return false;
    }
  }
  if (reader.failed()) return false;
  // This also resets `is_untranslated`, so a second call does nothing. The old range does not fit
  // the new file, hence the second look at the header.
  input = {std::move(translated)};
  return read_change_header(run, input);
}

}  // namespace rq
