// The inspector, catalogue, RSS, plug-in and exit-IP actions against real things: the
// engine in a temporary home, opentracker, nginx (catalogue with ETags, feeds, the exit
// address service), microsocks, a stand-in nmcli and the stand-in file manager.

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QUrl>

#include <fstream>
#include <sstream>

#include "ZarnTorrent/Common/DesktopOpener.h"
#include "ZarnTorrent/Common/EngineGateway.h"
#include "ZarnTorrent/Common/TorrentCommands.h"
#include "ZarnTorrent/Features/Inspector/TorrentInspectorActions.h"
#include "ZarnTorrent/Features/Plugins/TorrentPluginsModel.h"
#include "ZarnTorrent/Features/RSS/TorrentRSSModel.h"
#include "ZarnTorrent/Common/TorrentSearchModel.h"
#include "ZarnTorrent/Common/TorrentTransferList.h"
#include "ZarnTorrentCore/Engine/EngineAPI.h"
#include "ZarnTorrentCore/Engine/TorrentEngine.h"
#include "ZarnTorrentCore/Plugins/TorrentPluginManager.h"
#include "tests/ZarnTorrent/Common/ViewModelTestSupport.h"
#include "tests/ZarnTorrentCore/support/PeerConnectionSupport.h"
#include "tests/ZarnTorrentCore/support/StorageFixtures.h"
#include "tests/ZarnTorrentCore/support/SwarmSessionFixtures.h"
#include "tests/support/DBusTestSupport.h"
#include "tests/support/NetworkServers.h"
#include "tests/support/SessionBus.h"
#include "ZarnTorrent/Features/FeatureSet.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Creates missing parent folders and replaces the whole file, so a test can call it again on the
// same path to change what a running server hands out.
void writeFileText(const fs::path& path, const std::string& text, bool executable = false) {
  fs::create_directories(path.parent_path());
  // The unnamed stream is closed at the end of this statement. The text is therefore on disk
  // before the mode changes, and a script is no longer open for writing when something runs it,
  // which Linux would refuse.
  std::ofstream(path, std::ios::binary) << text;
  // This replaces the mode instead of adding to it: the owner may read, write and run, while group
  // and others may only read.
  if (executable) fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

// A file that does not exist gives an empty string, not an error, so a wait can poll a log before
// the script that writes it has run.
std::string fileText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

using test::RecordingOpener;

// Each test starts the engine and view model itself through startViewModel, not in SetUp, because
// servers, scripts and PATH must be in place first and their addresses go into the settings.
class ActionModelsEndToEnd : public ::testing::Test {
 protected:
  void startViewModel(std::function<void(TorrentSettings&)> adjust = {}, std::shared_ptr<DesktopOpener> opener = {}) {
    auto options = test::quietEngineOptions(dir_ / "downloads", adjust);
    runtime_ = EngineRuntime::launch(std::move(options));
    TorrentViewModelServices services;
    services.engine = std::make_shared<EngineGateway>(*runtime_, std::vector<fs::path>{dir_ / "bin"});
    // Without an opener of its own, a test gets the recording one, whose calls it can read
    // afterwards through opener_.
    services.opener = opener ? std::move(opener) : opener_;
    services.windowVisible = [] { return false; };
    services.observeWake = false;
    services.observeDataChanges = false;
    model_ = std::make_unique<TorrentViewModel>(std::move(services));
    makeFeatureModels(*model_);
    model_->setLanguage(ZarnLanguage::en);
    // Keeps every message that is visible when the signal fires. Changes that leave the toast
    // hidden are skipped, so hiding one does not count as a second showing.
    QObject::connect(model_.get(), &TorrentViewModel::toastChanged, [this] {
      if (model_->toastVisible()) toasts_.push_back(model_->toastMessage().toStdString());
    });
    // Answers a folder request at once, in place of a dialog. pickedFolder_ is read when the
    // request arrives, so a test must set it before it starts a move.
    QObject::connect(model_.get(), &TorrentViewModel::directoryPickerRequested,
                     model_.get(), [this](int request, const QString&) {
                       model_->directoryPicked(
                           request, QUrl::fromLocalFile(QString::fromStdString(pickedFolder_.string())));
                     });
    model_->start();
    // Waits for the first published telemetry, so that a test does not begin with a model that has
    // heard nothing from the engine.
    ASSERT_TRUE(test::processEventsUntil([&] { return model_->publishedTelemetryCount() >= 1; }));
  }

  // The view model is shut down before the engine it calls is stopped. Both checks are needed
  // because a skipped test reaches this point without having started either.
  void TearDown() override {
    if (model_) model_->prepareForShutdown();
    if (runtime_) runtime_->stop();
  }

  // Counts exact, whole messages since the model started. Comparing the count with 1 is how the
  // tests show that a second press did not run the action twice.
  int toastCount(const std::string& text) const {
    return static_cast<int>(std::count(toasts_.begin(), toasts_.end(), text));
  }
  // Returns at once if the message was ever shown before. To wait for a repeat of the same text,
  // compare toastCount with the expected number instead.
  bool waitForToast(const std::string& text) {
    return test::processEventsUntil([&] { return toastCount(text) > 0; });
  }

  // Polls the engine's telemetry until `done` holds. A new refresh is asked only once the last
  // one has answered: asking on every pass floods a slow (sanitized, loaded) engine with
  // snapshot requests that queue ahead of the work being waited for.
  bool waitForTelemetry(const std::function<bool()>& done) {
    // The flag is shared with the callback because an answer may arrive after this function has
    // timed out and returned. It starts as true so that the first pass sends a request.
    auto answered = std::make_shared<bool>(true);
    return test::processEventsUntil([&] {
      if (*answered) {
        *answered = false;
        model_->refreshTelemetryNow([answered] { *answered = true; });
      }
      // Checked on every pass, also while a refresh is still out, so telemetry the model already
      // holds can end the wait.
      return done();
    });
  }

  // Adds `sample` with its files already in the download folder; returns the snapshot once the
  // telemetry shows it.
  std::optional<TorrentSnapshot> addPresent(const test::SampleTorrent& sample, std::vector<std::string> trackers = {}) {
    // The files must be there before the add, so that the engine's check of the download folder
    // finds them.
    test::writeSampleFiles(sample, dir_ / "downloads");
    AddTorrentRequest request;
    std::vector<std::vector<std::string>> tiers;
    // All trackers share a single tier. With none given, the list of tiers stays empty instead of
    // holding an empty tier.
    if (!trackers.empty()) tiers.push_back(trackers);
    // The torrent is rebuilt from the raw info dictionary with the trackers beside it. The info
    // hash covers only that dictionary, so it stays equal to the sample's, and the search below
    // depends on that.
    auto metainfo = TorrentMetainfo::parseInfoDictionary(sample.metainfo->rawInfoData, tiers, {});
    request.torrentData = metainfo.serializedTorrentData();
    request.saveDirectory = dir_ / "downloads";
    // Shared with the error callback for the same reason as the flag in waitForTelemetry: it may
    // run after this function has returned.
    auto addError = std::make_shared<std::optional<std::string>>();
    model_->engine()
        .call(&TorrentEngineAPI::addTorrent, std::move(request))
        .then([](TorrentSnapshot) {}, [addError](std::string e) { *addError = e; });
    const auto hash = sample.metainfo->infoHash.hexString();
    std::optional<TorrentSnapshot> found;
    waitForTelemetry([&] {
      for (const auto& t : model_->telemetry().torrents) {
        // A torrent still being checked is passed over, so the returned snapshot shows its state
        // after the check of the files on disk.
        if (t.infoHashHex == hash && t.status != TorrentStatus::checking) found = t;
      }
      // A refused add ends the wait early, and its error text then appears in the failure message
      // instead of a bare timeout.
      return found.has_value() || addError->has_value();
    });
    // Records a failure without stopping the test, so callers still have to assert that the result
    // holds a value.
    if (!found) ADD_FAILURE() << "the add of " << hash << " was not shown: " << addError->value_or("no error");
    return found;
  }

  // Looks the torrent up in the latest telemetry. Snapshots returned earlier are copies that do
  // not follow the engine, so tests call this again whenever they need the present status, files
  // or flags.
  std::optional<TorrentSnapshot> current(const std::string& id) const {
    for (const auto& t : model_->telemetry().torrents) {
      if (t.id == id) return t;
    }
    return std::nullopt;
  }

  // Members are destroyed from the bottom up: the model goes before the engine runtime it uses,
  // and the temporary folders go after both. Keep that order when adding members.
  test::TempHome home_;
  test::TempDir dir_;
  std::shared_ptr<RecordingOpener> opener_ = std::make_shared<RecordingOpener>();
  fs::path pickedFolder_;
  std::unique_ptr<EngineRuntime> runtime_;
  std::unique_ptr<TorrentViewModel> model_;
  std::vector<std::string> toasts_;
};

// The sample has three pieces of 16384 bytes. One damaged piece leaves two valid, and 2/3 gives
// the 66.7% in the expected headline.
TEST_F(ActionModelsEndToEnd, RecheckFindsAFlippedByteAndAMoveLandsTheFiles) {
  startViewModel();
  auto sample = test::makeSampleTorrent("vm-recheck.bin", {{{"vm-recheck.bin"}, 3 * 16384}}, 16384, false, 7);
  auto added = addPresent(sample);
  ASSERT_TRUE(added);
  {
    // Opening for both reading and writing keeps the existing content; opening for output alone
    // would truncate the file and damage every piece.
    std::fstream file(dir_ / "downloads" / "vm-recheck.bin", std::ios::in | std::ios::out | std::ios::binary);
    // Offset 16484 lies in the second piece, which spans 16384 to 32767, so the first and third
    // pieces stay valid.
    file.seekp(16384 + 100);
    // XOR with a nonzero value always yields a different byte, whereas a fixed replacement might
    // happen to equal the original.
    char byte = static_cast<char>(sample.content[16384 + 100] ^ 0x5a);
    file.write(&byte, 1);
  }
  auto* commands = model_->commands();
  commands->forceRecheck(*added);
  commands->forceRecheck(*added);  // a second press while the first runs only says so
  EXPECT_EQ(model_->toastMessage().toStdString(), "A recheck of this torrent is already running");
  // The refused second press must leave the running feedback of the first in place; only the toast
  // speaks of the repeat.
  EXPECT_EQ(commands->recheckFeedbackFor(added->id)->headline, "Verifying SHA-1 piece integrity (3 pieces)…");
  const std::string r4 = "Integrity check done — 2/3 pieces valid (66.7%)";
  ASSERT_TRUE(waitForToast(r4));
  EXPECT_FALSE(commands->isRechecking(added->id));
  const auto feedback = *commands->recheckFeedbackFor(added->id);
  EXPECT_EQ(feedback.tone, ActionFeedbackTone::unchanged);
  EXPECT_EQ(feedback.steps.at(0).label, "2/3 SHA-1");
  // The condition is never true, so this just runs the event loop for 300 ms and gives a wrongly
  // started second recheck time to show its toast.
  test::processEventsUntil([] { return false; }, 300ms);
  EXPECT_EQ(toastCount(r4), 1) << "one recheck ran";

  // Set ahead of the move because the picker connection in startViewModel answers with this folder
  // as soon as it is asked.
  pickedFolder_ = dir_ / "moved";
  fs::create_directories(pickedFolder_);
  commands->moveTorrentStorage(*current(added->id));
  commands->moveTorrentStorage(*current(added->id));
  // Feedback may be absent at first and then running, so the wait ends only on a final tone,
  // whether success or not. The checks below tell which.
  ASSERT_TRUE(test::processEventsUntil([&] {
    auto f = commands->storageMoveFeedbackFor(added->id);
    return f && f->tone != ActionFeedbackTone::running;
  }));
  const auto moved = *commands->storageMoveFeedbackFor(added->id);
  EXPECT_EQ(moved.tone, ActionFeedbackTone::success) << moved.headline << " " << moved.detail.value_or("");
  // rfind with position 0 is a prefix test. Together with the ends_with check it fixes both ends
  // of the headline and leaves the text inside the brackets open.
  EXPECT_EQ(moved.headline.rfind("Moved 1 file(s) (", 0), 0u) << moved.headline;
  EXPECT_TRUE(moved.headline.ends_with(") to moved")) << moved.headline;
  EXPECT_TRUE(fs::exists(dir_ / "moved" / "vm-recheck.bin"));
  EXPECT_FALSE(fs::exists(dir_ / "downloads" / "vm-recheck.bin"));
  EXPECT_EQ(toastCount(moved.headline), 1);
}

TEST_F(ActionModelsEndToEnd, ReannounceReachesOpentrackerAndATrackerlessTorrentSaysSo) {
  if (!test::haveProgram("opentracker")) GTEST_SKIP() << "no opentracker";
  auto sample = test::makeSampleTorrent("vm-announce.bin", {{{"vm-announce.bin"}, 20000}}, 16384, false, 8);
  auto lonely = test::makeSampleTorrent("vm-lonely.bin", {{{"vm-lonely.bin"}, 20000}}, 16384, false, 9);
  // The tracker has to run before addPresent, because its announce address is written into the
  // torrent.
  test::OpenTrackerServer tracker({sample.metainfo->infoHash.hexString()});
  startViewModel();
  auto added = addPresent(sample, {tracker.httpAnnounceURL()});
  auto trackerless = addPresent(lonely);
  ASSERT_TRUE(added && trackerless);
  auto* commands = model_->commands();
  commands->forceReannounce(*added);
  commands->forceReannounce(*added);
  EXPECT_EQ(commands->reannounceFeedbackFor(added->id)->headline, "Reannouncing to 1 tracker(s) + DHT/LSD…");
  // This relies on forceReannounce marking the torrent as busy before it returns. If it did so
  // later, the wait would end at once and the running feedback would be read as the outcome.
  ASSERT_TRUE(test::processEventsUntil([&] { return !commands->isReannouncing(added->id); }));
  const auto outcome = *commands->reannounceFeedbackFor(added->id);
  // Only the tracker count is fixed; what follows the dot is left open.
  EXPECT_EQ(outcome.headline.rfind("1/1 trackers responded · ", 0), 0u) << outcome.headline;
  EXPECT_EQ(outcome.steps.at(0).label, "1/1 OK");
  EXPECT_EQ(toastCount(outcome.headline), 1);

  // With no tracker to ask, the action still finishes and reports an unchanged result, not a
  // failure.
  commands->forceReannounce(*trackerless);
  ASSERT_TRUE(test::processEventsUntil([&] { return !commands->isReannouncing(trackerless->id); }));
  EXPECT_EQ(commands->reannounceFeedbackFor(trackerless->id)->headline, "No trackers responded (0 peers discovered)");
  EXPECT_EQ(commands->reannounceFeedbackFor(trackerless->id)->tone, ActionFeedbackTone::unchanged);
}

TEST_F(ActionModelsEndToEnd, DownloadedProgramsAreShownNeverRun) {
  if (!test::PrivateSessionBus::available()) GTEST_SKIP() << "no dbus-daemon";
  // The private bus comes first: the file manager connects to its address, and the opener is
  // created later, once both are there.
  test::PrivateSessionBus bus;
  test::FakeFileManager fileManager(bus.address());
  // A stand-in for the desktop's opener that notes what it was asked to open.
  const auto opened = dir_ / "opened.log";
  // The script appends its first argument as one line, so the log holds one line for each time it
  // was started.
  writeFileText(dir_ / "bin" / "xdg-open", "#!/bin/sh\necho \"$1\" >> " + opened.string() + "\n", true);
  test::ScopedEnv path("PATH", (dir_ / "bin").string() + ":" + std::getenv("PATH"));
  startViewModel({}, std::make_shared<FreedesktopOpener>());
  // Three files should count as programs, each for its own reason: a script name, a desktop entry,
  // and a bare name that gets execute permission below. The text file is the contrast.
  auto sample = test::makeSampleTorrent("kit", {{{"run.sh"}, 1000}, {{"app.desktop"}, 1000}, {{"tool"}, 1000},
                                                {{"notes.txt"}, 1000}},
                                        16384, true, 10);
  auto added = addPresent(sample);
  ASSERT_TRUE(added);
  // The name "tool" says nothing about its kind, so the execute permission is what sets it apart
  // from plain data.
  fs::permissions(dir_ / "downloads" / "kit" / "tool", fs::perms::owner_all);
  auto* inspector = model_->feature<TorrentInspectorActions>();
  auto* commands = model_->commands();
  for (const auto& file : added->files) inspector->openDownloadedFile(*added, file);
  const auto folder = "file://" + (dir_ / "downloads" / "kit").string();
  // Four files are opened but three calls are awaited, because the text file goes to xdg-open and
  // not to the file manager.
  ASSERT_TRUE(test::processEventsUntil([&] { return fileManager.calls().size() >= 3; }));
  // The shell creates the log before it writes the line: wait for the line itself.
  ASSERT_TRUE(test::processEventsUntil([&] { return fs::exists(opened) && fileText(opened).ends_with("\n"); }));
  auto shown = fileManager.calls();
  // Calls may arrive in any order, so they are sorted to match the alphabetical list below.
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(shown, (std::vector<std::string>{"ShowItems " + folder + "/app.desktop", "ShowItems " + folder + "/run.sh",
                                             "ShowItems " + folder + "/tool"}));
  // Comparing the entire log also proves that none of the three programs was handed to xdg-open.
  EXPECT_EQ(fileText(opened), (dir_ / "downloads" / "kit" / "notes.txt").string() + "\n") << "only the text is opened";

  // A name that climbs out of the save folder shows the save folder itself.
  fs::create_directories(dir_.path().parent_path() / "x");
  // Only this copy of the snapshot is altered; the torrent in the engine keeps its real name and
  // folder.
  auto climbing = *added;
  climbing.name = "../x";
  climbing.saveDirectoryPath = (dir_ / "downloads").string();
  commands->revealInFinder(climbing);
  // ShowFolders opens the folder itself, whereas ShowItems, expected for the ordinary torrent
  // below, shows an item within its parent.
  const auto expected = "ShowFolders file://" + (dir_ / "downloads").string();
  EXPECT_TRUE(test::processEventsUntil([&] {
    auto calls = fileManager.calls();
    // Searches the entire record, because the earlier ShowItems calls are still in it.
    return std::find(calls.begin(), calls.end(), expected) != calls.end();
  }));
  commands->revealInFinder(*added);
  EXPECT_TRUE(test::processEventsUntil([&] {
    auto calls = fileManager.calls();
    return std::find(calls.begin(), calls.end(), "ShowItems " + folder) != calls.end();
  }));
}

// Builds a catalogue with the given number of providers and a single item. With providers = 2 the
// list holds cat-0 and cat-1, and the comma is written before every entry but the first.
std::string catalogJSON(const std::string& version, int providers) {
  std::string list;
  for (int i = 0; i < providers; ++i) {
    list += std::string(i ? "," : "") + R"({"id":"cat-)" + std::to_string(i) + R"(","name":"Feed )" + std::to_string(i) +
            R"(","kind":"rssFeed","endpointTemplate":"http://127.0.0.1:9/rss"})";
  }
  return R"({"catalogVersion":")" + version + R"(","ttlSeconds":3600,"providers":[)" + list +
         R"(],"items":[{"id":"one","title":"Debian netinst","downloadURL":"magnet:?xt=urn:btih:)" +
         std::string(40, 'a') + R"("}]})";
}

