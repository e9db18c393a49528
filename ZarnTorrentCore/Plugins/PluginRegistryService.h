#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "ZarnKit/Foundation/Encoding.h"
#include "ZarnKit/Foundation/JSONFwd.h"
#include "ZarnKit/Runtime/Task.h"
#include "ZarnTorrentCore/Model/ActiveProxyConfig.h"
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

// Fetches and reads a user-supplied registry.json. Stateless.
namespace PluginRegistryService {

inline constexpr std::size_t kMaxRegistryBytes = 2'097'152;
inline constexpr double kFetchTimeout = 15;

// An http(s) address only; the body is cut while it streams just past 2 MiB.
// PluginSDKError::installFailed for the address, a status outside 2xx and an empty or
// oversized body; transport errors pass through; then parseRegistry.
Task<PluginRegistryFeed> fetchRegistry(std::string address, std::optional<ActiveProxyConfig> proxy);

// A feed object, else a bare array of entries ("Community Registry"); entries decode
// all or nothing (PluginSDKError::invalidManifest). Entries with an empty or built-in
// id, or a download address that is not http(s), are dropped; order is kept.
PluginRegistryFeed parseRegistry(ByteView data);

}  // namespace PluginRegistryService

}  // namespace zarn
