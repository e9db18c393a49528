#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ZarnTorrentCore/Model/ActiveProxyConfig.h"
#include "ZarnTorrentCore/Network/NetworkInterfaceMonitor.h"
#include "ZarnTorrentCore/Plugins/BuiltInPluginCatalog.h"
#include "ZarnTorrentCore/Plugins/ExternalPluginManifest.h"
#include "ZarnTorrentCore/Plugins/PersistedPluginConfig.h"
#include "ZarnTorrentCore/Plugins/PluginInstallResult.h"
#include "ZarnTorrentCore/Plugins/PluginSnapshot.h"
#include "ZarnTorrentCore/Plugins/PluginTestResult.h"

namespace zarn {

// One external plug-in found by the folder scan.
struct ExternalPluginEntry {
  ExternalPluginManifest manifest;
  std::filesystem::path folderURL;
  friend bool operator==(const ExternalPluginEntry&, const ExternalPluginEntry&) = default;
};

// Secret values by account ("<pluginID>:<fieldID>"), only the non-empty ones:
// what the keyring gave for the accounts one answer needs.
using PluginSecretValues = std::map<std::string, std::string>;

// The script hashes an external snapshot compares with the approved ones, by
// plug-in id; absent when the script could not be resolved or read.
using PluginScriptHashes = std::map<std::string, std::optional<std::string>>;

// "<pluginID>:<fieldID>".
std::string pluginSecretAccount(std::string_view pluginID, std::string_view fieldID);
// A toggle value is on when its lower-cased text is "true", "1" or "yes".
bool isToggleOn(std::string_view value);
// The text trimmed of white space and line breaks, none when nothing is left.
std::optional<std::string> nilIfEmpty(std::string_view text);

// The plug-in manager's state as plain data, with every answer that is computed
// from it. The manager keeps one on its strand and hands copies to the blocking
// pool, where the answers that need secrets, hashes or interfaces are computed.
struct PluginManagerState {
  bool enableDefaultSearchPlugins = true;
  std::map<std::string, PersistedPluginConfig> persistedConfigs;
  // Keyed by id, so iteration is the ascending id order used wherever none is fixed.
  std::map<std::string, ExternalPluginEntry> externalManifests;
  std::map<std::string, PluginTestResult> lastTestResults;
  std::optional<std::string> lastDetectedExitIP;

  // Saved flag, else (with defaults on) the catalogue's default, else false.
  [[nodiscard]] bool isEnabled(const std::string& id) const;
  [[nodiscard]] std::vector<PluginConfigField> fieldsForPlugin(const std::string& id) const;
  // A stored value (even empty), else the declared default, else `fallback`.
  [[nodiscard]] std::string value(const std::string& id, const std::string& fieldID,
                                  const std::string& fallback) const;
  [[nodiscard]] std::map<std::string, std::string> resolvedNonSecretValues(const std::string& id) const;
  [[nodiscard]] std::map<std::string, std::string> resolvedSecretValues(const std::string& id,
                                                                        const PluginSecretValues& secrets) const;
  // Accounts of the declared secret fields of one plug-in, or of every known plug-in.
  [[nodiscard]] std::vector<std::string> secretAccounts(const std::string& id) const;
  [[nodiscard]] std::vector<std::string> allSecretAccounts() const;
  [[nodiscard]] std::int64_t activePluginsCount() const;

  [[nodiscard]] bool isProxyPlugin(const std::string& id) const;
  [[nodiscard]] std::vector<std::string> allProxyPluginIDs() const;
  // The secrets activeProxyConfig may read.
  [[nodiscard]] std::vector<std::string> proxySecretAccounts() const;
  // First match wins: Tor, the proxy tunnel, the first enabled external proxy plug-in.
  // An enabled one without a host or with port 0 stays the answer (fail closed).
  [[nodiscard]] std::optional<ActiveProxyConfig> activeProxyConfig(const PluginSecretValues& secrets) const;
  [[nodiscard]] std::optional<std::string> vpnShieldRecommendedInterface(
      const std::vector<NetworkInterfaceInfo>& activeInterfaces) const;
  [[nodiscard]] std::vector<std::string> extraTrackersFromPlugins() const;

  // The configuration an installed plug-in receives: a script needing trust loses
  // its approval; a first install enables it unless it is a proxy or needs trust.
  void applyPostInstallState(const PluginInstallResult& result);

  // Enabling a proxy plug-in switches off every other saved, enabled one.
  void setPluginEnabled(const std::string& id, bool enabled);
  // Stores the non-secret values; returns the trimmed secrets to store (empty: delete).
  std::map<std::string, std::string> applyConfigUpdate(const std::string& id,
                                                       const std::map<std::string, std::string>& values,
                                                       const std::map<std::string, std::string>& secrets);

  [[nodiscard]] std::vector<PluginSnapshot> snapshots(const PluginSecretValues& secrets,
                                                      const PluginScriptHashes& scriptHashes,
                                                      const std::vector<NetworkInterfaceInfo>& interfaces) const;
  // External plug-ins whose approved script the snapshots must hash.
  [[nodiscard]] std::vector<std::string> idsNeedingScriptHash() const;
};

}  // namespace zarn
