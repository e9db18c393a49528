#include "ZarnTorrentCore/Storage/UncleanStopMarker.h"

#include <fcntl.h>
#include <unistd.h>

namespace zarn {

namespace fs = std::filesystem;

std::optional<fs::file_time_type> UncleanStopMarker::begin() const {
  std::error_code error;
  if (fs::is_regular_file(fs::symlink_status(file_, error))) {
    // Left as it is: until this run saves, the queue on disk is still that save's.
    const auto time = fs::last_write_time(file_, error);
    if (!error) return time;
  }
  const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd >= 0) ::close(fd);
  return std::nullopt;
}

void UncleanStopMarker::noteSaved(fs::file_time_type at) const {
  std::error_code error;
  if (!fs::is_regular_file(fs::symlink_status(file_, error))) return;
  // Never moved back: saves may end out of the order they began in.
  const auto current = fs::last_write_time(file_, error);
  if (!error && current >= at) return;
  fs::last_write_time(file_, at, error);
}

void UncleanStopMarker::end() const {
  std::error_code error;
  fs::remove(file_, error);
}

}  // namespace zarn
