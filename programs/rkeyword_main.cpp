// rkeyword: prints the identification strings in files of any kind. It has no options and no store.

#include <array>
#include <new>
#include <string_view>

#include "platform/file.h"
#include "platform/process.h"
#include "store/base/characters.h"
#include "store/base/messages.h"
#include "store/files/wildcards.h"

namespace rq {
namespace {

constexpr std::string_view identification_word = "ktmcid";

// Prints what follows each occurrence of the word, up to a NUL byte or the end of the file.
class identification_printer {
 public:
  void scan(std::string_view bytes) {
    while (!bytes.empty()) {
      if (is_printing()) {
        platform::standard_output().print(take(bytes, bytes.find('\0')));
        if (!take(bytes, 1).empty()) end_string();
        continue;
      }
      // No letter occurs twice in the word, so a failed match can only restart at this byte.
      const char c = take(bytes, 1).front();
      if (c != identification_word[matched_]) matched_ = 0;
      if (c == identification_word[matched_]) ++matched_;
    }
  }

  void end_string() {
    if (is_printing()) print("\n");
    matched_ = 0;
  }

 private:
  bool is_printing() const { return matched_ == identification_word.size(); }

  std::size_t matched_ = 0;
};

bool search_file_for_keyword(const walked_entry& entry) {
  print("%s\n", entry.path.c_str());
  if (contains(entry.name, '\\')) return false;  // the path would lead to another file
  platform::file source =
      platform::file::open(entry.path, platform::open_mode::read, platform::lookup::unambiguous);
  if (!source) return false;

  identification_printer printer;
  std::array<char, 65536> buffer;
  std::optional<std::size_t> count;
  do {
    count = source.read(buffer);
    printer.scan({buffer.data(), count.value_or(0)});
  } while (count == buffer.size());
  printer.end_string();
  return count.has_value();
}

bool search_files(std::string_view pattern) {
  std::size_t files_searched = 0;
  try {
    const walk_result result = expand_wildcards(pattern, [&](const walked_entry& entry) {
      ++files_searched;
      return search_file_for_keyword(entry);
    });
    return result == walk_result::finished && files_searched > 0;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

int run_keyword_search_program(int count, char** arguments) {
  run_state run;
  run.program_name = "Rkeyword";
  if (count < 2) {
    platform::standard_error().print("rkeyword filename\n");
    platform::standard_error().push();
    return 0;
  }
  if (count > 2) {
    complain(run, "Too many arguments supplied");
    return 1;
  }
  if (search_files(arguments[1]) && platform::standard_output().flush()) return 0;
  complain(run, "Unable to search %s", arguments[1]);
  return 1;
}

}  // namespace
}  // namespace rq

int main(int count, char** arguments) { return rq::run_keyword_search_program(count, arguments); }
