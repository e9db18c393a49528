/*
 * Drives the workspace presenters against a view model fed by a fake engine and checks what they
 * hand to the views. Each test starts that view model, attaches a presenter to it by raw pointer,
 * then changes state either through the engine's telemetry or through the view model's own lists.
 * Results are read back from the presenter, from the view model, or from the engine's log of
 * calls. Work that the code defers is let through with `settle()` before it is checked. The view
 * model is declared before the presenter in each test, so the presenter is destroyed first and its
 * pointer stays valid.
 */
#include <gtest/gtest.h>

#include <QUrl>

#include <fstream>

#include "ViewModelTestSupport.h"
#include "ZarnKitUI/Models/KeyedListModel.h"
#include "ZarnTorrent/ViewModel/TorrentIntake.h"
#include "ZarnTorrent/ViewModel/TorrentTransferList.h"
#include "ZarnTorrent/ViewModel/WorkspacePresenter.h"
#include "ZarnTorrent/ViewModel/WorkspaceRowCard.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

using test::torrent;
using S = TorrentStatus;

// Replaces the engine's whole torrent list, so a transfer left out of `torrents` is gone from the
// next telemetry. Other telemetry fields stay as they were, which lets a test set them first and
// send them along with an empty list.
void publish(test::FedViewModel& vm, std::vector<TorrentSnapshot> torrents) {
  vm.engine->telemetry.torrents = std::move(torrents);
  vm.model->refreshTelemetryNow();
  test::settle();
}

TEST(WorkspacePresenter, RowStateSurvivesResortingAndEndsWhenTheRowLeaves) {
  test::FedViewModel vm;
  vm.start();
  auto a = torrent("a", S::downloading, "Alpha");
  auto b = torrent("b", S::downloading, "Beta");
  publish(vm, {a, b});
  WorkspacePresenter presenter;
  presenter.setViewModel(vm.model.get());
  // The presenter keeps ownership of the row state. The test holds the bare pointer to prove that
  // later calls return the same object and not a fresh one with equal values.
  auto* state = presenter.rowState("a");
  state->setShowRemainingFiles(true);
  EXPECT_EQ(presenter.rowState("a"), state);

  // Two changes of sort order and then a list sent in reverse move the rows about, so a state tied
  // to a position instead of the ID would fail here.
  vm.model->transfers()->setSortOrder(TorrentSortOrder::name);
  vm.model->transfers()->setSortOrder(TorrentSortOrder::size);
  publish(vm, {b, a});
  EXPECT_EQ(presenter.rowState("a"), state);
  EXPECT_TRUE(state->showRemainingFiles());

  // Leaving the list (here through the filter) ends the state; coming back starts collapsed.
  vm.model->transfers()->setSelectedFilter(TorrentSidebarFilter::paused);
  test::settle();
  // Both rows are downloading, so the paused filter empties the list and no state may be left
  // behind.
  EXPECT_EQ(presenter.rowStateCount(), 0);
  vm.model->transfers()->setSelectedFilter(TorrentSidebarFilter::all);
  EXPECT_FALSE(presenter.rowState("a")->showRemainingFiles());
}

