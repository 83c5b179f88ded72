#include "report/history.h"

#include <algorithm>
#include <new>
#include <numeric>

#include "report/output.h"
#include "store/base/messages.h"
#include "store/text/keyword_values.h"

namespace rq {
namespace {

struct history_printer {
  const report_run& report;
  const storage_info* info;  // none for a version printed alone
  version_number low, high;
  const std::string& module;
  std::uint32_t main_flags;

  bool in_range(const version_number& version) const {
    return (low.empty() || !(version < low)) && (high.empty() || !(high < version));
  }

  std::string date_and_time(const version_node& version, std::uint32_t time) const {
    version_node dated = version;
    dated.check_in_time = time;
    const keyword_context context{report.run, module};
    return keyword_text(context, keyword_id::date, dated) + ' ' +
           keyword_text(context, keyword_id::time, dated);
  }

  std::optional<field_text> field(const version_node& version, field_code code) const {
    switch (code) {
      case field_comment: return text_field(version.comment);
      case field_date: {
        std::string text = date_and_time(version, version.check_in_time);
        if (version.lock_time != 0) (text += ' ') += date_and_time(version, version.lock_time);
        return text_field(text);
      }
      case field_lines: return text_field(std::to_string(version.line_count));
      case field_size: return text_field(std::to_string(version.text_size));
      case field_module: return text_field(module);
      case field_owner: return text_field(version.author);
      case field_version: return text_field(version_text(version.version));
      default: return std::nullopt;
    }
  }

  void print_line(const version_node& version, std::size_t indent) const {
    report_text out = report_text::indented(indent);
    walk_pattern(out, report.pattern.text, empty_field_rule::keeps_held_text,
                 [&](field_code code) { return field(version, code); });
    print_report_text(out.text);
  }

  // "name (binary, obsolete, out):", unless the lines name the module themselves.
  void print_module_header(bool tip_is_out) const {
    if (report.pattern.has_module) return;
    std::string marks;
    const auto mark = [&](bool applies, const char* word) {
      if (applies) marks += marks.empty() ? std::string(word) : std::string(", ") + word;
    };
    mark((main_flags & trailer_binary) != 0, "binary");
    mark((main_flags & trailer_obsolete) != 0, "obsolete");
    mark(tip_is_out, "out");
    print_report_text(module + (marks.empty() ? "" : " (" + marks + ")") + ":\n");
  }

  void print_branch_header(const version_sequence& branch, std::size_t depth) const {
    std::string header = std::string(depth, ' ') + "branch";
    if (branch.is_merged()) {
      const auto& parent = info->sequences[branch.branch_point->sequence].versions;
      header += branch.merge_target
                    ? " (merged to " + version_text(parent[*branch.merge_target].version) + ")"
                    : std::string(" (merged to a nonexistent version)");
    } else if (branch.versions.back().lock_time != 0) {
      header += " (out)";
    }
    print_report_text(header + ":\n");
  }

  static int compare(sort_key key, const tree_node& a, const tree_node& b) {
    switch (key) {
      case sort_key::date:
        return compare_numbers(static_cast<std::int32_t>(a.check_in_time),
                               static_cast<std::int32_t>(b.check_in_time));
      case sort_key::owner: return compare_names(a.author, b.author);
      case sort_key::version: return compare_versions(a.version, b.version);
      default: return 0;
    }
  }

  // Nothing when the versions keep the order of the file.
  std::optional<std::vector<std::size_t>> sorted_order(const version_sequence& sequence) const {
    if (!report.sort.on || sequence.versions.size() < 2) return std::nullopt;
    try {
      std::vector<std::size_t> order(sequence.versions.size());
      std::iota(order.begin(), order.end(), 0);
      sort_by_keys(order, report.sort, [&](sort_key key, std::size_t a, std::size_t b) {
        return compare(key, sequence.versions[a], sequence.versions[b]);
      });
      return order;
    } catch (const std::bad_alloc&) {
      complain(report.run, "Not enough memory to sort report");
      return std::nullopt;
    }
  }

  void print_sequence(std::size_t number, std::size_t depth) const {
    const version_sequence& sequence = info->sequences[number];
    if (sequence.versions.empty()) return;
    std::size_t indent = depth + 2;
    const bool shown =
        depth == 0 || std::ranges::any_of(sequence.versions, [&](const tree_node& node) {
          return in_range(node.version);
        });
    if (!shown) {
      indent -= 2;
    } else if (depth == 0) {
      print_module_header(sequence.versions.back().lock_time != 0);
    } else {
      print_branch_header(sequence, depth);
    }
    const auto print_version = [&](std::size_t index) {
      const tree_node& version = sequence.versions[index];
      if (in_range(version.version)) print_line(version, indent);
      if (version.branch) print_sequence(*version.branch, indent);
    };
    if (const std::optional<std::vector<std::size_t>> order = sorted_order(sequence)) {
      std::ranges::for_each(*order, print_version);
    } else {
      for (std::size_t index = 0; index < sequence.versions.size(); ++index) print_version(index);
    }
  }
};

}  // namespace

void print_version_history(const report_run& report, const storage_info& info,
                           const version_number& low, const version_number& high,
                           const std::string& module) {
  const std::uint32_t main_flags = info.main().view.trailer().trailer_flags;
  history_printer{report, &info, low, high, module, main_flags}.print_sequence(0, 0);
}

void print_one_version(const report_run& report, const located_version& version,
                       std::uint32_t main_flags, const std::string& module) {
  const history_printer printer{report, nullptr, {}, {}, module, main_flags};
  // Only a tip can be out. An older version keeps the time it was last locked, and a version of a
  // merged branch is never out.
  printer.print_module_header(version.is_tip() && !version.sequence.has(trailer_merged) &&
                              version.node.lock_time != 0);
  printer.print_line(version.node, 2);
}

}  // namespace rq
