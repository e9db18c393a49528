// The inspector's presenter over a view model fed with snapshots: which torrent it
// shows, its banners, its header and tab titles, the input state that outlives a
// selection, and the keyed lists of files, peers and trackers.
#include <gtest/gtest.h>

#include "ZarnKit/Design/ZarnColor.h"
#include "ZarnTorrent/Features/Inspector/InspectorFilesLogic.h"
#include "ZarnTorrent/Features/Inspector/InspectorInputState.h"
#include "ZarnTorrent/Features/Inspector/InspectorPresenter.h"
#include "ZarnKitUI/Models/KeyedListModel.h"
#include "ZarnTorrent/Common/TorrentCommands.h"
#include "ZarnTorrent/Common/TorrentTransferList.h"
#include "tests/ZarnTorrent/Features/Inspector/InspectorTestSupport.h"
#include "tests/ZarnTorrent/Common/ViewModelTestSupport.h"

namespace zarn {
namespace {

using test::torrent;

// Each file sits in a "pack" folder, so "movie.mkv" is shown as the path "pack/movie.mkv".
TorrentFileState fileNamed(std::int64_t id, std::string name, std::int64_t length, std::int64_t done) {
  return test::torrentFile(id, {"pack", std::move(name)}, length, done);
}

// A running view model with a presenter attached to it. The presenter is given plain pointers to
// `input` and to the model inside `vm`, so it is declared last: members are destroyed in reverse
// order, and it goes before the two objects it points at.
struct InspectedTorrent {
  test::FedViewModel vm;
  InspectorInputState input;
  InspectorPresenter presenter;

