#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "ZarnKit/Foundation/FileDescriptor.h"

namespace zarn {

// One engine at a time on a state folder: two would write the same queue, the same
// files and the same running mark. Held through an exclusive lock on "engine.lock" in
// the folder, open for the holder's life; the system lets go of it when the process
// ends however it ends, so a crashed engine never blocks the next one. The lock file
// names the holder's process. The command-line program never takes it.
class StateFolderLock {
 public:
  enum class State {
    held,         // this process holds the folder
    heldElsewhere,  // another process does: refuse
    unavailable,  // no lock could be made (a folder that cannot be written): run unlocked
  };

  // Tries once, without waiting; creates the folder when missing.
  static StateFolderLock take(const std::filesystem::path& folder);

  [[nodiscard]] State state() const { return state_; }
  [[nodiscard]] bool held() const { return state_ == State::held; }
  // The process holding the folder, when another does and its lock file names it.
  [[nodiscard]] std::optional<long> holder() const { return holder_; }
  // What to tell the user when the folder is held elsewhere, or why no lock was made.
  [[nodiscard]] const std::string& message() const { return message_; }

  StateFolderLock(StateFolderLock&&) noexcept = default;
  StateFolderLock& operator=(StateFolderLock&&) noexcept = default;

 private:
  StateFolderLock() = default;

  FileDescriptor fd_;
  State state_ = State::unavailable;
  std::optional<long> holder_;
  std::string message_;
};

}  // namespace zarn
