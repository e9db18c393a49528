// The transfer list: overlapping counters, filters, search, stable orders, the
// selection's fallbacks, discover matches, focus, labels, and the queue commands with
// their engine calls and toasts.

#include <gtest/gtest.h>

#include <set>

#include <QSignalSpy>

#include "ZarnKitUI/Models/KeyedListModel.h"
#include "ZarnTorrent/Common/TorrentLabels.h"
#include "ZarnTorrent/Common/TorrentListLogic.h"
#include "ZarnTorrent/Common/TorrentTransferList.h"
#include "tests/ZarnTorrent/Common/ViewModelTestSupport.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using test::torrent;
using F = TorrentSidebarFilter;
using S = TorrentStatus;

// One torrent for each status, with the status's raw value as its id, so that the tables below can
// name the torrents they expect by status.
std::vector<TorrentSnapshot> everyStatus() {
  std::vector<TorrentSnapshot> list;
  for (auto status : allTorrentStatuses) list.push_back(torrent(std::string(rawValue(status)), status));
  return list;
}

std::vector<std::string> ids(const std::vector<TorrentSnapshot>& list) {
  std::vector<std::string> out;
  for (const auto& t : list) out.push_back(t.id);
  return out;
}

// A torrent is counted under each filter that would list it, so the counters are not meant to add
// up to the length of the list. Repeated info hashes are counted as separate torrents here, while
// the hash index keeps one entry for each hash.
TEST(TorrentListLogic, CountersOverlapAsTheFiltersDo) {
  auto list = everyStatus();
  list[0].category = TorrentCategory::movies;
  auto twin = list[1];
  twin.id = "twin";
  twin.name = "later twin";
  list.push_back(twin);  // same info hash as "checking"
  // The list has nine entries: one for each of the eight statuses, and the twin. Active is 5
  // because it takes the four that count as downloading and the seeding one, which is counted
  // again under seeding and completed.
  const auto counts = TorrentListCounts::count(list);
  EXPECT_EQ(counts.queued, 1);
  EXPECT_EQ(counts.paused, 2);       // paused and queued
  EXPECT_EQ(counts.downloading, 4);  // checking (twice), metadata, downloading
  EXPECT_EQ(counts.active, 5);
  EXPECT_EQ(counts.seeding, 1);
  EXPECT_EQ(counts.completed, 2);  // seeding and completed
  EXPECT_EQ(counts.errors, 1);
  // The one movie and the eight others make up the nine entries. A category without torrents has
  // no key at all, rather than a zero, so callers must check before they use at().
  EXPECT_EQ(counts.byCategory.at(TorrentCategory::movies), 1);
  EXPECT_EQ(counts.byCategory.at(TorrentCategory::general), 8);
  EXPECT_FALSE(counts.byCategory.contains(TorrentCategory::games));
  const TorrentRows rows = list;  // the index points into the list it is given
  const TorrentHashIndex index(rows);
  // Nine rows share eight hashes. The later row wins, so the shared hash finds the twin and not
  // the "checking" torrent before it.
  EXPECT_EQ(index.size(), 8u);
  EXPECT_EQ(index.find(twin.infoHashHex)->id, "twin");

  const auto empty = TorrentListCounts::count({});
  EXPECT_EQ(empty.active + empty.paused + empty.completed, 0);
  const TorrentRows none;
  EXPECT_EQ(TorrentHashIndex(none).size(), 0u);
  EXPECT_EQ(empty.remaining, RemainingTransfersOverview::empty);
}

