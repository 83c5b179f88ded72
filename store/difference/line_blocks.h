// How a comparison keeps the lines that it must hold: the lines of a changed region, the
// candidates of its search and the lines that follow them.
//
// A held line is a run of fixed-size blocks, so that a long line costs no more than its bytes and
// nothing is ever moved. Blocks come in chunks and go back on a free list when their line is let
// go; a chunk lives as long as the pool. Each file's lines are numbered through a directory of slot
// pages, which also sets the most lines that one region may hold.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rq {

struct line_block {
  line_block* next = nullptr;
  // The bytes held, or the pool's `block_size` + 1 for a full block whose line goes on.
  std::uint16_t length = 0;
  char* data = nullptr;  // room for `block_size` bytes, in the block's chunk
};

// The blocks of both files of one comparison. Its functions throw `std::bad_alloc` when a chunk
// cannot be had.
class line_block_pool {
 public:
  line_block_pool(std::size_t block_size, std::size_t blocks_per_chunk);

  std::size_t block_size() const { return block_size_; }
  std::uint16_t continued() const { return static_cast<std::uint16_t>(block_size_ + 1); }
  std::size_t chunk_count() const { return chunk_list_.size(); }

  // A chain of `count` new blocks, each with length 0. Either all of them or none.
  line_block* take_line_blocks(std::size_t count);
  // The blocks from `first` through `last`, linked in that order, become free.
  void give_back(line_block* first, line_block* last);
  // Frees every chunk. No block may be in use.
  void release();

 private:
  struct block_chunk {
    std::unique_ptr<char[]> bytes;
    std::unique_ptr<line_block[]> blocks;
  };

  void add_chunk();

  std::size_t block_size_;
  std::size_t blocks_per_chunk_;
  std::vector<block_chunk> chunk_list_;
  line_block* free_block_list_ = nullptr;  // the most recently freed first
  std::size_t free_count_ = 0;
};

// The numbered slots of one file's held lines. Its pages are taken in order as they are first
// needed, and kept for the comparisons that follow; the directory also sets the most lines that one
// changed region may hold.
class slot_directory {
 public:
  static constexpr std::size_t slots_per_page = 128;
  static constexpr std::size_t page_count = 256;
  static constexpr std::size_t most_lines = slots_per_page * page_count;

  struct slot {
    line_block* first = nullptr;
    std::uint32_t length = 0;
    std::uint64_t position = 0;
  };

  // Takes the slot's page when it has none yet. Throws `std::bad_alloc` when it cannot be had.
  slot& get_line_slot(std::size_t number);

  slot& operator[](std::size_t number) {
    return (*pages_[number / slots_per_page])[number % slots_per_page];
  }
  const slot& operator[](std::size_t number) const {
    return (*pages_[number / slots_per_page])[number % slots_per_page];
  }
  // One for each slot, kept apart so that the search can run through them quickly.
  std::span<std::uint32_t> fingerprints() { return fingerprints_; }
  std::span<const std::uint32_t> fingerprints() const { return fingerprints_; }

  // Frees every page. No slot may be in use.
  void release();

 private:
  using page = std::array<slot, slots_per_page>;

  std::array<std::unique_ptr<page>, page_count> pages_;
  std::vector<std::uint32_t> fingerprints_;
};

// What the comparisons of a run share, one comparison at a time: the blocks of captured lines, and
// a directory of slots for each of the two files.
struct comparison_memory {
  comparison_memory(std::size_t block_size, std::size_t blocks_per_chunk)
      : blocks(block_size, blocks_per_chunk) {}

  // Frees the blocks and the pages between two comparisons; the next one takes them again as it
  // needs them. After a comparison that ran out of memory they are all the memory there is, and
  // what comes next needs it more.
  void release() {
    blocks.release();
    slot_directory_a.release();
    slot_directory_b.release();
  }

  line_block_pool blocks;
  slot_directory slot_directory_a;  // of the first file
  slot_directory slot_directory_b;  // of the second
};

// The held lines of one file, in the order of the file, numbered from 0. Line 0 is the first that
// has not been let go.
class line_chain {
 public:
  static constexpr std::size_t most_lines = slot_directory::most_lines;

  line_chain(line_block_pool& pool, slot_directory& slots) : pool_(pool), slots_(slots) {}
  line_chain(const line_chain&) = delete;
  line_chain& operator=(const line_chain&) = delete;
  ~line_chain() { release_front(size()); }

  std::size_t size() const { return next_slot_ - first_slot_; }

  // The slot of the next line, which a new line needs first. Throws `std::bad_alloc` when a page
  // of slots cannot be had, and must not be asked for a line beyond `most_lines`.
  slot_directory::slot& get_line_slot();

  // A line is added in pieces: it starts at `position` in its file, takes its bytes, and is
  // finished before anything else is done with the chain. A failure to find blocks throws
  // `std::bad_alloc` and changes nothing.
  void start_line(std::uint64_t position);
  void append_line_bytes(std::string_view bytes);
  void finish_line();
  // Gives back the last line, which must be the one added last.
  void discard_last_line();
  // The three steps in one.
  void append(std::string_view line, std::uint64_t position);

  // Lets go of the first lines.
  void release_front(std::size_t count);

  std::size_t length(std::size_t line) const { return slot_of(line).length; }
  // Of every line held, in order; kept apart so that the search can run through them quickly.
  std::span<const std::uint32_t> fingerprints() const {
    return slots_.fingerprints().subspan(first_slot_, size());
  }
  std::uint64_t position(std::size_t line) const { return slot_of(line).position; }
  const line_block* first_block(std::size_t line) const { return slot_of(line).first; }

  // Gives the line's bytes to `piece`, a block at a time, for as long as it returns true.
  template <typename Piece>
  bool for_each_piece(std::size_t line, Piece&& piece) const {
    for (const line_block* block = first_block(line);; block = block->next) {
      if (!piece(std::string_view(block->data, data_length(*block)))) return false;
      if (block->length != pool_.continued()) return true;
    }
  }

  bool holds(std::size_t line, std::string_view text) const;
  bool same_line(std::size_t line, const line_chain& other, std::size_t other_line) const;
  // Adds the text of lines `line` to `line + count - 1` to `text`.
  void append_text(std::size_t line, std::size_t count, std::string& text) const;

 private:
  using slot = slot_directory::slot;

  slot& slot_at(std::size_t number) { return slots_[number]; }
  const slot& slot_of(std::size_t line) const { return slots_[first_slot_ + line]; }
  line_block* last_block(std::size_t line);
  // The same value for equal lines, which are cut into blocks at the same places.
  std::uint32_t fingerprint_of(const line_block* block) const;
  std::size_t data_length(const line_block& block) const {
    return block.length > pool_.block_size() ? pool_.block_size() : block.length;
  }
  void renumber_from_zero();

  line_block_pool& pool_;
  slot_directory& slots_;
  std::size_t first_slot_ = 0;
  std::size_t next_slot_ = 0;
  line_block* tail_ = nullptr;
  line_block* tail_before_last_line_ = nullptr;
};

}  // namespace rq
