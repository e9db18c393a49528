// The swarm-fetch tool as a program: it downloads from an independent seed on
// loopback, prints one compact JSON line and exits by the outcome.

#include <gtest/gtest.h>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Runtime/Asio.h"
#include "tests/ZarnTorrentCore/support/PeerConnectionSupport.h"
#include "tests/ZarnTorrentCore/support/StorageFixtures.h"
#include "tests/ZarnTorrentCore/support/SwarmSessionFixtures.h"
#include "tests/support/NetworkServers.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

using namespace swarmtest;

// Each program run in these tests uses this path as its first argument, so the macro has to name a
// tool that is already built when the tests start.
const std::string kTool = ZARN_SWARM_FETCH_TOOL;

// The line must be exactly these keys in the shared writer's compact form.
Json parseReportLine(const std::string& output) {
  EXPECT_FALSE(output.empty());
  EXPECT_EQ(output.back(), '\n');
  // The first newline has to be the last character, which proves one line and one terminator
  // together. In a two-line output the first newline comes earlier than size minus one.
  EXPECT_EQ(output.find('\n'), output.size() - 1) << "more than one line: " << output;
  auto line = parseJSON(output);
  // Parsing alone would accept extra spaces. Writing the value again without indentation and
  // comparing byte for byte pins the exact form a script would read.
  EXPECT_EQ(writeJSON(line, false) + "\n", output);
  std::vector<std::string> keys;
  for (const auto& [key, value] : line.items()) keys.push_back(key);
  // The keys are compared as a sequence, so a missing, additional or renamed key fails. A new
  // report field has to be entered here at its sorted place.
  EXPECT_EQ(keys, (std::vector<std::string>{"bytes", "completed", "hashFailures", "peakRSSBytes", "peersSeen", "recheckSeconds", "seconds"}));
  return line;
}

// The same download found three ways: a .torrent and a peer, a magnet link and a
// peer (the metadata comes from the seed), a .torrent and only a web seed.
TEST(SwarmFetchTool, DownloadsFromAnIndependentSeedAndReportsOneLine) {
  if (!haveLibtorrent()) GTEST_SKIP() << "python3-libtorrent is not installed";
  test::TempHome home;
  test::TempDir dir;
  // The files lie end to end, 370002 bytes in 12 pieces. Piece 9 covers bytes 294912 to 327679 and
  // so spans a.bin and b.bin, and the last piece carries the end of b.bin and the single byte of
  // c.bin. Writes across file borders are thereby covered.
  auto sample = test::makeSampleTorrent("fetched", {{{"a.bin"}, 300000}, {{"sub", "b.bin"}, 70001}, {{"c.bin"}, 1}},
                                        32768, true, 3);
  SampleSeed seed(sample, dir.path(), "fetched");
  ASSERT_TRUE(seed.port) << "the libtorrent seed did not start";
  const auto& torrentPath = seed.torrentPath;
  const std::string peer = seed.address();
  const std::string magnet = "magnet:?xt=urn:btih:" + sample.metainfo->infoHash.hexString() + "&dn=fetched";

  struct Case {
    const char* name;
    std::vector<std::string> source;
    bool needsNginx;
  };
  // The server has to outlive the loop, so it is held out here. Without nginx just the web seed
  // case is passed over, and the two peer cases still run.
  std::optional<test::NginxServer> nginx;
  if (test::haveProgram("nginx")) nginx.emplace(dir / "seed");
  const std::vector<Case> cases = {
      {"torrent and peer", {"--torrent", torrentPath.string(), "--peer", peer}, false},
      {"magnet and peer", {"--magnet", magnet, "--peer", peer}, false},
      {"torrent and web seed", {"--torrent", torrentPath.string(), "--web-seed", nginx ? nginx->baseURL() + "/" : ""},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsNginx && !nginx) continue;
    // Each case needs its own folder. Data already in the save folder is kept by the tool, so a
    // shared one would let the second case finish without downloading.
    const auto out = dir / (std::string("out-") + c.name);
    // With trackers, DHT and local discovery off, the source named by the case is the one way to
    // the data, so success can't come from somewhere else.
    std::vector<std::string> argv{kTool, "--save", out.string(), "--no-trackers", "--no-dht", "--no-lsd",
                                  "--seed-for", "0.5", "--timeout", "120"};
    argv.insert(argv.end(), c.source.begin(), c.source.end());
    // The runner waits 180 seconds and the tool is given 120, so a stuck download ends through the
    // tool's own timeout, with its exit code and report, before the runner steps in.
    auto result = test::runProgram(argv, std::chrono::seconds(180));
    ASSERT_EQ(result.exitCode, 0) << result.output << result.errors;
    auto line = parseReportLine(result.output);
    EXPECT_TRUE(line["completed"].get<bool>());
    // This is a lower bound: nothing was on disk before, so at least all 370002 bytes had to
    // arrive, and the count may be higher.
    EXPECT_GE(line["bytes"].get<std::int64_t>(), sample.metainfo->totalLength);
    EXPECT_GT(line["seconds"].get<double>(), 0);
    // The bound of 1048576 also checks the unit. A 20 MiB process reported in KiB would give 20480
    // and fail.
    EXPECT_GT(line["peakRSSBytes"].get<std::int64_t>(), 1 << 20);
    EXPECT_EQ(line["hashFailures"].get<std::int64_t>(), 0);
    // A web seed is no peer, so the peer count is checked just for the cases that name one.
    if (!c.needsNginx) {
      EXPECT_GE(line["peersSeen"].get<std::int64_t>(), 1);
    }
    // The files are read back and compared with the sample, so the result does not rest on what
    // the tool says about itself.
    EXPECT_EQ(test::readTorrentFiles(*sample.metainfo, out), sample.content);
  }
}

