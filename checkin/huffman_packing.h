// Stores a version of a binary module: the whole file in one block, Huffman-coded unless it is
// small or has a code tree that the block's table cannot hold.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file.h"
#include "store/base/result.h"
#include "store/base/run_state.h"

namespace rq {

inline constexpr std::uint64_t smallest_packed_size = 2048;

// Writes the block at the storage file's position, and reports its own failure: `result_io_error`,
// or `result_no_memory`.
result_code store_binary_block(const run_state& run, const std::string& module,
                               platform::file& input, platform::file& storage,
                               bool may_pack = true);

}  // namespace rq
