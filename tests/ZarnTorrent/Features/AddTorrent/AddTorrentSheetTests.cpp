// The add-torrent sheet's state object: the form behind it, reads off the Qt thread,
// the free-space banner and the request that reaches the engine.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QSignalSpy>

#include "ZarnTorrent/Features/AddTorrent/AddTorrentSheetPresentation.h"
#include "ZarnTorrent/Common/TorrentIntake.h"
#include "ZarnTorrent/Features/AddTorrent/AddTorrentSheetModel.h"
#include "tests/ZarnTorrent/Common/SheetTestSupport.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;
// 40 hex digits; also the name the summary shows when a magnet brings none.
constexpr std::string_view kHash = "0123456789abcdef0123456789abcdef01234567";
// Environment variable that tells the child test where its small volume is mounted; without it
// that test skips.
constexpr const char* kTmpfsVariable = "ZARN_ADD_SHEET_TMPFS";


// A sheet connected to a view model whose engine records the requests it gets. The view model is
// declared first so that it is destroyed last, as the sheet is given a raw pointer to it. The
// sheet sits in a unique_ptr so that a test can close it early.
struct FedSheet {
  test::FedViewModel vm;
  std::unique_ptr<AddTorrentSheetModel> sheet = std::make_unique<AddTorrentSheetModel>();

  explicit FedSheet(const std::filesystem::path& saveDirectory, bool sequential = false) {
    auto settings = vm.model->settings();
    settings.defaultSaveDirectoryPath = saveDirectory.string();
    settings.defaultSequentialDownload = sequential;
    // The settings have to be published before setViewModel: the sheet takes its defaults when it
    // is connected, and later changes do not reach it.
    vm.model->publishSettings(settings);
    sheet->setViewModel(vm.model.get());
  }
  bool banner() {
    // Free space is answered asynchronously, so banner texts may only be read after this wait has
    // succeeded.
    return test::processEventsUntil([&] { return sheet->freeSpaceReads() > 0 && sheet->bannerVisible(); });
  }
  bool loaded() {
    // Also true when no load was ever started, so call it after one has begun.
    return test::processEventsUntil([&] { return !sheet->loading(); });
  }
};

TEST(AddTorrentSheet, OpensWithTheSettingsAndTheFreeSpace) {
  test::TempDir dir;
  FedSheet s(dir.path(), true);
  EXPECT_EQ(s.sheet->saveDirectoryPath().toStdString(), dir.path().string());
  EXPECT_TRUE(s.sheet->sequentialDownload());
  EXPECT_TRUE(s.sheet->startImmediately());
  EXPECT_EQ(s.sheet->category(), 0);
  EXPECT_FALSE(s.sheet->canSubmit());
  ASSERT_TRUE(s.banner());
  EXPECT_FALSE(s.sheet->bannerInsufficient());
  EXPECT_EQ(s.sheet->bannerText().toStdString().rfind("Available on disk: ", 0), 0u) << s.sheet->bannerText().toStdString();
  s.vm.model->setLanguage(ZarnLanguage::tr);
  // No events are processed between the language switch and this check, so the text has to follow
  // at once, without waiting for another free-space answer.
  EXPECT_EQ(s.sheet->bannerText().toStdString().rfind("Diskte boş alan: ", 0), 0u);
  EXPECT_EQ(s.sheet->categoryLabels().at(1).toStdString(), "Film & Video");

  // A later change of the settings does not reach an open sheet.
  auto settings = s.vm.model->settings();
  settings.defaultSaveDirectoryPath = "/elsewhere";
  s.vm.model->publishSettings(settings);
  EXPECT_EQ(s.sheet->saveDirectoryPath().toStdString(), dir.path().string());
}

TEST(AddTorrentSheet, MagnetSummaryInBothLanguages) {
  test::TempDir dir;
  struct Case {
    std::string magnet;
    std::string name;
    std::string en;
    std::string tr;
  };
  // With no dn parameter the summary falls back to the hash as the name. Each tr parameter counts
  // as one tracker, so the first case gives 2 and this bare link gives 0.
  const std::string plain = "magnet:?xt=urn:btih:" + std::string(kHash);
  const Case cases[] = {
      {plain + "&dn=Some%20Name&tr=udp%3A%2F%2Fa%3A1&tr=udp%3A%2F%2Fb%3A2", "Some Name", "2 trackers", "2 izleyici"},
      {plain, std::string(kHash), "0 trackers", "0 izleyici"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.magnet);
    FedSheet s(dir.path());
    s.sheet->prefill(QString::fromStdString(c.magnet), {});
    EXPECT_EQ(s.sheet->magnetInput().toStdString(), c.magnet);
    ASSERT_TRUE(s.sheet->hasMagnet());
    EXPECT_TRUE(s.sheet->canSubmit());
    EXPECT_EQ(s.sheet->summaryName().toStdString(), c.name);
    EXPECT_EQ(s.sheet->summaryDetail().toStdString(), c.en);
    s.vm.model->setLanguage(ZarnLanguage::tr);
    EXPECT_EQ(s.sheet->summaryDetail().toStdString(), c.tr);
  }
}

