/*
 * Checks which values an item derives from its fields (info hash and badges) and which it keeps as
 * given, then checks equality and hashing. The tests start from baseFields(), alter the fields
 * they care about and build the item from them. For hashing, fedSequence() passes a
 * RecordingHasher to hashInto(), so two items are compared by the ordered list of fed values and
 * not by a single digest that could collide.
 */
#include "ZarnTorrentCore/Search/DiscoverTorrentItem.h"

#include <gtest/gtest.h>

#include <unordered_set>
#include <variant>

namespace zarn {
namespace {

constexpr const char* kHash = "0123456789abcdef0123456789abcdef01234567";

// The values matter to the tests: the link is no magnet and no hash is set, so an unchanged item
// has no info hash, and the title is what gives the default badges x64, ISO and LTS. A change to
// the title or the link here alters those derived values too.
DiscoverTorrentItem::Fields baseFields() {
  return {.id = "p-1",
          .title = "Ubuntu 24.04 LTS amd64.iso",
          .subtitle = "Linux",
          .category = TorrentCategory::linuxISO,
          .sizeDisplay = "5.90 GB",
          .sizeBytes = 5'900'000'000,
          .seeders = 12,
          .leechers = 3,
          .publishedAt = Date(std::chrono::seconds(1'700'000'000)),
          .publishedDisplay = "2023-11-14",
          .infoHashHex = std::nullopt,
          .source = "Provider",
          .sourceID = "p",
          .downloadURL = "https://example.invalid/a.torrent",
          .isMagnet = false,
          .qualityBadges = std::nullopt};
}

// Writes down what a row feeds, so two rows' sequences can be compared.
struct RecordingHasher {
  using Value = std::variant<std::string, std::uint64_t, std::int64_t, std::uint8_t, bool, Date>;
  // Variant equality compares the held type as well as the value, so a marker of uint8_t 0 is not
  // equal to an int64_t 0 or to false.
  std::vector<Value> fed;
  // The text is copied because the view may point into a temporary item that is gone when the
  // sequences are compared.
  void combine(std::string_view v) { fed.emplace_back(std::string(v)); }
  void combine(std::uint64_t v) { fed.emplace_back(v); }
  void combine(std::int64_t v) { fed.emplace_back(v); }
  void combine(std::uint8_t v) { fed.emplace_back(v); }
  void combine(bool v) { fed.emplace_back(v); }
  void combine(Date v) { fed.emplace_back(v); }
};

std::vector<RecordingHasher::Value> fedSequence(const DiscoverTorrentItem& item) {
  RecordingHasher hasher;
  item.hashInto(hasher);
  return hasher.fed;
}

TEST(DiscoverTorrentItemTests, InfoHashFromMagnetLinkWhateverIsMagnetSays) {
  auto fields = baseFields();
  // The link has the digits in upper case while kHash is lower case, so a match also proves that a
  // hash taken from a link is lowered.
  fields.downloadURL = "magnet:?xt=urn:btih:0123456789ABCDEF0123456789ABCDEF01234567&dn=x";
  fields.isMagnet = false;
  DiscoverTorrentItem item(fields);
  EXPECT_EQ(item.infoHashHex(), kHash);
  EXPECT_FALSE(item.isMagnet());
}

TEST(DiscoverTorrentItemTests, NoInfoHashWhenLinkIsNoUsableMagnet) {
  // In turn: a web link, a magnet without an xt part, a magnet whose hash has 39 digits instead of
  // 40, and an empty link.
  for (const char* url : {"https://example.invalid/a.torrent", "magnet:?dn=only-a-name",
                          "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef0123456", ""}) {
    auto fields = baseFields();
    fields.downloadURL = url;
    EXPECT_EQ(DiscoverTorrentItem(fields).infoHashHex(), std::nullopt) << url;
  }
}

TEST(DiscoverTorrentItemTests, ExplicitInfoHashIsStoredVerbatim) {
  auto fields = baseFields();
  // Six upper-case characters are neither a full hash nor lowered, yet they are kept and win over
  // the valid hash in the magnet link set next.
  fields.infoHashHex = "ABCDEF";
  fields.downloadURL = std::string("magnet:?xt=urn:btih:") + kHash;
  EXPECT_EQ(DiscoverTorrentItem(fields).infoHashHex(), "ABCDEF");
}

TEST(DiscoverTorrentItemTests, BadgesDefaultToTheTitlesUnlessGiven) {
  // The order is not that of the title, where LTS comes before amd64 and iso, and amd64 is
  // reported as x64.
  EXPECT_EQ(DiscoverTorrentItem(baseFields()).qualityBadges(), (std::vector<std::string>{"x64", "ISO", "LTS"}));
  auto fields = baseFields();
  // An empty list that is present differs from std::nullopt: it means no badges and keeps the
  // title from being consulted.
  fields.qualityBadges = std::vector<std::string>{};
  EXPECT_TRUE(DiscoverTorrentItem(fields).qualityBadges().empty());
}

TEST(DiscoverTorrentItemTests, EqualityAndHashSequenceOverEveryField) {
  const DiscoverTorrentItem base(baseFields());
  EXPECT_EQ(base, DiscoverTorrentItem(baseFields()));
  EXPECT_EQ(std::hash<DiscoverTorrentItem>{}(base), std::hash<DiscoverTorrentItem>{}(DiscoverTorrentItem(baseFields())));

  using Mutation = void (*)(DiscoverTorrentItem::Fields&);
  // Every entry changes one field, so a failure points to that field. The last one holds the same
  // three badges in another order, which must count as a difference.
  const Mutation mutations[] = {
      [](auto& f) { f.id = "p-2"; },
      [](auto& f) { f.subtitle = ""; },
      [](auto& f) { f.category = TorrentCategory::general; },
      [](auto& f) { f.sizeBytes = std::nullopt; },
      [](auto& f) { f.seeders = 13; },
      [](auto& f) { f.leechers = std::nullopt; },
      [](auto& f) { f.publishedAt = std::nullopt; },
      [](auto& f) { f.publishedDisplay = "2023"; },
      [](auto& f) { f.infoHashHex = kHash; },
      [](auto& f) { f.source = "Other"; },
      [](auto& f) { f.sourceID = "q"; },
      [](auto& f) { f.isMagnet = true; },
      [](auto& f) { f.qualityBadges = std::vector<std::string>{"ISO", "x64", "LTS"}; },
  };
  // The set starts with the base and gathers every variant. insert() reports false for an item
  // equal to one already there, so the variants are also checked against each other, not just
  // against the base.
  std::unordered_set<DiscoverTorrentItem> set{base};
  for (auto mutate : mutations) {
    auto fields = baseFields();
    mutate(fields);
    DiscoverTorrentItem other(fields);
    EXPECT_NE(other, base);
    EXPECT_NE(fedSequence(other), fedSequence(base));
    EXPECT_TRUE(set.insert(other).second);
  }
}

TEST(DiscoverTorrentItemTests, AbsentAndZeroSeedersFeedDifferentMarkers) {
  auto absent = baseFields();
  absent.seeders = std::nullopt;
  auto zero = baseFields();
  zero.seeders = 0;
  const auto a = fedSequence(DiscoverTorrentItem(absent));
  const auto z = fedSequence(DiscoverTorrentItem(zero));
  // id, title, subtitle, category, sizeDisplay, sizeBytes marker + value, then seeders.
  ASSERT_GT(a.size(), 8u);
  EXPECT_EQ(a[3], RecordingHasher::Value(std::string("linuxISO")));
  // Marker 0 stands for an absent value and nothing follows it; marker 1 is followed by the value.
  // Zero seeders therefore feed one entry more than absent ones, which the size check below relies
  // on.
  EXPECT_EQ(a[7], RecordingHasher::Value(std::uint8_t{0}));
  EXPECT_EQ(z[7], RecordingHasher::Value(std::uint8_t{1}));
  EXPECT_EQ(z[8], RecordingHasher::Value(std::int64_t{0}));
  EXPECT_EQ(z.size(), a.size() + 1);
  // The badge list goes last, as its count followed by each text.
  EXPECT_EQ(z[z.size() - 4], RecordingHasher::Value(std::uint64_t{3}));
  EXPECT_EQ(z.back(), RecordingHasher::Value(std::string("LTS")));
}

}  // namespace
}  // namespace zarn
