#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZarnKit/Logging/ZarnAppLogger.h"
#include "ZarnKit/Runtime/Actor.h"
#include "ZarnTorrentCore/Model/ActiveProxyConfig.h"
#include "ZarnTorrentCore/Plugins/PluginConfigFile.h"
#include "ZarnTorrentCore/Plugins/PluginInstallResult.h"
#include "ZarnTorrentCore/Plugins/PluginManagerState.h"
#include "ZarnTorrentCore/Plugins/PluginPackageManager.h"
#include "ZarnTorrentCore/Plugins/PluginSearchTargets.h"
#include "ZarnTorrentCore/Plugins/PluginSecretStore.h"
#include "ZarnTorrentCore/Plugins/PluginSnapshot.h"
#include "ZarnTorrentCore/Plugins/PluginTestResult.h"
#include "ZarnTorrentCore/Plugins/PluginProbeOptions.h"
#include "ZarnTorrentCore/Plugins/TorrentPluginEvent.h"
#include "ZarnTorrentCore/Search/DiscoverTorrentItem.h"
#include "ZarnTorrentCore/Search/ExternalPluginSearchTarget.h"

namespace zarn {

// The plug-in state of one engine: which plug-ins exist and are enabled, their
// values and secrets, approved script hashes and last test results. Every answer
// (active proxy, VPN interface, trackers, search targets) is computed afresh from
// "plugins-config.json", the secrets and the scanned plug-ins folder. Keyring
// calls, file writes and script hashing run on the blocking pool.
class TorrentPluginManager : public Actor {
 public:
  struct Options {
    // The engine's state folder; the default one when absent.
    std::optional<std::filesystem::path> baseDirectory;
    // Secrets to the system keyring (memory when false or when no keyring answers).
    bool useKeychain = true;
    // Catalogue defaults for plug-ins never configured; `useKeychain` when absent.
    std::optional<bool> enableDefaultSearchPlugins;
    std::shared_ptr<ZarnAppLogger> logger;
    // Where the built-in public search plug-ins send their requests.
    PublicSearchEndpoints searchEndpoints;
    // The machine's active interfaces (tests replace it).
    std::function<std::vector<NetworkInterfaceInfo>()> activeInterfaces;
  };

  // Reads "plugins-config.json" and scans the plug-ins folder (blocking; call it
  // off any strand, as the engine does while it is built).
  TorrentPluginManager(Executor executor, Options options);

  static constexpr const char* keychainService = "com.halvorn.zarntorrent.plugins";

  [[nodiscard]] const std::filesystem::path& pluginsDirectory() const noexcept { return pluginsDirectory_; }
  [[nodiscard]] const std::filesystem::path& configFileURL() const noexcept { return configFile_->path(); }

  Task<std::int64_t> reloadExternalPlugins();
  // Built-in plug-ins in catalogue order, then external ones by ascending id.
  Task<std::vector<PluginSnapshot>> snapshots();
  Task<std::int64_t> activePluginsCount();
  Task<bool> isEnabled(std::string id);
  Task<void> setPluginEnabled(std::string id, bool enabled);
  // True when every secret given reached the system keyring (none given: true).
  Task<bool> updatePluginConfig(std::string id, std::map<std::string, std::string> values,
                                std::map<std::string, std::string> secrets);

  Task<std::optional<ActiveProxyConfig>> activeProxyConfig();
  // What a telemetry pass shows of the plug-ins, in one visit and without the keyring.
  struct TelemetryFacts {
    std::optional<std::string> proxyLabel;
    bool proxyStrictShield = false;
    std::int64_t activePluginsCount = 0;
    std::optional<std::string> lastExitIP;
  };
  Task<TelemetryFacts> telemetryFacts();
  Task<std::optional<std::string>> vpnShieldRecommendedInterface();
  Task<std::vector<std::string>> extraTrackersFromPlugins();
  Task<std::optional<std::string>> lastExitIP();
  Task<bool> isProxyPlugin(std::string id);
  Task<std::vector<std::string>> allProxyPluginIDs();

  // Built-in targets in table order, then external ones by ascending id.
  Task<std::vector<ExternalPluginSearchTarget>> enabledSearchPluginTargets();
  // Every target at once with a limit of 30; failing targets add nothing. Never throws.
  Task<std::vector<DiscoverTorrentItem>> searchWithEnabledPlugins(std::string query);

