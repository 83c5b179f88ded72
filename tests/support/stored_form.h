// The stored form of a work file, worked out from the rules alone: a plain model to check the
// check-in's collapsing against. It shares no code with the programs.
#pragma once

#include <string>

namespace rq::test {

// "$name: value$" becomes "$name$" within a line, a history block (from the last line with "$lgb$"
// before a line with "$lge$") becomes its last line, and "$lge$" becomes "$log$". Nothing changes
// after "$nokeywords$".
std::string stored_form(const std::string& work_file);

// Whether the check-in of `work_file` over the stored `tip` stores nothing.
bool is_same_version(const std::string& work_file, const std::string& tip);

}  // namespace rq::test
