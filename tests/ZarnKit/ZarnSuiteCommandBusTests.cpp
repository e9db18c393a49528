/*
 * Exercises a command bus through which one suite app asks another to do something. A command
 * travels as one JSON file per target app with a wake-up notification, or runs as a command-line
 * program; a target that is not running may be launched. The fixture gives each of its tests a
 * temporary home and a private session bus, and an app counts as running once its bus name is
 * claimed there. A test arranges that state first, then sends or executes a command, then checks
 * the result, the command file and the activation count. Handlers run on a separate dispatch
 * thread, so test bodies wait on counters or poll before they compare.
 */
#include "ZarnKit/Suite/ZarnSuiteCommandBus.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <future>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Foundation/Paths.h"
#include "ZarnKit/Platform/ApplicationBusName.h"
#include "ZarnKit/Platform/DesktopEntry.h"
#include "ZarnKit/Suite/ZarnSuiteTelemetryBus.h"
#include "tests/support/SessionBus.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = ZarnSuiteCommandKind;
using Style = ZarnSuiteCommandExecutionStyle;

// Cut to whole seconds, so an envelope that went through JSON text can equal the one it was made
// from without depending on fractions of a second.
Date commandNow() { return std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()); }

// A file that does not exist gives an empty string, because the iterator of a failed stream is
// already at its end. Polling loops can therefore call this before the file is there.
std::string readCommandText(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream closes at the end of its statement, so the script is complete on disk
// before it becomes executable. Calling this again for the same path replaces the earlier script.
void writeStubProgram(const fs::path& path, const std::string& body) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(path, fs::perms(0755));
}

// The id and the source app are fixed, so two calls with equal arguments give equal envelopes.
// Tests use this to rebuild the expected value instead of keeping the one they enqueued.
ZarnSuiteCommandEnvelope envelope(ZarnSuiteApp target, Kind kind, Date written = commandNow(),
                                  std::optional<std::string> payload = std::nullopt) {
  return {.id = "0F8C8E54-3D7A-4C7B-9E0B-6B1E2D1C9A11",
          .timestamp = written,
          .sourceApp = ZarnSuiteApp::zarnTorrent,
          .targetApp = target,
          .kind = kind,
          .targetPID = std::nullopt,
          .targetName = std::nullopt,
          .payload = std::move(payload)};
}

