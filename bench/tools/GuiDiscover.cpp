// The Discover page at scale, on an X server (one drawing thread, so the frame swapped
// after a publish is the one that carries it). In one run:
//  - show: the page made afresh with a catalogue of `--catalog` picks (and 20 picks), from
//    the start of its making to its first swapped frame (p50, p95, ms over `--shows`
//    makings); then the same with the results of the last search in its list;
//  - streaming: searches against 1 and then 20 providers, each provider streaming 30
//    results in three updates of 10 (every update the whole picture so far, as the search
//    engine hands them out); the time from handing an update to the view model to the
//    next swapped frame (p50, p95, ms), the Qt thread's CPU ms per update and the process's
//    CPU seconds per wall second while streaming.
// One JSON line per measurement, then one with the ratios (20 providers to 1; the large
// catalogue to 20 picks).
//
//   gui-discover [--catalog N] [--shows N] [--searches N] [--interval-ms MS]
//   (2,000 picks, 10 makings, 6 searches, an update every 40 ms by default)

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/QQmlExtensionPlugin>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "EventWait.h"
#include "FedServices.h"
#include "ProcessFigures.h"
#include "ThreadCPUTime.h"
#include "ZarnKit/Foundation/DecimalParsing.h"
#include "ZarnKit/Foundation/JSON.h"
#include "ZarnTorrent/Common/TorrentSearchModel.h"
#include "ZarnTorrent/Common/TorrentViewModel.h"
#include "ZarnTorrentCore/Engine/ProgramEngineServices.h"
#include "ZarnTorrent/Features/FeatureSet.h"

// Runs the page's QML in a real window against a fake engine and times it by swapped frames. Bench
// puts DiscoverBenchEngine's answers behind the view model; show() then makes a page and waits for
// the next swap, while measureStreaming() starts a search, takes the callback the fake engine kept
// and feeds it growing updates. Frame times are differences of readings of one clock, which the
// swap handler reads too. Waits run Qt events, since drawing happens on the measuring thread.
// main() measures a small catalogue, then a large one, and picks the results to compare by their
// position in a list.
Q_IMPORT_QML_PLUGIN(ZarnKitUIPlugin)
Q_IMPORT_QML_PLUGIN(ZarnTorrentPlugin)

namespace zarn {
namespace {

constexpr int resultsPerProvider = 30;
constexpr int updatesPerProvider = 3;

// Pads the decimal number on the left with 'b' to 40 characters, so 2000007 becomes 33 b's and
// then 2000007. 'b' is no decimal digit, so different non-negative numbers give different hashes.
std::string hex40(int i) {
  auto text = std::to_string(i);
  return std::string(40 - text.size(), 'b') + text;
}

// `key` sets the title, hash, sizes and counts, while `i` is just the row's number within its
// source. Key 1,000,001 gives 100 + 101 = 201 MB and day 10 + 11 = 21; the day stays within 10 to
// 27, so it has two digits. Keys must not be negative, because they index `categories`, and must
// stay below about 58 million, because key * 37 is computed as an int.
DiscoverTorrentItem row(const std::string& source, int i, int key) {
  static const TorrentCategory categories[] = {TorrentCategory::movies, TorrentCategory::music, TorrentCategory::software,
                                               TorrentCategory::games, TorrentCategory::documents, TorrentCategory::general};
  const auto hash = hex40(key);
  return DiscoverTorrentItem({.id = source + "-" + std::to_string(i),
                              .title = "Open Field Recording " + std::to_string(key) + " 1080p x265",
                              .subtitle = "Creative Commons · volume " + std::to_string(key % 97),
                              .category = categories[key % 6],
                              .sizeDisplay = std::to_string(100 + key % 900) + " MB",
                              .sizeBytes = (100 + key % 900) * 1'000'000LL,
                              .seeders = 5 + (key * 37) % 400,
                              .leechers = (key * 11) % 50,
                              .publishedDisplay = std::string("2026-11-") + std::to_string(10 + key % 18),
                              .infoHashHex = hash,
                              .source = source,
                              .sourceID = std::to_string(i),
                              .downloadURL = "magnet:?xt=urn:btih:" + hash + "&dn=bench-" + std::to_string(key),
                              .isMagnet = true});
}

// The engine of the page: the catalogue and providers answer; a search keeps its update
// callback for the measurement to feed.
struct DiscoverBenchEngine {
  using API = TorrentEngineAPI;
  DiscoverCatalogState catalog;
  std::vector<DynamicSearchProvider> providers;
  // Empty until the first search, and replaced by each later one; calling it while empty would
  // throw.
  std::function<void(SearchStreamUpdate)> update;
  int searches = 0;