TEST_F(ActionModelsEndToEnd, AForcedSyncFetchesAndShowsTheChangeAfterTheDocumentChanges) {
  if (!test::haveProgram("nginx")) GTEST_SKIP() << "no nginx";
  test::TempDir site;
  writeFileText(site / "discover.json", catalogJSON("1", 1));
  test::NginxServer nginx(site.path());
  // The server must already be running here, because its base address goes into the settings
  // before the engine starts.
  startViewModel([&](TorrentSettings& s) { s.discoverCatalogURL = nginx.baseURL() + "/discover.json"; });
  auto* search = model_->search();
  search->syncDiscoverCatalogNow(true);
  ASSERT_TRUE(test::processEventsUntil([&] { return !search->isSyncingCatalog(); }));
  ASSERT_TRUE(search->catalogSyncFeedbackRecord());
  // Only the beginning is compared, since a first sync may add a suffix about changes. The repeat
  // below is compared in full because it must have none.
  EXPECT_EQ(search->catalogSyncFeedbackRecord()->headline.rfind("Updated to Halvorn catalog v1", 0), 0u)
      << search->catalogSyncFeedbackRecord()->headline;
  EXPECT_EQ(search->catalogSyncFeedbackRecord()->steps.at(0).label, "JSON (127.0.0.1)");

  // A forced sync always fetches (the store sends no entity tag then): the same document
  // again is applied anew, with no change suffix. A second press while it runs does nothing.
  const std::string updatedToast = "Updated Halvorn catalog v1: 1 engines · 1 picks";
  ASSERT_TRUE(waitForToast(updatedToast));
  search->syncDiscoverCatalogNow(true);
  search->syncDiscoverCatalogNow(true);
  // The first sync already recorded this toast, so waitForToast would return at once. The wait is
  // for the second showing and for the sync to be over.
  ASSERT_TRUE(test::processEventsUntil([&] { return toastCount(updatedToast) == 2 && !search->isSyncingCatalog(); }))
      << ::testing::PrintToString(toasts_);
  EXPECT_EQ(search->catalogSyncFeedbackRecord()->headline, "Updated to Halvorn catalog v1");
  test::processEventsUntil([] { return false; }, 300ms);
  EXPECT_EQ(toastCount(updatedToast), 2) << "the second press ran no sync";

  // Going from one provider to three gives the "+2" in the headline, while the toast reports the
  // total of 3. The single item leaves the picks at 1.
  writeFileText(site / "discover.json", catalogJSON("2", 3));
  // Switched before the sync starts, so that both its toast and its feedback come out in Turkish.
  model_->setLanguage(ZarnLanguage::tr);
  search->syncDiscoverCatalogNow(true);
  ASSERT_TRUE(waitForToast("Halvorn kataloğu güncellendi v2: 3 motor · 1 seçki"));
  EXPECT_EQ(search->catalogSyncFeedbackRecord()->headline, "Halvorn kataloğu güncellendi — v2 (+2 motor)");
  EXPECT_EQ(search->discoverResults().size(), 1u) << "with no query the catalogue rows are shown";
}

