/*
 * Drives the presenters behind the transfers page, its row cards and its drop target through a
 * view model fed by a fake engine. State flows one way through publish, which puts a new torrent
 * list into the engine's telemetry and makes the view model read it; the tests then check what the
 * presenters and their list models show. Commands flow the other way, from a card's run to the
 * calls recorded by the engine, mostly asserted after test::settle or a polled wait. Each test
 * starts the view model first, then attaches a presenter with setViewModel, and a card also needs
 * a torrent ID. WorkspaceModelWatch records model signals, so tests can tell an in-place update
 * from a rebuild.
 */
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QUrl>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "tests/ZarnTorrent/Common/SheetTestSupport.h"
#include "tests/ZarnTorrent/Common/ViewModelTestSupport.h"
#include "ZarnKitUI/Models/KeyedListModel.h"
#include "ZarnTorrent/Features/AddTorrent/AddTorrentSheetPresentation.h"
#include "ZarnTorrent/Common/TorrentCommands.h"
#include "ZarnTorrent/Common/TorrentIntake.h"
#include "ZarnTorrent/Common/TorrentTransferList.h"
#include "ZarnTorrent/Features/Transfers/WorkspacePresenter.h"
#include "ZarnTorrent/Common/WorkspaceRowCard.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

using test::torrent;
using S = TorrentStatus;

