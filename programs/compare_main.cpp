// compare: lists what turns one text into another. Each is a stored version or a work file, and a
// pair is either one module with two versions or two module arguments.

#include <utility>

#include "store/base/characters.h"
#include "store/difference.h"
#include "store/files/file_services.h"
#include "store/options.h"
#include "store/storage.h"

namespace rq {
namespace {

using platform::file;

// Both members point into the request list given to make_pairs, so that list must not grow or go
// away while pairs are in use. Their addresses also carry meaning: compare_modules takes equal
// ones as a single request that names two versions.
struct compare_pair {
  const module_request& first;
  const module_request* second;  // the same request if it names both; null if there is none
};

// An open-ended range counts as two versions even though its second version number may be empty.
bool names_two_versions(const module_request& request) {
  return !request.second_version.empty() || request.has(request_open_end);
}

// A request that names two versions is paired with itself, and any other takes the next argument
// as its partner. With A and B naming one version each, C naming two and D naming one, the pairs
// are (A, B), (C, C) and (D, null).
std::vector<compare_pair> make_pairs(const std::vector<module_request>& requests) {
  std::vector<compare_pair> pairs;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const module_request& first = requests[i];
    // A time range also stands alone, so that it does not use up the next argument;
    // compare_modules then turns it down.
    const bool stands_alone = names_two_versions(first) || first.has(request_time_range);
    if (!stands_alone) ++i;
    pairs.push_back({first, i < requests.size() ? &requests[i] : nullptr});
  }
  return pairs;
}

struct compare_text {
  std::string name;  // the request's, until the version is known
  file source = {};
};

// The role decides which version number of the request is read, and a partner may not name two
// versions itself.
enum class which_text { first, second_version, partner };

std::optional<located_version> find_version(file& storage, const module_request& request,
                                            which_text which) {
  if (which == which_text::second_version)
    return load_version_node(storage, request.second_version);
  // Only a request with a second version gets past this line with an empty first one, because
  // open_compare_text opens a work file when both are empty. Such a request gets the version at
  // {0, 0}, once the main sequence is known to have versions.
  if (!request.version.empty()) return load_version_node(storage, request.version);
  const std::optional<storage_info> info = load_storage_info(storage);
  if (!info || info->main().versions.empty()) return std::nullopt;
  return info->locate({0, 0});
}

std::string display_name(const std::string& module, const version_number& version) {
  constexpr std::size_t longest_before_a_component = 57;
  std::string name = module + " version";
  char separator = ' ';
  for (const std::uint16_t component : version.components()) {
    // Tested before a component is added, so components are never cut in the middle. A name of 57
    // characters can still take a separator and five digits, which makes 63; one of 58 takes no
    // more.
    if (name.size() > longest_before_a_component) break;
    name += std::exchange(separator, '.') + std::to_string(component);
  }
  return name;
}

result_code extract_stored_text(const run_state& run, const module_request& request,
                                which_text which, compare_text& text) {
  // The compare program runs its modules under turn_kind::none, so each stored text takes its own
  // shared turn here. It is declared before the module and therefore outlasts it, and it is over
  // before the texts are compared.
  const platform::turn turn(run.storage_directory, platform::turn_kind::shared);
  open_module module(run, request.name, storage_access::read);
  // These two states have a report of their own; a module that fails in another way ends up below
  // as a version that was not found.
  if (module.status() == storage_status::missing || module.status() == storage_status::unopened) {
    return module.report_failure(run);
  }
  const auto version = module ? find_version(module.file(), request, which) : std::nullopt;
  if (!version) {
    report_comparison_error(run);
    return result_io_error;
  }
  // Set before the binary check, so that the closing "aborted" message already names the version.
  text.name = display_name(module.name(), version->node.version);
  if (version->sequence.has(trailer_binary)) {
    complain(run, "Unable to compare binary module %s", module.name().c_str());
    return result_compare_aborted;
  }
  text.source =
      extract_for_comparison({run, module.name()}, selected_expansion(run), module.file(), *version)
          .text;
  return text.source ? result_ok : result_io_error;
}

result_code open_compare_text(const run_state& run, const module_request& request, which_text which,
                              compare_text& text) {
  // A pair compares two texts, so a partner that names two versions would bring in a third. The
  // first request may name two, since make_pairs then pairs it with itself.
  if (request.names_all() || (which == which_text::partner && names_two_versions(request))) {
    return report_illegal_range(run, std::string(get_base_name(request.name)));
  }
  // One version number, whether the first or the second, is enough to read from storage; without
  // either, the name is that of a work file.
  if (!request.version.empty() || !request.second_version.empty()) {
    return extract_stored_text(run, request, which, text);
  }
  text.source = open_user_file(request.name);
  if (text.source) return result_ok;
  complain_with_cause(run, "Unable to open file %s", request.name.c_str());
  return result_work_file;
}

// Prints the hunks that turn the old text into the new one.
class listing {
 public:
  listing(const run_state& run, compare_text& old_text)
      : old_text_(old_text), is_long_(run.has(option::long_compare_output)) {}

