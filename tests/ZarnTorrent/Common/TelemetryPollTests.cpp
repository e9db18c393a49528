// The telemetry poll on a stepped clock: its pauses, its one refresh in flight, an idle
// engine publishing nothing, an older answer never undoing a newer one, and a view
// model that stops everything when it shuts down.

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTimer>

#include "ZarnTorrent/Common/DesktopSinks.h"
#include "ZarnTorrent/Common/TelemetryPollPolicy.h"
#include "ZarnTorrent/Common/TorrentTransferList.h"
#include "tests/ZarnTorrent/Common/ViewModelTestSupport.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using test::FedViewModel;
using test::torrent;

TEST(TelemetryPollPolicy, PauseFollowsActivityWindowsAndQueue) {
  struct Case {
    std::int64_t active;
    bool window;
    bool empty;
    std::chrono::milliseconds pause;
  };
  const Case cases[] = {
      {1, false, false, 1000ms}, {3, true, false, 1000ms}, {0, false, true, 6000ms},
      {0, false, false, 6000ms}, {0, true, true, 4000ms},  {0, true, false, 2500ms},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(telemetryPollPause(c.active, c.window, c.empty), c.pause)
        << c.active << " active, window " << c.window << ", empty " << c.empty;
  }
}

// The engine's start is asked for with the settings, not after their answer, so that it
// restores the queue while the program still loads its views; the poll begins only once
// the engine has started and the settings are shown.
TEST(TelemetryPoll, TheEngineStartsBesideTheSettingsAndThePollWaitsForBoth) {
  FedViewModel vm;
  std::vector<test::FakeEngine::Answer<TorrentSettings>> heldSettings;
  vm.engine->fake->on(&TorrentEngineAPI::currentSettings, [&](test::FakeEngine::Answer<TorrentSettings> answer) {
    heldSettings.push_back(std::move(answer));
  });
  vm.engine->settings.maxActiveSeeds = 7;
  vm.start();
  ASSERT_EQ(heldSettings.size(), 1u);
  EXPECT_EQ(vm.engine->calls.back(), "start");
  EXPECT_EQ(vm.engine->telemetryRequests, 0);
  EXPECT_EQ(vm.clock->pendingCount(), 0u);

  heldSettings.front().reply(vm.engine->settings);
  test::settle();
  EXPECT_EQ(vm.model->settings().maxActiveSeeds, 7);
  EXPECT_EQ(vm.engine->telemetryRequests, 1);
  EXPECT_EQ(vm.clock->pendingCount(), 1u);  // the next pass
}

TEST(TelemetryPoll, WaitsAsTheTableSaysAndFollowsChanges) {
  FedViewModel vm;
  vm.windowVisible = true;
  vm.start();
  ASSERT_EQ(vm.engine->telemetryRequests, 1);
  // Visible, empty queue.
  EXPECT_EQ(vm.clock->pendingDelays(), std::vector<Duration>{4000ms});

  // A torrent arrives, not active: 2.5 s after the next pass.
  vm.engine->telemetry.torrents = {torrent("a", TorrentStatus::paused)};
  vm.advance(4000ms);
  EXPECT_EQ(vm.engine->telemetryRequests, 2);
  EXPECT_EQ(vm.clock->pendingDelays(), std::vector<Duration>{2500ms});

  // Active with every window hidden: still every second.
  vm.windowVisible = false;
  vm.engine->telemetry.torrents = {torrent("a", TorrentStatus::downloading)};
  vm.advance(2500ms);
  EXPECT_EQ(vm.clock->pendingDelays(), std::vector<Duration>{1000ms});
  vm.advance(1000ms);
  vm.advance(1000ms);
  EXPECT_EQ(vm.engine->telemetryRequests, 5);

  // Nothing active, nothing shown: 6 s; a window opened meanwhile counts from the next pass.
  vm.engine->telemetry.torrents = {torrent("a", TorrentStatus::paused)};
  vm.advance(1000ms);
  EXPECT_EQ(vm.clock->pendingDelays(), std::vector<Duration>{6000ms});
  vm.windowVisible = true;
  vm.advance(5999ms);
  EXPECT_EQ(vm.engine->telemetryRequests, 6);
  vm.advance(1ms);
  EXPECT_EQ(vm.engine->telemetryRequests, 7);
  EXPECT_EQ(vm.clock->pendingDelays(), std::vector<Duration>{2500ms});

  // Restarting the poll leaves one loop.
  vm.model->startTelemetryPolling();
  vm.model->startTelemetryPolling();
  test::settle();
  EXPECT_EQ(vm.clock->pendingCount(), 1u);
}

TEST(TelemetryPoll, AnIdleEnginePublishesNothing) {
  FedViewModel vm;
  vm.engine->telemetry.torrents = {torrent("a", TorrentStatus::paused)};
  vm.start();
  QSignalSpy published(vm.model.get(), &TorrentViewModel::telemetryChanged);
  QSignalSpy counts(vm.model->transfers(), &TorrentTransferList::countsChanged);
  for (int i = 0; i < 5; ++i) vm.advance(6000ms);
  EXPECT_EQ(vm.engine->telemetryRequests, 6);
  EXPECT_EQ(published.count(), 0);
  EXPECT_EQ(counts.count(), 0);
  EXPECT_EQ(vm.model->publishedTelemetryCount(), 1);
}

