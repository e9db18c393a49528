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
#include "ZarnTorrentCore/Plugins/PluginRegistryFeed.h"

namespace zarn {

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
