/*
 * Checks the suite telemetry bus against a real folder: apps publish small JSON tiles and
 * statuses, and readers get back the ones that are fresh and whose writer still runs. The plain
 * fixture covers files, freshness, ordering, drop targets and pid checks with no session bus
 * needed. The derived fixture starts a private D-Bus daemon and counts the notices that publishing
 * sends. Most tests take one time t, stamp the records relative to it and pass it to the read, so
 * the results do not depend on how fast they run.
 */
#include "ZarnKit/Suite/ZarnSuiteTelemetryBus.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <limits>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Foundation/Paths.h"
#include "tests/support/SessionBus.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Tone = ZarnLiveActivityTile::Tone;

// Reads raw bytes without skipping whitespace, so a stray newline in a tile stays visible to the
// caller. A file that cannot be opened gives an empty string, not an error.
std::string readTileFile(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Cut to whole seconds, so that a record compares equal after its timestamp has gone through ISO
// 8601 text and back, whatever happens to fractions there.
Date now() { return std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()); }

// A tile that counts as fresh by default: stamped at the moment of the call and owned by this
// running process. Tests make it stale by changing the timestamp or the pid. The Turkish title
// puts non-ASCII text through encoding and decoding.
ZarnLiveActivityTile tile(ZarnSuiteApp app, std::int64_t priority, Date timestamp = now(),
                          std::int32_t pid = ::getpid()) {
  return ZarnLiveActivityTile(app, timestamp, pid, "Title", "Başlık", "1 of 2", std::nullopt, 0.5, std::nullopt,
                              Tone::active, priority);
}

// A pid that named a process a moment ago and names none now.
std::int32_t exitedPID() {
  // The shell prints its own pid and then ends. Pids can be reused, so each caller fetches one
  // right where it is needed.
  auto run = test::runProgram({"/bin/sh", "-c", "echo $$"});
  return std::stoi(run.output);
}

// gtest builds a new fixture for each test, so no test sees another's files. Members are
// initialised in the order they are declared: home_ must stay first, because the bus and the tile
// path are built from it.
class ZarnSuiteTelemetryBusTest : public ::testing::Test {
 protected:
  test::TempHome home_;
  ZarnSuiteTelemetryBus bus_{home_.path() / "telemetry"};
  fs::path tiles_ = home_.path() / "telemetry" / "LiveTiles";
};

// The last check also fixes that building a bus leaves the disk alone; its folder must not exist
// before something is published.
TEST_F(ZarnSuiteTelemetryBusTest, FoldersAreTheSuiteFolderUnlessGiven) {
  EXPECT_EQ(ZarnSuiteTelemetryBus::defaultBaseDirectory(), paths::dataHome() / "Halvorn" / "SuiteTelemetry");
  EXPECT_EQ(ZarnSuiteTelemetryBus().baseDirectory(), ZarnSuiteTelemetryBus::defaultBaseDirectory());
  EXPECT_EQ(bus_.baseDirectory(), home_.path() / "telemetry");
  EXPECT_FALSE(fs::exists(bus_.baseDirectory()));
}

TEST_F(ZarnSuiteTelemetryBusTest, PublishingWritesCompactJSONAndReplacesTheAppsLastTile) {
  test::NoSessionBus noBus;
  // The last argument says whether to send a notice to observers; false only writes the file.
  bus_.publishLiveTile(tile(ZarnSuiteApp::zarnTorrent, 10), false);
  // Both tiles may carry the same second, so the priority, 20 against 10, is what tells the new
  // tile from the old one.
  auto second = tile(ZarnSuiteApp::zarnTorrent, 20);
  bus_.publishLiveTile(second, false);
  // One entry in all: the second tile took the place of the first, and no other file was left
  // beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(tiles_), fs::directory_iterator()), 1);
  auto text = readTileFile(tiles_ / "zarntorrent.json");
  EXPECT_EQ(text.find('\n'), std::string::npos);
  // The search text has no space after the colon, so this checks the compact form as well as the
  // timestamp.
  EXPECT_NE(text.find("\"timestamp\":\"" + formatISO8601(second.timestamp) + "\""), std::string::npos);
  EXPECT_EQ(ZarnLiveActivityTile::decode(parseJSON(text)), second);
  bus_.clearLiveTile(ZarnSuiteApp::zarnTorrent);
  EXPECT_FALSE(fs::exists(tiles_ / "zarntorrent.json"));
  bus_.clearLiveTile(ZarnSuiteApp::zarnTorrent);  // nothing there: no harm
}

