/*
 * Lists output as pieces in writing order, while the kept bytes form one sequence whose front lies
 * in the temporary and whose end lies in memory. store extends the sequence and spills the memory
 * when it is full; send_all walks the pieces and starts over.
 */
#include "platform/held_output.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <new>

#include "platform/error.h"
#include "platform/process.h"

namespace rq::platform {

bool held_output::keep(standard_stream& stream, std::string_view bytes) {
  if (bytes.empty()) return true;
  const bool joins_last =
      !pieces_.empty() && pieces_.back().stream == &stream && !pieces_.back().whole;
  try {
    // Room for the piece is made first: once store has counted the bytes, nothing may fail before
    // a piece accounts for them.
    if (!joins_last) pieces_.reserve(pieces_.size() + 1);
    if (!store(bytes)) return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (!joins_last) pieces_.push_back({&stream, 0, file()});
  pieces_.back().length += bytes.size();
  return true;
}

bool held_output::keep_whole(standard_stream& stream, file& text) {
  try {
    pieces_.reserve(pieces_.size() + 1);
  } catch (const std::bad_alloc&) {
    return false;
  }
  pieces_.push_back({&stream, 0, std::move(text)});
  return true;
}

// Bytes gather in memory; when they outgrow it, what it holds goes to the temporary in one write,
// which must have succeeded before anything more is kept. A failure keeps none of `bytes`, and
// everything kept before can still be read back.
bool held_output::store(std::string_view bytes) {
  // With 100 bytes of memory and 80 in use, 30 more send the 80 to the temporary and then fill the
  // memory from its start.
  if (bytes.size() > memory_.size() - in_memory()) {
    if (in_memory() > 0 && !spill({memory_.data(), in_memory()})) return false;
    if (bytes.size() > memory_.size()) {
      if (!spill(bytes)) return false;
      size_ += bytes.size();
      return true;
    }
  }
  bytes.copy(memory_.data() + in_memory(), bytes.size());
  size_ += bytes.size();
  return true;
}

bool held_output::spill(std::string_view bytes) {
  if (!spill_) spill_ = file::temporary();
  // write_at may merely hold the bytes back, so they count as spilled only after the flush.
  if (!spill_ || !spill_.write_at(spilled_, bytes) || !spill_.flush()) return false;
  spilled_ += bytes.size();
  return true;
}

void held_output::send_all() {
  std::uint64_t start = 0;
  for (piece& held : pieces_) {
    if (held.whole) {
      send_whole(*held.stream, held.whole);
    } else {
      send_kept(*held.stream, start, held.length);
      start += held.length;
    }
  }
  pieces_.clear();
  size_ = 0;
  spilled_ = 0;
  spill_ = file();
}

void held_output::send_kept(standard_stream& stream, std::uint64_t start, std::uint64_t length) {
  const std::uint64_t end = start + length;
  // A piece can straddle both places: with 80 bytes spilled, the range from 70 to 110 takes 10
  // from the temporary and 30 from memory.
  if (start < spilled_) {
    send_from(stream, spill_, start, std::min(end, spilled_));
    start = std::min(end, spilled_);
  }
  if (start < end) stream.send({memory_.data() + (start - spilled_), end - start});
}

void held_output::send_whole(standard_stream& stream, file& text) {
  send_from(stream, text, 0, text.size());
}

void held_output::send_from(standard_stream& stream, file& source, std::uint64_t start,
                            std::uint64_t end) {
  std::array<char, 32768> piece;
  for (std::uint64_t done = start; done < end; done += piece.size()) {
    const std::size_t count = std::min<std::uint64_t>(piece.size(), end - done);
    if (!source.read_at(done, {piece.data(), count})) {
      // A source that ends too soon leaves no error number, so EIO is given instead. The rest of
      // the range is not tried.
      stream.lose(last_error() != error_none ? last_error() : EIO);
      return;
    }
    stream.send({piece.data(), count});
  }
}

}  // namespace rq::platform
