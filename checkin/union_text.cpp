#include "checkin/union_text.h"

#include <utility>

#include "platform/text_stream.h"
#include "store/difference/delta_writer.h"

namespace rq {
namespace {

using platform::file;

// That of the first line that has one.
std::string_view usual_line_end(file& parent, file& branch) {
  for (file* text : {&parent, &branch}) {
    line_reader reader(*text, rest_of(*text));
    const std::string_view line = reader.next_line();
    if (line.ends_with('\n') && !line.ends_with(platform::line_end)) return "\n";
    if (line.ends_with('\n')) break;
  }
  return platform::line_end;
}

// Holds back a line without a newline, which gets one if more lines follow it.
class line_joiner final : public platform::byte_sink {
 public:
  line_joiner(byte_sink& output, std::string_view line_end)
      : output_(output), line_end_(line_end) {}

  bool write(std::string_view lines) override {
    if (lines.empty()) return true;  // no line follows the held one yet
    if (!unterminated_.empty() && !output_.write(unterminated_.append(line_end_))) return false;
    const std::size_t whole = lines.rfind('\n') + 1;
    unterminated_ = lines.substr(whole);
    return output_.write(lines.substr(0, whole));
  }
  // The same for the lines of a hunk, one at a time.
  bool write_lines(const hunk_lines& lines) {
    for (std::size_t line = 0; line < lines.size(); ++line) {
      line_.clear();
      lines.for_each_piece(line, [&](std::string_view piece) {
        line_ += piece;
        return true;
      });
      if (!write(line_)) return false;
    }
    return true;
  }
  bool finish() { return output_.write(unterminated_); }

 private:
  byte_sink& output_;
  std::string_view line_end_;
  std::string unterminated_;
  std::string line_;
};

}  // namespace

result_code write_union(const run_state& run, const std::string& module, file& parent, file& branch,
                        platform::byte_sink& output, comparison_memory& memory) {
  line_joiner joiner(output, usual_line_end(parent, branch));
  std::uint64_t parent_position = 0;
  const auto copy_parent_up_to = [&](std::uint64_t end) {
    const std::uint64_t start = std::exchange(parent_position, end);
    return copy_lines(parent, {start, end - start}, joiner);
  };
  const auto write_merge_hunk = [&](const difference_hunk& hunk) {
    if (hunk.is_deletion()) return result_ok;  // those lines go out with the rest of the parent
    const bool written = copy_parent_up_to(hunk.place.position) && joiner.write_lines(hunk.lines);
    return written ? result_ok : report_hunk_error(run, module);
  };

  const result_code result = compare_files(
      run, {branch}, {parent}, {.captures_tail = true, .memory = &memory}, write_merge_hunk);
  if (result != result_ok) return result;
  return copy_parent_up_to(parent.size()) && joiner.finish() ? result_ok
                                                             : report_hunk_error(run, module);
}

}  // namespace rq
