/*
 * Finds and kills the current user's processes that carry a given marker in their environment, as
 * read from /proc. makeProcessMarker() creates the random entry for a child's environment, and
 * killProcessesMarkedBy() later looks for exactly that entry. It scans again after each round of
 * kills, since a process may fork between being listed and being killed.
 */
#include "ZarnKit/Platform/ProcessSweep.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "ZarnKit/Foundation/Crypto.h"
#include "ZarnKit/Foundation/Encoding.h"
#include "ZarnKit/Foundation/FileDescriptor.h"

namespace zarn {
namespace {

// Whether the NUL-separated environment of `pid` holds `marker` as one entry.
bool environmentHolds(int procFd, const char* pid, std::string_view marker) {
  std::string path = std::string(pid) + "/environ";
  FileDescriptor file(::openat(procFd, path.c_str(), O_RDONLY | O_CLOEXEC));
  // A process that has already ended, or whose environment may not be read, counts as unmarked.
  if (!file) return false;
  std::string text;
  char buffer[16384];
  for (;;) {
    auto n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    // The environment of a program's start is bounded by the kernel's argument limit.
    if (text.size() > (std::size_t{8} << 20)) break;
  }
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    // Whole entries are compared, so the marker RUN=1 does not match RUN=12.
    if (std::string_view(text).substr(start, end - start) == marker) return true;
    start = end + 1;
  }
  return false;
}

std::vector<pid_t> markedProcesses(std::string_view marker) {
  std::vector<pid_t> found;
  FileDescriptor proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!proc) return found;
  // The stream takes over the descriptor it is given, so it gets a duplicate and `proc` stays
  // usable for the calls below.
  DIR* stream = ::fdopendir(::fcntl(proc.get(), F_DUPFD_CLOEXEC, 0));
  if (!stream) return found;
  const uid_t self = ::getuid();
  const pid_t own = ::getpid();
  while (auto* entry = ::readdir(stream)) {
    const char* name = entry->d_name;
    if (*name < '1' || *name > '9') continue;
    char* end = nullptr;
    const long pid = std::strtol(name, &end, 10);
    // Names that only begin with digits are turned away, and the caller is spared even if it
    // carries the marker itself.
    if (*end != '\0' || pid == own) continue;
    struct stat info {};
    if (::fstatat(proc.get(), name, &info, 0) != 0 || info.st_uid != self) continue;
    if (environmentHolds(proc.get(), name, marker)) found.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(stream);
  return found;
}

}  // namespace

std::size_t killProcessesMarkedBy(const std::string& marker) {
  std::size_t killed = 0;
  // Each pass kills what it finds; a pass that finds nothing ends the sweep.
  for (int pass = 0; pass < 50; ++pass) {
    // The limit of 50 passes keeps processes that go on forking from holding the caller forever.
    const auto found = markedProcesses(marker);
    if (found.empty()) break;
    for (const pid_t pid : found) {
      if (::kill(pid, SIGKILL) == 0) ++killed;
    }
  }
  return killed;
}

std::string makeProcessMarker(const std::string& name) {
  // 16 random bytes become 32 hex digits, which makes a clash between two runs practically
  // impossible.
  const auto bytes = secureRandomBytes(16);
  return name + "=" + hexEncode(bytes);
}

}  // namespace zarn
