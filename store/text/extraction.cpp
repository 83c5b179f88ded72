/*
 * Writes a version's text either straight from its stored block, copied or unpacked, or rebuilt
 * and passed through the keyword expander. The three extraction functions are layers: the first
 * chooses the way, the second adds the end mark and the flush for a file, and the third supplies a
 * temporary file and narrows the failures to two kinds.
 */
#include "store/text/extraction.h"

#include <new>

#include "platform/process.h"
#include "platform/text_stream.h"
#include "store/base/messages.h"
#include "store/storage/data_commands.h"
#include "store/text/huffman_decoding.h"
#include "store/text/reconstruction.h"

namespace rq {
namespace {

using platform::byte_sink;
using platform::file;

// A version that is stored whole, as it is stored.
result_code copy_block(const keyword_context& context, file& storage,
                       const located_version& version, byte_sink& output) {
  // A block that could not be read falls through to the copy error below, as does a packed block
  // in a version that is not binary.
  const std::optional<data_command> block = read_text_block(storage, version.node);
  if (block && !block->is_packed) {
    return copy_file_bytes(context.run, context.module, storage, block->bytes, output);
  }
  // Unpacking allocates its tables and buffers. Output written before a failure is not taken back.
  try {
    const bool copied =
        block && version.sequence.has(trailer_binary) &&
        decode_huffman_stream(storage, block->bytes, version.node.text_size, output);
    return copied ? result_ok : report_copy_error(context.run, context.module);
  } catch (const std::bad_alloc&) {
    return report_no_memory_to_copy(context.run, context.module);
  }
}

}  // namespace

result_code extract_version_text(const keyword_context& context, expansion_mode mode, file& storage,
                                 const located_version& version, byte_sink& output,
                                 text_destination destination) {
  // Binary versions ignore the mode and never reach the expander. A tip takes this short way only
  // when nothing has to be expanded.
  if (version.sequence.has(trailer_binary) || (version.is_tip() && mode == expansion_mode::off)) {
    return copy_block(context, storage, version, output);
  }
  keyword_expander expander(context, mode, storage, version, output);
  const result_code result = reconstruct_version(context.run, context.module, storage, version,
                                                 expander, destination == text_destination::file);
  if (result == result_too_big) {
    complain(context.run, "Requested version of %s is too big", context.module.c_str());
  }
  return result == result_io_error ? report_copy_error(context.run, context.module) : result;
}

result_code extract_to_file(const keyword_context& context, expansion_mode mode, file& storage,
                            const located_version& version, file& output) {
  // Starting with the mark itself means that an empty text gets none, since `last` then never
  // changes.
  char last = platform::ctrl_z;
  function_sink watched([&](std::string_view bytes) {
    // An empty piece has no last byte to ask for, and must not disturb the one remembered.
    if (!bytes.empty()) last = bytes.back();
    return output.write(bytes);
  });
  const result_code result = extract_version_text(context, mode, storage, version, watched);
  if (result != result_ok) return result;

  // In a binary file it would be a byte that does not belong there.
  const bool needs_mark = context.run.has(option::add_ctrl_z) && last != platform::ctrl_z &&
                          !version.sequence.has(trailer_binary);
  // Buffered bytes can still fail to reach the file, so the flush decides about success too.
  const bool written = (!needs_mark || output.write({&platform::ctrl_z, 1})) && output.flush();
  return written ? result_ok : report_copy_error(context.run, context.module);
}

extracted_text extract_for_comparison(const keyword_context& context, expansion_mode mode,
                                      file& storage, const located_version& version) {
  try {
    file text = file::temporary();
    // Without a temporary file nothing is extracted, and this counts as an I/O error.
    const result_code result =
        text ? extract_to_file(context, mode, storage, version, text) : result_io_error;
    // The caller takes over the open file; on the other ways out it gets an empty one.
    if (result == result_ok) return {std::move(text)};
    // A shortage of memory has its own message.
    if (result != result_no_memory) report_comparison_error(context.run);
    // Other failures, `result_too_big` among them, become an I/O error, so callers have two cases
    // to handle.
    return {{}, result == result_no_memory ? result : result_io_error};
  } catch (const std::bad_alloc&) {
    complain(context.run, "Not enough memory for file input buffers");
    return {{}, result_no_memory};
  }
}

void report_comparison_error(const run_state& run) {
  complain_with_cause(run, "I/O error while processing differences");
}

}  // namespace rq
