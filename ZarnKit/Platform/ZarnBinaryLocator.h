#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zarn {

// Finds a tool by file name: the application's resources ("bin/" first), the
// caller's folders, the usual system tool folders, then PATH.
class ZarnBinaryLocator {
 public:
  static std::optional<std::filesystem::path> locate(
      const std::string& name, const std::optional<std::filesystem::path>& resourcesDirectory = std::nullopt,
      const std::vector<std::filesystem::path>& extraSearchDirectories = {});

  // Every place looked at, in order, duplicates included.
  static std::vector<std::filesystem::path> candidates(
      const std::string& name, const std::optional<std::filesystem::path>& resourcesDirectory,
      const std::vector<std::filesystem::path>& extraSearchDirectories);

  // The absolute folders of PATH, in order.
  static std::vector<std::filesystem::path> searchPathDirectories();
  // A bare program name looked up on PATH alone, as exec does.
  static std::optional<std::filesystem::path> findOnSearchPath(const std::string& name);

  static bool isExecutableFile(const std::filesystem::path& path);
};

}  // namespace zarn