TEST_F(ActionModelsEndToEnd, AnRSSCheckQueuesAMatchAndShowsTheFailingFeed) {
  if (!test::haveProgram("nginx")) GTEST_SKIP() << "no nginx";
  test::TempDir site;
  const auto hash = std::string(40, 'c');
  // The first title matches the rule's pattern and the second does not. The ampersand in the link
  // is escaped because a bare one would make the XML malformed.
  writeFileText(site / "feed.xml", "<?xml version=\"1.0\"?>\n<rss version=\"2.0\"><channel><title>f</title>"
                               "<item><title>Ubuntu 24.04 Desktop</title><link>magnet:?xt=urn:btih:" +
                                   hash + "&amp;dn=ubuntu</link><guid>u1</guid></item>"
                                          "<item><title>Other</title><link>magnet:?xt=urn:btih:" +
                                   std::string(40, 'd') + "</link><guid>o1</guid></item></channel></rss>\n");
  test::NginxServer nginx(site.path());
  startViewModel([&](TorrentSettings& s) {
    RSSFeedRule good;
    good.id = "good";
    good.name = "Distros";
    good.feedURL = nginx.baseURL() + "/feed.xml";
    good.includePattern = "Ubuntu";
    good.autoDownload = true;
    // Copied from the good rule, so the pattern and automatic download are the same and only the
    // address makes this one fail: the site has no missing.xml.
    RSSFeedRule bad = good;
    bad.id = "bad";
    bad.name = "Gone";
    bad.feedURL = nginx.baseURL() + "/missing.xml";
    s.rssRules = {good, bad};
  });
  auto* rss = model_->feature<TorrentRSSModel>();
  rss->checkRSSFeedsNow();
  // Read before the event loop runs again, so this is the running feedback with one step per rule,
  // in the order of the settings.
  EXPECT_EQ(rss->rssCheckFeedback()->headline, "Scanning 2 active RSS/Atom feed(s) & applying regex rules…");
  EXPECT_EQ(rss->rssCheckFeedback()->steps.at(1).label, "2/2 Gone");
  ASSERT_TRUE(test::processEventsUntil([&] { return !rss->isCheckingRSS(); }));
  const auto outcome = *rss->rssCheckFeedback();
  // The failing feed still counts as scanned. It turns the tone into a warning but does not hold
  // back the match from the other feed.
  EXPECT_EQ(outcome.headline, "Scanned 2 feed(s): 1 match(es) · 1 auto-queued");
  EXPECT_EQ(outcome.tone, ActionFeedbackTone::warning);
  ASSERT_EQ(outcome.steps.size(), 2u);
  EXPECT_EQ(outcome.steps[0].label, "Distros (1)");
  EXPECT_EQ(outcome.steps[1].state, ActionStepState::failed);
  // The feed's name comes first and the error text after it is left open, since its wording
  // depends on the failure.
  EXPECT_EQ(outcome.steps[1].label.rfind("Gone: ", 0), 0u) << outcome.steps[1].label;
  EXPECT_EQ(rss->rssPreviewItems().size(), 1u);
  EXPECT_TRUE(waitForTelemetry([&] {
    for (const auto& t : model_->telemetry().torrents) {
      if (t.infoHashHex == hash) return true;
    }
    return false;
  })) << "the match was queued";
  // The engine's record of each rule is shown.
  ASSERT_TRUE(test::processEventsUntil([&] { return model_->settings().rssRules.at(1).lastError.has_value(); }));
}

