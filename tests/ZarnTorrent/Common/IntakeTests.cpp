// Every road into the program: opened links and files, quick add, drops, the clipboard
// watch and the add with its page rule, over real files and the real clipboard.

#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QMimeData>
#include <QSignalSpy>
#include <QTimer>

#include <fstream>
#include <optional>

#include "ZarnTorrent/Features/AddTorrent/AddTorrentSheetPresentation.h"
#include "ZarnTorrent/Common/IntakeRules.h"
#include "ZarnTorrent/Common/TorrentIntake.h"
#include "ZarnTorrent/Common/TorrentCommands.h"
#include "ZarnTorrent/Common/TorrentTransferList.h"
#include "ZarnTorrent/Features/Inspector/TorrentInspectorActions.h"
#include "ZarnTorrent/Features/Settings/TorrentSettingsModel.h"
#include "ZarnTorrentCore/Engine/ProgramServices.h"
#include "tests/ZarnTorrent/Common/ViewModelTestSupport.h"
#include "tests/support/PoolHold.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using F = TorrentSidebarFilter;

// Forty hex digits, the length quick add takes for an info hash; cut to 39 it serves as a refused
// input.
const std::string hex = "0123456789abcdef0123456789abcdef01234567";

class IntakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // What the fake engine answers to an add. Its name gives the toast "Added to queue: Fresh",
    // and its id "new" is what the tests expect to find selected afterwards.
    vm_.engine->added = test::torrent("new", TorrentStatus::fetchingMetadata, "Fresh");
    vm_.start();
  }
  TorrentIntake& intake() { return *vm_.model->intake(); }
  AddTorrentSheetPresentation& addSheet() { return *vm_.model->feature<AddTorrentSheetPresentation>(); }
  // Creates missing parent folders first. The stream is a temporary and closes at the end of its
  // statement, so the content is written out when this returns.
  void write(const std::filesystem::path& path, const std::string& content = "x") {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << content;
  }
  QUrl url(const std::filesystem::path& path) { return QUrl::fromLocalFile(QString::fromStdString(path.string())); }
  // Files are looked at off the Qt thread: waits for every look to answer.
  void answered() {
    // Waits for the looks to end, then settles so that what they led to has been carried out
    // before the test checks it.
    ASSERT_TRUE(test::processEventsUntil([&] { return !intake().isCheckingFiles(); }));
    test::settle();
  }

  // The order of these members matters: the temporary home exists before the view model is built,
  // and the opener before the callback that hands it over. Destruction runs backwards, so the view
  // model goes first.
  test::TempHome home_;
  test::TempDir dir_;
  std::shared_ptr<test::RecordingOpener> opener_ = std::make_shared<test::RecordingOpener>();
  test::FedViewModel vm_{[this](TorrentViewModelServices& services) { services.opener = opener_; }};
};