TEST(TorrentListLogic, FiltersKeepTheirStatuses) {
  const struct {
    F filter;
    std::vector<std::string> kept;
  } cases[] = {
      {F::downloading, {"checking", "fetchingMetadata", "downloading"}},
      {F::queued, {"queued"}},
      {F::seeding, {"seeding"}},
      {F::active, {"checking", "fetchingMetadata", "downloading", "seeding"}},
      {F::paused, {"queued", "paused"}},
      {F::completed, {"seeding", "completed"}},
      {F::errors, {"error"}},
  };
  const auto list = everyStatus();
  // The expected ids are compared in order as well as by content. No name comparison is passed,
  // which queue order does without.
  for (const auto& c : cases) {
    TorrentListQuery query;
    query.filter = c.filter;
    query.sortOrder = TorrentSortOrder::queueOrder;
    EXPECT_EQ(ids(TorrentListLogic::filtered(list, query, {})), c.kept) << static_cast<int>(c.filter);
  }
  // These pages do not narrow the list by status, so each keeps the whole list. The category still
  // applies on its own: the sample torrents are general, so asking for games leaves nothing.
  for (auto page : {F::all, F::discover, F::rss, F::plugins, F::settings, F::versionLogs}) {
    TorrentListQuery query;
    query.filter = page;
    query.sortOrder = TorrentSortOrder::queueOrder;
    query.category = TorrentCategory::general;
    EXPECT_EQ(TorrentListLogic::filtered(list, query, {}).size(), list.size());
    query.category = TorrentCategory::games;
    EXPECT_TRUE(TorrentListLogic::filtered(list, query, {}).empty());
  }
}

TEST(TorrentListLogic, SearchTrimsAndFindsNameHashOrFolder) {
  auto a = torrent("a", S::paused, "Ubuntu Desktop");
  // A fixed hash lets the test search for part of it in capitals and know that only this torrent
  // matches.
  a.infoHashHex = "abcdef0123456789abcdef0123456789abcdef01";
  a.saveDirectoryPath = "/srv/isos";
  auto b = torrent("b", S::paused, "Şarkılar");
  b.saveDirectoryPath = "/srv/isos";
  auto c = torrent("c", S::paused, "other");
  const std::vector<TorrentSnapshot> list = {a, b, c};
  const struct {
    std::string text;
    std::vector<std::string> kept;
  } cases[] = {
      {"  DESKTOP \n", {"a"}}, {"ABCDEF01234", {"a"}}, {"/srv/is", {"a", "b"}},
      {"ŞARK", {"b"}},        {"   ", {"a", "b", "c"}}, {"", {"a", "b", "c"}}, {"zzz", {}},
  };
  // Whitespace at both ends is dropped, the newline included, so a text of blanks searches for
  // nothing and keeps the whole list. What remains may match a part of the name, the hash or the
  // folder: "/srv/is" finds both torrents saved under "/srv/isos".
  for (const auto& c : cases) {
    TorrentListQuery query;
    query.searchText = c.text;
    query.sortOrder = TorrentSortOrder::queueOrder;
    EXPECT_EQ(ids(TorrentListLogic::filtered(list, query, {})), c.kept) << c.text;
  }
}

// Each order compares one key, and torrents that tie on it stay in the order of the given list.
// Apart from the queue order, each order has at least one tie among these four, so a sort that is
// not stable would fail here.
TEST(TorrentListLogic, OrdersAreStableWithOneKey) {
  auto a = torrent("a", S::paused, "beta");
  auto b = torrent("b", S::paused, "Alpha");
  auto c = torrent("c", S::paused, "alpha");
  auto d = torrent("d", S::paused, "Beta");
  // By date, b and d tie at 3000 s and keep their list order, then come c at 2000 s and a at 1000
  // s, the newest first. By size, b and d tie at 20 and a and c at 10, the largest first. Queue
  // positions are all different and run upwards from d at 0.
  a.totalSizeBytes = 10, b.totalSizeBytes = 20, c.totalSizeBytes = 10, d.totalSizeBytes = 20;
  a.queuePosition = 3, b.queuePosition = 1, c.queuePosition = 2, d.queuePosition = 0;
  a.addedAt = Date{1000s}, b.addedAt = Date{3000s}, c.addedAt = Date{2000s}, d.addedAt = Date{3000s};
  // Ratio: a uploaded with nothing downloaded counts 99.9; b ratio 5; c nothing uploaded.
  a.totalUploadedBytes = 10;
  // 50 uploaded over 10 downloaded is the ratio of 5, which puts b behind a's 99.9. Neither c nor
  // d has uploaded anything, so they tie at the end in list order.
  b.totalUploadedBytes = 50, b.totalDownloadedBytes = 10;
  a.healthScore = 5, b.healthScore = 5, c.healthScore = 9;
  a.downloadSpeedBytesPerSec = 3, d.downloadSpeedBytesPerSec = 3;
  const TorrentRows list = {a, b, c, d};
  // Under this comparison "Alpha" and "alpha" tie, as do "beta" and "Beta", so b stays before c
  // and a before d. A comparison that told capitals apart would break those ties.
  auto caseless = [](const std::string& x, const std::string& y) {
    auto lower = [](std::string s) {
      // std::tolower is undefined for negative values other than EOF, and a plain char may be
      // negative for bytes outside ASCII, hence the cast.
      for (auto& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      return s;
    };
    return lower(x) < lower(y);
  };
  const struct {
    TorrentSortOrder order;
    std::vector<std::string> expected;
  } cases[] = {
      {TorrentSortOrder::dateAdded, {"b", "d", "c", "a"}},
      {TorrentSortOrder::queueOrder, {"d", "b", "c", "a"}},
      {TorrentSortOrder::size, {"b", "d", "a", "c"}},
      {TorrentSortOrder::name, {"b", "c", "a", "d"}},
      {TorrentSortOrder::ratio, {"a", "b", "c", "d"}},
      {TorrentSortOrder::health, {"c", "a", "b", "d"}},
      {TorrentSortOrder::downloadSpeed, {"a", "d", "b", "c"}},
  };
  for (const auto& c : cases) {
    TorrentListQuery query;
    query.sortOrder = c.order;
    EXPECT_EQ(ids(TorrentListLogic::filtered(list, query, caseless)), c.expected) << static_cast<int>(c.order);
    // The first one alone, ties broken the same way.
    const auto* first = TorrentListLogic::firstListed(list, query, caseless);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->id, c.expected.front()) << static_cast<int>(c.order);
  }
  // The four torrents are paused, so the seeding filter lists none of them. The result is then a
  // null pointer, which callers must check before using it.
  TorrentListQuery none;
  none.filter = F::seeding;
  EXPECT_EQ(TorrentListLogic::firstListed(list, none, caseless), nullptr);
}

