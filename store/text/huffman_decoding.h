// Unpacks a Huffman block:
//
//   T (16 bits) | T/2 nodes of two bytes, the root first | the codes, most significant bit first
//
// A node whose first byte is 0 is a leaf for the value in its second byte. In any other, the two
// bytes say how many nodes further on the children for a 0 and a 1 bit stand.
#pragma once

#include <cstdint>

#include "platform/file.h"
#include "store/files/copying.h"

namespace rq {

// Writes exactly `count` bytes. False for a damaged block, and after a failed read or write.
[[nodiscard]] bool decode_huffman_stream(platform::file& storage, byte_range block,
                                         std::uint64_t count, platform::byte_sink& output);

}  // namespace rq