TEST_F(ZarnSuiteTelemetryBusTest, ReadingKeepsFreshTilesSortedAndSkipsTheRest) {
  test::NoSessionBus noBus;
  auto t = now();
  bus_.publishLiveTile(tile(ZarnSuiteApp::zarnTorrent, 80, t - 5s), false);
  bus_.publishLiveTile(tile(ZarnSuiteApp::zarnRAM, 10, t), false);
  bus_.publishLiveTile(tile(ZarnSuiteApp::zarnPulse, 80, t - 1s), false);
  // Stale at a limit of 9 s: a writer that has exited, one 10 s ahead, one 31 s old, a pid of 0.
  bus_.publishLiveTile(tile(ZarnSuiteApp::zarnKill, 99, t, exitedPID()), false);
  // Ahead of the clock counts like behind it: 10 s of distance is over the limit of 9.
  bus_.publishLiveTile(tile(ZarnSuiteApp::zarnMixer, 99, t + 10s), false);
  bus_.publishLiveTile(tile(ZarnSuiteApp::zarnMusic, 99, t - 31s), false);
  bus_.publishLiveTile(tile(ZarnSuiteApp::zarnFocus, 99, t, 0), false);
  // Names and contents a reader passes over; an upper-case extension is still read.
  auto valid = readTileFile(tiles_ / "zarnram.json");
  std::ofstream(tiles_ / "ZarnTask.JSON") << tile(ZarnSuiteApp::zarnTask, 50, t).encode().dump();
  // Holds a good ZarnRAM tile, as the next file does. If either were read, ZarnRAM would appear
  // more than once in the order below.
  std::ofstream(tiles_ / "hidden.txt") << valid;
  std::ofstream(tiles_ / ".hidden.json") << valid;
  std::ofstream(tiles_ / "broken.json") << "{\"app\":";
  // Valid JSON with a tone in the wrong case. With priority 99 it would head the list if it were
  // accepted.
  auto badTone = tile(ZarnSuiteApp::zarnTask, 99, t).encode();
  badTone["tone"] = "Active";
  std::ofstream(tiles_ / "badtone.json") << badTone.dump();
  fs::create_directories(tiles_ / "folder.json");

  auto read = bus_.readLiveTiles(t, 9);
  std::vector<std::string> order;
  for (auto& each : read) order.emplace_back(each.id());
  // Higher priority comes first, and between equals the newer tile: Pulse and Torrent both have
  // 80, but Pulse is 1 s old and Torrent 5 s. Task with 50 and RAM with 10 follow.
  EXPECT_EQ(order, (std::vector<std::string>{"ZarnPulse", "ZarnTorrent", "ZarnTask", "ZarnRAM"}));
  // Limits are given by the caller: ten seconds ahead is fresh at a limit of ten.
  EXPECT_EQ(bus_.readLiveTiles(t, 10).size(), 5u);
  // The limit is inclusive: the tile 31 s old now joins the five others. The exited writer and pid
  // 0 stay out at whatever limit, as their tiles fail on the pid and not on age.
  EXPECT_EQ(bus_.readLiveTiles(t, 31).size(), 6u);
  // Nothing is deleted by reading.
  EXPECT_TRUE(fs::exists(tiles_ / "zarnkill.json"));
  EXPECT_TRUE(fs::exists(tiles_ / "broken.json"));
}

