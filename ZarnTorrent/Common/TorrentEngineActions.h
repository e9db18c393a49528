#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ZarnKit/Foundation/Encoding.h"
#include "ZarnTorrentCore/Engine/EngineAPI.h"
#include "ZarnTorrentCore/Engine/ProgramEngineServices.h"

namespace zarn {

// The engine operations of the inspector, search, plug-in, VPN and RSS actions, beside
// TorrentEngineClient's: each answers once on the Qt thread (or never, once closed).
// Failures carry the error's description as the user sees it.
class TorrentEngineActions {
 public:
  template <typename T>
  using Reply = std::function<void(T)>;
  using Done = std::function<void()>;
  using Failure = std::function<void(std::string message)>;

  using ExportedTorrent = TorrentEngineAPI::ExportedTorrent;

  virtual ~TorrentEngineActions() = default;
  virtual void close() {}

  // Inspector.
  virtual void forceRecheck(std::string infoHashHex, Reply<std::optional<RecheckReport>> reply) = 0;
  virtual void forceReannounce(std::string infoHashHex, Reply<std::optional<TrackerReannounceReport>> reply) = 0;
  virtual void boostTrackersFromCatalog(std::string infoHashHex, Reply<std::int64_t> reply) = 0;
  virtual void moveStorage(std::string infoHashHex, std::filesystem::path destination, Reply<StorageMoveReport> reply,
                           Failure failed) = 0;
  virtual void setSequentialMode(std::string infoHashHex, bool enabled, Done done) = 0;
  virtual void mediaStreamURL(std::string infoHashHex, std::int64_t fileIndex, std::string fileName,
                              Reply<std::optional<std::string>> reply) = 0;
  virtual void injectDirectPeer(std::string infoHashHex, DirectPeerEndpoint peer, Done done) = 0;
  virtual void banPeerHost(std::string host, std::string reason, Done done) = 0;
  virtual void setFilePriority(std::string infoHashHex, std::int64_t fileIndex, FilePriority priority, Done done) = 0;
  virtual void setAllFilePriorities(std::string infoHashHex, FilePriority priority, Done done) = 0;
  virtual void addTracker(std::string infoHashHex, std::string url, Done done) = 0;
  virtual void removeTracker(std::string infoHashHex, std::string url, Reply<bool> reply) = 0;
  virtual void setTorrentSpeedLimits(std::string infoHashHex, std::optional<std::int64_t> downloadBytesPerSec,
                                     std::optional<std::int64_t> uploadBytesPerSec, Done done) = 0;
  virtual void exportTorrentData(std::string infoHashHex, Reply<std::optional<ExportedTorrent>> reply) = 0;

  // Settings as the engine holds them now (RSS status, a plug-in's adopted interface).
  virtual void currentSettings(Reply<TorrentSettings> reply) = 0;

  // Plug-ins.
  virtual void pluginSnapshots(Reply<std::vector<PluginSnapshot>> reply) = 0;
  virtual void setPluginEnabled(std::string id, bool enabled, Done done) = 0;
  // Answers whether every secret reached the system keyring.
  virtual void updatePluginConfig(std::string id, std::map<std::string, std::string> values,
                                  std::map<std::string, std::string> secrets, Reply<bool> reply) = 0;
  virtual void testPlugin(std::string id, Reply<PluginTestResult> reply) = 0;
  virtual void reloadExternalPlugins(Reply<std::int64_t> reply) = 0;
  virtual void installPlugin(std::filesystem::path source, Reply<PluginInstallResult> reply, Failure failed) = 0;
  virtual void installPluginFromRemoteURL(std::string url, std::optional<std::string> expectedSHA256,
                                          Reply<PluginInstallResult> reply, Failure failed) = 0;
  virtual void fetchPluginRegistry(std::string address, Reply<PluginRegistryFeed> reply, Failure failed) = 0;
  virtual void uninstallPlugin(std::string id, Done done, Failure failed) = 0;
  // Writes "<id>.zarnplugin" into `folder`; answers the archive's path.
  virtual void exportPlugin(std::string id, std::filesystem::path folder, Reply<std::filesystem::path> reply,
                            Failure failed) = 0;
  virtual void trustPluginExecution(std::string id, bool trusted, Done done, Failure failed) = 0;
  virtual void generateTemplatePlugin(PluginTemplateKind kind, Reply<GeneratedPluginTemplate> reply,
                                      Failure failed) = 0;
  [[nodiscard]] virtual std::filesystem::path pluginsDirectory() const = 0;
  virtual void syncRuntimeWithPlugins(Done done) = 0;

  // System VPN services (run off the Qt thread).
  virtual void listVPNServices(Reply<std::vector<VPNServiceEntry>> reply) = 0;
  virtual void toggleVPN(std::string serviceName, bool connect, Reply<bool> reply) = 0;

  // Search and the discover catalogue.
  virtual void enabledSearchPluginStatuses(Reply<std::vector<ProviderSearchStatus>> reply) = 0;
  virtual void discoverCatalogState(Reply<DiscoverCatalogState> reply) = 0;
  virtual void syncDiscoverCatalog(bool force, Reply<DiscoverCatalogSyncResult> reply) = 0;
  // Runs a search: `update` gets every update until the last (isComplete, or the stream's
  // end, then `finished`). Cancelling the returned handle stops the search; nothing more arrives.
  class SearchHandle {
   public:
    virtual ~SearchHandle() = default;
    virtual void cancel() = 0;
  };
  virtual std::shared_ptr<SearchHandle> streamDynamicSearch(DynamicSearchRequest request,
                                                            std::function<void(SearchStreamUpdate)> update,
                                                            Done finished) = 0;
  virtual void allProviders(Reply<std::vector<DynamicSearchProvider>> reply) = 0;
  virtual void searchHistory(Reply<std::vector<std::string>> reply) = 0;
  virtual void clearSearchHistory(Done done) = 0;
  virtual void setProviderEnabled(std::string id, bool enabled, Done done) = 0;
  virtual void setAllProvidersEnabled(bool enabled, Done done) = 0;
  // Answers the keyring's refusal when a typed key could not be kept there.
  virtual void addCustomProvider(DynamicSearchProvider provider, std::string apiKey,
                                 Reply<std::optional<std::string>> reply) = 0;
  virtual void removeCustomProvider(std::string id, Done done) = 0;
  virtual void testProvider(DynamicSearchProvider provider, std::string sampleQuery, std::string apiKey,
                            Reply<PluginTestResult> reply) = 0;

  // RSS.
  virtual void checkRSSFeedsDetailed(Reply<RSSCheckReport> reply) = 0;
};

}  // namespace zarn
