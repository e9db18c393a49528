#include <signal.h>
#include <sys/wait.h>

#include <iostream>
#include <random>
#include <set>
#include <sstream>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnTorrentCore/Storage/PieceManager.h"
#include "ZarnTorrentCore/Storage/PieceStorageIO.h"
#include "tests/ZarnTorrentCore/Engine/EngineFixtures.h"
#include "tests/ZarnTorrentCore/support/LimitedSeed.h"
#include "tests/ZarnTorrentCore/support/PluginExecutorFixtures.h"
#include "tests/support/NetworkServers.h"
#include "tests/support/SessionBus.h"

namespace zarn {
namespace {

using namespace enginetest;

const std::string kHost = ZARN_ENGINE_HOST_TOOL;

// The pieces "queue.json" saves as verified whose bytes on disk are not the torrent's.
std::vector<std::int64_t> wrongSavedPieces(const std::filesystem::path& state, const test::SampleTorrent& sample,
                                           const std::filesystem::path& downloads) {
  std::vector<std::int64_t> wrong;
  auto records = TorrentPersistenceStore(state).loadRecords();
  if (records.empty() || !records[0].bitfieldBase64) return wrong;
  auto bits = base64Decode(*records[0].bitfieldBase64);
  if (!bits) return {-1};
  const auto have = PieceManager::decodeBitfield(*bits, sample.metainfo->pieceCount());
  PieceStorageIO storage(downloads);
  for (std::int64_t i = 0; i < sample.metainfo->pieceCount(); ++i) {
    if (!have[static_cast<std::size_t>(i)]) continue;
    if (storage.read(PieceIndex(i), 0, sample.metainfo->pieceSize(i), *sample.metainfo) != sample.piece(i))
      wrong.push_back(i);
  }
  return wrong;
}

// The bytes sent to the stopped process `pid` over TCP that it has not read: its sockets'
// receive queues, and the send queues of the sockets at their other ends.
std::int64_t unreadBytesOf(pid_t pid) {
  const auto proc = std::filesystem::path("/proc") / std::to_string(pid);
  std::set<std::string> inodes;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(proc / "fd", error)) {
    const auto target = std::filesystem::read_symlink(entry.path(), error).string();
    if (target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
  }
  struct Socket {
    std::string local, remote, inode;
    std::int64_t sendQueue = 0, receiveQueue = 0;
  };
  std::vector<Socket> sockets;
  for (const auto* table : {"tcp", "tcp6"}) {
    std::istringstream lines(readText(proc / "net" / table));
    std::string line;
    std::getline(lines, line);  // the heading
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string slot, state, queues, timer, retransmits, uid, timeout;
      Socket socket;
      fields >> slot >> socket.local >> socket.remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
          socket.inode;
      const auto colon = queues.find(':');
      if (colon == std::string::npos) continue;
      socket.sendQueue = std::stoll(queues.substr(0, colon), nullptr, 16);
      socket.receiveQueue = std::stoll(queues.substr(colon + 1), nullptr, 16);
      sockets.push_back(std::move(socket));
    }
  }
  std::int64_t unread = 0;
  std::set<std::string> ends;
  for (const auto& socket : sockets) {
    if (!inodes.contains(socket.inode)) continue;
    unread += socket.receiveQueue;
    ends.insert(socket.local);
  }
  for (const auto& socket : sockets)
    if (!inodes.contains(socket.inode) && ends.contains(socket.remote)) unread += socket.sendQueue;
  return unread;
}

// What the seed counts as sent includes what still sits unread in the loopback buffers
// at a kill, which no program killed with SIGKILL keeps: on a loaded machine the host's
// reading lags and that grows to a megabyte and more a kill, whatever the host saves.
// Each kill therefore stops the host first and counts those bytes (its sockets' unread
// queues and the seed's unacknowledged ones towards it), so that the figure measures what
// the host's saving loses (requests out, a piece not yet whole, pieces not yet written).
// The seed also sends at a rate a sanitized host on two busy cores keeps up with.
constexpr std::int64_t kSeedBytesPerSecond = 4 * 1'048'576;
constexpr double kRefetchBound = 1.1;

// The real engine host, killed with SIGKILL twenty times while it downloads a torrent
// of 100 MiB from a python3-libtorrent seed: mostly once the seed has sent a few more
// MiB, sometimes moments after a start (during the restore and its check). After each
// kill every piece the queue saves as verified holds the right bytes, and the files end
// byte-identical. A kill loses what was in flight: requests out, pieces not yet whole
// or not yet written (about 100 KiB a kill here); before, it lost everything
// since the last save, up to 16 s of download.
TEST(EngineHostRestarts, KilledTwentyTimesWhileDownloadingRefetchesLittleAndNeverSavesWrongData) {
  if (!swarmtest::haveLibtorrent()) GTEST_SKIP() << "python3-libtorrent is not installed";
  test::TempDir dir;
  const auto home = dir / "home";
  const auto state = home / ".local/share/Halvorn/ZarnTorrent";
  const auto downloads = dir / "downloads";
  constexpr std::int64_t kMiB = 1'048'576;
  auto sample = test::makeSampleTorrent("killed", {{{"first.bin"}, 60 * kMiB}, {{"second.bin"}, 40 * kMiB + 12345}},
                                        256 * 1024, true, 61);
  const std::int64_t size = sample.metainfo->totalLength;
  const auto key = sample.metainfo->infoHash.hexString();

  test::writeSampleFiles(sample, dir / "seed");
  const auto torrentPath = swarmtest::writeTorrentFile(sample, dir / "killed.torrent");
  const auto seedStatus = dir / "seed.json";
  auto seed = swarmtest::startLimitedSeed(torrentPath, dir / "seed", seedStatus, kSeedBytesPerSecond);
  const auto seedPort = swarmtest::waitForStatusPort(seedStatus);
  ASSERT_TRUE(seedPort) << "the seed did not start";
  // Found through a tracker at every start (the seed itself would dial back only after
  // its reconnect delay).
  test::OpenTrackerServer tracker({key});
  swarmtest::announceSeedToTracker(tracker.httpAnnounceURL(), sample.metainfo->infoHash, *seedPort);
  {
    TorrentPersistenceStore store(state);
    saveHostSettings(store);
    store.saveTorrentFile(sample.metainfo->serializedTorrentData(), key);
    PersistedTorrentRecord r;
    r.id = "killed";
    r.infoHashHex = key;
    r.displayName = "killed";
    r.magnetURI = "magnet:?xt=urn:btih:" + key;
    r.extraTrackers = {tracker.httpAnnounceURL()};
    r.saveDirectoryPath = downloads.string();
    r.status = TorrentStatus::downloading;
    r.addedAt = Date{std::chrono::seconds(1'700'000'000)};
    store.saveRecords({r});
  }

  std::mt19937 random(4950);
  std::int64_t unreadAtKills = 0;
  const auto uploaded = [&] { return swarmtest::readSeedStatus(seedStatus).uploaded; };
  for (int kill = 0; kill < 20; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill + 1));
    test::ServerProcess host({kHost, "--home", home.string(), "--seconds", "600", "--shutdown-limit", "120"}, {},
                             dir / "host.out");
    if (kill % 5 == 4) {
      // Moments after the start: the restore, its check or the first requests.
      std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 400)(random)));
    } else {
      // Small steps: a restart now downloads at once, and the seed's count may run a tenth
      // of a second ahead of its status file, so larger steps could finish the download
      // before the twentieth kill.
      const auto target = uploaded() + std::uniform_int_distribution<std::int64_t>(1 * kMiB, 2 * kMiB)(random);
      ASSERT_TRUE(test::waitUntil([&] { return uploaded() >= target; }, 120s))
          << "no progress: " << uploaded() << " of " << target << "\n" << readText(dir / "host.out");
    }
    ASSERT_EQ(::kill(host.pid(), SIGSTOP), 0);
    unreadAtKills += unreadBytesOf(host.pid());
    ASSERT_EQ(::kill(host.pid(), SIGKILL), 0);
    host.stop();
    EXPECT_EQ(wrongSavedPieces(state, sample, downloads), std::vector<std::int64_t>{});
  }
  EXPECT_LT(uploaded(), size) << "the kills came after the download ended";

  auto result = test::runProgram({kHost, "--home", home.string(), "--until-complete", "--timeout", "300"}, 400s);
  ASSERT_EQ(result.exitCode, 0) << result.output << result.errors;
  auto line = parseJSON(result.output);
  ASSERT_EQ(line["torrents"].size(), 1u);
  EXPECT_EQ(line["torrents"][0]["status"], "seeding");
  EXPECT_EQ(test::readTorrentFiles(*sample.metainfo, downloads), sample.content);
  const auto sent = uploaded() - unreadAtKills;
  std::cout << "the seed sent " << static_cast<double>(sent) / static_cast<double>(size)
            << " x the torrent that the host read (" << unreadAtKills << " bytes unread at the kills)\n";
  EXPECT_LE(static_cast<double>(sent), kRefetchBound * static_cast<double>(size))
      << "the host read " << sent << " bytes for a torrent of " << size;
}