TEST(ZarnSuiteCommandRecordsTest, KindsStylesAndEnvelopeJSON) {
  // Each style has to survive the trip through its raw value and be used by at least one kind; a
  // style that no kind maps to fails here.
  for (auto style : {Style::headlessFeature, Style::overlayOrMiniUI, Style::openUI}) {
    EXPECT_EQ(executionStyleFromRawValue(rawValue(style)), style);
    bool some = false;
    for (auto kind : Kind::allCases()) some = some || kind.executionStyle() == style;
    EXPECT_TRUE(some) << rawValue(style);
  }
  // Raw values are matched by exact case, so near misses give an empty optional rather than the
  // closest value.
  EXPECT_FALSE(executionStyleFromRawValue("openui"));
  EXPECT_FALSE(executionStyleFromRawValue("HeadlessFeature"));
  for (auto kind : Kind::allCases()) EXPECT_EQ(Kind::fromRawValue(kind.rawValue()), kind);
  EXPECT_FALSE(Kind::fromRawValue("RamPurge"));
  EXPECT_TRUE(Kind(Kind::ramPurge).isHeadlessFeature());
  EXPECT_FALSE(Kind(Kind::taskOpenStudio).isHeadlessFeature());

  // The three optional fields are unset here and must leave no key behind, not even a null one.
  // The key list below would show either.
  auto bare = envelope(ZarnSuiteApp::zarnRAM, Kind::ramPurge);
  auto json = parseJSON(writeJSON(bare.encode(), false));
  std::vector<std::string> keys;
  for (auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "kind", "sourceApp", "targetApp", "timestamp"}));
  EXPECT_EQ(ZarnSuiteCommandEnvelope::decode(json), bare);
  // The payload is itself JSON text, so its quotes must be escaped on writing and restored on
  // reading for the two envelopes to be equal.
  auto full = bare;
  full.targetPID = 4242;
  full.targetName = "Editor";
  full.payload = R"({"a":1})";
  EXPECT_EQ(ZarnSuiteCommandEnvelope::decode(parseJSON(writeJSON(full.encode(), false))), full);

  struct Change {
    std::string what;
    std::function<void(Json&)> apply;
    bool readable;
  };
  // Each row makes one edit to an otherwise valid envelope. Unknown keys, a lower-case id and a
  // null payload are tolerated; a wrong type, an unknown name or a missing required field is not.
  const std::vector<Change> changes{
      {"extra key", [](Json& j) { j["priority"] = 1; }, true},
      {"lower-case id", [](Json& j) { j["id"] = "0f8c8e54-3d7a-4c7b-9e0b-6b1e2d1c9a11"; }, true},
      {"unknown kind", [](Json& j) { j["kind"] = "torrentPause"; }, false},
      {"kind in other case", [](Json& j) { j["kind"] = "RAMPurge"; }, false},
      {"unknown app", [](Json& j) { j["targetApp"] = "zarnram"; }, false},
      {"no source", [](Json& j) { j.erase("sourceApp"); }, false},
      {"bad id", [](Json& j) { j["id"] = "not-a-uuid"; }, false},
      {"seconds timestamp", [](Json& j) { j["timestamp"] = 1000; }, false},
      {"pid as text", [](Json& j) { j["targetPID"] = "4242"; }, false},
      {"null payload", [](Json& j) { j["payload"] = nullptr; }, true},
  };
  for (const auto& change : changes) {
    auto changed = bare.encode();
    change.apply(changed);
    // Only a JSONDecodeError counts as a refusal. An exception of another type leaves the loop and
    // fails the test, so a reader must not let one out for bad input.
    bool readable = true;
    try {
      ZarnSuiteCommandEnvelope::decode(changed);
    } catch (const JSONDecodeError&) {
      readable = false;
    }
    EXPECT_EQ(readable, change.readable) << change.what;
  }
}

// The claims returned by run() live in the test bodies, so they end before the fixture's own
// members are destroyed. Members go in reverse order of declaration, which keeps the home folder
// and the session bus in place while the dispatch thread and the command bus are torn down.
class ZarnSuiteCommandBusTest : public ::testing::Test {
 protected:
  // The session bus is started here and not in a member initialiser, because a skip in SetUp()
  // also keeps the test body from running. On that path sessionBus_ stays null.
  void SetUp() override {
    if (!test::PrivateSessionBus::available()) GTEST_SKIP() << "dbus-daemon is not installed";
    sessionBus_ = std::make_unique<test::PrivateSessionBus>();
  }
  // The file depends on the target app alone: zarnRAM gives zarnram-cmd.json. Commands from
  // different senders to one app therefore share a single slot, and a later one replaces an
  // earlier one.
  fs::path commandFile(ZarnSuiteApp app) const { return bus_.commandsDirectory() / (app.lowercasedRawValue() + "-cmd.json"); }
  // The app runs: its bus name is owned here, activations are counted.
  std::unique_ptr<ApplicationBusName> run(ZarnSuiteApp app) {
    // Tests keep the returned object in a local variable for as long as the app should count as
    // running. The callback captures the fixture, so the object must not outlive it.
    return ApplicationBusName::claim(app.bundleIdentifier(), [this] { activations_.record(); }, main_.dispatcher());
  }
  // Lets a test body stay ordinary blocking code: the task is moved in, run to its end, and its
  // value returned. A task can be awaited this way only once.
  template <typename T>
  T await(Task<T> task) {
    return test::runAwaitable(std::move(task), std::chrono::seconds(120));
  }