// Feeds the inputs through the quick field one after another on the same model and checks the
// engine call, sheet, toast and leftover text of each.
TEST_F(IntakeTest, QuickAddDecidesByTheFirstMatch) {
  std::filesystem::create_directories(dir_ / "folder");
  const auto defaults = ProgramServices::defaultPublicTrackers();
  std::string hashMagnet = "magnet:?xt=urn:btih:" + hex;
  struct Case {
    std::string input;
    std::string call;  // engine call, "" for none
    bool sheet;
    std::string toast;
    bool error;
    bool emptied;
  };
  // The accepted forms are a magnet, a bare hash, a web link and a path or file URL, matched
  // without regard to surrounding spaces or the case of the scheme. Blank input is ignored without
  // a toast, and a path starting with a tilde is refused as unknown text.
  const Case cases[] = {
      {"  MAGNET:?xt=urn:btih:" + hex + "  ", "addTorrent", false, "Added to queue: Fresh", false, true},
      {hex, "addTorrent", false, "Added to queue: Fresh", false, true},
      {"HTTPS://Example.test/a.torrent", "fetchTorrentFile:HTTPS://Example.test/a.torrent", false,
       "Fetching .torrent metadata…", false, true},
      {(dir_ / "folder").string(), "", true, "", false, true},
      {"file://" + (dir_ / "folder").string(), "", true, "", false, true},
      {(dir_ / "missing").string(), "", false, "File not found at path.", true, false},
      {hex.substr(0, 39), "", false, "Enter a magnet:? link, .torrent URL, or 40-char info_hash.", true, false},
      {"~/Downloads/x.torrent", "", false, "Enter a magnet:? link, .torrent URL, or 40-char info_hash.", true, false},
      {"   ", "", false, "", false, false},
  };
  vm_.engine->fetchError = "held";  // the remote road stops at its first toast here
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    // The recorder keeps its calls across rows, so a row is judged by the difference: one more
    // call, or none.
    const auto calls = vm_.engine->calls.size();
    // Closed before the input, or a sheet left open by an earlier row would count as this row's.
    addSheet().setPresented(false);
    intake().setQuickInput(c.input);
    intake().enqueueQuickInput();
    // Read before any event runs: the fetch fails in this test, and its error would replace the
    // "Fetching" toast once events are processed.
    if (c.call.rfind("fetch", 0) == 0) {
      EXPECT_EQ(vm_.model->toastMessage().toStdString(), c.toast);
    }
    answered();
    if (c.call.empty()) {
      EXPECT_EQ(vm_.engine->calls.size(), calls);
    } else {
      ASSERT_EQ(vm_.engine->calls.size(), calls + 1);
      EXPECT_EQ(vm_.engine->calls.back(), c.call);
    }
    EXPECT_EQ(addSheet().presented(), c.sheet);
    // The other toasts are read after the wait, since "File not found" needs a look at the disk
    // first. Rows without a toast are skipped, because an earlier row's message may still be
    // showing.
    if (c.call.rfind("fetch", 0) != 0 && !c.toast.empty()) {
      EXPECT_EQ(vm_.model->toastMessage().toStdString(), c.toast);
      EXPECT_EQ(vm_.model->toastIsError(), c.error);
    }
    // Taken input clears the field; refused or blank input stays exactly as typed, spaces
    // included.
    EXPECT_EQ(intake().quickInput(), c.emptied ? std::string() : c.input);
  }
  // Just the magnet and the bare hash became add requests; the web link ended in its failed fetch.
  ASSERT_EQ(vm_.engine->requests.size(), 2u);
  // The spaces are trimmed but the upper-case scheme is passed on unchanged.
  EXPECT_EQ(*vm_.engine->requests[0].magnetURI, "MAGNET:?xt=urn:btih:" + hex);
  // A bare hash gets the default public trackers (the catalogue gave none).
  const auto built = *vm_.engine->requests[1].magnetURI;
  // Finding the text at position 0 makes this a prefix test; the trackers follow the hash.
  EXPECT_EQ(built.rfind(hashMagnet, 0), 0u);
  for (const auto& tracker : defaults) EXPECT_NE(built.find("&tr=" + tracker), std::string::npos) << tracker;
  EXPECT_EQ(vm_.model->transfers()->selectedTorrentID(), std::optional<std::string>("new"));
  // Both folder rows lead to this same URL, whether typed as a path or as a file URL, and the
  // refused rows after them left it alone.
  EXPECT_EQ(addSheet().initialFileURL(), url(dir_ / "folder"));
}

// Needs its own view model: the catalogue has to be in place before the start, and SetUp has
// already started the shared one. The exact comparison also shows that the default trackers are
// left out once the catalogue supplies one.
TEST_F(IntakeTest, CatalogueTrackersGoIntoHashMagnets) {
  test::FedViewModel vm;
  vm.engine->publicTrackers = {"udp://tracker.test:6969/announce"};
  vm.start();
  vm.model->intake()->setQuickInput(hex);
  vm.model->intake()->enqueueQuickInput();
  test::settle();
  ASSERT_EQ(vm.engine->requests.size(), 1u);
  EXPECT_EQ(*vm.engine->requests[0].magnetURI,
            "magnet:?xt=urn:btih:" + hex + "&tr=udp://tracker.test:6969/announce");
}