// Replaces the engine's whole torrent list, so a torrent left out of the vector is gone from the
// next snapshot. Other telemetry, such as the VPN fields, keeps what the test set before. The
// refresh is asked for directly instead of waiting for one, and settling afterwards lets callers
// assert at once.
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
  // The pointer is kept to compare identity later: the same ID must give back the same object, not
  // an equal copy, or what the user expanded in a row would be lost on a refresh.
  auto* state = presenter.rowState("a");
  state->setShowRemainingFiles(true);
  EXPECT_EQ(presenter.rowState("a"), state);

  // Two sort changes and then a snapshot in reverse order give the rows every chance to move; the
  // state has to follow the ID and not the row's position.
  vm.model->transfers()->setSortOrder(TorrentSortOrder::name);
  vm.model->transfers()->setSortOrder(TorrentSortOrder::size);
  publish(vm, {b, a});
  EXPECT_EQ(presenter.rowState("a"), state);
  EXPECT_TRUE(state->showRemainingFiles());

  // Leaving the list (here through the filter) ends the state; coming back starts collapsed.
  vm.model->transfers()->setSelectedFilter(TorrentSidebarFilter::paused);
  // The state is dropped by the time this pass has run, so the count is read after it. The old
  // pointer is not used again from here on.
  test::settle();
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
  // Picking a category while the RSS filter is selected also moves the filter back to all. With
  // paused selected below, clearing the category leaves the filter alone.
  presenter.tapCategory(static_cast<int>(TorrentCategory::games));
  EXPECT_EQ(transfers->selectedFilter(), TorrentSidebarFilter::all);
  EXPECT_EQ(transfers->selectedCategory(), TorrentCategory::games);
  presenter.tapFilter(static_cast<int>(TorrentSidebarFilter::paused));
  // -1 stands for no category and ends up as std::nullopt in the transfer list.
  presenter.tapCategory(-1);
  EXPECT_EQ(transfers->selectedFilter(), TorrentSidebarFilter::paused);
  EXPECT_EQ(transfers->selectedCategory(), std::nullopt);

  EXPECT_FALSE(presenter.killSwitchVisible());
  // The banner is shown for a bound interface that is offline. These fields are set straight on
  // the telemetry, and the empty publish below serves to make the view model read them.
  vm.engine->telemetry.vpnBoundInterface = "wg0";
  vm.engine->telemetry.vpnInterfaceOnline = false;
  publish(vm, {});
  EXPECT_TRUE(presenter.killSwitchVisible());
  EXPECT_TRUE(presenter.killSwitchMessage().contains("'wg0'"));
  presenter.showSettings();
  EXPECT_EQ(presenter.page(), WorkspacePresenter::Page::Settings);

  // The texts are read again from the presenter after the switch, with no new snapshot in between.
  vm.model->setLanguage(ZarnLanguage::tr);
  EXPECT_EQ(presenter.texts().clipboardAdd, QString("Ekle"));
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
  // Blank input separates the two rules: there is text to clear, so the clear button shows, but
  // nothing to start once blanks are discounted.
  vm.model->intake()->setQuickInput("   ");
  EXPECT_FALSE(presenter.startEnabled());
  EXPECT_TRUE(presenter.clearInputVisible());
  EXPECT_FALSE(presenter.clearDoneVisible());
  // A seeding transfer does not count as done; only with the completed one added below does the
  // button appear.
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
  // The card is tested with metadata present, as are the other cards here whose menu rows are
  // counted.
  t.hasMetadata = true;
  publish(vm, {t});
  TorrentRowCardPresenter card;
  card.setViewModel(vm.model.get());
  card.setTorrentID("a");
  card.setRunning(true);
  card.setMenusShown(true);
  EXPECT_EQ(card.strip()->valueAt(0, "tooltip").toString(), QString("Pause"));
  EXPECT_EQ(card.menu()->count(), 13);  // no force start while running

  // Returns a copy, and an empty string when the engine has had no call yet, so a command that
  // reached nothing fails the comparison instead of reading back() of an empty vector.
  const auto lastCall = [&] { return vm.engine->calls.empty() ? std::string() : vm.engine->calls.back(); };
  card.run(static_cast<int>(TorrentRowCommand::togglePause));
  test::settle();
  EXPECT_EQ(lastCall(), "pauseTorrent:" + t.infoHashHex);
  card.run(static_cast<int>(TorrentRowCommand::categoryMusic));
  test::settle();
  // rfind with position 0 matches only at the start, so this is a prefix test: the recorded call
  // carries more text after the hash, which is left unchecked but printed on failure.
  EXPECT_EQ(lastCall().rfind("setCategory:" + t.infoHashHex, 0), 0u) << lastCall();
  card.run(static_cast<int>(TorrentRowCommand::moveTop));
  test::settle();
  EXPECT_EQ(lastCall().rfind("moveTorrentInQueue:" + t.infoHashHex, 0), 0u) << lastCall();

  // "Remove & Delete Files…" only asks; the dialog's cancel removes nothing.
  const auto callsBefore = vm.engine->calls.size();
  // The pending delete is visible right after run, with no settling needed. The call count taken
  // before is compared after the cancel has settled, so a late engine call would be caught too.
  card.run(static_cast<int>(TorrentRowCommand::removeAndDelete));
  EXPECT_TRUE(vm.model->transfers()->hasPendingDelete());
  vm.model->transfers()->cancelPendingDelete();
  test::settle();
  EXPECT_FALSE(vm.model->transfers()->hasPendingDelete());
  EXPECT_EQ(vm.engine->calls.size(), callsBefore);
  card.run(static_cast<int>(TorrentRowCommand::removeFromQueue));
  test::settle();
  EXPECT_EQ(lastCall(), "removeTorrent:" + t.infoHashHex) << lastCall();

  // The overflow link selects the transfer and shows the files tab.
  card.openFilesTab();
  EXPECT_EQ(vm.model->transfers()->selectedTorrentIDText(), QString("a"));
  EXPECT_EQ(vm.model->transfers()->inspectorTab(), TorrentInspectorTab::files);

  // The language switch redraws the strip.
  vm.model->setLanguage(ZarnLanguage::tr);
  EXPECT_EQ(card.strip()->valueAt(0, "tooltip").toString(), QString("Duraklat"));
}