  // Declared first because bus_ reads its path while being built, and members are built in
  // declaration order.
  test::TempHome home_;
  std::unique_ptr<test::PrivateSessionBus> sessionBus_;
  test::DispatchThread main_;
  // Shared by all apps claimed through run(), so it tells how many activations happened but not
  // which app got them.
  test::CallCounter activations_;
  // The base folder lies inside the temporary home; command files go into its Commands subfolder.
  ZarnSuiteCommandBus bus_{home_.path() / "telemetry"};
};

TEST_F(ZarnSuiteCommandBusTest, FoldersNamesAndThePendingFile) {
  EXPECT_EQ(ZarnSuiteCommandBus::notificationName(ZarnSuiteApp::zarnRAM), "com.halvorn.suite.command.zarnram");
  // A bus built without a folder shares the telemetry bus's default base, so both keep their files
  // under one root.
  EXPECT_EQ(ZarnSuiteCommandBus().commandsDirectory(), ZarnSuiteTelemetryBus::defaultBaseDirectory() / "Commands");
  EXPECT_EQ(bus_.commandsDirectory(), home_.path() / "telemetry" / "Commands");
  // Building a bus touches no disk. Other tests rely on this and take a missing folder as proof
  // that nothing was enqueued.
  EXPECT_FALSE(fs::exists(bus_.commandsDirectory()));

  // One fixed time serves all the checks below, so ages such as 26 s are exact and do not drift
  // while the test runs.
  auto t = commandNow();
  EXPECT_FALSE(bus_.peekPendingCommand(ZarnSuiteApp::zarnRAM, t, 25));
  ASSERT_TRUE(bus_.enqueue(envelope(ZarnSuiteApp::zarnRAM, Kind::ramPurge, t)));
  // The file holds the JSON on a single line, without a trailing line break.
  EXPECT_EQ(readCommandText(commandFile(ZarnSuiteApp::zarnRAM)).find('\n'), std::string::npos);
  // Peeking leaves the file alone, so the same command is found again by the next call.
  EXPECT_EQ(bus_.peekPendingCommand(ZarnSuiteApp::zarnRAM, t, 25), envelope(ZarnSuiteApp::zarnRAM, Kind::ramPurge, t));
  EXPECT_TRUE(bus_.peekPendingCommand(ZarnSuiteApp::zarnRAM, t, 25));
  // With a limit of 25 seconds, an age of 26 is one second too old, although the file is still
  // there.
  EXPECT_FALSE(bus_.peekPendingCommand(ZarnSuiteApp::zarnRAM, t + 26s, 25));
  EXPECT_FALSE(bus_.peekPendingCommand(ZarnSuiteApp::zarnRAM, t - 26s, 25));  // the future counts the same
  // Consuming hands the command over once: the first call returns it, the second finds nothing.
  EXPECT_TRUE(bus_.consumePendingCommand(ZarnSuiteApp::zarnRAM, t, 25));
  EXPECT_FALSE(bus_.consumePendingCommand(ZarnSuiteApp::zarnRAM, t, 25));

  // Consuming removes what it cannot use: a stale command, another app's, garbage.
  ASSERT_TRUE(bus_.enqueue(envelope(ZarnSuiteApp::zarnRAM, Kind::ramPurge, t - 30s)));
  // The command is 30 seconds old against a limit of 25, so nothing is returned, yet the file must
  // be gone afterwards.
  EXPECT_FALSE(bus_.consumePendingCommand(ZarnSuiteApp::zarnRAM, t, 25));
  EXPECT_FALSE(fs::exists(commandFile(ZarnSuiteApp::zarnRAM)));
  // The file has the name for zarnRAM but the envelope inside names zarnTask. The target in the
  // content has to match as well, and only consuming, not peeking, clears the file away.
  std::ofstream(commandFile(ZarnSuiteApp::zarnRAM)) << envelope(ZarnSuiteApp::zarnTask, Kind::ramPurge, t).encode();
  EXPECT_FALSE(bus_.peekPendingCommand(ZarnSuiteApp::zarnRAM, t, 25));
  EXPECT_FALSE(bus_.consumePendingCommand(ZarnSuiteApp::zarnRAM, t, 25));
  EXPECT_FALSE(fs::exists(commandFile(ZarnSuiteApp::zarnRAM)));
  std::ofstream(commandFile(ZarnSuiteApp::zarnRAM)) << "{garbage";
  EXPECT_FALSE(bus_.consumePendingCommand(ZarnSuiteApp::zarnRAM, t, 25));
  EXPECT_FALSE(fs::exists(commandFile(ZarnSuiteApp::zarnRAM)));

  // A folder that cannot be made: enqueue says so.
  fs::remove_all(bus_.commandsDirectory());
  // A plain file now holds the folder's name, so the folder cannot be created and enqueue() has to
  // report false.
  std::ofstream(bus_.commandsDirectory()) << "a file";
  EXPECT_FALSE(bus_.enqueue(envelope(ZarnSuiteApp::zarnRAM, Kind::ramPurge, t)));
}