TEST_F(ActionModelsEndToEnd, TheExitIPCheckThroughMicrosocksShowsTheAddressAndVPNSwitchesReachNmcli) {
  if (!test::haveProgram("nginx") || !test::haveProgram("microsocks")) GTEST_SKIP() << "no nginx or microsocks";
  test::TempDir site;
  // The service answers with a trailing newline, while the step label expected below has none, so
  // the answer must be trimmed.
  writeFileText(site / "ip", "198.51.100.23\n");
  test::NginxServer nginx(site.path());
  test::SocksServer socks;
  // The stand-in nmcli lists one connected VPN and notes every switch.
  const auto switches = dir_ / "nmcli.log";
  // A call containing "connection show" gets one line of name, type and state. Any other call is
  // appended to the log, which is how the test sees that a switch reached the tool.
  writeFileText(dir_ / "bin" / "nmcli",
            "#!/bin/sh\ncase \"$*\" in\n  *\"connection show\"*) echo 'Work VPN:vpn:activated' ;;\n"
            "  *) echo \"$*\" >> " + switches.string() + " ;;\nesac\n",
            true);
  startViewModel();
  PluginProbeOptions probes;
  // The probe is pointed at the local server, so the result is the fixed address written above and
  // does not depend on the machine's own connection.
  probes.exitIPServiceURL = nginx.baseURL() + "/ip";
  probes.vpnTool.searchDirectories = {dir_ / "bin"};
  runtime_->engine()->pluginManager()->setProbeOptions(probes);

  auto* plugins = model_->feature<TorrentPluginsModel>();
  // The proxy's host and port are saved before the plug-in is enabled, so it starts with the port
  // this SOCKS server really listens on.
  plugins->updatePluginConfigMaps("socks5-http-proxy", {{"host", "127.0.0.1"}, {"port", QString::number(socks.port())}},
                                  {});
  ASSERT_TRUE(waitForToast("Plugin settings saved (secrets in system keyring)"));
  plugins->setPluginEnabled("socks5-http-proxy", true);
  ASSERT_TRUE(waitForToast("Plugin enabled"));
  model_->refreshTelemetryNow();
  // The label is awaited because the expected texts below are built from it.
  ASSERT_TRUE(test::processEventsUntil([&] { return model_->telemetry().activeProxyLabel.has_value(); }));
  const auto route = *model_->telemetry().activeProxyLabel;

  plugins->checkPublicExitIPNow();
  plugins->checkPublicExitIPNow();
  EXPECT_EQ(plugins->actionFeedbackRecord()->headline, "Probing public Exit IP via " + route + "…");
  ASSERT_TRUE(test::processEventsUntil([&] { return !plugins->isCheckingExitIP(); }));
  const auto outcome = *plugins->actionFeedbackRecord();
  EXPECT_EQ(outcome.tone, ActionFeedbackTone::success) << outcome.headline;
  // The connected VPN is named in the headline although nothing is bound to it, which is why the
  // second step says "Unbound" and the detail says "None".
  EXPECT_NE(outcome.headline.find("Work VPN"), std::string::npos) << outcome.headline;
  EXPECT_EQ(outcome.steps.at(0).label, "198.51.100.23");
  EXPECT_EQ(outcome.steps.at(0).state, ActionStepState::done);
  EXPECT_EQ(outcome.steps.at(1).label, "Unbound");
  EXPECT_EQ(outcome.detail, "Route: " + route + " · Bound VPN: None");
  EXPECT_EQ(toastCount(outcome.headline), 1) << "one check ran";

  plugins->refreshPluginsAndVPNs();
  ASSERT_TRUE(test::processEventsUntil([&] { return plugins->vpnServiceList().size() == 1; }));
  EXPECT_TRUE(plugins->vpnServiceList()[0].isConnected);
  plugins->toggleMacOSVPN("Work VPN", false);
  ASSERT_TRUE(waitForToast("Disconnected VPN 'Work VPN'"));
  // The toast alone would not prove that the tool was called; the log does.
  EXPECT_NE(fileText(switches).find("Work VPN"), std::string::npos);
  // A blank name must fail with an error toast that quotes the name as given.
  plugins->toggleMacOSVPN(" ", true);
  ASSERT_TRUE(waitForToast("Unable to toggle VPN ' '"));
  EXPECT_TRUE(model_->toastIsError());
}

