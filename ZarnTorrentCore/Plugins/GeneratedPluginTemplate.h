#pragma once

#include <filesystem>

#include "ZarnTorrentCore/Plugins/ExternalPluginManifest.h"

namespace zarn {

// A starter plug-in written into the plug-ins folder.
struct GeneratedPluginTemplate {
  ExternalPluginManifest manifest;
  std::filesystem::path folderURL;
};

}  // namespace zarn