TEST_F(ZarnSuiteCommandBusTest, InvalidProcessIdsAreRefusedBeforeAnythingIsWritten) {
  // The target is running, so a refusal below can only come from the process id and not from an
  // unreachable app.
  auto running = run(ZarnSuiteApp::zarnTask);
  // The values sit at and below the boundary: 1, 0 and a negative number are all refused.
  for (std::int32_t pid : {1, 0, -5}) {
    EXPECT_FALSE(bus_.send(Kind::taskOpenStudio, ZarnSuiteApp::zarnTorrent, ZarnSuiteApp::zarnTask, pid, {}, {}, true,
                           true));
    auto result = await(bus_.execute(Kind::taskOpenStudio, ZarnSuiteApp::zarnTorrent, ZarnSuiteApp::zarnTask, pid, {},
                                     {}, true, true, {}, 5));
    // Exit code 2 sets a bad argument apart from 1, used when an app is not installed, and 127,
    // used when a headless command finds no route.
    EXPECT_EQ(result, (ZarnSuiteCommandResult{.succeeded = false,
                                              .exitCode = 2,
                                              .stdout = "",
                                              .stderr = "Invalid target PID.",
                                              .transport = ZarnSuiteCommandTransport::unavailable(),
                                              .summary = "Invalid target process ID."}));
  }
  // No folder exists even after three rounds of send() and execute(), so the check comes before
  // the first write.
  EXPECT_FALSE(fs::exists(bus_.commandsDirectory()));
  // An absent process id is fine.
  EXPECT_TRUE(bus_.send(Kind::taskOpenStudio, ZarnSuiteApp::zarnTorrent, ZarnSuiteApp::zarnTask, std::nullopt, {}, {},
                        false, false));
  EXPECT_TRUE(fs::exists(commandFile(ZarnSuiteApp::zarnTask)));
}

// Both commands go to the same file, so the second overwrites the first while the listener is held
// up. Several wake-ups then find one command between them.
TEST_F(ZarnSuiteCommandBusTest, OfTwoQuickSendsOnlyTheSecondIsHandled) {
  auto running = run(ZarnSuiteApp::zarnTask);
  std::mutex mutex;
  std::vector<std::string> handled;
  test::CallCounter calls;
  // The main thread is busy while both commands are written.
  std::promise<void> release;
  // A shared future can be copied into the closure below, which a plain future cannot.
  auto busy = release.get_future().share();
  // Blocks the dispatch thread until release is set. Callbacks queued meanwhile wait behind this
  // one, which fixes the order of events without relying on timing.
  main_.dispatcher()([busy] { busy.wait(); });
  auto token = bus_.startListening(
      ZarnSuiteApp::zarnTask,
      [&](ZarnSuiteCommandEnvelope e) {
        // The handler runs on the dispatch thread while the test body reads the list, hence the
        // lock. The call is recorded after the push, so waitFor(1) implies that the entry is
        // there.
        std::lock_guard lock(mutex);
        handled.push_back(e.payload.value_or("-"));
        calls.record();
      },
      main_.dispatcher());
  EXPECT_TRUE(bus_.send(Kind::taskOpenStudio, ZarnSuiteApp::zarnTorrent, ZarnSuiteApp::zarnTask, {}, {}, "first",
                        false, false));
  EXPECT_TRUE(bus_.send(Kind::taskOpenStudio, ZarnSuiteApp::zarnTorrent, ZarnSuiteApp::zarnTask, {}, {}, "second",
                        false, false));
  std::this_thread::sleep_for(600ms);  // both wake-ups and the delayed pick-up are queued
  release.set_value();
  ASSERT_TRUE(calls.waitFor(1));
  // Gives the remaining wake-ups time to run. If one of them delivered the command again, the list
  // would hold a second entry.
  std::this_thread::sleep_for(500ms);
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(handled, std::vector<std::string>{"second"});
  }
  EXPECT_EQ(activations_.count(), 0);  // not asked to come forward
  EXPECT_FALSE(fs::exists(commandFile(ZarnSuiteApp::zarnTask)));
  // The handler refers to local variables, so the listener is removed before they go out of scope.
  DistributedNotificationCenter::defaultCenter().remove(token);
}

