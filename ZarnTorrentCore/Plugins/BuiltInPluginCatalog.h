#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZarnTorrentCore/Plugins/ExternalPluginManifest.h"
#include "ZarnTorrentCore/Plugins/PluginConfigField.h"

namespace zarn {

// One plug-in that ships with the program and needs no files on disk. Pure data:
// what it does lives with the plug-in manager and the executors.
struct BuiltInPluginSpec {
  std::string id;
  std::string name;
  std::string version;
  std::string author;
  TorrentPluginCategory category = TorrentPluginCategory::search;
  std::string descriptionEN;
  std::string descriptionTR;
  std::string symbolName;
  std::string kindLabel;
  bool defaultEnabled = false;
  std::vector<PluginPermission> permissions;
  std::vector<PluginConfigField> fields;

  friend bool operator==(const BuiltInPluginSpec&, const BuiltInPluginSpec&) = default;
};

// Built-in plug-ins the manager treats apart (proxy precedence, tunnels, probes).
inline constexpr const char* kTorPluginID = "tor-privacy-proxy";
inline constexpr const char* kTunnelPluginID = "socks5-http-proxy";
inline constexpr const char* kVPNShieldPluginID = "vpn-shield";

namespace BuiltInPluginCatalog {

// The seventeen built-in rows in display order; built once, never changed.
const std::vector<BuiltInPluginSpec>& allSpecs();
// The first row whose id equals `id` exactly (letter case counts), or null. Rows live
// as long as the program: asked on every enabled-check, so no copy is made.
const BuiltInPluginSpec* find(std::string_view id);

}  // namespace BuiltInPluginCatalog

}  // namespace zarn
