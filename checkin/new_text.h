// The text of an update, made ready before the storage file is touched.
#pragma once

#include <cstdint>
#include <optional>

#include "checkin/input.h"

namespace rq {

// The text exactly as it will be stored, in a file of its own. The reverse delta is made against
// this and the new version is copied from it, so the two agree even if the user saves the work
// file again in between.
struct new_text {
  platform::file bytes;
  std::uint32_t line_count = 0;
};

// Collapses the keywords, if the run does that.
std::optional<new_text> make_new_text(const run_state& run, check_in_input& input);

// Whether the input is the stored text `tip`, apart from what a check-out adds to one. Nothing
// after a failed read.
std::optional<bool> is_unchanged(const run_state& run, check_in_input& input, new_text& text,
                                 platform::file& storage, byte_range tip);

// Nothing after a failed read; a newline for an empty range.
std::optional<char> last_byte(platform::file& source, byte_range range);

}  // namespace rq