// Covers three choices made from the list: which torrent counts as selected, which queued torrent
// a discover result matches, and which filter is left after a torrent is focused or added.
TEST(TorrentListLogic, SelectionMatchesAndFocus) {
  const std::vector<TorrentSnapshot> all = {torrent("a", S::paused), torrent("b", S::seeding)};
  const std::vector<TorrentSnapshot> listed = {all[1]};
  EXPECT_EQ(TorrentListLogic::selected(all, std::string("a"), listed)->id, "a");  // hidden by the filter, still selected
  // An id that is no longer in the queue, or no id at all, falls back to the first listed torrent.
  // With nothing listed either, there is no selection.
  EXPECT_EQ(TorrentListLogic::selected(all, std::string("gone"), listed)->id, "b");
  EXPECT_EQ(TorrentListLogic::selected(all, std::nullopt, listed)->id, "b");
  EXPECT_FALSE(TorrentListLogic::selected(all, std::string("gone"), {}).has_value());

  const TorrentRows allRows = all;
  const TorrentHashIndex counts(allRows);
  const auto hashA = all[0].infoHashHex;
  std::string upper = hashA;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // The hash is found even when it is given in capitals. Without a hash, the link is read for one
  // only when the flag is true, so the hash inside the https address is not used, and a magnet
  // link with no usable hash matches nothing.
  EXPECT_EQ(TorrentListLogic::matching(counts, upper, false, "")->id, "a");
  EXPECT_EQ(TorrentListLogic::matching(counts, std::nullopt, true, "magnet:?xt=urn:btih:" + all[1].infoHashHex)->id, "b");
  EXPECT_FALSE(TorrentListLogic::matching(counts, std::nullopt, false, "https://x/" + hashA + ".torrent"));
  EXPECT_FALSE(TorrentListLogic::matching(counts, std::nullopt, true, "magnet:?broken"));

  // After focusing, the pages that show no queue give way to the full list, and so do seeding and
  // completed. The remaining filters stay as they were, so a caller cannot count on ending up at
  // "all".
  for (auto f : {F::seeding, F::completed, F::discover, F::rss, F::plugins, F::settings, F::versionLogs}) {
    EXPECT_EQ(TorrentListLogic::filterAfterFocus(f), F::all);
  }
  for (auto f : {F::all, F::downloading, F::queued, F::active, F::paused, F::errors}) {
    EXPECT_EQ(TorrentListLogic::filterAfterFocus(f), f);
  }
  // Adding a torrent is more lenient than focusing one: only these three pages are left, while
  // discover, RSS and completed stay open.
  for (auto f : {F::plugins, F::settings, F::versionLogs}) EXPECT_EQ(TorrentListLogic::filterAfterAdd(f), F::all);
  for (auto f : {F::discover, F::rss, F::all, F::completed, F::errors}) EXPECT_EQ(TorrentListLogic::filterAfterAdd(f), f);
}

