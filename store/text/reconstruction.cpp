#include "store/text/reconstruction.h"

#include <algorithm>
#include <array>
#include <new>

#include "store/base/characters.h"
#include "store/base/messages.h"
#include "store/files/line_reader.h"
#include "store/storage/data_commands.h"

namespace rq {
namespace {

using platform::byte_sink;
using platform::file;

constexpr std::size_t largest_line_table = 8191;

// What one pass has made.
struct text_measure {
  std::uint64_t size = 0;
  std::uint64_t lines = 0;
  bool ends_with_newline = true;
};

bool is_text_of(const text_measure& text, const version_node& version) {
  if (text.size == version.text_size) return true;
  // What is missing may only be an unterminated last line. Existing files count 1 line in a text
  // that has no newline at all.
  const bool has_all_newlines =
      text.lines == version.line_count || (text.lines == 0 && version.line_count == 1);
  return text.size < version.text_size && text.ends_with_newline && has_all_newlines;
}

// Makes one version's text out of its successor's. An editor has:
//   pass(count, keep)  goes over the successor's next lines, and gives the number it did not have
//   insert(command)    adds the lines of an insert record or a text block
//   finish(size)       adds the lines that are left, less an unterminated one beyond that size
template <typename Editor>
bool apply_data(file& storage, const version_node& version, Editor& editor) {
  data_reader commands(storage, version);
  std::uint64_t passed = 0;  // of the successor's lines
  // An insert may go after no earlier line: only the deleted lines lie between this and `passed`.
  std::uint64_t earliest = 0;
  std::uint64_t missing = 0;
  const auto pass = [&](std::uint64_t count, bool keep) {
    missing += editor.pass(count, keep);
    passed += count;
  };

  while (const std::optional<data_command> command = commands.next()) {
    if (command->kind == command_kind::nothing) continue;
    const bool is_delete = command->kind == command_kind::delete_record;
    if (command->kind == command_kind::text_block) {
      if (!read_text_block(storage, version)) return false;
      editor.pass(UINT64_MAX, false);
    } else if (command->lines_before > passed) {
      pass(command->lines_before - passed, true);
    } else if (command->lines_before < (is_delete ? passed : earliest)) {
      return false;  // out of order
    }
    earliest = command->lines_before;
    if (is_delete) {
      pass(command->count, false);
    } else if (command->is_packed || !editor.insert(*command)) {
      return false;
    }
  }
  // A delta may speak of an unterminated last line that an earlier pass has lost.
  if (commands.failed() || missing > 1) return false;
  const std::optional<text_measure> text = editor.finish(version.text_size);
  return text && is_text_of(*text, version);
}

// A text as the places of its lines in the storage file, which are read only when it is written.
// A delta is applied in place: the new text grows at the front of the table while the old one is
// used up behind it, so the lines that a delta leaves where they were cost nothing.
class line_table {
 public:
  line_table(file& storage, std::size_t most_lines) : storage_(storage) {
    lines_.reserve(most_lines + 1);
  }

  std::uint64_t pass(std::uint64_t count, bool keep) {
    const auto taken =
        static_cast<std::size_t>(std::min<std::uint64_t>(count, lines_.size() - next_old_));
    const auto first = lines_.begin() + static_cast<std::ptrdiff_t>(next_old_);
    if (keep) {
      if (end_new_ != next_old_) {
        std::copy(first, first + static_cast<std::ptrdiff_t>(taken),
                  lines_.begin() + static_cast<std::ptrdiff_t>(end_new_));
      }
      end_new_ += taken;
    } else {
      for (std::size_t i = 0; i < taken; ++i) size_ -= first[static_cast<std::ptrdiff_t>(i)].length;
    }
    next_old_ += taken;
    return count - taken;
  }

  bool insert(const data_command& command) {
    size_ += command.bytes.length;
    std::uint64_t position = command.bytes.position;
    // Lines end at their newlines, whatever an insert record's lengths say, as in a copy through
    // files.
    line_reader lines(storage_, command.bytes);
    while (position < command.bytes.end()) {
      const std::uint64_t length = lines.next_line().size();
      if (length == 0 || end_new_ > largest_line_table) return false;
      if (end_new_ == next_old_) open_gap();
      lines_[end_new_++] = {to_u32(position), to_u32(length)};
      position += length;
    }
    return true;
  }

  std::optional<text_measure> finish(std::uint64_t text_size) {
    pass(UINT64_MAX, true);
    lines_.resize(end_new_);
    next_old_ = end_new_ = 0;
    if (size_ == text_size || lines_.empty()) return text_measure{size_, lines_.size()};

    const auto last = read_record<std::uint8_t>(storage_, lines_.back().range().end() - 1);
    if (!last) return std::nullopt;
    if (*last == '\n' || size_ < text_size) {
      return text_measure{size_, lines_.size(), *last == '\n'};
    }
    size_ -= lines_.back().length;
    lines_.pop_back();
    return text_measure{size_, lines_.size()};
  }

  bool write_to(byte_sink& output) {
    std::string lines;
    for (const line_entry& line : lines_) {
      lines.resize(lines.size() + line.length);
      if (!storage_.read_at(line.position, std::span(lines).last(line.length))) return false;
      if (lines.size() < line_reader::usual_buffer_size) continue;
      if (!output.write(lines)) return false;
      lines.clear();
    }
    return output.write(lines);
  }

