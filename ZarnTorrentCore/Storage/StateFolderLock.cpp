#include "ZarnTorrentCore/Storage/StateFolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include "ZarnKit/Foundation/DecimalParsing.h"
#include "ZarnKit/Foundation/Unicode.h"

namespace zarn {
namespace fs = std::filesystem;

namespace {

std::optional<long> pidIn(int fd) {
  char buffer[32] = {};
  const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
  if (n <= 0) return std::nullopt;
  auto value = parseDecimalInteger<long>(trimWhitespaceAndNewlines(std::string_view(buffer, static_cast<std::size_t>(n))));
  if (!value || *value <= 0) return std::nullopt;
  return value;
}

}  // namespace

StateFolderLock StateFolderLock::take(const fs::path& folder) {
  StateFolderLock lock;
  std::error_code ec;
  fs::create_directories(folder, ec);
  const auto file = folder / "engine.lock";
  // Not followed: the process id is written into whatever the name leads to.
  FileDescriptor fd(::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
  // errno read at once: building the message allocates, which may change it.
  const auto sayUnlocked = [&](int error) {
    lock.message_ = "Cannot lock the state folder " + folder.string() + ": " +
                    std::generic_category().message(error) + "; running without the lock";
  };
  if (!fd) {
    sayUnlocked(errno);
    return lock;
  }
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (error == EINTR) continue;
    if (error != EWOULDBLOCK) {
      sayUnlocked(error);
      return lock;
    }
    lock.state_ = State::heldElsewhere;
    // The holder writes its id right after taking the lock: a moment is given to it.
    for (int tries = 0; tries < 20 && !(lock.holder_ = pidIn(fd.get())); ++tries)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    lock.message_ = "ZarnTorrent is already running on the state folder " + folder.string() +
                    (lock.holder_ ? " (process " + std::to_string(*lock.holder_) + ")" : std::string()) +
                    ": only one program may run the engine on it at a time. Use the running one, or quit it first.";
    return lock;
  }
  // Should this fail, the lock still holds; a second program only misses the holder's id.
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd.get(), 0) == 0) {
    const ssize_t written = ::pwrite(fd.get(), pid.data(), pid.size(), 0);
    (void)written;
  }
  lock.fd_ = std::move(fd);
  lock.state_ = State::held;
  return lock;
}

}  // namespace zarn