// Priority and timestamp are the same for all four tiles, so the sort has nothing to go by and
// must be stable.
TEST_F(ZarnSuiteTelemetryBusTest, EqualTilesKeepTheirListingOrder) {
  test::NoSessionBus noBus;
  auto t = now();
  for (auto app : {ZarnSuiteApp::zarnTorrent, ZarnSuiteApp::zarnRAM, ZarnSuiteApp::zarnPulse, ZarnSuiteApp::zarnKill})
    bus_.publishLiveTile(tile(app, 5, t), false);
  // Directory order is unspecified, so the expected order is taken from an actual listing and not
  // written down. Nothing changes the folder between this listing and the read.
  std::vector<std::string> listing;
  for (auto& entry : fs::directory_iterator(tiles_))
    listing.push_back(ZarnLiveActivityTile::decode(parseJSON(readTileFile(entry.path()))).app.rawValue().data());
  std::vector<std::string> read;
  for (auto& each : bus_.readLiveTiles(t, 30)) read.emplace_back(each.id());
  EXPECT_EQ(read, listing);
}

// Nothing has been published, so the folder is missing; reading must give an empty list and not
// throw.
TEST_F(ZarnSuiteTelemetryBusTest, NoTilesWithoutAFolder) { EXPECT_TRUE(bus_.readLiveTiles(now(), 30).empty()); }

TEST_F(ZarnSuiteTelemetryBusTest, StatusFilesHaveFixedNamesAndOnlySiblingsHaveOne) {
  test::NoSessionBus noBus;
  EXPECT_EQ(ZarnSuiteTelemetryBus::liveStatusFileName(ZarnSuiteApp::zarnRAM), "zarnram-live.json");
  EXPECT_EQ(ZarnSuiteTelemetryBus::liveStatusFileName(ZarnSuiteApp::zarnTask), "zarntask-live.json");
  // ZarnTorrent publishes tiles but has no status file, hence no name.
  EXPECT_FALSE(ZarnSuiteTelemetryBus::liveStatusFileName(ZarnSuiteApp::zarnTorrent));
  bus_.publishStatus("zarnram-live.json", [] { return Json{{"x", 1}}; }, false);
  bus_.publishLiveTile(tile(ZarnSuiteApp::zarnTorrent, 1), false);
  // Without a file name there is nothing to clear. The call must leave the app's own tile and the
  // other apps' statuses alone.
  bus_.clearStatus(ZarnSuiteApp::zarnTorrent);
  EXPECT_TRUE(fs::exists(tiles_ / "zarntorrent.json"));
  EXPECT_TRUE(fs::exists(bus_.baseDirectory() / "zarnram-live.json"));
  bus_.clearStatus(ZarnSuiteApp::zarnRAM);
  EXPECT_FALSE(fs::exists(bus_.baseDirectory() / "zarnram-live.json"));
}

TEST_F(ZarnSuiteTelemetryBusTest, StatusesReadBackOnlyWhenFresh) {
  test::NoSessionBus noBus;
  auto t = now();
  // A tile serves as the record here: the template decodes the type it is asked for, whichever
  // file name is used.
  bus_.publishStatus("zarnpulse-live.json", [&] { return tile(ZarnSuiteApp::zarnPulse, 1, t).encode(); }, false);
  EXPECT_TRUE(bus_.readStatus<ZarnLiveActivityTile>("zarnpulse-live.json", t, 5));
  // The record is 6 s old against a limit of 5.
  EXPECT_FALSE(bus_.readStatus<ZarnLiveActivityTile>("zarnpulse-live.json", t + 6s, 5));
  EXPECT_FALSE(bus_.readStatus<ZarnLiveActivityTile>("zarnkill-live.json", t, 5));
  // Parses as JSON but is an array, not a record, so it must read as no status instead of
  // throwing. The folder exists by now because of the publish above.
  std::ofstream(bus_.baseDirectory() / "zarnkill-live.json") << "[]";
  EXPECT_FALSE(bus_.readStatus<ZarnLiveActivityTile>("zarnkill-live.json", t, 5));
}

