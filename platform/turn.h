// Taking turns at the storage directory.
//
// The journal assumes that a set state byte means a run that is dead. That holds only while no two
// runs work in the store at once, so every touch of the store happens inside a turn: shared for
// reading, exclusive for changing. A turn is an advisory lock on the directory itself; it leaves no
// file behind and ends with the process. Turns nest. Without the directory there is no turn.
//
// Nothing that may wait for a reader happens in a turn: while one is held, the standard streams
// are held too (platform/process.h), and they go out when the outermost turn is let go.
#pragma once

#include <string>
#include <string_view>

namespace rq::platform {

enum class turn_kind { none, shared, exclusive };

class turn {
 public:
  // Waits until the turn is free. Going from shared to exclusive and back lets other runs in, so
  // whatever was read before must be read again.
  turn(std::string_view directory, turn_kind kind);
  turn(const turn&) = delete;
  turn& operator=(const turn&) = delete;
  ~turn();

  // For a reader that found something to repair: makes this turn exclusive if that is possible
  // now, and otherwise steps back for a moment and gives false. The reader then looks again, since
  // another one may have done the repair and gone on to hold its shared turn for a long time.
  [[nodiscard]] bool try_exclusive();

 private:
  turn_kind outer_kind_;
};

// Lets go of the turn before its scope ends, for a run that has closed every file of the store and
// has only slow work left, such as writing to a reader who may never read. For the outermost turn.
// What the run wrote meanwhile goes out here.
void leave_turn();

bool holds_exclusive_turn(const std::string& host_directory);

}  // namespace rq::platform