TEST_F(ActionModelsEndToEnd, AnExportedPluginLandsAtTheChosenNameAndInstallsAgain) {
  startViewModel();
  auto* plugins = model_->feature<TorrentPluginsModel>();
  // The template provides the one external plug-in that the export, the reinstall and the reload
  // below work on.
  plugins->createTemplateExternalPlugin(TorrentPluginsModel::TemplateKind::TrackerPack);
  std::optional<PluginSnapshot> external;
  ASSERT_TRUE(test::processEventsUntil([&] {
    for (const auto& p : plugins->pluginList()) {
      if (!p.isBuiltIn) external = p;
    }
    return external.has_value();
  }));
  const auto target = dir_ / "shared" / "my pack.zarnplugin";
  fs::create_directories(target.parent_path());
  QString proposed;
  // Stands in for the save dialog: it notes the proposed name and answers at once with a different
  // one, so the test can tell that the chosen name wins.
  plugins->setSavePanel([&](const QString&, const QString& name, SavePanelRequests::Chosen chosen) {
    proposed = name;
    chosen(target);
  });
  plugins->exportExternalPlugin(QString::fromStdString(external->id), QString::fromStdString(external->name),
                                QString::fromStdString(external->version));
  ASSERT_TRUE(waitForToast("Exported my pack.zarnplugin"));
  EXPECT_EQ(proposed.toStdString(), external->id + "-v" + external->version + ".zarnplugin");
  EXPECT_TRUE(fs::is_regular_file(target));
  // The folder was created empty for this test, so exactly one entry means that only the exported
  // file was written there.
  EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 1)
      << "no staging folder is left behind";
  // After the export the file is shown to the user, and this must be the last thing the opener was
  // asked to do.
  EXPECT_EQ(opener_->calls.back(), "show " + target.string());

  // The plug-in is still installed, so the same package is reported as an update and not as a new
  // plug-in.
  plugins->installPluginFromLocalPath(target);
  ASSERT_TRUE(waitForToast("Updated plugin: " + external->name + " v" + external->version));
  EXPECT_EQ(model_->transfers()->selectedFilter(), TorrentSidebarFilter::plugins);

  plugins->reloadExternalPlugins();
  plugins->reloadExternalPlugins();
  ASSERT_TRUE(waitForToast("Loaded 1 external plugin(s)"));
  EXPECT_EQ(plugins->actionFeedbackRecord()->headline, "Reloaded 1 external plugin(s) — all manifests synced");
  test::processEventsUntil([] { return false; }, 300ms);
  EXPECT_EQ(toastCount("Loaded 1 external plugin(s)"), 1);
}

