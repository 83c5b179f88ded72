#include "report/patterns.h"

#include <algorithm>
#include <array>
#include <new>

#include "store/base/messages.h"

namespace rq {
namespace {

struct field_letter {
  char letter;
  std::uint8_t commands;  // the groups of commands that accept it, as in the command table
};

// In the order of the field codes; x and y stand for patterns of their own.
constexpr std::array<field_letter, 12> field_letters{{
    {'a', 0x20},
    {'c', 0x80},
    {'d', 0xE0},
    {'g', 0x20},
    {'l', 0x80},
    {'m', 0xE0},
    {'o', 0xE0},
    {'r', 0x20},
    {'s', 0x80},
    {'v', 0xE0},
    {'x', 0x80},
    {'y', 0x40},
}};

std::string code_text(std::initializer_list<unsigned char> codes) {
  std::string text;
  for (const unsigned char code : codes) text += static_cast<char>(code);
  return text;
}

std::string history_expansion() {
  return code_text(
      {field_version, ',', ' ', field_date, ',', ' ', field_owner, '\n', field_comment});
}

std::string checked_out_expansion(const run_state& run) {
  std::string text = code_text({field_module, ',', ' ', field_version, ',', ' ', field_date});
  if (!owner_is_implied(run)) text += code_text({',', ' ', field_owner});
  return text;
}

report_pattern default_pattern(const run_state& run, report_command command) {
  return {command == report_command::history ? history_expansion() : checked_out_expansion(run)};
}

std::optional<report_pattern> compile(const run_state& run, const std::string& stored,
                                      std::uint8_t fields) {
  report_pattern pattern{{}, true};
  for (const char c : stored) {
    std::size_t row = 0;
    while (row < field_letters.size() && field_letters[row].letter != c) ++row;
    if (row == field_letters.size()) {
      pattern.text += c;
    } else if ((field_letters[row].commands & fields) == 0) {
      return std::nullopt;
    } else if (c == 'x') {
      pattern.text += history_expansion();
    } else if (c == 'y') {
      pattern.text += checked_out_expansion(run);
    } else {
      pattern.text += static_cast<char>(field_kind + row);
      pattern.has_module = pattern.has_module || c == 'm';
    }
  }
  return pattern;
}

struct sort_letter {
  char letter;
  sort_key key;
  std::uint8_t commands;
};

constexpr std::array<sort_letter, 6> sort_letters{{
    {'d', sort_key::date, 0x48},
    {'g', sort_key::group, 0x20},
    {'m', sort_key::module, 0xCC},
    {'o', sort_key::owner, 0x48},
    {'r', sort_key::release, 0x10},
    {'v', sort_key::version, 0x48},
}};

std::optional<sort_order> read_sort_pattern(const std::string& stored, report_command command) {
  const std::uint8_t commands = command_of(command).sort_mask;
  if (commands == 0) return std::nullopt;
  sort_order order{true, {}};
  bool descending = false;
  for (const char c : stored) {
    if (c == '+' || c == '-') {
      descending = c == '-';
      continue;
    }
    const auto* letter = std::ranges::find_if(sort_letters, [&](const sort_letter& row) {
      return row.letter == c && (row.commands & commands) != 0;
    });
    if (letter == sort_letters.end() || order.steps.size() == sort_order::most_keys) {
      return std::nullopt;
    }
    // In a history the module's name orders the modules, not the versions of one of them.
    if (command == report_command::history && letter->key == sort_key::module &&
        !order.steps.empty()) {
      return std::nullopt;
    }
    order.steps.push_back({letter->key, descending});
  }
  return order;
}

}  // namespace

bool owner_is_implied(const run_state& run) { return run.owner_userid == "*"; }

report_pattern compile_report_pattern(const run_state& run, report_command command) {
  if (!run.report_pattern) return default_pattern(run, command);
  const std::uint8_t fields = command_of(command).field_mask;
  try {
    std::optional<report_pattern> pattern =
        fields == 0 ? std::nullopt : compile(run, *run.report_pattern, fields);
    if (pattern) return std::move(*pattern);
    complain(run, "Invalid report pattern %s supplied", run.report_pattern->c_str());
  } catch (const std::bad_alloc&) {
    complain(run, "Not enough memory to format report");
  }
  return default_pattern(run, command);
}

sort_order compile_sort_pattern(const run_state& run, report_command command) {
  if (!run.sort_pattern) return {};
  std::optional<sort_order> order = read_sort_pattern(*run.sort_pattern, command);
  if (order) return std::move(*order);
  complain(run, "Invalid sort pattern %s supplied", run.sort_pattern->c_str());
  return {};
}

}  // namespace rq
