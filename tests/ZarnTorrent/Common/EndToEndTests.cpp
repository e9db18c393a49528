// The view models against real things: the engine in a temporary home downloading a
// quick-added magnet from a libtorrent seed found through opentracker, a notification
// server, the command-line program on a private bus, and the stand-in logind.

#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <sstream>

#include "ZarnTorrent/Features/AddTorrent/AddTorrentSheetPresentation.h"
#include "ZarnTorrent/Common/DesktopNotifications.h"
#include "ZarnTorrent/Common/EngineGateway.h"
#include "ZarnKitUI/Bridge/QtTask.h"
#include "ZarnTorrent/Common/TorrentIntake.h"
#include "ZarnTorrent/Common/TorrentTransferList.h"
#include "ZarnTorrentCore/Engine/EngineAPI.h"
#include "ZarnTorrentCore/Metadata/MagnetURI.h"
#include "tests/ZarnTorrent/Common/ViewModelTestSupport.h"
#include "ZarnKitUI/Models/KeyedListModel.h"
#include "tests/ZarnTorrentCore/support/PeerConnectionSupport.h"
#include "tests/ZarnTorrentCore/support/StorageFixtures.h"
#include "tests/ZarnTorrentCore/support/SwarmSessionFixtures.h"
#include "tests/support/NetworkServers.h"
#include "tests/support/SessionBus.h"
#include "ZarnTorrent/Features/FeatureSet.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;

// A file that does not exist yet reads as an empty string. The waits below rely on this, as they
// poll a server's log from before the server has written to it.
std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// rfind with position 0 can match only at the start of the line, so a prefix further along does
// not count. The comparison adds 1 or 0: "notify a", "ready" and "notify b" on three lines give 2
// for "notify ".
int countLinesStartingWith(const std::string& text, const std::string& prefix) {
  int n = 0;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) n += line.rfind(prefix, 0) == 0;
  return n;
}

// Tries the imports with the same interpreter that runs the helper servers, so a missing module
// skips a test instead of failing it.
bool havePythonDBus() { return std::system("/usr/bin/python3 -c 'import dbus, gi' >/dev/null 2>&1") == 0; }

// Keeps processing events for a while, for checks that something does not happen.
void processEventsFor(std::chrono::milliseconds span) {
  test::processEventsUntil([] { return false; }, span);
}

// A view model over a real engine in a temporary home, with outside endpoints off.
class RealEngineViewModel : public ::testing::Test {
 protected:
  // The clock decides how the poll runs: QtViewClock lets it run by itself, while ManualViewClock
  // stands still until a test steps it. The function returns once the first telemetry is
  // published, so later waits see changes and not the start-up.
  void startViewModel(std::shared_ptr<ViewClock> clock, std::shared_ptr<CompletionNotifier> notifier = nullptr) {
    auto options = test::quietEngineOptions(dir_ / "downloads");
    runtime_ = EngineRuntime::launch(std::move(options));
    TorrentViewModelServices services;
    services.engine = std::make_shared<EngineGateway>(*runtime_);
    services.clock = std::move(clock);
    services.windowVisible = [] { return false; };
    services.notifier = std::move(notifier);
    services.observeWake = false;
    model_ = std::make_unique<TorrentViewModel>(std::move(services));
    makeFeatureModels(*model_);
    model_->setLanguage(ZarnLanguage::en);
    // Connected before start so that no toast is missed. One toast replaces another in the model,
    // so the list is what lets a test look for an earlier one. A change that leaves no toast
    // visible is not recorded.
    QObject::connect(model_.get(), &TorrentViewModel::toastChanged, [this] {
      if (model_->toastVisible()) toasts_.push_back(model_->toastMessage().toStdString());
    });
    model_->start();
    ASSERT_TRUE(test::processEventsUntil([&] { return model_->publishedTelemetryCount() >= 1; }));
  }

  void TearDown() override {
    // The view model shuts down first, while the engine it talks to is still running; the engine
    // stops after it.
    if (model_) model_->prepareForShutdown();
    if (runtime_) runtime_->stop();
  }

  bool toasted(const std::string& text) const {
    return std::find(toasts_.begin(), toasts_.end(), text) != toasts_.end();
  }

