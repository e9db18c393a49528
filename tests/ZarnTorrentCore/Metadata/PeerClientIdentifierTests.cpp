/*
 * Checks the peer ID this client makes for itself and the names derived from the IDs of other
 * clients. An own ID is an eight-byte prefix with a version, followed by twelve random characters,
 * and it is also passed back through identification.
 */
#include "ZarnTorrentCore/Metadata/PeerClientIdentifier.h"

#include <gtest/gtest.h>

#include <set>

namespace zarn {
namespace {

Bytes id(std::string_view text) {
  Bytes out(text.begin(), text.end());
  return out;
}

TEST(PeerClientIdentifier, OwnPeerIdHasPrefixAndFreshRandomTail) {
  Bytes a = PeerClientIdentifier::makeZarnPeerID("1160");
  Bytes b = PeerClientIdentifier::makeZarnPeerID("1160");
  ASSERT_EQ(a.size(), 20u);
  EXPECT_EQ(std::string(asChars(ByteView(a).first(8))), "-ZN1160-");
  for (std::size_t i = 8; i < 20; ++i) EXPECT_TRUE(std::isalnum(a[i])) << i;
  EXPECT_NE(a, b);
  EXPECT_EQ(PeerClientIdentifier::identify(a), "ZarnTorrent 1.1.6");

  // The version field is exactly four characters: a shorter one is filled with zeros on the right
  // and a longer one is cut.
  EXPECT_EQ(std::string(asChars(ByteView(PeerClientIdentifier::makeZarnPeerID("12")).first(8))), "-ZN1200-");
  EXPECT_EQ(std::string(asChars(ByteView(PeerClientIdentifier::makeZarnPeerID("123456")).first(8))), "-ZN1234-");

  // Every alphabet character shows up over many draws: the tail is not stuck on a subset.
  std::set<std::uint8_t> seen;
  // 400 draws of 12 characters are 4800 samples over 62 symbols, so missing one by chance is
  // practically impossible.
  for (int i = 0; i < 400; ++i) {
    auto tail = PeerClientIdentifier::makeZarnPeerID("1160");
    seen.insert(tail.begin() + 8, tail.end());
  }
  EXPECT_EQ(seen.size(), 62u);
}

TEST(PeerClientIdentifier, IdentifiesClients) {
  Bytes withFF = id("-qB4620-abcdefghijkl");
  // Byte 5 lies inside the version digits, so the prefix no longer reads as a known form.
  withFF[5] = 0xFF;
  Bytes mainline = id("M7-2-0--abcdefghijkl");
  struct Case {
    Bytes peerID;
    std::string name;
  };
  const Case cases[] = {
      {id("-qB4620-abcdefghijkl"), "qBittorrent 4.6.2"},
      {id("-XX1000-abcdefghijkl"), "Client XX 1.0.0"},
      {id("-TR2105-abcdefghijkl"), "Transmission 2.1.0.5"},
      {id("-UT3B10-abcdefghijkl"), "\u00b5Torrent 3.B.1"},
      {id("-lt0D60-abcdefghijkl"), "libTorrent (rTorrent) 0.D.6"},
      {id("-LT2080-abcdefghijkl"), "libtorrent 2.0.8"},
      {mainline, "BitTorrent Mainline"},
      {id("exbc0123456789abcdef"), "BitComet"},
      {Bytes(20, 0), "BitTorrent Peer"},
      {withFF, "BitTorrent Peer"},
      {id("-qB4620-abcdefghijk"), "Unknown"},
      {Bytes{}, "Unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(PeerClientIdentifier::identify(c.peerID), c.name);
}

TEST(PeerClientIdentifier, ClientTableHasEveryRow) {
  const auto& table = PeerClientIdentifier::azureusClients();
  EXPECT_EQ(table.size(), 42u);
  // The at call throws for a missing code, so a lost row fails the test instead of comparing an
  // empty name.
  EXPECT_EQ(table.at("LT"), "libtorrent");
  EXPECT_EQ(table.at("lt"), "libTorrent (rTorrent)");
  EXPECT_EQ(table.at("A2"), "aria2");
}

}  // namespace
}  // namespace zarn
