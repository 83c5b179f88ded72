// The log: one line for every change to the store, shared by all programs.
//
//   1991 Apr 07 09:05:03 <I> main.c 1.4 ann 2210 96 3 1 the comment
//
// Writing it is never a reason for an operation to fail. A record that cannot be appended is said
// to disable logging, and the run writes no more records.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/clock.h"
#include "store/base/run_state.h"

namespace rq {

// An empty version number is a field that is left out.
using log_field = std::variant<std::string_view, std::uint64_t, version_number>;

// The user id for the owner field. A repair may have to log in a run that has none.
inline std::string_view log_owner(const run_state& run) {
  return run.has_owner() ? *run.owner_name : std::string_view("-");
}

void write_log_record(const run_state& run, std::string_view kind,
                      std::initializer_list<log_field> fields,
                      std::uint32_t time = platform::current_time(),
                      const std::optional<std::string>& comment = std::nullopt) noexcept;

}  // namespace rq
