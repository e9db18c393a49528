// Restores 10 and then 1,000 generated torrents into the engine, with no network
// besides loopback: first paused with the speed schedule on, then seeding idle.
// Then drops 3,000 new .torrent files into the watch folder of an engine with an
// empty queue, all at once, and times their import.
// Prints one JSON line with the start-up time, the CPU seconds per wall second and
// the wakeups per second (of the engine's thread and of the whole process) of each
// run, the mean time of one telemetry snapshot while seeding, the
// 1,000/10 growth ratios (the goal: at most linear, 100), and for the drop: adds
// per second, CPU seconds, and the seconds the first and the last hundred took.
// Last, a queue of L paused torrents (100,000 by default): the start with its restore,
// one forced save of the whole queue, the shutdown (against the program's 2.5-s limit),
// each in wall and in CPU seconds (of the whole process: a loaded machine stretches the
// wall time, not the CPU time) and per entry (the growth with L shows in them), whether
// the queue was saved whole and the mark of a running engine cleared, and the process's
// peak memory so far.
// --large may be given more than once (smallest first): one queue of each size, in turn.
//
//   engine-scale [--seconds S] [--adds N] [--large L]... [--large-only] [--phases]
//                (S of measuring per run, 5 by default; N files dropped, 3,000 by
//                default; L 0 leaves the large queue out; --large-only measures only
//                the large queues; --phases marks their steps on stderr)

#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <asio.hpp>

#include "ZarnKit/Foundation/DecimalParsing.h"
#include "ZarnKit/Foundation/Encoding.h"
#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Runtime/Asio.h"
#include "ZarnTorrentCore/Engine/TorrentEngine.h"
#include "bench/tools/DrainContext.h"
#include "bench/tools/GeneratedQueue.h"
#include "bench/tools/ProcessFigures.h"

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
  double engineWakeupsPerSecond = 0;
  double processWakeupsPerSecond = 0;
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
  // This coroutine runs on the engine's thread: the thread's own figures are the engine's.
  const double cpuBefore = cpuSeconds();
  const double engineSwitchesBefore = bench::contextSwitches(RUSAGE_THREAD);
  const double processSwitchesBefore = bench::contextSwitches(RUSAGE_SELF);
  const auto wallBefore = BootClock::now();
  co_await systemClock()->sleepFor(std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000)));
  const double wall = std::chrono::duration<double>(BootClock::now() - wallBefore).count();
  m.cpuPerWallSecond = (cpuSeconds() - cpuBefore) / wall;
  m.engineWakeupsPerSecond = (bench::contextSwitches(RUSAGE_THREAD) - engineSwitchesBefore) / wall;
  m.processWakeupsPerSecond = (bench::contextSwitches(RUSAGE_SELF) - processSwitchesBefore) / wall;
  // As the interface polls it: one whole snapshot per call.
  const auto polling = BootClock::now();
  for (int i = 0; i < telemetryCalls; ++i) (void)co_await engine->telemetrySnapshot();
  m.telemetryMs = std::chrono::duration<double, std::milli>(BootClock::now() - polling).count() / telemetryCalls;
  co_await runtime.shutdown();
  co_return m;
}

std::size_t entriesIn(const std::filesystem::path& folder) {
  std::error_code error;
  std::size_t count = 0;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) ++count;
  return count;
}

struct AddsMeasure {
  double seconds = 0;
  double cpuSeconds = 0;
  double firstHundredSeconds = 0;
  double lastHundredSeconds = 0;
  bool complete = false;
};

