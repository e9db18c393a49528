#pragma once

// What a program sees of the engine: its operations, the records they exchange and the
// runtime that builds, runs and stops it. Programs include this header, not the engine's
// own, so they compile without the engine's include tree.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ZarnKit/Foundation/Encoding.h"
#include "ZarnKit/Runtime/Task.h"
#include "ZarnKit/Runtime/Time.h"
#include "ZarnTorrentCore/Metadata/DirectPeerEndpoint.h"
#include "ZarnTorrentCore/Model/ActiveProxyConfig.h"
#include "ZarnTorrentCore/Model/AddTorrentRequest.h"
#include "ZarnTorrentCore/Model/EngineTelemetrySnapshot.h"
#include "ZarnTorrentCore/Model/PluginTestResult.h"
#include "ZarnTorrentCore/Model/RSSFeedRule.h"
#include "ZarnTorrentCore/Model/TorrentOperationReports.h"
#include "ZarnTorrentCore/Model/TorrentSettings.h"
#include "ZarnTorrentCore/Plugins/GeneratedPluginTemplate.h"
#include "ZarnTorrentCore/Plugins/PluginInstallResult.h"
#include "ZarnTorrentCore/Plugins/PluginRegistryFeed.h"
#include "ZarnTorrentCore/Plugins/PluginSnapshot.h"
#include "ZarnTorrentCore/Plugins/PluginTemplateKind.h"
#include "ZarnTorrentCore/Search/DiscoverCatalogRecords.h"
#include "ZarnTorrentCore/Search/DiscoverTorrentItem.h"
#include "ZarnTorrentCore/Search/DynamicSearchRequest.h"
#include "ZarnTorrentCore/Search/ProviderSearchStatus.h"
#include "ZarnTorrentCore/Search/SearchUpdateStream.h"
#include "ZarnTorrentCore/Storage/StateFolderLock.h"

namespace zarn {

class TorrentEngine;
class TorrentPersistenceStore;
class ZarnAppLogger;
struct TorrentEngineEnvironment;

// The engine's operations. Each runs on the engine's strand and resumes the caller on
// its own executor; calling one only builds the task, so any thread may call it and
// hand the task to the executor that should await it. Torrents are addressed by their
// key (infoHashHex) as exact text.
class TorrentEngineAPI {
 public:
  virtual ~TorrentEngineAPI() = default;

  using OnTorrentCompleted = std::function<Task<void>(std::string sessionID, std::string name)>;
  using OnPluginsChanged = std::function<Task<void>()>;

  struct ExportedTorrent {
    std::string name;
    Bytes data;
  };
  struct WakeRecovery {
    std::int64_t reannounced = 0;
    bool portRefreshed = false;
    friend bool operator==(const WakeRecovery&, const WakeRecovery&) = default;
  };
  struct ExternalQueueChanges {
    std::int64_t added = 0;
    std::int64_t updated = 0;
    std::int64_t removed = 0;
    friend bool operator==(const ExternalQueueChanges&, const ExternalQueueChanges&) = default;
  };

  // Adding and state commands.
  virtual Task<TorrentSnapshot> addTorrent(AddTorrentRequest request) = 0;
  virtual Task<void> pauseTorrent(std::string infoHashHex) = 0;
  virtual Task<void> resumeTorrent(std::string infoHashHex) = 0;
  virtual Task<void> forceStartTorrent(std::string infoHashHex) = 0;
  virtual Task<void> pauseAll() = 0;
  virtual Task<void> resumeAll() = 0;
  virtual Task<void> removeTorrent(std::string infoHashHex, bool deleteData) = 0;
  virtual Task<std::int64_t> removeCompletedTorrents() = 0;
  virtual Task<std::optional<RecheckReport>> forceRecheck(std::string infoHashHex) = 0;
  virtual Task<std::optional<TrackerReannounceReport>> forceReannounce(std::string infoHashHex) = 0;
  virtual Task<StorageMoveReport> moveStorage(std::string infoHashHex, std::filesystem::path destination) = 0;

