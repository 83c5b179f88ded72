// The lines of a history block: one for each version on a version's line of descent, oldest first,
// shaped by the `log_format` and `log_width` settings for the module's extension.
#pragma once

#include "platform/file.h"
#include "store/text/keyword_values.h"

namespace rq {

// False after a failed read or write, which the caller reports. A bad pattern or a shortage of
// memory is reported here and only leaves lines out.
[[nodiscard]] bool write_version_log(const keyword_context& context, platform::file& storage,
                                     const version_number& target, platform::byte_sink& output);

}  // namespace rq
