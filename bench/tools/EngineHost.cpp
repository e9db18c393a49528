// Runs the engine headless on a home folder, as the desktop program would, and
// prints one JSON line when it ends.
//
//   engine-host --home DIR [--seconds N | --until-complete --timeout S]
//               [--add PATH-or-MAGNET ... --save DIR]
//
// DIR becomes HOME (the XDG folders default under it), so its state folder holds the
// "queue.json", "settings.json" and .torrent files to run. SIGTERM or SIGINT shuts
// the engine down and ends the run; SIGHUP asks for the queue to be read again.
// Each --add (a .torrent file or a magnet link) is added once the engine has
// started, in order, to be saved under the --save folder and started at once.
// The line: {"torrents": [{infoHashHex, status, verifiedBytes, totalDownloadedBytes}],
// "added": [{input, infoHashHex} or {input, error}], "startMs", "shutdownMs"}. Exit status: 0, 1 when --until-complete timed out (or the
// shutdown overran its limit), 2 for bad usage.

#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include <asio.hpp>

#include "ZarnKit/Foundation/AtomicFile.h"
#include "ZarnKit/Foundation/DecimalParsing.h"
#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Runtime/Asio.h"
#include "bench/tools/DrainContext.h"
#include "tests/support/EngineHarness.h"

namespace zarn {
namespace {

constexpr int kExitDone = 0;
constexpr int kExitTimedOut = 1;
constexpr int kExitUsage = 2;

constexpr const char* kUsage =
    "usage: engine-host --home DIR [--seconds N | --until-complete --timeout S]"
    " [--add PATH-or-MAGNET ... --save DIR]\n";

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
  bool shutdownOverran = false;
};

std::int64_t msSince(MonoTime start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(BootClock::now() - start).count();
}

// Adds a magnet link, or the .torrent file at `input`, as the add sheet does: started
// at once, into `saveDirectory`. A refusal is reported, not thrown.
Task<Json> addOne(std::shared_ptr<TorrentEngine> engine, std::string input, std::string saveDirectory) {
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
    auto snapshot = co_await engine->addTorrent(std::move(request));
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

Task<Outcome> run(Options options, std::shared_ptr<Signals> signalled) {
  auto executor = co_await asio::this_coro::executor;
  test::EngineHarness harness(executor);
  Outcome outcome;
  const auto began = BootClock::now();
  co_await harness.start();
  outcome.startMs = msSince(began);
  for (const auto& input : options.adds) {
    outcome.added.push_back(co_await addOne(harness.engine(), input, options.saveDirectory));
  }

  const auto started = BootClock::now();
  auto clock = systemClock();
  int resyncsDone = 0;
  for (;;) {
    // The torrents are looked at once a second, as the program's telemetry does.
    co_await clock->sleepFor(std::chrono::milliseconds(250));
    if (signalled->stop.load()) break;
    if (const int requested = signalled->resyncRequests.load(); requested != resyncsDone) {
      resyncsDone = requested;
      auto changes = co_await harness.engine()->syncExternalQueueChangesFromDisk();
      std::cerr << "engine-host: queue re-read (+" << changes.added << " added, ~" << changes.updated << " updated, -"
                << changes.removed << " removed)" << std::endl;
    }
    const double elapsed = std::chrono::duration<double>(BootClock::now() - started).count();
    if (options.seconds && elapsed >= *options.seconds) break;
    if (options.untilComplete) {
      if (co_await harness.allComplete()) break;
      if (elapsed >= *options.timeout) {
        outcome.timedOut = true;
        break;
      }
    }
  }
  outcome.torrents = co_await harness.torrents();
  const auto stopping = BootClock::now();
  outcome.shutdownOverran = !co_await harness.shutdown();
  outcome.shutdownMs = msSince(stopping);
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

  asio::io_context io(1);
  auto guard = asio::make_work_guard(io);
  auto signalled = std::make_shared<Signals>();
  asio::signal_set signals(io, SIGINT, SIGTERM, SIGHUP);
  std::function<void(const asio::error_code&, int)> onSignal = [&](const asio::error_code& error, int number) {
    if (error) return;
    if (number == SIGHUP) {
      ++signalled->resyncRequests;
      signals.async_wait(onSignal);
      return;
    }
    signalled->stop.store(true);
  };
  signals.async_wait(onSignal);
  auto future = asio::co_spawn(io, run(options, signalled), asio::use_future);
  std::thread runner([&io] { io.run(); });

  int code = kExitDone;
  Outcome outcome;
  try {
    outcome = future.get();
    if (outcome.timedOut || outcome.shutdownOverran) code = kExitTimedOut;
  } catch (const std::exception& e) {
    std::cerr << "engine-host: " << e.what() << "\n";
    code = kExitTimedOut;
  }
  signals.cancel();
  guard.reset();
  drainAndJoin(io, runner);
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