TEST(WorkspacePresenter, PageBannersAndSidebarTaps) {
  test::FedViewModel vm;
  vm.start();
  WorkspacePresenter presenter;
  presenter.setViewModel(vm.model.get());
  auto* transfers = vm.model->transfers();
  EXPECT_EQ(presenter.page(), WorkspacePresenter::Page::Queue);
  presenter.tapFilter(static_cast<int>(TorrentSidebarFilter::rss));
  EXPECT_EQ(presenter.page(), WorkspacePresenter::Page::Rss);
  // Picking a category while the RSS filter is on also puts the filter back to `all`.
  presenter.tapCategory(static_cast<int>(TorrentCategory::games));
  EXPECT_EQ(transfers->selectedFilter(), TorrentSidebarFilter::all);
  EXPECT_EQ(transfers->selectedCategory(), TorrentCategory::games);
  presenter.tapFilter(static_cast<int>(TorrentSidebarFilter::paused));
  // -1 stands for no category. It clears the category but leaves the paused filter alone, unlike
  // the tap on games above, which replaced the RSS filter.
  presenter.tapCategory(-1);
  EXPECT_EQ(transfers->selectedFilter(), TorrentSidebarFilter::paused);
  EXPECT_EQ(transfers->selectedCategory(), std::nullopt);

  EXPECT_FALSE(presenter.killSwitchVisible());
  // The banner needs a bound interface that is reported offline. The fields are set before
  // `publish`, because the refresh inside it is what carries them to the presenter.
  vm.engine->telemetry.vpnBoundInterface = "wg0";
  vm.engine->telemetry.vpnInterfaceOnline = false;
  publish(vm, {});
  EXPECT_TRUE(presenter.killSwitchVisible());
  EXPECT_TRUE(presenter.killSwitchMessage().contains("'wg0'"));
  presenter.showSettings();
  EXPECT_EQ(presenter.page(), WorkspacePresenter::Page::Settings);

  // The presenter was attached under the earlier language, so its texts must follow the switch
  // without a new `setViewModel`.
  vm.model->setLanguage(ZarnLanguage::tr);
  EXPECT_EQ(presenter.texts().value("clipboardAdd").toString(), QString("Ekle"));
  EXPECT_EQ(presenter.turtleText(), QString("Tam Hız"));
  EXPECT_EQ(presenter.sortLabels().size(), 9);
  EXPECT_EQ(presenter.sortLabels().last(), QString("Sağlık"));
}

TEST(WorkspacePresenter, QuickCaptureAndClearDoneFollowTheViewModel) {
  test::FedViewModel vm;
  vm.start();
  WorkspacePresenter presenter;
  presenter.setViewModel(vm.model.get());
  EXPECT_FALSE(presenter.startEnabled());
  EXPECT_FALSE(presenter.clearInputVisible());
  // Three spaces are blank for starting but still text in the field, so Start stays off while the
  // clear button shows.
  vm.model->intake()->setQuickInput("   ");
  EXPECT_FALSE(presenter.startEnabled());
  EXPECT_TRUE(presenter.clearInputVisible());
  EXPECT_FALSE(presenter.clearDoneVisible());
  // A seeding transfer does not count as done, so there is nothing to clear yet.
  publish(vm, {torrent("s", S::seeding)});
  EXPECT_FALSE(presenter.clearDoneVisible());
  // A completed transfer hidden by the filter still counts.
  vm.model->transfers()->setSelectedFilter(TorrentSidebarFilter::seeding);
  publish(vm, {torrent("s", S::seeding), torrent("c", S::completed)});
  EXPECT_TRUE(presenter.clearDoneVisible());
}