TEST(TorrentLabels, EveryCaseInBothLanguages) {
  using L = ZarnLanguage;
  EXPECT_EQ(TorrentLabels::status(S::fetchingMetadata, L::en), "Metadata");
  EXPECT_EQ(TorrentLabels::status(S::fetchingMetadata, L::tr), "Metadata Alınıyor");
  EXPECT_EQ(TorrentLabels::status(S::checking, L::tr), "Doğrulanıyor");
  EXPECT_EQ(TorrentLabels::category(TorrentCategory::movies, L::en), "Movies & Video");
  EXPECT_EQ(TorrentLabels::category(TorrentCategory::music, L::tr), "Müzik & Ses");
  EXPECT_EQ(TorrentLabels::priority(FilePriority::high, L::tr), "Yüksek");
  EXPECT_EQ(TorrentLabels::sort(TorrentSortOrder::health, L::en), "Swarm Health");
  EXPECT_EQ(TorrentLabels::sort(TorrentSortOrder::downloadSpeed, L::tr), "İndirme Hızı");
  // The exact texts above are samples. These loops go through each value of the three enums, so
  // one added to the lists without a Turkish text fails here.
  for (auto status : allTorrentStatuses) EXPECT_FALSE(TorrentLabels::status(status, L::tr).empty());
  for (auto c : allTorrentCategories) EXPECT_FALSE(TorrentLabels::category(c, L::tr).empty());
  for (auto o : allTorrentSortOrders) EXPECT_FALSE(TorrentLabels::sort(o, L::tr).empty());
}

// One queue command with what it should cause. The call is only a prefix of what the engine
// records, as an info hash may follow it, and an empty toast text means that no toast may appear.
struct QueueCase {
  std::string name;
  std::function<void(TorrentTransferList&, const TorrentSnapshot&)> command;
  std::string call;
  std::string toastEN;
  std::string toastTR;
};