  // Per-torrent options, trackers and peers.
  virtual Task<void> setSequentialMode(std::string infoHashHex, bool enabled) = 0;
  virtual Task<void> setCategory(std::string infoHashHex, TorrentCategory category) = 0;
  virtual Task<void> setFilePriority(std::string infoHashHex, std::int64_t fileIndex, FilePriority priority) = 0;
  virtual Task<void> setAllFilePriorities(std::string infoHashHex, FilePriority priority) = 0;
  virtual Task<void> addTracker(std::string infoHashHex, std::string url) = 0;
  virtual Task<bool> removeTracker(std::string infoHashHex, std::string url) = 0;
  virtual Task<std::int64_t> boostTrackersFromCatalog(std::string infoHashHex) = 0;
  virtual Task<void> setTorrentSpeedLimits(std::string infoHashHex, std::optional<std::int64_t> downloadBytesPerSec,
                                           std::optional<std::int64_t> uploadBytesPerSec) = 0;
  virtual Task<void> moveTorrentInQueue(std::string infoHashHex, TorrentQueueMoveDirection direction) = 0;
  virtual Task<std::optional<ExportedTorrent>> exportTorrentData(std::string infoHashHex) = 0;
  virtual Task<void> injectDirectPeer(std::string infoHashHex, DirectPeerEndpoint peer) = 0;
  virtual Task<void> banPeerHost(std::string host, std::string reason) = 0;
  virtual Task<void> clearAutoBannedPeers() = 0;
  virtual Task<std::optional<std::string>> mediaStreamURL(std::string infoHashHex, std::int64_t fileIndex,
                                                          std::string fileName) = 0;

  // Settings, telemetry, ports, wake, RSS and the other program's queue changes.
  virtual Task<void> updateSettings(TorrentSettings settings) = 0;
  virtual Task<TorrentSettings> currentSettings() = 0;
  // Applies the fields that differ between `before` and `after` (a caller's edit of the
  // settings it last saw) onto the engine's settings as they are now, under the same
  // lock as every other settings writer, so what the engine set meanwhile (an interface
  // bound after a VPN switch, RSS rule status) survives; returns the result.
  virtual Task<TorrentSettings> applySettingsChanges(TorrentSettings before, TorrentSettings after) = 0;
  virtual Task<std::uint16_t> currentListenPort() = 0;
  virtual Task<void> loadConfiguredBlocklist() = 0;
  virtual Task<EngineTelemetrySnapshot> telemetrySnapshot() = 0;
  // The same pass, with the snapshot left out while its revision is `knownRevision` (0
  // knows none): a caller that polls copies and compares nothing while nothing changed.
  virtual Task<TelemetryReading> telemetrySince(std::uint64_t knownRevision) = 0;
  // The same, except that while the revision stays `knownRevision` the answer waits, the
  // pass running again every `recheck`, until one shows something new or the engine shuts
  // down: a poller of an idle engine is not woken at all.
  virtual Task<TelemetryReading> telemetryChangeSince(std::uint64_t knownRevision, Duration recheck) = 0;
  virtual Task<PortMappingProbeResult> remapIncomingPortNow() = 0;
  virtual Task<WakeRecovery> handleSystemWake(bool reprobePorts) = 0;
  virtual Task<RSSCheckReport> checkRSSFeedsDetailed() = 0;
  virtual Task<std::vector<RSSFeedItem>> checkRSSFeedsNow() = 0;
  virtual Task<ExternalQueueChanges> syncExternalQueueChangesFromDisk() = 0;