// Checks the page shown after an add, first for successful adds from several pages, then for one
// the engine refuses.
TEST_F(IntakeTest, AddsMoveOffTheLastPagesOnlyAndFailuresChangeNothing) {
  // An add from settings, plug-ins or version logs moves to the full list, unless the caller asks
  // to stay. The other pages tried here are kept: from discover the filter is still discover.
  const struct {
    F page;
    bool stay;
    F after;
  } cases[] = {{F::settings, false, F::all}, {F::plugins, false, F::all},   {F::versionLogs, false, F::all},
               {F::discover, false, F::discover}, {F::rss, false, F::rss}, {F::settings, true, F::settings},
               {F::errors, false, F::errors}};
  for (const auto& c : cases) {
    vm_.model->transfers()->setSelectedFilter(c.page);
    intake().submitAddRequest(intake().magnetRequest("magnet:?xt=urn:btih:" + hex), c.stay);
    test::settle();
    EXPECT_EQ(vm_.model->transfers()->selectedFilter(), c.after) << static_cast<int>(c.page);
  }
  // The earlier adds left "new" selected, so a different id is set to reveal whether the refused
  // add touches the selection.
  vm_.model->transfers()->setSelectedTorrentID(std::string("before"));
  // From this page a successful add would move to the full list, so staying here shows that the
  // move depends on success.
  vm_.model->transfers()->setSelectedFilter(F::settings);
  vm_.engine->addError = "Torrent already exists in queue";
  intake().submitAddRequest(intake().magnetRequest("magnet:?xt=urn:btih:" + hex), false);
  test::settle();
  EXPECT_EQ(vm_.model->toastMessage(), "Torrent already exists in queue");
  EXPECT_TRUE(vm_.model->toastIsError());
  EXPECT_EQ(vm_.model->transfers()->selectedTorrentID(), std::optional<std::string>("before"));
  EXPECT_EQ(vm_.model->transfers()->selectedFilter(), F::settings);
}

TEST_F(IntakeTest, RemoteTorrentsAddTheirBytesOrShowTheFailure) {
  // The two bytes are an empty bencoded dictionary, enough for a fake engine that just passes them
  // along.
  vm_.engine->fetched = Bytes{'d', 'e'};
  intake().addRemoteTorrentURL("https://x.test/a.torrent", TorrentCategory::games, true, true);
  // Shown before any event is processed, so the user sees the fetch begin without waiting for the
  // server.
  EXPECT_EQ(vm_.model->toastMessage(), "Fetching .torrent metadata…");
  test::settle();
  ASSERT_EQ(vm_.engine->requests.size(), 1u);
  // The fetched bytes themselves are added, not the link, and the category and download order
  // chosen at the start survive the fetch.
  EXPECT_EQ(vm_.engine->requests[0].torrentData, vm_.engine->fetched);
  EXPECT_FALSE(vm_.engine->requests[0].magnetURI.has_value());
  EXPECT_EQ(vm_.engine->requests[0].category, TorrentCategory::games);
  EXPECT_TRUE(vm_.engine->requests[0].sequentialDownload);
  EXPECT_EQ(vm_.model->toastMessage(), "Added to queue: Fresh");

  // The same road through the quick field, now failing: the field was emptied when the fetch began
  // and is not filled again, and no add sheet opens.
  vm_.engine->fetchError = "Failed to fetch .torrent (HTTP 404)";
  intake().setQuickInput("https://x.test/missing.torrent");
  intake().enqueueQuickInput();
  test::settle();
  EXPECT_EQ(vm_.model->toastMessage(), "Failed to fetch .torrent (HTTP 404)");
  EXPECT_TRUE(vm_.model->toastIsError());
  EXPECT_TRUE(intake().quickInput().empty());
  EXPECT_FALSE(addSheet().presented());
}

