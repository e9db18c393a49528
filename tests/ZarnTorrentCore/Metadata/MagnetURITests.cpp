/*
 * Checks how magnet links are parsed, built and read back. Parsing tests append one parameter at a
 * time to a link with a valid hash, so a mismatch points at that parameter's rules, and failure
 * tests compare the complete error. Building tests compare the exact link and then parse it again.
 * The last test feeds a list of links to libtorrent through a Python script and compares its
 * answers field by field with those of the parser here.
 */
#include "ZarnTorrentCore/Metadata/MagnetURI.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnTorrentCore/Metadata/TorrentError.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

const std::string kMagnetHex = "c12fe1c06bba254a9dc9f519b335aa7c1367a88a";
const std::string kMagnetBase32 = "YEX6DQDLXISUVHOJ6UM3GNNKPQJWPKEK";
const std::string kOtherHex = "0123456789abcdef0123456789abcdef01234567";
const std::string kXT = "xt=urn:btih:" + kMagnetHex;

// Returns the error that parsing raises. A link that parses gives an error with the detail
// "<parsed>", which no row in the table expects, so an accepted link shows up as a mismatch.
TorrentError parseError(const std::string& link) {
  try {
    MagnetURI::parse(link);
  } catch (const TorrentError& e) {
    return e;
  }
  return TorrentError::invalidMagnetURI("<parsed>");
}

TEST(MagnetURI, Failures) {
  struct Case {
    std::string link;
    TorrentError error;
  };
  // An "xt" of another kind counts as absent, so the sha1 row gets the "Missing" message. A
  // 39-digit hash has neither accepted length and is quoted whole. In the two-hash row the second
  // value is 39 digits and "g", so it has the right length but a foreign character, and it fails
  // the link although the first hash was good.
  const Case cases[] = {
      {"http://example.com/" + kMagnetHex, TorrentError::invalidMagnetURI("URI must begin with 'magnet:?'")},
      {"", TorrentError::invalidMagnetURI("URI must begin with 'magnet:?'")},
      {"magnet:?", TorrentError::invalidMagnetURI("Missing valid 'xt=urn:btih:' parameter")},
      {"magnet:?dn=name", TorrentError::invalidMagnetURI("Missing valid 'xt=urn:btih:' parameter")},
      {"magnet:?xt=urn:sha1:" + kMagnetBase32, TorrentError::invalidMagnetURI("Missing valid 'xt=urn:btih:' parameter")},
      {"magnet:?xt=urn:btih:" + kMagnetHex.substr(0, 39), TorrentError::invalidInfoHash(kMagnetHex.substr(0, 39))},
      {"magnet:?xt=urn:btih:" + kMagnetHex + "&xt=urn:btih:" + kMagnetHex.substr(1) + "g",
       TorrentError::invalidInfoHash("Non-hex characters in '" + kMagnetHex.substr(1) + "g'")},
      {"magnet:?xt=urn:btih:" + kMagnetBase32.substr(1) + "1", TorrentError::invalidInfoHash("Invalid Base32 character '1'")},
  };
  for (const auto& c : cases) EXPECT_EQ(parseError(c.link), c.error) << c.link;
  // Recognising a link takes more than the scheme: rows that begin with "magnet:?" but hold no
  // usable hash are refused here too.
  for (const auto& c : cases) EXPECT_FALSE(MagnetURI::isMagnetURI(c.link)) << c.link;
}

TEST(MagnetURI, SchemeAndKeysAreCaseInsensitiveAndInputTrimmed) {
  auto magnet = MagnetURI::parse("  MAGNET:?XT=urn:BTIH:" + kMagnetHex + "&Dn=Name&TR=udp://t/\n");
  EXPECT_EQ(magnet.infoHash.hexString(), kMagnetHex);
  EXPECT_EQ(magnet.displayName, "Name");
  EXPECT_EQ(magnet.trackers, std::vector<std::string>{"udp://t/"});
  // The stored link loses the outer whitespace but keeps the letter case it was written in.
  EXPECT_EQ(magnet.rawURI, "MAGNET:?XT=urn:BTIH:" + kMagnetHex + "&Dn=Name&TR=udp://t/");
  EXPECT_TRUE(MagnetURI::isMagnetURI(" magnet:?" + kXT + "\n"));
  EXPECT_EQ(MagnetURI::parse("magnet:?xt=urn:btih:" + kMagnetBase32).infoHash.hexString(), kMagnetHex);
  // The value is percent-decoded first, and the spaces this produces are then trimmed by the hash
  // parser.
  EXPECT_EQ(MagnetURI::parse("magnet:?xt=urn:btih:%20" + kMagnetHex + "%20").infoHash.hexString(), kMagnetHex);
}

