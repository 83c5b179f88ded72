// Turns the times of a module request into version numbers.
#pragma once

#include "platform/file.h"
#include "store/base/module_request.h"

namespace rq {

// Among the versions of all sequences that were checked in between the two times, `version` becomes
// the earliest and `second_version` the latest; an end without a time stays empty. False when there
// is no such version. A request without times is left as it is.
[[nodiscard]] bool resolve_time_versions(platform::file& storage, module_request& request);

}  // namespace rq