TEST(QueueCommands, CallTheEngineRefreshAndToast) {
  const QueueCase cases[] = {
      {"toggle downloading", [](auto& l, auto& t) { l.togglePauseResume(t); }, "pauseTorrent:", "", ""},
      {"pause all", [](auto& l, auto&) { l.pauseAll(); }, "pauseAll", "All torrents paused", "Tüm torrentler duraklatıldı"},
      {"resume all", [](auto& l, auto&) { l.resumeAll(); }, "resumeAll", "Resumed torrents",
       "Torrentler devam ettiriliyor"},
      {"force start", [](auto& l, auto& t) { l.forceStart(t); }, "forceStartTorrent:", "Force started: Linux ISO",
       "Zorla başlatıldı: Linux ISO"},
      {"sequential", [](auto& l, auto& t) { l.setSequential(t, true); }, "setSequentialMode:", "", ""},
      {"category", [](auto& l, auto& t) { l.setCategory(t, TorrentCategory::games); }, "setCategory:", "", ""},
      {"top", [](auto& l, auto& t) { l.moveTorrentInQueue(t, TorrentQueueMoveDirection::top); }, "moveTorrentInQueue:",
       "Linux ISO: Moved to top of queue", "Linux ISO: Kuyruğun en başına alındı"},
      {"up", [](auto& l, auto& t) { l.moveTorrentInQueue(t, TorrentQueueMoveDirection::up); }, "moveTorrentInQueue:",
       "Linux ISO: Moved up in queue", "Linux ISO: Kuyrukta yukarı taşındı"},
      {"down", [](auto& l, auto& t) { l.moveTorrentInQueue(t, TorrentQueueMoveDirection::down); }, "moveTorrentInQueue:",
       "Linux ISO: Moved down in queue", "Linux ISO: Kuyrukta aşağı taşındı"},
      {"bottom", [](auto& l, auto& t) { l.moveTorrentInQueue(t, TorrentQueueMoveDirection::bottom); },
       "moveTorrentInQueue:", "Linux ISO: Moved to bottom of queue", "Linux ISO: Kuyruğun en sonuna alındı"},
      {"remove", [](auto& l, auto& t) { l.removeTorrent(t, false); }, "removeTorrent:", "Removed from queue",
       "Kuyruktan kaldırıldı"},
      {"remove data", [](auto& l, auto& t) { l.removeTorrent(t, true); }, "removeTorrent:",
       "Removed torrent and deleted files", "Torrent ve indirilen dosyalar silindi"},
      {"clear none", [](auto& l, auto&) { l.clearCompletedTorrents(); }, "removeCompletedTorrents",
       "No completed-only torrents to clear", "Temizlenecek tamamlanmış torrent yok"},
  };
  for (auto language : {ZarnLanguage::en, ZarnLanguage::tr}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      // A new model for each case and language, so neither the recorded calls nor a visible toast
      // can carry over from the command before.
      test::FedViewModel vm;
      vm.model->setLanguage(language);
      const auto t = torrent("t1", S::downloading, "Linux ISO");
      vm.engine->telemetry.torrents = {t};
      vm.start();
      // Read after start(), which makes a telemetry request of its own. The clock is not advanced
      // afterwards, so the one further request expected below comes from the command and not from
      // the poll.
      const auto before = vm.engine->telemetryRequests;
      c.command(*vm.model->transfers(), t);
      test::settle();
      ASSERT_FALSE(vm.engine->calls.empty());
      // Telemetry requests are counted apart from the calls, so the command is still the last call
      // even though a refresh goes with it.
      EXPECT_EQ(vm.engine->calls.back().rfind(c.call, 0), 0u) << vm.engine->calls.back();
      EXPECT_EQ(vm.engine->telemetryRequests, before + 1);
      const auto& expected = language == ZarnLanguage::en ? c.toastEN : c.toastTR;
      if (expected.empty()) {
        EXPECT_FALSE(vm.model->toastVisible());
      } else {
        EXPECT_EQ(vm.model->toastMessage().toStdString(), expected);
        EXPECT_FALSE(vm.model->toastIsError());
      }
    }
  }
}

// The model is not started here and has no queue to look the torrent up in, so the status in the
// snapshot passed to the command is what decides between pausing and resuming.
TEST(QueueCommands, ToggleFollowsTheStatusTheUserSaw) {
  for (auto status : allTorrentStatuses) {
    test::FedViewModel vm;
    vm.model->transfers()->togglePauseResume(torrent("x", status));
    test::settle();
    // Five letters are enough to tell "pauseTorrent:" from "resumeTorrent:", and both words being
    // cut to the same length keeps the comparison simple.
    EXPECT_EQ(vm.engine->calls.back().substr(0, 5), isActive(status) ? "pause" : "resum") << rawValue(status);
  }
}

TEST(QueueCommands, ClearingCountsAndRemovalClearsOnlyItsSelection) {
  test::FedViewModel vm;
  // The number in the toast is the one the engine answers with. The model has no torrents of its
  // own here, so a count taken from its list would give 0.
  vm.engine->completedRemoved = 3;
  vm.model->transfers()->clearCompletedTorrents();
  test::settle();
  EXPECT_EQ(vm.model->toastMessage(), "Cleared 3 completed torrent(s) from queue (files kept on disk)");
  vm.model->setLanguage(ZarnLanguage::tr);
  vm.model->transfers()->clearCompletedTorrents();
  test::settle();
  EXPECT_EQ(vm.model->toastMessage(), "3 tamamlanmış torrent kuyruktan temizlendi (dosyalar diskte korundu)");

  auto& list = *vm.model->transfers();
  // The selection is held as an id and kept even though no such torrent is in the queue. Removing
  // another torrent leaves it alone; removing the one with this id clears it.
  list.setSelectedTorrentID(std::string("keep"));
  list.removeTorrent(torrent("other", S::paused), false);
  test::settle();
  EXPECT_EQ(list.selectedTorrentID(), std::optional<std::string>("keep"));
  list.removeTorrent(torrent("keep", S::paused), true);
  test::settle();
  EXPECT_FALSE(list.selectedTorrentID().has_value());
  // The ":data" at the end shows that deleting the files was asked for too. Building the torrent
  // again works because the same id gives the same info hash.
  EXPECT_EQ(vm.engine->calls.back(), "removeTorrent:" + torrent("keep", S::paused).infoHashHex + ":data");
}

