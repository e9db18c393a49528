/*
 * Checks HTTP tracker announces at three levels: functions that build a URL and decode a reply, a
 * client fetching canned replies from nginx, and a client talking to a tracker server. makeRequest
 * supplies a baseline request that tests adjust field by field, while the small bencode helpers
 * let replies be written as nested literals. In the network tests runAwaitable drives the announce
 * coroutine to its result, and failures surface as exceptions whose detail text is compared. The
 * nginx fixture writes its reply files before the server starts, so the request path alone picks
 * the outcome.
 */
#include "ZarnTorrentCore/Network/HTTPTrackerClient.h"

#include <gtest/gtest.h>

#include <fstream>

#include "ZarnKit/Runtime/Asio.h"
#include "ZarnTorrentCore/Metadata/BencodeValue.h"
#include "ZarnTorrentCore/Metadata/TorrentError.h"
#include "ZarnTorrentCore/Wire/PeerWireCodec.h"
#include "tests/support/NetworkServers.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TorrentErrorSupport.h"

namespace zarn {
namespace {

using test::runAwaitable;

// The three counters differ (1, 2, 3) so that a mix-up between them shows in the built URL. The
// default peer ID is 20 characters long and the hash is 40 hex digits, that is 20 bytes. The event
// keeps its default, which adds no event parameter.
TrackerAnnounceRequest makeRequest(std::string url, std::string peerID = "-ZT1000-abcdefghijkl") {
  TrackerAnnounceRequest r;
  r.trackerURL = std::move(url);
  r.infoHash = InfoHash::fromHex("0123456789abcdef0123456789abcdef01234567");
  r.peerID = Bytes(peerID.begin(), peerID.end());
  r.listenPort = 6881;
  r.uploaded = 1;
  r.downloaded = 2;
  r.left = 3;
  r.numWant = 100;
  return r;
}

Bytes bencode(const BencodeValue& v) { return BencodeEncoder::encode(v); }
BencodeValue str(std::string_view s) { return BencodeValue::string(s); }
BencodeValue dict(std::map<std::string, BencodeValue> m) { return BencodeValue::dictionary(std::move(m)); }

TEST(TrackerAnnounceRecords, EventValues) {
  EXPECT_EQ(rawValue(TrackerAnnounceEvent::none), "");
  EXPECT_EQ(trackerAnnounceEventFromRawValue("stopped"), TrackerAnnounceEvent::stopped);
  // Parsing is case-sensitive: the capital S alone makes the result empty.
  EXPECT_FALSE(trackerAnnounceEventFromRawValue("Stopped"));
  // The UDP tracker protocol fixes these numbers, and they do not follow a download's life cycle:
  // completed is 1 and started is 2.
  EXPECT_EQ(udpEventCode(TrackerAnnounceEvent::none), 0u);
  EXPECT_EQ(udpEventCode(TrackerAnnounceEvent::completed), 1u);
  EXPECT_EQ(udpEventCode(TrackerAnnounceEvent::started), 2u);
  EXPECT_EQ(udpEventCode(TrackerAnnounceEvent::stopped), 3u);
}

TEST(HTTPTrackerClient, AnnounceURLs) {
  // Hash bytes that are plain letters stay literal and the others become %XX: 01 23 45 67 turns
  // into %01%23Eg, because 0x45 is E and 0x67 is g.
  const std::string hash = "info_hash=%01%23Eg%89%AB%CD%EF%01%23Eg%89%AB%CD%EF%01%23Eg&peer_id=-ZT1000-abcdefghijkl";
  auto r = makeRequest("http://t.example/announce");
  EXPECT_EQ(HTTPTrackerClient::buildAnnounceURL(r),
            "http://t.example/announce?" + hash + "&port=6881&uploaded=1&downloaded=2&left=3&compact=1&numwant=100");

  // A URL that already has a query is extended with & instead of a second ?, so the passkey stays
  // first. Negative counters are clamped to 0, and a numWant of 0 is raised to 10.
  r = makeRequest("https://t.example/announce.php?passkey=abc");
  r.uploaded = -5;
  r.downloaded = -1;
  r.left = -7;
  r.numWant = 0;
  r.event = TrackerAnnounceEvent::stopped;
  EXPECT_EQ(HTTPTrackerClient::buildAnnounceURL(r), "https://t.example/announce.php?passkey=abc&" + hash +
                                                        "&port=6881&uploaded=0&downloaded=0&left=0&compact=1"
                                                        "&numwant=10&event=stopped");
  // The floor of 10 also applies to small positive values. The trailing & in the pattern keeps
  // numwant=100 from matching; it is present because the event is still stopped and follows
  // numwant.
  r.numWant = 5;
  EXPECT_NE(HTTPTrackerClient::buildAnnounceURL(r).find("&numwant=10&"), std::string::npos);

  auto bad = makeRequest("http://bad host/announce");
  EXPECT_EQ(test::trackerErrorDetail([&] { HTTPTrackerClient::buildAnnounceURL(bad); }),
            "Malformed tracker URL: http://bad host/announce");
}

TEST(HTTPTrackerClient, ParsesReplies) {
  struct Case {
    const char* name;
    BencodeValue reply;
    TrackerAnnounceResponse expected;
  };
  // Two six-byte entries, each with four address bytes and a big-endian port: 0x1A * 256 + 0xE1 =
  // 6656 + 225 = 6881.
  Bytes compact{127, 0, 0, 1, 0x1A, 0xE1, 10, 0, 0, 2, 0x1A, 0xE2};
  // One IPv6 entry takes 18 bytes, 16 for the address and 2 for the port. Byte 15 makes the
  // address ::1, and 0x1F90 is port 8080.
  Bytes compact6(18, 0);
  compact6[15] = 1;
  compact6[16] = 0x1F;
  compact6[17] = 0x90;
  // A missing or non-integer interval falls back to 1800, while an interval of 10 is raised to 30.
  // Dictionary peers are judged one by one: port 0, port 70000 (above 65535), a missing ip or a
  // bare integer drops that entry and keeps its neighbours. A well-formed reply that is not a
  // dictionary gives the defaults and does not throw.
  std::vector<Case> cases{
      {"compact with empty failure reason",
       dict({{"failure reason", str("")}, {"interval", 900}, {"complete", 4}, {"incomplete", 7},
             {"peers", BencodeValue::bytes(compact)}}),
       {900, 4, 7, {{"127.0.0.1", 6881}, {"10.0.0.2", 6882}}, std::nullopt}},
      {"small interval is raised", dict({{"interval", 10}}), {30, 0, 0, {}, std::nullopt}},
      {"interval as a string", dict({{"interval", str("60")}, {"warning message", str("slow down")}}),
       {1800, 0, 0, {}, std::string("slow down")}},
      {"dictionary peers skip bad entries",
       dict({{"peers", BencodeValue::list({dict({{"ip", str("peer.example")}, {"port", 51413}}),
                                           dict({{"ip", str("10.0.0.9")}, {"port", 0}}),
                                           dict({{"ip", str("10.0.0.9")}, {"port", 70000}}),
                                           dict({{"port", 1}}), BencodeValue(std::int64_t{5}),
                                           dict({{"ip", str("::1")}, {"port", 1}, {"peer id", str("x")}})})}}),
       {1800, 0, 0, {{"peer.example", 51413}, {"::1", 1}}, std::nullopt}},
      {"IPv4 peers before IPv6 peers",
       dict({{"peers6", BencodeValue::bytes(compact6)}, {"peers", BencodeValue::bytes(Bytes(compact.begin(), compact.begin() + 6))}}),
       {1800, 0, 0, {{"127.0.0.1", 6881}, PeerWireCodec::decodeCompactIPv6Peers(compact6).at(0)}, std::nullopt}},
      {"top level list", BencodeValue::list({str("x")}), {1800, 0, 0, {}, std::nullopt}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HTTPTrackerClient::parseResponse(bencode(c.reply)), c.expected) << c.name;
  }

  // The tracker's failure text becomes the error detail unchanged. Input with no bytes is a
  // different kind of error, invalidBencode, since there is no value to decode.
  EXPECT_EQ(test::trackerErrorDetail([] { HTTPTrackerClient::parseResponse(bencode(dict({{"failure reason", str("go away")}}))); }),
            "go away");
  (void)test::torrentErrorDetail(TorrentError::Kind::invalidBencode, [] { HTTPTrackerClient::parseResponse({}); });
}

// Scripted replies served as files by nginx; the announce parameters are ignored.
class HTTPTrackerServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The parent directory has to exist first, as ofstream does not create it. The temporary
    // stream dies at the end of its statement, which flushes and closes the file before nginx is
    // started.
    auto write = [&](const std::string& name, const Bytes& data) {
      std::filesystem::create_directories((dir_ / name).parent_path());
      std::ofstream(dir_ / name, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
    };
    // Encodes 2001::9 with port 80: bytes 0 and 1 hold 0x2001, byte 15 holds 9, and the port is 0
    // * 256 + 80.
    Bytes v6(18, 0);
    v6[0] = 0x20;
    v6[1] = 0x01;
    v6[15] = 9;
    v6[17] = 80;
    write("scripted/announce", bencode(dict({{"interval", 120},
                                             {"complete", 2},
                                             {"incomplete", 3},
                                             {"peers", BencodeValue::list({dict({{"ip", str("10.1.1.1")}, {"port", 7000}})})},
                                             {"peers6", BencodeValue::bytes(v6)}})));
    // One byte over the limit is enough to trigger the size error. The content is not bencode
    // either, so getting the size message shows that the limit is applied before parsing.
    write("huge/announce", Bytes(HTTPTrackerClient::maxReplyBytes + 1, 'x'));
    nginx_ = std::make_unique<test::NginxServer>(dir_.path(), "default_type application/octet-stream;");
  }
  std::string url(const std::string& path) const { return nginx_->baseURL() + path; }