  test::TempHome home_;
  test::TempDir dir_;
  // Declared before the model, so it is destroyed after it: the model's gateway was built on a
  // reference to this runtime. The temporary folders above outlive both.
  std::unique_ptr<EngineRuntime> runtime_;
  std::unique_ptr<TorrentViewModel> model_;
  std::vector<std::string> toasts_;
};

TEST_F(RealEngineViewModel, AQuickAddedMagnetDownloadsThenCompletesWithOneNotice) {
  if (!swarmtest::haveLibtorrent() || !test::haveProgram("opentracker")) GTEST_SKIP() << "no libtorrent or opentracker";
  if (!test::PrivateSessionBus::available() || !havePythonDBus()) GTEST_SKIP() << "no dbus-daemon or python3-dbus";
  test::PrivateSessionBus bus;
  const auto notices = bus.folder() / "notifications.log";
  test::ServerProcess server(
      {"/usr/bin/python3", ::zarn::test::sourcePath("/tests/support/peers/notification_server.py"), notices.string()},
      {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
  // The notification server has to be ready before the view model starts, so that a completion
  // finds someone on the bus to take its notice.
  ASSERT_TRUE(test::waitUntil([&] { return readText(notices).find("ready") != std::string::npos; }));

  auto sample = test::makeSampleTorrent("vm-magnet", {{{"movie.bin"}, 300000}}, 16384, false, 51);
  const auto hash = sample.metainfo->infoHash;
  test::OpenTrackerServer tracker({hash.hexString()});
  swarmtest::SampleSeed seed(sample, dir_ / "seed", "seed");
  ASSERT_TRUE(seed.port);
  swarmtest::announceSeedToTracker(tracker.httpAnnounceURL(), hash, *seed.port);

  startViewModel(std::make_shared<QtViewClock>(), std::make_shared<FreedesktopCompletionNotifier>());
  // The magnet carries the hash, a name and the tracker's address, but no file list. The view
  // model has to find the seed through the tracker and fetch the metadata from it before the
  // download can begin.
  const auto magnet = MagnetURI::buildURI(hash, std::string("vm-magnet"), {tracker.httpAnnounceURL()}, {});
  // The spaces and the line break stand for a sloppy paste: the input must be trimmed before it is
  // taken as a magnet.
  model_->intake()->setQuickInput("  " + magnet + "\n");
  model_->intake()->enqueueQuickInput();
  EXPECT_TRUE(model_->intake()->quickInput().empty());
  EXPECT_FALSE(model_->feature<AddTorrentSheetPresentation>()->presented());

  ASSERT_TRUE(test::processEventsUntil([&] { return toasted("Completed: vm-magnet"); }, 120s));
  EXPECT_TRUE(toasted("Added to queue: vm-magnet"));
  ASSERT_TRUE(test::processEventsUntil([&] { return countLinesStartingWith(readText(notices), "notify ") == 1; }));
  // The wait above ends at the first notice. Another second and a half gives a repeated one the
  // chance to show up in the log.
  processEventsFor(1500ms);
  const auto log = readText(notices);
  EXPECT_EQ(countLinesStartingWith(log, "notify "), 1);
  EXPECT_NE(log.find("notify ZarnTorrent|ZarnTorrent|Download complete: vm-magnet"), std::string::npos) << log;
  const auto selected = model_->transfers()->selectedTorrent();
  ASSERT_TRUE(selected);
  EXPECT_EQ(selected->infoHashHex, hash.hexString());
  EXPECT_EQ(std::filesystem::file_size(dir_ / "downloads" / sample.metainfo->name), 300000u);
}

TEST_F(RealEngineViewModel, TheCommandLineProgramsAddShowsBeforeTheNextPoll) {
  if (!test::PrivateSessionBus::available()) GTEST_SKIP() << "dbus-daemon is not installed";
  test::PrivateSessionBus bus;
  test::BusMonitor monitor(bus, "type='signal',interface='com.halvorn.suite.Notice'");
  // The poll only moves when the test steps it: anything that shows up came through the notice.
  auto clock = std::make_shared<ManualViewClock>();
  startViewModel(clock);
  ASSERT_TRUE(model_->telemetry().torrents.empty());
  // Taken just before the add. The check for exactly one more publication afterwards shows that
  // one notice leads to one refresh.
  const auto requests = model_->publishedTelemetryCount();

  auto sample = test::makeSampleTorrent("from-cli", {{{"cli.bin"}, 40000}}, 16384, false, 52);
  const auto torrentFile = swarmtest::writeTorrentFile(sample, dir_ / "from-cli.torrent");
  const auto result = test::runProgram({ZARN_CLI_PROGRAM, "add", torrentFile.string(), "--paused"});
  ASSERT_EQ(result.exitCode, 0) << result.output << result.errors;
  EXPECT_TRUE(monitor.waitForCount("com.halvorn.suite.datachanged.zarntorrent", 1));
  ASSERT_TRUE(test::processEventsUntil([&] { return model_->telemetry().torrents.size() == 1; }));
  EXPECT_EQ(model_->telemetry().torrents[0].name, "from-cli");
  EXPECT_EQ(model_->publishedTelemetryCount(), requests + 1);
  EXPECT_EQ(model_->transfers()->rows()->count(), 1);
}

// The poll's read waits at the engine while nothing changes: every kind of change made
// behind the view model's back (straight on the engine) still reaches the list it shows.
TEST_F(RealEngineViewModel, ThePollShowsEveryChangeMadeOnTheEngine) {
  startViewModel(std::make_shared<QtViewClock>());
  QObject owner;
  // Runs a task on the engine's own executor and processes events until it is done, so each change
  // is complete before the test looks for it. The flag is shared because the callback may still
  // run after a wait that timed out, and the callback takes any arguments so that it fits tasks
  // with and without a result.
  auto onEngine = [&](auto task) {
    auto done = std::make_shared<bool>(false);
    startOnExecutor(&owner, runtime_->executor(), std::move(task), [done](auto&&...) { *done = true; });
    ASSERT_TRUE(test::processEventsUntil([&] { return *done; }));
  };
  auto shown = [&](const std::string& hash) -> std::optional<TorrentSnapshot> {
    for (const auto& torrent : model_->telemetry().torrents) {
      if (torrent.infoHashHex == hash) return torrent;
    }
    return std::nullopt;
  };
  std::vector<std::string> hashes;
  for (int i = 0; i < 2; ++i) {
    auto sample = test::makeSampleTorrent("behind-" + std::to_string(i), {{{"b.bin"}, 40000}}, 16384, false, 60 + i);
    hashes.push_back(sample.metainfo->infoHash.hexString());
    AddTorrentRequest request;
    request.torrentData = sample.metainfo->serializedTorrentData();
    request.saveDirectory = dir_ / "downloads";
    // Both torrents start out paused, which makes the later resume a real change of status.
    request.startImmediately = false;
    onEngine(runtime_->api().addTorrent(std::move(request)));
  }
  const auto& a = hashes[0];
  const auto& b = hashes[1];
  // The rows build on each other: the queue move needs both torrents, the pause needs the resume
  // before it, and the removal comes last because it takes away the torrent the two rows before it
  // use. The first row changes nothing, since both adds were made above.
  const struct {
    const char* what;
    std::function<void()> change;
    std::function<bool()> shows;
  } changes[] = {
      {"added", [] {}, [&] { return shown(a) && shown(b); }},
      {"category", [&] { onEngine(runtime_->api().setCategory(a, TorrentCategory::movies)); },
       [&] { return shown(a) && shown(a)->category == TorrentCategory::movies; }},
      {"queue order", [&] { onEngine(runtime_->api().moveTorrentInQueue(a, TorrentQueueMoveDirection::bottom)); },
       [&] { return shown(a) && shown(a)->queuePosition == 1; }},  // the last is #1
      {"resumed", [&] { onEngine(runtime_->api().resumeTorrent(b)); },
       [&] { return shown(b) && shown(b)->status != TorrentStatus::paused; }},
      {"paused", [&] { onEngine(runtime_->api().pauseTorrent(b)); },
       [&] { return shown(b) && shown(b)->status == TorrentStatus::paused; }},
      {"removed", [&] { onEngine(runtime_->api().removeTorrent(b, false)); },
       [&] { return shown(a) && !shown(b) && model_->telemetry().torrents.size() == 1; }},
  };
  for (const auto& [what, change, shows] : changes) {
    // The change goes past the view model, so the predicate can turn true only when the poll has
    // brought it in. Waiting here also keeps two changes from arriving as one.
    change();
    EXPECT_TRUE(test::processEventsUntil(shows)) << what;
  }
}

TEST_F(RealEngineViewModel, RemoteTorrentFilesFromNginx) {
  if (!test::haveProgram("nginx")) GTEST_SKIP() << "nginx is not installed";
  const auto site = dir_ / "site";
  std::filesystem::create_directories(site);
  auto sample = test::makeSampleTorrent("served", {{{"served.bin"}, 40000}}, 16384, false, 53);
  swarmtest::writeTorrentFile(sample, site / "served.torrent");
  {
    std::ofstream big(site / "big.torrent", std::ios::binary);
    // Seeking past the end and writing one byte gives the file its length without writing the
    // rest. It comes to 16 MiB + 10 + 1 = 16777227 bytes, 11 over the limit. The inner scope
    // closes the file before nginx serves it.
    big.seekp(16 * 1024 * 1024 + 10);
    big.put('e');
  }
  test::NginxServer nginx(site);
  startViewModel(std::make_shared<ManualViewClock>());
  auto& intake = *model_->intake();
  const struct {
    std::string path;
    std::string toast;
    bool error;
  } cases[] = {
      {"/served.torrent", "Added to queue: served", false},
      {"/missing.torrent", "Failed to fetch .torrent (HTTP 404)", true},
      {"/big.torrent", "Remote .torrent exceeds 16 MiB safety limit", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    toasts_.clear();
    intake.setQuickInput(nginx.baseURL() + c.path);
    intake.enqueueQuickInput();
    // The first toast is already there when enqueueQuickInput returns, before any event is
    // processed. The outcome follows as the second.
    EXPECT_EQ(toasts_.front(), "Fetching .torrent metadata…");
    ASSERT_TRUE(test::processEventsUntil([&] { return toasts_.size() >= 2; }));
    EXPECT_NE(toasts_[1].find(c.toast), std::string::npos) << toasts_[1];
    EXPECT_EQ(model_->toastIsError(), c.error);
    EXPECT_TRUE(intake.quickInput().empty());
  }
  // Of the three addresses only the first led to a torrent; the two failures left nothing behind.
  ASSERT_EQ(model_->telemetry().torrents.size(), 1u);
  EXPECT_EQ(model_->telemetry().torrents[0].infoHashHex, sample.metainfo->infoHash.hexString());
}

TEST_F(RealEngineViewModel, ASaveKeepsWhatTheEngineSetMeanwhile) {
  startViewModel(std::make_shared<ManualViewClock>());
  auto shown = model_->settings();
  ASSERT_FALSE(shown.boundNetworkInterface.has_value());
  // The engine binds an interface on its own (as after a VPN switch) while the page shows the old record.
  auto engineSide = shown;
  // Two fields change on the engine's side only. Neither is touched by the edit below, so both
  // have to survive the save.
  engineSide.boundNetworkInterface = "";
  engineSide.maxActiveSeeds = 11;
  bool updated = false;
  QObject owner;
  startOnExecutor(&owner, runtime_->executor(), runtime_->api().updateSettings(engineSide), [&] { updated = true; });
  ASSERT_TRUE(test::processEventsUntil([&] { return updated; }));

  // The edit starts from the old record and so carries outdated values for the engine's two
  // fields. The save must work from what differs between the two records: maxActiveSeeds stays at
  // the engine's 11 while maxActiveDownloads becomes the user's 2.
  auto edited = shown;
  edited.maxActiveDownloads = 2;
  edited.altSpeedEnabled = true;
  model_->saveSettings(edited);
  EXPECT_EQ(model_->settings(), edited);  // at once
  // The interface field was empty in the edited record, so a value there is the sign that the
  // merged settings have come back from the engine.
  ASSERT_TRUE(test::processEventsUntil([&] { return model_->settings().boundNetworkInterface.has_value(); }));
  const auto& published = model_->settings();
  EXPECT_EQ(published.boundNetworkInterface, std::optional<std::string>(""));
  EXPECT_EQ(published.maxActiveSeeds, 11);
  EXPECT_EQ(published.maxActiveDownloads, 2);
  EXPECT_TRUE(published.altSpeedEnabled);

  std::optional<TorrentSettings> inEngine;
  startOnExecutor(&owner, runtime_->executor(), runtime_->api().currentSettings(),
                  [&](TorrentSettings s) { inEngine = std::move(s); });
  ASSERT_TRUE(test::processEventsUntil([&] { return inEngine.has_value(); }));
  EXPECT_EQ(*inEngine, published);

  // Clearing an optional field is an edit too.
  auto cleared = published;
  cleared.boundNetworkInterface.reset();
  model_->saveSettings(cleared);
  // The cleared record is shown at once, so equality alone would end the wait too early. No
  // refresh may be in flight either, and the extra 300 ms catch one that would bring the old value
  // back.
  ASSERT_TRUE(test::processEventsUntil([&] { return model_->refreshesInFlight() == 0 && model_->settings() == cleared; }));
  processEventsFor(300ms);
  EXPECT_FALSE(model_->settings().boundNetworkInterface.has_value());
}

TEST(WakeRecovery, ThreeWakesInARowGiveOneRecovery) {
  if (!test::PrivateSessionBus::available() || !havePythonDBus()) GTEST_SKIP() << "no dbus-daemon or python3-dbus";
  test::TempHome home;
  test::PrivateSessionBus bus;  // standing in for the system bus
  // Set before the view model starts, so that its wake watcher connects to the private bus.
  test::ScopedEnv systemBus("DBUS_SYSTEM_BUS_ADDRESS", bus.address());
  const auto log = bus.folder() / "login1.log";
  test::ServerProcess logind({"/usr/bin/python3", ::zarn::test::sourcePath("/tests/support/peers/fake_login1.py"), log.string()},
                             {{"DBUS_SYSTEM_BUS_ADDRESS", bus.address()}});
  ASSERT_TRUE(test::waitUntil([&] { return readText(log).find("ready") != std::string::npos; }));

  test::FedViewModel vm([](TorrentViewModelServices& services) { services.observeWake = true; });
  vm.engine->wake.reannounced = 2;
  vm.start();
  // A bus signal is not kept for later listeners, so the first wake may be sent only once the view
  // model is watching.
  ASSERT_TRUE(test::processEventsUntil([&] { return vm.model->observingWake(); }));

  for (int i = 1; i <= 3; ++i) {
    ::kill(logind.pid(), SIGUSR1);
    // Ordinary POSIX signals do not queue: a second SIGUSR1 sent while one is pending is lost.
    // Waiting for each "woke" line keeps the three wakes apart.
    ASSERT_TRUE(test::waitUntil([&] { return readText(log).find("woke " + std::to_string(i)) != std::string::npos; }));
  }
  ::kill(logind.pid(), SIGUSR2);  // going to sleep is no wake
  ASSERT_TRUE(test::waitUntil([&] { return readText(log).find("sleeping 1") != std::string::npos; }));
  ASSERT_TRUE(test::processEventsUntil([&] { return vm.model->wakeNoticesReceived() == 3; }));
  processEventsFor(300ms);
  EXPECT_EQ(vm.model->wakeNoticesReceived(), 3);

  // The view model's clock has stood still during the wakes, so the 2500 ms delay is counted from
  // here. Nothing happens at 2499 ms, and one step more gives a single recovery for all three.
  vm.advance(2499ms);
  auto recoveries = [&] { return std::count(vm.engine->calls.begin(), vm.engine->calls.end(), "handleSystemWake:true"); };
  EXPECT_EQ(recoveries(), 0);
  vm.advance(1ms);
  EXPECT_EQ(recoveries(), 1);
  EXPECT_EQ(vm.model->toastMessage(), "Reconnected 2 active swarm(s) after wake");
  vm.advance(10s);
  EXPECT_EQ(recoveries(), 1);

  // No swarm to reconnect: a refresh and no toast.
  vm.engine->wake.reannounced = 0;
  vm.advance(10s);
  // Calls the handler directly, without a bus signal. It counts as a notice too, which makes the
  // total 4 at the end.
  vm.model->handleDidWake();
  vm.advance(2500ms);
  EXPECT_EQ(recoveries(), 2);
  EXPECT_FALSE(vm.model->toastVisible());

  vm.model->prepareForShutdown();
  ::kill(logind.pid(), SIGUSR1);
  ASSERT_TRUE(test::waitUntil([&] { return readText(log).find("woke 4") != std::string::npos; }));
  // The fourth signal was sent, as the log shows, but the view model had already shut down. The
  // pause gives it time to arrive, and the count must not move to 5.
  processEventsFor(300ms);
  EXPECT_EQ(vm.model->wakeNoticesReceived(), 4);  // the three signals and the direct call
}

}  // namespace
}  // namespace zarn
