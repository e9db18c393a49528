#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zarn {

// What a program carries with it: its version values (configured at build time)
// and the folder of its resources (language packs, release notes).
struct ZarnBundle {
  std::optional<std::string> shortVersionString;  // "CFBundleShortVersionString"
  std::optional<std::string> bundleVersion;       // "CFBundleVersion"
  std::optional<std::filesystem::path> resourcesDirectory;

  // The running program: the build's version constants, and the first existing of
  // <executable folder>/Resources and <executable folder>/../share/zarntorrent.
  static const ZarnBundle& main();

  // The file "<name>.<extension>" among the resources, when it exists.
  [[nodiscard]] std::optional<std::filesystem::path> resource(const std::string& name,
                                                              const std::string& extension) const;
};

}  // namespace zarn
