// The inspector's presenter and commands on the real engine: the overview's figures and
// the piece map follow a download from a libtorrent seed found through opentracker, and
// the Files tab's bulk buttons change the priorities the engine stores.

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Foundation/Paths.h"
#include "ZarnTorrent/Features/Inspector/InspectorInputState.h"
#include "ZarnTorrent/Features/Inspector/InspectorPresenter.h"
#include "ZarnKitUI/Models/KeyedListModel.h"
#include "ZarnTorrent/Common/EngineGateway.h"
#include "ZarnTorrent/Features/Inspector/TorrentInspectorActions.h"
#include "ZarnTorrent/Common/TorrentIntake.h"
#include "ZarnTorrent/Common/TorrentTransferList.h"
#include "ZarnTorrentCore/Engine/EngineAPI.h"
#include "ZarnTorrentCore/Metadata/MagnetURI.h"
#include "tests/ZarnTorrent/Common/ViewModelTestSupport.h"
#include "tests/ZarnTorrentCore/support/StorageFixtures.h"
#include "tests/ZarnTorrentCore/support/SwarmSessionFixtures.h"
#include "tests/support/NetworkServers.h"
#include "ZarnTorrent/Features/FeatureSet.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;

// The file priorities the engine stored for `infoHashHex` in its queue file.
std::vector<std::int64_t> storedPriorities(const std::string& infoHashHex) {
  // If the file cannot be opened, nothing is inserted and text stays empty. The callers compare
  // the result with four values, so an empty or partial answer just means they poll again.
  std::ifstream in(paths::engineStateDirectory() / "queue.json");
  std::stringstream text;
  text << in.rdbuf();
  std::vector<std::int64_t> out;
  try {
    const Json queue = parseJSON(text.str());
    // Accepts either a bare array or an object that holds the array under "torrents". The
    // conditional yields a temporary, and binding it to a const reference keeps it alive for the
    // whole loop.
    const Json& records = queue.is_array() ? queue : queue.value("torrents", Json::array());
    for (const auto& record : records) {
      // A record without a hash reads as an empty string and is passed over like another
      // torrent's.
      if (record.value("infoHashHex", std::string()) != infoHashHex) continue;
      // at() throws when the record has no priorities, which ends in the catch below. The key is
      // not used; values are appended in the order items() gives them, which does not matter to
      // callers that expect four equal numbers.
      for (const auto& [index, priority] : record.at("filePriorities").items()) out.push_back(priority.get<std::int64_t>());
    }
  } catch (const std::exception&) {
    // Read while the engine rewrote it: the next poll reads it again.
  }
  return out;
}

