#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <fstream>
#include <random>

#include "ZarnKit/Foundation/FileDescriptor.h"
#include "ZarnKit/Foundation/JSON.h"
#include "ZarnTorrentCore/Metadata/InfoHash.h"
#include "tests/ZarnTorrentCore/Engine/EngineFixtures.h"
#include "tests/ZarnTorrentCore/support/PluginExecutorFixtures.h"
#include "tests/ZarnTorrentCore/support/TrackerFixtures.h"
#include "tests/support/SessionBus.h"

// The real engine host beside the real command-line program on one state folder, with
// no session bus: the engine learns of the program's edits from the files alone.

namespace zarn {
namespace {

using namespace enginetest;

const std::string kHostTool = ZARN_ENGINE_HOST_TOOL;
const std::string kCommandLine = ZARN_CLI_PROGRAM;

// A .torrent of one file and `pieceHashes` (20 bytes each) with `announce` as its
// tracker; large metainfo is what makes a restore take its time.
Bytes largeMetainfo(const std::string& name, const std::string& announce, const std::string& pieceHashes) {
  const auto pieces = static_cast<std::int64_t>(pieceHashes.size() / 20);
  const std::string info = "d6:lengthi" + std::to_string(pieces * 16384) + "e4:name" + std::to_string(name.size()) +
                           ":" + name + "12:piece lengthi16384e6:pieces" + std::to_string(pieceHashes.size()) + ":" +
                           pieceHashes + "e";
  const std::string text = "d8:announce" + std::to_string(announce.size()) + ":" + announce + "4:info" + info + "e";
  return Bytes(text.begin(), text.end());
}

std::string infoHashOf(const Bytes& metainfo) {
  const std::string text(metainfo.begin(), metainfo.end());
  const auto begin = text.find("4:info") + 6;
  const auto info = ByteView(metainfo).subspan(begin, metainfo.size() - begin - 1);
  return InfoHash::sha1(info).hexString();
}

// The command-line program on the state folder under `home`, with no session bus to tell
// the engine anything.
void runCommandLine(const std::filesystem::path& home, const std::vector<std::string>& args) {
  test::ScopedEnv env("HOME", home.string());
  for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                           "DBUS_SESSION_BUS_ADDRESS"})
    env.set(name, nullptr);
  std::vector<std::string> argv{kCommandLine};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto result = test::runProgram(argv);
  EXPECT_EQ(result.exitCode, 0) << result.output << result.errors;
}

std::string stateLogs(const std::filesystem::path& state) {
  std::string text;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(state / "logs", error)) text += readText(entry.path());
  return text;
}

// A loopback port that notes whether anyone connected to it: a peer named in a tracker's
// answer is dialled once the engine has taken that answer in.
class KnockedPort {
 public:
  KnockedPort() : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(socket_.get(), 8) != 0 ||
        ::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("no loopback listener");
    port_ = ntohs(address.sin_port);
  }
  [[nodiscard]] std::uint16_t port() const { return port_; }
  bool knocked() {
    if (!knocked_) knocked_ = FileDescriptor(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC)).get() >= 0;
    return knocked_;
  }

 private:
  FileDescriptor socket_;
  std::uint16_t port_ = 0;
  bool knocked_ = false;
};

// A state folder whose queue holds `count` paused torrents with large metainfo and,
// last, the three the tests edit: `removed` and `paused` downloading, `resumed` paused.
// The restore reaches those three only after all the others.
class EngineHostBesideTheCommandLine : public ::testing::Test {
 protected:
  static constexpr int count = 1500;
  static constexpr std::size_t piecesEach = 8192;

  void SetUp() override {
    home_ = dir_ / "home";
    state_ = home_ / ".local/share/Halvorn/ZarnTorrent";
    downloads_ = dir_ / "downloads";
    std::filesystem::create_directories(downloads_);
  }

