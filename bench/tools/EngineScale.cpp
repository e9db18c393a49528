// Restores 10 and then 1,000 generated torrents into the engine, with no network
// besides loopback: first paused with the speed schedule on, then seeding idle.
// Prints one JSON line with the start-up time and the CPU seconds per wall second
// of each run, the mean time of one telemetry snapshot while seeding, and the
// 1,000/10 growth ratios (the goal: at most linear, 100).
//
//   engine-scale [--seconds S]   (S of measuring per run; 5 by default)

#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include <asio.hpp>

#include "ZarnKit/Foundation/DecimalParsing.h"
#include "ZarnKit/Foundation/Encoding.h"
#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Runtime/Asio.h"
#include "ZarnTorrentCore/Engine/TorrentEngine.h"
#include "bench/tools/DrainContext.h"
#include "bench/tools/GeneratedQueue.h"

namespace zarn {
namespace {

double cpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Measure {
  double startMs = 0;
  double cpuPerWallSecond = 0;
  double telemetryMs = 0;
};

constexpr int telemetryCalls = 20;

Task<Measure> measure(std::filesystem::path root, bool schedule, double seconds) {
  auto executor = co_await asio::this_coro::executor;
  EngineRuntime runtime(executor, quietEngineOptions(root, schedule));
  auto engine = runtime.engine();
  Measure m;
  const auto began = BootClock::now();
  co_await runtime.start(false, true);
  m.startMs = std::chrono::duration<double, std::milli>(BootClock::now() - began).count();
  const double cpuBefore = cpuSeconds();
  const auto wallBefore = BootClock::now();
  co_await systemClock()->sleepFor(std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000)));
  const double wall = std::chrono::duration<double>(BootClock::now() - wallBefore).count();
  m.cpuPerWallSecond = (cpuSeconds() - cpuBefore) / wall;
  // As the interface polls it: one whole snapshot per call.
  const auto polling = BootClock::now();
  for (int i = 0; i < telemetryCalls; ++i) (void)co_await engine->telemetrySnapshot();
  m.telemetryMs = std::chrono::duration<double, std::milli>(BootClock::now() - polling).count() / telemetryCalls;
  co_await runtime.shutdown();
  co_return m;
}

int runTool(int argc, char** argv) {
  double seconds = 5;
  if (argc == 3 && std::string(argv[1]) == "--seconds" && parseDecimalInteger<std::int64_t>(argv[2]).value_or(0) > 0) {
    seconds = static_cast<double>(*parseDecimalInteger<std::int64_t>(argv[2]));
  } else if (argc != 1) {
    std::cerr << "usage: engine-scale [--seconds S]\n";
    return 2;
  }
  char pattern[] = "/tmp/engine-scale-XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  const std::filesystem::path base = pattern;
  ::setenv("HOME", base.c_str(), 1);

  asio::io_context io(1);
  auto guard = asio::make_work_guard(io);
  std::thread runner([&io] { io.run(); });
  Json line = Json::object();
  std::map<int, std::pair<Measure, Measure>> results;
  for (int count : {10, 1000}) {
    const auto root = base / std::to_string(count);
    writeQueue(root, count, false);
    auto paused = asio::co_spawn(io, measure(root, true, seconds), asio::use_future).get();
    writeQueue(root, count, true);
    auto seeding = asio::co_spawn(io, measure(root, false, seconds), asio::use_future).get();
    results[count] = {paused, seeding};
    line[std::to_string(count)] = Json{{"pausedStartMs", paused.startMs},
                                       {"pausedCPUPerWallSecond", paused.cpuPerWallSecond},
                                       {"seedingStartMs", seeding.startMs},
                                       {"seedingCPUPerWallSecond", seeding.cpuPerWallSecond},
                                       {"telemetrySnapshotMs", seeding.telemetryMs}};
  }
  auto ratio = [](double big, double small) { return small > 0 ? big / small : 0.0; };
  const auto& [p10, s10] = results[10];
  const auto& [p1000, s1000] = results[1000];
  line["growth"] = Json{{"pausedStart", ratio(p1000.startMs, p10.startMs)},
                        {"pausedCPU", ratio(p1000.cpuPerWallSecond, p10.cpuPerWallSecond)},
                        {"seedingStart", ratio(s1000.startMs, s10.startMs)},
                        {"seedingCPU", ratio(s1000.cpuPerWallSecond, s10.cpuPerWallSecond)},
                        {"telemetrySnapshot", ratio(s1000.telemetryMs, s10.telemetryMs)}};
  guard.reset();
  drainAndJoin(io, runner);
  std::filesystem::remove_all(base);
  std::cout << writeJSON(line, false) << std::endl;
  std::_Exit(0);
}

}  // namespace
}  // namespace zarn

int main(int argc, char** argv) { return zarn::runTool(argc, argv); }
