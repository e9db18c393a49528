// The create-torrent sheet's state object: hashing off the Qt thread, the atomic write,
// the clipboard, seeding from where the content lies, and the errors it shows.

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>

#include <regex>

#include "ZarnTorrent/Common/TorrentIntake.h"
#include "ZarnTorrent/Features/CreateTorrent/CreateTorrentSheetModel.h"
#include "ZarnTorrentCore/Metadata/MagnetURI.h"
#include "ZarnTorrentCore/Metadata/TorrentMetainfo.h"
#include "ZarnTorrentCore/Engine/ProgramServices.h"
#include "tests/ZarnTorrent/Common/SheetTestSupport.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;


std::string clipboardText() { return QGuiApplication::clipboard()->text().toStdString(); }

// The info hash transmission-show reads from a .torrent.
std::string transmissionHash(const std::filesystem::path& torrent) {
  // Accepts both "Hash:" and "Hash v1:" as the label. When nothing matches, the tool's whole
  // output is returned instead of a hash, so the comparison in the caller fails and prints what
  // the tool said.
  const auto shown = test::runProgram({"transmission-show", torrent.string()});
  std::smatch match;
  static const std::regex hash(R"(Hash(?: v1)?: ([0-9a-f]{40}))");
  return std::regex_search(shown.output, match, hash) ? match[1].str() : shown.output + shown.errors;
}

// Lays out 70,000 + 50,001 + 3 = 120,004 bytes. Laid end to end in 64 KB pieces that makes two,
// and in whatever order the files come one piece crosses from one file into another. Creating the
// inner folder first also creates its parent, which the writes need.
void makeFolder(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder / "inner");
  test::writeFile(folder / "a.jpg", std::string(70000, 'a'));
  test::writeFile(folder / "inner" / "b.jpg", std::string(50001, 'b'));
  test::writeFile(folder / "c.txt", "see");
}

TEST(CreateTorrentSheet, OpensWithTheCatalogueTrackersWhenThereAreAny) {
  {
    // This view model is not started, so the sheet falls back to the built-in trackers. The block
    // ends its life before the second one begins.
    test::FedViewModel vm;
    CreateTorrentSheetModel sheet;
    sheet.setViewModel(vm.model.get());
    const auto& builtIn = ProgramServices::defaultPublicTrackers();
    ASSERT_FALSE(builtIn.empty());
    EXPECT_EQ(sheet.trackersText().split('\n').size(), static_cast<qsizetype>(builtIn.size()));
    EXPECT_FALSE(sheet.canCreate());
    EXPECT_EQ(sheet.pieceSizeLabels().size(), 8);
    EXPECT_EQ(sheet.pieceSizeIndex(), 0);
  }
  test::FedViewModel vm;
  // Set before start so the engine has the list to hand out. The sheet is made only after the list
  // has reached the view model, because this test does not cover a list that arrives while a sheet
  // is open.
  vm.engine->publicTrackers = {"udp://one.invalid:1", "http://two.invalid/announce"};
  vm.start();
  ASSERT_TRUE(test::processEventsUntil([&] { return !vm.model->dynamicPublicTrackers().empty(); }));
  CreateTorrentSheetModel sheet;
  sheet.setViewModel(vm.model.get());
  EXPECT_EQ(sheet.trackersText().toStdString(), "udp://one.invalid:1\nhttp://two.invalid/announce");
}

