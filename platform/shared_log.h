// A text file that many runs append to, and that is read-only between runs.
//
// Each call works on the file that stands at the path at that moment, under a short lock on that
// file. So a run that ends and makes it read-only, or another account that takes it over, costs
// nobody a line. None of this is part of the store's turn.
#pragma once

#include <string_view>

namespace rq::platform {

// Creates the file if need be and makes it writable. False when lines could not be appended.
[[nodiscard]] bool open_shared_log(std::string_view path);
// Appends one line, given without its line end, in a single write.
[[nodiscard]] bool append_to_shared_log(std::string_view path, std::string_view line);
// Makes the file read-only again.
[[nodiscard]] bool close_shared_log(std::string_view path);

}  // namespace rq::platform
