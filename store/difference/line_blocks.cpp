/*
 * Stores lines in fixed-size blocks that are linked through the whole chain, from its first line
 * to its last. A slot for each line records its first block, length and position, and a parallel
 * array holds its fingerprint. A line is built by start_line, then append_line_bytes, then
 * finish_line, with no other line started in between. Released lines return their blocks to the
 * pool's free list, from which later lines take them.
 */
#include "store/difference/line_blocks.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace rq {

// With no blocks in a chunk, take_line_blocks would add chunks forever.
line_block_pool::line_block_pool(std::size_t block_size, std::size_t blocks_per_chunk)
    : block_size_(block_size), blocks_per_chunk_(std::max<std::size_t>(blocks_per_chunk, 1)) {}

void line_block_pool::add_chunk() {
  chunk_list_.push_back({std::make_unique_for_overwrite<char[]>(blocks_per_chunk_ * block_size_),
                         std::make_unique<line_block[]>(blocks_per_chunk_)});
  const block_chunk& added = chunk_list_.back();
  // Goes backwards so that the list hands out the blocks of a chunk in rising address order.
  for (std::size_t i = blocks_per_chunk_; i-- > 0;) {
    line_block& block = added.blocks[i];
    block.data = added.bytes.get() + i * block_size_;
    block.next = free_block_list_;
    free_block_list_ = &block;
  }
  free_count_ += blocks_per_chunk_;
}

// The count must be at least 1. Chunks are added before any block is unlinked, so running out of
// memory loses none.
line_block* line_block_pool::take_line_blocks(std::size_t count) {
  while (free_count_ < count) add_chunk();
  line_block* const first = free_block_list_;
  line_block* last = first;
  for (std::size_t i = 0; i < count; ++i) {
    last = free_block_list_;
    free_block_list_ = free_block_list_->next;
    last->length = 0;
  }
  last->next = nullptr;
  free_count_ -= count;
  return first;
}

// The blocks from first to last must be linked to each other; they may span several lines.
void line_block_pool::give_back(line_block* first, line_block* last) {
  std::size_t count = 1;
  for (const line_block* block = first; block != last; block = block->next) ++count;
  last->next = free_block_list_;
  free_block_list_ = first;
  free_count_ += count;
}

// Every block taken from the pool becomes invalid, so no chain may still use one.
void line_block_pool::release() {
  chunk_list_ = std::vector<block_chunk>();  // with its room
  free_block_list_ = nullptr;
  free_count_ = 0;
}

slot_directory::slot& slot_directory::get_line_slot(std::size_t number) {
  std::unique_ptr<page>& held = pages_[number / slots_per_page];
  if (!held) {
    // Grows by one page's worth for each new page, so pages must first be reached in rising order
    // to keep number and fingerprint in step.
    fingerprints_.resize(fingerprints_.size() + slots_per_page);
    held = std::make_unique<page>();
  }
  return (*this)[number];
}

void slot_directory::release() {
  for (std::unique_ptr<page>& held : pages_) held.reset();
  fingerprints_ = std::vector<std::uint32_t>();
}

slot_directory::slot& line_chain::get_line_slot() {
  if (next_slot_ == most_lines) renumber_from_zero();
  return slots_.get_line_slot(next_slot_);
}

// The numbers of released lines are not reused until the chain is empty; a chain that never empties
// moves its slots down instead, once it reaches the last one.
void line_chain::renumber_from_zero() {
  const std::size_t count = size();
  // With slots 2 to 7 in use, 2 moves to 0, 3 to 1, and so on. Going upwards, a slot is
  // overwritten only after it has itself been moved.
  for (std::size_t line = 0; line < count; ++line) {
    slot_at(line) = slot_at(first_slot_ + line);
    slots_.fingerprints()[line] = slots_.fingerprints()[first_slot_ + line];
  }
  first_slot_ = 0;
  next_slot_ = count;
}

void line_chain::start_line(std::uint64_t position) {
  // Taken before anything changes, so a failure leaves the chain as it was.
  line_block* const first = pool_.take_line_blocks(1);
  // Lets discard_last_line cut the line off again; only the latest line can be undone this way.
  tail_before_last_line_ = tail_;
  if (tail_ != nullptr) tail_->next = first;
  tail_ = first;
  slot_at(next_slot_) = {first, 0, position};
  ++next_slot_;
}

