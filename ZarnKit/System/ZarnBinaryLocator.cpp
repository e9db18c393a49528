/*
 * Finds a command-line tool by name: candidates lists the possible paths in order of preference
 * and locate returns the first that isExecutableFile accepts. The app's own resources come first,
 * then the caller's folders, the fixed system folders and last PATH, so a bundled copy wins over
 * an installed one.
 */
#include "ZarnKit/System/ZarnBinaryLocator.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace zarn {

std::vector<std::filesystem::path> ZarnBinaryLocator::candidates(
    const std::string& name, const std::optional<std::filesystem::path>& resourcesDirectory,
    const std::vector<std::filesystem::path>& extraSearchDirectories) {
  std::vector<std::filesystem::path> list;
  if (resourcesDirectory) {
    list.push_back(*resourcesDirectory / "bin" / name);
    list.push_back(*resourcesDirectory / name);
  }
  for (auto& dir : extraSearchDirectories) list.push_back(dir / name);
  for (const char* dir : {"/usr/local/bin", "/usr/bin", "/bin"}) list.push_back(std::filesystem::path(dir) / name);
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest(path);
    while (true) {
      auto colon = rest.find(':');
      // Without a further colon this takes the whole rest. "/a::/b" gives "/a", an empty piece and
      // "/b", and the empty one is dropped.
      auto piece = rest.substr(0, colon);
      // An empty or relative entry would find tools in whatever folder we happen to be in.
      if (!piece.empty() && piece.front() == '/') list.push_back(std::filesystem::path(piece) / name);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return list;
}

bool ZarnBinaryLocator::isExecutableFile(const std::filesystem::path& path) {
  // A folder can pass the X_OK test too, hence the check for a regular file. stat follows symbolic
  // links, so a link to a program is accepted.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::filesystem::path> ZarnBinaryLocator::locate(
    const std::string& name, const std::optional<std::filesystem::path>& resourcesDirectory,
    const std::vector<std::filesystem::path>& extraSearchDirectories) {
  if (name.empty()) return std::nullopt;
  for (auto& candidate : candidates(name, resourcesDirectory, extraSearchDirectories)) {
    if (isExecutableFile(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace zarn
