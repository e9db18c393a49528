// The queue column at scale: the main window's workspace with 10, 1,000 and 10,000
// torrents fed through the view model's engine interface, each size in a process of its
// own (so its memory is its own). For each size:
//  - updates: once per interval every torrent's speeds, progress and peers change; the
//    time from handing the snapshot to the view model to the next swapped frame (p50,
//    p95, ms), the Qt thread's CPU ms per tick (from the hand-over to that frame) and the
//    process's CPU seconds per wall second;
//  - scrolling: the queue list moves by a third of a card each frame, down and back up;
//    frame times (p50, p95, max, ms) and the Qt thread's CPU ms per frame;
//  - idle: CPU seconds per wall second with nothing changing, the frames swapped then
//    (the carousel of remaining downloads may advance), and the resident memory.
// One JSON line per size, then one with the ratios of each size to the smallest.
//
//   gui-queue [--sizes 10,1000,10000] [--updates N] [--interval-ms MS] [--scroll-frames N]
//   (15 updates a second apart and 300 scrolled frames by default)
//
// One thread draws (the basic render loop), so the frame swapped after a publish is the
// one that carries it.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTimer>
#include <QtQml/QQmlExtensionPlugin>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "EventWait.h"
#include "FedServices.h"
#include "ProcessFigures.h"
#include "ThreadCPUTime.h"
#include "ZarnKit/Foundation/DecimalParsing.h"
#include "ZarnKit/Foundation/JSON.h"
#include "ZarnTorrent/Features/Shell/TorrentShellController.h"
#include "ZarnTorrent/Common/TorrentViewModel.h"
#include "ZarnTorrent/Common/ViewClock.h"
#include "ZarnTorrent/Features/FeatureSet.h"

Q_IMPORT_QML_PLUGIN(ZarnKitUIPlugin)
Q_IMPORT_QML_PLUGIN(ZarnTorrentPlugin)

