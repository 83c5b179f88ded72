/*
 * Unpacks a block made of a code tree and the codes after it, read from the highest bit of each
 * byte down. The tree is checked completely while it is read, so the decoder can follow it without
 * bounds tests. The decoder is a sink that accepts the codes in pieces and remembers its node
 * between them. A table handles several short codes at once, and a walk bit by bit covers long
 * codes and the ends of buffers.
 */
#include "store/text/huffman_decoding.h"

#include <array>
#include <bit>
#include <cstring>
#include <optional>
#include <vector>

#include "store/storage/codec.h"

namespace rq {
namespace {

constexpr std::size_t largest_table = 1024;
constexpr std::size_t piece_size = 65536;
constexpr unsigned shortcut_bits = 12;

// An inner node holds the distances to its children for bits 0 and 1. A leaf has 0 first and its
// byte second. The nodes {1, 2}, {0, 'a'}, {0, 'b'} give 'a' the code 0 and 'b' the code 1.
class code_tree {
 public:
  // Nothing unless every way from the root leads forward, and to a leaf.
  static std::optional<code_tree> read(platform::file& storage, byte_range block) {
    record_reader reader(storage, block.position);
    const std::size_t length = reader.read<std::uint16_t>();
    // The table must hold whole nodes and fit in the block with its two length bytes; otherwise
    // the subtraction of stored_size() later could wrap.
    if (length < 2 || length > largest_table || length % 2 != 0 || 2 + length > block.length) {
      return std::nullopt;
    }
    code_tree tree;
    tree.nodes_.resize(length / 2);
    for (std::size_t i = 0; i < tree.nodes_.size(); ++i) {
      const auto [zero, one] =
          tree.nodes_[i] = {reader.read<std::uint8_t>(), reader.read<std::uint8_t>()};
      // Both distances must be positive and stay inside the table. Each step then moves forward,
      // so a walk cannot circle and has to end at a leaf.
      if (zero != 0 && (one == 0 || i + std::max(zero, one) >= tree.nodes_.size()))
        return std::nullopt;
    }
    // A leaf as root is allowed only as the sole node. In other trees a code has at least one bit,
    // so node 0 always means that no code has been started.
    const bool root_is_sound = tree.is_leaf(0) == (length == 2);
    return reader.ok() && root_is_sound ? std::optional(std::move(tree)) : std::nullopt;
  }

  std::size_t stored_size() const { return 2 + 2 * nodes_.size(); }
  bool is_leaf(std::size_t node) const { return nodes_[node][0] == 0; }
  char value(std::size_t leaf) const { return static_cast<char>(nodes_[leaf][1]); }
  std::size_t child(std::size_t node, std::uint64_t bit) const { return node + nodes_[node][bit]; }

 private:
  std::vector<std::array<std::uint8_t, 2>> nodes_;
};

// The whole codes at the front of some `shortcut_bits` bits.
struct shortcut {
  // The bytes must come first and the whole must stay eight bytes long, because the decoder copies
  // entire entries into its output.
  std::array<char, 6> bytes{};
  std::uint8_t count = 0;
  std::uint8_t bits = 0;
};

std::vector<shortcut> make_shortcuts(const code_tree& tree) {
  std::vector<shortcut> shortcuts(1U << shortcut_bits);
  for (std::size_t bits = 0; bits < shortcuts.size(); ++bits) {
    shortcut& entry = shortcuts[bits];
    std::size_t node = 0;
    // With codes of five bits an entry holds two bytes and `bits` is 10; the two bits left over
    // belong to the next lookup. A first code longer than twelve bits leaves both counts at 0.
    for (unsigned used = 1; used <= shortcut_bits && entry.count < entry.bytes.size(); ++used) {
      node = tree.child(node, bits >> (shortcut_bits - used) & 1);
      if (!tree.is_leaf(node)) continue;
      entry.bytes[entry.count++] = tree.value(node);
      entry.bits = static_cast<std::uint8_t>(used);
      node = 0;
    }
  }
  return shortcuts;
}

class decoder final : public platform::byte_sink {
 public:
  decoder(const code_tree& tree, std::uint64_t count, platform::byte_sink& output)
      : tree_(tree), shortcuts_(make_shortcuts(tree)), bytes_left_(count), output_(output) {}

