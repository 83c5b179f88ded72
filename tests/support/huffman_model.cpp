/*
 * Builds a Huffman tree from the byte counts, then writes its node table and the packed code
 * words. One array holds the whole tree: the sorted leaves first, each merged node sorted in above
 * them, the root last. Nodes name their children by id because slots shift while the tree grows;
 * positions are looked up once it is finished. `huffman_block` has to assign the codes before it
 * packs a byte.
 */
#include "tests/support/huffman_model.h"

#include <array>
#include <cstdint>
#include <utility>

#include "tests/support/fixture.h"

namespace rq::test {
namespace {

constexpr std::uint16_t none = 0xFFFF;

struct node {
  std::uint16_t id;
  std::uint32_t count;
  std::uint16_t left, right, value;
};

using node_table = std::array<node, 512>;

// A quicksort whose order of equal counts decides the table's bytes.
void sort_leaves(node_table& slots, int first, int last) {
  if (first >= last) return;
  const std::uint32_t pivot = slots[first].count;
  int i = first + 1, j = last;
  // Both scans pass over counts equal to the pivot, and j ends where the pivot belongs. Another
  // way of partitioning would leave ties in another order.
  while (i <= j) {
    while (i <= j && slots[i].count <= pivot) ++i;
    while (j >= i && slots[j].count >= pivot) --j;
    if (i < j) std::swap(slots[i], slots[j]);
  }
  std::swap(slots[first], slots[j]);
  sort_leaves(slots, first, j - 1);
  sort_leaves(slots, j + 1, last);
}

// The new node goes behind every node of equal count.
void insert_node(node_table& slots, int first, int o) {
  const node copy = slots[o];
  // The slot at `first - 1` holds the second node just merged. Its count cannot exceed the sum, so
  // the loop stops there at the latest.
  for (int s = o - 1; s >= first - 1; --s) {
    if (slots[s].count > copy.count) {
      slots[s + 1] = slots[s];
    } else {
      slots[s + 1] = copy;
      return;
    }
  }
}

struct code {
  std::uint32_t bits = 0;
  int length = 0;
};

class tree {
 public:
  explicit tree(const std::string& bytes) {
    for (int i = 0; i < 512; ++i) {
      slots_[i] = {static_cast<std::uint16_t>(i), 0, none, none,
                   static_cast<std::uint16_t>(i < 256 ? i : none)};
    }
    for (const char c : bytes) ++slots_[static_cast<unsigned char>(c)].count;
    sort_leaves(slots_, 0, 255);
    while (first_ < 256 && slots_[first_].count == 0) ++first_;
    int t = first_, o = 256;
    // For "aab", b (count 1) is in slot 254 and a (count 2) in 255. Their parent gets count 3 in
    // slot 256 and is the root.
    for (; o - 1 > t; ++o, t += 2) {
      slots_[o].count = slots_[t].count + slots_[t + 1].count;
      slots_[o].left = slots_[t].id;
      slots_[o].right = slots_[t + 1].id;
      insert_node(slots_, t + 2, o);
    }
    root_ = o - 1;
    for (int p = first_; p <= root_; ++p) position_[slots_[p].id] = p;
  }

  bool has_one_value() const { return first_ == 255; }

  // False for a code of more than 32 bits.
  bool assign_codes(std::uint32_t bits, int depth, std::uint16_t id) {
    const node& here = slots_[position_[id]];
    if (here.value != none) {
      codes_[here.value] = {bits, depth};
      return depth <= 32;
    }
    return assign_codes(bits * 2, depth + 1, here.left) &&
           assign_codes(bits * 2 + 1, depth + 1, here.right);
  }
  bool assign_codes() { return assign_codes(0, 0, slots_[root_].id); }

  // Nothing for a child more than 255 slots away.
  std::optional<std::string> table() const {
    // n leaves make 2n - 1 nodes of two bytes, so 4n - 2 bytes. For "aab" that is 6, followed by 2
    // 1 0 a 0 b.
    std::string made = be16(4 * (256 - first_) - 2);
    for (int p = root_; p >= first_; --p) {
      const node& here = slots_[p];
      // A first byte of 0 marks a leaf. No child is at distance 0, as both lie below their parent.
      if (here.value != none) {
        made += {'\0', static_cast<char>(here.value)};
        continue;
      }
      for (const std::uint16_t child : {here.left, here.right}) {
        const int distance = p - position_[child];
        if (distance > 255) return std::nullopt;
        made += static_cast<char>(distance);
      }
    }
    return made;
  }

  std::string code_words(const std::string& bytes) const {
    std::string made;
    std::uint32_t word = 0;
    int free = 32;
    for (const char c : bytes) {
      code left = codes_[static_cast<unsigned char>(c)];
      while (left.length > 0) {
        if (left.length <= free) {
          word |= left.bits << (free - left.length);
          free -= left.length;
          left.length = 0;
        } else {
          // With 3 bits free, the 5-bit code 10110 puts 101 into this word and keeps 10 for the
          // next.
          left.length -= free;
          word |= left.bits >> left.length;
          left.bits &= (1U << left.length) - 1;
          free = 0;
        }
        if (free == 0) {
          made += be32(word);
          word = 0;
          free = 32;
        }
      }
    }
    return free < 32 ? made + be32(word) : made;
  }

 private:
  node_table slots_{};
  std::array<int, 512> position_{};
  std::array<code, 256> codes_{};
  int first_ = 0;
  int root_ = 0;
};

}  // namespace

std::optional<std::string> huffman_block(const std::string& bytes) {
  tree made(bytes);
  // A lone value would be the root itself, with a code of no bits.
  if (made.has_one_value() || !made.assign_codes()) return std::nullopt;
  const std::optional<std::string> table = made.table();
  if (!table) return std::nullopt;
  return *table + made.code_words(bytes);
}

}  // namespace rq::test
