// Writes the text of a stored version: a tip, an older text, or a binary version.
#pragma once

#include "store/base/result.h"
#include "store/text/expansion.h"

namespace rq {

// Standard output takes no old version that would have to be rebuilt through a temporary file,
// even when its text is gathered in one first.
enum class text_destination { file, standard_output };

// Reports its own failures: `result_io_error`, also for damage, or `result_too_big`. The output may
// hold a part of the text then.
result_code extract_version_text(const keyword_context& context, expansion_mode mode,
                                 platform::file& storage, const located_version& version,
                                 platform::byte_sink& output,
                                 text_destination destination = text_destination::file);

// The same, and with `add_ctrl_z` a text that is not empty is made to end with Ctrl-Z.
result_code extract_to_file(const keyword_context& context, expansion_mode mode,
                            platform::file& storage, const located_version& version,
                            platform::file& output);

// The same into a temporary file, for a comparison. The file is not open after a failure, which is
// reported: `result_io_error`, or `result_no_memory`.
struct extracted_text {
  platform::file text;
  result_code result = result_ok;
};
extracted_text extract_for_comparison(const keyword_context& context, expansion_mode mode,
                                      platform::file& storage, const located_version& version);

void report_comparison_error(const run_state& run);

}  // namespace rq