// The commands the card shares with the inspector and the menu bar, each run from the card:
// what reaches the engine, the clipboard, the panels and the toast.
TEST(WorkspaceRowCardPresenter, SharedCommandsRunFromTheCard) {
  test::TempDir dir;
  test::FedViewModel vm;
  using API = TorrentEngineAPI;
  std::vector<std::string> calls;
  // The suggested name holds a slash on purpose: it must become an underscore in the file name
  // offered to the save panel, giving Alpha_Beta.torrent. The two bytes are read back from disk at
  // the end as "de".
  vm.engine->fake->on(&API::exportTorrentData, [&](const std::string& id) {
    calls.push_back("exportTorrentData:" + id);
    return std::optional<API::ExportedTorrent>(API::ExportedTorrent{"Alpha/Beta", Bytes{'d', 'e'}});
  });
  // The default report returned here is what leads to the toast saying that no files were moved.
  vm.engine->fake->on(&API::moveStorage, [&](const std::string& id, const std::filesystem::path& to) {
    calls.push_back("moveStorage:" + id + ":" + to.string());
    return StorageMoveReport{};
  });
  vm.start();
  auto t = torrent("a", S::seeding, "Alpha");
  t.hasMetadata = true;
  // The link is made from the row's hash and name when copied.
  const auto magnet = "magnet:?xt=urn:btih:" + t.infoHashHex + "&dn=Alpha";
  publish(vm, {t});
  std::vector<QString> proposed;
  // Stands in for the save dialog and answers at once with a path in the temporary directory,
  // keeping each proposed name for the check after the loop.
  vm.model->commands()->setSavePanel([&](const QString&, const QString& name, SavePanelRequests::Chosen chosen) {
    proposed.push_back(name);
    chosen(dir / name.toStdString());
  });
  const auto folder = QUrl::fromLocalFile(QString::fromStdString(dir.path().string()));
  // Answers the folder request from inside the signal. The request number has to be handed back
  // with the folder so the view model can match the answer to its question.
  QObject::connect(vm.model.get(), &TorrentViewModel::directoryPickerRequested, vm.model.get(),
                   [&](int request, const QString&) { vm.model->directoryPicked(request, folder); });
  TorrentRowCardPresenter card;
  card.setViewModel(vm.model.get());
  card.setTorrentID("a");
  // Handlers set through fake->on write to the local list, while the other calls are in the
  // engine's own, so both are joined. The result is not in time order and suits only a search for
  // a given call.
  const auto engineCalls = [&] {
    auto all = vm.engine->calls;
    all.insert(all.end(), calls.begin(), calls.end());
    return all;
  };
  const auto called = [&](const std::string& call) {
    const auto all = engineCalls();
    return std::find(all.begin(), all.end(), call) != all.end();
  };
  const auto clipboard = [] { return QGuiApplication::clipboard()->text().toStdString(); };
  // One command with the condition that shows its effect arrived and the toast expected
  // afterwards. An empty toast means that none is checked.
  struct Case {
    TorrentRowCommand command;
    std::function<bool()> done;
    std::string toast;
  };
  const Case cases[] = {
      {TorrentRowCommand::forceReannounce, [&] { return called("forceReannounce:" + t.infoHashHex); }, ""},
      {TorrentRowCommand::forceRecheck, [&] { return called("forceRecheck:" + t.infoHashHex); }, ""},
      // Its report's toast comes after the call: waited for, so it cannot cover the next one's.
      {TorrentRowCommand::moveStorage,
       [&] { return called("moveStorage:" + t.infoHashHex + ":" + dir.path().string()); },
       "Already in selected folder — no files moved"},
      {TorrentRowCommand::exportTorrent, [&] { return std::filesystem::exists(dir / "Alpha_Beta.torrent"); },
       "Exported Alpha_Beta.torrent"},
      {TorrentRowCommand::copyMagnet, [&] { return clipboard() == magnet; }, "Magnet URI copied"},
      {TorrentRowCommand::copyInfoHash, [&] { return clipboard() == t.infoHashHex; }, "Info Hash copied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.command));
    card.run(static_cast<int>(c.command));
    // Commands may finish on a later pass, so the effect is polled for. A timeout ends the test
    // here, since a late result from this command could otherwise be taken for that of the next
    // case.
    ASSERT_TRUE(test::processEventsUntil(c.done)) << ::testing::PrintToString(engineCalls());
    if (!c.toast.empty()) {
      EXPECT_TRUE(test::processEventsUntil([&] { return vm.model->toastMessage().toStdString() == c.toast; }))
          << vm.model->toastMessage().toStdString();
    }
  }
  // Comparing the whole vector also proves that the panel was asked exactly once, by the export,
  // and not by any other command in the table.
  EXPECT_EQ(proposed, std::vector<QString>{"Alpha_Beta.torrent"});
  EXPECT_EQ(test::readFile(dir / "Alpha_Beta.torrent"), "de");
  // The copied magnet is the program's own: the clipboard banner does not offer it.
  EXPECT_EQ(vm.model->intake()->dismissedClipboardMagnet(), std::optional<std::string>(magnet));

  // A command on a torrent that already left the queue says so.
  TorrentRowCardPresenter gone;
  // This ID was never published, which to the card is the same as a torrent that has left: run
  // must answer with an error toast instead of doing nothing.
  gone.setViewModel(vm.model.get());
  gone.setTorrentID("gone");
  gone.run(static_cast<int>(TorrentRowCommand::forceReannounce));
  EXPECT_EQ(vm.model->toastMessage().toStdString(), "This torrent is no longer in the queue");
  EXPECT_TRUE(vm.model->toastIsError());
}

// What a list model told its views since the last look: structure changes and the roles
// whose values changed, by row key.
struct WorkspaceModelWatch {
  // The connections name no receiver object, so they last as long as the model. A watch must
  // therefore stay at its address, and the model must not signal once the watch is gone.
  explicit WorkspaceModelWatch(KeyedListModel* model) : model(model) {
    QObject::connect(model, &QAbstractItemModel::modelReset, [this] { ++structural; });
    QObject::connect(model, &QAbstractItemModel::rowsInserted, [this] { ++structural; });
    QObject::connect(model, &QAbstractItemModel::rowsRemoved, [this] { ++structural; });
    QObject::connect(model, &QAbstractItemModel::rowsMoved, [this] { ++structural; });
    QObject::connect(model, &QAbstractItemModel::dataChanged,
                     [this](const QModelIndex& from, const QModelIndex& to, const QList<int>& roles) {
                       const auto names = this->model->roleNames();
                       // The range in dataChanged includes its last row. Each changed role is
                       // stored as row key, dot, role name, for example "1.progress" for file 1,
                       // so expectations do not depend on row positions. A set folds repeated
                       // signals for the same value into one entry.
                       for (int row = from.row(); row <= to.row(); ++row) {
                         for (const int role : roles) {
                           changed.insert(this->model->valueAt(row, "id").toString().toStdString() + "." +
                                          names.value(role).toStdString());
                         }
                       }
                     });
  }
  // Starts a new observation period. Without it, changes from building the model or from an
  // earlier step would be counted against the next one.
  void clear() {
    structural = 0;
    changed.clear();
  }
  KeyedListModel* model;
  int structural = 0;
  std::set<std::string> changed;
};

TEST(WorkspaceRowCardPresenter, TicksUpdateStripMenusAndFilesInPlace) {
  test::FedViewModel vm;
  vm.start();
  auto t = torrent("a", S::downloading, "Alpha");
  t.hasMetadata = true;
  // Starts away from position 1, so that the later move to 1 really changes the queue title.
  t.queuePosition = 3;
  for (int i = 0; i < 3; ++i) {
    TorrentFileState f;
    f.id = i;
    f.pathComponents = {"Alpha", "part-" + std::to_string(i)};
    f.length = 1'000'000;
    // Each file starts at 100,000 of 1,000,000 bytes, so all three are unfinished and have a line
    // in the list until one of them is completed.
    f.completedBytes = 100'000;
    t.files.push_back(f);
  }
  publish(vm, {t});
  TorrentRowCardPresenter card;
  card.setViewModel(vm.model.get());
  card.setTorrentID("a");
  // As the card binds its row's `running`.
  auto* rows = vm.model->transfers()->rows();
  // Hands the row's running value to the card, as nothing else in the test does. The row is looked
  // up anew each time, and this must follow publish, because only then does the row hold the new
  // status.
  const auto bindRunning = [&] { card.setRunning(rows->valueAt(rows->indexOf("a"), "running").toBool()); };
  bindRunning();
  card.setMenusShown(true);
  EXPECT_EQ(card.fileLines()->count(), 0);  // made only once shown
  card.setFilesShown(true);
  ASSERT_EQ(card.fileLines()->count(), 3);
  std::vector<std::unique_ptr<QAbstractItemModelTester>> testers;
  for (KeyedListModel* model :
       std::initializer_list<KeyedListModel*>{card.strip(), card.menu(), card.contextMenu(), card.fileLines()}) {
    // The testers check the model's signals and indexes on every change and abort on a broken
    // rule, so faults that the watches do not look for, such as a wrong row range, also fail the
    // test.
    testers.push_back(std::make_unique<QAbstractItemModelTester>(model, QAbstractItemModelTester::FailureReportingMode::Fatal));
  }
  WorkspaceModelWatch strip(card.strip()), menu(card.menu()), context(card.contextMenu()), files(card.fileLines());
  // The queue submenu is a model of its own held in a row's "submenu" value. Its pointer is kept
  // to show at the end that the same object survived all ticks, since replacing it would pull the
  // model from under an open submenu.
  const auto queueRow = card.menu()->indexOf("submenu-0");
  ASSERT_GE(queueRow, 0);
  auto* queueMenu = card.menu()->valueAt(queueRow, "submenu").value<QObject*>();
  ASSERT_NE(queueMenu, nullptr);
  WorkspaceModelWatch queue(qobject_cast<KeyedListModel*>(queueMenu));

  // One change to the snapshot and the exact set of values each model may report for it. Ticks
  // build on each other because they all edit the same torrent. menuStructural is the expected
  // number of structure signals, the same for both menus.
  struct Tick {
    const char* what;
    std::function<void(TorrentSnapshot&)> change;
    std::set<std::string> strip, menu, context, files, queue;
    int menuStructural = 0;
  };
  const std::vector<Tick> ticks{
      {"progress and speeds", [](TorrentSnapshot& s) {
         // Speed and peer count appear in none of the watched models, so only the line of file 1
         // may change: 600,000 of 1,000,000 bytes alters its progress, percentage and remaining
         // text, and files 0 and 2 stay silent.
         s.downloadSpeedBytesPerSec = 900'000;
         s.connectedPeers = 7;
         s.files[1].completedBytes = 600'000;
       }, {}, {}, {}, {"1.progress", "1.percentText", "1.remainingText"}, {}},
      {"queue position", [](TorrentSnapshot& s) { s.queuePosition = 1; }, {}, {"submenu-0.text"}, {"submenu-0.text"}, {}, {}},
      // Pausing swaps the first strip button's look in place and brings "Force Start Now" in.
      {"pause", [](TorrentSnapshot& s) { s.status = TorrentStatus::paused; },
       {"command-0.symbol", "command-0.tooltip"}, {}, {"command-0.text"}, {}, {}, 1},
      {"sequential", [](TorrentSnapshot& s) { s.isSequential = true; }, {}, {"command-9.checked"},
       {"command-9.checked"}, {}, {}},
      {"a file finishes", [](TorrentSnapshot& s) { s.files[0].completedBytes = s.files[0].length; }, {}, {}, {}, {}, {}},
  };
  for (const auto& tick : ticks) {
    SCOPED_TRACE(tick.what);
    // Cleared before the change is made, so every count below belongs to this tick alone.
    for (auto* watch : {&strip, &menu, &context, &files, &queue}) watch->clear();
    tick.change(t);
    publish(vm, {t});
    bindRunning();
    EXPECT_EQ(strip.structural, 0);
    EXPECT_EQ(strip.changed, tick.strip);
    EXPECT_EQ(menu.structural, tick.menuStructural);
    EXPECT_EQ(context.structural, tick.menuStructural);
    EXPECT_EQ(queue.structural, 0);
    EXPECT_EQ(queue.changed, tick.queue);
    // Changed values are compared only when no row is expected to come or go; for the pause tick
    // the check on the menus is the single structure signal.
    if (tick.menuStructural == 0) {
      EXPECT_EQ(menu.changed, tick.menu);
      EXPECT_EQ(context.changed, tick.context);
    }
    // The last tick is left out because a line is expected to disappear there; it is checked after
    // the loop, where the watch still holds that tick's signals.
    if (std::string(tick.what) != "a file finishes") {
      EXPECT_EQ(files.structural, 0);
      EXPECT_EQ(files.changed, tick.files);
    }
  }
  // The finished file left the list as a removal of its own row.
  EXPECT_EQ(files.structural, 1);
  // File 0 reached its full length and lost its line, so its key gives -1 and file 1 moves up from
  // row 1 to row 0.
  EXPECT_EQ(card.fileLines()->indexOf("0"), -1);
  EXPECT_EQ(card.fileLines()->indexOf("1"), 0);
  // The torrent has been paused since the third tick, which is why the force start row is still
  // first.
  EXPECT_EQ(card.menu()->indexOf(QString("command-%1").arg(static_cast<int>(TorrentRowCommand::forceStart))), 0);
  EXPECT_EQ(card.menu()->valueAt(card.menu()->indexOf("submenu-0"), "submenu").value<QObject*>(), queueMenu);

  // A language switch rewrites texts in place too.
  for (auto* watch : {&strip, &menu, &context, &files, &queue}) watch->clear();
  vm.model->setLanguage(ZarnLanguage::tr);
  for (auto* watch : {&strip, &menu, &context, &files, &queue}) EXPECT_EQ(watch->structural, 0);
  EXPECT_TRUE(queue.changed.count("command-12.text"));
  // Row 0 is now file 1 with 1,000,000 - 600,000 = 400,000 bytes left, shown as 400.0 KB in units
  // of 1,000.
  EXPECT_EQ(card.fileLines()->valueAt(0, "remainingText").toString(), QString("Kalan: 400.0 KB"));
}

// A card's menus are built only while one is shown: ticks and a language switch before
// touch no menu row, showing brings both menus to the last snapshot at once, and after
// hiding they rest until shown again.
TEST(WorkspaceRowCardPresenter, MenusAreBuiltOnlyWhileShown) {
  test::FedViewModel vm;
  vm.start();
  auto t = torrent("a", S::downloading, "Alpha");
  t.hasMetadata = true;
  t.queuePosition = 2;
  publish(vm, {t});
  TorrentRowCardPresenter card;
  card.setViewModel(vm.model.get());
  card.setTorrentID("a");
  // The watches are attached while both menus are still empty, so even the first row built would
  // be counted.
  WorkspaceModelWatch menu(card.menu()), context(card.contextMenu());
  const auto untouched = [&] { return menu.structural == 0 && menu.changed.empty() && context.structural == 0 && context.changed.empty(); };
  const auto queueTitle = [&] { return card.menu()->valueAt(card.menu()->indexOf("submenu-0"), "text").toString(); };

  t.queuePosition = 5;
  t.status = S::paused;
  publish(vm, {t});
  vm.model->setLanguage(ZarnLanguage::tr);
  // The strip is filled although the menus are hidden: only the menus wait to be shown.
  EXPECT_EQ(card.strip()->count(), 3);
  EXPECT_EQ(card.menu()->count(), 0);
  EXPECT_EQ(card.contextMenu()->count(), 0);
  EXPECT_TRUE(untouched());

  QSignalSpy shownChanges(&card, &TorrentRowCardPresenter::menusShownChanged);
  card.setMenusShown(true);
  EXPECT_EQ(shownChanges.size(), 1);
  // Paused: "Force Start Now" leads the commands, "Devam Et" the context menu, in Turkish.
  EXPECT_EQ(card.menu()->count(), 14);
  EXPECT_EQ(card.contextMenu()->count(), 17);
  EXPECT_EQ(card.contextMenu()->valueAt(0, "text").toString(), QString("Devam Et"));
  EXPECT_EQ(queueTitle(), QString("Kuyruk Önceliği (#5)"));

  // Shown, a tick follows in place.
  t.queuePosition = 1;
  publish(vm, {t});
  EXPECT_EQ(queueTitle(), QString("Kuyruk Önceliği (#1)"));

  card.setMenusShown(false);
  // Cleared after hiding, so whatever the hiding itself signals is not counted; from here on any
  // signal means that a tick reached a hidden menu.
  menu.clear();
  context.clear();
  t.queuePosition = 9;
  publish(vm, {t});
  EXPECT_TRUE(untouched());
  card.setMenusShown(true);
  EXPECT_EQ(queueTitle(), QString("Kuyruk Önceliği (#9)"));
  // A command taken while hidden acts on the card's last snapshot all the same.
  card.setMenusShown(false);
  card.run(static_cast<int>(TorrentRowCommand::togglePause));
  test::settle();
  ASSERT_FALSE(vm.engine->calls.empty());
  // The same toggle command pauses a downloading torrent but resumes this one, because the last
  // snapshot says paused.
  EXPECT_EQ(vm.engine->calls.back(), "resumeTorrent:" + t.infoHashHex);
}

TEST(WorkspacePresenter, SidebarCountsChangeInPlace) {
  test::FedViewModel vm;
  vm.start();
  publish(vm, {torrent("a", S::downloading)});
  WorkspacePresenter presenter;
  presenter.setViewModel(vm.model.get());
  auto* rows = presenter.sidebarRows();
  QAbstractItemModelTester tester(rows, QAbstractItemModelTester::FailureReportingMode::Fatal);
  WorkspaceModelWatch watch(rows);
  // Filter rows are keyed by the number of the enum value, so the test finds the row wherever it
  // stands in the sidebar.
  const auto seeding = QString("filter-%1").arg(static_cast<int>(TorrentSidebarFilter::seeding));
  ASSERT_GE(rows->indexOf(seeding), 0);
  // A count of zero is shown as empty text, not as "0".
  EXPECT_EQ(rows->valueAt(rows->indexOf(seeding), "count").toString(), QString());

  publish(vm, {torrent("a", S::seeding), torrent("b", S::seeding)});
  EXPECT_EQ(watch.structural, 0);
  EXPECT_TRUE(watch.changed.count(seeding.toStdString() + ".count"));
  EXPECT_EQ(rows->valueAt(rows->indexOf(seeding), "count").toString(), QString("2"));
  // The torrent changed status and a second one arrived, yet only count values may be reported; a
  // title or selection in the set would mean that rows are rewritten without need.
  for (const auto& change : watch.changed) EXPECT_NE(change.find(".count"), std::string::npos) << change;

  watch.clear();
  presenter.tapFilter(static_cast<int>(TorrentSidebarFilter::seeding));
  EXPECT_EQ(watch.structural, 0);
  EXPECT_TRUE(watch.changed.count(seeding.toStdString() + ".selected"));
  EXPECT_TRUE(rows->valueAt(rows->indexOf(seeding), "selected").toBool());

  watch.clear();
  vm.model->setLanguage(ZarnLanguage::tr);
  EXPECT_EQ(watch.structural, 0);
  // Headings are rows of the same model, so a language switch has to reach them as value changes
  // as well.
  EXPECT_TRUE(watch.changed.count("header-0.title"));
}

TEST(WorkspaceDropState, DroppedMagnetTextOpensTheAddSheetOnTheNextPass) {
  test::FedViewModel vm;
  vm.start();
  WorkspaceDropState drop;
  drop.setViewModel(vm.model.get());
  // One usable format is enough for a drop to be accepted, whatever else comes with it; an image
  // alone is refused both here and by handleDrop.
  EXPECT_TRUE(drop.accepts({"text/plain", "image/png"}));
  EXPECT_FALSE(drop.accepts({"image/png"}));
  EXPECT_FALSE(drop.handleDrop({{"image/png", QByteArray("x")}}));
  // The hash is 40 hexadecimal digits, the length of a version 1 info hash in a magnet link.
  const QString magnet = "magnet:?xt=urn:btih:" + QString(40, 'a');
  EXPECT_TRUE(drop.handleDrop({{"text/plain", magnet.toUtf8()}}));
  // handleDrop returns true before the sheet is up: it accepts the drop first and leaves the
  // opening to a later pass of the event loop.
  EXPECT_FALSE(vm.model->feature<AddTorrentSheetPresentation>()->presented());
  test::settle();
  EXPECT_TRUE(vm.model->feature<AddTorrentSheetPresentation>()->presented());
  EXPECT_EQ(vm.model->feature<AddTorrentSheetPresentation>()->initialMagnet(), magnet);

  // Closed again so that the wait below can only be met by the second drop.
  vm.model->feature<AddTorrentSheetPresentation>()->setPresented(false);
  test::TempDir dir;
  const auto file = dir.path() / "x.torrent";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before its path is dropped.
  std::ofstream(file) << "d4:infod4:name1:xee";
  // A file drop carries both formats, and the URI list must win over the plain text. Its entry
  // ends in CR LF, as that format requires, and the line end must not become part of the path
  // compared below.
  EXPECT_TRUE(drop.handleDrop({{"text/uri-list", QUrl::fromLocalFile(QString::fromStdString(file.string())).toEncoded() + "\r\n"},
                               {"text/plain", QByteArray("ignored")}}));
  // The dropped file is looked at off the Qt thread.
  const auto* presentation = vm.model->feature<AddTorrentSheetPresentation>();
  EXPECT_TRUE(test::processEventsUntil([&] { return presentation->presented(); }));
  EXPECT_EQ(presentation->initialFileURL().toLocalFile().toStdString(), file.string());
}

}  // namespace
}  // namespace zarn
