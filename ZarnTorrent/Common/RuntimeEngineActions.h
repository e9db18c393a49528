/*
 * Declares the two implementations of TorrentEngineActions, one backed by a running engine and one
 * that does nothing. Callers see the same asynchronous shape in both: an operation takes its
 * arguments by value plus a callback (Reply or Done, and for some also a Failure), returns at
 * once, and the outcome comes through the callback. The real version keeps its state behind a
 * private Impl and delivers on the Qt thread, while the silent one drops its callbacks uncalled.
 * Code written against the interface must therefore not assume that an answer will come.
 */
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "ZarnTorrent/Common/TorrentEngineActions.h"

namespace zarn {

// A forward declaration is enough because this header only takes the runtime by reference; code
// that builds the object from a real runtime needs the full type.
class EngineRuntime;

// The action models' operations on the real engine run by `runtime`, through the Qt
// bridge: every answer comes back on the Qt thread. Create and use it on that thread.
class RuntimeEngineActions final : public TorrentEngineActions {
 public:
  // `vpnToolFolders`: where the system VPN tool is looked for before the system's folders.
  explicit RuntimeEngineActions(EngineRuntime& runtime, std::vector<std::filesystem::path> vpnToolFolders = {});
  // Defined out of line because Impl is incomplete in this header: unique_ptr needs the complete
  // type at the point where it deletes it, so an inline or defaulted destructor here would not
  // compile in files that include this one.
  ~RuntimeEngineActions() override;

  void close() override;