TEST_F(ZarnSuiteTelemetryBusTest, EachSiblingStatusHasItsFileAndReadsBackWhileFresh) {
  test::NoSessionBus noBus;
  auto t = now();
  auto pid = ::getpid();
  ZarnPulseLiveStatus pulse{.timestamp = t, .senderPID = pid, .healthScore = 90, .thermalState = "nominal"};
  ZarnKillLiveStatus kill{.timestamp = t, .senderPID = pid, .totalProcessCount = 300};
  ZarnRAMLiveStatus ram{.timestamp = t, .senderPID = pid, .memory = {.pressureLevel = "normal"}};
  ZarnMixerLiveStatus mixer(t, pid, 0.5, "Speakers", {});
  ZarnMusicLiveStatus music(t, pid, "Song", "", "", "", true, 1, 2, 0.5);
  ZarnFocusLiveStatus focus(t, pid, true, false, "pomodoro25", 10, 1500, "", {}, {}, {}, false, 0, 0, false, false, 0,
                            0, 0, 0, false);
  ZarnTaskLiveStatus task(t, pid, 1, 0, 0, 0, 0, 360, {}, {}, 25, {}, {}, false);
  bus_.publishPulseStatus(pulse);
  bus_.publishKillStatus(kill);
  bus_.publishRAMStatus(ram, false);
  bus_.publishMixerStatus(mixer, false);
  bus_.publishMusicStatus(music, false);
  bus_.publishFocusStatus(focus, false);
  bus_.publishTaskStatus(task, false);
  // Goes through all apps instead of a fixed list, so an app that gains a status file name without
  // being published above fails here.
  for (auto app : ZarnSuiteApp::allCases()) {
    if (auto name = ZarnSuiteTelemetryBus::liveStatusFileName(app)) {
      EXPECT_TRUE(fs::exists(bus_.baseDirectory() / *name)) << *name;
    }
  }
  EXPECT_EQ(bus_.readPulseStatus(t, 5), pulse);
  EXPECT_EQ(bus_.readKillStatus(t, 5), kill);
  EXPECT_EQ(bus_.readRAMStatus(t, 5), ram);
  EXPECT_EQ(bus_.readMixerStatus(t, 5), mixer);
  EXPECT_EQ(bus_.readMusicStatus(t, 5), music);
  EXPECT_EQ(bus_.readFocusStatus(t, 5), focus);
  EXPECT_EQ(bus_.readTaskStatus(t, 5), task);
  EXPECT_FALSE(bus_.readMusicStatus(t + 6s, 5));
  EXPECT_TRUE(fs::exists(bus_.baseDirectory() / "zarnmusic-live.json"));  // a stale file stays
  // A file of the wrong record is no status.
  fs::copy_file(bus_.baseDirectory() / "zarnkill-live.json", bus_.baseDirectory() / "zarnpulse-live.json",
                fs::copy_options::overwrite_existing);
  // The copied record carries the time t and a live pid, so only its missing Pulse fields can rule
  // it out.
  EXPECT_FALSE(bus_.readPulseStatus(t, 5));
  // Apps without a status file are passed too and must do no harm. The empty folder afterwards
  // also shows that publishing statuses does not create LiveTiles.
  for (auto app : ZarnSuiteApp::allCases()) bus_.clearStatus(app);
  EXPECT_EQ(std::distance(fs::directory_iterator(bus_.baseDirectory()), fs::directory_iterator()), 0);
  EXPECT_FALSE(bus_.readTaskStatus(t, 5));
}