// A run killed half-way leaves part of the data behind; the next run over the same
// folder keeps what verifies and fetches only the rest, from either kind of source.
TEST(SwarmFetchTool, DataAlreadyInTheSaveFolderIsKept) {
  if (!haveLibtorrent()) GTEST_SKIP() << "python3-libtorrent is not installed";
  test::TempHome home;
  test::TempDir dir;
  constexpr std::int64_t kPiece = 32768;
  // The length is an exact multiple of the piece size, 2097152 bytes, so there is no short last
  // piece to allow for in the byte counts below.
  constexpr std::int64_t kLength = 64 * kPiece;
  auto sample = test::makeSampleTorrent("resumed", {{{"a.bin"}, kLength}}, kPiece, false, 7);
  SampleSeed seed(sample, dir.path(), "resumed");
  ASSERT_TRUE(seed.port) << "the libtorrent seed did not start";
  const auto& torrentPath = seed.torrentPath;
  const std::string peer = seed.address();
  const std::string magnet = "magnet:?xt=urn:btih:" + sample.metainfo->infoHash.hexString() + "&dn=resumed";

  const std::pair<const char*, std::vector<std::string>> sources[] = {
      {"torrent", {"--torrent", torrentPath.string()}},
      {"magnet", {"--magnet", magnet}},
  };
  for (const auto& [name, source] : sources) {
    SCOPED_TRACE(name);
    const auto out = dir / (std::string("out-") + name);
    // The first 40 pieces as a killed run left them; the rest never written.
    test::writeSampleFiles(sample, out);
    // The sample has a single file, so cutting it to 40 times 32768, or 1310720 bytes, ends
    // exactly on a piece border: pieces 0 to 39 are whole and 40 to 63 are absent.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(out)) {
      if (entry.is_regular_file()) std::filesystem::resize_file(entry.path(), 40 * kPiece);
    }
    std::vector<std::string> argv{kTool,           "--save",   out.string(), "--peer",    peer,
                                  "--no-trackers", "--no-dht", "--no-lsd",   "--timeout", "120"};
    argv.insert(argv.end(), source.begin(), source.end());
    auto result = test::runProgram(argv, std::chrono::seconds(180));
    ASSERT_EQ(result.exitCode, 0) << result.output << result.errors;
    auto line = parseReportLine(result.output);
    EXPECT_TRUE(line["completed"].get<bool>());
    // The 24 missing pieces are 786432 bytes. Fetching even one of the kept pieces again would
    // push the count over that.
    EXPECT_LE(line["bytes"].get<std::int64_t>(), kLength - 40 * kPiece) << "pieces on disk were fetched again";
    EXPECT_EQ(test::readTorrentFiles(*sample.metainfo, out), sample.content);
  }
}

// No seed is needed here, so this case also runs where libtorrent is not installed.
TEST(SwarmFetchTool, UnfinishedDownloadExitsWithOneAndStillReports) {
  test::TempHome home;
  test::TempDir dir;
  auto sample = test::makeSampleTorrent("alone", {{{"a.bin"}, 50000}}, 16384, false, 4);
  const auto torrentPath = writeTorrentFile(sample, dir / "alone.torrent");
  const auto closedPort = test::freeLoopbackPort();
  // The one peer named is a loopback port on which the test starts no listener, so the one-second
  // timeout has to end the run.
  auto result = test::runProgram({kTool, "--torrent", torrentPath.string(), "--save", (dir / "out").string(), "--peer",
                                  "127.0.0.1:" + std::to_string(closedPort), "--no-trackers", "--no-dht", "--no-lsd",
                                  "--timeout", "1"},
                                 std::chrono::seconds(60));
  EXPECT_EQ(result.exitCode, 1) << result.errors;
  // A run that started properly owes its caller a report even when it fails. Exit code 1 comes
  // with the JSON line, while the argument errors further down exit with 2 and print nothing to
  // standard output.
  auto line = parseReportLine(result.output);
  EXPECT_FALSE(line["completed"].get<bool>());
  EXPECT_EQ(line["bytes"].get<std::int64_t>(), 0);
}

