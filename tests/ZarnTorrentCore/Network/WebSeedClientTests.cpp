/*
 * Checks that torrent pieces can be fetched from plain HTTP servers. The helpers write patterned
 * files to a temporary directory and build a torrent over the same bytes; a server then serves
 * that directory, and a fetched piece counts as right when its SHA-1 equals the torrent's hash.
 * spansForPiece turns a piece number into file ranges with URLs and can be tested without a
 * server, while fetchPiece returns the joined bytes. Later tests vary the surroundings: odd file
 * names, padding, a server without range support, and a proxy.
 */
#include "ZarnTorrentCore/Network/WebSeedClient.h"

#include <gtest/gtest.h>

#include <fstream>

#include "ZarnKit/Foundation/Crypto.h"
#include "ZarnKit/Runtime/Asio.h"
#include "ZarnTorrentCore/Metadata/BencodeValue.h"
#include "ZarnTorrentCore/Metadata/TorrentError.h"
#include "tests/ZarnTorrentCore/support/HybridTorrent.h"
#include "tests/support/NetworkServers.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TorrentErrorSupport.h"

namespace zarn {
namespace {

using test::runAwaitable;

// For a single-file torrent the path does not decide where the file lies on disk; the torrent's
// name does.
struct FileSpec {
  std::vector<std::string> path;  // inside the torrent
  std::size_t length;
};

// Byte i is (i * 31 + seed) mod 256, so with seed 1 a file begins 1, 32, 63. Another seed shifts
// all the values, so bytes taken from the same place in the wrong file change the hash.
Bytes patterned(std::size_t length, std::uint8_t seed) {
  Bytes b(length);
  for (std::size_t i = 0; i < length; ++i) b[i] = static_cast<std::uint8_t>((i * 31 + seed) & 0xFF);
  return b;
}

// Writes the files under root/<name>/ (or root/<name> for one file) and builds the metainfo.
TorrentMetainfo makeTorrent(const std::filesystem::path& root, const std::string& name, const std::vector<FileSpec>& files,
                            bool multiFile, std::int64_t pieceLength = 16384) {
  // The files joined in torrent order, since v1 pieces are cut from this one stream and may cross
  // file boundaries.
  Bytes all;
  BencodeValue::List fileList;
  std::uint8_t seed = 1;
  for (const auto& f : files) {
    auto data = patterned(f.length, seed++);
    auto path = multiFile ? root / name : root;
    for (const auto& c : f.path) path /= c;
    // A single file sits directly at root/name, so the path put together above is dropped.
    if (!multiFile) path = root / name;
    std::filesystem::create_directories(path.parent_path());
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // before a server reads it. A length of 0 still creates the file.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
    all.insert(all.end(), data.begin(), data.end());
    BencodeValue::List components;
    for (const auto& c : f.path) components.push_back(BencodeValue::string(c));
    fileList.push_back(BencodeValue::dictionary(
        {{"length", BencodeValue(static_cast<std::int64_t>(f.length))}, {"path", BencodeValue::list(components)}}));
  }
  Bytes pieces;
  // The min cuts the last piece short: 50000 bytes give three pieces of 16384 and one of 848. The
  // 20-byte digests are strung together without separators, as the pieces key requires.
  for (std::size_t at = 0; at < all.size(); at += pieceLength) {
    auto digest = sha1(ByteView(all).subspan(at, std::min<std::size_t>(pieceLength, all.size() - at)));
    pieces.insert(pieces.end(), digest.begin(), digest.end());
  }
  // std::map keeps the keys sorted, as bencoding requires of dictionaries.
  std::map<std::string, BencodeValue> info{{"name", BencodeValue::string(name)},
                                           {"piece length", BencodeValue(pieceLength)},
                                           {"pieces", BencodeValue::bytes(pieces)}};
  // The info dictionary gets either files or length and not both; that is how v1 metainfo tells a
  // folder from a single file.
  if (multiFile) info["files"] = BencodeValue::list(fileList);
  else info["length"] = BencodeValue(static_cast<std::int64_t>(all.size()));
  // Going through the encoder and the parser, instead of filling in the fields by hand, gives the
  // tests names and hashes in the form the parser produces.
  return TorrentMetainfo::parseInfoDictionary(BencodeEncoder::encode(BencodeValue::dictionary(info)), {}, {});
}

// std::equal reads as many bytes as the digest has, so pieceHash must give at least 20, and index
// must be a piece of meta. A piece of the wrong length fails through its different hash.
bool pieceMatches(const TorrentMetainfo& meta, std::int64_t index, const Bytes& data) {
  auto digest = sha1(data);
  return std::equal(digest.begin(), digest.end(), meta.pieceHash(index).begin());
}

class WebSeedClientTest : public ::testing::Test {
 protected:
  // GoogleTest makes a new fixture per test, so these files are written afresh each time. multi_
  // holds 50000 bytes in 4 pieces, the last of 848; single_ holds 40000 in 3, the last of 7232.
  void SetUp() override {
    multi_ = makeTorrent(dir_.path(), "seed",
                         {{{"a.bin"}, 20000}, {{"empty.bin"}, 0}, {{"sub", "odd #?%.bin"}, 30000}}, true);
    single_ = makeTorrent(dir_.path(), "single.bin", {{{"single.bin"}, 40000}}, false);
  }
  test::TempDir dir_;
  TorrentMetainfo multi_;
  TorrentMetainfo single_;
  WebSeedClient client_{5};
};

// Piece 1 covers bytes 16384 to 32767. a.bin ends at 20000 and gives its last 3616 bytes; the
// other 12768 come from the start of the third file. Space, #, ? and % in the name are escaped,
// since a bare # or ? would end the URL's path, while the slash between components stays.
TEST_F(WebSeedClientTest, SpansAndURLs) {
  auto spans = WebSeedClient::spansForPiece(PieceIndex(1), multi_, "http://seed.example/files");
  ASSERT_EQ(spans.size(), 2u);  // the empty file in between asks for nothing
  EXPECT_EQ(spans[0].url, "http://seed.example/files/seed/a.bin");
  EXPECT_EQ(spans[0].startInFile, 16384);
  EXPECT_EQ(spans[0].length, 20000 - 16384);
  EXPECT_EQ(spans[1].url, "http://seed.example/files/seed/sub/odd%20%23%3f%25.bin");
  EXPECT_EQ(spans[1].startInFile, 0);
  EXPECT_EQ(spans[1].length, 16384 - (20000 - 16384));

  // Piece 3 starts at byte 49152, which is 29152 into the third file, and has 848 bytes left. The
  // base URL ends in a slash here and has none above; both are joined with a single one.
  auto inside = WebSeedClient::spansForPiece(PieceIndex(3), multi_, "http://seed.example/x/");
  ASSERT_EQ(inside.size(), 1u);
  EXPECT_EQ(inside[0].url, "http://seed.example/x/seed/sub/odd%20%23%3f%25.bin");
  EXPECT_EQ(inside[0].startInFile, 3 * 16384 - 20000);
  EXPECT_EQ(inside[0].length, 50000 - 3 * 16384);
  // The pieces are 0 to 3; a number past the end gives an empty list, not an error.
  EXPECT_TRUE(WebSeedClient::spansForPiece(PieceIndex(4), multi_, "http://seed.example/").empty());

  // For a single file, a base URL without a closing slash is taken as the file itself, while one
  // with it is a folder to which the name is added.
  EXPECT_EQ(WebSeedClient::spansForPiece(PieceIndex(0), single_, "http://seed.example/dl/single.bin")[0].url,
            "http://seed.example/dl/single.bin");
  EXPECT_EQ(WebSeedClient::spansForPiece(PieceIndex(0), single_, "http://seed.example/dl/")[0].url,
            "http://seed.example/dl/single.bin");
  EXPECT_EQ(test::trackerErrorDetail([&] { WebSeedClient::spansForPiece(PieceIndex(0), single_, "not a url"); }),
            "Invalid WebSeed URL: not a url");
}

TEST_F(WebSeedClientTest, FetchesAPieceAcrossTwoFilesFromNginx) {
  test::NginxServer nginx(dir_.path());
  auto throttle = std::make_shared<BandwidthThrottle>(asio::system_executor{}, std::nullopt);
  for (std::int64_t i = 0; i < 4; ++i) {
    auto piece = runAwaitable(client_.fetchPiece(PieceIndex(i), multi_, nginx.baseURL() + "/", throttle, std::nullopt));
    EXPECT_EQ(static_cast<std::int64_t>(piece.size()), multi_.pieceSize(i));
    EXPECT_TRUE(pieceMatches(multi_, i, piece)) << i;
  }
  auto single =
      runAwaitable(client_.fetchPiece(PieceIndex(2), single_, nginx.baseURL() + "/single.bin", throttle, std::nullopt));
  EXPECT_TRUE(pieceMatches(single_, 2, single));
  // Piece 9 lies past the 3 pieces of single_. The result is empty and no error is raised, so a
  // caller has to check the size.
  EXPECT_TRUE(
      runAwaitable(client_.fetchPiece(PieceIndex(9), single_, nginx.baseURL() + "/", throttle, std::nullopt)).empty());
  EXPECT_EQ(test::trackerErrorDetail([&] {
              runAwaitable(
                  client_.fetchPiece(PieceIndex(0), single_, nginx.baseURL() + "/missing.bin", throttle, std::nullopt));
            }),
            "WebSeed returned unexpected HTTP response");
  // The same URL without its query served piece 2 above, so the query is what gets this one
  // refused.
  EXPECT_EQ(test::trackerErrorDetail([&] {
              runAwaitable(client_.fetchPiece(PieceIndex(0), single_, nginx.baseURL() + "/single.bin?x=1", throttle,
                                              std::nullopt));
            }),
            "Web seed on a local address may not carry a query: " + nginx.baseURL() + "/single.bin?x=1");
}

// Names the disk holds otherwise (a control character becomes "_", a format character
// at an end goes, bytes that are not UTF-8 are read as Latin-1): the server holds the
// files under the torrent's own names, and is asked for those.
TEST_F(WebSeedClientTest, AsksForTheTorrentsOwnNamesNotTheSafeOnes) {
  struct Case {
    const char* what;
    std::string name;
    std::vector<FileSpec> files;
    bool multiFile;
    std::string firstURL;  // of piece 0, after the server's address
  };
  const Case cases[] = {
      {"control characters in the folder and a file",
       "Ctl\001Set",
       {{{"a\001b.bin"}, 20000}, {{"sub\002dir", "c.bin"}, 30000}},
       true,
       "/Ctl%01Set/a%01b.bin"},
      {"control character in a single file", "one\x1f.bin", {{{"one\x1f.bin"}, 40000}}, false, "/one%1f.bin"},
      {"format character at the start of a file",
       "zw",
       {{{"\u200bf.bin"}, 20000}, {{"g.bin"}, 1}},
       true,
       "/zw/%e2%80%8bf.bin"},
      {"Latin-1 name", "caf\xe9.bin", {{{"caf\xe9.bin"}, 20000}}, false, "/caf%e9.bin"},
  };
  test::NginxServer nginx(dir_.path());
  auto throttle = std::make_shared<BandwidthThrottle>(asio::system_executor{}, std::nullopt);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto meta = makeTorrent(dir_.path(), c.name, c.files, c.multiFile);
    // pathComponents holds the names for the disk and namedPathComponents the torrent's own. If
    // they were equal, the URL check below would pass whichever of them was used.
    EXPECT_NE(meta.files[0].pathComponents, meta.namedPathComponents(0)) << "the case names nothing the disk changes";
    const auto spans = WebSeedClient::spansForPiece(PieceIndex(0), meta, nginx.baseURL() + "/");
    ASSERT_FALSE(spans.empty());
    EXPECT_EQ(spans[0].url, nginx.baseURL() + c.firstURL);
    for (std::int64_t i = 0; i < meta.pieceCount(); ++i) {
      auto piece = runAwaitable(client_.fetchPiece(PieceIndex(i), meta, nginx.baseURL() + "/", throttle, std::nullopt));
      EXPECT_TRUE(pieceMatches(meta, i, piece)) << i;
    }
  }
}

// The padding of a v1+v2 torrent is zeros asked of no server: nginx has no ".pad"
// files, yet every piece arrives whole and checks.
TEST_F(WebSeedClientTest, PaddingIsFilledWithZerosNotFetched) {
  if (!test::haveLibtorrent()) GTEST_SKIP() << "python3-libtorrent is not installed";
  // a.bin ends at 40001, inside piece 2 (32768 to 49151). It fills 7233 bytes of that piece and
  // padding the other 9151, so that b.bin starts on a piece boundary, as v2 needs.
  auto hybrid = test::makeHybridTorrent(dir_.path(), "H", {{"a.bin", 40001}, {"b.bin", 5000}}, 16384);
  ASSERT_TRUE(hybrid);
  // This refers into hybrid, which therefore has to stay alive as long as meta is used.
  const auto& meta = *hybrid->metainfo;
  const auto spans = WebSeedClient::spansForPiece(PieceIndex(2), meta, "http://seed.example/");
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_FALSE(spans[0].padding);
  EXPECT_EQ(spans[0].url, "http://seed.example/H/a.bin");
  EXPECT_TRUE(spans[1].padding);
  // A padding span has no URL, so code that walks the spans must look at padding before it uses
  // url.
  EXPECT_EQ(spans[1].url, "");
  EXPECT_EQ(spans[0].length + spans[1].length, 16384);

  test::NginxServer nginx(dir_.path());
  auto throttle = std::make_shared<BandwidthThrottle>(asio::system_executor{}, std::nullopt);
  for (std::int64_t i = 0; i < meta.pieceCount(); ++i) {
    auto piece = runAwaitable(client_.fetchPiece(PieceIndex(i), meta, nginx.baseURL() + "/", throttle, std::nullopt));
    EXPECT_TRUE(pieceMatches(meta, i, piece)) << i;
  }
}

// A server that ignores Range sends the file from byte 0. That will do for a span that starts at
// 0; for a later start the bytes would be the wrong ones, so the fetch has to fail instead of
// returning them.
TEST_F(WebSeedClientTest, AServerIgnoringRangesServesOnlyFileStarts) {
  // A file far larger than a piece: the transfer stops once the span is read.
  auto big = makeTorrent(dir_.path(), "big.bin", {{{"big.bin"}, 8 << 20}}, false);
  test::PlainHTTPServer plain(dir_.path());
  auto throttle = std::make_shared<BandwidthThrottle>(asio::system_executor{}, std::nullopt);
  // 8 << 20 is 8 MiB, or 512 pieces, of which just the first 16384 bytes are wanted here.
  auto first =
      runAwaitable(client_.fetchPiece(PieceIndex(0), big, plain.baseURL() + "/big.bin", throttle, std::nullopt));
  EXPECT_TRUE(pieceMatches(big, 0, first));
  EXPECT_TRUE(pieceMatches(
      multi_, 0,
      runAwaitable(client_.fetchPiece(PieceIndex(0), multi_, plain.baseURL() + "/", throttle, std::nullopt))));
  EXPECT_EQ(
      test::trackerErrorDetail([&] {
        runAwaitable(client_.fetchPiece(PieceIndex(1), big, plain.baseURL() + "/big.bin", throttle, std::nullopt));
      }),
      "WebSeed returned unexpected HTTP response");
  // Piece 1 of the multi-file torrent starts inside a.bin.
  EXPECT_EQ(test::trackerErrorDetail([&] {
              runAwaitable(client_.fetchPiece(PieceIndex(1), multi_, plain.baseURL() + "/", throttle, std::nullopt));
            }),
            "WebSeed returned unexpected HTTP response");
}

TEST_F(WebSeedClientTest, ProxyOnlyWhenPeersAreRouted) {
  test::NginxServer nginx(dir_.path());
  test::SocksServer socks;
  auto throttle = std::make_shared<BandwidthThrottle>(asio::system_executor{}, std::nullopt);
  // Of the three closing flags the first matters here: it is true in this configuration and false
  // in the next one, which sets the second flag instead.
  ActiveProxyConfig routed("p", "s", ProxyProtocolKind::socks5, "127.0.0.1", socks.port(), std::nullopt, std::nullopt,
                           true, false, false);
  EXPECT_TRUE(pieceMatches(
      multi_, 1, runAwaitable(client_.fetchPiece(PieceIndex(1), multi_, nginx.baseURL() + "/", throttle, routed))));
  // The proxy port is meant to have nobody listening, so the fetch can succeed only by going
  // straight to nginx. A proxy set up for other traffic must not be used for web seeds.
  ActiveProxyConfig deadUnrouted("p", "s", ProxyProtocolKind::socks5, "127.0.0.1", 9, std::nullopt, std::nullopt, false,
                                 true, false);
  EXPECT_TRUE(pieceMatches(
      multi_, 1,
      runAwaitable(client_.fetchPiece(PieceIndex(1), multi_, nginx.baseURL() + "/", throttle, deadUnrouted))));
}

}  // namespace
}  // namespace zarn