  // The lambdas hold a bare `this`, so this object must outlive the fake engine's use of them.
  // They read `catalog` and `providers` when called, so a later change to either shows up in the
  // next answer.
  void answerOn(test::FakeEngine& f) {
    f.on(&API::discoverCatalogState, [this] { return catalog; });
    f.on(&ProgramEngineServices::allProviders, [this] { return providers; });
    f.on(&ProgramEngineServices::searchHistory, [] { return std::vector<std::string>{}; });
    f.on(&API::enabledSearchPluginStatuses, [] { return std::vector<ProviderSearchStatus>{}; });
    f.on(&API::pluginSnapshots, [] { return std::vector<PluginSnapshot>{}; });
    f.onSearch = [this](DynamicSearchRequest, std::function<void(SearchStreamUpdate)> u,
                        std::function<void()>) -> std::shared_ptr<EngineSearch> {
      // Keeping the callback and returning at once leaves the search open: no result arrives until
      // the measurement calls `update`. The count tells measureStreaming() that the new callback
      // is in place.
      update = std::move(u);
      ++searches;
      struct Handle final : EngineSearch {
        void cancel() override {}
      };
      return std::make_shared<Handle>();
    };
  }
};

struct Page {
  std::unique_ptr<QObject> object;
};

class Bench {
 public:
  explicit Bench(int catalogPicks) {
    actions_->catalog.meta.origin = DiscoverCatalogOrigin::remote;
    actions_->catalog.meta.catalogVersion = "bench";
    // Catalogue keys run from 0 to N - 1. Streamed rows start above 1,000,000, so with a catalogue
    // up to that size the two share no hash.
    for (int i = 0; i < catalogPicks; ++i) actions_->catalog.items.push_back(row("catalog", i, i));
    actions_->catalog.meta.itemCount = catalogPicks;
    // The catalogue is filled and the answers are installed before the model is made and started,
    // so its first questions already find them.
    actions_->answerOn(*engine_.fake);
    auto services = bench::fedServices(engine_);
    model_ = std::make_unique<TorrentViewModel>(std::move(services));
    makeFeatureModels(*model_);
    model_->setLanguage(ZarnLanguage::en);
    model_->start();
    bench::runEventsFor(200);
    qml_.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QObject::connect(&qml_, &QQmlEngine::warnings, [this](const QList<QQmlError>& list) {
      for (const auto& w : list) std::cerr << "QML warning: " << w.toString().toStdString() << "\n";
      warnings_ += static_cast<int>(list.size());
    });
    component_.setData("import ZarnTorrent\nTorrentDiscoverView { width: 1180; height: 760 }", QUrl());
    window_.resize(1180, 760);
    window_.show();
    // A direct connection takes the time inside the swap itself, not when a queued event is
    // handled later. With the basic render loop this runs on the Qt thread, so the two plain
    // counters need no lock.
    QObject::connect(&window_, &QQuickWindow::frameSwapped, &window_, [this] {
      ++swaps_;
      lastSwapNs_ = clock_.nsecsElapsed();
    }, Qt::DirectConnection);
    // No events run between the connect above and this start, so the handler does not read a clock
    // that is not running.
    clock_.start();
    bench::runEventsFor(300);
  }
  ~Bench() {
    // The page holds a pointer to the view model, so it goes before the model is shut down.
    page_.reset();
    model_->prepareForShutdown();
  }

