#include "store/options/listings.h"

#include <string>

#include "store/base/characters.h"
#include "store/base/messages.h"
#include "store/options/option_table.h"

namespace rq {
namespace {

constexpr std::string_view banner =
    "\n"
    "rq - revision history for files\n"
    "Check in, check out with a lock, compare, merge, report and maintain.\n"
    "Each file's versions are kept in one storage file.\n"
    "\n";

bool is_listed(const option_entry& row, program_mode mode) {
  return row.is(mode) && row.is(kind_letter) && row.help != nullptr;
}

// "-a", "-cstr" or "-fdstr".
std::string option_form(const option_entry& row) {
  std::string form = is_upper(row.letter) ? "-f" : "-";
  form += to_lower(row.letter);
  return row.is(kind_switch) ? form : form + "str";
}

std::string usage_line(const run_state& run, program_mode mode) {
  std::string text = run.program_name;
  if (!text.empty()) text[0] = to_lower(text[0]);
  const auto add = [&](const std::string& item, std::size_t last_column) {
    const std::size_t column = text.size() - (text.rfind('\n') + 1);
    if (column > last_column) text += '\n' + std::string(run.program_name.size(), ' ');
    text += ' ' + item;
  };

  if (mode == mode_maintenance || mode == mode_report) text += " cmd";
  for (const option_entry& row : option_table()) {
    if (is_listed(row, mode)) add('[' + option_form(row) + ']', 70);
  }
  add(mode == mode_report ? "[modlist]" : "modlist", 70);
  add("[@respfile]", 67);
  return text + "\n\n";
}

}  // namespace

void list_usage(const run_state& run, const program_description& program) {
  constexpr std::size_t lines_per_screen = 23;
  platform::standard_stream& stream = *run.message_stream;
  platform::standard_output().push();

  std::string head(stream.is_terminal() ? banner : "");
  head += usage_line(run, program.mode);
  for (const char* line : program.help_lines) head.append(line).append("\n");
  stream.print(head);

  const bool pauses = stream.is_terminal() && platform::standard_input_is_terminal();
  std::size_t line_count = 1 + count_bytes(head, '\n');
  for (const option_entry& row : option_table()) {
    if (!is_listed(row, program.mode)) continue;
    if (pauses && line_count > lines_per_screen) {
      stream.print("-- More --");
      stream.push();
      platform::wait_for_key();
      stream.print("\n");
      line_count = 0;
    }
    stream.print(option_form(row) + " - " + row.help + '\n');
    ++line_count;
  }
  stream.push();
}

void display_options(const run_state& run, program_mode mode) {
  for (const option_entry& row : option_table()) {
    // The log file has been shown already, when it was opened.
    if (!row.is(mode) || row.long_name == nullptr || row.bits == log_file_given) continue;
    const std::string name = std::string(row.is(kind_key) ? "" : "# ") + row.long_name;
    if (row.is(kind_switch)) {
      print("%s %s\n", name.c_str(), run.has(row.bits) ? row.words().set : row.words().clear);
    } else if (row.handler->display != nullptr) {
      row.handler->display(run, row, name.c_str());
    }
  }
}

}  // namespace rq