TEST_F(IntakeTest, DropsStopAtTheFirstMatch) {
  write(dir_ / "notes.txt");
  write(dir_ / "tool.zarnplugin");
  write(dir_ / "a.torrent");
  // The content is no archive at all, so a check that opened the file would have to reject it.
  write(dir_ / "plain.zip", "not a zip");
  // The intake only asks for an install by signal; counting the signal shows the decision without
  // installing anything.
  QSignalSpy installs(&intake(), &TorrentIntake::installPluginRequested);

  // The text file is passed over, the plug-in is the first match, and the torrent behind it is not
  // looked at any more.
  intake().handleDroppedFileURLs({url(dir_ / "notes.txt"), url(dir_ / "tool.zarnplugin"), url(dir_ / "a.torrent")});
  answered();
  EXPECT_EQ(installs.count(), 1);
  EXPECT_FALSE(addSheet().presented());

  intake().handleDroppedFileURLs({url(dir_ / "a.torrent"), url(dir_ / "tool.zarnplugin")});
  answered();
  // Still one: with the order reversed the torrent wins and the plug-in is the one ignored.
  EXPECT_EQ(installs.count(), 1);
  EXPECT_TRUE(addSheet().presented());
  EXPECT_EQ(addSheet().initialFileURL(), url(dir_ / "a.torrent"));

  // A .zip counts unopened on the plug-ins page only.
  intake().handleDroppedFileURLs({url(dir_ / "plain.zip")});
  answered();
  // On the current page the archive leads to nothing; the same drop after the switch to the
  // plug-ins page raises the count to two.
  EXPECT_EQ(installs.count(), 1);
  vm_.model->transfers()->setSelectedFilter(F::plugins);
  intake().handleDroppedFileURLs({url(dir_ / "plain.zip")});
  answered();
  EXPECT_EQ(installs.count(), 2);
}

// Tries the classification by itself first, then sends three of its kinds through the intake to
// see what becomes of them.
TEST_F(IntakeTest, DroppedTextTable) {
  write(dir_ / "b.torrent");
  const struct {
    // A web link counts as a torrent by its .torrent ending or, as in the third row, by a path
    // such as /torrent/12; an ordinary page counts as nothing.
    std::string text;
    IntakeRules::DroppedText::Kind kind;
  } cases[] = {
      {"  magnet:?xt=urn:btih:" + hex + "\n", IntakeRules::DroppedText::Kind::magnet},
      {"https://x.test/file.torrent", IntakeRules::DroppedText::Kind::remoteTorrent},
      {"HTTP://x.test/torrent/12", IntakeRules::DroppedText::Kind::remoteTorrent},
      {"https://x.test/page.html", IntakeRules::DroppedText::Kind::nothing},
      {"file://" + (dir_ / "b.torrent").string(), IntakeRules::DroppedText::Kind::fileURL},
      {"just words", IntakeRules::DroppedText::Kind::nothing},
      {"", IntakeRules::DroppedText::Kind::nothing},
  };
  for (const auto& c : cases) EXPECT_EQ(IntakeRules::classifyDroppedText(c.text).kind, c.kind) << c.text;

  intake().handleDroppedTextOrURL(QString::fromStdString("magnet:?xt=urn:btih:" + hex));
  // No wait is needed: a magnet is recognised from its text alone, while the file URL further down
  // needs a look at the disk.
  EXPECT_TRUE(addSheet().presented());
  EXPECT_EQ(addSheet().initialMagnet().toStdString(), "magnet:?xt=urn:btih:" + hex);
  // Closed so that the web page dropped next can be seen to open nothing.
  addSheet().setPresented(false);
  intake().handleDroppedTextOrURL("https://x.test/page.html");
  EXPECT_FALSE(addSheet().presented());
  intake().handleDroppedTextOrURL(QString::fromStdString("file://" + (dir_ / "b.torrent").string()));
  answered();
  EXPECT_EQ(addSheet().initialFileURL(), url(dir_ / "b.torrent"));
  // Dropped text goes straight to its road and never passes through the quick field.
  EXPECT_TRUE(intake().quickInput().empty());
}