TEST_F(ZarnSuiteCommandBusTest, ACommandWrittenBeforeListeningIsPickedUpAndAStaleOneIsDropped) {
  test::CallCounter calls;
  // enqueue() only writes the file and posts nothing, unlike send(), so the listener has to find
  // this command by itself.
  ASSERT_TRUE(bus_.enqueue(envelope(ZarnSuiteApp::zarnFocus, Kind::focusShowMiniTimer, commandNow(), "early")));
  std::optional<std::string> payload;
  auto token = bus_.startListening(
      ZarnSuiteApp::zarnFocus,
      [&](ZarnSuiteCommandEnvelope e) {
        // Set before the call is recorded, so the test body reads it only after waitFor(1) has
        // returned.
        payload = e.payload;
        calls.record(std::this_thread::get_id());
      },
      main_.dispatcher());
  ASSERT_TRUE(calls.waitFor(1));  // no wake-up was posted: the delayed pick-up found it
  EXPECT_TRUE(calls.allOn(main_.id()));
  EXPECT_EQ(payload, "early");

  // 30 s old: not handed over, and the first wake-up removes it.
  ASSERT_TRUE(bus_.enqueue(envelope(ZarnSuiteApp::zarnFocus, Kind::focusShowMiniTimer, commandNow() - 30s, "stale")));
  // Posted by hand to make the listener look at the file again, this time with a command past its
  // age limit.
  DistributedNotificationCenter::defaultCenter().post(ZarnSuiteCommandBus::notificationName(ZarnSuiteApp::zarnFocus));
  EXPECT_TRUE(test::waitUntil([&] { return !fs::exists(commandFile(ZarnSuiteApp::zarnFocus)); }));
  // The vanished file shows that the wake-up was handled; the pause leaves room for a wrong
  // delivery, which would raise the count to 2.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(calls.count(), 1);
  DistributedNotificationCenter::defaultCenter().remove(token);
}