// A single-file torrent of `content` (a real media file).
test::SampleTorrent torrentOf(const std::string& name, Bytes content, std::int64_t pieceLength) {
  // The SHA-1 digests of the pieces, 20 bytes each, joined in piece order.
  Bytes pieces;
  const auto total = static_cast<std::int64_t>(content.size());
  // The last piece may be shorter: 40000 bytes in pieces of 16384 give offsets 0, 16384 and 32768,
  // the last covering 7232 bytes. The piece length must be above zero or the loop would not
  // advance.
  for (std::int64_t off = 0; off < total; off += pieceLength) {
    auto digest = sha1(ByteView(content.data() + off, static_cast<std::size_t>(std::min(pieceLength, total - off))));
    pieces.insert(pieces.end(), digest.begin(), digest.end());
  }
  // Bencoded dictionaries need sorted keys. std::map sorts them, so the order in which they are
  // written here does not matter.
  auto info = BencodeValue::dictionary(std::map<std::string, BencodeValue>{
      {"name", BencodeValue::string(name)},
      {"piece length", BencodeValue::integer(pieceLength)},
      {"pieces", BencodeValue::bytes(pieces)},
      {"length", BencodeValue::integer(total)}});
  auto bytes = BencodeEncoder::encode(BencodeValue::dictionary(std::map<std::string, BencodeValue>{{"info", info}}));
  // The metainfo is parsed from the encoded bytes, so its info hash comes from the same form that
  // the seed and the engine exchange.
  return {std::move(content), std::make_shared<const TorrentMetainfo>(TorrentMetainfo::parse(bytes))};
}

