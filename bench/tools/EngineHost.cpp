// Runs the engine headless on a home folder, as the desktop program would, and
// prints one JSON line when it ends.
//
//   engine-host --home DIR [--seconds N | --until-complete --timeout S]
//               [--add PATH-or-MAGNET ... --save DIR] [--shutdown-limit S]
//
// DIR becomes HOME (the XDG folders default under it), so its state folder holds the
// "queue.json", "settings.json" and .torrent files to run. SIGTERM or SIGINT shuts
// the engine down at once, during its start too, as the desktop program quits, and ends
// the run; SIGHUP asks for the queue to be read again. --shutdown-limit: how long the
// shutdown may take (the desktop program's limit unless given; a loaded test machine
// may need longer for a large queue).
// Each --add (a .torrent file or a magnet link) is added once the engine has
// started, in order, to be saved under the --save folder and started at once.
// The line: {"torrents": [{infoHashHex, status, verifiedBytes, totalDownloadedBytes}],
// "added": [{input, infoHashHex} or {input, error}], "startMs", "shutdownMs"}. Exit status: 0, 1 when --until-complete timed out (or the
// shutdown overran its limit), 2 for bad usage, 3 when another engine runs on the state
// folder (named on stderr).

#include <pthread.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "ZarnKit/Foundation/AtomicFile.h"
#include "ZarnKit/Foundation/DecimalParsing.h"
#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Foundation/Paths.h"
#include "ZarnKit/Runtime/Asio.h"
#include "ZarnKit/Runtime/Async.h"
#include "ZarnTorrentCore/Engine/EngineAPI.h"
#include "ZarnTorrentCore/Engine/TorrentEngine.h"

namespace zarn {
namespace {

constexpr int kExitDone = 0;
constexpr int kExitTimedOut = 1;
constexpr int kExitUsage = 2;
constexpr int kExitFolderHeld = 3;

constexpr const char* kUsage =
    "usage: engine-host --home DIR [--seconds N | --until-complete --timeout S]"
    " [--add PATH-or-MAGNET ... --save DIR] [--shutdown-limit S]\n";

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Options {
  std::string home;
  std::optional<double> seconds;
  bool untilComplete = false;
  std::optional<double> timeout;
  std::vector<std::string> adds;
  std::string saveDirectory;
  std::optional<double> shutdownLimit;
};

double positiveSeconds(const std::string& flag, const char* text) {
  auto value = parseDecimalInteger<std::int64_t>(text);
  if (!value || *value <= 0) throw UsageError(flag + " needs a positive whole number of seconds");
  return static_cast<double>(*value);
}

Options parseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) throw UsageError(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--home") options.home = value();
    else if (arg == "--seconds") options.seconds = positiveSeconds(arg, value());
    else if (arg == "--until-complete") options.untilComplete = true;
    else if (arg == "--timeout") options.timeout = positiveSeconds(arg, value());
    else if (arg == "--add") options.adds.push_back(value());
    else if (arg == "--save") options.saveDirectory = value();
    else if (arg == "--shutdown-limit") options.shutdownLimit = positiveSeconds(arg, value());
    else if (arg == "--plugin") throw UsageError("plug-ins are not part of this engine yet");
    else throw UsageError("unknown argument " + arg);
  }
  if (options.home.empty()) throw UsageError("--home is required");
  if (options.untilComplete != options.timeout.has_value())
    throw UsageError("--until-complete and --timeout go together");
  if (options.untilComplete && options.seconds) throw UsageError("--seconds and --until-complete exclude each other");
  if (options.adds.empty() != options.saveDirectory.empty()) throw UsageError("--add and --save go together");
  return options;
}

struct Outcome {
  Json torrents = Json::array();
  Json added = Json::array();
  std::int64_t startMs = 0;
  std::int64_t shutdownMs = 0;
  bool timedOut = false;
};

std::int64_t msSince(MonoTime start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(BootClock::now() - start).count();
}

// Adds a magnet link, or the .torrent file at `input`, as the add sheet does: started
// at once, into `saveDirectory`. A refusal is reported, not thrown.
Task<Json> addOne(TorrentEngineAPI& engine, std::string input, std::string saveDirectory) {
  Json entry = {{"input", input}};
  AddTorrentRequest request;
  request.saveDirectory = std::filesystem::absolute(saveDirectory);
  if (input.starts_with("magnet:")) {
    request.magnetURI = input;
  } else if (auto text = readFileIfExists(input, TorrentMetainfo::maxTorrentFileBytes, FileLinks::follow)) {
    request.torrentData = Bytes(text->begin(), text->end());
  } else {
    entry["error"] = "cannot read " + input;
    co_return entry;
  }
  try {
    auto snapshot = co_await engine.addTorrent(std::move(request));
    entry["infoHashHex"] = snapshot.infoHashHex;
  } catch (const std::exception& e) {
    entry["error"] = e.what();
  }
  co_return entry;
}

// SIGHUP, as the desktop program answers the command-line program's data-changed
// notice: the queue file is read again. Each re-read's counts go to stderr.
struct Signals {
  std::atomic<bool> stop{false};
  std::atomic<int> resyncRequests{0};
};

std::string statusText(TorrentStatus status) {
  Json json = status;
  return json.get<std::string>();
}

// What the interface polls: every torrent in queue order, from one snapshot.
Task<Json> torrentsOf(TorrentEngineAPI& engine) {
  auto telemetry = co_await engine.telemetrySnapshot();
  Json list = Json::array();
  for (const auto& snapshot : telemetry.torrents) {
    list.push_back(Json{{"infoHashHex", snapshot.infoHashHex},
                        {"status", statusText(snapshot.status)},
                        {"verifiedBytes", snapshot.verifiedBytes},
                        {"totalDownloadedBytes", snapshot.totalDownloadedBytes}});
  }
  co_return list;
}