  // Takes no Failure, so the signature gives a caller only the reply, whose optional may be empty.
  // The same goes for the other operations that list just a Reply or a Done: state that must be
  // released on an error cannot be tied to a failure callback here.
  void forceRecheck(std::string infoHashHex, Reply<std::optional<RecheckReport>> reply) override;
  void forceReannounce(std::string infoHashHex, Reply<std::optional<TrackerReannounceReport>> reply) override;
  void boostTrackersFromCatalog(std::string infoHashHex, Reply<std::int64_t> reply) override;
  // Takes both callbacks, so a caller has to handle two endings: the report through `reply`, or an
  // error through `failed`. Anything set before the call, such as a busy mark, must be cleared in
  // both.
  void moveStorage(std::string infoHashHex, std::filesystem::path destination, Reply<StorageMoveReport> reply,
                   Failure failed) override;
  void setSequentialMode(std::string infoHashHex, bool enabled, Done done) override;
  // The reply may hold no address, so check the optional before opening anything.
  void mediaStreamURL(std::string infoHashHex, std::int64_t fileIndex, std::string fileName,
                      Reply<std::optional<std::string>> reply) override;
  void injectDirectPeer(std::string infoHashHex, DirectPeerEndpoint peer, Done done) override;
  void banPeerHost(std::string host, std::string reason, Done done) override;
  void setFilePriority(std::string infoHashHex, std::int64_t fileIndex, FilePriority priority, Done done) override;
  void setAllFilePriorities(std::string infoHashHex, FilePriority priority, Done done) override;
  void addTracker(std::string infoHashHex, std::string url, Done done) override;
  void removeTracker(std::string infoHashHex, std::string url, Reply<bool> reply) override;
  // Each direction has its own optional. An empty value and 0 are different arguments here, so a
  // caller must not fold one into the other when it reads them from a form.
  void setTorrentSpeedLimits(std::string infoHashHex, std::optional<std::int64_t> downloadBytesPerSec,
                             std::optional<std::int64_t> uploadBytesPerSec, Done done) override;
  void exportTorrentData(std::string infoHashHex, Reply<std::optional<ExportedTorrent>> reply) override;
  void currentSettings(Reply<TorrentSettings> reply) override;
  void pluginSnapshots(Reply<std::vector<PluginSnapshot>> reply) override;
  void setPluginEnabled(std::string id, bool enabled, Done done) override;
  // Secrets travel in a map of their own, apart from plain values. Nothing in the types marks an
  // entry as secret otherwise, so a key put in the wrong map loses that distinction from here on.
  void updatePluginConfig(std::string id, std::map<std::string, std::string> values,
                          std::map<std::string, std::string> secrets, Reply<bool> reply) override;
  void testPlugin(std::string id, Reply<PluginTestResult> reply) override;
  void reloadExternalPlugins(Reply<std::int64_t> reply) override;
  void installPlugin(std::filesystem::path source, Reply<PluginInstallResult> reply, Failure failed) override;
  // The digest is optional: with std::nullopt the call carries nothing that a download could be
  // compared with, so a caller that knows the expected value should pass it.
  void installPluginFromRemoteURL(std::string url, std::optional<std::string> expectedSHA256,
                                  Reply<PluginInstallResult> reply, Failure failed) override;
  void fetchPluginRegistry(std::string address, Reply<PluginRegistryFeed> reply, Failure failed) override;
  void uninstallPlugin(std::string id, Done done, Failure failed) override;
  void exportPlugin(std::string id, std::filesystem::path folder, Reply<std::filesystem::path> reply,
                    Failure failed) override;
  void trustPluginExecution(std::string id, bool trusted, Done done, Failure failed) override;
  void generateTemplatePlugin(PluginTemplateKind kind, Reply<GeneratedPluginTemplate> reply, Failure failed) override;
  // Answers directly instead of through a callback, so the path is available within the same
  // statement, on the calling thread.
  [[nodiscard]] std::filesystem::path pluginsDirectory() const override;
  void syncRuntimeWithPlugins(Done done) override;
  void listVPNServices(Reply<std::vector<VPNServiceEntry>> reply) override;
  void toggleVPN(std::string serviceName, bool connect, Reply<bool> reply) override;
  void enabledSearchPluginStatuses(Reply<std::vector<ProviderSearchStatus>> reply) override;
  void discoverCatalogState(Reply<DiscoverCatalogState> reply) override;
  void syncDiscoverCatalog(bool force, Reply<DiscoverCatalogSyncResult> reply) override;
  // Takes two callbacks and also returns a handle, unlike its neighbours. `update` receives the
  // stream's pieces and `finished` carries no data, so results have to be gathered from the
  // updates. The handle is shared, so the caller and the search can each hold it.
  std::shared_ptr<SearchHandle> streamDynamicSearch(DynamicSearchRequest request,
                                                    std::function<void(SearchStreamUpdate)> update,
                                                    Done finished) override;
  void allProviders(Reply<std::vector<DynamicSearchProvider>> reply) override;
  void searchHistory(Reply<std::vector<std::string>> reply) override;
  void clearSearchHistory(Done done) override;
  void setProviderEnabled(std::string id, bool enabled, Done done) override;
  void setAllProvidersEnabled(bool enabled, Done done) override;
  void addCustomProvider(DynamicSearchProvider provider, std::string apiKey,
                         Reply<std::optional<std::string>> reply) override;
  void removeCustomProvider(std::string id, Done done) override;
  // Takes the whole provider and its key rather than an id, so one that has not been added yet can
  // be tried out. The result type is the one testPlugin uses, so both can be shown the same way.
  void testProvider(DynamicSearchProvider provider, std::string sampleQuery, std::string apiKey,
                    Reply<PluginTestResult> reply) override;
  void checkRSSFeedsDetailed(Reply<RSSCheckReport> reply) override;