 private:
  struct line_entry {
    std::uint32_t position;
    std::uint32_t length;

    byte_range range() const { return {position, length}; }
  };

  // Room in front of the old lines that are left, as many again as there are, so that the lines
  // moved stay in proportion to the lines inserted.
  void open_gap() {
    constexpr std::size_t least_room = 16;
    const std::size_t old_left = lines_.size() - next_old_;
    lines_.resize(lines_.size() + std::max(old_left, least_room));
    const auto first = lines_.begin() + static_cast<std::ptrdiff_t>(next_old_);
    std::copy_backward(first, first + static_cast<std::ptrdiff_t>(old_left), lines_.end());
    next_old_ = lines_.size() - old_left;
  }

  file& storage_;
  // The new text so far, [0, end_new_); then a gap; then the old text not yet passed, from
  // next_old_ on.
  std::vector<line_entry> lines_;
  std::size_t end_new_ = 0;
  std::size_t next_old_ = 0;
  std::uint64_t size_ = 0;  // of the new text and the rest of the old
};

// One pass from a text in a file to a sink.
class line_stream {
 public:
  line_stream(file& storage, line_reader source, byte_sink& destination)
      : storage_(storage), source_(std::move(source)), destination_(destination) {}

  std::uint64_t pass(std::uint64_t count, bool keep) {
    for (std::string_view lines; count > 0 && !(lines = source_.peek()).empty();) {
      std::string_view rest = lines;
      for (; count > 0 && !rest.empty(); --count) take_line(rest);
      lines.remove_suffix(rest.size());
      if (keep) write(lines);
      source_.consume(lines.size());
    }
    return count;
  }

  bool insert(const data_command& command) {
    function_sink target([&](std::string_view lines) { return write(lines); });
    return copy_lines(storage_, command.bytes, target);
  }

  std::optional<text_measure> finish(std::uint64_t text_size) {
    function_sink target([&](std::string_view lines) {
      if (made_.size + lines.size() > text_size) lines = lines.substr(0, lines.rfind('\n') + 1);
      return write(lines);
    });
    return copy_lines(source_, target) && !failed_ ? std::optional(made_) : std::nullopt;
  }

 private:
  bool write(std::string_view lines) {
    made_.size += lines.size();
    made_.lines += count_bytes(lines, '\n');
    if (!lines.empty()) made_.ends_with_newline = lines.ends_with('\n');
    failed_ = failed_ || !destination_.write(lines);
    return !failed_;
  }

  file& storage_;
  line_reader source_;
  byte_sink& destination_;
  text_measure made_;
  bool failed_ = false;
};

// Nothing when the table cannot be had; nothing has been written then.
std::optional<result_code> rebuild_in_memory(file& storage, std::span<const version_node> walked,
                                             std::size_t most_lines, byte_sink& output) {
  std::optional<line_table> table;
  try {
    table.emplace(storage, most_lines);
    for (const version_node& version : walked) {
      if (!apply_data(storage, version, *table)) return result_io_error;
    }
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  return table->write_to(output) ? result_ok : result_io_error;
}

result_code rebuild_through_files(file& storage, byte_range tip_text,
                                  std::span<const version_node> older, byte_sink& output) {
  std::array<file, 2> texts;
  line_reader source(storage, tip_text);
  for (std::size_t pass = 0; pass + 1 < older.size(); ++pass) {
    file& text = texts[pass % 2];
    if (!text && !(text = file::temporary())) return result_too_big;
    text.seek(0);
    line_stream editor(storage, std::move(source), text);
    if (!apply_data(storage, older[pass], editor)) return result_io_error;
    source = line_reader(text, {0, text.position()});
  }
  line_stream editor(storage, std::move(source), output);
  return apply_data(storage, older.back(), editor) ? result_ok : result_io_error;
}

}  // namespace

result_code reconstruct_version(const run_state& run, const std::string& module, file& storage,
                                const located_version& target, byte_sink& output,
                                bool may_use_files) {
  std::vector<version_node> walked;  // from the tip back to the target
  std::uint64_t most_lines = 0;
  for (std::size_t index = target.sequence.count(); index-- > target.index;) {
    std::optional<version_node> version = target.sequence.read_version(storage, index);
    if (!version) return result_io_error;
    const std::uint64_t held = std::uint64_t{version->line_count} + version->changed_lines;
    most_lines = std::max(most_lines, held - std::min<std::uint64_t>(held, version->deleted_lines));
    walked.push_back(std::move(*version));
  }
  const std::optional<data_command> tip = read_text_block(storage, walked.front());
  if (!tip || tip->is_packed) return result_io_error;
  if (target.is_tip()) return copy_lines(storage, tip->bytes, output) ? result_ok : result_io_error;

  if (most_lines < largest_line_table) {
    if (const auto result = rebuild_in_memory(storage, walked, most_lines, output)) return *result;
  }
  if (!may_use_files) return result_too_big;
  complain(run, "Not enough memory to efficiently reconstruct %s", module.c_str());
  return rebuild_through_files(storage, tip->bytes, std::span(walked).subspan(1), output);
}

}  // namespace rq
