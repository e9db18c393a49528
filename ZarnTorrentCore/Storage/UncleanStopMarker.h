#pragma once

#include <filesystem>
#include <optional>

namespace zarn {

// A file in the state folder that exists while an engine runs on it. Its time is the
// moment as of which the last queue save recorded every torrent's verified pieces, so
// finding it at start says the last run ended without its shutdown (killed, crashed,
// power lost) and which files may hold pieces finished after that save. Blocking;
// failures are ignored: a marker left older only makes the next start check more.
class UncleanStopMarker {
 public:
  explicit UncleanStopMarker(std::filesystem::path file) : file_(std::move(file)) {}

  [[nodiscard]] const std::filesystem::path& file() const { return file_; }
  // The last run's save time when it did not shut down (the marker then stays as it
  // is); else marks this run as running.
  std::optional<std::filesystem::file_time_type> begin() const;
  // Every torrent's verified pieces were saved as of `at`.
  void noteSaved(std::filesystem::file_time_type at) const;
  // The run shut down after its last save.
  void end() const;

 private:
  std::filesystem::path file_;
};

}  // namespace zarn
