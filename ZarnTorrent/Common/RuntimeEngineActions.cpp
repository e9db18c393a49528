/*
 * Lets Qt code call the asynchronous engine through plain callbacks. Nearly every action builds an
 * engine task and hands it to Impl::run, which starts it on the runtime's executor under one
 * shared owner object; the result then comes back to the reply on the Qt thread. Destroying that
 * owner, by close() or with the object, cancels what is out, and later calls start nothing. A
 * search differs in that it sends many updates before it finishes and returns a handle to cancel
 * it alone.
 */
#include "ZarnTorrent/Common/RuntimeEngineActions.h"

#include <QObject>

#include <exception>

#include "ZarnKitUI/Bridge/QtDispatcher.h"
#include "ZarnKitUI/Bridge/QtTask.h"
#include "ZarnTorrentCore/Engine/EngineAPI.h"
#include "ZarnTorrentCore/Engine/ProgramEngineServices.h"
#include "ZarnTorrentCore/Metadata/TorrentError.h"

namespace zarn {
namespace {

// Named coroutines rather than capturing lambdas (g++ 12 and coroutine closures).
Task<void> consumeSearch(std::shared_ptr<TorrentEngineAPI> api, DynamicSearchRequest request, Dispatcher toQt,
                         std::function<void(SearchStreamUpdate)> update) {
  // The coroutine's frame holds its own `api` pointer, so the engine API stays alive while the
  // search is suspended, whoever else lets go of it.
  auto stream = co_await api->streamDynamicSearch(std::move(request));
  // An empty `next` is the end of the stream. The coroutine then returns, which is what leads to
  // the search's `finished` callback.
  while (auto next = co_await stream.next()) {
    // Both captures are by value, as the posted call may run after this loop has moved on or
    // ended. `update` is copied because the next item needs it too; the item is moved because
    // nothing here reads it again.
    toQt([update, item = std::move(*next)] { update(item); });
  }
}

// The handle of a search that was started. It holds only that search's task, so a cancel leaves
// the owner's other calls running.
class RunningSearch final : public TorrentEngineActions::SearchHandle {
 public:
  explicit RunningSearch(TaskHandle task) : task_(std::move(task)) {}
  void cancel() override { task_.cancel(); }

 private:
  TaskHandle task_;
};

// A handle with no search behind it, for when none can start: the caller still gets a non-null
// handle and can cancel it as usual.
class EndedSearch final : public TorrentEngineActions::SearchHandle {
 public:
  void cancel() override {}
};

}  // namespace

// The state shared by the actions. A null `owner` is the closed state; there is no separate flag,
// and nothing sets the owner again.
struct RuntimeEngineActions::Impl {
  // Held by reference, so the runtime must outlive this object. That holds after close() too,
  // because the actions reach for the API before run() looks at the owner.
  EngineRuntime& runtime;
  // Given to both VPN calls, so listing and toggling work from the same folders.
  std::vector<std::filesystem::path> vpnToolFolders;
  // Owns every call that is out: destroyed, it cancels them all.
  std::unique_ptr<QObject> owner = std::make_unique<QObject>();

  TorrentEngineAPI& api() { return runtime.api(); }

