/*
 * Builds an ordered list of paths where a tool may lie and returns the first one that is an
 * executable regular file. locate walks the full list made by candidates, while findOnSearchPath
 * tries the PATH folders alone; both judge a path with isExecutableFile. Nothing is cached, so
 * each call reads PATH and the disk afresh.
 */
#include "ZarnKit/Platform/ZarnBinaryLocator.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "ZarnKit/Foundation/Paths.h"

namespace zarn {

std::vector<std::filesystem::path> ZarnBinaryLocator::candidates(
    const std::string& name, const std::optional<std::filesystem::path>& resourcesDirectory,
    const std::vector<std::filesystem::path>& extraSearchDirectories) {
  std::vector<std::filesystem::path> list;
  if (resourcesDirectory) {
    list.push_back(*resourcesDirectory / "bin" / name);
    list.push_back(*resourcesDirectory / name);
  }
  // Order is priority: a tool in an earlier folder hides one of the same name further down.
  for (auto& dir : extraSearchDirectories) list.push_back(dir / name);
  for (const char* dir : {"/usr/local/bin", "/usr/bin", "/bin"}) list.push_back(std::filesystem::path(dir) / name);
  for (auto& dir : searchPathDirectories()) list.push_back(dir / name);
  return list;
}

std::vector<std::filesystem::path> ZarnBinaryLocator::searchPathDirectories() {
  const char* path = std::getenv("PATH");
  return paths::absoluteSearchList(path ? path : "");
}

std::optional<std::filesystem::path> ZarnBinaryLocator::findOnSearchPath(const std::string& name) {
  // A slash could lead out of the folder being tried, and an absolute name would replace it
  // altogether, since dir / "/x/tool" is "/x/tool".
  if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
  for (auto& dir : searchPathDirectories())
    if (isExecutableFile(dir / name)) return dir / name;
  return std::nullopt;
}

bool ZarnBinaryLocator::isExecutableFile(const std::filesystem::path& path) {
  struct stat st {};
  // stat follows symbolic links, so a link to a tool counts. The regular-file test is needed
  // because X_OK also succeeds on folders that may be searched.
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
