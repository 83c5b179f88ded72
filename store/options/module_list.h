// The last step in making the module list, once the storage directory and the date patterns are
// final: wildcards and "#" references become the modules they stand for, and time texts times.
#pragma once

#include "store/options/option_table.h"

namespace rq {

result_code expand_module_list(option_context& context);

}  // namespace rq