  // Starts `task` under `owner`, with `onValue` for its result. An action that passes no `failed`
  // has no way to report an error: its caller sees neither a reply nor a message, so it must not
  // count on the reply to end a waiting state.
  template <typename T, typename OnValue>
  TaskHandle run(Task<T> task, OnValue onValue, Failure failed = {}) {
    // Once closed, the task is dropped rather than started, neither callback runs, and the
    // returned handle is empty.
    if (!owner) return {};
    std::function<void(std::exception_ptr)> onError;
    // Callers get the error described, not the exception itself. `onError` stays empty without a
    // `failed`, since a wrapper around an empty function would throw when called.
    if (failed) onError = [failed](std::exception_ptr error) { failed(describeError(error)); };
    return startOnExecutor(owner.get(), runtime.executor(), std::move(task), std::move(onValue), std::move(onError));
  }
};

// Impl is an aggregate: the braces fill its first two members and `owner` takes its default, so a
// new object starts out open.
RuntimeEngineActions::RuntimeEngineActions(EngineRuntime& runtime, std::vector<std::filesystem::path> vpnToolFolders)
    : impl_(std::make_unique<Impl>(Impl{runtime, std::move(vpnToolFolders)})) {}
// Defaulted here, where Impl is a complete type and can be deleted. Its owner goes with it, so
// destruction also cancels the calls still out.
RuntimeEngineActions::~RuntimeEngineActions() = default;

// Can be called twice, as resetting an empty pointer does nothing. Callers waiting for a reply are
// not told: after this, neither their reply nor their failure callback comes.
void RuntimeEngineActions::close() { impl_->owner.reset(); }

void RuntimeEngineActions::forceRecheck(std::string infoHashHex, Reply<std::optional<RecheckReport>> reply) {
  impl_->run(impl_->api().forceRecheck(std::move(infoHashHex)), std::move(reply));
}

void RuntimeEngineActions::forceReannounce(std::string infoHashHex,
                                           Reply<std::optional<TrackerReannounceReport>> reply) {
  impl_->run(impl_->api().forceReannounce(std::move(infoHashHex)), std::move(reply));
}

void RuntimeEngineActions::boostTrackersFromCatalog(std::string infoHashHex, Reply<std::int64_t> reply) {
  impl_->run(impl_->api().boostTrackersFromCatalog(std::move(infoHashHex)), std::move(reply));
}

// Takes a Failure beside the reply, so a move that throws is reported with its description instead
// of ending without a word.
void RuntimeEngineActions::moveStorage(std::string infoHashHex, std::filesystem::path destination,
                                       Reply<StorageMoveReport> reply, Failure failed) {
  impl_->run(impl_->api().moveStorage(std::move(infoHashHex), std::move(destination)), std::move(reply),
             std::move(failed));
}

void RuntimeEngineActions::setSequentialMode(std::string infoHashHex, bool enabled, Done done) {
  impl_->run(impl_->api().setSequentialMode(std::move(infoHashHex), enabled), std::move(done));
}

void RuntimeEngineActions::mediaStreamURL(std::string infoHashHex, std::int64_t fileIndex, std::string fileName,
                                          Reply<std::optional<std::string>> reply) {
  impl_->run(impl_->api().mediaStreamURL(std::move(infoHashHex), fileIndex, std::move(fileName)), std::move(reply));
}

void RuntimeEngineActions::injectDirectPeer(std::string infoHashHex, DirectPeerEndpoint peer, Done done) {
  impl_->run(impl_->api().injectDirectPeer(std::move(infoHashHex), std::move(peer)), std::move(done));
}

void RuntimeEngineActions::banPeerHost(std::string host, std::string reason, Done done) {
  impl_->run(impl_->api().banPeerHost(std::move(host), std::move(reason)), std::move(done));
}

void RuntimeEngineActions::setFilePriority(std::string infoHashHex, std::int64_t fileIndex, FilePriority priority,
                                           Done done) {
  impl_->run(impl_->api().setFilePriority(std::move(infoHashHex), fileIndex, priority), std::move(done));
}

// One task for the whole torrent, hence a single `done`; calling setFilePriority for each file
// would give one per file.
void RuntimeEngineActions::setAllFilePriorities(std::string infoHashHex, FilePriority priority, Done done) {
  impl_->run(impl_->api().setAllFilePriorities(std::move(infoHashHex), priority), std::move(done));
}

void RuntimeEngineActions::addTracker(std::string infoHashHex, std::string url, Done done) {
  impl_->run(impl_->api().addTracker(std::move(infoHashHex), std::move(url)), std::move(done));
}

void RuntimeEngineActions::removeTracker(std::string infoHashHex, std::string url, Reply<bool> reply) {
  impl_->run(impl_->api().removeTracker(std::move(infoHashHex), std::move(url)), std::move(reply));
}

// Both directions go out in one call, so a caller changing one must pass the other's present limit
// as well. No value stands for unlimited.
void RuntimeEngineActions::setTorrentSpeedLimits(std::string infoHashHex,
                                                 std::optional<std::int64_t> downloadBytesPerSec,
                                                 std::optional<std::int64_t> uploadBytesPerSec, Done done) {
  impl_->run(impl_->api().setTorrentSpeedLimits(std::move(infoHashHex), downloadBytesPerSec, uploadBytesPerSec),
             std::move(done));
}

void RuntimeEngineActions::exportTorrentData(std::string infoHashHex, Reply<std::optional<ExportedTorrent>> reply) {
  impl_->run(impl_->api().exportTorrentData(std::move(infoHashHex)), std::move(reply));
}

void RuntimeEngineActions::currentSettings(Reply<TorrentSettings> reply) {
  impl_->run(impl_->api().currentSettings(), std::move(reply));
}

void RuntimeEngineActions::pluginSnapshots(Reply<std::vector<PluginSnapshot>> reply) {
  impl_->run(impl_->api().pluginSnapshots(), std::move(reply));
}

void RuntimeEngineActions::setPluginEnabled(std::string id, bool enabled, Done done) {
  impl_->run(impl_->api().setPluginEnabled(std::move(id), enabled), std::move(done));
}

// Plain values and secrets travel as two separate maps, and neither is merged or checked here.
void RuntimeEngineActions::updatePluginConfig(std::string id, std::map<std::string, std::string> values,
                                              std::map<std::string, std::string> secrets, Reply<bool> reply) {
  impl_->run(impl_->api().updatePluginConfig(std::move(id), std::move(values), std::move(secrets)), std::move(reply));
}

void RuntimeEngineActions::testPlugin(std::string id, Reply<PluginTestResult> reply) {
  impl_->run(impl_->api().testPlugin(std::move(id)), std::move(reply));
}

void RuntimeEngineActions::reloadExternalPlugins(Reply<std::int64_t> reply) {
  impl_->run(impl_->api().reloadExternalPlugins(), std::move(reply));
}

void RuntimeEngineActions::installPlugin(std::filesystem::path source, Reply<PluginInstallResult> reply,
                                         Failure failed) {
  impl_->run(impl_->api().installPlugin(std::move(source)), std::move(reply), std::move(failed));
}

// The expected hash is optional and is passed on unchanged; nothing is compared at this level.
// Whatever the install throws arrives through `failed`.
void RuntimeEngineActions::installPluginFromRemoteURL(std::string url, std::optional<std::string> expectedSHA256,
                                                      Reply<PluginInstallResult> reply, Failure failed) {
  impl_->run(impl_->api().installPluginFromRemoteURL(std::move(url), std::move(expectedSHA256)), std::move(reply),
             std::move(failed));
}

void RuntimeEngineActions::fetchPluginRegistry(std::string address, Reply<PluginRegistryFeed> reply, Failure failed) {
  impl_->run(impl_->api().fetchPluginRegistry(std::move(address)), std::move(reply), std::move(failed));
}

void RuntimeEngineActions::uninstallPlugin(std::string id, Done done, Failure failed) {
  impl_->run(impl_->api().uninstallPlugin(std::move(id)), std::move(done), std::move(failed));
}

void RuntimeEngineActions::exportPlugin(std::string id, std::filesystem::path folder,
                                        Reply<std::filesystem::path> reply, Failure failed) {
  impl_->run(impl_->api().exportPlugin(std::move(id), std::move(folder)), std::move(reply), std::move(failed));
}

void RuntimeEngineActions::trustPluginExecution(std::string id, bool trusted, Done done, Failure failed) {
  impl_->run(impl_->api().trustPluginExecution(std::move(id), trusted), std::move(done), std::move(failed));
}

void RuntimeEngineActions::generateTemplatePlugin(PluginTemplateKind kind, Reply<GeneratedPluginTemplate> reply,
                                                  Failure failed) {
  impl_->run(impl_->api().generateTemplatePlugin(kind), std::move(reply), std::move(failed));
}

// Answers directly, without a task or the owner, so it works after close() too, as long as the
// runtime lives.
std::filesystem::path RuntimeEngineActions::pluginsDirectory() const {
  return ProgramEngineServices::pluginsDirectory(impl_->runtime);
}

// The plug-in actions above do not start this sync themselves. A caller that needs it after one of
// them should call it from that action's callback, because this class sets no order between tasks
// started separately.
void RuntimeEngineActions::syncRuntimeWithPlugins(Done done) {
  impl_->run(impl_->api().syncRuntimeWithPlugins(), std::move(done));
}

void RuntimeEngineActions::listVPNServices(Reply<std::vector<VPNServiceEntry>> reply) {
  impl_->run(ProgramEngineServices::listVPNServices(impl_->vpnToolFolders), std::move(reply));
}

// `connect` gives the wanted direction; the current state is not read here first.
void RuntimeEngineActions::toggleVPN(std::string serviceName, bool connect, Reply<bool> reply) {
  impl_->run(ProgramEngineServices::toggleVPN(std::move(serviceName), connect, impl_->vpnToolFolders),
             std::move(reply));
}

void RuntimeEngineActions::enabledSearchPluginStatuses(Reply<std::vector<ProviderSearchStatus>> reply) {
  impl_->run(impl_->api().enabledSearchPluginStatuses(), std::move(reply));
}

void RuntimeEngineActions::discoverCatalogState(Reply<DiscoverCatalogState> reply) {
  impl_->run(impl_->api().discoverCatalogState(), std::move(reply));
}

void RuntimeEngineActions::syncDiscoverCatalog(bool force, Reply<DiscoverCatalogSyncResult> reply) {
  impl_->run(impl_->api().syncDiscoverCatalog(force), std::move(reply));
}

// `update` may run many times, `finished` at most once, when the stream ends normally. No failure
// callback exists, so a search that throws does not reach `finished`.
std::shared_ptr<TorrentEngineActions::SearchHandle> RuntimeEngineActions::streamDynamicSearch(
    DynamicSearchRequest request, std::function<void(SearchStreamUpdate)> update, Done finished) {
  // Checked here although run() checks too: the arguments below are built before run() is entered,
  // and the dispatcher among them is made from `owner`.
  if (!impl_->owner) return std::make_shared<EndedSearch>();
  // Uses apiHandle() rather than api(), because the coroutine needs shared ownership and not just
  // a reference.
  auto task = impl_->run(consumeSearch(impl_->runtime.apiHandle(), std::move(request),
                                       qtDispatcherFor(impl_->owner.get()), std::move(update)),
                         std::move(finished));
  return std::make_shared<RunningSearch>(std::move(task));
}

void RuntimeEngineActions::allProviders(Reply<std::vector<DynamicSearchProvider>> reply) {
  impl_->run(ProgramEngineServices::allProviders(impl_->runtime), std::move(reply));
}

void RuntimeEngineActions::searchHistory(Reply<std::vector<std::string>> reply) {
  impl_->run(ProgramEngineServices::searchHistory(impl_->runtime), std::move(reply));
}

void RuntimeEngineActions::clearSearchHistory(Done done) {
  impl_->run(ProgramEngineServices::clearSearchHistory(impl_->runtime), std::move(done));
}

void RuntimeEngineActions::setProviderEnabled(std::string id, bool enabled, Done done) {
  impl_->run(ProgramEngineServices::setProviderEnabled(impl_->runtime, std::move(id), enabled), std::move(done));
}

void RuntimeEngineActions::setAllProvidersEnabled(bool enabled, Done done) {
  impl_->run(ProgramEngineServices::setAllProvidersEnabled(impl_->runtime, enabled), std::move(done));
}

void RuntimeEngineActions::addCustomProvider(DynamicSearchProvider provider, std::string apiKey,
                                             Reply<std::optional<std::string>> reply) {
  impl_->run(ProgramEngineServices::addCustomProvider(impl_->runtime, std::move(provider), std::move(apiKey)),
             std::move(reply));
}

void RuntimeEngineActions::removeCustomProvider(std::string id, Done done) {
  impl_->run(ProgramEngineServices::removeCustomProvider(impl_->runtime, std::move(id)), std::move(done));
}

// Takes the whole provider and its key rather than an id, so nothing here requires the provider to
// have been added first.
void RuntimeEngineActions::testProvider(DynamicSearchProvider provider, std::string sampleQuery, std::string apiKey,
                                        Reply<PluginTestResult> reply) {
  impl_->run(ProgramEngineServices::testProvider(impl_->runtime, std::move(provider), std::move(sampleQuery),
                                                 std::move(apiKey)),
             std::move(reply));
}

void RuntimeEngineActions::checkRSSFeedsDetailed(Reply<RSSCheckReport> reply) {
  impl_->run(impl_->api().checkRSSFeedsDetailed(), std::move(reply));
}

// Ignores its arguments: no update comes and the finished callback is not called, so a caller must
// not wait for either.
std::shared_ptr<TorrentEngineActions::SearchHandle> SilentEngineActions::streamDynamicSearch(
    DynamicSearchRequest, std::function<void(SearchStreamUpdate)>, Done) {
  return std::make_shared<EndedSearch>();
}

}  // namespace zarn
