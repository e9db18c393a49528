// The view model's share of a telemetry poll: the Qt-thread time of one refresh (compare,
// recount, publish the transfer list's rows) at 200 and 2,000 torrents, fed through a
// stand-in engine, beside the engine's own telemetrySnapshot() for the same torrents in
// the same run. Prints one JSON line per count: changed refreshes (a tenth of the rows
// move speed), idle refreshes (nothing changed) and the engine's snapshot, in ms, and
// the ratio of the changed refresh to the snapshot.
//
//   vm-poll [--refreshes N]   (N per measure; 40 by default)

#include <QGuiApplication>
#include <QTimer>

#include <time.h>

#include <cstdlib>
#include <iostream>
#include <thread>

#include <asio.hpp>

#include "ZarnKit/Foundation/DecimalParsing.h"
#include "bench/tools/ThreadCPUTime.h"
#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Runtime/Asio.h"
#include "ZarnTorrent/Common/TorrentTransferList.h"
#include "ZarnTorrent/Common/TorrentViewModel.h"
#include "ZarnTorrentCore/Engine/TorrentEngine.h"
#include "bench/tools/DrainContext.h"
#include "bench/tools/GeneratedQueue.h"
#include "tests/ZarnTorrent/support/FedEngine.h"
#include "ZarnTorrent/Features/FeatureSet.h"

namespace zarn {
namespace {

using bench::threadCPUms;

struct EngineSide {
  EngineTelemetrySnapshot snapshot;
  double telemetryMs = 0;
};

Task<EngineSide> engineSnapshot(std::filesystem::path root, int calls) {
  auto executor = co_await asio::this_coro::executor;
  EngineRuntime runtime(executor, quietEngineOptions(root, false));
  co_await runtime.start(false, true);
  EngineSide side;
  side.snapshot = co_await runtime.api().telemetrySnapshot();
  const auto began = BootClock::now();
  for (int i = 0; i < calls; ++i) (void)co_await runtime.api().telemetrySnapshot();
  side.telemetryMs = std::chrono::duration<double, std::milli>(BootClock::now() - began).count() / calls;
  co_await runtime.shutdown();
  co_return side;
}

// Qt-thread milliseconds per refresh; `change` alters the fed snapshot before each one.
double measureRefreshes(TorrentViewModel& model, test::FedEngine& engine, int refreshes, bool change) {
  double total = 0;
  for (int i = 0; i < refreshes; ++i) {
    if (change) {
      auto& torrents = engine.telemetry.torrents;
      for (std::size_t t = static_cast<std::size_t>(i) % 10; t < torrents.size(); t += 10) {
        torrents.edit(t).uploadSpeedBytesPerSec += 1024;
      }
    }
    bool done = false;
    const double before = threadCPUms();
    model.refreshTelemetryNow([&] { done = true; });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents);
    total += threadCPUms() - before;
  }
  return total / refreshes;
}

int runTool(int argc, char** argv) {
  int refreshes = 40;
  if (argc == 3 && std::string(argv[1]) == "--refreshes" && parseDecimalInteger<std::int64_t>(argv[2]).value_or(0) > 0) {
    refreshes = static_cast<int>(*parseDecimalInteger<std::int64_t>(argv[2]));
  } else if (argc != 1) {
    std::cerr << "usage: vm-poll [--refreshes N]\n";
    return 2;
  }
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  char pattern[] = "/tmp/vm-poll-XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  const std::filesystem::path base = pattern;
  ::setenv("HOME", base.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (base / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (base / "config").c_str(), 1);
  QGuiApplication app(argc, argv);

  asio::io_context io(1);
  auto guard = asio::make_work_guard(io);
  std::thread runner([&io] { io.run(); });
  Json line = Json::object();
  for (int count : {200, 2000}) {
    const auto root = base / std::to_string(count);
    writeQueue(root, count, true);
    auto side = asio::co_spawn(io, engineSnapshot(root, refreshes), asio::use_future).get();

    auto engine = std::make_shared<test::FedEngine>();
    engine->telemetry = side.snapshot;
    TorrentViewModelServices services;
    services.engine = engine->gateway();
    services.clock = std::make_shared<ManualViewClock>();
    services.windowVisible = [] { return true; };
    services.observeDataChanges = services.observeWake = false;
    TorrentViewModel model(std::move(services));
    makeFeatureModels(model);
    (void)measureRefreshes(model, *engine, 2, true);  // the first publish builds every row
    const double changed = measureRefreshes(model, *engine, refreshes, true);
    const double idle = measureRefreshes(model, *engine, refreshes, false);
    line[std::to_string(count)] = Json{{"torrents", side.snapshot.torrents.size()},
                                       {"engineTelemetrySnapshotMs", side.telemetryMs},
                                       {"qtRefreshChangedMs", changed},
                                       {"qtRefreshIdleMs", idle},
                                       {"changedToSnapshotRatio", side.telemetryMs > 0 ? changed / side.telemetryMs : 0.0}};
    model.prepareForShutdown();
  }
  guard.reset();
  drainAndJoin(io, runner);
  std::filesystem::remove_all(base);
  std::cout << writeJSON(line, false) << std::endl;
  std::_Exit(0);
}

}  // namespace
}  // namespace zarn

int main(int argc, char** argv) { return zarn::runTool(argc, argv); }
