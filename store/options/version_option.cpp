// The -v option: a version, a range, a pair, "all", or a time range for the module before it.

#include "store/base/characters.h"
#include "store/base/messages.h"
#include "store/options/option_handlers.h"

namespace rq {
namespace {

// The times stay texts for now: the date patterns may still come from a configuration file.
bool attach_times(module_request& request, std::string_view text) {
  // The flag is set before the text is checked. That does no harm on refusal, because
  // attach_version then drops the whole request.
  request.request_flags |= request_time_range;
  request.from.text = take(text, text.find_first_of("-="));
  if (text.starts_with('=')) return false;
  if (!text.empty()) {
    request.to.text = text.substr(1);
    // Open ends are marked only when there is a separator: "t5-" has an open end, while "t5" is a
    // single time with no range flag but request_time_range.
    if (request.from.text.empty()) request.request_flags |= request_open_start;
    if (request.to.text.empty()) request.request_flags |= request_open_end;
  }
  return !request.from.text.empty() || !request.to.text.empty();
}

// Takes "1.2" as one version, "1.2-1.5" as a range and "1.2=1.5" as a pair. One side may be
// missing, but not both.
bool attach_numbers(module_request& request, std::string_view text) {
  const auto first = parse_version_number(take(text, text.find_first_of("-=")));
  const std::string_view separator = take(text, 1);
  const auto second = parse_version_number(text);
  if (!first || !second || text.starts_with('.') || (first->empty() && second->empty())) {
    return false;
  }
  request.version = *first;
  request.second_version = *second;
  // Must come before the flags below: a lone number has an empty second version too, and would
  // otherwise be marked as a range with an open end.
  if (separator.empty()) return true;

  if (separator == "=") request.request_flags |= request_pair;
  if (first->empty()) request.request_flags |= request_open_start;
  if (second->empty()) request.request_flags |= request_open_end;
  // A range with two ends must rise, so "1.5-1.2" and "1.2-1.2" are refused; the two versions of a
  // pair may stand in either order.
  return separator == "=" || second->empty() || *first < *second;
}

bool has_version(const module_request& request) {
  return !request.version.empty() || !request.second_version.empty() ||
         request.has(request_time_range);
}

// Works on the last module named so far. The two usage errors leave the module list as it was,
// while a number that cannot be read costs the module its place in the list.
result_code attach_version(option_context& context, const option_entry& /*row*/,
                           option_values values) {
  run_state& run = context.run;
  const std::string& value = values[0];
  if (run.module_list.empty() || has_version(run.module_list.back())) {
    complain(run, "Version number %s must follow a module name", value.c_str());
    return result_usage_error;
  }
  module_request& request = run.module_list.back();
  if (request.has(request_globbed)) {
    complain(run, "Version number %s follows a globbed module name", value.c_str());
    return result_usage_error;
  }

  if (equal_ignoring_case(value, "all")) {
    request.request_flags |= request_all;
    return result_ok;
  }
  if (starts_ignoring_case(value, "t") ? attach_times(request, std::string_view(value).substr(1))
                                       : attach_numbers(request, value)) {
    return result_ok;
  }
  complain(run, "Invalid version number %s", value.c_str());
  // The helpers may have set flags or versions before they refused, so the request goes as a
  // whole. `request` dangles from here on.
  run.module_list.pop_back();
  return context.note_error();
}

}  // namespace

const option_handler version_handler{attach_version, nullptr};

}  // namespace rq