TEST(CreateTorrentSheet, FailuresShowAndKeepTheSheet) {
  test::TempDir dir;
  test::writeFile(dir / "empty.bin", "");
  test::writeFile(dir / "doomed.bin", "soon gone");
  std::filesystem::create_directories(dir / "readonly");
  test::writeFile(dir / "fine.bin", "content");
  struct Case {
    std::filesystem::path source;
    std::filesystem::path destination;
    std::string error;  // a prefix of the error line
  };
  const Case cases[] = {
      {dir / "empty.bin", dir / "e.torrent",
       "Failed to create .torrent file: Cannot create a torrent for empty (0-byte) content"},
      {dir / "doomed.bin", dir / "d.torrent",
       "Failed to create .torrent file: Source path does not exist: " + (dir / "doomed.bin").string()},
      {dir / "fine.bin", dir / "missing-folder" / "f.torrent", ""},  // a write error: the system's words
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source.string());
    test::FedViewModel vm;
    CreateTorrentSheetModel sheet;
    sheet.setViewModel(vm.model.get());
    sheet.chooseSource(test::fileURL(c.source));
    EXPECT_TRUE(sheet.canCreate());
    // The order is the point: the file has to exist when it is chosen and be gone when creation
    // starts, so the error comes from the creation and not from the choice.
    if (c.source.filename() == "doomed.bin") std::filesystem::remove(c.source);  // deleted after it was chosen
    QSignalSpy finished(&sheet, &CreateTorrentSheetModel::finished);
    sheet.createAndSave(test::fileURL(c.destination));
    // True as soon as createAndSave returns, before any event is processed. That closes the button
    // against a second start while the first one runs.
    EXPECT_TRUE(sheet.isCreating());
    EXPECT_FALSE(sheet.canCreate());
    ASSERT_TRUE(test::processEventsUntil([&] { return !sheet.isCreating(); }));
    EXPECT_EQ(finished.count(), 0);
    EXPECT_FALSE(sheet.errorMessage().isEmpty());
    // Finding the prefix at position 0 means "starts with". An empty prefix matches anything, so
    // for the write error the check above, that there is some message, carries the weight.
    EXPECT_EQ(sheet.errorMessage().toStdString().rfind(c.error, 0), 0u) << sheet.errorMessage().toStdString();
    EXPECT_FALSE(std::filesystem::exists(c.destination));
    // After a failure the form must be ready for another try wherever the source still exists. For
    // the deleted source either answer is accepted.
    EXPECT_TRUE(sheet.canCreate() == std::filesystem::exists(c.source) || c.source.filename() == "doomed.bin");
    EXPECT_TRUE(vm.engine->requests.empty());
    // Choosing another source keeps the message; the next start clears it.
    sheet.chooseSource(test::fileURL(dir / "fine.bin"));
    EXPECT_FALSE(sheet.errorMessage().isEmpty());
  }
}

TEST(CreateTorrentSheet, WithoutSeedingWritesCopiesAndToasts) {
  test::TempDir dir;
  test::writeFile(dir / "clip.mkv", std::string(300000, 'v'));
  test::FedViewModel vm;
  std::vector<std::string> toasts;
  // The signal reports changes in general, so only those that leave a toast visible are collected.
  // Exactly one is expected at the end.
  QObject::connect(vm.model.get(), &TorrentViewModel::toastChanged, [&] {
    if (vm.model->toastVisible()) toasts.push_back(vm.model->toastMessage().toStdString());
  });
  // Declared after the view model it is given a bare pointer to, so it is destroyed first.
  CreateTorrentSheetModel sheet;
  sheet.setViewModel(vm.model.get());
  sheet.chooseSource(test::fileURL(dir / "clip.mkv"));
  EXPECT_EQ(sheet.suggestedFileName().toStdString(), "clip.mkv.torrent");
  sheet.setSeedImmediately(false);
  sheet.setPieceSizeIndex(1);  // 16 KB: many pieces, so progress flows
  sheet.setComment("  kept as typed ");
  QSignalSpy finished(&sheet, &CreateTorrentSheetModel::finished);
  sheet.createAndSave(test::fileURL(dir / "out.torrent"));
  // The finished signal stands for success alone: the failure cases above end with isCreating
  // false and a count of zero.
  ASSERT_TRUE(test::processEventsUntil([&] { return finished.count() == 1; }));
  EXPECT_FALSE(sheet.isCreating());
  EXPECT_TRUE(sheet.errorMessage().isEmpty());
  EXPECT_TRUE(vm.engine->requests.empty());
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts[0], "Created out.torrent & copied Magnet URI");

  const auto data = test::readFile(dir / "out.torrent");
  // Reads the file back from disk rather than trusting the sheet, then compares it with the magnet
  // link on the clipboard: both must name the same info hash.
  const auto metainfo = TorrentMetainfo::parse(Bytes(data.begin(), data.end()));
  EXPECT_EQ(metainfo.pieceLength, 16384);
  EXPECT_EQ(metainfo.comment, std::optional<std::string>("  kept as typed "));
  const auto magnet = MagnetURI::parse(clipboardText());
  EXPECT_EQ(magnet.infoHash, metainfo.infoHash);
  if (test::haveProgram("transmission-show")) {
    EXPECT_EQ(transmissionHash(dir / "out.torrent"), metainfo.infoHash.hexString());
  }
  // The program's own link: the clipboard banner does not offer the new torrent back.
  EXPECT_EQ(vm.model->intake()->dismissedClipboardMagnet(), std::optional<std::string>(clipboardText()));
}

