#pragma once

#include <filesystem>

#include "ZarnTorrentCore/Plugins/ExternalPluginManifest.h"
#include "ZarnTorrentCore/Plugins/PluginTemplateKind.h"

namespace zarn {

// A starter plug-in written into the plug-ins folder.
struct GeneratedPluginTemplate {
  ExternalPluginManifest manifest;
  std::filesystem::path folderURL;
};

class PluginPackageManager {
 public:
  // Writes the template's folder (its id) with "plugin.json" and, for the script
  // kinds, the script marked 0755. Regenerating replaces those files and leaves
  // others alone. File-system errors propagate (std::system_error).
  static GeneratedPluginTemplate generateTemplate(PluginTemplateKind kind, const std::filesystem::path& pluginsFolder);

  // The manifest a template writes and its script's exact contents (empty for
  // the kinds without a script).
  static ExternalPluginManifest templateManifest(PluginTemplateKind kind);
  static std::string_view templateScript(PluginTemplateKind kind) noexcept;
};

}  // namespace zarn
