// The report program: ten reports on the store, its groups and releases, and the log. It only
// reads, apart from the repairs that reading a storage or group file brings with it.
#pragma once

#include "store/options.h"

namespace rq {

int run_report_program(command_line command, build_profile profile);

}  // namespace rq
