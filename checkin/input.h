// The new text of a check-in: a work file, a redirect file, or standard input.
//
// It may begin with a line like "/* $change: fixed the parser$ */", which carries the comment and
// is not part of the text.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file.h"
#include "store/base/result.h"
#include "store/base/run_state.h"
#include "store/files/copying.h"

namespace rq {

struct check_in_input {
  platform::file source;
  byte_range text = {};  // what a text module stores; a binary one stores the whole file
  std::optional<std::string> comment = {};
  bool is_untranslated = false;  // standard input, before anyone knew whether it is text
};

// Standard input in a temporary file, for a request that asks for it.
struct spooled_input {
  platform::file copy;
  int error = 0;  // why the copy is not open
};

// The module loop of the programs that check in; `handle` takes its own turn. Standard input is
// read before the first one, because its writer may hold a turn while it waits for us to read.
result_code for_each_input(
    const run_state& run,
    const std::function<result_code(const module_request&, spooled_input)>& handle);

// Reports its own failure, for which the result is `result_work_file`. The module's own storage
// file is refused as its input, through whatever links: the storage file is written over while
// the input is still being read.
std::optional<check_in_input> open_input(const run_state& run, const module_request& request,
                                         std::string_view storage_path, spooled_input spooled);

// For an input that turns out to be text: standard input gets CR LF line ends and ends at Ctrl-Z.
[[nodiscard]] bool treat_as_text(const run_state& run, check_in_input& input);

}  // namespace rq
