/*
 * Forwards the view models' calls to the engine's coroutine API and brings the results back to Qt.
 * Nearly every method builds a Task from the engine's API and gives it to Impl::run, which starts
 * it on the runtime's executor, tied to a QObject owner. Some replies are reshaped on the way into
 * the client's own types. close() destroys the owner, which cancels pending calls and makes run
 * drop later ones. The engine's own events travel the other way, through hooks that start() wraps
 * in small coroutines.
 */
#include "ZarnTorrent/Common/RuntimeEngineClient.h"

#include <QObject>

#include <exception>

#include "ZarnKitUI/Bridge/QtDispatcher.h"
#include "ZarnKitUI/Bridge/QtTask.h"
#include "ZarnTorrentCore/Engine/EngineAPI.h"
#include "ZarnTorrentCore/Engine/ProgramServices.h"
#include "ZarnTorrentCore/Metadata/TorrentError.h"

namespace zarn {
namespace {

// Named coroutines rather than capturing lambdas (g++ 12 and coroutine closures).
Task<void> announceCompletion(Dispatcher toQt, std::function<void(std::string, std::string)> hook, std::string id,
                              std::string name) {
  // The parameters are taken by value so that they live in the coroutine frame; references could
  // dangle by the time the body runs. `hook` is copied into the posted closure, so the closure
  // stays valid after this coroutine ends. The coroutine finishes once the call is posted and does
  // not wait for the hook.
  toQt([hook, id = std::move(id), name = std::move(name)] { hook(id, name); });
  co_return;
}

Task<void> announcePluginsChanged(Dispatcher toQt, std::function<void()> hook) {
  toQt(hook);
  co_return;
}

// Holds the engine by shared_ptr so that it stays alive across both awaits. The proxy is asked for
// first and then passed to the download, so the fetch uses the engine's current proxy. An
// exception from either step leaves through the task.
Task<Bytes> fetchThroughProxy(std::shared_ptr<TorrentEngineAPI> engine, std::string url) {
  auto proxy = co_await engine->activeProxyForFetch();
  co_return co_await ProgramServices::downloadTorrentFile(std::move(url), std::move(proxy));
}

}  // namespace

struct RuntimeEngineClient::Impl {
  EngineRuntime& runtime;
  // Owns every call that is out: destroyed, it cancels them all.
  std::unique_ptr<QObject> owner = std::make_unique<QObject>();

  TorrentEngineAPI& api() { return runtime.api(); }