 private:
  // Only named here, which keeps the bridge's details out of every file that includes this header.
  // The unique_ptr that holds it also makes the class non-copyable.
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Without an engine: nothing is answered. For view models made without these actions,
// and the base of tests' engines that answer a few operations.
class SilentEngineActions : public TorrentEngineActions {
 public:
  // The callback is a by-value parameter, so it is destroyed uncalled along with whatever it
  // captured. A view model that sets a busy flag before the call and clears it in the reply stays
  // busy with this engine. The other empty bodies behave the same way.
  void forceRecheck(std::string, Reply<std::optional<RecheckReport>>) override {}
  void forceReannounce(std::string, Reply<std::optional<TrackerReannounceReport>>) override {}
  void boostTrackersFromCatalog(std::string, Reply<std::int64_t>) override {}
  // Failure is dropped as well: silence is not reported as an error, so neither ending of the call
  // runs.
  void moveStorage(std::string, std::filesystem::path, Reply<StorageMoveReport>, Failure) override {}
  void setSequentialMode(std::string, bool, Done) override {}
  void mediaStreamURL(std::string, std::int64_t, std::string, Reply<std::optional<std::string>>) override {}
  void injectDirectPeer(std::string, DirectPeerEndpoint, Done) override {}
  void banPeerHost(std::string, std::string, Done) override {}
  void setFilePriority(std::string, std::int64_t, FilePriority, Done) override {}
  void setAllFilePriorities(std::string, FilePriority, Done) override {}
  void addTracker(std::string, std::string, Done) override {}
  void removeTracker(std::string, std::string, Reply<bool>) override {}
  void setTorrentSpeedLimits(std::string, std::optional<std::int64_t>, std::optional<std::int64_t>, Done) override {}
  void exportTorrentData(std::string, Reply<std::optional<ExportedTorrent>>) override {}
  void currentSettings(Reply<TorrentSettings>) override {}
  void pluginSnapshots(Reply<std::vector<PluginSnapshot>>) override {}
  void setPluginEnabled(std::string, bool, Done) override {}
  void updatePluginConfig(std::string, std::map<std::string, std::string>, std::map<std::string, std::string>,
                          Reply<bool>) override {}
  void testPlugin(std::string, Reply<PluginTestResult>) override {}
  void reloadExternalPlugins(Reply<std::int64_t>) override {}
  void installPlugin(std::filesystem::path, Reply<PluginInstallResult>, Failure) override {}
  void installPluginFromRemoteURL(std::string, std::optional<std::string>, Reply<PluginInstallResult>,
                                  Failure) override {}
  void fetchPluginRegistry(std::string, Reply<PluginRegistryFeed>, Failure) override {}
  void uninstallPlugin(std::string, Done, Failure) override {}
  void exportPlugin(std::string, std::filesystem::path, Reply<std::filesystem::path>, Failure) override {}
  void trustPluginExecution(std::string, bool, Done, Failure) override {}
  void generateTemplatePlugin(PluginTemplateKind, Reply<GeneratedPluginTemplate>, Failure) override {}
  // Something has to be returned here, and it is the empty path. Check empty() before joining a
  // name to it: an empty path joined with "a" is the relative path "a", which would resolve
  // against the current folder.
  [[nodiscard]] std::filesystem::path pluginsDirectory() const override { return {}; }
  void syncRuntimeWithPlugins(Done) override {}
  void listVPNServices(Reply<std::vector<VPNServiceEntry>>) override {}
  void toggleVPN(std::string, bool, Reply<bool>) override {}
  void enabledSearchPluginStatuses(Reply<std::vector<ProviderSearchStatus>>) override {}
  void discoverCatalogState(Reply<DiscoverCatalogState>) override {}
  void syncDiscoverCatalog(bool, Reply<DiscoverCatalogSyncResult>) override {}
  // The one override in this class without an inline body, so code that uses the class must link
  // the source that defines it.
  std::shared_ptr<SearchHandle> streamDynamicSearch(DynamicSearchRequest, std::function<void(SearchStreamUpdate)>,
                                                    Done) override;
  void allProviders(Reply<std::vector<DynamicSearchProvider>>) override {}
  void searchHistory(Reply<std::vector<std::string>>) override {}
  void clearSearchHistory(Done) override {}
  void setProviderEnabled(std::string, bool, Done) override {}
  void setAllProvidersEnabled(bool, Done) override {}
  void addCustomProvider(DynamicSearchProvider, std::string, Reply<std::optional<std::string>>) override {}
  void removeCustomProvider(std::string, Done) override {}
  void testProvider(DynamicSearchProvider, std::string, std::string, Reply<PluginTestResult>) override {}
  void checkRSSFeedsDetailed(Reply<RSSCheckReport>) override {}
};

}  // namespace zarn
