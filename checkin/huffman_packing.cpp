/*
 * Writes a binary file into the storage file as one block, either Huffman-coded or as it is.
 * Coding takes two passes over the input, because the block's head and code table come before the
 * data and depend on the byte counts. The first pass counts; then the tree and its code book are
 * built, and the second pass turns the bytes into codes. The code book ties the passes together:
 * its bit total gives the block length in advance, and is compared at the end with the bits really
 * made.
 */
#include "checkin/huffman_packing.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "store/base/characters.h"
#include "store/base/messages.h"
#include "store/storage/data_commands.h"

namespace rq {
namespace {

using platform::file;

constexpr std::size_t byte_values = 256;
constexpr unsigned longest_code = 32;

using byte_counts = std::array<std::uint32_t, byte_values>;

// A node refers to its children by their index in the sorted vector, so inserting or removing
// anything in front of a child would break the link.
struct huffman_node {
  std::uint32_t count = 0;
  std::size_t node_id = 0;  // a leaf's is its byte value
  std::array<std::size_t, 2> children{};

  bool is_leaf() const { return node_id < byte_values; }
};

struct huffman_code {
  std::uint32_t bits = 0;
  std::uint32_t length = 0;  // 0 for a value that does not occur
};

struct code_book {
  std::string table;  // as stored, with its length
  std::array<huffman_code, byte_values> codes{};
  std::uint64_t total_bits = 0;

  // The codes are filled up to whole 32-bit words, so 10 bits take 4 bytes and 33 bits take 8. The
  // encoder's padding in `finish` must agree with this, because the head is written first.
  std::uint64_t block_length() const { return table.size() + (total_bits + 31) / 32 * 4; }
};

std::optional<byte_counts> count_byte_values(file& input) {
  // Several tables, so that a run of one value does not wait on one counter.
  std::array<byte_counts, 4> counts{};
  function_sink counter([&](std::string_view bytes) {
    for (; bytes.size() >= counts.size(); bytes.remove_prefix(counts.size())) {
      for (std::size_t i = 0; i < counts.size(); ++i)
        ++counts[i][static_cast<unsigned char>(bytes[i])];
    }
    // Up to three bytes are left over from the groups of four.
    for (const char c : bytes) ++counts[0][static_cast<unsigned char>(c)];
    return true;
  });
  if (!copy_range(input, rest_of(input), counter)) return std::nullopt;
  for (std::size_t i = 0; i < byte_values; ++i)
    counts[0][i] += counts[1][i] + counts[2][i] + counts[3][i];
  return counts[0];
}

// The order that this gives to equal counts decides the stored bytes, so no other sort will do.
void sort_huffman_leaves(std::span<huffman_node> nodes) {
  if (nodes.size() < 2) return;
  const std::uint32_t pivot = nodes.front().count;
  std::size_t low = 1;
  std::size_t high = nodes.size() - 1;
  while (low <= high) {
    while (low <= high && nodes[low].count <= pivot) ++low;
    while (low <= high && nodes[high].count >= pivot) --high;
    if (low < high) std::swap(nodes[low], nodes[high]);
  }
  // Slots up to `high` hold counts no greater than the pivot's and those behind it hold no smaller
  // ones, so this swap puts the pivot in its final place and neither recursion includes it.
  std::swap(nodes.front(), nodes[high]);
  sort_huffman_leaves(nodes.first(high));
  sort_huffman_leaves(nodes.subspan(high + 1));
}

// All the nodes by ascending count, which puts the root last.
std::vector<huffman_node> build_tree(const byte_counts& counts) {
  std::vector<huffman_node> nodes;
  for (std::size_t value = 0; value < byte_values; ++value) nodes.push_back({counts[value], value});
  sort_huffman_leaves(nodes);
  // Values that do not occur are dropped only after the sort. They take part in its swaps, so
  // dropping them earlier could change the order of equal counts.
  std::erase_if(nodes, [](const huffman_node& node) { return node.count == 0; });

  // Joins the two lowest nodes that have no parent yet. Counts 1, 2, 4 become 1, 2, 3, 4 and then
  // 1, 2, 3, 4, 7, where 3 has slots 0 and 1 as children, and 7 has slots 2 and 3.
  for (std::size_t next = 0; next + 1 < nodes.size(); next += 2) {
    const huffman_node joined{
        nodes[next].count + nodes[next + 1].count, byte_values + next / 2, {next, next + 1}};
    // It lands behind its children, so the nodes already joined keep their places.
    nodes.insert(std::ranges::upper_bound(nodes, joined.count, {}, &huffman_node::count), joined);
  }
  return nodes;
}

// Nothing for a tree that the block cannot hold.
std::optional<code_book> assign_huffman_codes(const std::vector<huffman_node>& nodes) {
  // An empty input gives no nodes, and an input of one repeated value gives a lone leaf. That
  // leaf's code would have length 0, which the encoder takes for a missing code.
  if (nodes.size() < 2) return std::nullopt;
  code_book book{encode(static_cast<std::uint16_t>(2 * nodes.size()))};
  std::vector<huffman_code> codes(nodes.size());
  // Going down from the root meets a parent before its children, so a node's code is ready when
  // its slot comes up. Counts 1, 2, 4 get the codes 00, 01 and 1, together 1 * 2 + 2 * 2 + 4 * 1 =
  // 10 bits.
  for (std::size_t slot = nodes.size(); slot-- > 0;) {
    const huffman_node& node = nodes[slot];
    const huffman_code code = codes[slot];
    if (node.is_leaf()) {
      // The zero marks a leaf. It cannot be mistaken for a distance, which is at least 1 because
      // children lie in front of their parent.
      book.table += {'\0', static_cast<char>(node.node_id)};
      book.codes[node.node_id] = code;
      book.total_bits += std::uint64_t{node.count} * code.length;
      continue;
    }
    for (const std::uint32_t bit : {0U, 1U}) {
      const std::size_t distance = slot - node.children[bit];
      // A distance has one byte in the table, and a child of a 32-bit code would need a 33rd bit.
      if (distance > UINT8_MAX || code.length == longest_code) return std::nullopt;
      book.table += static_cast<char>(distance);
      codes[node.children[bit]] = {code.bits << 1 | bit, code.length + 1};
    }
  }
  return book.block_length() <= largest_text ? std::optional(std::move(book)) : std::nullopt;
}

class encoder final : public platform::byte_sink {
 public:
  encoder(const code_book& book, file& storage) : book_(book), storage_(storage) {}

