/*
 * Carries commands between the suite's apps by writing one JSON file per target app and then
 * posting a notice that tells the target to look at it. Both sending paths stamp an envelope and
 * branch on its kind: background kinds try the target's command-line program first and fall back
 * to the file when the app is running, while other kinds use the file and may launch the app. On
 * the receiving side, a notice or a single delayed check runs the same pick-up, which removes the
 * file before handing its envelope to the handler. The file must be in place before the notice or
 * the launch, because neither carries the command itself. Listener threads and callbacks share a
 * state block that the destructor closes before it joins the threads.
 */
#include "ZarnKit/Suite/ZarnSuiteCommandBus.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "ZarnKit/Foundation/AtomicFile.h"
#include "ZarnKit/Foundation/Crypto.h"
#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Localization/ZarnText.h"
#include "ZarnKit/Runtime/Asio.h"
#include "ZarnKit/Runtime/BlockingPool.h"
#include "ZarnKit/Suite/ZarnSuiteCLIBridge.h"
#include "ZarnKit/Suite/ZarnSuiteTelemetryBus.h"

namespace zarn {

namespace fs = std::filesystem;
using Style = ZarnSuiteCommandExecutionStyle;

// What listeners reach weakly, and the delayed pick-ups the bus waits for when it goes.
struct ZarnSuiteCommandBus::State {
  // Set once in the constructor and only read afterwards, so it is used without the mutex.
  fs::path commandsDirectory;
  // Guards `closed` and `delayedPickUps`; `closing` waits on it too.
  std::mutex mutex;
  std::condition_variable closing;
  bool closed = false;
  // Each with its "finished" flag, so finished ones are joined when the next starts.
  std::vector<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> delayedPickUps;
};

namespace {

constexpr auto kDelayedPickUp = std::chrono::milliseconds(350);

fs::path commandFile(const fs::path& folder, ZarnSuiteApp app) {
  return folder / (app.lowercasedRawValue() + "-cmd.json");
}

std::optional<ZarnSuiteCommandEnvelope> pendingCommand(const fs::path& folder, ZarnSuiteApp app, Date now,
                                                       double maxAgeSeconds, bool consume) {
  auto path = commandFile(folder, app);
  std::optional<std::string> bytes;
  try {
    bytes = readFileIfExists(path, 1 << 20);
  } catch (const std::exception&) {
  }
  if (!bytes) return std::nullopt;
  if (consume) {
    // Removed before decoding, so a malformed, stale or misaddressed file is cleared away as well
    // and is not met again at the next pick-up. The error code overload keeps a failed removal
    // from throwing.
    std::error_code ec;
    fs::remove(path, ec);
  }
  try {
    auto envelope = ZarnSuiteCommandEnvelope::decode(parseJSON(*bytes));
    // The distance counts in both directions, so a clock that was set back does not make a command
    // valid for long. With a limit of 25, a stamp 10 s in the future passes and one 26 s away on
    // either side is dropped.
    double age = std::abs(std::chrono::duration<double>(envelope.timestamp - now).count());
    if (envelope.targetApp == app && age <= maxAgeSeconds) return envelope;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// Only a window kind is brought forward, and only when the sender asks.
bool frontRule(ZarnSuiteCommandKind kind, bool bringToFront) {
  return bringToFront && kind.executionStyle() == Style::openUI;
}

// Call this only after `enqueue` has succeeded: the listener answers the notice by reading the
// file and does nothing if there is none.
void postWakeUp(ZarnSuiteApp app) {
  DistributedNotificationCenter::defaultCenter().post(ZarnSuiteCommandBus::notificationName(app));
}

// The language is looked up on each call, so a change shows in the next summary.
std::string text(const std::string& en, const std::string& tr) { return zarnText(en, tr, ZarnLanguage::current()); }

// Builds the results that do not come from a command-line run, which is why standard output is
// empty. The error text stays in English whatever the user's language; only the summary is
// localized.
ZarnSuiteCommandResult row(bool succeeded, std::int32_t exitCode, std::string stderr,
                           ZarnSuiteCommandTransport transport, std::string summary) {
  return {.succeeded = succeeded,
          .exitCode = exitCode,
          .stdout = {},
          .stderr = std::move(stderr),
          .transport = std::move(transport),
          .summary = std::move(summary)};
}

ZarnSuiteCommandResult invalidProcess() {
  return row(false, 2, "Invalid target PID.", ZarnSuiteCommandTransport::unavailable(),
             text("Invalid target process ID.", "Geçersiz hedef süreç kimliği."));
}

// Also the answer when launching was not asked for, when the command file could not be written, or
// when the launch itself reported failure.
ZarnSuiteCommandResult notInstalled(const std::string& app) {
  return row(false, 1, app + " is not installed or unavailable.", ZarnSuiteCommandTransport::unavailable(),
             text(app + " is not installed.", app + " kurulu değil."));
}

// Success here means the command was handed over, not that the target has carried it out.
ZarnSuiteCommandResult delivered(const std::string& kind, const std::string& app, ZarnSuiteCommandTransport how) {
  return row(true, 0, "", std::move(how),
             text("Dispatched " + kind + " to " + app + ".", app + " uygulamasına iletildi."));
}

}  // namespace

ZarnSuiteCommandBus& ZarnSuiteCommandBus::shared() {
  static ZarnSuiteCommandBus bus;
  return bus;
}

std::string ZarnSuiteCommandBus::notificationName(ZarnSuiteApp app) {
  return "com.halvorn.suite.command." + app.lowercasedRawValue();
}

ZarnSuiteCommandBus::ZarnSuiteCommandBus(const std::optional<fs::path>& baseDirectory)
    : state_(std::make_shared<State>()) {
  state_->commandsDirectory =
      (baseDirectory ? *baseDirectory : ZarnSuiteTelemetryBus::defaultBaseDirectory()) / "Commands";
}

ZarnSuiteCommandBus::~ZarnSuiteCommandBus() {
  std::vector<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> pickUps;
  {
    // `closed` changes under the mutex so that a waiting thread cannot miss it between testing the
    // flag and going to sleep. The list is swapped out so the joins below run without the lock,
    // which each waiting thread has to take again before it can finish.
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    pickUps.swap(state_->delayedPickUps);
  }
  state_->closing.notify_all();
  for (auto& [thread, finished] : pickUps) thread.join();
}

const fs::path& ZarnSuiteCommandBus::commandsDirectory() const { return state_->commandsDirectory; }

bool ZarnSuiteCommandBus::enqueue(const ZarnSuiteCommandEnvelope& envelope) const {
  try {
    createDirectories(commandsDirectory());
    // Each target has a single slot. If two commands are sent before the target reads, the first
    // wake-up picks up the second command and the second wake-up finds no file.
    writeFileAtomically(commandFile(commandsDirectory(), envelope.targetApp), writeJSON(envelope.encode(), false));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

ZarnSuiteCommandEnvelope ZarnSuiteCommandBus::makeEnvelope(ZarnSuiteCommandKind kind, ZarnSuiteApp from,
                                                           ZarnSuiteApp to, std::optional<std::int32_t> targetPID,
                                                           std::optional<std::string> targetName,
                                                           std::optional<std::string> payload) const {
  // The stamp is cut to whole seconds: a command made at 12.9 s is stamped 12, so a reader may see
  // it as up to one second older than it is.
  return {.id = makeUUID(),
          .timestamp = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()),
          .sourceApp = from,
          .targetApp = to,
          .kind = kind,
          .targetPID = targetPID,
          .targetName = std::move(targetName),
          .payload = std::move(payload)};
}

bool ZarnSuiteCommandBus::send(ZarnSuiteCommandKind kind, ZarnSuiteApp from, ZarnSuiteApp to,
                               std::optional<std::int32_t> targetPID, std::optional<std::string> targetName,
                               std::optional<std::string> payload, bool launchIfNeeded, bool bringToFront) const {
  if (targetPID && *targetPID < 2) return false;
  auto envelope = makeEnvelope(kind, from, to, targetPID, std::move(targetName), std::move(payload));

  if (kind.isHeadlessFeature()) {
    // Both conditions are tested before the work is queued, because its outcome never comes back
    // and `true` must at least mean there was something to run.
    if (ZarnSuiteCLIBridge::invocation(envelope) && to.cliExecutableURL()) {
      // The result is dropped: nobody waits for a background feature here.
      asio::post(blockingPool(), [envelope] {
        // Works on its own copy of the envelope and does not touch the bus, so the run may go on
        // after `send` has returned.
        ZarnSuiteCLIBridge::runCLIBlocking(envelope, {}, kSendTimeoutSeconds);
      });
      return true;
    }
    // A background feature never launches its app.
    if (to.isRunning() && enqueue(envelope)) {
      postWakeUp(to);
      return true;
    }
    return false;
  }

  if (to.isRunning()) {
    if (!enqueue(envelope)) return false;
    postWakeUp(to);
    // The result is ignored because the command has already been delivered; only the window's
    // position depends on this call.
    if (frontRule(kind, bringToFront)) to.launch();
    return true;
  }
  // `enqueue` stands last so that no command file is left behind when launching is not allowed or
  // the app is not installed.
  if (!launchIfNeeded || !to.isInstalled() || !enqueue(envelope)) return false;
  // The file is written first, so the new instance finds it when it starts listening.
  return to.launch();
}

Task<ZarnSuiteCommandResult> ZarnSuiteCommandBus::execute(
    ZarnSuiteCommandKind kind, ZarnSuiteApp from, ZarnSuiteApp to, std::optional<std::int32_t> targetPID,
    std::optional<std::string> targetName, std::optional<std::string> payload, bool launchIfNeeded,
    bool bringToFront, std::vector<fs::path> extraCLISearchDirectories, double timeoutSeconds) const {
  if (targetPID && *targetPID < 2) co_return invalidProcess();
  // Stamped before the work is queued, so time spent waiting for a pool thread counts towards the
  // command's age.
  auto envelope = makeEnvelope(kind, from, to, targetPID, std::move(targetName), std::move(payload));
  // Probing the session bus, the disk and the child all block.
  auto work = [this, envelope = std::move(envelope), launchIfNeeded, bringToFront,
               extra = std::move(extraCLISearchDirectories), timeoutSeconds] {
    return executeBlocking(envelope, launchIfNeeded, bringToFront, extra, timeoutSeconds);
  };
  // `work` holds a pointer to this bus, so the bus must outlive the returned task.
  co_return co_await runBlocking(std::move(work));
}

ZarnSuiteCommandResult ZarnSuiteCommandBus::executeBlocking(const ZarnSuiteCommandEnvelope& envelope,
                                                            bool launchIfNeeded, bool bringToFront,
                                                            const std::vector<fs::path>& extra,
                                                            double timeoutSeconds) const {
  auto to = envelope.targetApp;
  std::string app(to.rawValue());
  std::string kind(envelope.kind.rawValue());

  if (envelope.kind.isHeadlessFeature()) {
    // Any result ends the matter, a failed run included, so a command that may have partly run is
    // not sent a second time through the running app. Only the lack of a result leads on to the
    // file.
    if (auto result = ZarnSuiteCLIBridge::runCLIBlocking(envelope, extra, timeoutSeconds)) return *result;
    if (!to.isRunning())
      return row(false, 127, app + " CLI is unavailable and " + app + " is not running.",
                 ZarnSuiteCommandTransport::unavailable(),
                 text(app + " CLI not found and app is not running in background.",
                      app + " CLI bulunamadı ve arka planda çalışmıyor."));
    if (!enqueue(envelope))
      return row(false, 1, "Failed to enqueue silent IPC command.", ZarnSuiteCommandTransport::liveDaemonSilentIPC(),
                 text("Failed to send command to " + app + ".", app + " uygulamasına komut gönderilemedi."));
    postWakeUp(to);
    return row(true, 0, "", ZarnSuiteCommandTransport::liveDaemonSilentIPC(),
               text("Sent " + kind + " silently to running " + app + ".", app + " arka plan işlemine sessizce iletildi."));
  }

  if (to.isRunning()) {
    if (!enqueue(envelope)) return notInstalled(app);
    postWakeUp(to);
    if (frontRule(envelope.kind, bringToFront)) to.launch();
    // A window kind given to an app that is already running reports this same transport;
    // `guiLaunch` is kept for an app started by this call.
    return delivered(kind, app, ZarnSuiteCommandTransport::liveDaemonSilentIPC());
  }
  if (!launchIfNeeded || !to.isInstalled() || !enqueue(envelope)) return notInstalled(app);
  if (!to.launch()) return notInstalled(app);
  return delivered(kind, app, ZarnSuiteCommandTransport::guiLaunch());
}

std::optional<ZarnSuiteCommandEnvelope> ZarnSuiteCommandBus::peekPendingCommand(ZarnSuiteApp app, Date now,
                                                                               double maxAgeSeconds) const {
  return pendingCommand(commandsDirectory(), app, now, maxAgeSeconds, false);
}

std::optional<ZarnSuiteCommandEnvelope> ZarnSuiteCommandBus::consumePendingCommand(ZarnSuiteApp app, Date now,
                                                                                  double maxAgeSeconds) const {
  return pendingCommand(commandsDirectory(), app, now, maxAgeSeconds, true);
}

DistributedNotificationCenter::Token ZarnSuiteCommandBus::startListening(
    ZarnSuiteApp app, std::function<void(ZarnSuiteCommandEnvelope)> handler, Dispatcher dispatcher) {
  // The notification centre keeps the callback until its token is removed, which may be after the
  // bus is gone. A weak reference turns such a late wake-up into a no-op.
  std::weak_ptr<State> weakState = state_;
  // Runs on the dispatcher: one consume per wake-up.
  auto pickUp = [weakState, app, handler = std::move(handler)] {
    auto state = weakState.lock();
    if (!state) return;
    if (auto envelope = pendingCommand(state->commandsDirectory, app, std::chrono::system_clock::now(),
                                       kListenerMaxAgeSeconds, true))
      handler(std::move(*envelope));
  };
  // Observing starts before the delayed check is set up, so there is no gap: a command written
  // earlier is found by the check, a later one by its notice. If both come for one command, the
  // one that runs second finds the file already removed.
  auto token = DistributedNotificationCenter::defaultCenter().observe(
      notificationName(app), [pickUp](const std::string&) { pickUp(); }, dispatcher);

  // A command written before listening began (by the launch that started this
  // app) has no wake-up of its own.
  std::vector<std::thread> finishedPickUps;
  {
    std::lock_guard lock(state_->mutex);
    auto& pickUps = state_->delayedPickUps;
    for (auto it = pickUps.begin(); it != pickUps.end();) {
      if (!it->second->load()) {
        ++it;
        continue;
      }
      // Only moved out here; the join waits until the lock is released.
      finishedPickUps.push_back(std::move(it->first));
      it = pickUps.erase(it);
    }
    // After the destructor has taken the list, nobody would join a new thread, and destroying a
    // `std::thread` that is still joinable terminates the program.
    if (!state_->closed) {
      auto* state = state_.get();  // outlived: the destructor joins this thread
      auto finished = std::make_shared<std::atomic<bool>>(false);
      pickUps.emplace_back(std::thread([state, pickUp, dispatcher = std::move(dispatcher), finished] {
                             std::unique_lock wait(state->mutex);
                             // Gives the value of the predicate: true as soon as the bus closes,
                             // false once the full 350 ms have passed with the bus still open.
                             bool closed = state->closing.wait_for(wait, kDelayedPickUp, [state] { return state->closed; });
                             // Released before dispatching, since a dispatcher may run the pick-up
                             // at once on this thread and the handler may call `startListening`,
                             // which takes the same mutex.
                             wait.unlock();
                             if (!closed) dispatcher(pickUp);
                             // Set as the thread's last step, so whoever sees the flag can join
                             // with hardly any wait.
                             finished->store(true);
                           }),
                           finished);
    }
  }
  for (auto& thread : finishedPickUps) thread.join();
  return token;
}

DistributedNotificationCenter::Token ZarnSuiteCommandBus::observeDataChanged(ZarnSuiteApp app,
                                                                            std::function<void()> handler,
                                                                            Dispatcher dispatcher) {
  return ZarnSuiteCLIBridge::observeDataChanged(app, std::move(handler), std::move(dispatcher));
}

}  // namespace zarn
