// A window over a queue where nothing moves must not be told that something changed: each
// published snapshot makes every view bound to it re-evaluate and the window draw a frame.
// The real engine restores seeding torrents whose trackers answer or refuse; once each
// tracker has its next announce scheduled, further telemetry passes publish nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "ZarnKitUI/Bridge/QtTask.h"
#include "ZarnKitUI/Models/KeyedListModel.h"
#include "ZarnTorrent/Common/EngineGateway.h"
#include "ZarnTorrent/Common/TorrentTransferList.h"
#include "ZarnTorrentCore/Engine/EngineAPI.h"
#include "tests/ZarnTorrent/Common/SeedingQueue.h"
#include "tests/ZarnTorrent/Common/ViewModelTestSupport.h"
#include "tests/ZarnTorrentCore/support/StorageFixtures.h"
#include "tests/support/NetworkServers.h"
#include "ZarnTorrent/Features/FeatureSet.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;

std::vector<test::SampleTorrent> idleSamples(int count) {
  std::vector<test::SampleTorrent> samples;
  for (int i = 0; i < count; ++i) {
    samples.push_back(test::makeSampleTorrent("idle-" + std::to_string(i), {{{"idle.bin"}, 16384}}, 16384, false,
                                              static_cast<std::uint32_t>(70 + i)));
  }
  return samples;
}

// Runs one engine call to its end while the Qt loop turns; its value.
template <typename T>
T awaitEngine(EngineRuntime& runtime, Task<T> task) {
  QObject owner;
  bool done = false;
  if constexpr (std::is_void_v<T>) {
    startOnExecutor(&owner, runtime.executor(), std::move(task), [&done] { done = true; });
    if (!test::processEventsUntil([&done] { return done; })) throw std::runtime_error("the engine call never ended");
  } else {
    std::optional<T> value;
    startOnExecutor(&owner, runtime.executor(), std::move(task), [&](T v) {
      value = std::move(v);
      done = true;
    });
    if (!test::processEventsUntil([&done] { return done; })) throw std::runtime_error("the engine call never ended");
    return std::move(*value);
  }
}

// Every torrent seeds, every tracker has been asked and has its next announce, and the
// peers a tracker named are known. The last comes a moment after the tracker's answer is
// recorded (the addresses are checked against the blocklist first); opentracker names the
// asking client itself.
bool settled(const EngineTelemetrySnapshot& telemetry, std::size_t torrents, std::size_t trackersEach) {
  if (telemetry.torrents.size() != torrents) return false;
  for (const auto& torrent : telemetry.torrents) {
    if (torrent.status != TorrentStatus::seeding || torrent.trackers.size() != trackersEach) return false;
    for (const auto& tracker : torrent.trackers) {
      if (tracker.status == TrackerStatus::idle || tracker.status == TrackerStatus::updating) return false;
      if (!tracker.nextAnnounceAt || torrent.knownPeers < tracker.peersDiscovered) return false;
    }
  }
  return true;
}