TEST(AddTorrentSheet, TorrentFilesAreReadOffTheQtThreadAndDevicesRefused) {
  test::TempDir dir;
  const auto good = test::folderTorrent(dir.path(), "three", {100, 250, 4000});
  // Opening a pipe for reading normally blocks until a writer comes, and none does here; the load
  // has to recognise the file type instead of waiting.
  ASSERT_EQ(::mkfifo((dir / "pipe.torrent").c_str(), 0600), 0);
  struct Case {
    std::filesystem::path path;
    std::string errorHas;  // empty: loads
  };
  const Case cases[] = {
      {"/dev/zero", "not a regular file"},
      {dir / "pipe.torrent", "not a regular file"},
      {dir.path(), "not a regular file"},
      {dir / "none.torrent", "does not exist"},
      {good, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    FedSheet s(dir.path());
    s.sheet->loadTorrentFile(test::fileURL(c.path));
    EXPECT_TRUE(s.sheet->loading());  // answered later, on the Qt thread
    ASSERT_TRUE(s.loaded());
    if (c.errorHas.empty()) {
      EXPECT_TRUE(s.sheet->parseError().isEmpty());
      EXPECT_TRUE(s.sheet->hasMetainfo());
      EXPECT_EQ(s.sheet->files()->count(), 3);
    } else {
      EXPECT_NE(s.sheet->parseError().toStdString().find(c.errorHas), std::string::npos)
          << s.sheet->parseError().toStdString();
      // Each case has a fresh sheet, so after a failed load there is no earlier source left to
      // submit.
      EXPECT_FALSE(s.sheet->canSubmit());
    }
  }
}

TEST(AddTorrentSheet, DevZeroTypedIntoTheQuickFieldGivesAnErrorNotAHang) {
  test::TempDir dir;
  FedSheet s(dir.path());
  s.vm.model->intake()->setQuickInput("/dev/zero");
  s.vm.model->intake()->enqueueQuickInput();
  const auto* presentation = s.vm.model->feature<AddTorrentSheetPresentation>();
  // The typed path travels from the quick field through the intake to the presentation. Its
  // initial file is read only once it reports itself as presented.
  ASSERT_TRUE(test::processEventsUntil([&] { return presentation->presented(); }));
  // The window opens the sheet with what its presentation holds.
  s.sheet->prefill(presentation->initialMagnet(), presentation->initialFileURL());
  int turns = 0;
  ASSERT_TRUE(test::processEventsUntil([&] {
    ++turns;  // the event loop keeps turning while the read is out
    return !s.sheet->loading();
  }));
  EXPECT_GT(turns, 0);
  EXPECT_NE(s.sheet->parseError().toStdString().find("not a regular file"), std::string::npos)
      << s.sheet->parseError().toStdString();
  EXPECT_FALSE(s.sheet->canSubmit());
}

TEST(AddTorrentSheet, TheLatestLoadWins) {
  test::TempDir dir;
  const auto first = test::folderTorrent(dir.path(), "first", {10});
  const auto second = test::folderTorrent(dir.path(), "second", {20, 30});
  FedSheet s(dir.path());
  s.sheet->loadTorrentFile(test::fileURL(first));
  // Started while the first read is still out. Whichever read finishes first, only the second may
  // fill the sheet.
  s.sheet->loadTorrentFile(test::fileURL(second));
  ASSERT_TRUE(s.loaded());
  EXPECT_EQ(s.sheet->summaryName().toStdString(), "second");

  // A magnet typed while a file is still being read stays.
  s.sheet->loadTorrentFile(test::fileURL(first));
  const std::string magnet = "magnet:?xt=urn:btih:" + std::string(kHash);
  // A valid magnet also outdates the read in progress; if its answer were still applied, the file
  // would push out what the user has just typed.
  s.sheet->setMagnetInput(QString::fromStdString(magnet));
  ASSERT_TRUE(s.loaded());
  EXPECT_TRUE(s.sheet->hasMagnet());
  EXPECT_FALSE(s.sheet->hasMetainfo());
  EXPECT_EQ(s.sheet->files()->count(), 0);
}

TEST(AddTorrentSheet, FileChoicesRowsTotalsAndTheRequest) {
  test::TempDir dir;
  const auto path = test::folderTorrent(dir.path(), "three", {100, 250, 4000});
  // The test does not create this folder, yet it expects a free-space banner for it and the path
  // unchanged in the request.
  FedSheet s(dir / "save");
  s.sheet->prefill(QStringLiteral("magnet:?xt=urn:btih:ignored"), test::fileURL(path));
  ASSERT_TRUE(s.loaded());
  ASSERT_TRUE(s.sheet->hasMetainfo());
  EXPECT_TRUE(s.sheet->magnetInput().isEmpty());  // the file wins
  auto* files = s.sheet->files();
  ASSERT_EQ(files->rowCount(), 3);
  EXPECT_EQ(files->data(files->index(1), AddTorrentFileList::PathRole).toString().toStdString(), "three/part1.bin");
  EXPECT_EQ(files->data(files->index(1), AddTorrentFileList::SizeRole).toString().toStdString(), "250 B");
  // 100 + 250 + 4000: all files start out selected.
  EXPECT_EQ(s.sheet->selectedBytes(), 4350);

  // Attached after the load, so that only the changes made by selectNone are counted.
  QSignalSpy changed(files, &QAbstractItemModel::dataChanged);
  s.sheet->selectNone();
  EXPECT_EQ(changed.count(), 1);  // one change for every row, not one per file
  EXPECT_EQ(s.sheet->selectedBytes(), 0);
  for (int row = 0; row < 3; ++row) EXPECT_FALSE(files->data(files->index(row), AddTorrentFileList::SelectedRole).toBool());
  s.sheet->setFileSelected(1, true);
  EXPECT_EQ(s.sheet->selectedBytes(), 250);
  s.sheet->setFileSelected(1, true);  // no change, no double count
  EXPECT_EQ(s.sheet->selectedBytes(), 250);
  ASSERT_TRUE(s.banner());
  EXPECT_EQ(s.sheet->bannerText().toStdString().rfind("Selected: 250 B · Available on disk: ", 0), 0u)
      << s.sheet->bannerText().toStdString();

  // Categories are set by index; 2 has to arrive in the request as music.
  s.sheet->setCategory(2);
  s.sheet->setStartImmediately(false);
  s.sheet->submit();
  // submit hands the request over within the call: no events are processed before this check.
  ASSERT_EQ(s.vm.engine->requests.size(), 1u);
  const auto& request = s.vm.engine->requests[0];
  EXPECT_TRUE(request.torrentData);
  EXPECT_FALSE(request.magnetURI);
  EXPECT_EQ(request.saveDirectory, dir / "save");
  EXPECT_EQ(request.category, TorrentCategory::music);
  EXPECT_FALSE(request.startImmediately);
  // selectNone wrote a skip for all three ids and only id 1 was put back, so the unselected files
  // are named explicitly and not just left out.
  EXPECT_EQ(request.filePriorities, (std::map<std::int64_t, FilePriority>{
                                        {0, FilePriority::skip}, {1, FilePriority::normal}, {2, FilePriority::skip}}));
}

TEST(AddTorrentSheet, AMagnetReplacingAFileDropsItsRowsAndChoices) {
  test::TempDir dir;
  const auto path = test::folderTorrent(dir.path(), "two", {10, 20});
  FedSheet s(dir.path());
  s.sheet->loadTorrentFile(test::fileURL(path));
  ASSERT_TRUE(s.loaded());
  s.sheet->selectNone();
  s.sheet->setMagnetInput("not a magnet");
  EXPECT_TRUE(s.sheet->hasMetainfo());  // an invalid link keeps the file
  EXPECT_FALSE(s.sheet->parseError().isEmpty());
  // The spaces and the newline around the link must not reach the engine; the request below holds
  // the bare magnet.
  s.sheet->setMagnetInput(QString::fromStdString("  magnet:?xt=urn:btih:" + std::string(kHash) + "\n"));
  EXPECT_FALSE(s.sheet->hasMetainfo());
  EXPECT_EQ(s.sheet->files()->count(), 0);
  EXPECT_EQ(s.sheet->selectedBytes(), 0);
  s.sheet->submit();
  ASSERT_EQ(s.vm.engine->requests.size(), 1u);
  // Left-over skips would otherwise be applied to the files of a different torrent, whose ids
  // start at 0 as well.
  EXPECT_TRUE(s.vm.engine->requests[0].filePriorities.empty());
  EXPECT_EQ(s.vm.engine->requests[0].magnetURI, "magnet:?xt=urn:btih:" + std::string(kHash));
}

TEST(AddTorrentSheet, AnswersAfterTheSheetClosedAreDropped) {
  test::TempDir dir;
  const auto path = test::folderTorrent(dir.path(), "gone", {10});
  FedSheet s(dir.path());
  s.sheet->loadTorrentFile(test::fileURL(path));
  // Choosing a folder starts a free-space query, so two answers are outstanding when the sheet
  // goes.
  s.sheet->chooseSaveFolder(test::fileURL(dir / "other"));
  s.sheet.reset();  // closed with a read and a free-space query out
  // The condition never holds, so this simply keeps the event loop running for 500 ms, time for
  // late answers to arrive.
  test::processEventsUntil([] { return false; }, 500ms);
  SUCCEED();  // the sanitizers catch a write into the freed state
}

TEST(AddTorrentSheet, NoneThenOneFileReachTheEngineAsSkips) {
  test::RealEngineViewModel real;
  ASSERT_TRUE(real.started());
  const auto path = test::folderTorrent(real.dir.path(), "picked", {1000, 2000, 3000});
  AddTorrentSheetModel sheet;
  sheet.setViewModel(real.model.get());
  sheet.prefill({}, test::fileURL(path));
  ASSERT_TRUE(test::processEventsUntil([&] { return sheet.hasMetainfo(); }));
  // Taken before submitting; it is the key for finding the torrent in the engine afterwards.
  const std::string hash = sheet.form().parsedMetainfo->infoHash.hexString();
  sheet.selectNone();
  sheet.setFileSelected(2, true);
  sheet.setStartImmediately(false);
  sheet.submit();
  ASSERT_TRUE(test::processEventsUntil([&] { return real.toasted("Added to queue: picked"); }));
  std::optional<TorrentSnapshot> added;
  ASSERT_TRUE(test::processEventsUntil([&] {
    added = real.torrent(hash);
    // Wait for the file list too, since the priorities below are read by index.
    return added && added->files.size() == 3;
  }));
  EXPECT_EQ(added->files[0].priority, FilePriority::skip);
  EXPECT_EQ(added->files[1].priority, FilePriority::skip);
  EXPECT_EQ(added->files[2].priority, FilePriority::normal);
}

// Run in a child process in a private mount namespace with a small tmpfs.
TEST(AddTorrentSheetTmpfs, NearlyFullVolumeGivesTheWarning) {
  const char* mount = std::getenv(kTmpfsVariable);
  if (!mount) GTEST_SKIP() << "run by AddTorrentSheet.SpaceBannerOnASmallTmpfs";
  const std::filesystem::path volume(mount);
  // 1.5 MiB of filler on the 2 MiB volume leaves at most 512 KiB, about 524 KB.
  test::writeFile(volume / "filler", std::string(1536 * 1024, 'f'));  // nearly full
  test::TempDir dir;
  // Built in an ordinary temporary directory, so that its files take no space on the small volume.
  // Together they are 1,048,576 + 10,240 = 1,058,816 bytes, shown as 1.1 MB.
  const auto path = test::folderTorrent(dir.path(), "big", {1024 * 1024, 10 * 1024});
  FedSheet s(volume);
  s.sheet->loadTorrentFile(test::fileURL(path));
  ASSERT_TRUE(s.loaded());
  // A finished load is not enough for the warning; the free-space answer has to be in as well.
  ASSERT_TRUE(test::processEventsUntil([&] { return s.sheet->bannerInsufficient(); }));
  const std::string text = s.sheet->bannerText().toStdString();
  EXPECT_EQ(text.rfind("Insufficient disk space: 1.1 MB selected, only ", 0), 0u) << text;
  EXPECT_TRUE(s.sheet->canSubmit());  // the banner only informs
  s.vm.model->setLanguage(ZarnLanguage::tr);
  EXPECT_EQ(s.sheet->bannerText().toStdString().rfind("Yetersiz disk alanı: 1.1 MB seçili, yalnızca ", 0), 0u);
  s.vm.model->setLanguage(ZarnLanguage::en);
  // Without the large file 10,240 bytes remain, shown as 10.2 KB, which fits and turns the warning
  // back into the plain text.
  s.sheet->setFileSelected(0, false);
  ASSERT_TRUE(test::processEventsUntil([&] { return !s.sheet->bannerInsufficient(); }));
  EXPECT_EQ(s.sheet->bannerText().toStdString().rfind("Selected: 10.2 KB · Available on disk: ", 0), 0u)
      << s.sheet->bannerText().toStdString();
}

TEST(AddTorrentSheet, SpaceBannerOnASmallTmpfs) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs";
  test::TempDir dir;
  const auto mountPoint = dir / "small";
  std::filesystem::create_directories(mountPoint);
  // Runs this test program again with just the named test, on a 2 MiB tmpfs at the mount point,
  // which must already exist. The child's exit status is the result.
  const int status =
      test::runSelfOnSmallTmpfs("AddTorrentSheetTmpfs.NearlyFullVolumeGivesTheWarning", kTmpfsVariable, mountPoint, "2m");
  // 77 stands for "could not mount" and becomes a skip; any other nonzero status fails the test.
  if (status == 77) GTEST_SKIP() << "cannot mount tmpfs here";
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace zarn