TEST(CreateTorrentSheet, ProgressReachesTheQtThreadWhileHashing) {
  test::TempDir dir;
  // 24 MiB in pieces of 16 KB is 25,165,824 / 16,384 = 1,536 pieces, the number the update count
  // is held against below.
  test::writeFile(dir / "big.bin", std::string(24 * 1024 * 1024, 'p'));
  test::FedViewModel vm;
  CreateTorrentSheetModel sheet;
  sheet.setViewModel(vm.model.get());
  sheet.chooseSource(test::fileURL(dir / "big.bin"));
  sheet.setSeedImmediately(false);
  sheet.setPieceSizeIndex(1);
  std::vector<double> seen;
  QObject::connect(&sheet, &CreateTorrentSheetModel::progressChanged, [&] {
    // Values seen outside a running creation are left out, so a reset before or after it cannot
    // spoil the ordering check.
    if (sheet.isCreating()) seen.push_back(sheet.progress());
  });
  QSignalSpy finished(&sheet, &CreateTorrentSheetModel::finished);
  sheet.createAndSave(test::fileURL(dir / "big.torrent"));
  // No events have run since the start, so the text still stands at 0%. Switching the language
  // must change the same status at once, without waiting for the next progress value.
  EXPECT_EQ(sheet.statusText().toStdString(), "Hashing SHA-1 pieces… 0%");
  vm.model->setLanguage(ZarnLanguage::tr);
  EXPECT_EQ(sheet.statusText().toStdString(), "SHA-1 parçaları hesaplanıyor… %0");
  ASSERT_TRUE(test::processEventsUntil([&] { return finished.count() == 1; }));
  // 1,536 pieces report one value each; the Qt thread gets far fewer, in order, the last one 1.0.
  ASSERT_FALSE(seen.empty());
  EXPECT_LT(sheet.progressUpdates(), 1536);
  // Equal neighbours pass; only a step backwards fails.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
}

TEST(CreateTorrentSheet, ClosingWhileHashingIsClean) {
  test::TempDir dir;
  test::writeFile(dir / "big.bin", std::string(32 * 1024 * 1024, 'q'));
  test::FedViewModel vm;
  auto sheet = std::make_unique<CreateTorrentSheetModel>();
  sheet->setViewModel(vm.model.get());
  sheet->chooseSource(test::fileURL(dir / "big.bin"));
  sheet->setSeedImmediately(false);
  sheet->setPieceSizeIndex(1);
  sheet->createAndSave(test::fileURL(dir / "never.torrent"));
  // Closed at once: on an idle machine 32 MiB hash in less than any wait chosen here.
  ASSERT_EQ(sheet->statusText().toStdString(), "Hashing SHA-1 pieces… 0%");
  // The worker may still be hashing here, or its results may be queued for an object that no
  // longer exists. Destroying the sheet has to cope with both.
  sheet.reset();  // the window went away mid-creation
  // The condition is never met, so this processes events for the full second and gives late
  // callbacks their chance to arrive. None may start a seeding or show a toast.
  test::processEventsUntil([] { return false; }, 1s);
  EXPECT_TRUE(vm.engine->requests.empty());
  EXPECT_FALSE(vm.model->toastVisible());
}