// A magnet link alone finds peers only where it is told: the DHT goes to the given
// router and nowhere else, and not at all with --no-dht.
TEST(SwarmFetchTool, MagnetLinkUsesOnlyTheGivenDHTRouter) {
  test::TempHome home;
  test::TempDir dir;
  const std::string magnet = "magnet:?xt=urn:btih:" + kHash.hexString() + "&dn=wanted";
  for (bool disabled : {false, true}) {
    SCOPED_TRACE(disabled ? "--no-dht" : "DHT on");
    asio::io_context io;
    // Port 0 lets the system choose a free port. The socket is bound before the tool starts and
    // nothing reads from it, so datagrams sent to it stay queued and can still be seen after the
    // tool has exited.
    asio::ip::udp::socket router(io, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    std::vector<std::string> argv{kTool, "--magnet", magnet, "--save", (dir / "out").string(), "--dht-bootstrap",
                                  "127.0.0.1:" + std::to_string(router.local_endpoint().port()), "--no-lsd",
                                  "--timeout", "2"};
    // The router address is still passed in this round, so the test shows that --no-dht wins over
    // --dht-bootstrap.
    if (disabled) argv.push_back("--no-dht");
    auto result = test::runProgram(argv, std::chrono::seconds(60));
    EXPECT_EQ(result.exitCode, 1) << result.errors;  // nobody has the metadata
    EXPECT_FALSE(parseReportLine(result.output)["completed"].get<bool>());
    EXPECT_EQ(router.available() > 0, !disabled);
  }
}

TEST(SwarmFetchTool, BadArgumentsExitWithTwoAndSayWhy) {
  test::TempHome home;
  test::TempDir dir;
  auto sample = test::makeSampleTorrent("args", {{{"a.bin"}, 1000}}, 16384, false, 5);
  const auto torrent = writeTorrentFile(sample, dir / "args.torrent").string();
  // This is a bencoded dictionary that breaks off after its first key. The file can be opened but
  // not parsed, which separates its message from that of the missing file. The temporary stream
  // closes at the end of the statement, so the text is on disk before the tool runs.
  std::ofstream(dir / "junk.torrent") << "d4:info";
  const auto save = (dir / "out").string();
  struct Case {
    std::vector<std::string> arguments;
    std::string error;
  };
  // The port cases sit just outside the valid range of 1 to 65535: 0 and 70000. A host without a
  // port gets the same message as a bad port.
  const std::vector<Case> cases = {
      {{}, "exactly one of --torrent and --magnet"},
      {{"--torrent", torrent}, "--save DIR is required"},
      {{"--torrent", torrent, "--magnet", "magnet:?xt=urn:btih:" + sample.metainfo->infoHash.hexString(), "--save", save},
       "exactly one of"},
      {{"--torrent", torrent, "--save", save, "--fast"}, "unknown argument \"--fast\""},
      {{"--torrent", torrent, "--save", save, "--peer"}, "--peer needs a value"},
      {{"--torrent", torrent, "--save", save, "--peer", "localhost"}, "--peer needs HOST:PORT"},
      {{"--torrent", torrent, "--save", save, "--peer", "127.0.0.1:0"}, "--peer needs HOST:PORT"},
      {{"--torrent", torrent, "--save", save, "--dht-bootstrap", "127.0.0.1:70000"}, "--dht-bootstrap needs HOST:PORT"},
      {{"--torrent", torrent, "--save", save, "--timeout", "soon"}, "--timeout needs a number of seconds"},
      {{"--torrent", torrent, "--save", save, "--seed-for", "-1"}, "--seed-for needs a number of seconds"},
      {{"--torrent", (dir / "missing.torrent").string(), "--save", save}, "cannot read the torrent file"},
      {{"--torrent", (dir / "junk.torrent").string(), "--save", save}, "invalid torrent file"},
      {{"--magnet", "magnet:?dn=nothing", "--save", save}, "invalid magnet link"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{kTool};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    auto result = test::runProgram(argv, std::chrono::seconds(30));
    EXPECT_EQ(result.exitCode, 2) << c.error;
    // The text is searched for, not compared whole, so the tool may add a prefix or a usage hint
    // without breaking the case.
    EXPECT_NE(result.errors.find(c.error), std::string::npos) << result.errors;
    EXPECT_TRUE(result.output.empty()) << result.output;
  }
  // Checked once after all cases: no rejected command line may have created the save folder, so
  // validation has to come before any work on disk.
  EXPECT_FALSE(std::filesystem::exists(dir / "out"));
}

}  // namespace
}  // namespace zarn