  // The short form puts a heading before the changed lines, and the long form the unchanged lines
  // that lead up to them. Hunks must come in the order of the old text, because printed_ only
  // moves forward.
  bool print_difference_hunk(const difference_hunk& hunk) {
    if (!is_long_) {
      print_heading(hunk);
    } else if (!print_unchanged_lines(hunk.place)) {
      return false;
    }
    for (std::size_t line = 0; line < hunk.lines.size(); ++line) {
      output_.print(hunk.is_deletion() ? "< " : "> ");
      // Counts the bytes before the line end, which is left out in favour of the "\n" below. For a
      // line of 10 bytes with a 2-byte line end, left is 8: pieces of 6 and 4 bytes print 6 and 2,
      // and the callback then returns false.
      std::size_t left = hunk.lines.length(line) - hunk.lines.line_end_length(line);
      hunk.lines.for_each_piece(line, [&](std::string_view piece) {
        output_.print(piece.substr(0, left));
        left -= std::min(left, piece.size());
        return left > 0;
      });
      output_.print("\n");
    }
    // The result of this write is what the caller gets to see, so the long form writes too, if
    // only an empty string.
    return output_.write(is_long_ ? "" : "\n");
  }

  // In the long form, the lines after the last change follow as they stand.
  bool finish() {
    file& source = old_text_.source;
    // Call this once, after the last hunk. If there was no hunk, printed_ is still 0 and the long
    // form copies the whole old text.
    return (!is_long_ || copy_range(source, rest_of(source, printed_), output_)) && output_.flush();
  }

 private:
  void print_heading(const difference_hunk& hunk) const {
    const char* const name = old_text_.name.c_str();
    if (!hunk.is_deletion()) {
      print("Insert %u line%s after line %u in %s\n\n", hunk.count, hunk.count > 1 ? "s" : "",
            hunk.lines_before, name);
    } else if (hunk.count > 1) {
      print("Delete lines %u thru %u from %s\n\n", hunk.lines_before + 1,
            hunk.lines_before + hunk.count, name);
    } else {
      print("Delete line %u from %s\n\n", hunk.lines_before + 1, name);
    }
  }

  // Goes by the engine's positions, since its line numbers count a history block as one line.
  bool print_unchanged_lines(byte_range changed) {
    line_reader reader(old_text_.source, {printed_, changed.position - printed_});
    for (std::string_view line; !(line = reader.next_line()).empty();) {
      output_.print("  ");
      output_.print(line);
    }
    // Steps over the changed range as well, or deleted lines would be printed again as unchanged
    // ones.
    printed_ = changed.end();
    // An empty line view ends the loop after a failed read as well as at the end of the range;
    // only this check tells them apart.
    return !reader.failed();
  }

  platform::standard_stream& output_ = platform::standard_output();
  compare_text& old_text_;
  bool is_long_;
  std::uint64_t printed_ = 0;  // of the old text
};

bool list_differences(const run_state& run, compare_text& old_text, compare_text& new_text,
                      comparison_memory& memory) {
  print("Compare of %s vs. %s\n\n", old_text.name.c_str(), new_text.name.c_str());
  listing output(run, old_text);
  const collapse_rule rule =
      run.collapses_keywords() ? collapse_rule::comparison : collapse_rule::off;
  // The new text goes first and the old one second, the reverse of this function's parameters. A
  // hunk that cannot be printed is handed back to the engine as an I/O error.
  const result_code result = compare_files(
      run, {new_text.source, 0, new_text.source.size()}, {old_text.source},
      {.rule = rule, .captures_tail = true, .memory = &memory}, [&](const difference_hunk& hunk) {
        return output.print_difference_hunk(hunk) ? result_ok : result_io_error;
      });
  return result == result_ok && output.finish();
}

result_code compare_modules(const run_state& run, const compare_pair& pair,
                            comparison_memory& memory) {
  // Has to come before the texts are opened, as nothing in this program resolves times into
  // versions.
  if (pair.first.has(request_time_range) || (pair.second && pair.second->has(request_time_range))) {
    return report_unacceptable_version(run, pair.first.name);
  }
  if (pair.second == nullptr) {
    complain(run, "Missing second module to compare %s with", pair.first.name.c_str());
    return result_usage_error;
  }
  compare_text old_text{pair.first.name};
  compare_text new_text{pair.second->name};
  const which_text second =
      pair.second == &pair.first ? which_text::second_version : which_text::partner;
  // Stops at the first failure, so a text that was not reached appears in the message below under
  // its request's name. The separate result codes are dropped: each failure here becomes
  // result_compare_aborted.
  if (open_compare_text(run, pair.first, which_text::first, old_text) == result_ok &&
      open_compare_text(run, *pair.second, second, new_text) == result_ok &&
      list_differences(run, old_text, new_text, memory)) {
    return result_ok;
  }
  complain_with_cause(run, "Compare of %s with %s aborted", old_text.name.c_str(),
                      new_text.name.c_str());
  return result_compare_aborted;
}

int run_compare_program(const command_line& command) {
  return run_module_program(command, {mode_compare, standard_profile}, [](run_state& run) {
    // Allocated once and lent to each pair in turn, so a shortage of memory shows before any
    // comparison starts.
    const std::unique_ptr<comparison_memory> memory = allocate_comparison_memory(run);
    if (!memory) return result_no_memory;
    const std::vector<compare_pair> pairs = make_pairs(run.module_list);
    return for_each_module(run, pairs, platform::turn_kind::none, [&](const compare_pair& pair) {
      return compare_modules(run, pair, *memory);
    });
  });
}

}  // namespace
}  // namespace rq

int main(int count, char** arguments) { return rq::run_compare_program({count, arguments}); }