  // The telemetry is filled before the model starts, and the presenter is attached after that, so
  // a test can check the given torrents at once without a publish of its own.
  explicit InspectedTorrent(std::vector<TorrentSnapshot> torrents) {
    vm.engine->telemetry.torrents = std::move(torrents);
    vm.start();
    presenter.setInputState(&input);
    presenter.setViewModel(vm.model.get());
  }
  // Replaces the whole torrent list, so a torrent left out of the argument counts as removed. The
  // refresh reports through a callback, and events are pumped until it has run; only then may a
  // test look at the presenter. The ASSERT leaves this helper alone, not the calling test: a
  // timeout marks the test as failed, but its next lines still run.
  void publish(std::vector<TorrentSnapshot> torrents) {
    vm.engine->telemetry.torrents = std::move(torrents);
    bool done = false;
    vm.model->refreshTelemetryNow([&] { done = true; });
    ASSERT_TRUE(test::processEventsUntil([&] { return done; }));
  }
  TorrentTransferList& list() { return *vm.model->transfers(); }
};

TEST(InspectorPresenterTest, NoTorrentsShowTheHint) {
  InspectedTorrent inspector({});
  EXPECT_FALSE(inspector.presenter.hasTorrent());
  EXPECT_EQ(inspector.presenter.emptyText().toStdString(),
            "Select a torrent to inspect piece map, files, peers, and trackers.");
  // Nothing is published after the switch, so the text has to follow the language by itself.
  inspector.vm.model->setLanguage(ZarnLanguage::tr);
  EXPECT_EQ(inspector.presenter.emptyText().toStdString(),
            "Parça haritası, dosyalar, eşler ve izleyicileri incelemek için bir torrent seçin.");
}

TEST(InspectorPresenterTest, SelectionFallbacks) {
  auto a = torrent("a", TorrentStatus::downloading, "Alpha");
  auto b = torrent("b", TorrentStatus::paused, "Beta");
  InspectedTorrent inspector({a, b});
  // Nothing selected: the first filtered torrent.
  ASSERT_TRUE(inspector.presenter.hasTorrent());
  // A selected torrent the filter hides is still shown.
  inspector.list().setSelectedTorrentID("b");
  // Beta is paused, so this filter leaves only Alpha in the list. The selection must therefore be
  // looked up among all torrents, not just the filtered ones.
  inspector.list().setSelectedFilter(TorrentSidebarFilter::downloading);
  EXPECT_EQ(inspector.presenter.torrentID().toStdString(), "b");
  EXPECT_EQ(inspector.presenter.name().toStdString(), "Beta");
  // Removed: the first filtered one, the selection untouched.
  inspector.publish({a});
  EXPECT_EQ(inspector.presenter.torrentID().toStdString(), "a");
  // The fallback decides only what is shown. It must not be written back, or the user's selection
  // would change through a mere removal.
  EXPECT_EQ(inspector.list().selectedTorrentID(), std::optional<std::string>("b"));
  // Nothing in the filter either: the hint.
  inspector.list().setSelectedFilter(TorrentSidebarFilter::seeding);
  // Alpha still exists, but it is downloading and so is outside this filter. The fallback takes
  // nothing from beyond the filter, unlike a selection.
  EXPECT_FALSE(inspector.presenter.hasTorrent());
}

TEST(InspectorPresenterTest, TheSpeedChartDrawsAnIdleTorrentsHistoryAsZeros) {
  auto idle = torrent("a", TorrentStatus::seeding, "Alpha");  // no samples held
  auto moving = torrent("b", TorrentStatus::downloading, "Beta");
  // Sixty samples with a single value at the very end: a history that is held must come through
  // with its length and order kept, and not be swapped for the flat line.
  moving.editExtras().downloadHistory.assign(60, 0.0);
  moving.editExtras().downloadHistory.back() = 2048;
  InspectedTorrent inspector({idle, moving});
  inspector.list().setSelectedTorrentID("a");
  // The torrent holds no samples, yet the chart gets 60 points, the same length as a full history.
  EXPECT_EQ(inspector.presenter.downloadHistory(), QList<qreal>(60, 0.0));
  EXPECT_EQ(inspector.presenter.uploadHistory(), QList<qreal>(60, 0.0));
  inspector.list().setSelectedTorrentID("b");
  ASSERT_EQ(inspector.presenter.downloadHistory().size(), 60);
  EXPECT_EQ(inspector.presenter.downloadHistory().back(), 2048);
  // Beta has download samples but no upload samples. The zeros are filled in for each direction on
  // its own, not for the torrent as a whole.
  EXPECT_EQ(inspector.presenter.uploadHistory(), QList<qreal>(60, 0.0));
}

TEST(InspectorPresenterTest, BannersFollowTheShownTorrentAndItsActions) {
  auto a = torrent("a", TorrentStatus::downloading, "Alpha");
  a.isPrivate = true;
  auto b = torrent("b", TorrentStatus::paused, "Beta");
  InspectedTorrent inspector({a, b});
  auto& presenter = inspector.presenter;
  auto* actions = inspector.vm.model->commands();
  inspector.list().setSelectedTorrentID("a");
  int announced = 0;
  // Connected after the selection was made, so the counter starts at zero and leaves out whatever
  // the selection itself announced.
  QObject::connect(&presenter, &InspectorPresenter::feedbackChanged, [&] { ++announced; });
  EXPECT_FALSE(presenter.reannounceFeedback().present);

  // A private torrent's boost warns at once, on the re-announce's banner only.
  actions->boostTrackersFromCatalogID("a");
  // No events are processed between the command and this check, so the signal has to arrive within
  // the call.
  EXPECT_EQ(announced, 1);
  const auto banner = presenter.reannounceFeedback();
  ASSERT_TRUE(banner.present);
  EXPECT_EQ(banner.tone, static_cast<int>(ActionFeedbackKinds::Tone::Warning));
  EXPECT_EQ(banner.headline.toStdString(), "Private torrent — public tracker boost is disabled (BEP 27)");
  EXPECT_FALSE(presenter.recheckFeedback().present);
  EXPECT_FALSE(presenter.moveFeedback().present);
  // A publish that keeps the torrent shown leaves the banners alone.
  inspector.publish({a, b});
  EXPECT_EQ(announced, 1);

  // Another torrent has none; back on the first, its banner again.
  inspector.list().setSelectedTorrentID("b");
  EXPECT_FALSE(presenter.reannounceFeedback().present);
  inspector.list().setSelectedTorrentID("a");
  // The feedback is kept per torrent ID. Selecting another torrent only hides it, and the same
  // headline returns with the selection.
  EXPECT_EQ(presenter.reannounceFeedback().headline, banner.headline);
  // Dismissed, or with no torrent shown: none.
  actions->dismissFeedback(TorrentCommands::Feedback::Reannounce, "a");
  EXPECT_FALSE(presenter.reannounceFeedback().present);
  // Raised a second time so that the empty publish below has a live banner to hide. Without it the
  // last check would pass merely because of the dismissal.
  actions->boostTrackersFromCatalogID("a");
  EXPECT_TRUE(presenter.reannounceFeedback().present);
  inspector.publish({});
  EXPECT_FALSE(presenter.hasTorrent());
  EXPECT_FALSE(presenter.reannounceFeedback().present);
}

TEST(InspectorPresenterTest, HeaderAndTabTitlesBothLanguages) {
  auto a = torrent("a", TorrentStatus::downloading, "Alpha");
  a.infoHashHex = "0123456789abcdef0123456789abcdef01234567";
  InspectedTorrent inspector({a});
  // The first 16 of the 40 hex digits, then an ellipsis.
  EXPECT_EQ(inspector.presenter.shortHash().toStdString(), "0123456789abcdef…");
  EXPECT_EQ(inspector.presenter.statusLabel().toStdString(), "Downloading");
  EXPECT_EQ(inspector.presenter.tabTitles(), (QStringList{"Overview", "Files", "Peers", "Trackers"}));
  // The same presenter is asked again without a publish, so titles and labels must not be held
  // over from the earlier language.
  inspector.vm.model->setLanguage(ZarnLanguage::tr);
  EXPECT_EQ(inspector.presenter.tabTitles(), (QStringList{"Özet", "Dosyalar", "Eşler", "İzleyiciler"}));
  EXPECT_EQ(inspector.presenter.statusLabel().toStdString(), "İndiriliyor");
  EXPECT_EQ(inspector.presenter.overview().progressTitle.toStdString(), "İLERLEME & KALAN");
}

TEST(InspectorPresenterTest, InputsOutliveTheSelectionAndTheSearchAppliesFromFourFiles) {
  auto big = torrent("big", TorrentStatus::downloading, "Big");
  big.hasMetadata = true;
  // Four files here and three in the small torrent, one on each side of the count from which the
  // search applies.
  for (int i = 0; i < 4; ++i) big.files.push_back(fileNamed(i, "part" + std::to_string(i) + ".bin", 100, 0));
  // Only this path contains the searched word. The query below is in capitals, so one match also
  // shows that case is ignored.
  big.files[3].pathComponents = {"pack", "movie.mkv"};
  auto small = torrent("small", TorrentStatus::downloading, "Small");
  small.hasMetadata = true;
  for (int i = 0; i < 3; ++i) small.files.push_back(fileNamed(i, "part" + std::to_string(i) + ".bin", 100, 0));
  InspectedTorrent inspector({big, small});
  inspector.list().setSelectedTorrentID("big");
  inspector.list().setInspectorTab(TorrentInspectorTab::files);
  inspector.input.setFileSearchQuery("MOVIE");
  EXPECT_EQ(inspector.presenter.files()->count(), 1);
  EXPECT_TRUE(inspector.presenter.filesTab().showsClearButton);

  // The small torrent: the text stays, shows no row, and filters nothing.
  inspector.list().setSelectedTorrentID("small");
  // The tab belongs to the list, not to a torrent, so a new selection must leave it open.
  EXPECT_EQ(inspector.list().inspectorTab(), TorrentInspectorTab::files);
  EXPECT_EQ(inspector.input.fileSearchQuery(), "MOVIE");
  EXPECT_FALSE(inspector.presenter.filesTab().showsSearchRow);
  // The kept query matches none of these three names. If it were still applied, the list would be
  // empty with no search row on screen to clear it.
  EXPECT_EQ(inspector.presenter.files()->count(), 3);
  EXPECT_FALSE(inspector.presenter.filesTab().showsEmptyText);

  // Back to the big one: the text filters again.
  inspector.list().setSelectedTorrentID("big");
  EXPECT_EQ(inspector.presenter.files()->count(), 1);
  EXPECT_EQ(inspector.presenter.files()->valueAt(0, "path").toString().toStdString(), "pack/movie.mkv");
}

TEST(InspectorPresenterTest, EntriesClearOnSubmitAndEnableTheAddButtons) {
  auto a = torrent("a", TorrentStatus::downloading);
  InspectedTorrent inspector({a});
  inspector.input.setManualPeerEndpoint("   ");
  // Blank text is not an entry, so the button stays off although the field is not empty.
  EXPECT_FALSE(inspector.presenter.peersTab().addEnabled);
  inspector.input.setManualPeerEndpoint(" 127.0.0.2:6881 ");
  EXPECT_TRUE(inspector.presenter.peersTab().addEnabled);
  // Handed on untrimmed, the field emptied.
  EXPECT_EQ(inspector.input.takeManualPeerEndpoint(), " 127.0.0.2:6881 ");
  EXPECT_EQ(inspector.input.manualPeerEndpoint(), "");
  inspector.input.setNewTrackerURL("udp://127.0.0.1:6969/announce");
  EXPECT_TRUE(inspector.presenter.trackersTab().addEnabled);
  EXPECT_EQ(inspector.input.takeNewTrackerURL(), "udp://127.0.0.1:6969/announce");
  // Taking the text empties the field, and the button goes off with it, which keeps the same entry
  // from being submitted twice.
  EXPECT_FALSE(inspector.presenter.trackersTab().addEnabled);
}

TEST(InspectorPresenterTest, KeyedListsFollowTheSnapshots) {
  auto a = torrent("a", TorrentStatus::downloading);
  PeerSnapshot p;
  p.id = "p1";
  p.host = "127.0.0.2";
  p.port = 6881;
  a.editExtras().peers = {p};
  TrackerSnapshot tr;
  tr.id = "t1";
  tr.url = "udp://127.0.0.1:6969/announce";
  tr.status = TrackerStatus::working;
  a.trackers = {tr};
  InspectedTorrent inspector({a});
  ASSERT_EQ(inspector.presenter.peers()->count(), 1);
  EXPECT_EQ(inspector.presenter.peers()->valueAt(0, "address").toString(), "127.0.0.2:6881");
  // The counts were not set on the tracker, so they show as zeros and not as blanks.
  EXPECT_EQ(inspector.presenter.trackers()->valueAt(0, "countsText").toString(), "S:0 L:0 P:0");
  EXPECT_FALSE(inspector.presenter.peersTab().showsEmptyText);
  a.editExtras().peers.clear();
  inspector.publish({a});
  // Peers are matched by their ID from one snapshot to the next; one that is absent from the new
  // snapshot loses its row, and with the last one the empty text appears.
  EXPECT_EQ(inspector.presenter.peers()->count(), 0);
  EXPECT_TRUE(inspector.presenter.peersTab().showsEmptyText);
  // Busy inputs from the commands' state.
  inspector.presenter.setAnnouncing(true);
  EXPECT_EQ(inspector.presenter.trackersTab().reannounceLabel, "Announcing…");
  inspector.presenter.setRecheckInFlight(true);
  EXPECT_EQ(inspector.presenter.overview().recheckLabel, "Checking…");
  // The first argument picks the direction: false sets the upload limit. The download limit comes
  // back as an invalid QVariant, which is distinct from a limit of 0.
  const auto limits = inspector.presenter.limitsAfterChoosing(false, 250000);
  EXPECT_FALSE(limits.value("download").isValid());
  EXPECT_EQ(limits.value("upload").toLongLong(), 250000);
}

// What the files list announced between two publishes.
struct FileListSignals {
  // One entry for each announcement of a row, so a row announced twice is listed twice and the
  // exact comparisons in the test fail on it.
  std::vector<int> changedRows;
  // Qt uses an empty role list to say that any role may have changed. Such a signal adds nothing
  // here, so a check that a role is contained fails on it.
  QList<int> changedRoles;
  int structural = 0;  // resets, layout changes, inserts, removes and moves

