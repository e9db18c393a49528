#include "ZarnTorrent/Common/EngineGateway.h"

#include <QObject>

#include "ZarnKit/Runtime/BlockingPool.h"
#include "ZarnKitUI/Bridge/QtDispatcher.h"
#include "ZarnTorrentCore/Engine/ProgramEngineServices.h"
#include "ZarnTorrentCore/Engine/ProgramServices.h"
#include "ZarnTorrentCore/Metadata/TorrentError.h"

namespace zarn {
namespace {

// Named coroutines rather than capturing lambdas (g++ 12 and coroutine closures).
Task<void> announceCompletion(Dispatcher toQt, std::function<void(std::string, std::string)> hook, std::string id,
                              std::string name) {
  // The strings move into the posted closure because this coroutine's own copies end with it, and
  // it does not wait for the hook to run.
  toQt([hook, id = std::move(id), name = std::move(name)] { hook(id, name); });
  co_return;
}

Task<void> announcePluginsChanged(Dispatcher toQt, std::function<void()> hook) {
  toQt(hook);
  co_return;
}

// The proxy is asked for anew on each fetch, so a plug-in's change applies from the next one. The
// parameters are taken by value so they outlive both awaits.
Task<Bytes> fetchThroughProxy(std::shared_ptr<TorrentEngineAPI> engine, std::string url) {
  auto proxy = co_await engine->activeProxyForFetch();
  co_return co_await ProgramServices::downloadTorrentFile(std::move(url), std::move(proxy));
}

// Ends when next() yields an empty value. Each update is moved into a closure of its own before
// the next is awaited; `update` is called unchecked, so it must not be empty.
Task<void> consumeSearch(std::shared_ptr<TorrentEngineAPI> api, DynamicSearchRequest request, Dispatcher toQt,
                         std::function<void(SearchStreamUpdate)> update) {
  auto stream = co_await api->streamDynamicSearch(std::move(request));
  while (auto next = co_await stream.next()) {
    toQt([update, item = std::move(*next)] { update(item); });
  }
}

// The telemetry taken right after the start comes back with its answer: the restored
// queue reaches the views in the same pass of the Qt event loop as the start, rather than
// a round trip later, after a frame that shows none of it.
Task<std::optional<TelemetryReading>> startThenRead(Task<void> start, std::shared_ptr<TorrentEngineAPI> engine) {
  // Outside the try on purpose: a failed start leaves this coroutine as an error, while a failed
  // reading only turns into nullopt.
  co_await std::move(start);
  try {
    co_return co_await engine->telemetrySince(0);
  } catch (const std::exception&) {
    // The engine started all the same; the views' poll reads the telemetry.
    co_return std::nullopt;
  }
}

class RunningSearch final : public EngineSearch {
 public:
  explicit RunningSearch(TaskHandle task) : task_(std::move(task)) {}
  void cancel() override { task_.cancel(); }

 private:
  TaskHandle task_;
};

// Returned by a closed gateway, so a caller gets a handle it can cancel without a null check.
class EndedSearch final : public EngineSearch {
 public:
  void cancel() override {}
};

}  // namespace

// The runtime is kept as a plain pointer and must outlive the gateway.
EngineGateway::EngineGateway(EngineRuntime& runtime, std::vector<std::filesystem::path> vpnToolFolders)
    : runtime_(&runtime), vpnToolFolders_(std::move(vpnToolFolders)), owner_(std::make_unique<QObject>()) {}

// runtime_ stays null here, so code that uses it has to test standIn_ first.
EngineGateway::EngineGateway(std::shared_ptr<EngineStandIn> standIn)
    : standIn_(std::move(standIn)), owner_(std::make_unique<QObject>()) {}

EngineGateway::~EngineGateway() {
  close();
}

// The flag is changed in place, not replaced, because callbacks already handed out share it and
// may outlive the gateway. A second close, such as the destructor's, changes nothing.
void EngineGateway::close() {
  *open_ = false;
  owner_.reset();
}

void EngineGateway::start(EngineStartHooks hooks, std::function<void(std::optional<TelemetryReading>)> started) {
  if (!owner_) return;
  if (standIn_) {
    // Captures the flag rather than `this`, so a late answer never touches a destroyed gateway.
    standIn_->start(std::move(hooks), [open = open_, started = std::move(started)] {
      if (*open && started) started(std::nullopt);
    });
    return;
  }
  auto toQt = qtDispatcherFor(owner_.get());
  TorrentEngineAPI::OnTorrentCompleted completed;
  // An empty hook leaves `completed` empty; wrapping it would post a call to an empty function,
  // which throws.
  if (hooks.torrentCompleted) {
    completed = [toQt, hook = hooks.torrentCompleted](std::string id, std::string name) {
      return announceCompletion(toQt, hook, std::move(id), std::move(name));
    };
  }
  TorrentEngineAPI::OnPluginsChanged pluginsChanged;
  if (hooks.pluginsChanged) {
    pluginsChanged = [toQt, hook = hooks.pluginsChanged] { return announcePluginsChanged(toQt, hook); };
  }
  // run() passes the reply on as it is, without the default that EngineCall::then fills in, so an
  // empty one is replaced here.
  if (!started) started = [](std::optional<TelemetryReading>) {};
  run<std::optional<TelemetryReading>>(
      startThenRead(runtime_->start(true, true, std::move(completed), std::move(pluginsChanged)), runtime_->apiHandle()),
      std::move(started), {});
}

std::shared_ptr<EngineSearch> EngineGateway::search(DynamicSearchRequest request,
                                                    std::function<void(SearchStreamUpdate)> update,
                                                    std::function<void()> finished) {
  if (!owner_) return std::make_shared<EndedSearch>();
  if (standIn_) {
    return standIn_->search(
        std::move(request),
        [open = open_, update = std::move(update)](SearchStreamUpdate next) {
          if (*open) update(std::move(next));
        },
        [open = open_, finished = std::move(finished)] {
          if (*open && finished) finished();
        });
  }
  if (!finished) finished = [] {};
  auto task = startOnExecutor(
      owner_.get(), runtime_->executor(),
      consumeSearch(runtime_->apiHandle(), std::move(request), qtDispatcherFor(owner_.get()), std::move(update)),
      std::move(finished));
  return std::make_shared<RunningSearch>(std::move(task));
}

std::filesystem::path EngineGateway::pluginsDirectory() const {
  if (standIn_) return standIn_->pluginsDirectory();
  return ProgramEngineServices::pluginsDirectory(*runtime_);
}

// Its signature matches the runtime form of EngineOp, so it can also be passed to
// EngineGateway::call.
Task<Bytes> fetchTorrentFile(EngineRuntime& runtime, std::string url) {
  return fetchThroughProxy(runtime.apiHandle(), std::move(url));
}

// An empty `failed` gives an empty function rather than a wrapper around nothing, so a caller's
// test for a handler still works.
std::function<void(std::exception_ptr)> describedFailure(EngineFailure failed) {
  if (!failed) return {};
  return [failed = std::move(failed)](std::exception_ptr error) { failed(describeError(error)); };
}

}  // namespace zarn