TEST(QueueCommands, PendingDeleteActsOnTheSnapshotShown) {
  test::FedViewModel vm;
  const auto t = torrent("t", S::paused, "Shown");
  vm.engine->telemetry.torrents = {t};
  vm.start();
  auto& list = *vm.model->transfers();
  // The request keeps the torrent's snapshot and sends nothing to the engine. Cancelling drops it,
  // so the engine's last call is still "start".
  list.requestDeleteID("t");
  EXPECT_EQ(list.pendingDeleteName(), "Shown");
  list.cancelPendingDelete();
  EXPECT_FALSE(list.hasPendingDelete());
  EXPECT_EQ(vm.engine->calls.back(), "start");
  list.requestDeleteID("t");
  vm.engine->telemetry.torrents.clear();  // the torrent vanishes meanwhile
  // Six seconds is enough to bring on the next telemetry pass, which publishes the empty queue.
  // Confirming must still work afterwards, from the snapshot taken at the request and not from a
  // lookup by id, which would now find nothing.
  vm.advance(6000ms);
  list.confirmPendingDelete(true);
  test::settle();
  EXPECT_FALSE(list.hasPendingDelete());
  EXPECT_EQ(vm.engine->calls.back(), "removeTorrent:" + t.infoHashHex + ":data");
  EXPECT_EQ(vm.model->toastMessage(), "Removed torrent and deleted files");
}

TEST(TransferListRows, FollowTelemetryFiltersAndSelection) {
  test::FedViewModel vm;
  auto a = torrent("a", S::downloading, "Alpha");
  auto b = torrent("b", S::seeding, "Beta");
  a.addedAt = Date{100s};
  b.addedAt = Date{200s};
  vm.engine->telemetry.torrents = {a, b};
  vm.start();
  auto& list = *vm.model->transfers();
  auto* rows = list.rows();
  ASSERT_EQ(rows->count(), 2);
  EXPECT_EQ(rows->valueAt(0, "id").toString(), "b");  // newest first
  // Nothing has been selected yet, so the first row counts as the selection. That is b, added at
  // 200 s against 100 s for a.
  EXPECT_EQ(list.selectedIDText(), "b");
  EXPECT_EQ(rows->valueAt(0, "statusLabel").toString(), "Seeding");

  list.setSelectedFilter(F::completed);
  EXPECT_EQ(rows->count(), 1);
  // The completed filter lists only b, which is seeding. Focusing a therefore has to go back to
  // the full list, or the selected torrent would have no row.
  list.focusTorrent("a");
  EXPECT_EQ(list.selectedFilter(), F::all);
  EXPECT_EQ(rows->count(), 2);
  EXPECT_EQ(list.selectedIDText(), "a");

  // The rows take on the new language at once, with no telemetry pass in between.
  vm.model->setLanguage(ZarnLanguage::tr);
  EXPECT_EQ(rows->valueAt(0, "statusLabel").toString(), "Paylaşılıyor");
  // The seeding torrent counts as both active and completed, so two torrents give 2 and 1.
  EXPECT_EQ(list.counts().active, 2);
  EXPECT_EQ(list.counts().completed, 1);
}