// A magnet whose metadata, sent by a peer, matches its hash but names a file outside
// the save folder: the host refuses it once, stops the torrent in its error state and
// asks no more (it used to fetch it again several times a second, forever, logging
// each time).
TEST(EngineHostRestarts, RefusedMetadataIsNotFetchedAgain) {
  if (!swarmtest::haveLibtorrent()) GTEST_SKIP() << "python3-libtorrent is not installed";
  test::TempDir dir;
  const auto home = dir / "home";
  const auto state = home / ".local/share/Halvorn/ZarnTorrent";
  const std::string info =
      "d5:filesld6:lengthi10e4:pathl2:..8:evil.bineee4:name4:evil12:piece lengthi16384e6:pieces20:" +
      std::string(20, 'p') + "e";
  test::writeFile(dir / "info.bin", info);
  const auto infoHash = InfoHash::sha1(ByteView(reinterpret_cast<const std::uint8_t*>(info.data()), info.size()));
  test::ServerProcess hostile({"/usr/bin/python3", ::zarn::test::sourcePath("/tests/support/peers/bad_metadata_peer.py"),
                               "127.0.0.1", "given-info", (dir / "info.bin").string(),
                               (dir / "hostile.json").string(), (dir / "hostile.log").string()});
  const auto port = swarmtest::waitForStatusPort(dir / "hostile.json");
  ASSERT_TRUE(port) << "the peer did not start";
  {
    TorrentPersistenceStore store(state);
    saveHostSettings(store);
  }
  const auto magnet = "magnet:?xt=urn:btih:" + infoHash.hexString() + "&x.pe=127.0.0.1:" + std::to_string(*port);
  auto result = test::runProgram(
      {kHost, "--home", home.string(), "--add", magnet, "--save", (dir / "downloads").string(), "--seconds", "5"}, 60s);
  ASSERT_EQ(result.exitCode, 0) << result.output << result.errors;
  auto line = parseJSON(result.output);
  ASSERT_EQ(line["torrents"].size(), 1u) << result.output;
  EXPECT_EQ(line["torrents"][0]["status"], "error");
  std::int64_t requests = 0;
  std::istringstream log(readText(dir / "hostile.log"));
  for (std::string entry; std::getline(log, entry);) requests += entry.starts_with("request") ? 1 : 0;
  EXPECT_EQ(requests, 1) << readText(dir / "hostile.log");
  std::string logs;
  for (const auto& entry : std::filesystem::directory_iterator(state / "logs")) logs += readText(entry.path());
  std::int64_t refusals = 0;
  for (auto at = logs.find("metadata was refused"); at != std::string::npos; at = logs.find("metadata was refused", at + 1))
    ++refusals;
  EXPECT_EQ(refusals, 1) << logs;
  EXPECT_FALSE(std::filesystem::exists(dir / "evil.bin"));
}