TEST_F(IntakeTest, OpenedLinksAndPackagesWaitForTheRightPlace) {
  write(dir_ / "c.torrent");
  write(dir_ / "pkg" / "plugin.json", "{}");
  write(dir_ / "other.txt");
  QSignalSpy installs(&intake(), &TorrentIntake::installPluginRequested);

  intake().handleIncomingExternalURL(QUrl(QString::fromStdString("magnet:?xt=urn:btih:" + hex)));
  EXPECT_TRUE(addSheet().presented());
  addSheet().setPresented(false);
  // A web link handed over from outside does not open the sheet.
  intake().handleIncomingExternalURL(QUrl("https://x.test/c.torrent"));
  EXPECT_FALSE(addSheet().presented());
  intake().handleIncomingExternalURL(url(dir_ / "c.torrent"));
  EXPECT_TRUE(addSheet().presented());
  // The magnet shown earlier must not linger in a sheet now opened for a file.
  EXPECT_TRUE(addSheet().initialMagnet().isEmpty());
  intake().handleIncomingExternalURL(url(dir_ / "other.txt"));
  answered();
  // A file that is neither a torrent nor a package leaves nothing waiting for confirmation.
  EXPECT_TRUE(intake().pendingPluginPackage().isEmpty());

  // A package handed over by another program installs only after the user confirms it.
  intake().handleIncomingExternalURL(url(dir_ / "pkg"));
  answered();
  // A folder holding a plugin.json counts as a package, and the path kept is the folder itself.
  EXPECT_EQ(intake().pendingPluginPackage().toStdString(), (dir_ / "pkg").string());
  EXPECT_EQ(installs.count(), 0);
  // Cancelling must not install. Confirming is tried next with a new request, so its single signal
  // cannot stem from this one.
  intake().cancelPendingPluginPackage();
  EXPECT_EQ(installs.count(), 0);
  intake().handleIncomingExternalURL(url(dir_ / "pkg" / "plugin.json"));
  answered();
  intake().confirmPendingPluginPackage();
  ASSERT_EQ(installs.count(), 1);
  // The first argument of the first signal is the path as it was handed over: the plugin.json
  // itself, not the folder around it.
  EXPECT_EQ(installs.at(0).at(0).toString().toStdString(), (dir_ / "pkg" / "plugin.json").string());
  EXPECT_TRUE(intake().pendingPluginPackage().isEmpty());
}

// Links and files handed over while the add sheet shows are not lost: each opens in turn,
// in the order received, once the sheet before it has closed. Repeats and an empty
// request add nothing.
TEST_F(IntakeTest, LinksHandedOverWhileTheAddSheetShowsOpenInTurn) {
  write(dir_ / "c.torrent");
  const auto first = QString::fromStdString("magnet:?xt=urn:btih:" + hex);
  // Differs from the first link in its hash, since a repeat would not be queued.
  const auto second = QString::fromStdString("magnet:?xt=urn:btih:" + std::string(40, 'b'));
  intake().handleIncomingExternalURL(QUrl(first));
  ASSERT_TRUE(addSheet().presented());
  intake().handleIncomingExternalURL(QUrl(second));
  intake().handleIncomingExternalURL(url(dir_ / "c.torrent"));
  intake().handleIncomingExternalURL(QUrl(first));   // the one showing
  intake().handleIncomingExternalURL(QUrl(second));  // waiting already
  intake().openAddSheet({}, {});                     // the menu's empty sheet: it shows
  // None of the five later requests replaces what the user is looking at.
  EXPECT_EQ(addSheet().initialMagnet(), first);
  // The second magnet and the file wait; the two repeats and the empty request were dropped.
  EXPECT_EQ(addSheet().waiting(), 2u);

  struct Shown {
    QString magnet;
    QUrl file;
  };
  // Each entry fills one field and leaves the other empty, so the checks also catch a magnet
  // carried over into the file's sheet, which comes second.
  for (const auto& next : {Shown{second, {}}, Shown{{}, url(dir_ / "c.torrent")}}) {
    addSheet().setPresented(false);
    // The next sheet opens through the event loop after the close, not inside setPresented, hence
    // the wait.
    ASSERT_TRUE(test::processEventsUntil([&] { return addSheet().presented(); }));
    EXPECT_EQ(addSheet().initialMagnet(), next.magnet);
    EXPECT_EQ(addSheet().initialFileURL(), next.file);
  }
  addSheet().setPresented(false);
  // Gives a wrongly kept request time to appear before the queue is declared empty.
  test::settle();
  EXPECT_FALSE(addSheet().presented());
  EXPECT_EQ(addSheet().waiting(), 0u);
}

