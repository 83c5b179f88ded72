// Writing a user's file anew, so that it is found either exactly as it was (bytes, mode, owner,
// group, access list and extended attributes) or holding the whole new text, and never with part
// of it, except after a stop in the middle of a copy in place.
//
// The kernel resolves the path, links and all, and the file it finds is the one written. A
// regular file with one link, of this account's, whose group and attributes the new text can
// have, is replaced: the text is made whole in an unnamed file in the file's real directory,
// given the file's permission bits (never set-id bits), group and attributes, made durable,
// linked under a fresh name that no file had, and renamed over it. A new file is made the same
// way, with the mode that the kernel gives a new file there, and linked under its name.
//
// Any other regular file is written in place, through one descriptor of the file that was looked
// at: the new text is made whole in a temporary first, the old text is kept in another, the file
// is grown to its new size before a byte of it changes, and after any failure the old text is
// written back and the file cut to its old size. A read-only file is writable only for as long as
// it takes to open it. Anything that is not a regular file (a pipe, a device) is a stream, opened
// by the path as given and written straight through.
//
// A link that leads nowhere, and a path that ends in a separator, are refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/descriptor.h"
#include "platform/file.h"
#include "platform/path.h"

namespace rq::platform {

enum class write_method { replace, in_place, stream };

// How `install` ended: which step failed, if one did. The error number says why.
enum class install_result {
  installed,
  unopened,      // the file could not be opened for writing
  no_temporary,  // no temporary for the old text; see `temporary_place`
  unwritten,     // the text could not be written; the file holds its old text
  unrestored,    // the text could not be written, nor the old one put back
  mode_unset,    // the file holds the text, but could not be given its mode
};

class whole_file {
 public:
  whole_file() = default;
  whole_file(whole_file&&) noexcept = default;
  whole_file& operator=(whole_file&&) noexcept = default;
  whole_file(const whole_file&) = delete;
  whole_file& operator=(const whole_file&) = delete;
  ~whole_file();

  // Looks at the file and makes the place for its new text. Nothing of what is there is changed.
  // Fails for a directory, a link that leads nowhere, a name that fits two files, a stream that
  // this account may not write, or when no temporary can be had; the last says `lacks_temporary`.
  static whole_file prepare(std::string_view path, lookup rule);

  explicit operator bool() const { return static_cast<bool>(text_); }
  bool lacks_temporary() const { return lacks_temporary_; }
  // The place where a temporary was looked for last.
  const std::string& temporary_place() const { return temporary_place_; }
  write_method method() const { return method_; }
  // Where the new text goes, from its start.
  file& text() { return text_; }

  // How the file is left. Without `read_only` it keeps its own write bits, and a new one has
  // those that the kernel gave it; without `time` it has the time of its writing.
  struct finish {
    std::optional<bool> read_only;
    std::optional<std::uint32_t> time;
  };

  // Puts the whole text in place. A stream is only opened here, so this may wait for a reader;
  // it takes no mode and no time.
  [[nodiscard]] install_result install(const finish& wanted);
  // After `install`: the modification time that the writing gave the file, before any other.
  std::uint32_t written_time() const { return written_time_; }
  // After `install`: the file holds the text, but the time could not be set. The error number
  // says why.
  bool time_refused() const { return time_refused_; }

 private:
  install_result replace(const finish& wanted);
  install_result write_in_place(const finish& wanted);
  install_result overwrite(int output, const file& old_text);
  // Takes the time of the writing from the file, and gives it the one wanted.
  void set_time(int number, const finish& wanted);
  install_result write_through();

  write_method method_ = write_method::replace;
  std::string target_;      // a host path: the real one of a regular file
  descriptor found_;        // the file that was looked at, when it is a regular one
  std::string draft_path_;  // the fresh name of a text that could not be made without one
  bool existed_ = false;
  unsigned mode_ = 0;  // the file's, as found
  bool lacks_temporary_ = false;
  std::string temporary_place_;
  std::uint32_t written_time_ = 0;
  bool time_refused_ = false;
  int time_error_ = 0;
  file text_;
};

}  // namespace rq::platform