// True when every torrent seeds or has completed (and there is at least one).
Task<bool> allComplete(TorrentEngineAPI& engine) {
  auto list = co_await torrentsOf(engine);
  if (list.empty()) co_return false;
  for (const auto& torrent : list) {
    auto status = torrent["status"].get<std::string>();
    if (status != "seeding" && status != "completed") co_return false;
  }
  co_return true;
}

// The engine as the desktop program builds it (the default state folder, its
// "settings.json", the plug-in keyring), with every outside endpoint off: no public DHT
// routers, no booster trackers, no catalogue sync, port mapping only towards loopback.
EngineRuntimeOptions hostOptions(const Options& given) {
  EngineRuntimeOptions options;
  if (given.shutdownLimit)
    options.shutdownLimit = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(*given.shutdownLimit));
  options.adjustSettings = [](TorrentSettings& settings) {
    settings.autoBoostPublicTrackers = false;
    settings.autoSyncDiscoverCatalog = false;
  };
  auto environment = std::make_shared<TorrentEngineEnvironment>();
  environment->dhtOptions.routers = {};
  environment->natPMPEndpoints.gatewayOverride = "127.0.0.1";
  environment->ssdpEndpoints.group = "127.0.0.1";
  options.environment = std::move(environment);
  return options;
}

Task<Outcome> run(EngineRuntime& runtime, Options options, std::shared_ptr<Signals> signalled) {
  auto& engine = runtime.api();
  Outcome outcome;
  const auto began = BootClock::now();
  co_await runtime.start();
  outcome.startMs = msSince(began);
  for (const auto& input : options.adds) {
    outcome.added.push_back(co_await addOne(engine, input, options.saveDirectory));
  }

  const auto started = BootClock::now();
  auto clock = systemClock();
  int resyncsDone = 0;
  for (;;) {
    // The torrents are looked at four times a second.
    co_await clock->sleepFor(std::chrono::milliseconds(250));
    if (signalled->stop.load()) break;
    if (const int requested = signalled->resyncRequests.load(); requested != resyncsDone) {
      resyncsDone = requested;
      auto changes = co_await engine.syncExternalQueueChangesFromDisk();
      std::cerr << "engine-host: queue re-read (+" << changes.added << " added, ~" << changes.updated << " updated, -"
                << changes.removed << " removed)" << std::endl;
    }
    const double elapsed = std::chrono::duration<double>(BootClock::now() - started).count();
    if (options.seconds && elapsed >= *options.seconds) break;
    if (options.untilComplete) {
      if (co_await allComplete(engine)) break;
      if (elapsed >= *options.timeout) {
        outcome.timedOut = true;
        break;
      }
    }
  }
  outcome.torrents = co_await torrentsOf(engine);
  co_return outcome;
}

int runTool(int argc, char** argv) {
  Options options;
  try {
    options = parseOptions(argc, argv);
  } catch (const UsageError& e) {
    std::cerr << "engine-host: " << e.what() << "\n" << kUsage;
    return kExitUsage;
  }
  std::error_code ec;
  std::filesystem::create_directories(options.home, ec);
  ::setenv("HOME", std::filesystem::absolute(options.home).c_str(), 1);
  for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) ::unsetenv(name);
  // As the desktop program: one engine on a state folder, held until the end.
  auto folderLock = StateFolderLock::take(paths::engineStateDirectory());
  if (folderLock.state() == StateFolderLock::State::heldElsewhere) {
    std::cerr << "engine-host: " << folderLock.message() << "\n";
    return kExitFolderHeld;
  }

  // Signals are taken on a thread of their own, which only sets flags the run reads;
  // every other thread (the engine's, the pool's) inherits the mask that blocks them.
  sigset_t wanted;
  sigemptyset(&wanted);
  for (int number : {SIGINT, SIGTERM, SIGHUP, SIGUSR2}) sigaddset(&wanted, number);
  pthread_sigmask(SIG_BLOCK, &wanted, nullptr);
  auto signalled = std::make_shared<Signals>();
  auto runtime = EngineRuntime::launch(hostOptions(options));
  std::thread signalThread([&wanted, signalled, engineRuntime = runtime.get()] {
    for (;;) {
      int number = 0;
      if (sigwait(&wanted, &number) != 0) continue;
      if (number == SIGHUP) {
        ++signalled->resyncRequests;
        continue;
      }
      if (number == SIGUSR2) return;  // the run is over
      signalled->stop.store(true);
      // Not left to the run's next look: a start still restoring the queue is cut short.
      asio::co_spawn(engineRuntime->executor(), engineRuntime->shutdown(), asio::detached);
    }
  });

  int code = kExitDone;
  Outcome outcome;
  try {
    outcome = asio::co_spawn(runtime->executor(), run(*runtime, options, signalled), asio::use_future).get();
    if (outcome.timedOut) code = kExitTimedOut;
  } catch (const std::exception& e) {
    std::cerr << "engine-host: " << e.what() << "\n";
    code = kExitTimedOut;
  }
  const auto stopping = BootClock::now();
  if (!runtime->stop()) code = kExitTimedOut;
  outcome.shutdownMs = msSince(stopping);
  pthread_kill(signalThread.native_handle(), SIGUSR2);
  signalThread.join();
  Json line = {{"torrents", outcome.torrents},
               {"added", outcome.added},
               {"startMs", outcome.startMs},
               {"shutdownMs", outcome.shutdownMs}};
  std::cout << writeJSON(line, false) << std::endl;
  // Pool threads may still hand results to the stopped context: leave without
  // tearing it down under them.
  std::_Exit(code);
}

}  // namespace
}  // namespace zarn

int main(int argc, char** argv) { return zarn::runTool(argc, argv); }
