#pragma once

#include <filesystem>

#include "ZarnTorrentCore/Plugins/ExternalPluginManifest.h"

namespace zarn {

// The outcome of installing an external plug-in.
struct PluginInstallResult {
  ExternalPluginManifest manifest;
  std::filesystem::path installedFolder;
  // A folder for that id existed and was replaced.
  bool wasUpgrade = false;
  // The script will not run until the user approves it.
  bool requiresTrustApproval = false;

  friend bool operator==(const PluginInstallResult&, const PluginInstallResult&) = default;
};

}  // namespace zarn
