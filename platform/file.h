// An open file that keeps its own position and gathers small reads and writes.
//
// Written bytes are certain to reach the file only with `flush`, `commit` or `close`, whose results
// must be looked at. A file that is merely destroyed drops what it still holds, which is what an
// abandoned change wants. Once a write has failed, every later flush fails too.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/byte_sink.h"
#include "platform/descriptor.h"
#include "platform/path.h"

namespace rq::platform {

enum class open_mode {
  read,
  read_write,  // refused for a read-only file, also to root
  create_new,  // fails when the file exists
};

inline constexpr std::string_view fallback_temporary_place = "/tmp";

class file final : public byte_sink {
 public:
  file() = default;

  // These give a file that is not open when they fail. Opened for writing, another account's
  // file is taken over only when `role` says that it is the store's.
  static file open(std::string_view path, open_mode mode, lookup rule = lookup::exact_first,
                   file_role role = file_role::user);
  // A file that only this process can reach, gone however the process ends: it has no name, or,
  // where the file system cannot do that, a name that cannot be guessed, which it loses at once.
  // It is made in `usual_place` if it can be, else in the directory that TMPDIR names, else in
  // `fallback_temporary_place`; `place_tried_last`, if given, gets the last of these tried.
  static file temporary(std::string_view usual_place = ".",
                        std::string* place_tried_last = nullptr);
  // For use inside this layer: an open descriptor of a regular file, with its status.
  static file adopt(descriptor opened);
  // Creates a file as `create_new` does, for a copy of the bytes of `model`: from the moment it
  // exists, nobody else may read it who may not read the model (see `share_as`). With
  // `read_only`, for a model that had no write bits before this run gave it some, the file keeps
  // none either, and stays open for writing.
  static file create_new_like(std::string_view path, const file& model, bool read_only = false);

  explicit operator bool() const { return static_cast<bool>(descriptor_); }
  // False for a pipe or a device, which can only be read or written straight through.
  bool is_regular() const { return regular_; }
  std::uint64_t size() const { return size_; }
  std::uint64_t position() const { return position_; }
  void seek(std::uint64_t position) { position_ = position; }
  // As found when the file was opened.
  bool was_read_only() const { return was_read_only_; }
  std::uint32_t time_when_opened() const { return time_when_opened_; }
  // Whether the path still leads to this file, and nobody has written to it since it was opened.
  bool is_untouched() const;
  // Whether `path` leads to this very file, through whatever links. The error number stays.
  bool is_same_file(std::string_view path, lookup rule = lookup::exact_first) const;
  // Equal for two openings of one unchanged file, however its path was spelled.
  std::uint64_t fingerprint() const { return fingerprint_; }

  // Reads at the position and moves it. Gives fewer bytes than asked for only at the end.
  std::optional<std::size_t> read(std::span<char> bytes);
  // Reads exactly these bytes and leaves the position alone. Running into the end of the file is
  // a failure without an error number.
  [[nodiscard]] bool read_at(std::uint64_t position, std::span<char> bytes);

  [[nodiscard]] bool write(std::string_view bytes) override;
  // Leaves the position behind the bytes.
  [[nodiscard]] bool write_at(std::uint64_t position, std::string_view bytes);
  [[nodiscard]] bool set_size(std::uint64_t size);
  [[nodiscard]] bool set_time(std::uint32_t time);

  [[nodiscard]] bool flush();
  // Makes the bytes durable, and the directory entry too if this object created it.
  [[nodiscard]] bool commit();
  [[nodiscard]] bool close();

  // For use inside this layer: the descriptor itself, for the calls that this class does not
  // make. Whatever is held back must have been flushed.
  const descriptor& handle() const { return descriptor_; }

 private:
  struct cached_block {
    std::uint64_t start = 0;
    std::size_t length = 0;
    std::unique_ptr<char[]> bytes;
  };

  static file open_as(std::string_view path, open_mode mode, lookup rule, file_role role,
                      unsigned permissions);
  bool read_status();
  bool read_uncached(std::uint64_t position, std::span<char> bytes);
  cached_block* cache_slot(std::uint64_t start);
  bool hold_back(std::string_view bytes);
  bool write_through(std::uint64_t position, std::string_view bytes);

  descriptor descriptor_;
  std::string host_path_;
  std::uint64_t position_ = 0;
  std::uint64_t size_ = 0;  // counting the bytes held back
  std::vector<cached_block> cache_;
  std::size_t last_block_ = SIZE_MAX;  // in cache_
  std::string held_;
  std::uint64_t held_start_ = 0;
  int write_error_ = 0;
  bool regular_ = false;
  bool entry_is_new_ = false;
  bool was_read_only_ = false;
  std::uint32_t time_when_opened_ = 0;
  std::uint64_t fingerprint_ = 0;
};

}  // namespace rq::platform
