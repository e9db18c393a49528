#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ZarnTorrentCore/Plugins/ExternalPluginManifest.h"

namespace zarn::QBittorrentPluginBridge {

// What detection learns of a nova3 search plug-in file.
struct DetectedPluginInfo {
  std::string id;  // "qbit-" + the file's base name, sanitised
  std::string name;
  std::optional<std::string> homepageURL;
  std::string scriptFileName;
  friend bool operator==(const DetectedPluginInfo&, const DetectedPluginInfo&) = default;
};

// A ".py" file in UTF-8 that defines search( and reports through novaprinter
// (or names supported_categories); nothing otherwise. Never throws.
std::optional<DetectedPluginInfo> inspectPythonSearchPlugin(const std::filesystem::path& file);
// The manifest that installs such a file as a script search plug-in (SHA-256 pinned
// like every script plug-in).
ExternalPluginManifest makeWrapperManifest(const DetectedPluginInfo& info);

// The nova3 compatibility program (standard-library python3): argument 1 is the
// plug-in file (the runner hands it over as /dev/fd/N), the request comes on
// standard input and the reply goes to standard output.
extern const std::string_view pythonShimSource;

// Exposed for tests: the id rule and the `name = "…"` attribute reader.
std::string sanitizeID(std::string_view raw);
std::optional<std::string> extractPythonStringAttr(std::string_view name, std::string_view text);

}  // namespace zarn::QBittorrentPluginBridge
