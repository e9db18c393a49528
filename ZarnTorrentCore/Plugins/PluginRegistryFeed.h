#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ZarnKit/Foundation/JSONFwd.h"
#include "ZarnTorrentCore/Plugins/ExternalPluginManifest.h"

namespace zarn {

// One installable plug-in of a registry document.
struct PluginRegistryEntry {
  std::string id;
  std::string name;
  std::string version;
  std::string author;
  TorrentPluginCategory category = TorrentPluginCategory::search;
  ExternalPluginKind kind = ExternalPluginKind::torznabSearch;
  std::string descriptionEN;
  std::optional<std::string> descriptionTR;
  std::string downloadURL;
  std::optional<std::string> sha256;
  std::optional<std::string> homepageURL;

  // Every key required and of its type, category and kind among the known ones;
  // null or a missing key is an absent optional. Throws JSONDecodeError.
  static PluginRegistryEntry decode(const Json& json);
  // The same keys; absent optionals left out.
  [[nodiscard]] Json encode() const;

  friend bool operator==(const PluginRegistryEntry&, const PluginRegistryEntry&) = default;
};

struct PluginRegistryFeed {
  std::string name;
  std::optional<std::string> description;
  std::vector<PluginRegistryEntry> plugins;

  static PluginRegistryFeed decode(const Json& json);
  [[nodiscard]] Json encode() const;

  friend bool operator==(const PluginRegistryFeed&, const PluginRegistryFeed&) = default;
};

}  // namespace zarn