// SIGTERM to the real host as soon as it has begun restoring a queue of 3,000 torrents,
// each with its stored .torrent: the quit comes during the restore, as a quit at the
// desktop program's start-up does. Afterwards the queue names every torrent in its
// order with its status, the running mark is gone (a clean stop) and the log says how
// far the restore had come. A save then used to write only the torrents restored so far.
TEST(EngineHostRestarts, ASigtermDuringTheRestoreKeepsEveryTorrentOfTheQueue) {
  test::TempDir dir;
  const auto home = dir / "home";
  const auto state = home / ".local/share/Halvorn/ZarnTorrent";
  constexpr int entries = 3000;
  std::vector<PersistedTorrentRecord> records;
  {
    TorrentPersistenceStore store(state);
    saveHostSettings(store);
    store.ensureDirectories();
    for (int i = 0; i < entries; ++i) {
      auto sample = test::makeSampleTorrent("q" + std::to_string(i), {{{"q.bin"}, 16384}}, 16384, false,
                                            static_cast<std::uint32_t>(i + 1));
      const auto key = sample.metainfo->infoHash.hexString();
      // Written plainly: a synced write each would make this set-up the test's longest part.
      const auto data = sample.metainfo->serializedTorrentData();
      std::ofstream(store.torrentFileURL(key), std::ios::binary)
          .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
      PersistedTorrentRecord r;
      r.id = "q-" + std::to_string(i);
      r.infoHashHex = key;
      r.displayName = sample.metainfo->name;
      r.saveDirectoryPath = (dir / "downloads").string();
      r.status = i % 3 == 0 ? TorrentStatus::downloading : TorrentStatus::paused;
      r.addedAt = Date{std::chrono::seconds(1'700'000'000)};
      records.push_back(r);
    }
    ASSERT_NE(store.saveRecords(records), SaveOutcome::failed);
  }
  test::ServerProcess host({kHost, "--home", home.string(), "--seconds", "600", "--shutdown-limit", "120"}, {},
                           dir / "host.out");
  // The mark is made as the restore reads the queue.
  ASSERT_TRUE(test::waitUntil([&] { return std::filesystem::exists(state / "engine-running"); }, 120s))
      << readText(dir / "host.out");
  ASSERT_EQ(::kill(host.pid(), SIGTERM), 0);
  EXPECT_EQ(host.stop(120s), 0) << readText(dir / "host.out");

  const auto saved = TorrentPersistenceStore(state).loadQueue();
  EXPECT_FALSE(saved.damage);
  ASSERT_EQ(saved.records.size(), records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(saved.records[i].infoHashHex, records[i].infoHashHex) << i;
    EXPECT_EQ(saved.records[i].status, records[i].status) << i;
  }
  EXPECT_FALSE(std::filesystem::exists(state / "engine-running"));
  std::string logs;
  for (const auto& entry : std::filesystem::directory_iterator(state / "logs")) logs += readText(entry.path());
  EXPECT_NE(logs.find("Quit during the restore: "), std::string::npos) << logs;
}

}  // namespace
}  // namespace zarn