// The dock keeps its own copy of the torrents: a pass that changed nothing does not copy
// them again, yet still draws the tile; a change feeds it.
TEST(TelemetryPoll, TheDockIsFedOnlyWhatChanged) {
  struct CountingDock : DockProgressSink {
    int feeds = 0;
    int renders = 0;
    std::size_t fedCount = 0;
    bool enabled = false;
    void feed(const TorrentRows& torrents, bool dockEnabled) override {
      ++feeds;
      fedCount = torrents.size();
      enabled = dockEnabled;
    }
    void renderCurrentSlide(bool) override { ++renders; }
    void syncLiveTile(const RemainingTransfersOverview&, bool) override {}
    void flashCompletion(TorrentCategory, bool) override {}
    void tearDown() override {}
  };
  auto dock = std::make_shared<CountingDock>();
  FedViewModel vm([dock](TorrentViewModelServices& services) { services.dock = dock; });
  vm.engine->telemetry.torrents = {torrent("a", TorrentStatus::paused)};
  vm.start();
  EXPECT_EQ(dock->feeds, 1);
  EXPECT_EQ(dock->fedCount, 1u);
  const auto rendersBefore = dock->renders;
  for (int i = 0; i < 3; ++i) vm.advance(6000ms);
  EXPECT_EQ(dock->feeds, 1);
  EXPECT_EQ(dock->renders, rendersBefore + 3);

  vm.engine->telemetry.torrents.push_back(torrent("b", TorrentStatus::paused));
  vm.advance(6000ms);
  EXPECT_EQ(dock->feeds, 2);
  EXPECT_EQ(dock->fedCount, 2u);
}

// The poll's read waits at the engine until something changes: it is not counted among
// the refreshes in flight, which callers wait out.
TEST(TelemetryPoll, HeldTelemetryKeepsOneReadOutAndTheLoopRunning) {
  FedViewModel vm;
  vm.engine->holdTelemetry = true;
  vm.start();
  EXPECT_TRUE(vm.model->telemetryPollWaiting());
  EXPECT_EQ(vm.model->refreshesInFlight(), 0);
  // Time passes and events flow; the loop does not ask again while its answer is out.
  for (int i = 0; i < 10; ++i) vm.advance(6000ms);
  EXPECT_EQ(vm.engine->telemetryRequests, 1);
  EXPECT_EQ(vm.clock->pendingCount(), 0u);
  bool ranEvent = false;
  QTimer::singleShot(0, [&] { ranEvent = true; });
  EXPECT_TRUE(test::processEventsUntil([&] { return ranEvent; }));

  vm.engine->releaseTelemetry();
  test::settle();
  EXPECT_FALSE(vm.model->telemetryPollWaiting());
  EXPECT_EQ(vm.clock->pendingCount(), 1u);
}

TEST(TelemetryPoll, AnOlderSnapshotFinishingLastIsDropped) {
  FedViewModel vm;
  vm.engine->telemetry.torrents = {torrent("a", TorrentStatus::paused), torrent("b", TorrentStatus::paused)};
  vm.start();
  ASSERT_EQ(vm.model->telemetry().torrents.size(), 2u);

  vm.engine->holdTelemetry = true;
  vm.model->refreshTelemetryNow();  // started first: sees both torrents
  vm.engine->telemetry.torrents = {torrent("a", TorrentStatus::paused)};
  int thens = 0;
  vm.model->refreshTelemetryNow([&] { ++thens; });  // started later: "b" was removed
  ASSERT_EQ(vm.engine->heldTelemetry(), 2u);
  vm.engine->releaseTelemetry(1);
  test::settle();
  ASSERT_EQ(vm.model->telemetry().torrents.size(), 1u);
  // The older answer arrives last, still holding "b".
  vm.engine->telemetry.torrents = {torrent("a", TorrentStatus::paused), torrent("b", TorrentStatus::paused)};
  vm.engine->releaseTelemetry(0);
  test::settle();
  EXPECT_EQ(vm.model->telemetry().torrents.size(), 1u);
  EXPECT_EQ(thens, 1);
}

TEST(TelemetryPoll, NothingRunsAfterShutdownPreparation) {
  FedViewModel vm;
  vm.start();
  vm.model->showToast("x", false);
  vm.model->handleDidWake();
  ASSERT_GE(vm.clock->pendingCount(), 3u);
  vm.model->prepareForShutdown();
  EXPECT_EQ(vm.clock->pendingCount(), 0u);
  const auto requests = vm.engine->telemetryRequests;
  vm.advance(60s);
  EXPECT_EQ(vm.engine->telemetryRequests, requests);
  EXPECT_TRUE(vm.model->toastVisible());  // the toast does not clear itself any more
  vm.model->handleExternalDataChange();
  vm.model->handleDidWake();
  vm.advance(10s);
  EXPECT_EQ(vm.engine->calls.back(), "start");
}

TEST(TelemetryPollDeathTest, APublishedFieldWrittenOffTheQtThreadFails) {
  FedViewModel vm;
  EXPECT_DEATH(
      {
        std::thread writer([&] { vm.model->transfers()->setSearchQuery("x"); });
        writer.join();
      },
      "written off the Qt thread");
}

TEST(Toast, ANewerToastGetsItsFullTimeAndKeepsItsErrorFlag) {
  FedViewModel vm;
  QSignalSpy changes(vm.model.get(), &TorrentViewModel::toastChanged);
  vm.model->showToast("first", false);
  vm.advance(1000ms);
  vm.model->showToast("second", true);
  vm.advance(2199ms);  // 3.2 s after the first: still shown
  EXPECT_EQ(vm.model->toastMessage(), "second");
  vm.advance(1000ms);
  EXPECT_TRUE(vm.model->toastVisible());
  vm.advance(1ms);  // 3.2 s after the second
  EXPECT_FALSE(vm.model->toastVisible());
  EXPECT_TRUE(vm.model->toastIsError());
  EXPECT_EQ(changes.count(), 3);
}

}  // namespace
}  // namespace zarn
