// What the keywords stand for. Dates and times are those of the version's check-in, in local time.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "store/storage/records.h"
#include "store/text/conversions.h"
#include "store/text/keywords.h"

namespace rq {

struct keyword_context {
  const run_state& run;
  const std::string& module;
  const module_request* request = nullptr;  // knows the group or release, if there is one
};

inline constexpr std::size_t usual_value_room = 255;

// The case of `spelling`, the keyword as it was written, carries over to ampm, dow and mname.
// Gives nothing for a keyword without a value, and, after a message, for a value longer than `room`
// or a bad pattern.
std::optional<keyword_value> format_keyword_value(const keyword_context& context, keyword_id id,
                                                  std::string_view spelling,
                                                  const version_node& version,
                                                  std::size_t room = usual_value_room);

// The same as a text, which is empty when there is no value.
std::string keyword_text(const keyword_context& context, keyword_id id,
                         const version_node& version);

std::string to_text(const keyword_value& value);

}  // namespace rq