  // Members are destroyed in reverse order, so nginx_ goes before the directory it serves from.
  // Keep this declaration order.
  test::TempDir dir_;
  std::unique_ptr<test::NginxServer> nginx_;
};

TEST_F(HTTPTrackerServerTest, ScriptedRepliesAndErrors) {
  HTTPTrackerClient client(5);
  auto response = runAwaitable(client.announce(makeRequest(url("/scripted/announce")), std::nullopt));
  EXPECT_EQ(response.interval, 120);
  EXPECT_EQ(response.seeders, 2);
  EXPECT_EQ(response.leechers, 3);
  ASSERT_EQ(response.peers.size(), 2u);
  EXPECT_EQ(response.peers[0], (DirectPeerEndpoint{"10.1.1.1", 7000}));
  // Comparing parsed addresses keeps the test independent of how the client spells IPv6 text.
  EXPECT_EQ(asio::ip::make_address(response.peers[1].host), asio::ip::make_address("2001::9"));
  EXPECT_EQ(response.peers[1].port, 80);

  EXPECT_EQ(test::trackerErrorDetail([&] { runAwaitable(client.announce(makeRequest(url("/missing/announce")), std::nullopt)); }),
            "HTTP 404");
  EXPECT_EQ(test::trackerErrorDetail([&] { runAwaitable(client.announce(makeRequest(url("/huge/announce")), std::nullopt)); }),
            "Response body exceeds 4194304 bytes");
  // The fixture writes no file at this path, yet the result is not HTTP 404: the path rule for
  // local addresses takes precedence. The message quotes the complete announce URL with its query,
  // so it is rebuilt from an equal request.
  EXPECT_EQ(test::trackerErrorDetail([&] { runAwaitable(client.announce(makeRequest(url("/scripted/other")), std::nullopt)); }),
            "Tracker on a local address must use an /announce path: " +
                HTTPTrackerClient::buildAnnounceURL(makeRequest(url("/scripted/other"))));
  EXPECT_EQ(test::trackerErrorDetail([&] { runAwaitable(client.announce(makeRequest("udp://127.0.0.1:1/announce"), std::nullopt)); }),
            "Only http:// and https:// URLs are allowed");
}

TEST_F(HTTPTrackerServerTest, ProxyOnlyWhenTrackersAreRouted) {
  HTTPTrackerClient client(5);
  // Nothing listens on port 9: a routed announce fails, an unrouted one goes direct.
  ActiveProxyConfig dead("p", "dead", ProxyProtocolKind::socks5, "127.0.0.1", 9, std::nullopt, std::nullopt, true,
                         false, false);
  EXPECT_EQ(runAwaitable(client.announce(makeRequest(url("/scripted/announce")), dead)).interval, 120);
  // Differs from the config above only in the first two of the three trailing flags, which decide
  // here whether the announce goes to the proxy.
  ActiveProxyConfig deadRouted("p", "dead", ProxyProtocolKind::socks5, "127.0.0.1", 9, std::nullopt, std::nullopt,
                               false, true, false);
  EXPECT_ANY_THROW(runAwaitable(client.announce(makeRequest(url("/scripted/announce")), deadRouted)));

  test::TinyproxyServer tiny("u", "pw");
  // Carries the same flags as the failing config, so this announce is routed too and needs a
  // working proxy with matching credentials.
  ActiveProxyConfig viaTiny("p", "tiny", ProxyProtocolKind::httpConnect, "127.0.0.1", tiny.port(), "u", "pw", false,
                            true, false);
  EXPECT_EQ(runAwaitable(client.announce(makeRequest(url("/scripted/announce")), viaTiny)).seeders, 2);
}

TEST(HTTPTrackerClientOpentracker, AnnouncesFindTheOtherPeerAndUnlistedHashesFail) {
  const std::string hex = "0123456789abcdef0123456789abcdef01234567";
  test::OpenTrackerServer tracker({hex});
  HTTPTrackerClient client(5);

  // This announce must finish before the second one, because it registers the peer that the second
  // reply is expected to list. Distinct peer IDs and ports keep the two clients apart.
  auto first = makeRequest(tracker.httpAnnounceURL(), "-ZT1000-aaaaaaaaaaaa");
  first.listenPort = 40001;
  first.event = TrackerAnnounceEvent::started;
  runAwaitable(client.announce(first, std::nullopt));

  auto second = makeRequest(tracker.httpAnnounceURL(), "-ZT1000-bbbbbbbbbbbb");
  second.listenPort = 40002;
  second.left = 0;
  auto reply = runAwaitable(client.announce(second, std::nullopt));
  // 30 is the minimum that reply parsing enforces, so this holds whatever interval the tracker
  // sends.
  EXPECT_GE(reply.interval, 30);
  EXPECT_NE(std::find(reply.peers.begin(), reply.peers.end(), DirectPeerEndpoint{"127.0.0.1", 40001}), reply.peers.end());

  auto unlisted = makeRequest(tracker.httpAnnounceURL());
  // Forty f digits form a valid 20-byte hash that was not given to the tracker at startup, so the
  // refusal comes from the tracker and not from hash parsing.
  unlisted.infoHash = InfoHash::fromHex(std::string(40, 'f'));
  EXPECT_EQ(test::trackerErrorDetail([&] { runAwaitable(client.announce(unlisted, std::nullopt)); }),
            "Requested download is not authorized for use with this tracker.");
}

}  // namespace
}  // namespace zarn