  // Common path of the calls. `onValue` gets the result; a thrown error is turned into text by
  // describeError and given to `failed`. Without a `failed`, the error handler passed on stays
  // empty.
  template <typename T, typename OnValue>
  void run(Task<T> task, OnValue onValue, Failure failed = {}) {
    // After close() neither callback is called. The task is an argument, so it was built before
    // this check, and building it already went through runtime.api(): the runtime must still exist
    // even for a call made after close().
    if (!owner) return;
    std::function<void(std::exception_ptr)> onError;
    if (failed) onError = [failed](std::exception_ptr error) { failed(describeError(error)); };
    startOnExecutor(owner.get(), runtime.executor(), std::move(task), std::move(onValue), std::move(onError));
  }
};

// Impl is an aggregate: the braces bind the runtime reference and leave `owner` to its default
// initializer. The temporary is then moved to the heap. The runtime is not owned and must outlive
// this client.
RuntimeEngineClient::RuntimeEngineClient(EngineRuntime& runtime) : impl_(std::make_unique<Impl>(Impl{runtime})) {}
// Impl is complete here, so the deletion compiles. Destroying it destroys the owner too, which
// cancels pending calls just as close() does.
RuntimeEngineClient::~RuntimeEngineClient() = default;

void RuntimeEngineClient::close() { impl_->owner.reset(); }

void RuntimeEngineClient::currentSettings(Reply<TorrentSettings> reply) {
  impl_->run(impl_->api().currentSettings(), std::move(reply));
}

// There is no separate engine call for the trackers here: the whole catalog state is fetched and
// just its tracker list is moved out to the caller.
void RuntimeEngineClient::catalogPublicTrackers(Reply<std::vector<std::string>> reply) {
  impl_->run(impl_->api().discoverCatalogState(),
             [reply = std::move(reply)](DiscoverCatalogState state) { reply(std::move(state.publicTrackers)); });
}

void RuntimeEngineClient::start(StartHooks hooks, Done started) {
  // Needed before the dispatcher is made, since that is built from the owner. After close() the
  // engine is not started and `started` is not called.
  if (!impl_->owner) return;
  auto toQt = qtDispatcherFor(impl_->owner.get());
  TorrentEngineAPI::OnTorrentCompleted completed;
  // A wrapper is installed only for a hook that is set. Otherwise `completed` stays empty, so the
  // engine can see that nobody listens, and no empty std::function gets called later.
  if (hooks.torrentCompleted) {
    // A plain lambda that calls a named coroutine: its captures are copied into the coroutine's
    // frame, so the task does not depend on the lambda's lifetime. The hook is copied rather than
    // moved because the event can occur many times.
    completed = [toQt, hook = hooks.torrentCompleted](std::string id, std::string name) {
      return announceCompletion(toQt, hook, std::move(id), std::move(name));
    };
  }
  TorrentEngineAPI::OnPluginsChanged pluginsChanged;
  if (hooks.pluginsChanged) {
    pluginsChanged = [toQt, hook = hooks.pluginsChanged] { return announcePluginsChanged(toQt, hook); };
  }
  impl_->run(impl_->runtime.start(true, true, std::move(completed), std::move(pluginsChanged)), std::move(started));
}

void RuntimeEngineClient::telemetrySnapshot(Reply<EngineTelemetrySnapshot> reply) {
  impl_->run(impl_->api().telemetrySnapshot(), std::move(reply));
}

void RuntimeEngineClient::telemetrySince(std::uint64_t knownRevision, Reply<TelemetryReading> reply) {
  impl_->run(impl_->api().telemetrySince(knownRevision), std::move(reply));
}

void RuntimeEngineClient::syncExternalQueueChangesFromDisk(Reply<QueueChanges> reply) {
  // Converts the engine's struct into the client's by position, so the order of added, updated and
  // removed must match the field order of QueueChanges. The same holds for the two fields of
  // WakeRecovery below.
  impl_->run(impl_->api().syncExternalQueueChangesFromDisk(),
             [reply = std::move(reply)](TorrentEngineAPI::ExternalQueueChanges changes) {
               reply({changes.added, changes.updated, changes.removed});
             });
}

void RuntimeEngineClient::handleSystemWake(bool reprobePorts, Reply<WakeRecovery> reply) {
  impl_->run(impl_->api().handleSystemWake(reprobePorts), [reply = std::move(reply)](TorrentEngineAPI::WakeRecovery r) {
    reply({r.reannounced, r.portRefreshed});
  });
}

void RuntimeEngineClient::addTorrent(AddTorrentRequest request, Reply<TorrentSnapshot> reply, Failure failed) {
  impl_->run(impl_->api().addTorrent(std::move(request)), std::move(reply), std::move(failed));
}

// Passes apiHandle(), a shared handle, instead of the plain reference the other calls use, because
// the coroutine has to keep the engine alive between its two awaits.
void RuntimeEngineClient::fetchTorrentFile(std::string url, Reply<Bytes> reply, Failure failed) {
  impl_->run(fetchThroughProxy(impl_->runtime.apiHandle(), std::move(url)), std::move(reply), std::move(failed));
}

void RuntimeEngineClient::pauseTorrent(std::string infoHashHex, Done done) {
  impl_->run(impl_->api().pauseTorrent(std::move(infoHashHex)), std::move(done));
}

void RuntimeEngineClient::resumeTorrent(std::string infoHashHex, Done done) {
  impl_->run(impl_->api().resumeTorrent(std::move(infoHashHex)), std::move(done));
}

void RuntimeEngineClient::forceStartTorrent(std::string infoHashHex, Done done) {
  impl_->run(impl_->api().forceStartTorrent(std::move(infoHashHex)), std::move(done));
}

void RuntimeEngineClient::pauseAll(Done done) { impl_->run(impl_->api().pauseAll(), std::move(done)); }
void RuntimeEngineClient::resumeAll(Done done) { impl_->run(impl_->api().resumeAll(), std::move(done)); }

void RuntimeEngineClient::removeTorrent(std::string infoHashHex, bool deleteData, Done done) {
  impl_->run(impl_->api().removeTorrent(std::move(infoHashHex), deleteData), std::move(done));
}

void RuntimeEngineClient::removeCompletedTorrents(Reply<std::int64_t> reply) {
  impl_->run(impl_->api().removeCompletedTorrents(), std::move(reply));
}

void RuntimeEngineClient::setSequentialMode(std::string infoHashHex, bool enabled, Done done) {
  impl_->run(impl_->api().setSequentialMode(std::move(infoHashHex), enabled), std::move(done));
}

void RuntimeEngineClient::setCategory(std::string infoHashHex, TorrentCategory category, Done done) {
  impl_->run(impl_->api().setCategory(std::move(infoHashHex), category), std::move(done));
}

void RuntimeEngineClient::moveTorrentInQueue(std::string infoHashHex, TorrentQueueMoveDirection direction, Done done) {
  impl_->run(impl_->api().moveTorrentInQueue(std::move(infoHashHex), direction), std::move(done));
}

void RuntimeEngineClient::applySettingsChanges(TorrentSettings before, TorrentSettings after,
                                               Reply<TorrentSettings> reply) {
  impl_->run(impl_->api().applySettingsChanges(std::move(before), std::move(after)), std::move(reply));
}

void RuntimeEngineClient::remapIncomingPortNow(Reply<PortMappingProbeResult> reply) {
  impl_->run(impl_->api().remapIncomingPortNow(), std::move(reply));
}

void RuntimeEngineClient::clearAutoBannedPeers(Done done) {
  impl_->run(impl_->api().clearAutoBannedPeers(), std::move(done));
}

void RuntimeEngineClient::forceRecheck(std::string infoHashHex, Reply<std::optional<RecheckReport>> reply,
                                       Failure failed) {
  impl_->run(impl_->api().forceRecheck(std::move(infoHashHex)), std::move(reply), std::move(failed));
}

void RuntimeEngineClient::forceReannounce(std::string infoHashHex, Reply<std::optional<TrackerReannounceReport>> reply,
                                          Failure failed) {
  impl_->run(impl_->api().forceReannounce(std::move(infoHashHex)), std::move(reply), std::move(failed));
}

}  // namespace zarn