namespace zarn {
namespace {

double residentMiB() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

std::string hex40(int i) {
  std::ostringstream out;
  out << std::hex << i;
  auto text = out.str();
  return std::string(40 - text.size(), 'a') + text;
}

std::vector<TorrentSnapshot> queueOf(int count) {
  static const TorrentStatus statuses[] = {TorrentStatus::downloading, TorrentStatus::downloading,
                                           TorrentStatus::seeding, TorrentStatus::paused, TorrentStatus::queued};
  std::vector<TorrentSnapshot> queue;
  queue.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    TorrentSnapshot t;
    t.id = "queue-" + std::to_string(i);
    t.infoHashHex = hex40(i);
    t.name = "Transfer " + std::to_string(i) + " — field recordings, volume " + std::to_string(i % 97);
    t.status = statuses[i % 5];
    t.category = static_cast<TorrentCategory>(i % 7);
    t.hasMetadata = true;
    t.saveDirectoryPath = "/nonexistent/downloads";
    for (int f = 0; f < 3; ++f) {
      TorrentFileState file;
      file.id = f;
      file.pathComponents = {"Transfer " + std::to_string(i), "part-" + std::to_string(f) + ".bin"};
      file.length = 100'000'000;
      file.completedBytes = t.status == TorrentStatus::seeding ? file.length : (i * 7919 + f * 104729) % file.length;
      t.files.push_back(std::move(file));
      t.totalSizeBytes += 100'000'000;
      t.verifiedBytes += t.files.back().completedBytes;
    }
    t.wantedSizeBytes = t.totalSizeBytes;
    t.healthScore = (i * 37) % 101;
    t.availabilityCopies = 1.5;
    t.queuePosition = i + 1;
    t.addedAt = Date{std::chrono::seconds(1'700'000'000 + i)};
    queue.push_back(std::move(t));
  }
  return queue;
}

// One second of a busy queue: every transfer's rates and peers move, the running ones gain bytes.
void advance(std::vector<TorrentSnapshot>& queue, int tick) {
  for (std::size_t i = 0; i < queue.size(); ++i) {
    auto& t = queue[i];
    const auto wave = static_cast<double>((static_cast<int>(i) * 31 + tick * 17) % 100);
    t.downloadSpeedBytesPerSec = t.status == TorrentStatus::downloading ? 20'000.0 * wave : 0;
    t.uploadSpeedBytesPerSec = t.status == TorrentStatus::paused ? 0 : 3'000.0 * wave;
    t.connectedPeers = static_cast<std::int64_t>(wave) % 40;
    t.connectedSeeds = t.connectedPeers / 3;
    if (t.status != TorrentStatus::downloading) continue;
    auto& file = t.files[static_cast<std::size_t>(tick) % t.files.size()];
    const auto gain = std::min<std::int64_t>(file.length - file.completedBytes, 1'000'000 + static_cast<std::int64_t>(wave) * 1000);
    file.completedBytes += gain;
    t.verifiedBytes += gain;
    t.totalDownloadedBytes += gain;
    t.editExtras().etaSeconds = t.downloadSpeedBytesPerSec > 0
                       ? std::optional(static_cast<double>(t.totalSizeBytes - t.verifiedBytes) / t.downloadSpeedBytesPerSec)
                       : std::nullopt;
  }
}

Json measure(int count, int updates, int intervalMs, int scrollFrames) {
  auto engine = std::make_shared<test::FedEngine>();
  TorrentViewModel model(bench::fedServices(*engine));
  makeFeatureModels(model);
  model.setLanguage(ZarnLanguage::en);
  auto queue = queueOf(count);
  engine->telemetry.torrents = queue;
  model.start();
  bench::runEventsFor(200);
  TorrentShellController shell(model);

  QQuickView view;
  view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
  int warnings = 0;
  QObject::connect(view.engine(), &QQmlEngine::warnings, [&](const QList<QQmlError>& list) {
    for (const auto& w : list) std::cerr << "QML warning: " << w.toString().toStdString() << "\n";
    warnings += static_cast<int>(list.size());
  });
  view.setInitialProperties({{"viewModel", QVariant::fromValue(&model)}, {"shell", QVariant::fromValue(&shell)}});
  view.setResizeMode(QQuickView::SizeRootObjectToView);
  view.resize(1240, 780);
  QElapsedTimer clock;
  clock.start();
  qint64 swaps = 0;
  qint64 lastSwapNs = 0;
  QObject::connect(&view, &QQuickWindow::frameSwapped, &view, [&] {
    ++swaps;
    lastSwapNs = clock.nsecsElapsed();
  }, Qt::DirectConnection);
  const auto loadThreadStart = bench::threadCPUms();
  view.setSource(QUrl(QStringLiteral("qrc:/qt/qml/ZarnTorrent/App/MainTorrentWorkspaceView.qml")));
  if (!view.rootObject()) {
    std::cerr << "the workspace did not load\n";
    std::exit(1);
  }
  view.show();
  auto* list = view.rootObject()->findChild<QQuickItem*>("queueList");
  if (!list) {
    std::cerr << "no queue list\n";
    std::exit(1);
  }

  // The first frame: the workspace loaded and the shown cards made, from before the load.
  if (!bench::runEventsUntil([&] { return swaps > 0; }, 60'000)) {
    std::cerr << "no first frame\n";
    std::exit(1);
  }
  const double firstFrameMs = static_cast<double>(lastSwapNs) / 1e6;
  const double firstFrameQtThreadMs = bench::threadCPUms() - loadThreadStart;
  const double firstFrameRss = residentMiB();
  bench::runEventsFor(1000);  // the next frames, the lazy cards

  // Updates.
  std::vector<double> toFrame, qtThreadPerTick;
  const double cpuStart = bench::processCPUSeconds();
  QElapsedTimer wall;
  wall.start();
  for (int tick = 1; tick <= updates; ++tick) {
    const auto due = static_cast<qint64>(tick) * intervalMs;
    bench::runEventsFor(std::max<qint64>(0, due - wall.elapsed()));
    advance(queue, tick);
    engine->telemetry.torrents = queue;
    const auto swapsBefore = swaps;
    const auto fedNs = clock.nsecsElapsed();
    const auto threadBefore = bench::threadCPUms();
    model.refreshTelemetryNow();
    if (!bench::runEventsUntil([&] { return swaps != swapsBefore; }, 30'000)) continue;
    toFrame.push_back(static_cast<double>(lastSwapNs - fedNs) / 1e6);
    qtThreadPerTick.push_back(bench::threadCPUms() - threadBefore);
  }
  const double updateSeconds = static_cast<double>(wall.elapsed()) / 1e3;
  const double updateCPU = bench::processCPUSeconds() - cpuStart;

  // Scrolling: a third of a card per frame, to the end and back.
  std::vector<double> frameTimes;
  const double step = 45;
  double direction = 1;
  const auto scrollThreadStart = bench::threadCPUms();
  qint64 previousSwapNs = -1;
  qint64 seenSwaps = swaps;
  QElapsedTimer scrollLimit;
  scrollLimit.start();
  view.update();  // the first step waits for a frame, and an idle window draws none
  while (static_cast<int>(frameTimes.size()) < scrollFrames && scrollLimit.elapsed() < 120'000) {
    if (!bench::runEventsUntil([&] { return swaps != seenSwaps; }, 1000)) {
      view.update();
      continue;
    }
    seenSwaps = swaps;
    if (previousSwapNs >= 0) frameTimes.push_back(static_cast<double>(lastSwapNs - previousSwapNs) / 1e6);
    previousSwapNs = lastSwapNs;
    const double room = std::max(0.0, list->property("contentHeight").toDouble() - list->height());
    double next = list->property("contentY").toDouble() + direction * step;
    if (next >= room || next <= 0) {
      direction = -direction;
      next = std::clamp(next, 0.0, room);
    }
    list->setProperty("contentY", next);
    if (room == 0) view.update();  // nothing to scroll: still one frame per step
  }
  const double scrollThreadMs = bench::threadCPUms() - scrollThreadStart;

  // Idle.
  bench::runEventsFor(500);
  const double idleCPUStart = bench::processCPUSeconds();
  QElapsedTimer idleWall;
  idleWall.start();
  const auto idleSwapsStart = swaps;
  bench::runEventsFor(3000);
  const auto idleFrames = swaps - idleSwapsStart;
  const double idleCPU = (bench::processCPUSeconds() - idleCPUStart) / (static_cast<double>(idleWall.elapsed()) / 1e3);
  const double rss = residentMiB();
  model.prepareForShutdown();

  return Json{{"torrents", count},
              {"firstFrameMs", firstFrameMs},
              {"firstFrameQtThreadMs", firstFrameQtThreadMs},
              {"firstFrameRssMiB", firstFrameRss},
              {"publishToFrameP50Ms", bench::percentile(toFrame, 0.5)},
              {"publishToFrameP95Ms", bench::percentile(toFrame, 0.95)},
              {"qtThreadMsPerTickP50", bench::percentile(qtThreadPerTick, 0.5)},
              {"qtThreadMsPerTickP95", bench::percentile(qtThreadPerTick, 0.95)},
              {"cpuSecondsPerWallSecond", updateSeconds > 0 ? updateCPU / updateSeconds : 0},
              {"ticks", toFrame.size()},
              {"scrollFrameP50Ms", bench::percentile(frameTimes, 0.5)},
              {"scrollFrameP95Ms", bench::percentile(frameTimes, 0.95)},
              {"scrollFrameMaxMs", bench::percentile(frameTimes, 1.0)},
              {"qtThreadMsPerScrolledFrame", frameTimes.empty() ? 0 : scrollThreadMs / static_cast<double>(frameTimes.size())},
              {"idleCpuSecondsPerWallSecond", idleCPU},
              {"idleFrames", idleFrames},
              {"rssMiB", rss},
              {"qmlWarnings", warnings}};
}

std::optional<int> flagValue(const char* text) {
  const auto value = parseDecimalInteger<int>(text);
  if (!value || *value < 1) return std::nullopt;
  return value;
}

int usage() {
  std::cerr << "gui-queue [--sizes 10,1000,10000] [--updates N] [--interval-ms MS] [--scroll-frames N]\n";
  return 2;
}

double ratio(const Json& large, const Json& small, const char* key) {
  const double base = small.at(key).get<double>();
  return base > 0 ? large.at(key).get<double>() / base : 0;
}

}  // namespace
}  // namespace zarn

int main(int argc, char** argv) {
  std::vector<int> sizes{10, 1000, 10'000};
  int updates = 15;
  int intervalMs = 1000;
  int scrollFrames = 300;
  std::optional<int> only;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--sizes") {
      sizes.clear();
      std::stringstream list(argv[i + 1]);
      for (std::string item; std::getline(list, item, ',');) {
        const auto value = zarn::flagValue(item.c_str());
        if (!value) return zarn::usage();
        sizes.push_back(*value);
      }
      if (sizes.empty()) return zarn::usage();
      continue;
    }
    const auto value = zarn::flagValue(argv[i + 1]);
    if (!value) return zarn::usage();
    if (flag == "--updates") updates = *value;
    else if (flag == "--interval-ms") intervalMs = *value;
    else if (flag == "--scroll-frames") scrollFrames = *value;
    else if (flag == "--only") only = *value;
    else return zarn::usage();
  }
  ::setenv("QSG_RENDER_LOOP", "basic", 1);

  if (only) {
    QGuiApplication app(argc, argv);
    std::cout << zarn::measure(*only, updates, intervalMs, scrollFrames).dump() << std::endl;
    return 0;
  }

  // Each size in a process of its own, with the same options.
  QCoreApplication app(argc, argv);
  std::vector<zarn::Json> results;
  for (const int size : sizes) {
    std::cerr << "measuring " << size << " torrents\n";
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {"--only", QString::number(size), "--updates", QString::number(updates), "--interval-ms",
                 QString::number(intervalMs), "--scroll-frames", QString::number(scrollFrames)});
    if (!child.waitForFinished(-1) || child.exitCode() != 0) {
      std::cerr << "the measurement of " << size << " torrents failed\n";
      return 1;
    }
    const auto line = child.readAllStandardOutput().trimmed().toStdString();
    const auto parsed = zarn::Json::parse(line, nullptr, false);
    if (parsed.is_discarded()) {
      std::cerr << "unreadable result: " << line << "\n";
      return 1;
    }
    std::cout << parsed.dump() << std::endl;
    results.push_back(parsed);
  }
  for (std::size_t i = 1; i < results.size(); ++i) {
    const auto& small = results.front();
    const auto& large = results[i];
    zarn::Json ratios = {{"torrents", large.at("torrents")},
                         {"against", small.at("torrents")},
                         {"publishToFrameP95Ratio", zarn::ratio(large, small, "publishToFrameP95Ms")},
                         {"qtThreadPerTickRatio", zarn::ratio(large, small, "qtThreadMsPerTickP50")},
                         {"cpuRatio", zarn::ratio(large, small, "cpuSecondsPerWallSecond")},
                         {"scrollFrameP95Ratio", zarn::ratio(large, small, "scrollFrameP95Ms")},
                         {"rssRatio", zarn::ratio(large, small, "rssMiB")},
                         {"goalPublishToFrameP95RatioAtMost", 1.5}};
    std::cout << ratios.dump() << std::endl;
  }
  return 0;
}
