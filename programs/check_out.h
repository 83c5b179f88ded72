// The check-out program: writes one version of each module to a work file, a redirect file or
// standard output, and locks its sequence for the user unless told not to.
#pragma once

#include "store/options.h"

namespace rq {

int run_check_out_program(const command_line& command, build_profile profile);

}  // namespace rq