// A slow disk holds the blocking pool, never the Qt thread: while every pool thread is
// held, each road that looks at the disk or the interfaces returns at once and answers
// nothing yet, and the event loop turns on; released, it answers. The file is there, so
// each road ends in what it does for a file found.
TEST_F(IntakeTest, LooksAtTheDiskAndTheInterfacesNeverHoldTheQtThread) {
  write(dir_ / "held.torrent");
  write(dir_ / "pkg" / "plugin.json", "{}");
  auto* settings = vm_.model->feature<TorrentSettingsModel>();
  // The settings model may still be looking at the system after its start. That has to end before
  // the pool is held, or its late result could mix with the one a road below asks for.
  ASSERT_TRUE(test::processEventsUntil([&] { return !settings->isLookingAtTheSystem(); }));
  const auto sheet = [&] { return addSheet().presented(); };
  // The recording opener notes what would have been opened or shown, so an entry there is the
  // answer of the last three roads.
  const auto shown = [&] { return !opener_->calls.empty(); };
  // Save folder and name together point at the file written above, so the commands find it on the
  // disk.
  auto torrent = test::torrent("held", TorrentStatus::seeding, "held.torrent");
  torrent.saveDirectoryPath = dir_.path().string();
  TorrentFileState file;
  file.pathComponents = {"held.torrent"};
  auto* inspector = vm_.model->feature<TorrentInspectorActions>();
  bool panelStart = false;
  // A road is an action to start on the Qt thread and a condition that turns true once its result
  // is visible; the loop below treats all of them alike.
  const struct {
    const char* road;
    std::function<void()> act;
    std::function<bool()> answered;
  } cases[] = {
      {"typed path",
       [&] {
         intake().setQuickInput((dir_ / "held.torrent").string());
         intake().enqueueQuickInput();
       },
       sheet},
      {"dropped file", [&] { intake().handleDroppedFileURLs({url(dir_ / "held.torrent")}); }, sheet},
      {"dropped file URL",
       [&] { intake().handleDroppedTextOrURL(QString::fromStdString("file://" + (dir_ / "held.torrent").string())); },
       sheet},
      {"package opened by another program", [&] { intake().handleIncomingExternalURL(url(dir_ / "pkg")); },
       [&] { return !intake().pendingPluginPackage().isEmpty(); }},
      {"interface rescan", [&] { settings->refreshNetworkInterfaces(true); },
       [&] { return settings->networkInterfacesFeedbackRecord().has_value(); }},
      {"start at login", [&] { settings->requestLaunchAtLogin(true); }, [&] { return settings->launchAtLogin(); }},
      {"panel's start folder",
       [&] { intake().findPanelStartFolder(&intake(), [&](const QUrl&) { panelStart = true; }); },
       [&] { return panelStart; }},
      {"torrent revealed", [&] { vm_.model->commands()->revealInFinder(torrent); }, shown},
      {"downloaded file opened", [&] { inspector->openDownloadedFile(torrent, file); }, shown},
      {"downloaded file revealed", [&] { inspector->revealFileInFinder(torrent, file); }, shown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.road);
    // Forgets what the road before it opened, or the condition would be true from the start.
    opener_->calls.clear();
    // The condition must be false before the action, otherwise its turning true afterwards would
    // prove nothing.
    ASSERT_FALSE(c.answered());
    {
      // From here to the end of the block no pool thread is free, so a road that needs the disk
      // cannot finish.
      test::BlockingPoolHold hold;
      c.act();
      int turns = 0;
      QTimer ticker;
      QObject::connect(&ticker, &QTimer::timeout, [&] { ++turns; });
      ticker.start(10);
      // Five ticks of a 10 ms timer mean the event loop ran for some 50 ms while the pool was
      // held. A blocked Qt thread would never tick, and an answer given too early has time to
      // show.
      EXPECT_TRUE(test::processEventsUntil([&] { return turns >= 5; }));
      EXPECT_FALSE(c.answered());
    }
    // The hold is gone, so the look that was waiting runs and its answer comes in.
    EXPECT_TRUE(test::processEventsUntil(c.answered));
    // Several roads end in the add sheet, and it has to be closed for the next one to start from
    // false.
    addSheet().setPresented(false);
  }
  // The list was cleared for each road, so this is what the last one left: a single request to
  // show the file.
  EXPECT_EQ(opener_->calls, std::vector<std::string>{"show " + (dir_ / "held.torrent").string()});
}