TEST_F(ActionModelsEndToEnd, AVideoStreamsToThePlayerWhileDownloadingAndFfprobeReadsTheCopiedAddress) {
  if (!swarmtest::haveLibtorrent() || !test::haveProgram("ffmpeg") || !test::haveProgram("ffprobe")) {
    GTEST_SKIP() << "no libtorrent, ffmpeg or ffprobe";
  }
  const auto movie = dir_ / "made" / "clip.mp4";
  fs::create_directories(movie.parent_path());
  // Makes a three-second clip, 160 pixels wide. The faststart flag moves the index to the front of
  // the file, so a player can begin before the end has been downloaded.
  ASSERT_EQ(test::runProgram({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=duration=3:size=160x120:rate=15",
                              "-pix_fmt", "yuv420p", "-c:v", "mpeg4", "-movflags", "+faststart", movie.string()})
                .exitCode,
            0);
  std::ifstream in(movie, std::ios::binary);
  // The extra brackets around the first argument stop the compiler from reading this line as a
  // function declaration.
  Bytes content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto sample = torrentOf("clip.mp4", std::move(content), 16384);
  // The seed has its own folder, so the engine's download folder starts without the file and every
  // piece must come over the connection.
  swarmtest::SampleSeed seed(sample, dir_ / "seeder", "clip");
  ASSERT_TRUE(seed.port) << "the libtorrent seed did not start";
  // The stand-in player notes the address it was started with.
  const auto played = dir_ / "played.log";
  // All arguments are written on one line, so a log equal to the address alone shows that nothing
  // else was passed.
  writeFileText(dir_ / "players" / "mpv", "#!/bin/sh\necho \"$@\" >> " + played.string() + "\n", true);
  startViewModel({}, std::make_shared<FreedesktopOpener>(std::vector<fs::path>{dir_ / "players"}));

  AddTorrentRequest request;
  request.torrentData = sample.metainfo->serializedTorrentData();
  request.saveDirectory = dir_ / "downloads";
  std::optional<TorrentSnapshot> added;
  model_->engine()
      .call(&TorrentEngineAPI::addTorrent, std::move(request))
      .then([&](TorrentSnapshot t) { added = t; }, [](std::string) {});
  ASSERT_TRUE(test::processEventsUntil([&] { return added.has_value(); }));
  model_->refreshTelemetryNow();
  // The file list is needed for the streaming call, so the wait is for a snapshot that has files
  // and not merely for the torrent.
  ASSERT_TRUE(test::processEventsUntil([&] { return current(added->id) && !current(added->id)->files.empty(); }));
  auto* inspector = model_->feature<TorrentInspectorActions>();
  // The torrent names no tracker, so the seed is given by hand. The spaces around the address
  // check that it is trimmed, as the toast shows it without them.
  inspector->addManualPeer(*current(added->id), " " + seed.address() + " ");
  ASSERT_TRUE(waitForToast("Connecting to peer " + seed.address() + "…"));
  inspector->streamMediaFile(*current(added->id), current(added->id)->files.at(0), true);
  ASSERT_TRUE(waitForToast("Streaming in mpv (URL copied)")) << ::testing::PrintToString(toasts_);
  const auto address = QGuiApplication::clipboard()->text().toStdString();
  // Only the loopback host is fixed, because the port is not known in advance.
  ASSERT_EQ(address.rfind("http://127.0.0.1:", 0), 0u) << address;
  ASSERT_TRUE(test::processEventsUntil([&] { return fileText(played).ends_with("\n"); }));
  EXPECT_EQ(fileText(played), address + "\n") << "the player gets the address as its one argument";
  EXPECT_TRUE(waitForTelemetry([&] {
    return current(added->id)->isSequential;
  })) << "streaming switches the torrent to sequential";

  // ffprobe reads the stream over HTTP from the copied address. Without section names the output
  // is just codec and width, hence "mpeg4,160".
  auto probe = test::runProgram({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width", "-of", "csv=p=0",
                                 address},
                                std::chrono::seconds(90));
  EXPECT_EQ(probe.exitCode, 0) << probe.errors;
  EXPECT_EQ(probe.output, "mpeg4,160\n");
  // The download finishes before the engine stops.
  EXPECT_TRUE(waitForTelemetry([&] {
    const auto status = current(added->id)->status;
    return status == TorrentStatus::seeding || status == TorrentStatus::completed;
  }));
  // Stopped only now, because the download above still needs the seed for its remaining pieces.
  seed.process.stop();
}

}  // namespace
}  // namespace zarn
