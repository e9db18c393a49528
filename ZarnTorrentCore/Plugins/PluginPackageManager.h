#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "ZarnKit/Runtime/Task.h"
#include "ZarnTorrentCore/Model/ActiveProxyConfig.h"
#include "ZarnTorrentCore/Plugins/ExternalPluginManifest.h"
#include "ZarnTorrentCore/Plugins/GeneratedPluginTemplate.h"
#include "ZarnTorrentCore/Plugins/PluginInstallResult.h"
#include "ZarnTorrentCore/Plugins/PluginTemplateKind.h"

namespace zarn {

// Puts plug-in folders into the plug-ins folder and takes them out. Every package
// is hostile until proven otherwise: archives are listed before they are unpacked,
// the staged tree is audited, the manifest validated, and only then is the folder
// moved into place. Failures throw PluginSDKError, or std::system_error /
// std::filesystem::filesystem_error from the file system.
class PluginPackageManager {
 public:
  static constexpr std::size_t kMaxBundleItems = 200;
  static constexpr std::uint64_t kMaxBundleBytes = 26'214'400;  // 25 MiB
  static constexpr std::size_t kMaxDownloadBytes = 15'728'640;  // 15 MiB
  static constexpr double kDownloadTimeoutSeconds = 20;

  // The ids of the built-in plug-ins, which no added plug-in may take.
  static const std::set<std::string>& reservedBuiltInIDs();

  // Installs from a plug-in folder, a "plugin.json" (its folder), a ".zarnplugin" /
  // ".zip" package or a nova3 ".py" search plug-in into `pluginsFolder`/<id>.
  // Blocking; an existing plug-in of that id is kept until the new one is in place.
  static PluginInstallResult installPlugin(const std::filesystem::path& source,
                                           const std::filesystem::path& pluginsFolder);
  // Downloads a package (http or https, through the proxy, at most 15 MiB) and
  // installs it. A script plug-in that arrived over plain http needs `expectedSHA256`.
  static Task<PluginInstallResult> installPluginFromRemoteURL(std::string url,
                                                              std::optional<std::string> expectedSHA256,
                                                              std::filesystem::path pluginsFolder,
                                                              std::optional<ActiveProxyConfig> proxy);

  // Packs the plug-in folder (itself as the archive's top folder; regular files and
  // folders only) as a standard zip at `to`, with ".zarnplugin" appended unless `to`
  // already ends in ".zarnplugin" or ".zip". Returns the archive's path.
  static std::filesystem::path exportPlugin(const std::filesystem::path& folderURL,
                                            const ExternalPluginManifest& manifest, const std::filesystem::path& to);

  // Deletes one direct child of the plug-ins folder (a link there is removed, never
  // followed). Anything else is refused.
  static void uninstallPlugin(const std::filesystem::path& folderURL, const std::filesystem::path& pluginsFolder);

  // A ".zarnplugin" / ".zip" file that lists "plugin.json" at its top or one folder
  // down. Never throws.
  static bool isZipContainingPluginManifest(const std::filesystem::path& file) noexcept;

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
