#include <pthread.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "ZarnKit/Logging/ZarnAppLogger.h"
#include "ZarnKit/Runtime/Asio.h"
#include "ZarnKit/Runtime/AsyncGroup.h"
#include "ZarnTorrentCore/Engine/EngineAPI.h"
#include "ZarnTorrentCore/Engine/TorrentEngine.h"

namespace zarn {
namespace {

std::shared_ptr<TorrentEngine> makeEngine(Executor executor, EngineRuntimeOptions& options) {
  auto logger = options.logger ? options.logger : ZarnAppLogger::shared("ZarnTorrent");
  auto store = options.store;
  if (!store) {
    // What the store finds wrong with the state files (settings that fall back, queue
    // fields that take their defaults, saves that fail) goes to the program's log.
    auto storeLog = [logger](const std::string& message) { logger->warn(message, "storage"); };
    store = std::make_shared<TorrentPersistenceStore>(
        options.stateDirectory.empty() ? std::nullopt : std::optional(options.stateDirectory), storeLog);
  }
  auto settings = options.initialSettings;
  if (options.adjustSettings) {
    if (!settings) settings = store->loadSettings();
    options.adjustSettings(*settings);
  }
  auto environment = options.environment ? *options.environment : TorrentEngineEnvironment{};
  return TorrentEngine::create(std::move(executor), std::move(store), std::move(settings), options.usePluginKeychain,
                               std::move(logger), std::move(environment));
}

}  // namespace

struct EngineRuntime::Impl {
  // Set only by launch(): the context the engine runs on and its thread.
  std::unique_ptr<asio::io_context> ownContext;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> workGuard;
  std::thread thread;

  Executor executor;
  EngineRuntimeOptions options;
  std::shared_ptr<TorrentEngine> engine;
  std::shared_ptr<Clock> clock = systemClock();

  // The first shutdown's answer, once it is known; later calls share it.
  std::mutex mutex;
  std::shared_ptr<std::shared_future<bool>> shutdownAnswer;
  std::optional<bool> stopped;

  // The shutdown itself, raced against the limit on the real clock (a test's manual
  // clock must not hold a program's exit). The queue's save and the clearing of the
  // running mark come first and are never cut short: a large queue may take longer to
  // save than the limit, and a shutdown cut off there would leave the next start to
  // recheck as after a crash.
  static Task<bool> runShutdown(std::shared_ptr<TorrentEngine> engine, std::shared_ptr<Clock> clock, Duration limit) {
    co_await engine->saveForShutdown();
    try {
      co_await withTimeout(*clock, limit, engine->shutdown());
    } catch (const TimeoutError&) {
      co_return false;
    }
    co_return true;
  }

  // Lets what is still out on the own context finish once its work guard is gone, then
  // joins the thread running it: it returns as soon as nothing is left, or stops the
  // context after the drain limit. A context stopped with work still out is kept: pool
  // threads may yet hand it results.
  void drainAndJoin() {
    workGuard.reset();
    std::atomic<bool> drained = false;
    std::atomic<bool> forced = false;
    auto* io = ownContext.get();
    const auto limit = options.drainLimit;
    std::thread watchdog([io, &drained, &forced, limit] {
      const auto until = std::chrono::steady_clock::now() + limit;
      while (!drained.load() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      if (!drained.load()) {
        forced.store(true);
        io->stop();
      }
    });
    thread.join();
    drained.store(true);
    watchdog.join();
    if (forced.load()) (void)ownContext.release();  // deliberately outlives the runtime
  }
};

EngineRuntime::EngineRuntime(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

EngineRuntime::EngineRuntime(Executor executor, EngineRuntimeOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->executor = executor;
  impl_->options = std::move(options);
  impl_->engine = makeEngine(std::move(executor), impl_->options);
}

std::unique_ptr<EngineRuntime> EngineRuntime::launch(EngineRuntimeOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->ownContext = std::make_unique<asio::io_context>(1);
  impl->workGuard.emplace(impl->ownContext->get_executor());
  impl->executor = impl->ownContext->get_executor();
  impl->options = std::move(options);
  impl->engine = makeEngine(impl->executor, impl->options);
  auto* io = impl->ownContext.get();
  impl->thread = std::thread([io] { io->run(); });
  // Named, so a stack dump or a thread list tells the engine's thread apart.
  ::pthread_setname_np(impl->thread.native_handle(), "zarn-engine");
  return std::unique_ptr<EngineRuntime>(new EngineRuntime(std::move(impl)));
}

EngineRuntime::~EngineRuntime() {
  if (impl_ && impl_->ownContext && impl_->thread.joinable()) stop();
}

Executor EngineRuntime::executor() const { return impl_->executor; }
TorrentEngineAPI& EngineRuntime::api() const { return *impl_->engine; }
std::shared_ptr<TorrentEngineAPI> EngineRuntime::apiHandle() const { return impl_->engine; }
std::shared_ptr<TorrentEngine> EngineRuntime::engine() const { return impl_->engine; }

Task<void> EngineRuntime::start(bool enableNetworkServices, bool restorePersistedQueue,
                                TorrentEngineAPI::OnTorrentCompleted onTorrentCompleted,
                                TorrentEngineAPI::OnPluginsChanged onPluginsChanged) {
  return impl_->engine->start(enableNetworkServices, restorePersistedQueue, std::move(onTorrentCompleted),
                              std::move(onPluginsChanged));
}

Task<bool> EngineRuntime::shutdown() {
  std::shared_ptr<std::shared_future<bool>> answer;
  std::shared_ptr<std::promise<bool>> promise;
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->shutdownAnswer) {
      promise = std::make_shared<std::promise<bool>>();
      impl_->shutdownAnswer = std::make_shared<std::shared_future<bool>>(promise->get_future().share());
    }
    answer = impl_->shutdownAnswer;
  }
  if (!promise) {
    // A second caller waits for the first one's answer without blocking its thread.
    while (answer->wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      co_await impl_->clock->sleepFor(std::chrono::milliseconds(10));
    }
    co_return answer->get();
  }
  bool finished = false;
  try {
    finished = co_await Impl::runShutdown(impl_->engine, impl_->clock, impl_->options.shutdownLimit);
  } catch (...) {
    promise->set_value(false);
    throw;
  }
  promise->set_value(finished);
  co_return finished;
}

bool EngineRuntime::stop() {
  auto& impl = *impl_;
  {
    std::lock_guard lock(impl.mutex);
    if (impl.stopped) return *impl.stopped;
  }
  bool finished = false;
  if (impl.ownContext && impl.thread.joinable()) {
    auto future = asio::co_spawn(impl.executor, shutdown(), asio::use_future);
    try {
      finished = future.get();
    } catch (...) {
      finished = false;
    }
    impl.drainAndJoin();
  }
  std::lock_guard lock(impl.mutex);
  impl.stopped = finished;
  return finished;
}

}  // namespace zarn