TEST(InspectorEndToEnd, OverviewFollowsTheDownloadAndBulkPrioritiesReachTheEngine) {
  // Both are needed: opentracker introduces the peers and the libtorrent seed supplies the data.
  // GTEST_SKIP returns from the test, so nothing below runs without them.
  if (!swarmtest::haveLibtorrent() || !test::haveProgram("opentracker")) GTEST_SKIP() << "no libtorrent or opentracker";
  // Locals are destroyed in reverse order, so the two temporary directories declared first outlive
  // the tracker, the seed and the engine.
  test::TempHome home;
  test::TempDir dir;
  // Four files, which is where the file count of 4 and the four-element priority lists further
  // down come from.
  auto sample = test::makeSampleTorrent("inspected", {{{"a.bin"}, 200000}, {{"b.bin"}, 150000}, {{"c.mkv"}, 100000},
                                                      {{"d.txt"}, 50000}},
                                        16384, true, 61);
  const auto hash = sample.metainfo->infoHash;
  test::OpenTrackerServer tracker({hash.hexString()});
  swarmtest::SampleSeed seed(sample, dir / "seed", "seed");
  // The port is an optional that the next line dereferences, so the test has to stop here when it
  // is empty.
  ASSERT_TRUE(seed.port);
  swarmtest::announceSeedToTracker(tracker.httpAnnounceURL(), hash, *seed.port);

  auto options = test::quietEngineOptions(dir / "downloads");
  auto runtime = EngineRuntime::launch(std::move(options));
  TorrentViewModelServices services;
  services.engine = std::make_shared<EngineGateway>(*runtime);
  services.clock = std::make_shared<QtViewClock>();
  services.windowVisible = [] { return true; };
  services.observeWake = false;
  TorrentViewModel model(std::move(services));
  // Comes before start() and before the feature<TorrentInspectorActions>() lookups near the end of
  // the test.
  makeFeatureModels(model);
  model.setLanguage(ZarnLanguage::en);
  model.start();
  // The presenter gets raw addresses of this state and of the model, so both are declared before
  // it and outlive it.
  InspectorInputState input;
  InspectorPresenter presenter;
  presenter.setInputState(&input);
  presenter.setViewModel(&model);

  // What the overview showed, publish by publish.
  std::set<QString> percents;
  // Sets keep each distinct value once, however many publishes repeat it.
  std::set<int> verifiedCells;
  // Connected before the magnet is queued, since the check for "0.0%" needs the figures from the
  // very start of the download.
  QObject::connect(&presenter, &InspectorPresenter::shownChanged, [&] {
    if (!presenter.hasTorrent()) return;
    percents.insert(presenter.overview().percentText);
    int verified = 0;
    // The comparison counts as 0 or 1, so the sum is the number of verified cells in this publish.
    for (int cell : presenter.pieceCells()) verified += cell == static_cast<int>(PieceCellState::verified);
    verifiedCells.insert(verified);
  });

  // The magnet names only the hash, a display name and the tracker, so the file list and piece
  // count must arrive from the seed.
  const auto magnet = MagnetURI::buildURI(hash, std::string("inspected"), {tracker.httpAnnounceURL()}, {});
  model.intake()->setQuickInput(magnet);
  model.intake()->enqueueQuickInput();
  ASSERT_TRUE(test::processEventsUntil([&] { return presenter.overview().percentText == "100.0%"; }, 120s));
  const auto shown = presenter.shown();
  // The lines below dereference this optional.
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->infoHashHex, hash.hexString());
  // The figures moved with the download: more than a start and an end.
  EXPECT_TRUE(percents.contains("0.0%"));
  EXPECT_GE(verifiedCells.size(), 2u);
  ASSERT_TRUE(test::processEventsUntil([&] {
    // all_of is true for an empty range, so without the isEmpty check a map that has not arrived
    // yet would pass.
    const auto cells = presenter.pieceCells();
    return !cells.isEmpty() && std::all_of(cells.begin(), cells.end(), [](int c) { return c == 2; });
  }));
  EXPECT_EQ(presenter.overview().pieceCounterText.toStdString(),
            std::to_string(shown->pieceCount) + " / " + std::to_string(shown->pieceCount));
  EXPECT_EQ(presenter.files()->count(), 4);

  // Skip All, then Download All: the stored priorities follow, and so do the cards.
  const QString id = presenter.torrentID();
  model.feature<TorrentInspectorActions>()->setAllFilePrioritiesID(id, static_cast<int>(FilePriority::skip));
  ASSERT_TRUE(test::processEventsUntil([&] {
    // Parentheses matter: they build four zeros, while braces would build the two values 4 and 0.
    // Zero is the stored number for skip, and 2 further down is the one for normal.
    return storedPriorities(hash.hexString()) == std::vector<std::int64_t>(4, 0);
  })) << "queue.json never held four skipped files";
  // The queue file and the presenter's list are updated separately, so seeing one change does not
  // prove the other; each gets its own wait.
  ASSERT_TRUE(test::processEventsUntil([&] { return presenter.files()->valueAt(0, "priority").toInt() == 0; }));
  EXPECT_EQ(presenter.filesTab().remainingSegmentText, "Remaining (0)");
  model.feature<TorrentInspectorActions>()->setAllFilePrioritiesID(id, static_cast<int>(FilePriority::normal));
  ASSERT_TRUE(test::processEventsUntil([&] {
    return storedPriorities(hash.hexString()) == std::vector<std::int64_t>(4, 2);
  })) << "queue.json never held four normal files";
  ASSERT_TRUE(test::processEventsUntil([&] { return presenter.files()->valueAt(3, "priority").toInt() == 2; }));

  // The model is closed first, while the engine that its gateway refers to is still running.
  model.prepareForShutdown();
  runtime->stop();
}

}  // namespace
}  // namespace zarn
