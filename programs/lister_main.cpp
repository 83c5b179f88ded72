// lister: prints the modules and the subdirectories that fit a pattern. It never complains; its
// exit status is 0 if it listed anything and 1 if not.

#include "store/base/messages.h"
#include "store/files/wildcards.h"
#include "store/options.h"

namespace rq {
namespace {

// Gives whether there were any.
bool print_matching_subdirectories(std::string_view directory, std::string_view pattern) {
  bool found = false;
  const auto print_matching_subdirectory = [&](const walked_entry& entry) {
    if (entry.is_directory && !entry.name.starts_with('.') && match_wildcard(pattern, entry.name)) {
      print("%s\\\n", std::string(entry.name).c_str());
      found = true;
    }
    return true;
  };
  return walk_directory(directory, print_matching_subdirectory) != walk_result::failed && found;
}

int run_lister_program(const command_line& command) {
  if (command.arguments.empty()) return 1;
  // Modules have no directory, so only the pattern goes to the option processor.
  const std::string_view directory = get_directory_part(command.arguments.front());
  command.arguments.front() += directory.size();

  bool listed = false;
  run_program(command, {mode_maintenance, small_profile, option::quiet}, [&](run_state& run) {
    for (const module_request& request : run.module_list) print("%s\n", request.name.c_str());
    listed = print_matching_subdirectories(directory, command.arguments.front()) ||
             !run.module_list.empty();
    return result_ok;
  });
  return listed && platform::standard_output().flush() ? 0 : 1;
}

}  // namespace
}  // namespace rq

int main(int count, char** arguments) { return rq::run_lister_program({count, arguments}); }