// Rows are kept between snapshots for the torrents that did not change: a changed one
// announces only the roles whose texts changed (a figure that reads the same announces
// nothing, one that crosses into the next unit does), the others announce nothing. Every
// row then holds its torrent's snapshot as shown, not a copy nor the one before.
TEST(TransferListRows, OnlyChangedTorrentsAnnounceTheirRows) {
  test::FedViewModel vm;
  std::vector<TorrentSnapshot> queue;
  for (int i = 0; i < 3; ++i) {
    auto t = torrent("t" + std::to_string(i), S::downloading, "Torrent " + std::to_string(i));
    // The times fall from 10 s to 8 s, so newest first keeps the rows in the order t0, t1, t2.
    t.addedAt = Date{std::chrono::seconds(10 - i)};
    queue.push_back(t);
  }
  vm.engine->telemetry.torrents = queue;
  vm.start();
  auto* rows = vm.model->transfers()->rows();
  ASSERT_EQ(rows->count(), 3);
  QSignalSpy changes(rows, &QAbstractItemModel::dataChanged);
  const auto value = [&](const char* id, const char* role) { return rows->valueAt(rows->indexOf(id), role); };
  // The steps build on one another and their order matters: each changes the queue that the one
  // before left behind. A speed of 512.3 reads the same only because 512 was set earlier, and the
  // language step expects t0's remaining text to change only because the metadata step gave it
  // sizes.
  const struct {
    const char* what;
    std::function<void()> change;
    std::set<std::string> changed;  // "id.role"
    const char* id;
    const char* role;
    QVariant shown;
  } steps[] = {
      {"a speed", [&] { queue[1].downloadSpeedBytesPerSec = 512; }, {"t1.downloadRate", "t1.downloadMoving"}, "t1",
       "downloadRate", QString("512 B/s")},
      {"a name", [&] { queue[0].name = "Renamed"; }, {"t0.name"}, "t0", "name", QString("Renamed")},
      {"a status", [&] { queue[2].status = S::paused; },
       {"t2.statusLabel", "t2.badgeSymbol", "t2.progressColor", "t2.running", "t2.startColor", "t2.endColor"}, "t2",
       "statusLabel", QString("Paused")},
      {"the seeds", [&] { queue[1].connectedSeeds = 4; }, {"t1.swarmText"}, "t1", "swarmText",
       QString("0 peers · 4 seeds")},
      {"nothing the cards show",
       [&] {
         queue[2].editExtras().lastError = "disk full";
         queue[1].queuePosition = 7;
       },
       {}, "t2", "statusLabel", QString("Paused")},
      {"a speed that reads the same", [&] { queue[1].downloadSpeedBytesPerSec = 512.3; }, {}, "t1", "downloadRate",
       QString("512 B/s")},
      {"a speed into the next unit", [&] { queue[1].downloadSpeedBytesPerSec = 1000; }, {"t1.downloadRate"}, "t1",
       "downloadRate", QString("1.0 KB/s")},
      {"the metadata",
       [&] {
         queue[0].hasMetadata = true;
         queue[0].totalSizeBytes = 10'000'000;
         // 1,000,000 of 10,000,000 bytes reads as 10.0%, with 9.0 MB left. The next step's 400
         // bytes move the fraction to 0.10004 and change no text. At 1,010,000 the percentage
         // reads 10.1% and the rest 89.9%, while the sizes still round to 1.0 MB and 9.0 MB.
         queue[0].verifiedBytes = 1'000'000;
       },
       {"t0.sizeSummary", "t0.remainingPill", "t0.percentText", "t0.percentLeftText", "t0.progress"}, "t0",
       "sizeSummary", QString("1.0 MB / 10.0 MB")},
      // Every text reads as before; only the bar's fraction moves.
      {"bytes that read the same", [&] { queue[0].verifiedBytes = 1'000'400; }, {"t0.progress"}, "t0", "percentText",
       QString("10.0%")},
      {"bytes into the next tenth", [&] { queue[0].verifiedBytes = 1'010'000; },
       {"t0.percentText", "t0.percentLeftText", "t0.progress"}, "t0", "percentLeftText",
       QString("(89.9% left)")},
      // Only the texts in words change; sizes, rates and symbols read alike in both.
      {"the language", [&] { vm.model->setLanguage(ZarnLanguage::tr); },
       {"t0.statusLabel", "t0.lockTooltip", "t0.limitTooltip", "t0.remainingPill", "t0.swarmText",
        "t0.percentLeftText", "t0.healthTooltip", "t0.ratioText", "t0.categoryLabel",
        "t1.statusLabel", "t1.lockTooltip", "t1.limitTooltip", "t1.sizeSummary", "t1.swarmText", "t1.healthTooltip",
        "t1.ratioText", "t1.categoryLabel",
        "t2.statusLabel", "t2.lockTooltip", "t2.limitTooltip", "t2.sizeSummary", "t2.swarmText", "t2.healthTooltip",
        "t2.ratioText", "t2.categoryLabel"},
       "t0", "remainingPill", QString("Kalan: 9.0 MB")},
  };
  const auto names = rows->roleNames();
  for (const auto& step : steps) {
    // Cleared before the change and not after it, because the language step announces its rows as
    // soon as it runs.
    changes.clear();
    step.change();
    vm.engine->telemetry.torrents = queue;
    bool done = false;
    // Asks for a refresh directly instead of advancing the clock, and waits for its callback, so
    // the new snapshot has been applied before the signals are read.
    vm.model->refreshTelemetryNow([&] { done = true; });
    ASSERT_TRUE(test::processEventsUntil([&] { return done; })) << step.what;
    std::set<std::string> changed;
    // The first argument of dataChanged is the top left index and the third the list of roles.
    // Only that first index is read, so a signal is taken to stand for one row.
    for (const auto& signal : changes) {
      const auto& id = rows->rows()[signal.at(0).toModelIndex().row()].id;
      for (const int role : signal.at(2).value<QList<int>>()) changed.insert(id + "." + names.value(role).toStdString());
    }
    // The sets must be equal, so a role announced without need fails the step just as a missing
    // one does.
    EXPECT_EQ(changed, step.changed) << step.what;
    EXPECT_EQ(value(step.id, step.role), step.shown) << step.what;
    // Each row holds the very snapshot shown, changed or not, and none it replaced.
    const auto& shown = vm.model->telemetry().torrents;
    ASSERT_EQ(rows->rows().size(), shown.size());
    for (std::size_t i = 0; i < shown.size(); ++i) {
      // The rows are sorted and the snapshot is in the engine's order, so the two are matched by
      // id and not by position.
      const auto at = rows->indexOf(QString::fromStdString(shown[i].id));
      ASSERT_GE(at, 0) << step.what;
      // Compares which object the row holds, not its contents. An equal copy would fail, as would
      // the object from the snapshot before.
      EXPECT_EQ(rows->rows()[static_cast<std::size_t>(at)].torrent, shown.shared(i)) << step.what << " " << shown[i].id;
    }
  }
}

