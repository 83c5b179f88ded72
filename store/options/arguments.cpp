#include "store/options/arguments.h"

#include <array>
#include <utility>

#include "store/base/characters.h"
#include "store/base/messages.h"
#include "store/files/wildcards.h"
#include "store/options/option_handlers.h"
#include "store/options/token_file.h"

namespace rq {
namespace {

// Gives the value of an option: the rest of its argument or, failing that, the next argument.
std::optional<std::string> take_value(const run_state& run, const std::string& argument,
                                      std::size_t option_length, std::span<char*>& following) {
  if (argument.size() > option_length) return argument.substr(option_length);
  if (following.empty()) {
    complain(run, "Missing value for option %s", argument.c_str());
    return std::nullopt;
  }
  return std::exchange(following, following.subspan(1)).front();
}

const option_entry* find_option(program_mode mode, const std::string& argument) {
  char letter = to_lower(argument[1]);
  if (letter == 'f') {
    letter = to_upper(argument[2]);
    if (!is_upper(letter)) return nullptr;
  }
  for (const option_entry& row : option_table()) {
    if (row.letter == letter && row.is(kind_letter) && row.is(mode)) return &row;
  }
  return nullptr;
}

// The length of the option itself, where its value begins: "-c", or "-fg" for the two-letter forms.
std::size_t option_length(const option_entry& row) { return is_upper(row.letter) ? 3 : 2; }

// Whether the main pass takes the argument after this one as its value: a value option of this
// program with nothing after its letters.
bool takes_next_argument(program_mode mode, const std::string& argument) {
  if (!argument.starts_with('-')) return false;
  const option_entry* row = find_option(mode, argument);
  return row != nullptr && !row->is(kind_switch) && argument.size() == option_length(*row);
}

// The options of the command line as the main pass will read them, each with the arguments after
// it. The argument that an option takes as its value is no option of its own, even when it begins
// with "-": the comment "-? fixed" asks for no usage listing.
std::vector<std::span<char*>> command_line_options(program_mode mode, std::span<char*> arguments) {
  std::vector<std::span<char*>> options;
  while (!arguments.empty()) {
    const std::string argument = arguments.front();
    if (argument.starts_with('-')) options.push_back(arguments);
    const bool value_follows = takes_next_argument(mode, argument) && arguments.size() > 1;
    arguments = arguments.subspan(value_follows ? 2 : 1);
  }
  return options;
}

class main_pass {
 public:
  explicit main_pass(option_context& context) : context_(context), run_(context.run) {}

  // `following` is the rest of the command line; an argument from a response file has none.
  result_code process(const std::string& argument, std::span<char*>* following) {
    if (argument.starts_with('-')) return process_option(argument, following);
    run_.modules_named = true;
    if (argument.starts_with('@')) return process_response_file(argument.substr(1));

    const bool is_reference = argument.starts_with('#');
    if (!is_reference && !has_wildcard(argument)) return add_module_request(argument, 0);
    if ((context_.program.mode & (mode_compare | mode_merge)) != 0) {
      complain(run_, "Globbed module names not allowed");
      return context_.note_error();
    }
    if (is_reference) {
      return add_module_request(argument.substr(1), request_globbed | request_group_reference);
    }
    if (context_.program.mode == mode_check_in) return add_work_files(argument);
    return add_module_request(argument, request_globbed | request_wildcard);
  }

 private:
  result_code process_option(const std::string& argument, std::span<char*>* following) {
    const option_entry* row = find_option(context_.program.mode, argument);
    if (row == nullptr) {
      complain(run_, "Unknown option %s", argument.c_str());
      return context_.note_error();
    }
    std::optional<std::string> value;
    if (!row->is(kind_switch)) {
      const std::size_t length = option_length(*row);
      value = following ? take_value(run_, argument, length, *following) : argument.substr(length);
      if (!value) return result_usage_error;
    }
    if (row->is(kind_first_pass)) return result_ok;

    context_.given |= row->bits;
    if (value) return row->handler->set(context_, *row, std::array{*value});
    if (row->is(kind_clears)) {
      run_.option_flags &= ~row->bits;
    } else {
      run_.option_flags |= row->bits;
    }
    return result_ok;
  }

  result_code process_response_file(const std::string& name) {
    const auto lines = read_token_file(name, files_being_read_);
    if (!lines) {
      complain_with_cause(run_, "Unable to open response file %s", name.c_str());
      return context_.note_error();
    }
    for (const token_line& line : *lines) {
      for (const std::string& token : line.tokens) {
        if (const result_code result = process(token, nullptr); result != result_ok) return result;
      }
    }
    files_being_read_.pop_back();
    return result_ok;
  }

  result_code add_module_request(const std::string& text, std::uint16_t flags) {
    const std::size_t equals = text.find('=');
    if (equals != npos && flags != 0) {
      complain(run_, "Redirection not allowed for %s", text.c_str());
      return result_usage_error;
    }
    module_request& request = run_.module_list.emplace_back();
    request.name = to_lower(text.substr(0, equals));
    request.request_flags = flags;
    if (equals != npos) request.redirect_name = to_lower(text.substr(equals + 1));
    return result_ok;
  }

  // For a check-in, a wildcard stands for work files rather than for modules in the store.
  result_code add_work_files(const std::string& pattern) {
    const std::size_t known = run_.module_list.size();
    const walk_result result = expand_wildcards(pattern, [&](const walked_entry& file) {
      module_request& request = run_.module_list.emplace_back();
      request.name = to_lower(file.path);
      request.request_flags = request_globbed;
      if (contains_any(file.name, "=:\\")) request.unusable_name = file.name;
      return true;
    });
    if (result == walk_result::finished && run_.module_list.size() > known) return result_ok;
    complain(run_, "No modules found that match %s", pattern.c_str());
    return context_.note_error();
  }

  option_context& context_;
  run_state& run_;
  std::vector<std::uint64_t> files_being_read_;
};

}  // namespace

result_code run_first_pass(option_context& context, std::span<char*> arguments) {
  run_state& run = context.run;
  const std::vector<std::span<char*>> options =
      command_line_options(context.program.mode, arguments);
  for (const std::span<char*> from : options) {
    const char* argument = from.front();
    if (starts_ignoring_case(argument, "-e")) run.message_stream = &platform::standard_output();
    if (starts_ignoring_case(argument, "-q")) {
      run.option_flags |= option::quiet;
      context.given |= option::quiet;
    }
  }
  for (std::span<char*> following : options) {
    const std::string argument = std::exchange(following, following.subspan(1)).front();
    if (argument.starts_with("-?")) {
      if (!run.has(option::quiet)) list_usage(run, context.program);
      return result_usage_listed;
    }
    const bool names_config = starts_ignoring_case(argument, "-fc");
    if (!names_config && !starts_ignoring_case(argument, "-fd")) continue;

    const std::optional<std::string> value = take_value(run, argument, 3, following);
    if (!value) return result_usage_error;
    context.given |= names_config ? config_file_given : storage_directory_given;
    if (names_config) {
      context.config_path = *value;
    } else if (const result_code result = set_storage_directory(run, *value); result != result_ok) {
      return result;
    }
  }
  return result_ok;
}

result_code run_main_pass(option_context& context, std::span<char*> arguments) {
  main_pass pass(context);
  while (!arguments.empty()) {
    const std::string argument = std::exchange(arguments, arguments.subspan(1)).front();
    if (const result_code result = pass.process(argument, &arguments); result != result_ok) {
      return result;
    }
  }
  return result_ok;
}

}  // namespace rq
