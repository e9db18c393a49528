// The inspector and the status strip over a view model fed with snapshots, drawn under
// a virtual X server. Any QML warning fails the run; each suite's grabs go to the gallery.
#include <QDir>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlError>
#include <QtQml/QQmlExtensionPlugin>


#include <atomic>
#include <cstdio>
#include <memory>

#include "ZarnTorrent/Common/TorrentTransferList.h"
#include "tests/ZarnTorrent/Features/Inspector/InspectorTestSupport.h"
#include "tests/ZarnTorrent/Common/ViewModelTestSupport.h"
#include "tests/ZarnTorrent/quick-support/QuickFixtureSetup.h"
#include "tests/support/TestSupport.h"

// For statically linked QML modules, this macro refers to the plugin by name. Without that
// reference the linker may drop the plugin, and the QML import would fail at run time.
Q_IMPORT_QML_PLUGIN(ZarnKitUIPlugin)
Q_IMPORT_QML_PLUGIN(ZarnTorrentPlugin)

namespace zarn {
namespace {


// The full torrent that the scenes are cut from. Its name and the peers' client name contain
// markup characters, so a view that took them for rich text would draw them differently.
TorrentSnapshot downloadingTorrent() {
  auto t = test::torrent("dl", TorrentStatus::downloading, "Debian <b>netinst</b> & friends");
  t.infoHashHex = "0123456789abcdef0123456789abcdef01234567";
  t.category = TorrentCategory::linuxISO;
  t.hasMetadata = true;
  t.totalSizeBytes = 1'000'000;
  // 421,000 of 1,000,000 bytes, which is 42.1%.
  t.verifiedBytes = 421'000;
  t.totalDownloadedBytes = 500'000;
  t.totalUploadedBytes = 3'000;
  t.downloadSpeedBytesPerSec = 1500;
  t.uploadSpeedBytesPerSec = 999.4;
  t.editExtras().etaSeconds = 75;
  t.pieceCount = 300;
  t.pieceLength = 16384;
  t.completedPieces = 120;
  t.healthScore = 87;
  t.availabilityCopies = 2.34;
  t.saveDirectoryPath = "/home/a/Downloads/";
  t.createdBy = "mktorrent 1.1";
  // Cells 0 to 119 are verified, matching the completed pieces above, 120 to 129 active, 130 to
  // 279 missing and 280 to 299 skipped, so all four states are drawn.
  for (int i = 0; i < 300; ++i)
    t.pieceMapCells.push_back(i < 120 ? PieceCellState::verified
                                      : (i < 130 ? PieceCellState::active
                                                 : (i >= 280 ? PieceCellState::skipped : PieceCellState::missing)));
  t.editExtras().downloadHistory = {0, 2048, 8192, 4096, 16384, 12000};
  t.editExtras().uploadHistory = {0, 512, 1024, 4096, 2048, 1024};
  // A file barely begun, two complete ones, a skipped one at 250 of 1000 bytes, and one of zero
  // length, for which done divided by length has no value.
  t.files = {test::torrentFile(0, {"Season 1", "movie.mkv"}, 1'000'000, 3'000),
             test::torrentFile(1, {"Season 1", "clip.MP4"}, 1000, 1000),
             test::torrentFile(2, {"notes.txt"}, 1000, 1000),
             test::torrentFile(3, {"skipped.mp4"}, 1000, 250, FilePriority::skip),
             test::torrentFile(4, {"empty.bin"}, 0, 0)};
  PeerSnapshot v4;
  v4.id = "p4";
  v4.host = "127.0.0.2";
  v4.port = 6881;
  v4.clientName = "libtorrent/2.0.8 <i>x</i>";
  v4.flags = "DUI";
  v4.progress = 0.5;
  v4.downloadSpeedBytesPerSec = 999.4;
  v4.uploadSpeedBytesPerSec = 1500;
  v4.pipelineDepth = 12;
  // A copy of the first peer with its own ID, since the rows are keyed by ID. The IPv6 host and
  // the full progress give the other form of the card.
  PeerSnapshot v6 = v4;
  v6.id = "p6";
  v6.host = "fd00::2";
  v6.progress = 1;
  t.editExtras().peers = {v4, v6};
  TrackerSnapshot working;
  working.id = "t1";
  working.url = "udp://127.0.0.1:6969/announce-with-a-very-long-path-that-loses-its-middle/end";
  working.status = TrackerStatus::working;
  working.seeders = 12;
  working.leechers = 3;
  working.peersDiscovered = 40;
  working.lastMessage = "ok";
  TrackerSnapshot updating = working;
  updating.id = "t2";
  updating.url = "http://127.0.0.1:6969/announce";
  updating.status = TrackerStatus::updating;
  t.trackers = {working, updating};
  return t;
}

// The fed view model and the scenes the suites show on it.
class InspectorFixture : public QObject {
  Q_OBJECT
  Q_PROPERTY(zarn::TorrentViewModel* viewModel READ viewModel CONSTANT)
  Q_PROPERTY(QString galleryDir MEMBER galleryDir_ CONSTANT)

 public:
  // The gallery folder is made and the model started here, before any scene can be shown or
  // picture saved.
  explicit InspectorFixture(QString galleryDir) : galleryDir_(std::move(galleryDir)) {
    QDir().mkpath(galleryDir_);
    vm_.start();
  }
  // The property is declared CONSTANT, so QML does not look for a new value. The scenes must
  // change the data inside this one model and never replace it.
  TorrentViewModel* viewModel() const { return vm_.model.get(); }

  // "downloading", "magnet", "private", "small", "none", or "two" (downloading and small).
  Q_INVOKABLE void show(const QString& scene) {
    // The list starts empty, so "none", like a name that matches no branch, publishes no torrents
    // at all.
    std::vector<TorrentSnapshot> torrents;
    auto t = downloadingTorrent();
    if (scene == "downloading" || scene == "two") torrents.push_back(t);
    if (scene == "magnet") {
      auto m = test::torrent("mg", TorrentStatus::fetchingMetadata, "magnet");
      torrents.push_back(m);
    }
    if (scene == "private") {
      t.isPrivate = true;
      t.trackers.clear();
      t.status = TorrentStatus::checking;
      torrents.push_back(t);
    }
    if (scene == "small" || scene == "two") {
      // A second torrent in the same list needs its own ID and hash. It keeps the first three
      // files, one fewer than the file search needs, and has no peers, so it shows the empty peer
      // list.
      auto s = downloadingTorrent();
      s.id = "small";
      s.infoHashHex = "fedcba9876543210fedcba9876543210fedcba98";
      s.name = "Small";
      s.files.resize(3);
      s.editExtras().peers.clear();
      torrents.push_back(s);
    }
    vm_.engine->telemetry.torrents = std::move(torrents);
    vm_.engine->telemetry.listeningPort = 6881;
    vm_.engine->telemetry.downloadHistory = {0, 1024, 4096};
    vm_.engine->telemetry.uploadHistory = {0, 512, 0};
    // The wait makes the call synchronous for QML: when it returns, the refresh has reported back,
    // unless the wait ran out.
    bool done = false;
    vm_.model->refreshTelemetryNow([&] { done = true; });
    test::processEventsUntil([&] { return done; });
  }
  // A downloading torrent of `files` files, each 1 MB with 1 KB done, but `grown` with half.
  Q_INVOKABLE void showLarge(int files, int grown) {
    // Calling it again with the same count and another `grown` changes just two files: the earlier
    // one falls back to 1 KB and the new one rises to half. An index outside the list leaves every
    // file at 1 KB.
    auto t = downloadingTorrent();
    t.files.clear();
    for (int i = 0; i < files; ++i)
      t.files.push_back(test::torrentFile(i, {"pack", "file-" + std::to_string(i) + ".bin"}, 1'000'000,
                                          i == grown ? 500'000 : 1'000));
    vm_.engine->telemetry.torrents = {t};
    bool done = false;
    vm_.model->refreshTelemetryNow([&] { done = true; });
    test::processEventsUntil([&] { return done; });
  }
  // The shown torrent `id` (of the last scene) now has `fraction` of its bytes verified.
  Q_INVOKABLE void setProgress(const QString& id, double fraction) {
    auto& torrents = vm_.engine->telemetry.torrents;
    for (std::size_t i = 0; i < torrents.size(); ++i) {
      if (torrents[i].id != id.toStdString()) continue;
      // Elements are read through the index operator, and edit() is called only for the torrent
      // that matches, so the others are left alone. An unknown ID changes nothing, but the refresh
      // still runs.
      auto& t = torrents.edit(i);
      // With 1,000,000 bytes, a fraction of 0.5 gives 500,000; the cast drops any part of a byte.
      // The piece cells and the completed count keep their values.
      t.verifiedBytes = static_cast<std::int64_t>(double(t.totalSizeBytes) * fraction);
    }
    bool done = false;
    vm_.model->refreshTelemetryNow([&] { done = true; });
    test::processEventsUntil([&] { return done; });
  }
  Q_INVOKABLE void select(const QString& id) { vm_.model->transfers()->setSelectedTorrentIDText(id); }
  Q_INVOKABLE void setLanguage(const QString& code) { vm_.model->setLanguageCode(code); }

 private:
  test::FedViewModel vm_;
  QString galleryDir_;
};

// Quick Test's hooks: the fixture lives from the application's start to the last suite.
}  // namespace
}  // namespace zarn

// The fixture is a Q_OBJECT class defined in a .cpp file, so the moc output has to be included at
// the end, after the class it describes.
int main(int argc, char** argv) {
  return zarn::test::runQuickFixtureTests<zarn::InspectorFixture>(argc, argv, "ZarnTorrentInspector", "inspectorFixture",
                                                   ZARN_GALLERY_DEFAULT);
}

#include "InspectorQuickTestMain.moc"