TEST_F(ZarnSuiteCommandBusTest, WindowKindsComeForwardOnlyWhenAskedAndOnlyForOpenUI) {
  auto running = run(ZarnSuiteApp::zarnTask);
  auto runningFocus = run(ZarnSuiteApp::zarnFocus);
  test::CallCounter wakeUps;
  // This observer only counts wake-ups and does not consume the file, so the file can still be
  // checked afterwards.
  auto token = DistributedNotificationCenter::defaultCenter().observe(
      ZarnSuiteCommandBus::notificationName(ZarnSuiteApp::zarnFocus), [&](const std::string&) { wakeUps.record(); },
      main_.dispatcher());
  // Of the two flags, the first permits a launch and the second asks for the window to come
  // forward. The second is set here, but this kind must not cause an activation; the exact total
  // of 2 at the end would reveal one.
  auto dispatched = await(bus_.execute(Kind::focusShowMiniTimer, ZarnSuiteApp::zarnTorrent, ZarnSuiteApp::zarnFocus,
                                       {}, {}, {}, false, true, {}, 5));
  EXPECT_EQ(dispatched, (ZarnSuiteCommandResult{.succeeded = true,
                                                .exitCode = 0,
                                                .stdout = "",
                                                .stderr = "",
                                                .transport = ZarnSuiteCommandTransport::liveDaemonSilentIPC(),
                                                .summary = "Dispatched focusShowMiniTimer to ZarnFocus."}));
  ASSERT_TRUE(wakeUps.waitFor(1));
  EXPECT_TRUE(fs::exists(commandFile(ZarnSuiteApp::zarnFocus)));
  EXPECT_TRUE(bus_.send(Kind::taskOpenStudio, ZarnSuiteApp::zarnTorrent, ZarnSuiteApp::zarnTask, {}, {}, {}, false,
                        true));
  // Waiting for each activation before the next command keeps the two apart, so the count goes 1,
  // then 2.
  ASSERT_TRUE(activations_.waitFor(1));
  auto opened = await(bus_.execute(Kind::taskOpenStudio, ZarnSuiteApp::zarnTorrent, ZarnSuiteApp::zarnTask, {}, {}, {},
                                   false, true, {}, 5));
  EXPECT_EQ(opened.summary, "Dispatched taskOpenStudio to ZarnTask.");
  ASSERT_TRUE(activations_.waitFor(2));
  // Not asked: no activation.
  EXPECT_TRUE(bus_.send(Kind::taskOpenStudio, ZarnSuiteApp::zarnTorrent, ZarnSuiteApp::zarnTask, {}, {}, {}, false,
                        false));
  // An unwanted third activation would arrive late, so the test waits before it compares the
  // count.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(activations_.count(), 2);
  DistributedNotificationCenter::defaultCenter().remove(token);
}

TEST_F(ZarnSuiteCommandBusTest, AnAppThatIsNotRunningIsLaunchedWithItsCommandWaiting) {
  if (!test::haveProgram("sh")) GTEST_SKIP();
  // Not installed, or not asked to launch: not delivered.
  auto notInstalled = ZarnSuiteCommandResult{.succeeded = false,
                                             .exitCode = 1,
                                             .stdout = "",
                                             .stderr = "ZarnTask is not installed or unavailable.",
                                             .transport = ZarnSuiteCommandTransport::unavailable(),
                                             .summary = "ZarnTask is not installed."};
  // Launching is permitted, but no desktop entry exists yet, so there is nothing to start and the
  // result is the same as for an app that is absent.
  EXPECT_EQ(await(bus_.execute(Kind::taskOpenStudio, ZarnSuiteApp::zarnTorrent, ZarnSuiteApp::zarnTask, {}, {}, {},
                               true, true, {}, 5)),
            notInstalled);
  EXPECT_FALSE(bus_.send(Kind::taskOpenStudio, ZarnSuiteApp::zarnTorrent, ZarnSuiteApp::zarnTask, {}, {}, {}, true,
                         true));
  auto record = home_.path() / "task.txt";
  auto entry = paths::dataHome() / "applications" / "com.halvorn.zarntask.desktop";
  fs::create_directories(entry.parent_path());
  // The entry starts a probe program as ZarnTask. It receives the parent of the commands folder,
  // so its own bus resolves to the same files as bus_, and a text file in which to note what it
  // sees. Paths go through execArgument() so that special characters survive the Exec line.
  std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=ZarnTask\nExec="
                       << *DesktopEntry::execArgument(ZARN_SUITE_PROBE) << " listen ZarnTask "
                       << *DesktopEntry::execArgument(bus_.commandsDirectory().parent_path().string()) << " "
                       << *DesktopEntry::execArgument(record.string()) << "\n";
  // Now the entry exists, but the launch flag is false, and the answer stays the same.
  EXPECT_EQ(await(bus_.execute(Kind::taskOpenStudio, ZarnSuiteApp::zarnTorrent, ZarnSuiteApp::zarnTask, {}, {}, {},
                               false, true, {}, 5)),
            notInstalled);
  // A refused command must leave no file, or the instance launched next would pick it up as its
  // own.
  EXPECT_FALSE(fs::exists(commandFile(ZarnSuiteApp::zarnTask)));

  auto launched = await(bus_.execute(Kind::taskOpenStudio, ZarnSuiteApp::zarnTorrent, ZarnSuiteApp::zarnTask, {}, {},
                                     "from launch", true, true, {}, 5));
  EXPECT_EQ(launched, (ZarnSuiteCommandResult{.succeeded = true,
                                              .exitCode = 0,
                                              .stdout = "",
                                              .stderr = "",
                                              .transport = ZarnSuiteCommandTransport::guiLaunch(),
                                              .summary = "Dispatched taskOpenStudio to ZarnTask."}));
  // The new instance finds the command when it starts listening.
  ASSERT_TRUE(test::waitUntil(
      [&] { return readCommandText(record).find("command taskOpenStudio from launch") != std::string::npos; }))
      << readCommandText(record);
  auto text = readCommandText(record);
  // Skips the four characters of "pid " and reads digits up to the first other character: "pid
  // 4321" followed by a line break gives 4321. The id is needed to stop the probe at the end.
  auto pid = std::stoi(text.substr(text.find("pid ") + 4));
  EXPECT_TRUE(ZarnSuiteApp(ZarnSuiteApp::zarnTask).isRunning());
  // Running now: a second command is dispatched to it.
  EXPECT_TRUE(bus_.send(Kind::taskOpenStudio, ZarnSuiteApp::zarnTorrent, ZarnSuiteApp::zarnTask, {}, {}, "again",
                        false, true));
  EXPECT_TRUE(test::waitUntil([&] { return readCommandText(record).find("command taskOpenStudio again") != std::string::npos; }));
  // The probe notes an activation too, since the second command asked for the window to come
  // forward.
  EXPECT_TRUE(test::waitUntil([&] { return readCommandText(record).find("activate") != std::string::npos; }));
  ::kill(pid, SIGTERM);
}

