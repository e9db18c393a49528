/*
 * Checks that the text, byte and JSON forms of an info hash lead to the same value, that unusable
 * input is refused with an exact message, and that a peer endpoint displays, compares and
 * serialises as expected. The two constants spell one hash in two alphabets, so most tests parse
 * one spelling and compare it with the other. Failure tests go through a helper that turns the
 * thrown error into its detail text.
 */
#include "ZarnTorrentCore/Metadata/InfoHash.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnTorrentCore/Metadata/DirectPeerEndpoint.h"
#include "ZarnTorrentCore/Metadata/TorrentError.h"

namespace zarn {
namespace {

const std::string kHex = "c12fe1c06bba254a9dc9f519b335aa7c1367a88a";
// The same 20 bytes in RFC 4648 Base32.
const std::string kBase32 = "YEX6DQDLXISUVHOJ6UM3GNNKPQJWPKEK";

// Runs the call and returns the detail of the TorrentError it throws, checking the kind on the
// way. A call that returns normally yields "<no error>", which no expected detail matches, so a
// missing throw fails the comparison. Other exception types pass through and fail the test.
template <typename F>
std::string errorOf(F&& f) {
  try {
    f();
  } catch (const TorrentError& e) {
    EXPECT_EQ(e.kind(), TorrentError::Kind::invalidInfoHash);
    return e.detail();
  }
  return "<no error>";
}

TEST(InfoHash, HexParsingTrimsAndFoldsCase) {
  auto lower = InfoHash::fromHex(kHex);
  std::string upper = kHex;
  for (auto& c : upper) c = static_cast<char>(std::toupper(c));
  EXPECT_EQ(InfoHash::fromHex("  " + upper + "\n"), lower);
  EXPECT_EQ(InfoHash::fromHex("\u3000" + kHex + "\r\n"), lower);  // Unicode space too
  EXPECT_EQ(lower.hexString(), kHex);
  EXPECT_EQ(lower.description(), kHex);
}

TEST(InfoHash, ConstructorsRejectBadInputWithExactDetails) {
  std::string withG = kHex.substr(0, 39) + "g";
  // The leading space is trimmed before counting, so 39 digits and "+" make 40 characters and
  // reach the digit check. The message still quotes the untrimmed input.
  std::string withPlus = " " + kHex.substr(0, 39) + "+";
  struct Case {
    std::function<void()> call;
    std::string detail;
  };
  // Length is checked before content, and in characters: 39 digits and one accented letter take 41
  // bytes yet count as 40. In parse, text of neither length comes back whole as the detail, while
  // 31 letters and "=" are treated as Base32 and fall one short once the padding is dropped.
  const Case cases[] = {
      {[] { InfoHash::fromHex(kHex.substr(0, 39)); }, "Hex string must be 40 characters"},
      {[] { InfoHash::fromHex(kHex + "0"); }, "Hex string must be 40 characters"},
      {[&] { InfoHash::fromHex(withG); }, "Non-hex characters in '" + withG + "'"},
      {[&] { InfoHash::fromHex(withPlus); }, "Non-hex characters in '" + withPlus + "'"},
      {[] { InfoHash::fromHex(kHex.substr(0, 39) + "\u00e9"); },
       "Non-hex characters in '" + kHex.substr(0, 39) + "\u00e9'"},
      {[] { InfoHash::fromBase32(kBase32.substr(0, 31)); }, "Base32 info_hash must be 32 characters"},
      {[] { InfoHash::fromBase32(kBase32.substr(0, 31) + "0"); }, "Invalid Base32 character '0'"},
      {[] { InfoHash::fromBase32(kBase32.substr(0, 31) + "1"); }, "Invalid Base32 character '1'"},
      {[] { InfoHash::fromBase32(kBase32.substr(0, 31) + "8"); }, "Invalid Base32 character '8'"},
      {[] { InfoHash::fromBase32(kBase32.substr(0, 31) + "9"); }, "Invalid Base32 character '9'"},
      {[] { InfoHash::parse("abcdefghij0123456789"); }, "abcdefghij0123456789"},
      {[] { InfoHash::parse(" short "); }, " short "},
      {[] { InfoHash::parse(kBase32.substr(0, 31) + "="); }, "Base32 info_hash must be 32 characters"},
      {[] { InfoHash::fromBytes(Bytes(19)); }, "Expected 20 bytes, got 19"},
      {[] { InfoHash::fromBytes(Bytes(21)); }, "Expected 20 bytes, got 21"},
  };
  for (const auto& c : cases) EXPECT_EQ(errorOf(c.call), c.detail);
}

TEST(InfoHash, Base32AndParsing) {
  auto hash = InfoHash::fromHex(kHex);
  EXPECT_EQ(InfoHash::fromBase32(kBase32), hash);
  std::string lower = kBase32;
  for (auto& c : lower) c = static_cast<char>(std::tolower(c));
  // Padding is skipped wherever it stands: 10 letters, "==", 22 letters and "=" are 35 characters
  // but still 32 digits.
  EXPECT_EQ(InfoHash::fromBase32(lower.substr(0, 10) + "==" + lower.substr(10) + "="), hash);
  EXPECT_EQ(InfoHash::parse(" " + kBase32 + "\n"), hash);
  EXPECT_EQ(InfoHash::parse("\t" + kHex), hash);
}

TEST(InfoHash, Sha1AndPercentForm) {
  EXPECT_EQ(InfoHash::sha1(asBytes("abc")).hexString(), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(InfoHash::percentEncodeBinary(Bytes{0x41, 0x20, 0x7E, 0xFF}), "A%20~%FF");
  EXPECT_EQ(InfoHash::percentEncodeBinary(asBytes("-._~aZ09")), "-._~aZ09");
  std::string zeros;
  for (int i = 0; i < 18; ++i) zeros += "%00";
  // The 40 digits are 20 bytes: 00, ff and 18 zeros, hence the 18 rounds above.
  EXPECT_EQ(InfoHash::fromHex("00ff" + std::string(36, '0')).percentEncoded(), "%00%FF" + zeros);
}

TEST(InfoHash, JsonRoundTripChecksLength) {
  auto hash = InfoHash::fromHex(kHex);
  Json json = hash;
  EXPECT_EQ(json, (Json{{"bytes", base64Encode(hash.bytes())}}));
  EXPECT_EQ(json.get<InfoHash>(), hash);
  Json shortBytes = {{"bytes", base64Encode(Bytes(19, 1))}};
  // A wrong byte count raises the same TorrentError as fromBytes, while a missing key or
  // undecodable Base64 below raises JSONDecodeError.
  EXPECT_EQ(errorOf([&] { (void)shortBytes.get<InfoHash>(); }), "Expected 20 bytes, got 19");
  EXPECT_THROW((void)Json::object().get<InfoHash>(), JSONDecodeError);
  EXPECT_THROW((void)Json({{"bytes", "***"}}).get<InfoHash>(), JSONDecodeError);
}

TEST(InfoHash, UsableAsHashKey) {
  // Both spellings collapse into one entry and the default hash is the second.
  std::unordered_set<InfoHash> set{InfoHash::fromHex(kHex), InfoHash::fromBase32(kBase32), InfoHash()};
  EXPECT_EQ(set.size(), 2u);
}

TEST(DirectPeerEndpoint, DisplayAddressAndIdentity) {
  EXPECT_EQ((DirectPeerEndpoint{"2001:db8::1", 6881}).displayAddress(), "[2001:db8::1]:6881");
  EXPECT_EQ((DirectPeerEndpoint{"10.0.0.2", 51413}).displayAddress(), "10.0.0.2:51413");
  EXPECT_NE((DirectPeerEndpoint{"10.0.0.2", 1}), (DirectPeerEndpoint{"10.0.0.2", 2}));
  // Hosts compare as text, so two spellings of the same IPv6 address are different endpoints.
  EXPECT_NE((DirectPeerEndpoint{"::1", 1}), (DirectPeerEndpoint{"0:0:0:0:0:0:0:1", 1}));
  std::unordered_set<DirectPeerEndpoint> set{{"a", 1}, {"a", 1}, {"a", 2}};
  EXPECT_EQ(set.size(), 2u);
  DirectPeerEndpoint endpoint{"host", 80};
  Json json = endpoint;
  EXPECT_EQ(json, (Json{{"host", "host"}, {"port", 80}}));
  EXPECT_EQ(json.get<DirectPeerEndpoint>(), endpoint);
}

}  // namespace
}  // namespace zarn