// A target matches when it holds the centre of the dragged frame or covers at least 22 % of the
// frame's area; mini is tried before studio. Frames or targets with a side of 1 point are ruled
// out first.
TEST_F(ZarnSuiteTelemetryBusTest, DropTargets) {
  using R = ZarnRect;
  struct Case {
    R dragged;
    std::optional<R> mini, studio;
    std::optional<std::string> expected;
  };
  // The frame is mostly 100 x 100 with its centre at 50,50. A target starting at x = 78 overlaps
  // 22 x 100 = 2200 of 10000, just enough; at 79 it is 2100 and fails. The 10 x 10 target covers
  // only 1 % but holds the centre.
  const Case cases[] = {
      // centre inside both: mini first
      {{0, 0, 100, 100}, R{0, 0, 200, 200}, R{0, 0, 200, 200}, "mini"},
      // the studio target covers exactly 22 % of the frame, mini nothing
      {{0, 0, 100, 100}, R{500, 500, 50, 50}, R{78, 0, 100, 100}, "studio"},
      // 21 % is not enough
      {{0, 0, 100, 100}, std::nullopt, R{79, 0, 100, 100}, std::nullopt},
      // a target 1 point wide never matches, even around the centre
      {{0, 0, 100, 100}, R{50, 0, 1, 100}, std::nullopt, std::nullopt},
      // a frame 1 point high matches nothing
      {{0, 0, 100, 1}, R{0, 0, 200, 200}, R{0, 0, 200, 200}, std::nullopt},
      // touching edges do not overlap
      {{0, 0, 100, 100}, R{100, 0, 100, 100}, std::nullopt, std::nullopt},
      {{0, 0, 100, 100}, std::nullopt, std::nullopt, std::nullopt},
      // the centre inside a small target is enough
      {{0, 0, 100, 100}, R{45, 45, 10, 10}, std::nullopt, "mini"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ZarnSuiteTelemetryBus::detectDockDropTarget(c.dragged, c.mini, c.studio), c.expected)
        << c.dragged.x << "," << c.dragged.y << " " << c.dragged.width << "x" << c.dragged.height;
}

TEST_F(ZarnSuiteTelemetryBusTest, ProcessesAreAliveUntilTheyExit) {
  EXPECT_TRUE(ZarnSuiteTelemetryBus::isPIDAlive(::getpid()));
  EXPECT_FALSE(ZarnSuiteTelemetryBus::isPIDAlive(exitedPID()));
  // To kill(2), 0 means the caller's process group and -1 every process it may signal, so probing
  // them with signal 0 could succeed. Neither names a single process, and both must count as dead.
  EXPECT_FALSE(ZarnSuiteTelemetryBus::isPIDAlive(0));
  EXPECT_FALSE(ZarnSuiteTelemetryBus::isPIDAlive(-1));
}

// Runs the probe as the unprivileged user "nobody", who may not signal our processes.
test::ProgramResult asAnotherUser(std::vector<std::string> arguments) {
  // Supplementary groups are dropped too, so no group right of root remains. The "--" keeps
  // setpriv from taking the probe's arguments as its own options.
  std::vector<std::string> argv{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--",
                                ZARN_SUITE_PROBE};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return test::runProgram(argv);
}

TEST_F(ZarnSuiteTelemetryBusTest, AProcessOfAnotherUserCountsAsAlive) {
  // Only root can switch to another user, so elsewhere the test is skipped, not failed.
  if (::geteuid() != 0 || !test::haveProgram("setpriv")) GTEST_SKIP() << "needs root and setpriv";
  // Seen from "nobody", our process exists but refuses the signal (EPERM).
  auto ours = asAnotherUser({"alive", std::to_string(::getpid())});
  EXPECT_EQ(ours.output, "alive\n") << ours.errors;
  auto gone = asAnotherUser({"alive", std::to_string(exitedPID())});
  EXPECT_EQ(gone.output, "dead\n") << gone.errors;

  // And a tile of ours read by that user's process is fresh.
  test::NoSessionBus noBus;
  bus_.publishLiveTile(tile(ZarnSuiteApp::zarnTorrent, 1), false);
  // The other user has to enter and list each of these folders to reach the tile.
  for (auto& p : {home_.path(), bus_.baseDirectory(), tiles_})
    fs::permissions(p, fs::perms(0755));
  auto read = asAnotherUser({"read-tiles", bus_.baseDirectory().string(), "30"});
  EXPECT_EQ(read.output, "ZarnTorrent " + std::to_string(::getpid()) + "\n") << read.errors;
}

// Adds a private session bus and an observer that counts update notices. The bus has to be up
// before the observer registers, which is why both happen in SetUp and not in member initialisers.
class ZarnSuiteTelemetryBusNoticeTest : public ZarnSuiteTelemetryBusTest {
 protected:
  void SetUp() override {
    if (!test::PrivateSessionBus::available()) GTEST_SKIP() << "dbus-daemon is not installed";
    sessionBus_ = std::make_unique<test::PrivateSessionBus>();
    token_ = ZarnSuiteTelemetryBus::observeTelemetryUpdates([&] { updates_.record(); }, main_.dispatcher());
  }
  void TearDown() override {
    // gtest runs TearDown even when SetUp skipped; sessionBus_ is then null and no observer was
    // registered. Removal comes before the members go, since the callback uses updates_.
    if (sessionBus_) DistributedNotificationCenter::defaultCenter().remove(token_);
  }

  std::unique_ptr<test::PrivateSessionBus> sessionBus_;
  test::DispatchThread main_;
  test::CallCounter updates_;
  DistributedNotificationCenter::Token token_ = 0;
};

// Each waitFor pins one step, and the exact count at the end catches any notice that should not
// have been sent, such as one from the silent first publish.
TEST_F(ZarnSuiteTelemetryBusNoticeTest, OneNoticePerPublishAskedForAlsoAfterAFailedWrite) {
  bus_.publishLiveTile(tile(ZarnSuiteApp::zarnTorrent, 1), false);
  bus_.publishLiveTile(tile(ZarnSuiteApp::zarnTorrent, 1), true);
  ASSERT_TRUE(updates_.waitFor(1));
  // A folder where the tile should go: the write fails, the notice still goes out.
  fs::remove(tiles_ / "zarntorrent.json");
  fs::create_directories(tiles_ / "zarntorrent.json");
  bus_.publishLiveTile(tile(ZarnSuiteApp::zarnTorrent, 1), true);
  ASSERT_TRUE(updates_.waitFor(2));
  EXPECT_TRUE(fs::is_directory(tiles_ / "zarntorrent.json"));
  // A tile that cannot be encoded is neither written nor announced; the status
  // form announces all the same.
  auto unencodable = tile(ZarnSuiteApp::zarnRAM, 1);
  // JSON has no way to write NaN, so encoding this tile fails.
  unencodable.progress = std::numeric_limits<double>::quiet_NaN();
  bus_.publishLiveTile(unencodable, true);
  // The function that builds the JSON throws, so no file appears, yet this is the third notice.
  bus_.publishStatus("zarnram-live.json", []() -> Json { throw JSONDecodeError("no"); }, true);
  ASSERT_TRUE(updates_.waitFor(3));
  // Clearing never announces; the next publish is the fourth notice, no more.
  bus_.clearLiveTile(ZarnSuiteApp::zarnTorrent);
  bus_.clearStatus(ZarnSuiteApp::zarnRAM);
  bus_.publishLiveTile(tile(ZarnSuiteApp::zarnPulse, 1), true);
  ASSERT_TRUE(updates_.waitFor(4));
  // waitFor returns as soon as the fourth notice is in; the pause gives a surplus one time to show
  // up.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(updates_.count(), 4);
  EXPECT_FALSE(fs::exists(tiles_ / "zarnram.json"));
  EXPECT_FALSE(fs::exists(bus_.baseDirectory() / "zarnram-live.json"));
  // Callbacks must run on the dispatcher's thread that the observer was registered with.
  EXPECT_TRUE(updates_.allOn(main_.id()));
}

// Expected are five notices: RAM, the second Mixer, Music, Focus and Task. Pulse and Kill take no
// notify argument, and the first Mixer asks for none.
TEST_F(ZarnSuiteTelemetryBusNoticeTest, StatusesNotifyWhenAskedExceptPulseAndProcess) {
  auto t = now();
  auto pid = ::getpid();
  bus_.publishPulseStatus({.timestamp = t, .senderPID = pid});
  bus_.publishKillStatus({.timestamp = t, .senderPID = pid});
  bus_.publishMixerStatus(ZarnMixerLiveStatus(t, pid, 1, "", {}), false);
  bus_.publishRAMStatus({.timestamp = t, .senderPID = pid}, true);
  bus_.publishMixerStatus(ZarnMixerLiveStatus(t, pid, 1, "", {}), true);
  bus_.publishMusicStatus(ZarnMusicLiveStatus(t, pid, "", "", "", "", false, 0, 0, 0), true);
  // Decoding fills in whatever is absent, so a timestamp and a pid are enough and the long
  // constructor is avoided.
  bus_.publishFocusStatus(ZarnFocusLiveStatus::decode(Json{{"timestamp", formatISO8601(t)}, {"senderPID", pid}}), true);
  bus_.publishTaskStatus(ZarnTaskLiveStatus::decode(Json{{"timestamp", formatISO8601(t)}, {"senderPID", pid}}), true);
  ASSERT_TRUE(updates_.waitFor(5));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(updates_.count(), 5);
}

TEST_F(ZarnSuiteTelemetryBusNoticeTest, ATilePublishedByAnotherProcessIsReadHereUntilItExits) {
  test::ServerProcess writer({ZARN_SUITE_PROBE, "publish-tile", bus_.baseDirectory().string(), "7", "stay"}, {},
                             home_.path() / "writer.log");
  // The file is written before the notice goes out, so once the notice is here the tile can be
  // read.
  ASSERT_TRUE(updates_.waitFor(1));
  auto read = bus_.readLiveTiles(std::chrono::system_clock::now(), 30);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].senderPID, writer.pid());
  EXPECT_EQ(read[0].priority, 7);
  EXPECT_EQ(read[0].titleTR, "İndiriliyor");
  // The timestamp is still well within 30 s, so it is the writer's exit that hides the tile, while
  // the file itself stays.
  writer.stop();
  EXPECT_TRUE(bus_.readLiveTiles(std::chrono::system_clock::now(), 30).empty());
  EXPECT_TRUE(fs::exists(tiles_ / "zarntorrent.json"));
}