  bool is_done() const { return bytes_left_ == 0; }

  bool write(std::string_view codes) override {
    // Once the expected count is reached, remaining bits are ignored, so padding after the last
    // code does no harm.
    for (std::size_t bit = 0; bit < 8 * codes.size() && bytes_left_ > 0;) {
      const std::size_t wanted = std::min<std::uint64_t>(bytes_left_, piece_size);
      std::size_t made = 0;
      while (bit < 8 * codes.size() && made < wanted) {
        // Table entries start at the root, so shortcuts are possible only between codes. They
        // leave at least one bit and room for one byte, which the step below needs.
        if (node_ == 0) take_shortcuts(codes, bit, made, wanted);
        node_ =
            tree_.child(node_, static_cast<unsigned char>(codes[bit / 8]) >> (7 - bit % 8) & 1U);
        ++bit;
        if (!tree_.is_leaf(node_)) continue;
        decoded_[made++] = tree_.value(node_);
        node_ = 0;
      }
      bytes_left_ -= made;
      if (!output_.write({decoded_.data(), made})) return false;
    }
    return true;
  }

 private:
  // Stops at a long code, and short of the end of the input and of the output.
  void take_shortcuts(std::string_view codes, std::size_t& bit_position, std::size_t& made_so_far,
                      std::size_t wanted) {
    constexpr std::size_t per_window = 4;
    const shortcut* const table = shortcuts_.data();
    char* const decoded = decoded_.data();
    std::size_t bit = bit_position;
    std::size_t made = made_so_far;
    // Up to 7 bits are lost to the shift, which leaves 57, and four lookups need at most 48. The
    // margin of 32 output bytes covers four full copies of an entry.
    for (bool goes_on = true;
         goes_on && bit / 8 + 8 < codes.size() && made + per_window * sizeof(shortcut) < wanted;) {
      std::uint64_t window = load_big_endian(codes.data() + bit / 8) << bit % 8;
      for (std::size_t i = 0; i < per_window; ++i) {
        const shortcut& entry = table[window >> (64 - shortcut_bits)];
        std::memcpy(decoded + made, &entry, sizeof entry);  // more than counts, but one move
        made += entry.count;
        bit += entry.bits;
        window <<= entry.bits;
        // A long code uses no bits, so the remaining rounds repeat the same lookup without effect
        // and the bitwise walk takes over.
        goes_on = entry.count != 0;
      }
    }
    bit_position = bit;
    made_so_far = made;
  }

  static std::uint64_t load_big_endian(const char* bytes) {
    std::uint64_t value = 0;
    std::memcpy(&value, bytes, sizeof value);
    return std::endian::native == std::endian::little ? __builtin_bswap64(value) : value;
  }

  const code_tree& tree_;
  const std::vector<shortcut> shortcuts_;
  std::vector<char> decoded_ = std::vector<char>(piece_size);
  std::uint64_t bytes_left_;
  platform::byte_sink& output_;
  std::size_t node_ = 0;
};

bool repeat_byte(char value, std::uint64_t count, platform::byte_sink& output) {
  const std::string piece(piece_size, value);
  // A count of 150000 gives two full pieces and then 18928 bytes.
  for (; count > piece_size; count -= piece_size) {
    if (!output.write(piece)) return false;
  }
  return output.write(std::string_view(piece).substr(0, count));
}

}  // namespace

bool decode_huffman_stream(platform::file& storage, byte_range block, std::uint64_t count,
                           platform::byte_sink& output) {
  const std::optional<code_tree> tree = code_tree::read(storage, block);
  if (!tree) return false;
  // A lone leaf has no code bits to read, so the count alone says how much to write.
  if (tree->is_leaf(0)) return repeat_byte(tree->value(0), count, output);

  decoder unpacker(*tree, count, output);
  const byte_range codes{block.position + tree->stored_size(), block.length - tree->stored_size()};
  // Codes that run out before `count` bytes are made are a failure, though the output already
  // holds the beginning.
  return copy_range(storage, codes, unpacker) && unpacker.is_done();
}

}  // namespace rq
