// The Files tab's cost per published snapshot: a 10-file and a 10,000-file torrent in
// the same run, each shown in the inspector's Files tab and changed once per interval
// (a tenth of the files gain bytes). Prints one JSON line per size with the time from
// the view model's publish to the next frame drawn (p50, p95, ms) and the process's CPU
// seconds per wall second while it ran, then one line with the ratios of the two.
//
//   gui-files [--updates N] [--interval-ms MS] [--large FILES]
//   (20 updates, 1000 ms and 10,000 files by default)

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/QQmlExtensionPlugin>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "EventWait.h"
#include "FedServices.h"
#include "ProcessFigures.h"
#include "ZarnKit/Foundation/DecimalParsing.h"
#include "ZarnKit/Foundation/JSON.h"
#include "ZarnTorrent/Common/TorrentTransferList.h"
#include "ZarnTorrent/Common/TorrentViewModel.h"
#include "ZarnTorrent/Common/ViewClock.h"
#include "ZarnTorrent/Features/FeatureSet.h"

Q_IMPORT_QML_PLUGIN(ZarnKitUIPlugin)
Q_IMPORT_QML_PLUGIN(ZarnTorrentPlugin)

namespace zarn {
namespace {

TorrentSnapshot torrentOf(int files) {
  TorrentSnapshot t;
  t.id = "files-" + std::to_string(files);
  t.infoHashHex = std::string(40, 'a');
  t.name = std::to_string(files) + " files";
  t.status = TorrentStatus::downloading;
  t.hasMetadata = true;
  for (int i = 0; i < files; ++i) {
    TorrentFileState f;
    f.id = i;
    f.pathComponents = {"pack", "folder " + std::to_string(i / 100), "file-" + std::to_string(i) + ".bin"};
    f.length = 1'000'000;
    f.completedBytes = (i * 7919) % 1'000'000;
    t.files.push_back(std::move(f));
  }
  t.totalSizeBytes = static_cast<std::int64_t>(files) * 1'000'000;
  return t;
}

struct Figures {
  double p50 = 0;
  double p95 = 0;
  double cpuPerWall = 0;
};

Figures measure(int files, int updates, int intervalMs) {
  auto engine = std::make_shared<test::FedEngine>();
  TorrentViewModel model(bench::fedServices(*engine));
  makeFeatureModels(model);
  auto torrent = torrentOf(files);
  engine->telemetry.torrents = {torrent};
  bool firstPublished = false;
  auto first = QObject::connect(&model, &TorrentViewModel::telemetryChanged, [&] { firstPublished = true; });
  model.start();
  // The first snapshot arrives through the bridge: waited for, not spun for.
  bench::runEventsUntil([&] { return firstPublished; }, 10'000);
  QObject::disconnect(first);
  model.transfers()->setInspectorTab(TorrentInspectorTab::files);

  QQmlEngine qml;
  qml.addImportPath(QStringLiteral("qrc:/qt/qml"));
  QQmlComponent component(&qml);
  component.setData("import ZarnTorrent\nTorrentInspectorView { width: 332; height: 900 }", QUrl());
  std::unique_ptr<QObject> object(component.createWithInitialProperties({{"viewModel", QVariant::fromValue(&model)}}));
  if (!object) {
    std::cerr << component.errorString().toStdString();
    std::exit(1);
  }
  QQuickWindow window;
  window.resize(332, 900);
  auto* item = qobject_cast<QQuickItem*>(object.get());
  item->setParentItem(window.contentItem());
  window.show();

  std::vector<double> samples;
  QElapsedTimer clock;
  clock.start();
  qint64 publishedAt = -1;
  QObject::connect(&model, &TorrentViewModel::telemetryChanged, &window, [&] { publishedAt = clock.nsecsElapsed(); });
  QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&] {
    if (publishedAt < 0) return;
    samples.push_back(static_cast<double>(clock.nsecsElapsed() - publishedAt) / 1e6);
    publishedAt = -1;
  });
  // Settle the first frame before measuring.
  bench::runEventsFor(500);

  const double cpuStart = bench::processCPUSeconds();
  QElapsedTimer wall;
  wall.start();
  int done = 0;
  QTimer tick;
  tick.setInterval(intervalMs);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    for (std::size_t i = static_cast<std::size_t>(done) % 10; i < torrent.files.size(); i += 10) {
      auto& f = torrent.files[i];
      f.completedBytes = std::min(f.length, f.completedBytes + 4096);
    }
    torrent.downloadSpeedBytesPerSec = 1000.0 * (done + 1);
    engine->telemetry.torrents = {torrent};
    model.refreshTelemetryNow();
    ++done;
  });
  tick.start();
  // Sleeps between events, so the CPU figure is the program's work and not a wait loop's.
  bench::runEventsUntil([&] { return done >= updates && publishedAt < 0; },
                        static_cast<qint64>(updates + 10) * std::max(intervalMs, 100));
  tick.stop();
  const double cpu = bench::processCPUSeconds() - cpuStart;
  const double seconds = static_cast<double>(wall.elapsed()) / 1e3;
  model.prepareForShutdown();
  return {bench::percentile(samples, 0.5), bench::percentile(samples, 0.95), seconds > 0 ? cpu / seconds : 0};
}

}  // namespace
}  // namespace zarn

int main(int argc, char** argv) {
  int updates = 20;
  int intervalMs = 1000;
  int largeFiles = 10'000;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const auto value = zarn::parseDecimalInteger<int>(argv[i + 1]);
    if (!value || *value < 1) {
      std::cerr << "gui-files [--updates N] [--interval-ms MS] [--large FILES]\n";
      return 2;
    }
    if (flag == "--updates") updates = *value;
    else if (flag == "--interval-ms") intervalMs = *value;
    else if (flag == "--large") largeFiles = *value;
  }
  if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  QGuiApplication app(argc, argv);
  std::cerr << "measuring 10 files\n";
  const auto small = zarn::measure(10, updates, intervalMs);
  std::cerr << "measuring " << largeFiles << " files\n";
  const auto large = zarn::measure(largeFiles, updates, intervalMs);
  for (const auto& [files, f] : {std::pair{10, small}, std::pair{largeFiles, large}}) {
    zarn::Json line = {{"files", files}, {"publishToFrameP50Ms", f.p50}, {"publishToFrameP95Ms", f.p95},
                       {"cpuSecondsPerWallSecond", f.cpuPerWall}};
    std::cout << line.dump() << "\n";
  }
  zarn::Json ratios = {{"p50Ratio", small.p50 > 0 ? large.p50 / small.p50 : 0},
                       {"p95Ratio", small.p95 > 0 ? large.p95 / small.p95 : 0},
                       {"cpuRatio", small.cpuPerWall > 0 ? large.cpuPerWall / small.cpuPerWall : 0},
                       {"goalP95RatioAtMost", 2}};
  std::cout << ratios.dump() << "\n";
  return 0;
}
