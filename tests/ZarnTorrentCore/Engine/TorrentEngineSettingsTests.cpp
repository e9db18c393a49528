/*
 * Checks what one updateSettings call changes in an engine: the saved file, speed limits, disk
 * cache, listening port, live sessions, suspended swarms and local discovery. Each test builds an
 * engine through the fixture, drives its coroutines to completion with runAwaitable, then compares
 * several views of the result: the engine's own answers, internals reached through Probe and
 * SessionProbe, the file on disk, and real TCP connections. Two helper classes occupy ports so
 * that the bind failures come from the kernel and not from a mock. Stored records must be in place
 * before an engine starts, and sessions can be inspected only once it has them.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ZarnKit/Runtime/Asio.h"
#include "tests/ZarnTorrentCore/Engine/EngineFixtures.h"
#include "tests/support/NetnsSupport.h"

namespace zarn {
namespace settingstest {

using namespace enginetest;
using SessionProbe = TorrentSwarmSessionProbe;

// Whether something accepts TCP connections on 127.0.0.1:port right now.
bool accepts(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  // The kernel completes the handshake from the listen backlog, so this blocking call succeeds
  // even though the engine's event loop is not running meanwhile.
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  ::close(fd);
  return connected;
}

// A listening socket on every address ("::", dual-stack) of one port, as another program would hold it.
class HeldPort {
 public:
  explicit HeldPort(std::uint16_t port) : fd_(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    // With the option off, the socket also takes the IPv4 side of the port. Left on, a listener
    // could still bind the same number over IPv4 and no conflict would arise.
    int off = 0;
    ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 local{};
    local.sin6_family = AF_INET6;
    local.sin6_port = htons(port);
    local.sin6_addr = in6addr_any;
    // Throwing here stops a test from carrying on with a port that is not really held.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 || ::listen(fd_, 4) != 0)
      throw std::runtime_error("could not hold port " + std::to_string(port));
  }
  ~HeldPort() { ::close(fd_); }
  // The descriptor has one owner; a copy would close it twice.
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;

 private:
  int fd_;
};

// Leaves a single port for the system to choose, and holds it: from then on no
// listener can bind anything. Only inside a network namespace of the test's own.
class UnbindableNetwork {
 public:
  static constexpr std::uint16_t onlyPort = 40000;

  // Members are initialised in declaration order before this body runs: the original range is
  // read, the port is held, and only then is the range narrowed to "40000 40000". If holding the
  // port throws, the range has not been touched yet.
  UnbindableNetwork() : held_(onlyPort) { setRange(std::to_string(onlyPort) + " " + std::to_string(onlyPort)); }
  // The range is restored first; the held port is released afterwards, when the members are
  // destroyed.
  ~UnbindableNetwork() { setRange(original_); }

 private:
  static constexpr const char* rangeFile = "/proc/sys/net/ipv4/ip_local_port_range";
  // The temporary stream is flushed and closed at the end of the statement, so the new range is in
  // force when the call returns.
  static void setRange(const std::string& range) { std::ofstream(rangeFile) << range; }

  // Must stay declared before held_ and be read before setRange runs, or the destructor would
  // write back the narrowed range.
  std::string original_ = readText(rangeFile);
  HeldPort held_;
};

class SettingsTest : public EngineTest {
 protected:
  // An engine whose queue holds these paused torrents, started without network services.
  std::shared_ptr<TorrentEngine> startWith(const TorrentSettings& s, const std::vector<char>& digits) {
    std::vector<PersistedTorrentRecord> records;
    for (char d : digits) records.push_back(record(hashOf(d), TorrentStatus::paused));
    (void)store_->saveRecords(records);
    auto engine = make(s);
    runAwaitable(engine->start(false, true, nullptr, nullptr));
    return engine;
  }
  // Gives the settings and listening port that were handed to one session. It looks the session up
  // through the fixture's engine_, so an engine must have been made first; an unknown key throws
  // instead of dereferencing null.
  std::pair<SessionProbe::ReadSettings, std::uint16_t> pushed(const std::string& key) {
    auto session = runAwaitable(engine_->session(key));
    if (!session) throw std::runtime_error("no session " + key);
    return SessionProbe::pushedSettings(*session);
  }
  // Opens a separate store on the same directory, so the answer comes from disk and not from the
  // engine's memory.
  TorrentSettings savedSettings() { return TorrentPersistenceStore(dir_ / "state").loadSettings(); }
};

TEST_F(SettingsTest, AnUnchangedRecordIsAppliedAgainWithoutRewritingTheFile) {
  auto s = settings();
  auto engine = startWith(s, {'a', 'b'});
  const auto port = runAwaitable(engine->currentListenPort());
  ASSERT_EQ(port, s.listenPort);
  runAwaitable(engine->updateSettings(s));
  const auto file = store_->settingsFileURL();
  ASSERT_TRUE(std::filesystem::exists(file));

  // Anything the call should leave alone or set again is moved away from the settings first.
  std::ofstream(file) << "written by hand";
  // These values differ from what the settings ask for, so each check below can tell "set again"
  // from "left alone": both throttles must lose their limits, while the cache must keep its 5 MiB.
  runAwaitable(Probe::downloadThrottle(*engine)->setLimit(123));
  runAwaitable(Probe::uploadThrottle(*engine)->setLimit(456));
  runAwaitable(Probe::diskIO(*engine)->setMaxCacheBytes(5 * 1'048'576));

  runAwaitable(engine->updateSettings(s));
  EXPECT_EQ(readText(file), "written by hand");
  EXPECT_EQ(runAwaitable(Probe::downloadThrottle(*engine)->currentLimit()), std::nullopt);
  EXPECT_EQ(runAwaitable(Probe::uploadThrottle(*engine)->currentLimit()), std::nullopt);
  EXPECT_EQ(runAwaitable(Probe::diskIO(*engine)->stats()).maxCacheBytes, 5 * 1'048'576);
  EXPECT_EQ(runAwaitable(engine->currentListenPort()), port);
  EXPECT_TRUE(accepts(port));

  // A changed record is saved and reaches every session, with the listening port.
  auto changed = s;
  // A single differing field is enough to count as a change, so the handwritten text must now be
  // replaced by a loadable record.
  changed.maxPeersPerTorrent = 7;
  runAwaitable(engine->updateSettings(changed));
  EXPECT_EQ(savedSettings(), changed);
  EXPECT_EQ(runAwaitable(engine->currentSettings()), changed);
  for (char d : {'a', 'b'}) {
    auto [got, listenPort] = pushed(hashOf(d));
    EXPECT_EQ(got, SessionProbe::ReadSettings(changed)) << d;
    EXPECT_EQ(listenPort, port) << d;
  }
}

TEST_F(SettingsTest, TheCacheFollowsTheSettingOnlyWhenItChanges) {
  struct Case {
    std::int64_t megabytes;
    std::int64_t expectedBytes;
  };
  constexpr std::int64_t mib = 1'048'576;
  // Below the 16 MiB minimum, so this size can never be the outcome of applying a setting.
  constexpr std::int64_t untouched = 5 * mib;
  // The default is 64 MiB; an unchanged value leaves whatever the coordinator holds.
  const Case cases[] = {{8, 16 * mib}, {16, 16 * mib}, {32, 32 * mib}, {64, untouched}, {0, 16 * mib}};
  for (const auto& c : cases) {
    auto s = settings();
    // A new engine per case makes each one start from the default. With a shared engine, 64 would
    // follow 32 and count as a change.
    auto engine = make(s);
    runAwaitable(Probe::diskIO(*engine)->setMaxCacheBytes(untouched));
    s.ramCacheSizeMB = c.megabytes;
    runAwaitable(engine->updateSettings(s));
    EXPECT_EQ(runAwaitable(Probe::diskIO(*engine)->stats()).maxCacheBytes, c.expectedBytes) << c.megabytes;
  }
}

TEST_F(SettingsTest, APortChangedBeforeStartUpIsBoundOnlyByStartUp) {
  auto s = settings();
  auto engine = make(s);
  const auto port = test::freeLoopbackPort();
  s.listenPort = port;
  runAwaitable(engine->updateSettings(s));
  // The new port is only recorded at this point: 0 means no listener, and the connection attempt
  // confirms it.
  EXPECT_EQ(runAwaitable(engine->currentListenPort()), 0);
  EXPECT_FALSE(accepts(port));

  runAwaitable(engine->start(false, false, nullptr, nullptr));
  EXPECT_EQ(runAwaitable(engine->currentListenPort()), port);
  EXPECT_TRUE(accepts(port));
}

TEST_F(SettingsTest, APortAnotherProgramHoldsGivesASystemChosenOne) {
  auto s = settings();
  auto engine = startWith(s, {'a'});
  const auto taken = test::freeLoopbackPort();
  // Stays alive to the end of the test, so the wanted port is unavailable throughout the update.
  HeldPort holder(taken);
  s.listenPort = taken;
  runAwaitable(engine->updateSettings(s));

  const auto port = runAwaitable(engine->currentListenPort());
  EXPECT_NE(port, 0);
  EXPECT_NE(port, taken);
  // The listener must have moved; keeping the old port would also satisfy the two checks above.
  EXPECT_NE(port, settings().listenPort);
  EXPECT_TRUE(accepts(port));
  EXPECT_EQ(pushed(hashOf('a')).second, port);
  // The record keeps the port that was asked for; the substitute shows up only as the current
  // listening port.
  EXPECT_EQ(runAwaitable(engine->currentSettings()).listenPort, taken);
}

TEST_F(SettingsTest, ARestartThatBindsNoPortLeavesNoneAndWarns) {
  // The port range is the namespace's own: changed only where no other test runs.
  if (!test::inPrivateNetns()) return test::rerunCurrentTestInPrivateNetns();
  auto s = settings();
  auto engine = startWith(s, {'a'});
  const auto before = runAwaitable(engine->currentListenPort());
  ASSERT_NE(before, 0);
  {
    // The scope limits the shortage to this one update; leaving it restores the range and frees
    // the port.
    UnbindableNetwork network;
    // The requested port is held, and a system-chosen one could only be that same port, so both
    // ways of binding fail.
    s.listenPort = UnbindableNetwork::onlyPort;
    runAwaitable(engine->updateSettings(s));
  }
  EXPECT_EQ(runAwaitable(engine->currentListenPort()), 0);
  // The old listener is gone even though no new one replaced it, and the sessions and telemetry
  // must report 0 as well.
  EXPECT_FALSE(accepts(before));
  EXPECT_EQ(pushed(hashOf('a')).second, 0);
  EXPECT_EQ(runAwaitable(engine->telemetrySnapshot()).listeningPort, 0);
  const auto entries = logger_->recentEntries(1000, ZarnLogLevel::debug);
  auto failure = std::find_if(entries.begin(), entries.end(), [](const auto& entry) {
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    return entry.message.rfind("Incoming listener failed to bind: ", 0) == 0;
  });
  ASSERT_NE(failure, entries.end());
  EXPECT_EQ(failure->level, ZarnLogLevel::warn);
  EXPECT_EQ(failure->category, "network");
  // Something must follow the prefix, so the warning carries a reason.
  EXPECT_GT(failure->message.size(), std::string("Incoming listener failed to bind: ").size());

  // The next change that can bind brings the listener back.
  s.listenPort = test::freeLoopbackPort();
  runAwaitable(engine->updateSettings(s));
  EXPECT_EQ(runAwaitable(engine->currentListenPort()), s.listenPort);
  EXPECT_TRUE(accepts(s.listenPort));
}

TEST_F(SettingsTest, SpeedLimitsChangeWithinTheCall) {
  struct Case {
    const char* name;
    bool alternative;
    // Alternative limits are plain numbers where 0 lifts the limit, while the global ones use an
    // empty optional for that.
    std::int64_t altDown, altUp;
    std::optional<std::int64_t> globalDown, globalUp;
    std::optional<std::int64_t> expectedDown, expectedUp;
  };
  const Case cases[] = {
      {"alternative on", true, 1000, 500, 9000, 9000, 1000, 500},
      {"alternative of 0 is unlimited", true, 0, 0, 9000, 9000, std::nullopt, std::nullopt},
      {"global limits", false, 1000, 500, 3000, 4000, 3000, 4000},
      {"no limits", false, 1000, 500, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  auto s = settings();
  // One engine serves all the cases, so each must also undo the one before: the last has to clear
  // the 3000 and 4000 left by the third.
  auto engine = make(s);
  for (const auto& c : cases) {
    s.altSpeedEnabled = c.alternative;
    s.altDownloadLimitBytesPerSec = c.altDown;
    s.altUploadLimitBytesPerSec = c.altUp;
    s.globalDownloadLimitBytesPerSec = c.globalDown;
    s.globalUploadLimitBytesPerSec = c.globalUp;
    runAwaitable(engine->updateSettings(s));
    EXPECT_EQ(runAwaitable(Probe::downloadThrottle(*engine)->currentLimit()), c.expectedDown) << c.name;
    EXPECT_EQ(runAwaitable(Probe::uploadThrottle(*engine)->currentLimit()), c.expectedUp) << c.name;
  }
}

TEST_F(SettingsTest, OverlappingCallsEndWithTheLaterRecord) {
  auto s = settings();
  auto engine = startWith(s, {'a', 'b'});
  auto earlier = s;
  earlier.listenPort = test::freeLoopbackPort();
  earlier.maxPeersPerTorrent = 11;
  auto later = s;
  later.listenPort = test::freeLoopbackPort();
  later.maxPeersPerTorrent = 22;
  // With equal ports, the checks that one accepts and the other refuses would contradict each
  // other.
  ASSERT_NE(earlier.listenPort, later.listenPort);

  // Made back to back: the later call reaches the engine while the earlier one waits
  // for its first step.
  auto& context = test::sharedTestContext();
  int finished = 0;
  // Counts only calls that end without an exception, so a failing update keeps the total below 2.
  auto count = [&finished](std::exception_ptr error) {
    if (!error) ++finished;
  };
  asio::co_spawn(context, engine->updateSettings(earlier), count);
  asio::co_spawn(context, engine->updateSettings(later), count);
  ASSERT_TRUE(pumpUntil([&] { return finished == 2; }));

  EXPECT_EQ(runAwaitable(engine->currentListenPort()), later.listenPort);
  EXPECT_TRUE(accepts(later.listenPort));
  // A listener opened for the earlier record must not outlive the later one.
  EXPECT_FALSE(accepts(earlier.listenPort));
  EXPECT_EQ(runAwaitable(engine->currentSettings()), later);
  EXPECT_EQ(savedSettings(), later);
  for (char d : {'a', 'b'}) {
    auto [got, listenPort] = pushed(hashOf(d));
    EXPECT_EQ(got, SessionProbe::ReadSettings(later)) << d;
    EXPECT_EQ(listenPort, later.listenPort) << d;
  }
  // Both calls must have given up the settings write lock by the time they finish.
  EXPECT_FALSE(Probe::settingsWriteLocked(*engine));
}

TEST_F(SettingsTest, ClearingTheBoundInterfaceResumesTheSuspendedSwarms) {
  auto s = settings();
  s.boundNetworkInterface = "ztgone0";
  (void)store_->saveRecords({record(hashOf('a'), TorrentStatus::downloading), record(hashOf('b'), TorrentStatus::paused)});
  auto engine = make(s);
  runAwaitable(engine->start(false, true, nullptr, nullptr));
  auto before = runAwaitable(engine->state());
  ASSERT_FALSE(before.vpnInterfaceOnline);
  // Only the downloading torrent is suspended; the paused one is not listed, so it must not be
  // resumed later.
  ASSERT_EQ(before.vpnSuspendedHashes, std::set<std::string>{hashOf('a')});

  s.boundNetworkInterface.reset();
  runAwaitable(engine->updateSettings(s));
  auto after = runAwaitable(engine->state());
  EXPECT_TRUE(after.vpnInterfaceOnline);
  EXPECT_TRUE(after.vpnSuspendedHashes.empty());
  // The resumed torrent comes back as fetchingMetadata, not as the downloading status it was
  // stored with.
  EXPECT_EQ(statusOf(hashOf('a')), TorrentStatus::fetchingMetadata);
  EXPECT_EQ(statusOf(hashOf('b')), TorrentStatus::paused);
  EXPECT_FALSE(runAwaitable(engine->telemetrySnapshot()).vpnBoundInterface);
}

TEST_F(SettingsTest, LocalDiscoveryFollowsItsSwitchWithinTheCall) {
  auto s = settings();
  auto engine = make(s);
  runAwaitable(engine->start(true, false, nullptr, nullptr));
  ASSERT_FALSE(runAwaitable(Probe::lsd(*engine)->isRunning()));
  // On comes first because discovery starts out stopped; beginning with off would pass without the
  // call doing anything.
  for (bool on : {true, false}) {
    s.enableLSD = on;
    runAwaitable(engine->updateSettings(s));
    EXPECT_EQ(runAwaitable(Probe::lsd(*engine)->isRunning()), on);
  }
}

}  // namespace settingstest
}  // namespace zarn
