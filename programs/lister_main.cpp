// lister: prints the modules and the subdirectories that fit a pattern. It never complains; its
// exit status is 0 if it listed anything and 1 if not.

#include "store/base/messages.h"
#include "store/files/wildcards.h"
#include "store/options.h"

namespace rq {
namespace {

struct lister_state {
  std::string_view lister_pattern;    // the last component of the argument
  std::string_view lister_directory;  // the rest, where subdirectories are looked for
  bool nothing_listed = true;
};

// Names are compared as the walk gives them, in lower case, and the pattern as it was typed.
void print_matching_subdirectories(lister_state& lister) {
  const auto print_matching_subdirectory = [&](const walked_entry& entry) {
    if (entry.is_directory && !entry.name.starts_with('.') &&
        match_wildcard(lister.lister_pattern, entry.name)) {
      print("%s\\\n", std::string(entry.name).c_str());
      lister.nothing_listed = false;
    }
    return true;
  };
  // A directory that cannot be searched has no subdirectories to list.
  static_cast<void>(walk_directory(lister.lister_directory, print_matching_subdirectory));
}

int run_lister_program(const command_line& command) {
  if (command.arguments.empty()) return 1;
  lister_state lister;
  lister.lister_directory = get_directory_part(command.arguments.front());
  // Modules have no directory, so only the pattern goes to the option processor.
  command.arguments.front() += lister.lister_directory.size();
  lister.lister_pattern = command.arguments.front();

  run_program(command, {mode_maintenance, small_profile, option::quiet}, [&](run_state& run) {
    for (const module_request& request : run.module_list) {
      print("%s\n", request.name.c_str());
      lister.nothing_listed = false;
    }
    print_matching_subdirectories(lister);
    return result_ok;
  });
  return !lister.nothing_listed && platform::standard_output().flush() ? 0 : 1;
}

}  // namespace
}  // namespace rq

int main(int count, char** arguments) { return rq::run_lister_program({count, arguments}); }