TEST(WorkspaceRowCardPresenter, CommandsReachTheEngineOrTheConfirmation) {
  test::FedViewModel vm;
  vm.start();
  auto t = torrent("a", S::downloading, "Alpha");
  t.hasMetadata = true;
  // The braced list copies `t`, so its hash is still there to build the expected call strings
  // below.
  publish(vm, {t});
  TorrentRowCardPresenter card;
  card.setViewModel(vm.model.get());
  card.setTorrentID("a");
  EXPECT_EQ(card.card().value("statusLabel").toString(), QString("Downloading"));
  EXPECT_EQ(card.menu().size(), 13);  // no force start while running

  // Gives an empty string while no call is recorded, because `back()` on an empty vector is
  // undefined.
  const auto lastCall = [&] { return vm.engine->calls.empty() ? std::string() : vm.engine->calls.back(); };
  card.run(static_cast<int>(TorrentRowCommand::togglePause));
  test::settle();
  // The transfer is downloading, so the toggle has to resolve to a pause.
  EXPECT_EQ(lastCall(), "pauseTorrent:" + t.infoHashHex);
  card.run(static_cast<int>(TorrentRowCommand::categoryMusic));
  test::settle();
  // `rfind(prefix, 0)` can match only at position 0, so this is a starts-with test that leaves the
  // arguments after the hash open.
  EXPECT_EQ(lastCall().rfind("setCategory:" + t.infoHashHex, 0), 0u) << lastCall();
  card.run(static_cast<int>(TorrentRowCommand::moveTop));
  test::settle();
  EXPECT_EQ(lastCall().rfind("moveTorrentInQueue:" + t.infoHashHex, 0), 0u) << lastCall();

  // "Remove & Delete Files…" only asks; the dialog's cancel removes nothing.
  const auto callsBefore = vm.engine->calls.size();
  card.run(static_cast<int>(TorrentRowCommand::removeAndDelete));
  // The pending request is set within `run` itself, so it is read before any settling.
  EXPECT_TRUE(vm.model->transfers()->hasPendingDelete());
  vm.model->transfers()->cancelPendingDelete();
  test::settle();
  EXPECT_FALSE(vm.model->transfers()->hasPendingDelete());
  EXPECT_EQ(vm.engine->calls.size(), callsBefore);
  // Removal without deleting files goes straight to the engine, with no confirmation in between.
  card.run(static_cast<int>(TorrentRowCommand::removeFromQueue));
  test::settle();
  EXPECT_EQ(lastCall(), "removeTorrent:" + t.infoHashHex) << lastCall();

  // The overflow link selects the transfer and shows the files tab.
  card.openFilesTab();
  EXPECT_EQ(vm.model->transfers()->selectedTorrentIDText(), QString("a"));
  EXPECT_EQ(vm.model->transfers()->inspectorTab(), TorrentInspectorTab::files);

  // The language switch redraws the card.
  vm.model->setLanguage(ZarnLanguage::tr);
  EXPECT_EQ(card.card().value("statusLabel").toString(), QString("İndiriliyor"));
}

TEST(WorkspaceDropState, DroppedMagnetTextOpensTheAddSheetOnTheNextPass) {
  test::FedViewModel vm;
  vm.start();
  WorkspaceDropState drop;
  drop.setViewModel(vm.model.get());
  // One usable type in the list is enough, even beside one that is not.
  EXPECT_TRUE(drop.accepts({"text/plain", "image/png"}));
  EXPECT_FALSE(drop.accepts({"image/png"}));
  EXPECT_FALSE(drop.handleDrop({{"image/png", QByteArray("x")}}));
  // The hash is the letter a repeated 40 times, the length of a SHA-1 info hash in hex.
  const QString magnet = "magnet:?xt=urn:btih:" + QString(40, 'a');
  EXPECT_TRUE(drop.handleDrop({{"text/plain", magnet.toUtf8()}}));
  // `handleDrop` reports success at once but leaves opening the sheet for later, so the flag is
  // still false until `settle()`.
  EXPECT_FALSE(vm.model->intake()->showingAddSheet());
  test::settle();
  EXPECT_TRUE(vm.model->intake()->showingAddSheet());
  EXPECT_EQ(vm.model->intake()->addSheetInitialMagnet(), magnet);

  // Closed again so that the second drop has to raise the flag itself.
  vm.model->intake()->setShowingAddSheet(false);
  test::TempDir dir;
  const auto file = dir.path() / "x.torrent";
  // The unnamed stream closes at the end of this statement, so the bytes are on disk before the
  // drop. They form a bencoded dictionary whose `info` holds just the name x.
  std::ofstream(file) << "d4:infod4:name1:xee";
  // With both formats present the URI list wins over the plain text. Its entry ends in CRLF, which
  // must not end up in the file path checked below.
  EXPECT_TRUE(drop.handleDrop({{"text/uri-list", QUrl::fromLocalFile(QString::fromStdString(file.string())).toEncoded() + "\r\n"},
                               {"text/plain", QByteArray("ignored")}}));
  test::settle();
  EXPECT_TRUE(vm.model->intake()->showingAddSheet());
  EXPECT_EQ(vm.model->intake()->addSheetInitialFileURL().toLocalFile().toStdString(), file.string());
}

}  // namespace
}  // namespace zarn