  // Installs from a plug-in folder, "plugin.json", package or ".py" search plug-in,
  // then applies the post-install state. The package manager's errors pass through.
  Task<PluginInstallResult> installPlugin(std::filesystem::path source);
  // Downloads through the active proxy, checks the SHA-256 when one is given, installs.
  Task<PluginInstallResult> installPluginFromRemoteURL(std::string urlString, std::optional<std::string> expectedSHA256);
  // Deletes the folder, then the plug-in's secrets, configuration and test result.
  Task<void> uninstallPlugin(std::string id);
  // Packs the plug-in as "<id>.zarnplugin" in `directory`.
  Task<std::filesystem::path> exportPlugin(std::string id, std::filesystem::path directory);
  // Pins the script's current SHA-256 (approving) or clears the pin. Throws
  // PluginSDKError::notFound for an id that is not an installed external plug-in,
  // and the script's resolution or read error.
  Task<void> trustPluginExecution(std::string id, bool trusted);
  // Writes a starter plug-in into the plug-ins folder and rescans; saves no configuration.
  Task<GeneratedPluginTemplate> generateTemplatePlugin(PluginTemplateKind kind);
  // The tracker-pack template; returns its folder.
  Task<std::filesystem::path> generateSampleExternalPlugin();

  // Written by plug-in tests.
  Task<void> recordTestResult(std::string id, PluginTestResult result);
  Task<void> recordExitIP(std::string ip);

  // Values handed to plug-in processes and executors.
  Task<std::map<std::string, std::string>> resolvedNonSecretValues(std::string id);
  Task<std::map<std::string, std::string>> resolvedSecretValues(std::string id);
  Task<std::optional<std::string>> loadSecret(std::string pluginID, std::string fieldID);

  // The folder scan: valid manifests of non-built-in ids, hidden entries skipped;
  // of two folders with one id the later in name order wins. Creates the folder.
  static std::map<std::string, ExternalPluginEntry> scanExternalPlugins(const std::filesystem::path& folder);

 private:
  // Writes the configuration file from the current state (off the strand).
  Task<void> savePersistedConfigs();
  Task<PluginSecretValues> loadSecrets(std::vector<std::string> accounts);
  void applyPostInstallState(const PluginInstallResult& result, std::map<std::string, ExternalPluginEntry> scanned);
  void log(ZarnLogLevel level, std::string_view category, const std::string& message) const;

  std::filesystem::path baseDirectory_;
  std::filesystem::path pluginsDirectory_;
  std::shared_ptr<ZarnAppLogger> logger_;
  std::shared_ptr<PluginConfigFile> configFile_;
  std::uint64_t saveGeneration_ = 0;
  std::shared_ptr<PluginSecretStore> secrets_;
  PublicSearchEndpoints searchEndpoints_;
  std::function<std::vector<NetworkInterfaceInfo>()> activeInterfaces_;
  PluginManagerState state_;

  // Torrent events and plug-in tests.
 public:
  // Tells the plug-ins about one torrent event, strictly in turn: archive
  // extraction, the webhook notifier, then each enabled external webhook and hook
  // plug-in. Outcomes go to the log only; never throws.
  Task<void> dispatchEvent(TorrentPluginEvent event);
  // Runs the plug-in's live probe, enabled or not, and remembers the result under
  // its id. Never throws.
  Task<PluginTestResult> testPlugin(std::string id);
  Task<std::map<std::string, PluginTestResult>> lastTestResults();
  // Where the probes reach out to; set before the first test.
  void setProbeOptions(PluginProbeOptions options) { probeOptions_ = std::move(options); }

 private:
  using SearchProbeWork = std::function<Task<std::vector<DiscoverTorrentItem>>()>;
  static Task<PluginTestResult> runLiveSearchProbe(std::string name, SearchProbeWork work);
  Task<PluginTestResult> runProxyProbe(ActiveProxyConfig proxy);
  // Nothing for an id that is not one of the probed built-in plug-ins.
  Task<std::optional<PluginTestResult>> testBuiltInPlugin(std::string id, std::optional<ActiveProxyConfig> proxy);
  Task<PluginTestResult> testTorProxy(std::string id);
  Task<PluginTestResult> testVPNShield(std::optional<ActiveProxyConfig> proxy);
  Task<PluginTestResult> testExternalPlugin(std::string id, ExternalPluginManifest manifest,
                                            std::filesystem::path folderURL, std::optional<ActiveProxyConfig> proxy);
  Task<void> notifyBuiltInWebhook(TorrentPluginEvent event, std::optional<ActiveProxyConfig> proxy);
  Task<void> notifyExternalPlugin(std::string id, ExternalPluginEntry entry, TorrentPluginEvent event,
                                  std::optional<ActiveProxyConfig> proxy);
  // The secret of a field, else its value with `fallback` as last default.
  Task<std::string> secretOrValue(std::string id, std::string fieldID, std::string fallback);
  [[nodiscard]] std::optional<std::string> trustedScriptHash(const std::string& id) const;

  PluginProbeOptions probeOptions_;
};


}  // namespace zarn