void line_chain::append_line_bytes(std::string_view bytes) {
  if (bytes.empty()) return;
  const std::size_t size = pool_.block_size();
  const std::size_t room = size - tail_->length;  // the tail is never marked as continued
  // With blocks of 100 bytes and 30 used, 250 bytes find room for 70 and need (180 + 99) / 100 = 2
  // more blocks. They are taken before the length changes, so a failure leaves the line intact.
  if (bytes.size() > room) {
    tail_->next = pool_.take_line_blocks((bytes.size() - room + size - 1) / size);
  }
  slot_at(next_slot_ - 1).length += static_cast<std::uint32_t>(bytes.size());
  for (line_block* block = tail_;; block = block->next) {
    const std::size_t piece = std::min(bytes.size(), size - block->length);
    std::memcpy(block->data + block->length, bytes.data(), piece);
    bytes.remove_prefix(piece);
    if (bytes.empty()) {
      block->length = static_cast<std::uint16_t>(block->length + piece);
      tail_ = block;
      return;
    }
    // Only a full block is continued, so the mark can stand in place of its length. A line that
    // exactly fills its block keeps the plain length until more bytes come.
    block->length = pool_.continued();
  }
}

void line_chain::finish_line() {
  slots_.fingerprints()[next_slot_ - 1] = fingerprint_of(slot_at(next_slot_ - 1).first);
}

void line_chain::discard_last_line() {
  pool_.give_back(slot_at(next_slot_ - 1).first, tail_);
  --next_slot_;
  tail_ = tail_before_last_line_;
  if (tail_ != nullptr) tail_->next = nullptr;
  if (size() == 0) {
    first_slot_ = next_slot_ = 0;
    tail_ = nullptr;
  }
}

void line_chain::append(std::string_view line, std::uint64_t position) {
  start_line(position);
  try {
    append_line_bytes(line);
  } catch (...) {
    // Removes the half-built line, so that a failed append leaves no trace in the chain.
    discard_last_line();
    throw;
  }
  finish_line();
}

line_block* line_chain::last_block(std::size_t line) {
  line_block* block = slot_at(first_slot_ + line).first;
  while (block->length == pool_.continued()) block = block->next;
  return block;
}

void line_chain::release_front(std::size_t count) {
  if (count == 0) return;
  // The lines' blocks are linked one after another, so a single range returns them all. This must
  // come before first_slot_ moves, which last_block counts from.
  pool_.give_back(slot_at(first_slot_).first, last_block(count - 1));
  first_slot_ += count;
  if (size() == 0) {
    first_slot_ = next_slot_ = 0;
    tail_ = nullptr;
  }
}

bool line_chain::holds(std::size_t line, std::string_view text) const {
  if (length(line) != text.size()) return false;
  for (const line_block* block = first_block(line); !text.empty(); block = block->next) {
    const std::size_t piece = data_length(*block);
    if (std::memcmp(block->data, text.data(), piece) != 0) return false;
    text.remove_prefix(piece);
  }
  return true;
}

// Equal lines are cut into blocks at the same places.
bool line_chain::same_line(std::size_t line, const line_chain& other,
                           std::size_t other_line) const {
  // Equal lengths also mean equal numbers of blocks, so checking this chain's mark alone ends both
  // walks; both pools need the same block size.
  if (length(line) != other.length(other_line)) return false;
  const line_block* block = first_block(line);
  const line_block* theirs = other.first_block(other_line);
  for (;; block = block->next, theirs = theirs->next) {
    if (std::memcmp(block->data, theirs->data, data_length(*block)) != 0) return false;
    if (block->length != pool_.continued()) return true;
  }
}

void line_chain::append_text(std::size_t line, std::size_t count, std::string& text) const {
  for (; count > 0; ++line, --count) {
    const line_block* block = first_block(line);
    for (;; block = block->next) {
      text.append(block->data, data_length(*block));
      if (block->length != pool_.continued()) break;
    }
  }
}

// Hashes block by block, so equal lines agree only because they are cut alike. Different lines may
// agree too: unequal fingerprints prove a difference, equal ones prove nothing.
std::uint32_t line_chain::fingerprint_of(const line_block* block) const {
  std::size_t value = 0;
  for (;; block = block->next) {
    const std::size_t piece = std::hash<std::string_view>()({block->data, data_length(*block)});
    value = (value ^ piece) * 0x100000001b3;
    if (block->length != pool_.continued()) return static_cast<std::uint32_t>(value ^ value >> 32);
  }
}

}  // namespace rq