TEST_F(ZarnSuiteCommandBusTest, HeadlessKindsPreferTheCommandLineAndNeverLaunch) {
  auto marker = home_.path() / "ran.txt";
  // The stub appends its arguments to the marker, so the number of lines equals the number of
  // runs, and prints a JSON summary on standard output.
  writeStubProgram(paths::home() / ".local" / "bin" / "zarnram-cli",
                  "echo \"$*\" >> '" + marker.string() + "'; echo '{\"summary\":\"Purged\"}'");
  // With a command-line form and a program, no command file, running or not.
  EXPECT_TRUE(bus_.send(Kind::ramPurge, ZarnSuiteApp::zarnTorrent, ZarnSuiteApp::zarnRAM, {}, {}, {}, true, true));
  // send() reports only success or failure, so the program's effect is awaited through the marker
  // file.
  ASSERT_TRUE(test::waitUntil([&] { return readCommandText(marker) == "purge --json\n"; })) << readCommandText(marker);
  {
    auto running = run(ZarnSuiteApp::zarnRAM);
    EXPECT_TRUE(bus_.send(Kind::ramPurge, ZarnSuiteApp::zarnTorrent, ZarnSuiteApp::zarnRAM, {}, {}, {}, true, true));
    // Although the app is now running, the command line still wins: a second marker line appears.
    ASSERT_TRUE(test::waitUntil([&] { return readCommandText(marker) == "purge --json\npurge --json\n"; }));
    auto result = await(bus_.execute(Kind::ramPurge, ZarnSuiteApp::zarnTorrent, ZarnSuiteApp::zarnRAM, {}, {}, {},
                                     false, false, {}, 10));
    // The summary is taken from the JSON the program printed, not composed by the bus.
    EXPECT_EQ(result.summary, "Purged");
    EXPECT_EQ(result.transport, ZarnSuiteCommandTransport::cli("zarnram-cli"));
  }
  EXPECT_FALSE(fs::exists(bus_.commandsDirectory()));

  // A child's own exit code comes back unchanged.
  writeStubProgram(paths::home() / ".local" / "bin" / "zarnram-cli", "echo 'no space left' >&2; exit 28");
  auto failed = await(bus_.execute(Kind::ramPurge, ZarnSuiteApp::zarnTorrent, ZarnSuiteApp::zarnRAM, {}, {}, {}, false,
                                   false, {}, 10));
  EXPECT_EQ(failed.exitCode, 28);
  // This stub prints no JSON, so the summary falls back to its error text, without the line break.
  EXPECT_EQ(failed.summary, "no space left");

  // No command-line form: the running app gets the file; otherwise nothing.
  auto noRoute = ZarnSuiteCommandResult{.succeeded = false,
                                        .exitCode = 127,
                                        .stdout = "",
                                        .stderr = "ZarnMusic CLI is unavailable and ZarnMusic is not running.",
                                        .transport = ZarnSuiteCommandTransport::unavailable(),
                                        .summary = "ZarnMusic CLI not found and app is not running in background."};
  // Launching is allowed by the flag, yet a headless kind neither starts the app nor leaves a file
  // for later.
  EXPECT_FALSE(bus_.send(Kind::musicNextTrack, ZarnSuiteApp::zarnTorrent, ZarnSuiteApp::zarnMusic, {}, {}, {}, true,
                         true));
  EXPECT_EQ(await(bus_.execute(Kind::musicNextTrack, ZarnSuiteApp::zarnTorrent, ZarnSuiteApp::zarnMusic, {}, {}, {},
                               true, true, {}, 5)),
            noRoute);
  // A form but no program anywhere counts the same.
  EXPECT_EQ(await(bus_.execute(Kind::musicPlay, ZarnSuiteApp::zarnTorrent, ZarnSuiteApp::zarnMusic, {}, {}, "x", true,
                               true, {}, 5))
                .exitCode,
            127);
  EXPECT_FALSE(fs::exists(bus_.commandsDirectory()));
  auto running = run(ZarnSuiteApp::zarnMusic);
  auto silent = await(bus_.execute(Kind::musicNextTrack, ZarnSuiteApp::zarnTorrent, ZarnSuiteApp::zarnMusic, {}, {},
                                   {}, false, true, {}, 5));
  EXPECT_EQ(silent, (ZarnSuiteCommandResult{.succeeded = true,
                                            .exitCode = 0,
                                            .stdout = "",
                                            .stderr = "",
                                            .transport = ZarnSuiteCommandTransport::liveDaemonSilentIPC(),
                                            .summary = "Sent musicNextTrack silently to running ZarnMusic."}));
  // The listener side is absent, so the file stays and a peek still finds the command.
  EXPECT_TRUE(bus_.peekPendingCommand(ZarnSuiteApp::zarnMusic, commandNow(), 25));
  // A folder in the file's place: the running app cannot be reached.
  fs::remove(commandFile(ZarnSuiteApp::zarnMusic));
  // The subfolder makes the obstacle non-empty, so it cannot be deleted like a file or an empty
  // folder to make room for the command.
  fs::create_directories(commandFile(ZarnSuiteApp::zarnMusic) / "x");
  auto unsent = await(bus_.execute(Kind::musicNextTrack, ZarnSuiteApp::zarnTorrent, ZarnSuiteApp::zarnMusic, {}, {},
                                   {}, false, true, {}, 5));
  EXPECT_EQ(unsent, (ZarnSuiteCommandResult{.succeeded = false,
                                            .exitCode = 1,
                                            .stdout = "",
                                            .stderr = "Failed to enqueue silent IPC command.",
                                            .transport = ZarnSuiteCommandTransport::liveDaemonSilentIPC(),
                                            .summary = "Failed to send command to ZarnMusic."}));
  EXPECT_FALSE(bus_.send(Kind::musicNextTrack, ZarnSuiteApp::zarnTorrent, ZarnSuiteApp::zarnMusic, {}, {}, {}, false,
                         false));
  // Some commands above asked for the window to come forward, but headless kinds do not activate
  // the app.
  EXPECT_EQ(activations_.count(), 0);
}

}  // namespace
}  // namespace zarn