  // Plug-ins, search and the discover catalogue.
  virtual Task<std::vector<PluginSnapshot>> pluginSnapshots() = 0;
  virtual Task<void> setPluginEnabled(std::string id, bool enabled) = 0;
  // True when every secret given reached the system keyring.
  virtual Task<bool> updatePluginConfig(std::string id, std::map<std::string, std::string> values,
                                        std::map<std::string, std::string> secrets) = 0;
  virtual Task<PluginTestResult> testPlugin(std::string id) = 0;
  virtual Task<std::int64_t> reloadExternalPlugins() = 0;
  virtual Task<PluginInstallResult> installPlugin(std::filesystem::path source) = 0;
  virtual Task<PluginInstallResult> installPluginFromRemoteURL(std::string urlString,
                                                               std::optional<std::string> expectedSHA256) = 0;
  virtual Task<PluginRegistryFeed> fetchPluginRegistry(std::string address) = 0;
  virtual Task<std::vector<ProviderSearchStatus>> enabledSearchPluginStatuses() = 0;
  virtual Task<void> uninstallPlugin(std::string id) = 0;
  virtual Task<std::filesystem::path> exportPlugin(std::string id, std::filesystem::path destination) = 0;
  virtual Task<void> trustPluginExecution(std::string id, bool trusted) = 0;
  virtual Task<GeneratedPluginTemplate> generateTemplatePlugin(PluginTemplateKind kind) = 0;
  virtual Task<std::filesystem::path> generateSampleExternalPlugin() = 0;
  virtual Task<std::vector<DiscoverTorrentItem>> searchWithPlugins(std::string query) = 0;
  virtual Task<SearchUpdateStream> streamDynamicSearch(DynamicSearchRequest request) = 0;
  virtual Task<DiscoverCatalogSyncResult> syncDiscoverCatalog(bool force) = 0;
  virtual Task<DiscoverCatalogState> discoverCatalogState() = 0;
  virtual Task<std::optional<ActiveProxyConfig>> activeProxyForFetch() = 0;
  virtual Task<void> syncRuntimeWithPlugins() = 0;
};

// How a runtime builds its engine. Every field has the program's default.
struct EngineRuntimeOptions {
  // The state folder; empty: the default one under $XDG_DATA_HOME. Ignored when a store is given.
  std::filesystem::path stateDirectory;
  std::shared_ptr<TorrentPersistenceStore> store;
  // None: "settings.json" in the state folder, else the defaults.
  std::optional<TorrentSettings> initialSettings;
  // Applied to the settings read or given before the engine is made.
  std::function<void(TorrentSettings&)> adjustSettings;
  bool usePluginKeychain = true;
  // None: the process's logger of the program.
  std::shared_ptr<ZarnAppLogger> logger;
  // None: the program's endpoints and the system clock.
  std::shared_ptr<const TorrentEngineEnvironment> environment;
  // How long a shutdown may take before the program goes on without it.
  Duration shutdownLimit = std::chrono::milliseconds(2500);
  // How long the engine's context may run on after the shutdown to finish what is
  // still out (the "stopped" announces) before it is stopped.
  Duration drainLimit = std::chrono::milliseconds(1500);
};

// Builds an engine and runs it: on a thread of its own (programs and tools, `launch`),
// or on a context the caller runs (tests). Start, shutdown raced against its limit,
// and the drain of the engine's context are done the same way for every caller.
class EngineRuntime {
 public:
  // Makes the engine on the calling thread (it reads the settings and the plug-in
  // configuration: not on a strand), then runs its context on a new thread.
  static std::unique_ptr<EngineRuntime> launch(EngineRuntimeOptions options = {});
  // Makes the engine on `executor`, whose context the caller runs.
  EngineRuntime(Executor executor, EngineRuntimeOptions options = {});
  // Stops the engine's own thread when `launch` made one (see stop()).
  ~EngineRuntime();

  EngineRuntime(const EngineRuntime&) = delete;
  EngineRuntime& operator=(const EngineRuntime&) = delete;

  [[nodiscard]] Executor executor() const;
  [[nodiscard]] TorrentEngineAPI& api() const;
  [[nodiscard]] std::shared_ptr<TorrentEngineAPI> apiHandle() const;
  // The engine itself, for the core's own tests and tools.
  [[nodiscard]] std::shared_ptr<TorrentEngine> engine() const;

  // Starts the engine once (network services, the restore of the queue, the callbacks).
  Task<void> start(bool enableNetworkServices = true, bool restorePersistedQueue = true,
                   TorrentEngineAPI::OnTorrentCompleted onTorrentCompleted = nullptr,
                   TorrentEngineAPI::OnPluginsChanged onPluginsChanged = nullptr);
  // Shuts the engine down, waiting at most the shutdown limit; false when it took longer.
  // Later calls return the first call's answer without shutting down again.
  Task<bool> shutdown();

  // For a runtime with its own thread, from any other thread: shuts down (raced against
  // its limit), lets the context finish what is still out within the drain limit, and
  // joins the thread. Returns shutdown()'s answer; later calls return it again.
  bool stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  explicit EngineRuntime(std::unique_ptr<Impl> impl);
};

}  // namespace zarn
