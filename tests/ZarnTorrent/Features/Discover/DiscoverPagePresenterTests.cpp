// The Discover page's presenter over a view model with a fed engine.
#include <gtest/gtest.h>

#include "ZarnTorrent/Common/TorrentTransferList.h"
#include "ZarnTorrent/Common/TorrentViewModel.h"
#include "ZarnTorrent/Features/Discover/DiscoverPagePresenter.h"
#include "tests/ZarnTorrent/Common/PagesTestSupport.h"
#include "tests/ZarnTorrent/Common/ViewModelTestSupport.h"

namespace zarn {
namespace {

using test::PagePresenters;

// Follows one card through three stages: filled from the catalogue, changed by telemetry, then the
// page switched to another language.
TEST_F(PagePresenters, DiscoverShowsCatalogueChipsAndTurnsACardIntoTheQueueButton) {
  DiscoverPagePresenter presenter;
  presenter.setViewModel(vm.model.get());
  presenter.appeared();
  // The card arrives through the event loop, so events must run before anything is read. The
  // assertion also guards the reads of row 0.
  ASSERT_TRUE(test::processEventsUntil([&] { return presenter.cards()->count() == 1; }));
  EXPECT_EQ(presenter.badgeText(), "Halvorn Live · v7");
  EXPECT_EQ(presenter.pluginsButtonText(), "Plugins (1)");
  EXPECT_EQ(presenter.switchAllSymbol(), "slider.horizontal.3");
  EXPECT_EQ(presenter.historyChips()->count(), 6);
  ASSERT_EQ(presenter.chips()->count(), 2);
  EXPECT_EQ(presenter.chips()->valueAt(1, "isPluginEngine").toBool(), true);
  EXPECT_FALSE(presenter.cards()->valueAt(0, "queued").toBool());
  EXPECT_TRUE(presenter.cards()->valueAt(0, "showsStream").toBool());

  // The torrent enters the queue: the same card shows its percentage.
  auto t = test::torrent("1", TorrentStatus::downloading, "Movie");
  t.hasMetadata = true;
  t.totalSizeBytes = 100;
  // 37 of 100 bytes become the "37%" expected below.
  t.verifiedBytes = 37;
  vm.engine->telemetry.torrents = {t};
  bool refreshed = false;
  vm.model->refreshTelemetryNow([&] { refreshed = true; });
  // Waits for both conditions, because the callback reports the refresh and not that the presenter
  // has updated its card.
  ASSERT_TRUE(test::processEventsUntil([&] { return refreshed && presenter.cards()->valueAt(0, "queued").toBool(); }));
  EXPECT_EQ(presenter.cards()->valueAt(0, "queueText").toString(), "37%");
  EXPECT_EQ(presenter.cards()->valueAt(0, "torrentID").toString(), "1");

  vm.model->setLanguage(ZarnLanguage::tr);
  // The language change also reaches the presenter through events, so the other texts are read
  // only after this wait.
  ASSERT_TRUE(test::processEventsUntil([&] { return presenter.pluginsButtonText() == "Eklenti (1)"; }));
  EXPECT_EQ(presenter.texts().sync, "Güncelle");
}

}  // namespace
}  // namespace zarn