TEST(MagnetURI, LastValidHashWinsAndOtherKindsAreIgnored) {
  // The sha1 entry between the two hashes neither fails the link nor resets what was found; the
  // later btih value replaces the earlier one.
  auto magnet = MagnetURI::parse("magnet:?" + kXT + "&xt=urn:sha1:abc&xt=urn:btih:" + kOtherHex);
  EXPECT_EQ(magnet.infoHash.hexString(), kOtherHex);
}

TEST(MagnetURI, ValueDecoding) {
  struct Case {
    std::string dn;
    std::optional<std::string> name;
  };
  // A literal "+" becomes a space but "%2B" stays a plus, so the plus signs must be replaced
  // before the escapes are decoded. Just the first "=" splits key from value, which is why "a=b"
  // survives whole.
  const Case cases[] = {
      {"one+two%20three", "one two three"},
      {"a%2Bb", "a+b"},
      {"100%+sure", "100% sure"},   // malformed escape keeps the text, "+" still a space
      {"bad%FFutf8", "bad%FFutf8"},  // escape that does not give UTF-8
      {"caf%C3%A9", "caf\u00e9"},
      {"a=b", "a=b"},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MagnetURI::parse("magnet:?" + kXT + "&dn=" + c.dn).displayName, c.name) << c.dn;
  }
  // An empty "dn=" and a bare "dn" leave the earlier name in place.
  EXPECT_EQ(MagnetURI::parse("magnet:?" + kXT + "&dn=first&dn=&dn").displayName, "first");
  // Empty segments from doubled or trailing "&" are skipped.
  EXPECT_EQ(MagnetURI::parse("magnet:?&&" + kXT + "&&dn=x&").displayName, "x");
}

TEST(MagnetURI, TrackersWebSeedsAndLength) {
  auto magnet = MagnetURI::parse("magnet:?" + kXT + "&tr=http://a/&tr=http://a/&tr=http://a/&tr=%20http://a/%20" +
                                 "&tr=HTTP://A/&tr=&ws=http://s/&ws=http://s/&ws=%20&xl=1024");
  EXPECT_EQ(magnet.trackers, (std::vector<std::string>{"http://a/", "HTTP://A/"}));
  EXPECT_EQ(magnet.webSeeds, (std::vector<std::string>{"http://s/", "http://s/"}));
  EXPECT_EQ(magnet.exactLength, 1024);
  // A length must be a positive whole number without padding. The last value is larger than a
  // 64-bit integer can hold, and it gives no length rather than a wrapped one.
  for (std::string xl : {"0", "-5", "abc", " 5", "99999999999999999999"}) {
    EXPECT_EQ(MagnetURI::parse("magnet:?" + kXT + "&xl=" + xl).exactLength, std::nullopt) << xl;
  }
}

