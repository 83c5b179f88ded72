// The loop that every program runs over its modules.
#pragma once

#include <new>

#include "platform/error.h"
#include "platform/turn.h"
#include "store/base/messages.h"
#include "store/base/result.h"
#include "store/base/run_state.h"

namespace rq {

// Does one piece of work inside a turn. What it printed is held by the turn and goes out once the
// turn is over, so a slow reader of our output holds nobody up. This is also where a shortage of
// memory ends up when no operation on the way has a message of its own for it.
template <typename Work>
result_code run_in_turn(const run_state& run, platform::turn_kind kind, Work&& work) {
  result_code result = result_no_memory;
  platform::clear_error();
  try {
    const platform::turn turn(run.storage_directory, kind);
    result = work();
  } catch (const std::bad_alloc&) {
    platform::set_error(platform::error_no_memory);
    report_system_error(run);
  }
  return result;
}

// Gives each item its own turn. A failure ends the run only in quiet mode, where the result is the
// only way to tell of it.
template <typename Items, typename Handler>
result_code for_each_module(const run_state& run, Items& items, platform::turn_kind kind,
                            Handler&& handle) {
  for (auto& item : items) {
    const result_code result = run_in_turn(run, kind, [&] { return handle(item); });
    if (result != result_ok && run.has(option::quiet)) return result;
  }
  return result_ok;
}

// Says so when the run has no user id that it can record.
[[nodiscard]] inline bool require_owner(const run_state& run) {
  if (run.has_owner()) return true;
  complain(run, "No owner id given for modules");
  return false;
}

// The two ways in which several programs refuse the version that a request names.

inline result_code report_illegal_range(const run_state& run, const std::string& module) {
  complain(run, "Version number of %s contains an illegal range", module.c_str());
  return result_bad_version;
}

inline result_code report_unacceptable_version(const run_state& run, const std::string& module) {
  complain(run, "Version number of %s is unacceptable", module.c_str());
  return result_bad_version;
}

}  // namespace rq