  int warnings() const { return warnings_; }

  void setProviders(int count) {
    actions_->providers.clear();
    for (int p = 0; p < count; ++p) {
      DynamicSearchProvider provider;
      provider.id = "bench-" + std::to_string(p);
      provider.name = "Bench Indexer " + std::to_string(p);
      provider.endpointTemplate = "http://127.0.0.1:9/" + provider.id + "?q={query}";
      actions_->providers.push_back(std::move(provider));
    }
    // The model learns of the new list by asking allProviders again, so the reload has to follow
    // the change.
    model_->search()->loadSearchProvidersAndHistory();
    bench::runEventsFor(100);
  }

  // Makes the page and waits for its first frame; ms from the start of the making.
  std::optional<double> show() {
    // The old page is removed and events run for 100 ms before the swap count is read. Otherwise
    // the frame that clears the old page could be taken for the new page's first one.
    page_.reset();
    bench::runEventsFor(100);
    const auto before = swaps_;
    const auto start = clock_.nsecsElapsed();
    page_.reset(component_.createWithInitialProperties({{"viewModel", QVariant::fromValue(model_.get())}}));
    if (!page_) {
      std::cerr << component_.errorString().toStdString();
      std::exit(1);
    }
    // This makes the page visible in the window but does not pass on ownership: page_ still
    // deletes it.
    qobject_cast<QQuickItem*>(page_.get())->setParentItem(window_.contentItem());
    // No frame within 60 seconds gives no value rather than a false time. A start at 5,000,000,000
    // ns and a swap at 5,042,000,000 ns give 42 ms.
    if (!bench::runEventsUntil([&] { return swaps_ != before; }, 60'000)) return std::nullopt;
    return static_cast<double>(lastSwapNs_ - start) / 1e6;
  }

  Json measureShows(const char* what, int shows) {
    std::vector<double> samples;
    // Makings that timed out leave no sample, so "shows" in the result can be lower than the
    // number asked for. The last page stays up for the row count below and for a streaming run
    // after it.
    for (int i = 0; i < shows; ++i)
      if (auto ms = show()) samples.push_back(*ms);
    // A row count of -1 means that no object of this name was found, as distinct from an empty
    // list.
    const auto* list = page_->findChild<QObject*>(QStringLiteral("resultsView"));
    return Json{{"measure", what},
                {"rows", list ? list->property("count").toInt() : -1},
                {"showToFrameP50Ms", bench::percentile(samples, 0.5)},
                {"showToFrameP95Ms", bench::percentile(samples, 0.95)},
                {"shows", samples.size()}};
  }

  // Searches against `providers` providers, each streaming its results in three updates.
  Json measureStreaming(int providers, int searches, int intervalMs) {
    setProviders(providers);
    if (!page_) show();
    std::vector<double> toFrame, qtThread;
    double cpuStart = 0;
    QElapsedTimer wall;
    // Each provider count gets its own range of keys, and the key keeps rising across searches, so
    // no search repeats a hash. One provider starts at 1,000,001 and twenty at 20,000,001.
    int key = 1'000'000 * providers;
    // Search -1 warms up and is not counted: its first update also drops the rows shown before
    // (the 2,000 picks, or the other measurement's results).
    for (int s = -1; s < searches; ++s) {
      // CPU and wall time start together after the warm-up. `searches` must be at least 1, or the
      // wall clock would never start; main() refuses less.
      if (s == 0) {
        cpuStart = bench::processCPUSeconds();
        wall.start();
      }
      // Read before the search is asked for, so the wait below works whether the engine is called
      // at once or from a later event.
      const auto started = actions_->searches;
      model_->search()->setDiscoverQueryText(QStringLiteral("bench %1 %2").arg(providers).arg(s));
      model_->search()->runDiscoverSearch(true);
      if (!bench::runEventsUntil([&] { return actions_->searches != started; }, 10'000)) {
        std::cerr << "the search never started\n";
        std::exit(1);
      }
      // Made anew for each search and then only added to, so every update carries all earlier
      // rows. With 20 providers the last of the 60 updates holds 600 items.
      SearchStreamUpdate update;
      update.query = "bench";
      for (int p = 0; p < providers; ++p) {
        ProviderSearchStatus status;
        status.id = actions_->providers[static_cast<std::size_t>(p)].id;
        status.name = actions_->providers[static_cast<std::size_t>(p)].name;
        status.kind = SearchProviderKind::torznab;
        status.phase = ProviderRunPhase::searching();
        update.providerStatuses.push_back(std::move(status));
      }
      // Providers stream one after another, not interleaved: the first sends its three batches
      // before the second begins, while the others still show as searching.
      for (int p = 0; p < providers; ++p) {
        auto& status = update.providerStatuses[static_cast<std::size_t>(p)];
        for (int batch = 0; batch < updatesPerProvider; ++batch) {
          for (int i = 0; i < resultsPerProvider / updatesPerProvider; ++i)
            update.items.push_back(row(status.id, batch * 10 + i, ++key));
          if (batch + 1 == updatesPerProvider) status.phase = ProviderRunPhase::done(resultsPerProvider, 120);
          // True for one update per search, the last batch of the last provider.
          update.isComplete = p + 1 == providers && batch + 1 == updatesPerProvider;
          // The pause comes before the readings below, so frames still due from the previous
          // update are drawn outside this sample.
          bench::runEventsFor(intervalMs);
          const auto before = swaps_;
          const auto fedNs = clock_.nsecsElapsed();
          const auto threadBefore = bench::threadCPUms();
          // The callback takes its argument by value, so copying the whole picture so far is part
          // of both measured times.
          actions_->update(update);
          // The wait stands first in the condition so that warm-up updates also reach a frame
          // before the next one is fed. Timed-out updates are left out of both lists, which keeps
          // them the same length.
          if (!bench::runEventsUntil([&] { return swaps_ != before; }, 30'000) || s < 0) continue;
          toFrame.push_back(static_cast<double>(lastSwapNs_ - fedNs) / 1e6);
          // Read after the swap, so it covers the model's work, the QML changes and the drawing of
          // the frame.
          qtThread.push_back(bench::threadCPUms() - threadBefore);
        }
      }
    }
    // The pauses between updates count as wall time, so the CPU figure is the load at this pace
    // and changes with --interval-ms.
    const double seconds = static_cast<double>(wall.elapsed()) / 1e3;
    const double cpu = bench::processCPUSeconds() - cpuStart;
    const auto* list = page_->findChild<QObject*>(QStringLiteral("resultsView"));
    return Json{{"measure", "streaming"},
                {"providers", providers},
                {"rowsShown", list ? list->property("count").toInt() : -1},
                {"publishToFrameP50Ms", bench::percentile(toFrame, 0.5)},
                {"publishToFrameP95Ms", bench::percentile(toFrame, 0.95)},
                {"qtThreadMsPerUpdateP50", bench::percentile(qtThread, 0.5)},
                {"qtThreadMsPerUpdateP95", bench::percentile(qtThread, 0.95)},
                {"cpuSecondsPerWallSecond", seconds > 0 ? cpu / seconds : 0},
                {"updates", toFrame.size()}};
  }

 private:
  // Declared before engine_ and so destroyed after it, because the engine's callbacks point into
  // this object.
  std::shared_ptr<DiscoverBenchEngine> actions_ = std::make_shared<DiscoverBenchEngine>();
  test::FedEngine engine_;
  std::unique_ptr<TorrentViewModel> model_;
  QQmlEngine qml_;
  QQmlComponent component_{&qml_};
  QQuickWindow window_;
  // Declared after the model, the QML engine and the window, so the page is destroyed before all
  // three.
  std::unique_ptr<QObject> page_;
  QElapsedTimer clock_;
  qint64 swaps_ = 0;
  qint64 lastSwapNs_ = 0;
  int warnings_ = 0;
};

// Gives 0 when the base is 0, so a missing measurement does not become a division by zero. 12 ms
// against 8 ms gives 1.5.
double ratio(const Json& large, const Json& small, const char* key) {
  const double base = small.at(key).get<double>();
  return base > 0 ? large.at(key).get<double>() / base : 0;
}

int usage() {
  std::cerr << "gui-discover [--catalog N] [--shows N] [--searches N] [--interval-ms MS]\n";
  return 2;
}

}  // namespace
}  // namespace zarn

int main(int argc, char** argv) {
  int catalog = 2000;
  int shows = 10;
  int searches = 6;
  int intervalMs = 40;
  for (int i = 1; i < argc; i += 2) {
    // Arguments are read in pairs, so a last flag without its value ends in the usage text and
    // status 2.
    if (i + 1 >= argc) return zarn::usage();
    const std::string flag = argv[i];
    const auto value = zarn::parseDecimalInteger<int>(argv[i + 1]);
    // Zero is refused as well: the measurements need at least one page made and one counted
    // search.
    if (!value || *value < 1) return zarn::usage();
    if (flag == "--catalog") catalog = *value;
    else if (flag == "--shows") shows = *value;
    else if (flag == "--searches") searches = *value;
    else if (flag == "--interval-ms") intervalMs = *value;
    else return zarn::usage();
  }
  ::setenv("QSG_RENDER_LOOP", "basic", 1);
  QGuiApplication app(argc, argv);

  std::vector<zarn::Json> lines;
  int warnings = 0;
  {
    std::cerr << "showing the page with 20 picks\n";
    // The inner scope destroys the small page's window and model before the large one is made, so
    // they add nothing to its figures. The warnings are read before it ends.
    zarn::Bench small(20);
    lines.push_back(small.measureShows("showSmallCatalog", shows));
    lines.back()["catalogPicks"] = 20;
    warnings += small.warnings();
  }
  std::cerr << "showing the page with " << catalog << " picks, then streaming\n";
  zarn::Bench bench(catalog);
  lines.push_back(bench.measureShows("showLargeCatalog", shows));
  lines.back()["catalogPicks"] = catalog;
  lines.push_back(bench.measureStreaming(1, searches, intervalMs));
  lines.push_back(bench.measureStreaming(20, searches, intervalMs));
  // Runs after the 20-provider streaming, whose last results are then still in the model.
  lines.push_back(bench.measureShows("showWithResults", shows));
  warnings += bench.warnings();
  for (const auto& line : lines) std::cout << line.dump() << std::endl;
  // Positions follow the order of the push_back calls: 0 small catalogue, 1 large catalogue, 2 one
  // provider, 3 twenty providers. A measurement added earlier would shift them.
  const auto& one = lines[2];
  const auto& twenty = lines[3];
  zarn::Json ratios = {{"publishToFrameP50Ratio", zarn::ratio(twenty, one, "publishToFrameP50Ms")},
                       {"publishToFrameP95Ratio", zarn::ratio(twenty, one, "publishToFrameP95Ms")},
                       {"qtThreadPerUpdateRatio", zarn::ratio(twenty, one, "qtThreadMsPerUpdateP50")},
                       {"cpuRatio", zarn::ratio(twenty, one, "cpuSecondsPerWallSecond")},
                       {"showLargeToSmallCatalogP95Ratio", zarn::ratio(lines[1], lines[0], "showToFrameP95Ms")},
                       {"goalPublishToFrameP95RatioAtMost", 2},
                       {"qmlWarnings", warnings}};
  // The goal is printed beside the ratios for the reader to compare; the exit status is 0 whatever
  // they are.
  std::cout << ratios.dump() << std::endl;
  return 0;
}
