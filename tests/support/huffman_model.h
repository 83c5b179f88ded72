// The Huffman block of a binary version, worked out step by step from the rules: a plain model to
// check the packer against. It shares no code with the programs.
#pragma once

#include <optional>
#include <string>

namespace rq::test {

// The block behind its 5-byte head: the node table's length, the table and the code words.
// Nothing for a file whose tree the table cannot hold, which is then stored raw.
std::optional<std::string> huffman_block(const std::string& bytes);

}  // namespace rq::test
