// Wildcards: "*" for any run of characters, "?" for one, "[a-cx]" for one of a set, and "{ab,c}"
// for the first alternative that fits. Matching is case-sensitive and has no escape character.
#pragma once

#include <string_view>

#include "store/files/file_services.h"

namespace rq {

bool has_wildcard(std::string_view text);

// Compares only the first path component of each.
bool match_wildcard(std::string_view pattern, std::string_view name);

// Calls back for every file whose path fits the pattern, which may have wildcards in any
// component. Names that begin with a dot are passed over unless the pattern does too. A component
// without wildcards names its file or directory in any case, as a path does.
[[nodiscard]] walk_result expand_wildcards(std::string_view pattern, const walk_callback& visit);

}  // namespace rq