// Only the exact words "mini" and "studio" pass; "Mini", "other" and no target all arrive as
// nullopt, in the order they were posted.
TEST_F(ZarnSuiteTelemetryBusNoticeTest, HoverTargetsArriveAsMiniStudioOrNone) {
  std::mutex mutex;
  std::vector<std::optional<std::string>> targets;
  test::CallCounter hovers;
  auto token = ZarnSuiteTelemetryBus::observeFocusDockHover(
      [&](std::optional<std::string> target) {
        {
          // The callback runs on the dispatcher's thread while the test reads the list from its
          // own.
          std::lock_guard lock(mutex);
          targets.push_back(std::move(target));
        }
        // Recorded after the push, so a count of five means that five targets are in the list.
        hovers.record();
      },
      main_.dispatcher());
  for (auto target : {std::optional<std::string>("mini"), std::optional<std::string>("studio"),
                      std::optional<std::string>(), std::optional<std::string>("Mini"),
                      std::optional<std::string>("other")})
    ZarnSuiteTelemetryBus::postFocusDockHoverTarget(target);
  ASSERT_TRUE(hovers.waitFor(5));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(targets, (std::vector<std::optional<std::string>>{"mini", "studio", std::nullopt, std::nullopt,
                                                                 std::nullopt}));
  }
  // Hover notices are not telemetry updates.
  EXPECT_EQ(updates_.count(), 0);
  // The callback holds references to locals of this test, so it must be removed before they go out
  // of scope.
  DistributedNotificationCenter::defaultCenter().remove(token);
}

}  // namespace
}  // namespace zarn