// Puts text on the real clipboard, with extra formats as marks beside it whose content is a mere
// filler. The clipboard takes ownership of the data, so it is not deleted here; settling lets the
// change reach the watchers.
void copy(const QString& text, const QStringList& extraFormats = {}) {
  auto* data = new QMimeData;
  data->setText(text);
  for (const auto& format : extraFormats) data->setData(format, "secret");
  QGuiApplication::clipboard()->setMimeData(data);
  test::settle();
}

// Every open and folder panel starts in the download folder; while that folder is missing, in home.
TEST_F(IntakeTest, PanelsStartInTheDownloadFolderOrHome) {
  // The folder is named but not created yet, which makes the first question below the
  // missing-folder case.
  const auto downloads = dir_.path() / "Downloads";
  auto settings = vm_.model->settings();
  settings.defaultSaveDirectoryPath = downloads.string();
  vm_.model->publishSettings(settings);
  // Asks and waits for the answer, since the folder is looked at off the Qt thread. If none comes,
  // the empty URL fails the caller's comparison too.
  auto startFolder = [&] {
    std::optional<QUrl> found;
    intake().findPanelStartFolder(&intake(), [&found](const QUrl& folder) { found = folder; });
    EXPECT_TRUE(test::processEventsUntil([&] { return found.has_value(); }));
    return found.value_or(QUrl());
  };
  EXPECT_EQ(startFolder(), QUrl::fromLocalFile(QDir::homePath()));
  std::filesystem::create_directories(downloads);
  // Asked again after the folder appeared, the answer changes: the disk is looked at anew for each
  // question.
  EXPECT_EQ(startFolder(), url(downloads));
  // A panel gone before the answer gets nothing.
  bool found = false;
  {
    // Dies at the end of the block before any event is processed, so the answer has no one left to
    // go to.
    QObject asker;
    intake().findPanelStartFolder(&asker, [&found](const QUrl&) { found = true; });
  }
  answered();
  EXPECT_FALSE(found);
}

// The poll's read may wait at the engine for long: a copy is looked at on its own change.
TEST(ClipboardWatch, ACopiedMagnetIsOfferedWithoutAPoll) {
  test::TempHome home;
  test::FedViewModel vm;
  vm.start();
  // Remembered so that the last check can prove that no telemetry was requested between the copy
  // and the offer.
  const auto polls = vm.engine->telemetryRequests;
  const auto link = "magnet:?xt=urn:btih:" + QString(40, '7');
  copy(link);
  EXPECT_EQ(vm.model->intake()->detectedClipboardMagnetText(), link);
  EXPECT_EQ(vm.engine->telemetryRequests, polls);
}