  // The lambdas capture `this`, while the connections last as long as the model. The recorder
  // therefore has to stay at its address, uncopied, for as long as the model may change.
  explicit FileListSignals(KeyedListModel& model) {
    QObject::connect(&model, &QAbstractItemModel::dataChanged, &model,
                     [this](const QModelIndex& from, const QModelIndex& to, const QList<int>& roles) {
                       // One signal may cover a range whose last row is included: from 4 to 6 adds
                       // 4, 5 and 6.
                       for (int row = from.row(); row <= to.row(); ++row) changedRows.push_back(row);
                       changedRoles += roles;
                     });
    QObject::connect(&model, &QAbstractItemModel::modelReset, &model, [this] { ++structural; });
    QObject::connect(&model, &QAbstractItemModel::layoutChanged, &model, [this] { ++structural; });
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, &model, [this] { ++structural; });
    QObject::connect(&model, &QAbstractItemModel::rowsRemoved, &model, [this] { ++structural; });
    QObject::connect(&model, &QAbstractItemModel::rowsMoved, &model, [this] { ++structural; });
  }
  void clear() {
    changedRows.clear();
    changedRoles.clear();
    structural = 0;
  }
};

// Every row as the logic makes it now: a row kept from an earlier publish must not be stale.
void expectRowsAsMade(const KeyedListModel& files, const TorrentSnapshot& t, ZarnLanguage language) {
  // Leaves this helper on a mismatch, so the loop below cannot index past the end of the
  // snapshot's files.
  ASSERT_EQ(files.count(), static_cast<int>(t.files.size()));
  for (int row = 0; row < files.count(); ++row) {
    // Made afresh from the snapshot, and not read from the model, so a row the model wrongly kept
    // shows up as a difference. The torrent is passed too, because its state affects the colour of
    // a file.
    const auto c = InspectorFilesLogic::card(t.files[static_cast<std::size_t>(row)], t, language);
    EXPECT_EQ(files.valueAt(row, "percentText").toString().toStdString(), c.percentText) << row;
    EXPECT_EQ(files.valueAt(row, "stateText").toString().toStdString(), c.stateText) << row;
    // The expected colour goes through the same kind of conversion to QColor, so both sides are
    // compared at QColor's own precision.
    EXPECT_EQ(files.valueAt(row, "symbolColor").value<QColor>(),
              QColor::fromRgbF(float(c.symbolColor.red), float(c.symbolColor.green), float(c.symbolColor.blue),
                               float(c.symbolColor.opacity)))
        << row;
  }
}

TEST(InspectorPresenterTest, FileRowsAnnounceOnlyWhatChanged) {
  auto t = torrent("a", TorrentStatus::downloading, "Alpha");
  t.hasMetadata = true;
  // Each file has 10 of 1000 bytes, or 1%. None is complete, so a change of the torrent's state
  // touches all 50 rows.
  for (int i = 0; i < 50; ++i) t.files.push_back(fileNamed(i, "part" + std::to_string(i) + ".bin", 1000, 10));
  InspectedTorrent inspector({t});
  inspector.list().setInspectorTab(TorrentInspectorTab::files);
  // The reference is held across the publishes below, so the presenter has to update this one
  // model in place.
  auto& files = *inspector.presenter.files();
  ASSERT_EQ(files.count(), 50);
  // Attached once the list is filled, so the first 50 rows are not counted as changes.
  FileListSignals seen(files);

  // One file grows: its row alone, and only the roles that differ.
  t.files[7].completedBytes = 500;
  inspector.publish({t});
  EXPECT_EQ(seen.changedRows, std::vector<int>{7});
  EXPECT_TRUE(seen.changedRoles.contains(files.role("percentText")));
  EXPECT_FALSE(seen.changedRoles.contains(files.role("path")));
  EXPECT_EQ(seen.structural, 0);
  expectRowsAsMade(files, t, ZarnLanguage::en);

  // The same snapshot again: nothing.
  seen.clear();
  inspector.publish({t});
  EXPECT_TRUE(seen.changedRows.empty());

  // The torrent's state recolours every remaining file; the language rewrites every state.
  for (const auto& [status, language] : {std::pair{TorrentStatus::paused, ZarnLanguage::en},
                                         std::pair{TorrentStatus::paused, ZarnLanguage::tr}}) {
    // The first pass changes only the status and the second only the language. Both steps of a
    // pass are recorded together, so 50 entries also mean that the language switch and the publish
    // don't announce the same row twice.
    seen.clear();
    t.status = status;
    inspector.vm.model->setLanguage(language);
    inspector.publish({t});
    EXPECT_EQ(seen.changedRows.size(), 50u);
    EXPECT_EQ(seen.structural, 0);
    expectRowsAsMade(files, t, language);
  }

  // A file skipped, and one gone from the list.
  seen.clear();
  t.files[3].priority = FilePriority::skip;
  t.files.pop_back();
  inspector.publish({t});
  EXPECT_EQ(seen.changedRows, std::vector<int>{3});
  // The last file's row goes in one structural step. A reset would count as one as well, but row 3
  // must still be announced by itself, and the other rows must stay quiet.
  EXPECT_EQ(seen.structural, 1);
  // Turkish, because the loop above left the model in that language.
  expectRowsAsMade(files, t, ZarnLanguage::tr);
}

}  // namespace
}  // namespace zarn