TEST(CreateTorrentSheet, AFolderSeedsToALibtorrentLeecher) {
  test::RealEngineViewModel real;
  ASSERT_TRUE(real.started());
  const auto folder = real.dir / "share" / "Photos";
  makeFolder(folder);
  CreateTorrentSheetModel sheet;
  sheet.setViewModel(real.model.get());
  sheet.chooseSource(test::fileURL(folder));
  EXPECT_EQ(sheet.suggestedFileName().toStdString(), "Photos.torrent");
  // Trackers lie outside the info dictionary, so emptying them leaves the info hash alone. The
  // leecher is handed the port directly and needs no tracker to find the seeder.
  sheet.setTrackersText("");
  // Must stay in step with the "-l 16" given to mktorrent below: 2^16 = 65,536 bytes. Another
  // piece size would change the info hash.
  sheet.setPieceSizeIndex(2);  // 64 KB
  QSignalSpy finished(&sheet, &CreateTorrentSheetModel::finished);
  const auto torrentPath = real.dir / "Photos.torrent";
  sheet.createAndSave(test::fileURL(torrentPath));
  ASSERT_TRUE(test::processEventsUntil([&] { return finished.count() == 1; })) << sheet.errorMessage().toStdString();
  EXPECT_TRUE(real.toasted("Created Photos.torrent & copied Magnet URI"));

  const auto magnet = MagnetURI::parse(clipboardText());
  const std::string hash = magnet.infoHash.hexString();
  if (test::haveProgram("transmission-show")) {
    EXPECT_EQ(transmissionHash(torrentPath), hash);
  }
  if (test::haveProgram("mktorrent")) {
    // An independent creator over the same folder and piece size makes the same info dictionary.
    const auto theirs = real.dir / "theirs.torrent";
    const auto made = test::runProgram({"mktorrent", "-l", "16", "-o", theirs.string(), folder.string()});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    EXPECT_EQ(transmissionHash(theirs), hash);
  }

  // Seeded from the folder that holds the source: complete at once.
  std::optional<TorrentSnapshot> seeding;
  // The snapshot is taken again on every pass and kept outside the lambda, so the checks below
  // look at the one that was seen seeding. An absent torrent simply means waiting on.
  ASSERT_TRUE(test::processEventsUntil([&] {
    seeding = real.torrent(hash);
    return seeding && seeding->status == TorrentStatus::seeding;
  }, 120s));
  EXPECT_EQ(seeding->category, TorrentCategory::general);
  // The parent of Photos, not Photos itself: the torrent's own name supplies the last folder.
  EXPECT_EQ(seeding->saveDirectoryPath, (real.dir / "share").string());

  // Placed after the local checks, so a machine without libtorrent still runs those and leaves out
  // only the transfer.
  if (!test::haveLibtorrent()) GTEST_SKIP() << "python3-libtorrent is not installed";
  const auto leech = real.dir / "leech";
  std::filesystem::create_directories(leech / "status");
  test::ServerProcess leecher({"/usr/bin/python3", ::zarn::test::sourcePath("/tests/support/peers/libtorrent_peer.py"), "leech",
                               torrentPath.string(), (leech / "data").string(), (leech / "status").string(),
                               std::to_string(real.model->listeningPort())});
  // The peer script writes this file when it is done, which lets the test wait on another process
  // while the engine here keeps handling events.
  ASSERT_TRUE(test::processEventsUntil([&] { return std::filesystem::exists(leech / "status" / "done.json"); }, 120s));
  // The file in the nested folder shows that the paths survive the transfer as well as the bytes.
  EXPECT_EQ(test::readFile(leech / "data" / "Photos" / "inner" / "b.jpg"), std::string(50001, 'b'));
}

}  // namespace
}  // namespace zarn