// Walks one running program through the life of an offer: found, accepted, copied again, withheld,
// switched off and on, and dismissed. The steps build on each other, so their order matters.
TEST(ClipboardWatch, OffersEachCopiedMagnetOnceAndNeverConcealedOnes) {
  test::TempHome home;
  const auto link = QString::fromStdString("magnet:?xt=urn:btih:" + hex);
  copy(link);  // there before the program starts: never offered
  test::FedViewModel vm;
  auto queued = test::torrent("q", TorrentStatus::paused);
  // Forty times f, the same hash as the last magnet in the table below, which makes that one a
  // torrent already in the queue.
  queued.infoHashHex = "ffffffffffffffffffffffffffffffffffffffff";
  vm.engine->telemetry.torrents = {queued};
  vm.start();
  auto& intake = *vm.model->intake();
  // Moves the view model's time on by six seconds, so a poll's work happens without the test
  // waiting for it.
  auto poll = [&] { vm.advance(6000ms); };
  poll();
  EXPECT_FALSE(intake.detectedClipboardMagnet());

  // The spaces and the line break are trimmed, so the link is offered in its plain form.
  copy("  " + link + "\n");
  poll();
  EXPECT_EQ(intake.detectedClipboardMagnetText(), link);
  // Accepting withdraws the offer and opens the add sheet with the link filled in.
  intake.acceptDetectedClipboardMagnet();
  EXPECT_FALSE(intake.detectedClipboardMagnet());
  EXPECT_TRUE(vm.model->feature<AddTorrentSheetPresentation>()->presented());
  EXPECT_EQ(vm.model->feature<AddTorrentSheetPresentation>()->initialMagnet(), link);
  copy(link);  // the same link again: taken already
  poll();
  EXPECT_FALSE(intake.detectedClipboardMagnet());

  // The first five rows are magnets carrying a format that marks the content as hidden, passing or
  // generated, or as a password manager's. Each has its own hash, so none can be withheld merely
  // as a link seen before.
  const struct {
    QString text;
    QStringList formats;
  } never[] = {
      {"magnet:?xt=urn:btih:" + QString(40, 'a'), {"org.nspasteboard.ConcealedType"}},
      {"magnet:?xt=urn:btih:" + QString(40, 'b'), {"org.nspasteboard.TransientType"}},
      {"magnet:?xt=urn:btih:" + QString(40, 'c'), {"org.nspasteboard.AutoGeneratedType"}},
      {"magnet:?xt=urn:btih:" + QString(40, 'd'), {"com.agilebits.onepassword"}},
      {"magnet:?xt=urn:btih:" + QString(40, 'e'), {"x-kde-passwordManagerHint"}},
      {"magnet:?xt=urn:btih:" + QString(40, 'f'), {}},  // already queued
      {"not a magnet", {}},
  };
  for (const auto& c : never) {
    copy(c.text, c.formats);
    poll();
    EXPECT_FALSE(intake.detectedClipboardMagnet()) << c.text.toStdString();
  }

  // Off: nothing is looked at; on again, the change made meanwhile is judged once.
  auto settings = vm.model->settings();
  settings.monitorClipboardForMagnets = false;
  vm.model->publishSettings(settings);
  const auto other = "magnet:?xt=urn:btih:" + QString(40, '9');
  // Copied while the watch is off, and a poll passes without an offer; the link stays on the
  // clipboard for the moment the setting returns.
  copy(other);
  poll();
  EXPECT_FALSE(intake.detectedClipboardMagnet());
  settings.monitorClipboardForMagnets = true;
  vm.model->publishSettings(settings);
  poll();
  // No new copy was made since the setting came back, so the offer comes from looking at what the
  // clipboard still holds.
  EXPECT_EQ(intake.detectedClipboardMagnetText(), other);
  intake.dismissDetectedClipboardMagnet();
  // The dismissed link is remembered; it is still on the clipboard at the next poll, which must
  // not offer it again.
  EXPECT_EQ(intake.dismissedClipboardMagnet(), std::optional<std::string>(other.toStdString()));
  poll();
  EXPECT_FALSE(intake.detectedClipboardMagnet());
}

}  // namespace
}  // namespace zarn
