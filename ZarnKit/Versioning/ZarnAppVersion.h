#pragma once

#include <optional>
#include <string>

#include "ZarnKit/Platform/ZarnBundle.h"
#include "ZarnKit/Versioning/ZarnSemVer.h"

namespace zarn {

// The running program's marketing version and build number.
struct ZarnAppVersion {
  std::string shortVersion;
  std::string buildNumber;

  [[nodiscard]] std::string tag() const { return "v" + shortVersion; }
  [[nodiscard]] std::string detailedDisplay() const { return "v" + shortVersion + " (" + buildNumber + ")"; }
  [[nodiscard]] std::optional<ZarnSemVer> semVer() const { return ZarnSemVer::parsing(shortVersion); }

  // The bundle's values, trimmed; a missing or blank one takes its fallback.
  static ZarnAppVersion current(const ZarnBundle& bundle = ZarnBundle::main(), const std::string& fallbackVersion = "1.0.0",
                                const std::string& fallbackBuild = "100");

  friend bool operator==(const ZarnAppVersion&, const ZarnAppVersion&) = default;
};

}  // namespace zarn