  void writeQueue(const std::function<std::string(const std::string& which)>& announceFor) {
    TorrentPersistenceStore store(state_);
    saveHostSettings(store);
    store.ensureDirectories();
    std::mt19937 random(88);
    std::string hashes(piecesEach * 20, '\0');
    for (auto& c : hashes) c = static_cast<char>(random());
    std::vector<PersistedTorrentRecord> records;
    auto add = [&](const std::string& name, TorrentStatus status, const std::string& announce) {
      const auto data = largeMetainfo(name, announce, hashes);
      const auto key = infoHashOf(data);
      // Written plainly: a synced write each would make this set-up the test's longest part.
      std::ofstream(store.torrentFileURL(key), std::ios::binary)
          .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
      PersistedTorrentRecord r;
      r.id = name;
      r.infoHashHex = key;
      r.displayName = name;
      r.saveDirectoryPath = downloads_.string();
      r.status = status;
      r.addedAt = Date{std::chrono::seconds(1'700'000'000)};
      records.push_back(r);
      return key;
    };
    for (int i = 0; i < count; ++i) add("q" + std::to_string(i), TorrentStatus::paused, announceFor("other"));
    removed_ = add("removed", TorrentStatus::downloading, announceFor("removed"));
    paused_ = add("paused", TorrentStatus::downloading, announceFor("paused"));
    resumed_ = add("resumed", TorrentStatus::paused, announceFor("resumed"));
    ASSERT_NE(store.saveRecords(records), SaveOutcome::failed);
  }

  void startHost() {
    host_ = std::make_unique<test::ServerProcess>(
        std::vector<std::string>{kHostTool, "--home", home_.string(), "--seconds", "600", "--shutdown-limit", "120"},
        std::map<std::string, std::string>{}, dir_ / "host.out");
    // The mark is made as the restore reads the queue.
    ASSERT_TRUE(test::waitUntil([&] { return std::filesystem::exists(state_ / "engine-running"); }, 120s))
        << readText(dir_ / "host.out");
  }

  // The user's three edits of torrents the restore has not reached yet.
  void editDuringTheRestore() {
    runCommandLine(home_, {"remove", removed_, "--delete-data"});
    runCommandLine(home_, {"pause", paused_});
    runCommandLine(home_, {"resume", resumed_});
  }

  std::string logs() { return stateLogs(state_); }

  // The queue as saved: what the edits made of the three, and how many torrents it holds.
  // `resumedAs`: queued after a quit before it started, running when the engine started it.
  void expectTheEditsHold(TorrentStatus resumedAs = TorrentStatus::queued) {
    const auto saved = TorrentPersistenceStore(state_).loadQueue();
    EXPECT_FALSE(saved.damage);
    EXPECT_EQ(saved.records.size(), static_cast<std::size_t>(count) + 2);
    std::map<std::string, TorrentStatus> statuses;
    for (const auto& r : saved.records) statuses[r.infoHashHex] = r.status;
    EXPECT_FALSE(statuses.contains(removed_)) << "the removed torrent came back";
    EXPECT_EQ(statuses[paused_], TorrentStatus::paused);
    EXPECT_EQ(statuses[resumed_], resumedAs);
  }

  test::TempDir dir_;
  std::filesystem::path home_, state_, downloads_;
  std::string removed_, paused_, resumed_;
  std::unique_ptr<test::ServerProcess> host_;
};

// A quit while the restore is still going saves the queue as the other program left it:
// the torrent it removed stays removed, the one it paused paused, the one it resumed queued.
TEST_F(EngineHostBesideTheCommandLine, AQuitDuringTheRestoreKeepsTheEditsMadeMeanwhile) {
  writeQueue([](const std::string&) { return "http://127.0.0.1:9/announce"; });
  startHost();
  editDuringTheRestore();
  ASSERT_EQ(::kill(host_->pid(), SIGTERM), 0);
  EXPECT_EQ(host_->stop(120s), 0) << readText(dir_ / "host.out");
  // The quit came during the restore, else this shows nothing.
  EXPECT_NE(logs().find("Quit during the restore: "), std::string::npos) << logs();
  expectTheEditsHold();
}

// Left running, the engine takes the edits in while it restores: the removed torrent and
// the paused one never start (their trackers never hear of them), the resumed one starts.
TEST_F(EngineHostBesideTheCommandLine, EditsDuringTheRestoreHoldOnceItEnds) {
  test::ScriptedHTTPTracker removedTracker, pausedTracker, resumedTracker;
  writeQueue([&](const std::string& which) {
    if (which == "removed") return removedTracker.announceURL();
    if (which == "paused") return pausedTracker.announceURL();
    if (which == "resumed") return resumedTracker.announceURL();
    return std::string("http://127.0.0.1:9/announce");
  });
  startHost();
  editDuringTheRestore();
  EXPECT_TRUE(test::waitUntil([&] { return !resumedTracker.requests().empty(); }, 240s))
      << "the resumed torrent never started\n" << readText(dir_ / "host.out");
  // Time for a torrent started with it to announce too.
  std::this_thread::sleep_for(2s);
  ASSERT_EQ(::kill(host_->pid(), SIGTERM), 0);
  EXPECT_EQ(host_->stop(120s), 0) << readText(dir_ / "host.out");
  EXPECT_EQ(removedTracker.requests(), std::vector<std::string>{});
  EXPECT_EQ(pausedTracker.requests(), std::vector<std::string>{});
  expectTheEditsHold(TorrentStatus::downloading);
}

// With the restore over and no bus, the command-line program's edits still reach the
// running engine within seconds: the removed torrent and the paused one tell their
// trackers they stopped, and a port changed in "settings.json" is listened on.
TEST(EngineHostWatchingItsFiles, EditsOfTheCommandLineProgramAndTheSettingsAreTakenIn) {
  test::TempDir dir;
  const auto home = dir / "home";
  const auto state = home / ".local/share/Halvorn/ZarnTorrent";
  test::ScriptedHTTPTracker removedTracker, pausedTracker;
  // Each answer names a peer of its own: its knock says the answer was taken in.
  KnockedPort removedPeer, pausedPeer;
  removedTracker.script({{200, test::ScriptedHTTPTracker::peersReply(1800, {{"127.0.0.1", removedPeer.port()}})}});
  pausedTracker.script({{200, test::ScriptedHTTPTracker::peersReply(1800, {{"127.0.0.1", pausedPeer.port()}})}});
  std::vector<std::string> keys;
  {
    TorrentPersistenceStore store(state);
    saveHostSettings(store);
    std::vector<PersistedTorrentRecord> records;
    for (auto* tracker : {&removedTracker, &pausedTracker}) {
      const auto name = "t" + std::to_string(keys.size());
      auto sample = test::makeSampleTorrent(name, {{{name + ".bin"}, 40000}}, 16384, false,
                                            static_cast<std::uint32_t>(40 + keys.size()));
      const auto key = sample.metainfo->infoHash.hexString();
      store.saveTorrentFile(sample.metainfo->serializedTorrentData(), key);
      PersistedTorrentRecord r;
      r.id = name;
      r.infoHashHex = key;
      r.displayName = name;
      r.saveDirectoryPath = (dir / "downloads").string();
      r.status = TorrentStatus::downloading;
      r.extraTrackers = {tracker->announceURL()};
      r.addedAt = Date{std::chrono::seconds(1'700'000'000)};
      records.push_back(r);
      keys.push_back(key);
    }
    ASSERT_NE(store.saveRecords(records), SaveOutcome::failed);
  }
  test::ServerProcess host({kHostTool, "--home", home.string(), "--seconds", "600"}, {}, dir / "host.out");
  // Only a tracker that answered hears of a stop: both answers are taken in first.
  ASSERT_TRUE(test::waitUntil([&] { return removedPeer.knocked() && pausedPeer.knocked(); }, 120s))
      << readText(dir / "host.out");

  auto stopped = [](const test::ScriptedHTTPTracker& tracker) {
    for (const auto& line : tracker.requests())
      if (line.find("event=stopped") != std::string::npos) return true;
    return false;
  };
  runCommandLine(home, {"remove", keys[0]});
  runCommandLine(home, {"pause", keys[1]});
  EXPECT_TRUE(test::waitUntil([&] { return stopped(removedTracker) && stopped(pausedTracker); }, 60s))
      << readText(dir / "host.out") << stateLogs(state);

  // A port changed by hand in the settings file is taken up, and nothing else of it.
  const auto port = test::freeLoopbackPort();
  auto settings = parseJSON(readText(state / "settings.json"));
  settings["listenPort"] = port;
  writeFileAtomically(state / "settings.json", writeJSON(settings, true));
  EXPECT_TRUE(test::waitForPort(port, 60s)) << readText(dir / "host.out");

  ASSERT_EQ(::kill(host.pid(), SIGTERM), 0);
  EXPECT_EQ(host.stop(120s), 0) << readText(dir / "host.out");
  const auto saved = TorrentPersistenceStore(state).loadRecords();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].infoHashHex, keys[1]);
  EXPECT_EQ(saved[0].status, TorrentStatus::paused);
  // The engine's own saves of the settings and the queue were no edit to answer.
  const auto logs = stateLogs(state);
  EXPECT_EQ(logs.find("Applied the settings changed"), logs.rfind("Applied the settings changed")) << logs;
}

}  // namespace
}  // namespace zarn