// The lookup by hash is made on demand from the snapshot shown: each new snapshot's
// torrents are found and a removed one no longer is (no stale entries pointing into the
// snapshot it replaced).
TEST(TransferListRows, HashLookupsFollowEverySnapshot) {
  test::FedViewModel vm;
  auto a = torrent("a", S::downloading, "Alpha");
  vm.engine->telemetry.torrents = {a};
  vm.start();
  auto& list = *vm.model->transfers();
  // Looking the torrent up before the steps begin makes the index exist for the first snapshot, so
  // one that was kept too long would show up in the steps below.
  ASSERT_TRUE(list.matchingTorrent(a.infoHashHex, false, ""));
  EXPECT_EQ(list.matchingTorrent(a.infoHashHex, false, "")->name, "Alpha");

  // The copy keeps a's hash, so looking that hash up must give the new name once the new snapshot
  // is shown.
  auto renamed = a;
  renamed.name = "Alpha, renamed";
  auto b = torrent("b", S::seeding, "Beta");
  const struct {
    const char* what;
    std::vector<TorrentSnapshot> torrents;
    std::optional<std::string> aName;  // none: no longer found
    bool findsB;
  } steps[] = {
      {"a renamed, b added", {renamed, b}, "Alpha, renamed", true},
      {"a removed", {b}, std::nullopt, true},
      {"everything removed", {}, std::nullopt, false},
  };
  for (const auto& step : steps) {
    vm.engine->telemetry.torrents = step.torrents;
    bool done = false;
    vm.model->refreshTelemetryNow([&] { done = true; });
    ASSERT_TRUE(test::processEventsUntil([&] { return done; })) << step.what;
    const auto foundA = list.matchingTorrent(a.infoHashHex, false, "");
    // A torrent that is not found becomes an empty optional, so one comparison checks both whether
    // it is found and under which name.
    EXPECT_EQ(foundA ? std::optional(foundA->name) : std::nullopt, step.aName) << step.what;
    // b is looked up through a magnet link and a by its bare hash, so both ways into the index are
    // checked against each snapshot, the empty one included.
    EXPECT_EQ(list.matchingTorrent(std::nullopt, true, "magnet:?xt=urn:btih:" + b.infoHashHex).has_value(), step.findsB)
        << step.what;
  }
}

}  // namespace
}  // namespace zarn