// The files are renamed in one after another, as a file manager drops them. The
// stored .torrent files show how far the adds got; the watch folder, whose files
// go once their add is saved, when all are done.
AddsMeasure measureAdds(asio::io_context& io, const std::filesystem::path& root, int count) {
  const auto staging = root / "staging";
  const auto watch = root / "watch";
  std::filesystem::create_directories(staging);
  std::filesystem::create_directories(watch);
  for (int i = 0; i < count; ++i) {
    auto sample = test::makeSampleTorrent("added-" + std::to_string(i), {{{"a.bin"}, 16384}}, 16384, false,
                                          static_cast<std::uint32_t>(100'000 + i));
    const auto data = sample.metainfo->serializedTorrentData();
    std::ofstream(staging / ("added-" + std::to_string(i) + ".torrent"), std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  }
  auto options = quietEngineOptions(root, false);
  options.initialSettings->defaultSaveDirectoryPath = (root / "downloads").string();
  options.initialSettings->watchFolderPath = watch.string();
  options.initialSettings->watchFolderEnabled = true;
  options.initialSettings->deleteWatchedTorrentFiles = true;
  auto runtime = std::make_shared<EngineRuntime>(io.get_executor(), options);
  // The watch folder is one of the network services (nothing else reaches past loopback).
  asio::co_spawn(io, runtime->start(true, true), asio::use_future).get();

  AddsMeasure m;
  const auto stored = root / "state" / "torrents";
  const double cpuBefore = cpuSeconds();
  const auto began = BootClock::now();
  auto since = [&] { return std::chrono::duration<double>(BootClock::now() - began).count(); };
  for (int i = 0; i < count; ++i) {
    const auto name = "added-" + std::to_string(i) + ".torrent";
    std::filesystem::rename(staging / name, watch / name);
  }
  const std::size_t total = static_cast<std::size_t>(count);
  const std::size_t hundred = std::min<std::size_t>(100, total);
  double firstHundredAt = 0, lastHundredFrom = 0;
  // Generous: the slowest engine measured took minutes, not hours.
  while (since() < 3600) {
    const auto added = entriesIn(stored);
    if (firstHundredAt == 0 && added >= hundred) firstHundredAt = since();
    if (lastHundredFrom == 0 && added >= total - hundred) lastHundredFrom = since();
    if (added >= total && entriesIn(watch) == 0) {
      m.complete = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  m.seconds = since();
  m.cpuSeconds = cpuSeconds() - cpuBefore;
  m.firstHundredSeconds = firstHundredAt;
  m.lastHundredSeconds = m.seconds - lastHundredFrom;
  asio::co_spawn(io, runtime->shutdown(), asio::use_future).get();
  return m;
}

// With --phases, each step of a large queue's run is marked on stderr with the time of the
// monotonic clock, which `perf record -k mono` stamps its samples with: a profile can then
// be cut to one step (`perf report --time A,B`).
bool markPhases = false;
void markPhase(const char* name, int count) {
  if (!markPhases) return;
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  std::cerr << "phase " << name << " " << count << " " << now.tv_sec << "." << std::setw(9) << std::setfill('0')
            << now.tv_nsec << std::endl;
}

// One step's wall time and the CPU time of the whole process in it: on a loaded machine the
// CPU time shows the work itself, the wall time also the wait for a core.
struct Step {
  double seconds = 0;
  double cpuSeconds = 0;
};

struct LargeMeasure {
  double writeSeconds = 0;
  Step start;
  Step save;
  Step shutdown;
  bool shutdownWithinLimit = false;
  bool runningMarkCleared = false;
  std::size_t savedEntries = 0;
  double peakResidentMiB = 0;
};

LargeMeasure measureLarge(asio::io_context& io, const std::filesystem::path& root, int count) {
  LargeMeasure m;
  auto since = [](BootClock::time_point from) { return std::chrono::duration<double>(BootClock::now() - from).count(); };
  const auto writing = BootClock::now();
  writePausedQueue(root, count);
  m.writeSeconds = since(writing);
  auto runtime = std::make_shared<EngineRuntime>(io.get_executor(), quietEngineOptions(root, false));
  auto measured = [&](const char* name, Step& step, auto run) {
    markPhase(name, count);
    const double cpuBefore = cpuSeconds();
    const auto began = BootClock::now();
    run();
    step.seconds = since(began);
    step.cpuSeconds = cpuSeconds() - cpuBefore;
  };
  measured("start", m.start, [&] { asio::co_spawn(io, runtime->start(false, true), asio::use_future).get(); });
  measured("save", m.save,
           [&] { asio::co_spawn(io, runtime->engine()->persistQueueNow(true), asio::use_future).get(); });
  measured("shutdown", m.shutdown,
           [&] { m.shutdownWithinLimit = asio::co_spawn(io, runtime->shutdown(), asio::use_future).get(); });
  markPhase("end", count);
  runtime.reset();
  m.runningMarkCleared = !std::filesystem::exists(root / "state" / "engine-running");
  m.savedEntries = TorrentPersistenceStore(root / "state").loadQueue().records.size();
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  m.peakResidentMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
  return m;
}

int runTool(int argc, char** argv) {
  double seconds = 5;
  int adds = 3000;
  std::vector<int> large;
  bool largeGiven = false;
  bool largeOnly = false;
  for (int i = 1; i < argc; i += 2) {
    const std::string option = argv[i];
    const auto value = i + 1 < argc ? parseDecimalInteger<std::int64_t>(argv[i + 1]).value_or(0) : 0;
    if (option == "--large-only" || option == "--phases") {
      (option == "--phases" ? markPhases : largeOnly) = true;
      --i;
    } else if (option == "--seconds" && value > 0) {
      seconds = static_cast<double>(value);
    } else if (option == "--adds" && value > 0 && value <= 1'000'000) {
      adds = static_cast<int>(value);
    } else if (option == "--large" && i + 1 < argc && value >= 0 && value <= 1'000'000) {
      largeGiven = true;
      if (value > 0) large.push_back(static_cast<int>(value));
    } else {
      std::cerr << "usage: engine-scale [--seconds S] [--adds N] [--large L]... [--large-only] [--phases]\n";
      return 2;
    }
  }
  if (!largeGiven) large.push_back(100'000);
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
    if (largeOnly) break;
    const auto root = base / std::to_string(count);
    writeQueue(root, count, false);
    auto paused = asio::co_spawn(io, measure(root, true, seconds), asio::use_future).get();
    writeQueue(root, count, true);
    auto seeding = asio::co_spawn(io, measure(root, false, seconds), asio::use_future).get();
    results[count] = {paused, seeding};
    line[std::to_string(count)] = Json{{"pausedStartMs", paused.startMs},
                                       {"pausedCPUPerWallSecond", paused.cpuPerWallSecond},
                                       {"pausedEngineWakeupsPerSecond", paused.engineWakeupsPerSecond},
                                       {"seedingStartMs", seeding.startMs},
                                       {"seedingCPUPerWallSecond", seeding.cpuPerWallSecond},
                                       {"seedingEngineWakeupsPerSecond", seeding.engineWakeupsPerSecond},
                                       {"seedingProcessWakeupsPerSecond", seeding.processWakeupsPerSecond},
                                       {"telemetrySnapshotMs", seeding.telemetryMs}};
  }
  auto ratio = [](double big, double small) { return small > 0 ? big / small : 0.0; };
  const auto& [p10, s10] = results[10];
  const auto& [p1000, s1000] = results[1000];
  if (!largeOnly)
    line["growth"] = Json{{"pausedStart", ratio(p1000.startMs, p10.startMs)},
                          {"pausedCPU", ratio(p1000.cpuPerWallSecond, p10.cpuPerWallSecond)},
                          {"seedingStart", ratio(s1000.startMs, s10.startMs)},
                          {"seedingCPU", ratio(s1000.cpuPerWallSecond, s10.cpuPerWallSecond)},
                          {"telemetrySnapshot", ratio(s1000.telemetryMs, s10.telemetryMs)}};
  const auto dropped = largeOnly ? AddsMeasure{} : measureAdds(io, base / "adds", adds);
  if (!largeOnly)
    line["adds"] = Json{{"files", adds},
                        {"complete", dropped.complete},
                        {"seconds", dropped.seconds},
                        {"addsPerSecond", dropped.seconds > 0 ? adds / dropped.seconds : 0.0},
                        {"cpuSeconds", dropped.cpuSeconds},
                        {"firstHundredSeconds", dropped.firstHundredSeconds},
                        {"lastHundredSeconds", dropped.lastHundredSeconds}};
  Json queues = Json::array();
  for (int count : large) {
    const auto folder = base / ("large-" + std::to_string(count));
    const auto l = measureLarge(io, folder, count);
    std::filesystem::remove_all(folder);
    Json queue{{"entries", count}, {"writeSeconds", l.writeSeconds}};
    const std::pair<const char*, Step> steps[] = {{"start", l.start}, {"save", l.save}, {"shutdown", l.shutdown}};
    for (const auto& [name, step] : steps) {
      const std::string key = name;
      queue[key + "Seconds"] = step.seconds;
      queue[key + "CPUSeconds"] = step.cpuSeconds;
      queue[key + "MicrosPerEntry"] = step.seconds * 1e6 / count;
      queue[key + "CPUMicrosPerEntry"] = step.cpuSeconds * 1e6 / count;
    }
    queue.update(Json{{"shutdownWithinLimit", l.shutdownWithinLimit},
                      {"runningMarkCleared", l.runningMarkCleared},
                      {"savedEntries", l.savedEntries},
                      {"peakResidentMiB", l.peakResidentMiB}});
    queues.push_back(std::move(queue));
  }
  // One size keeps the object earlier runs printed; several, a list smallest first.
  if (queues.size() == 1) line["large"] = queues[0];
  if (queues.size() > 1) line["large"] = queues;
  guard.reset();
  drainAndJoin(io, runner);
  std::filesystem::remove_all(base);
  std::cout << writeJSON(line, false) << std::endl;
  std::_Exit(0);
}

}  // namespace
}  // namespace zarn

int main(int argc, char** argv) { return zarn::runTool(argc, argv); }