TEST(MagnetURI, PeerHints) {
  struct Case {
    std::string text;
    std::optional<DirectPeerEndpoint> peer;
  };
  // Ports run from 1 to 65535, so 0 and 65536 are refused. Brackets are taken off an IPv6 host and
  // must be followed directly by ":" and the port. An empty host is accepted inside brackets but
  // not without them, as "[]:80" and ":80" show.
  const Case cases[] = {
      {"[2001:db8::1]:6881", DirectPeerEndpoint{"2001:db8::1", 6881}},
      {"10.0.0.2:51413", DirectPeerEndpoint{"10.0.0.2", 51413}},
      {"peer.example:80", DirectPeerEndpoint{"peer.example", 80}},
      {"[]:80", DirectPeerEndpoint{"", 80}},
      {" 10.0.0.2:1 ", DirectPeerEndpoint{"10.0.0.2", 1}},
      {"10.0.0.2", std::nullopt},
      {":80", std::nullopt},
      {"10.0.0.2:0", std::nullopt},
      {"10.0.0.2:65536", std::nullopt},
      {"10.0.0.2:", std::nullopt},
      {"[::1]", std::nullopt},
      {"[::1]x80", std::nullopt},
      {"10.0.0.2:-1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(MagnetURI::parsePeerEndpoint(c.text), c.peer) << c.text;
  // A hint that does not parse is skipped without failing the link, and repeated peers are kept in
  // order. The last hint has escaped brackets, so decoding has to come before the endpoint is
  // split.
  auto magnet = MagnetURI::parse("magnet:?" + kXT + "&x.pe=10.0.0.2:1&x.pe=bad&x.pe=10.0.0.2:1&X.PE=%5B::1%5D:2");
  EXPECT_EQ(magnet.directPeers,
            (std::vector<DirectPeerEndpoint>{{"10.0.0.2", 1}, {"10.0.0.2", 1}, {"::1", 2}}));
}

TEST(MagnetURI, BuildAndRoundTrip) {
  auto hash = InfoHash::fromHex(kMagnetHex);
  // The name has its reserved characters escaped, while a tracker keeps ":", "/" and "?" readable.
  // "=" and "&" inside the tracker must still be escaped: with a raw "&", the "y=2" part would be
  // read back as a separate parameter of the link.
  std::string link = MagnetURI::buildURI(hash, "Tom & Jerry+1=2 100%", {"udp://t:80/announce", "http://u/a?x=1&y=2"}, {});
  EXPECT_EQ(link, "magnet:?xt=urn:btih:" + kMagnetHex +
                      "&dn=Tom%20%26%20Jerry%2B1%3D2%20100%25&tr=udp://t:80/announce&tr=http://u/a?x%3D1%26y%3D2");
  auto parsed = MagnetURI::parse(link);
  EXPECT_EQ(parsed.infoHash, hash);
  EXPECT_EQ(parsed.displayName, "Tom & Jerry+1=2 100%");
  EXPECT_EQ(parsed.trackers, (std::vector<std::string>{"udp://t:80/announce", "http://u/a?x=1&y=2"}));

  // An empty name leaves "dn" out, yet an empty web seed is still written as "&ws=".
  EXPECT_EQ(MagnetURI::buildURI(hash, std::string(), {}, {"", "http://s/"}),
            "magnet:?xt=urn:btih:" + kMagnetHex + "&ws=&ws=http://s/");
  // The 5 passed as fourth argument does not appear in the link that make builds.
  auto made = MagnetURI::make(hash, "n", {}, 5, {}, {{"h", 1}});
  EXPECT_EQ(made.rawURI, "magnet:?xt=urn:btih:" + kMagnetHex + "&dn=n&x.pe=h:1");
  // The peers a link names survive a save and a read.
  const std::vector<DirectPeerEndpoint> peers = {{"10.0.0.2", 51413}, {"2001:db8::1", 6881}};
  // The IPv6 host holds colons of its own, so it comes back intact only if the link marks where
  // the host ends and the port begins.
  EXPECT_EQ(MagnetURI::parse(MagnetURI::buildURI(hash, "p", {"udp://t:80/announce"}, {}, peers)).directPeers, peers);
  // A link handed in as the last argument is stored unchanged instead of being built from the
  // other arguments.
  EXPECT_EQ(MagnetURI::make(hash, std::nullopt, {}, std::nullopt, {}, {}, "magnet:?kept").rawURI, "magnet:?kept");
}

// The same links read by an independent implementation.
TEST(MagnetURI, AgreesWithLibtorrent) {
  // The probe uses the same /usr/bin/python3 path as the real run below, so the module is looked
  // up by the interpreter that will need it.
  if (!test::haveProgram("python3") || std::system("/usr/bin/python3 -c 'import libtorrent' 2>/dev/null") != 0)
    GTEST_SKIP() << "python3-libtorrent not installed";
  const std::vector<std::string> links = {
      "magnet:?xt=urn:btih:" + kMagnetHex,
      "magnet:?xt=urn:btih:" + kMagnetBase32,
      "magnet:?xt=urn:btih:" + std::string("C12FE1C06BBA254A9DC9F519B335AA7C1367A88A"),
      "magnet:?xt=urn:btih:" + kMagnetHex + "&dn=Simple",
      "magnet:?xt=urn:btih:" + kMagnetHex + "&dn=With%20Spaces%20%26%20Amp",
      "magnet:?xt=urn:btih:" + kMagnetHex + "&dn=caf%C3%A9",
      "magnet:?xt=urn:btih:" + kMagnetHex + "&tr=udp%3A%2F%2Ftracker.example%3A1337%2Fannounce",
      "magnet:?xt=urn:btih:" + kMagnetHex + "&tr=http://a.example/announce&tr=http://b.example/announce",
      "magnet:?xt=urn:btih:" + kMagnetHex + "&dn=x&tr=http://a.example/announce&ws=http://seed.example/file",
      "magnet:?xt=urn:btih:" + kMagnetHex + "&ws=http://s1.example/&ws=http://s2.example/",
      "magnet:?xt=urn:btih:" + kMagnetHex + "&x.pe=10.0.0.2:51413",
      "magnet:?xt=urn:btih:" + kMagnetHex + "&x.pe=127.0.0.1:6881&x.pe=10.1.2.3:80",
      "magnet:?xt=urn:btih:" + kMagnetHex + "&x.pe=[2001:db8::1]:6881",
      "magnet:?dn=first&xt=urn:btih:" + kMagnetHex,
      "magnet:?xt=urn:btih:" + kMagnetHex + "&xl=1024&dn=len",
      "magnet:?xt=urn:btih:" + kMagnetHex + "&unknown=1&dn=skip",
      "magnet:?xt=urn:btih:" + kOtherHex + "&dn=Other&tr=udp://t.example:80",
      "magnet:?xt=urn:btih:" + kOtherHex + "&tr=http://t.example/a%3Fkey%3D1",
      "magnet:?xt=urn:btih:" + kOtherHex + "&dn=%5BGroup%5D%20Name%20(2024)",
      "magnet:?xt=urn:btih:" + kOtherHex + "&dn=a&tr=http://1.example/&tr=http://2.example/&ws=http://w.example/",
  };
  ASSERT_EQ(links.size(), 20u);
  test::TempDir dir;
  auto input = dir / "links.txt";
  {
    // The enclosing block ends the stream's life, which flushes and closes the file before Python
    // opens it. The script file is handled the same way.
    std::ofstream out(input);
    for (const auto& link : links) out << link << "\n";
  }
  auto script = dir / "read.py";
  {
    std::ofstream out(script);
    // The script writes one row per input line, in input order, which lets the loop below match
    // rows to links by index. Results go to a file, so anything printed by the interpreter cannot
    // mix with the JSON.
    out << R"PY(import json, sys, libtorrent as lt
rows = []
for line in open(sys.argv[1]):
    p = lt.parse_magnet_uri(line.strip())
    rows.append({"hash": str(p.info_hashes.v1), "name": p.name, "trackers": list(p.trackers),
                 "seeds": list(p.url_seeds), "peers": ["%s:%d" % (h, port) for h, port in p.peers]})
json.dump(rows, open(sys.argv[2], "w"))
)PY";
  }
  auto output = dir / "out.json";
  std::string command = "/usr/bin/python3 " + script.string() + " " + input.string() + " " + output.string();
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(output);
  Json rows = Json::parse(in);
  // Must stop the test on a mismatch, because the loop indexes the rows by link number.
  ASSERT_EQ(rows.size(), links.size());
  for (std::size_t i = 0; i < links.size(); ++i) {
    SCOPED_TRACE(links[i]);
    auto magnet = MagnetURI::parse(links[i]);
    const auto& row = rows[i];
    EXPECT_EQ(magnet.infoHash.hexString(), row["hash"].get<std::string>());
    // The script reports a missing name as an empty string, so an absent name is mapped to that
    // before comparing.
    EXPECT_EQ(magnet.displayName.value_or(""), row["name"].get<std::string>());
    EXPECT_EQ(magnet.trackers, row["trackers"].get<std::vector<std::string>>());
    EXPECT_EQ(magnet.webSeeds, row["seeds"].get<std::vector<std::string>>());
    std::vector<std::string> peers;
    // Joined by hand without IPv6 brackets, because the script formats its peers as plain host,
    // colon and port.
    for (const auto& peer : magnet.directPeers) peers.push_back(peer.host + ":" + std::to_string(peer.port));
    EXPECT_EQ(peers, row["peers"].get<std::vector<std::string>>());
  }
}

}  // namespace
}  // namespace zarn
