/*
 * Describes the running program once, on the first call of main(), and then looks up resource
 * files in the folder found there.
 */
#include "ZarnKit/Platform/ZarnBundle.h"

#include "ZarnKit/Foundation/BuildInfo.h"

namespace zarn {

const ZarnBundle& ZarnBundle::main() {
  static const ZarnBundle bundle = [] {
    ZarnBundle b;
    b.shortVersionString = build::kVersion;
    b.bundleVersion = build::kBuild;
    std::error_code ec;
    // When the link cannot be read, resourcesDirectory stays empty and resource() finds nothing.
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
      auto folder = exe.parent_path();
      for (auto candidate : {folder / "Resources", folder / ".." / "share" / "zarntorrent"}) {
        if (std::filesystem::is_directory(candidate, ec)) {
          // Folds the ".." by text alone: "/opt/bin/../share/zarntorrent" becomes
          // "/opt/share/zarntorrent".
          b.resourcesDirectory = candidate.lexically_normal();
          break;
        }
      }
    }
    return b;
  }();
  return bundle;
}

std::optional<std::filesystem::path> ZarnBundle::resource(const std::string& name, const std::string& extension) const {
  if (!resourcesDirectory) return std::nullopt;
  // An empty extension adds no dot, so the name is used as it is.
  auto file = *resourcesDirectory / (extension.empty() ? name : name + "." + extension);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  return file;
}

}  // namespace zarn