  bool write(std::string_view bytes) override {
    while (!bytes.empty()) {
      // The packed bytes lie in the one buffer that the next call of `pack` fills again, so they
      // are written out first.
      if (!storage_.write(pack(take(bytes, piece_size)))) return false;
    }
    return true;
  }

  // False also if the file was changed after its bytes were counted.
  bool finish() {
    if (!has_all_codes_ || 8 * bytes_made_ + pending_ != book_.total_bits) return false;
    // Ten bits leave one byte made and two bits pending: `last` then has three bytes, with the two
    // bits at the top of the first. If the bytes made already fill a word, pending bits open a new
    // one of four bytes.
    std::string last((4 - bytes_made_ % 4) % 4, '\0');
    if (pending_ > 0) {
      last.resize(4 - bytes_made_ % 4);
      last[0] = static_cast<char>(accumulator_ << (8 - pending_));
    }
    return storage_.write(last);
  }

 private:
  static constexpr std::size_t piece_size = 65536;

  // Stores all eight bytes of the accumulator for every code, which is cheaper than deciding when.
  std::string_view pack(std::string_view bytes) {
    const huffman_code* const codes = book_.codes.data();
    char* next = packed_.data();
    std::uint64_t accumulator = accumulator_;
    std::uint32_t pending = pending_;
    for (const char c : bytes) {
      const huffman_code code = codes[static_cast<unsigned char>(c)];
      // A value that was not counted ends the piece here. `write` still succeeds, and `finish`
      // turns the flag into a failure.
      if (code.length == 0) [[unlikely]] {
        has_all_codes_ = false;
        break;
      }
      // At most 7 pending bits and a 32-bit code make 39, so no bit still due is lost. Older bits
      // stay above them until the next shift drops them.
      accumulator = accumulator << code.length | code.bits;
      pending += code.length;
      std::uint64_t aligned = accumulator << (64 - pending);
      // The first code bit must be the top bit of the first byte in memory.
      if (std::endian::native == std::endian::little) aligned = __builtin_bswap64(aligned);
      std::memcpy(next, &aligned, sizeof aligned);
      next += pending / 8;
      pending %= 8;
    }
    accumulator_ = accumulator;
    pending_ = pending;
    const std::string_view made(packed_.data(), next);
    bytes_made_ += made.size();
    return made;
  }

  const code_book& book_;
  file& storage_;
  // Four bytes for each input byte at the longest code, and eight more because the last store may
  // reach past the bytes that count.
  std::vector<char> packed_ =
      std::vector<char>(piece_size * longest_code / 8 + sizeof(std::uint64_t));
  std::uint64_t accumulator_ = 0;
  std::uint32_t pending_ = 0;  // its low bits that are not part of a whole byte yet
  std::uint64_t bytes_made_ = 0;
  bool has_all_codes_ = true;
};

bool encode_huffman_stream(const code_book& book, file& input, file& storage) {
  encoder packer(book, storage);
  return storage.write(text_block_head(book.block_length(), true)) && storage.write(book.table) &&
         copy_range(input, rest_of(input), packer) && packer.finish();
}

result_code store_block(const run_state& run, const std::string& module, file& input, file& storage,
                        bool may_pack) {
  std::optional<code_book> book;
  if (may_pack && input.size() >= smallest_packed_size) {
    const std::optional<byte_counts> counts = count_byte_values(input);
    if (!counts) return report_copy_error(run, module);
    try {
      book = assign_huffman_codes(build_tree(*counts));
    } catch (const std::bad_alloc&) {
      complain(run, "Not enough memory to analyze %s", module.c_str());
      // With the option set, `book` stays empty and the block is stored uncoded.
      if (!run.has(option::ignore_memory_errors)) return result_no_memory;
    }
  }
  const bool stored = book ? encode_huffman_stream(*book, input, storage)
                           : storage.write(text_block_head(input.size())) &&
                                 copy_range(input, rest_of(input), storage);
  return stored ? result_ok : report_copy_error(run, module);
}

}  // namespace

result_code store_binary_block(const run_state& run, const std::string& module, file& input,
                               file& storage, bool may_pack) {
  // Catches what the inner handler does not cover, such as the allocation of the encoder's buffer.
  try {
    return store_block(run, module, input, storage, may_pack);
  } catch (const std::bad_alloc&) {
    return report_no_memory_to_copy(run, module);
  }
}

}  // namespace rq