TEST(IdleTelemetryPasses, ASettledSeedingQueuePublishesNothingMore) {
  struct Case {
    const char* name;
    bool answeringTracker;  // opentracker on loopback besides the refusing one
  };
  const Case cases[] = {{"refusing tracker only", false}, {"answering tracker too", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.answeringTracker && !test::haveProgram("opentracker")) {
      std::fprintf(stderr, "opentracker is not installed: case skipped\n");
      continue;
    }
    test::TempHome home;
    test::TempDir dir;
    constexpr int count = 4;
    const auto samples = idleSamples(count);
    std::unique_ptr<test::OpenTrackerServer> tracker;
    if (c.answeringTracker) {
      std::vector<std::string> hashes;
      for (const auto& sample : samples) hashes.push_back(sample.metainfo->infoHash.hexString());
      tracker = std::make_unique<test::OpenTrackerServer>(hashes);
    }
    test::writeSeedingQueue(dir.path() / "state", dir.path() / "data", samples, tracker ? tracker->httpAnnounceURL() : "");

    auto options = test::quietEngineOptions(dir.path() / "downloads");
    options.stateDirectory = dir.path() / "state";
    auto runtime = EngineRuntime::launch(std::move(options));
    TorrentViewModelServices services;
    services.engine = std::make_shared<EngineGateway>(*runtime);
    // The poll moves only when the test asks for a pass.
    services.clock = std::make_shared<ManualViewClock>();
    services.windowVisible = [] { return true; };
    services.observeWake = false;
    TorrentViewModel model(std::move(services));
    makeFeatureModels(model);
    model.start();

    // Passes one after another, each asked once the last one answered.
    auto pass = [&model] { return test::refreshTelemetryAndWait(model); };
    const std::size_t trackersEach = c.answeringTracker ? 2 : 1;
    bool ready = false;
    for (int i = 0; i < 600 && !ready; ++i) {
      ASSERT_TRUE(pass());
      ready = settled(model.telemetry(), count, trackersEach);
      if (!ready) std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(ready) << "the queue never settled";
    if (c.answeringTracker) {
      EXPECT_EQ(model.telemetry().torrents[0].trackers[1].status, TrackerStatus::working);
    }

    const auto published = model.publishedTelemetryCount();
    int rowChanges = 0;
    QObject::connect(model.transfers()->rows(), &QAbstractItemModel::dataChanged, [&rowChanges] { ++rowChanges; });
    for (int i = 0; i < 3; ++i) {
      // Time passes between passes, as it does between the poll's seconds.
      std::this_thread::sleep_for(50ms);
      ASSERT_TRUE(pass());
    }
    EXPECT_EQ(model.publishedTelemetryCount(), published);
    EXPECT_EQ(rowChanges, 0);

    // After the quiet passes a change made in the engine still reaches the window.
    const auto paused = model.telemetry().torrents[0].infoHashHex;
    awaitEngine(*runtime, runtime->api().pauseTorrent(paused));
    ASSERT_TRUE(pass());
    EXPECT_EQ(model.publishedTelemetryCount(), published + 1);
    const auto& shown = model.telemetry().torrents;
    const auto found = std::find_if(shown.begin(), shown.end(),
                                    [&paused](const TorrentSnapshot& t) { return t.infoHashHex == paused; });
    ASSERT_NE(found, shown.end());
    EXPECT_EQ(found->status, TorrentStatus::paused);

    // The window's torrents, patched with the entries each pass hands over, are what a full
    // read gives, through changes of one torrent and moves of the list alike. A seed's
    // own work may land between the two reads: passes again until they meet.
    auto& api = runtime->api();
    const auto second = shown[1].infoHashHex, last = shown[count - 1].infoHashHex;
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"category", [&] { awaitEngine(*runtime, api.setCategory(second, TorrentCategory::music)); }},
        {"moved to the top",
         [&] { awaitEngine(*runtime, api.moveTorrentInQueue(last, TorrentQueueMoveDirection::top)); }},
        {"resumed", [&] { awaitEngine(*runtime, api.resumeTorrent(paused)); }},
        {"removed", [&] { awaitEngine(*runtime, api.removeTorrent(second, false)); }},
        {"category again", [&] { awaitEngine(*runtime, api.setCategory(last, TorrentCategory::movies)); }},
    };
    for (const auto& [what, change] : changes) {
      change();
      bool same = false;
      for (int i = 0; i < 100 && !same; ++i) {
        ASSERT_TRUE(pass()) << what;
        same = model.telemetry().torrents == awaitEngine(*runtime, api.telemetrySnapshot()).torrents;
      }
      EXPECT_TRUE(same) << what;
      EXPECT_EQ(model.transfers()->rows()->rowCount(), static_cast<int>(model.telemetry().torrents.size())) << what;
    }
    EXPECT_EQ(model.telemetry().torrents.size(), static_cast<std::size_t>(count - 1));

    model.prepareForShutdown();
    runtime->stop();
  }
}

}  // namespace
}  // namespace zarn
