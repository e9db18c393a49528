/*
 * Pins down how search rows are merged, filtered, scored and ordered, mostly through
 * rankFilterAndDeduplicate and in places by calling the key, score and sort functions directly.
 * Each test builds rows that differ only in the fields under test, starts from a request that lets
 * everything through, tightens one setting at a time and compares the ids that come back in order.
 * The expected numbers fix the scoring formula: up to 40 points for the phrase, up to 35 for the
 * share of query tokens found and up to 25 for seeders.
 */
#include "ZarnTorrentCore/Search/SearchRanking.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include <unicode/locid.h>

#include "ZarnTorrentCore/Search/StableMergeSort.h"

// Rows here name only the fields a case is about; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace zarn::SearchResultParser {
namespace {

using Strings = std::vector<std::string>;

// Title and link are derived from the id when left out, so rows with different ids also have
// different link keys and do not merge by accident. The id has to be set first, because both
// defaults read it.
DiscoverTorrentItem row(std::string id, DiscoverTorrentItem::Fields fields = {}) {
  fields.id = std::move(id);
  if (fields.title.empty()) fields.title = fields.id;
  if (fields.downloadURL.empty()) fields.downloadURL = "https://x/" + fields.id + ".torrent";
  if (!fields.qualityBadges) fields.qualityBadges = Strings{};
  return DiscoverTorrentItem(std::move(fields));
}

// Nothing is filtered or merged by default. The limit of 30 does not apply in ranking: the
// near-tie test below gets all its 2000 rows back.
DynamicSearchRequest request(SearchSortOrder order = SearchSortOrder::relevance, std::string query = "") {
  return {.query = std::move(query), .sortBy = order, .minSeeders = 0, .magnetOnly = false,
          .deduplicateByInfoHash = false, .maxResultsPerProvider = 30};
}

Strings ids(const std::vector<DiscoverTorrentItem>& rows) {
  Strings out;
  for (const auto& r : rows) out.push_back(r.id());
  return out;
}

// The hash, trimmed and in lower case, comes first; a blank one falls back to the link, which also
// loses its trailing slashes.
TEST(SearchRankingTests, DuplicateKeys) {
  EXPECT_EQ(duplicateKey(row("a", {.infoHashHex = " ABCDEF\n"})), "hash:abcdef");
  EXPECT_EQ(duplicateKey(row("a", {.infoHashHex = "  ", .downloadURL = " HTTPS://X/File.torrent// "})),
            "url:https://x/file.torrent");
  // The single space keeps row() from filling in a link, and trimming then leaves the bare prefix.
  EXPECT_EQ(duplicateKey(row("a", {.downloadURL = " "})), "url:");
}

// The two hashes differ only in letter case, so both rows get one key and merge. The first row
// keeps its id, subtitle, source id and hash spelling, while the second supplies what the first
// lacks or has only in a weaker form, such as the general category.
TEST(SearchRankingTests, MergeTakesTheBestOfBoth) {
  const auto first = row("a-1", {.title = "Ubuntu", .subtitle = "A sub", .category = TorrentCategory::general,
                                 .sizeDisplay = "?", .seeders = 10, .infoHashHex = "ABCDEF0123456789ABCDEF0123456789ABCDEF01",
                                 .source = "A", .sourceID = "a", .qualityBadges = Strings{"HEVC", "4K"}});
  const auto second = row("b-1", {.title = "Ubuntu 24.04", .category = TorrentCategory::linuxISO,
                                  .sizeBytes = 4'000'000'000, .leechers = 2,
                                  .infoHashHex = "abcdef0123456789abcdef0123456789abcdef01", .source = "B",
                                  .sourceID = "b", .qualityBadges = Strings{"x64", "4K"}});
  auto req = request();
  req.deduplicateByInfoHash = true;
  const auto rows = rankFilterAndDeduplicate({first, second}, req);
  ASSERT_EQ(rows.size(), 1u);
  const auto& m = rows[0];
  EXPECT_EQ(m.id(), "a-1");
  EXPECT_EQ(m.subtitle(), "A sub");
  EXPECT_EQ(m.sourceID(), "a");
  EXPECT_EQ(m.source(), "A + B");
  EXPECT_EQ(m.title(), "Ubuntu 24.04");
  EXPECT_EQ(m.category(), TorrentCategory::linuxISO);
  EXPECT_EQ(m.seeders(), 10);
  EXPECT_EQ(m.leechers(), 2);
  EXPECT_EQ(m.sizeBytes(), 4'000'000'000);
  // The first row's "?" gives way to text made from the second's byte count, in decimal units:
  // 4,000,000,000 / 10^9 = 4.00.
  EXPECT_EQ(m.sizeDisplay(), "4.00 GB");
  EXPECT_EQ(m.infoHashHex(), "ABCDEF0123456789ABCDEF0123456789ABCDEF01");
  // The union of both lists in sorted order, with the shared 4K kept once.
  EXPECT_EQ(m.qualityBadges(), (Strings{"4K", "HEVC", "x64"}));
  EXPECT_EQ(m.downloadURL(), second.downloadURL());  // the first is no magnet row

  // A third provider joins the list once; a repeated one is not added again.
  const auto third = row("c-1", {.infoHashHex = "abcdef0123456789abcdef0123456789abcdef01", .source = "C"});
  const auto again = row("a-2", {.infoHashHex = "abcdef0123456789abcdef0123456789abcdef01", .source = "A"});
  EXPECT_EQ(rankFilterAndDeduplicate({first, second, third, again}, req)[0].source(), "A + B + C");
}

// The magnet row sets no hash field, yet it merges with the torrent row, so its hash has to come
// from the link. Whichever row is first gives the id, but the magnet link wins in both orders.
TEST(SearchRankingTests, MergeKeepsAMagnetLinkFromEitherSide) {
  const std::string hash = "0123456789abcdef0123456789abcdef01234567";
  const auto magnet = row("m", {.downloadURL = "magnet:?xt=urn:btih:" + hash, .isMagnet = true});
  const auto torrent = row("t", {.infoHashHex = hash});
  auto req = request();
  req.deduplicateByInfoHash = true;
  auto rows = rankFilterAndDeduplicate({magnet, torrent}, req);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].isMagnet());
  EXPECT_EQ(rows[0].id(), "m");
  rows = rankFilterAndDeduplicate({torrent, magnet}, req);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].isMagnet());
  EXPECT_EQ(rows[0].downloadURL(), magnet.downloadURL());
  EXPECT_EQ(rows[0].id(), "t");

  // Without de-duplication identical rows all stay; rows without hash or link share "url:".
  req.deduplicateByInfoHash = false;
  EXPECT_EQ(rankFilterAndDeduplicate({torrent, torrent, torrent}, req).size(), 3u);
  req.deduplicateByInfoHash = true;
  // Built without row(), which would give each a link of its own and so a key of its own.
  const auto bare1 = DiscoverTorrentItem({.id = "x1", .title = "x"});
  const auto bare2 = DiscoverTorrentItem({.id = "x2", .title = "x"});
  EXPECT_EQ(rankFilterAndDeduplicate({bare1, bare2}, req).size(), 1u);
}

TEST(SearchRankingTests, Filters) {
  // An unset seeder count fails a minimum of 1 just as zero does, but passes a minimum of 0.
  const auto noSeeders = row("none");
  const auto zeroSeeders = row("zero", {.seeders = 0});
  const auto seeded = row("seeded", {.seeders = 5});
  auto req = request();
  req.minSeeders = 1;
  EXPECT_EQ(ids(rankFilterAndDeduplicate({noSeeders, zeroSeeders, seeded}, req)), (Strings{"seeded"}));
  req.minSeeders = 0;
  EXPECT_EQ(rankFilterAndDeduplicate({noSeeders, zeroSeeders, seeded}, req).size(), 3u);

  // The filter ignores case and accepts a match in either the badges or the title.
  const auto badge4K = row("badge", {.qualityBadges = Strings{"4K"}});
  const auto title4k = row("title", {.title = "Film 4K remux"});
  const auto hdrOnly = row("hdr", {.title = "Film", .qualityBadges = Strings{"HDR"}});
  const auto hdTitle = row("hdtitle", {.title = "Film HD", .qualityBadges = Strings{"HDR"}});
  req.qualityFilter = "4k";
  EXPECT_EQ(ids(rankFilterAndDeduplicate({badge4K, title4k, hdrOnly}, req)), (Strings{"badge", "title"}));
  // The HDR badge must not satisfy "hd", so badges are not matched by substring; the second row
  // passes through its title alone.
  req.qualityFilter = "hd";
  EXPECT_EQ(ids(rankFilterAndDeduplicate({hdrOnly, hdTitle}, req)), (Strings{"hdtitle"}));
  req.qualityFilter = "";
  EXPECT_EQ(rankFilterAndDeduplicate({hdrOnly, hdTitle}, req).size(), 2u);

  // Starting from a new request drops the quality filter. Each of the two rejected rows fails just
  // one condition, so both have to hold.
  req = request();
  req.category = TorrentCategory::movies;
  req.magnetOnly = true;
  const auto movieMagnet = row("mm", {.category = TorrentCategory::movies, .isMagnet = true});
  const auto movieTorrent = row("mt", {.category = TorrentCategory::movies});
  const auto musicMagnet = row("um", {.category = TorrentCategory::music, .isMagnet = true});
  EXPECT_EQ(ids(rankFilterAndDeduplicate({movieMagnet, movieTorrent, musicMagnet}, req)), (Strings{"mm"}));
}

// The query gives the tokens ubuntu, 24 and 04. The first title holds the phrase and all three: 40
// + 35 = 75. "Kubuntu 22.04" lacks the phrase and 24, but ubuntu counts inside the longer word, so
// it gets 35 * 2 / 3, about 23.33.
TEST(SearchRankingTests, Scores) {
  EXPECT_NEAR(relevanceScore(row("a", {.title = "Ubuntu 24.04.1 LTS"}), "ubuntu 24.04"), 75.0, 1e-9);
  EXPECT_NEAR(relevanceScore(row("a", {.title = "Kubuntu 22.04"}), "ubuntu 24.04"), 35.0 * 2 / 3, 1e-9);
  // With a blank query only seeders count, as 10 * log10(1 + seeders): 9 gives 10 and 99 gives 20.
  // The term stops at 25 even for the largest integer, and a negative count adds nothing.
  EXPECT_NEAR(relevanceScore(row("a", {.title = "x", .seeders = 9}), ""), 10.0, 1e-9);
  EXPECT_NEAR(relevanceScore(row("a", {.title = "x", .seeders = 99}), "  "), 20.0, 1e-9);
  EXPECT_NEAR(relevanceScore(row("a", {.title = "x", .seeders = 1}), ""), 10 * std::log10(2.0), 1e-9);
  EXPECT_NEAR(relevanceScore(row("a", {.title = "x", .seeders = INT64_MAX}), ""), 25.0, 1e-9);
  EXPECT_NEAR(relevanceScore(row("a", {.title = "x", .seeders = -3}), ""), 0.0, 1e-9);
  // Tokens cut at anything but letters and numbers, Unicode ones included; one letter is no token.
  EXPECT_NEAR(relevanceScore(row("a", {.title = "Straße über Köln"}), "STRASSE über–köln a"), 35.0 * 2 / 3, 1e-9);
  // The one-letter query leaves no tokens at all, so the share of tokens found has to come out as
  // zero and not as a division by zero.
  EXPECT_NEAR(relevanceScore(row("a", {.title = "İstanbul guide"}), "x"), 0.0, 1e-9);
}

TEST(SearchRankingTests, RelevanceTiesWithinHalfAPointGoBySeeders) {
  // "alpha beta": 40 + 35 with both tokens, +seeders.
  const auto a = row("a", {.title = "alpha beta", .seeders = 5});       // 75 + 7.78
  const auto b = row("b", {.title = "alpha beta", .seeders = 6});       // 75 + 8.45: a tie, more seeders
  // The seeders term would be 30.0 for 1000 seeders but is capped at 25, so this row gets 75 + 25.
  const auto c = row("c", {.title = "alpha beta x", .seeders = 1000});  // 100
  // One token of two gives 17.5 and there is no phrase match; at 42.5 even the capped seeders term
  // cannot lift it past the others.
  const auto d = row("d", {.title = "alpha", .seeders = 1000});         // 17.5 + 25
  EXPECT_EQ(ids(rankFilterAndDeduplicate({a, b, c, d}, request(SearchSortOrder::relevance, "alpha beta"))),
            (Strings{"c", "b", "a", "d"}));
}

// Rows that lack the sorted value go last in either direction, which is why sizeAsc is not simply
// sizeDesc reversed. Equal rows keep their input order: none1 stays ahead of none2, and titles
// that differ only in case count as equal.
TEST(SearchRankingTests, OtherOrders) {
  const auto small = row("small", {.title = "gamma", .sizeBytes = 10, .seeders = 1,
                                   .publishedAt = Date(std::chrono::seconds(100))});
  const auto big = row("big", {.title = "Beta", .sizeBytes = 1000, .seeders = 50});
  const auto none1 = row("none1", {.title = "alpha", .publishedAt = Date(std::chrono::seconds(200))});
  const auto none2 = row("none2", {.title = "Alpha"});
  const std::vector<DiscoverTorrentItem> rows{small, none1, big, none2};
  auto sorted = [&](SearchSortOrder order) { return ids(rankFilterAndDeduplicate(rows, request(order))); };
  EXPECT_EQ(sorted(SearchSortOrder::seeders), (Strings{"big", "small", "none1", "none2"}));
  EXPECT_EQ(sorted(SearchSortOrder::sizeDesc), (Strings{"big", "small", "none1", "none2"}));
  EXPECT_EQ(sorted(SearchSortOrder::sizeAsc), (Strings{"small", "big", "none1", "none2"}));
  EXPECT_EQ(sorted(SearchSortOrder::newest), (Strings{"none1", "small", "big", "none2"}));
  EXPECT_EQ(sorted(SearchSortOrder::title), (Strings{"none1", "none2", "big", "small"}));
  // The same in the POSIX locale, whose collation would put capitals first.
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale saved = icu::Locale::getDefault();
  icu::Locale::setDefault(icu::Locale("en_US_POSIX"), status);
  EXPECT_EQ(sorted(SearchSortOrder::title), (Strings{"none1", "none2", "big", "small"}));
  // The default locale belongs to the whole process, so leaving it changed would affect whichever
  // tests run after this one.
  icu::Locale::setDefault(saved, status);
  EXPECT_TRUE(rankFilterAndDeduplicate({}, request()).empty());
}

// Chains of near ties (each within 0.5 of the next, the ends further apart) have no
// order a standard sort may rely on; ours gives one, the same each time, whatever the
// input size, and sanitizer-clean.
TEST(SearchRankingTests, NearTieChainsSortDeterministically) {
  // A fixed seed, and an engine whose output the C++ standard specifies, give the same rows on
  // every run.
  std::mt19937 random(7);
  std::vector<DiscoverTorrentItem> rows;
  for (int i = 0; i < 2000; ++i) {
    // Titles give scores in steps of 0.4 through the seeders term; seeders vary freely.
    const int seeders = static_cast<int>(random() % 400);
    rows.push_back(row("r" + std::to_string(i), {.title = "q", .seeders = seeders}));
  }
  // Seeder counts of 100, 110 and 123 add 20.04, 20.45 and 20.93 points: neighbours lie within 0.5
  // of each other, but the ends are 0.89 apart.
  const auto req = request(SearchSortOrder::relevance, "q");
  const auto once = ids(rankFilterAndDeduplicate(rows, req));
  EXPECT_EQ(once, ids(rankFilterAndDeduplicate(rows, req)));
  EXPECT_EQ(once.size(), rows.size());

  // The merge sort itself: a non-transitive comparator still yields a permutation, and a
  // real order yields the same result as std::stable_sort.
  std::vector<std::pair<int, int>> values;
  // With 50 keys over 5000 pairs, about a hundred share each key. The second number is the input
  // position, so a swap among equals would show in the comparison with std::stable_sort.
  for (int i = 0; i < 5000; ++i) values.emplace_back(static_cast<int>(random() % 50), i);
  auto byFirst = values;
  stableMergeSort(byFirst, [](const auto& a, const auto& b) { return a.first < b.first; });
  auto expected = values;
  std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  EXPECT_EQ(byFirst, expected);
  auto chained = values;
  // This comparator can run in a circle: (0, 6) goes before (1, 5) and that before (2, 4), yet (2,
  // 4) goes before (0, 6). Handing it to std::sort would be undefined behaviour.
  stableMergeSort(chained, [](const auto& a, const auto& b) {
    return std::abs(a.first - b.first) > 1 ? a.first > b.first : a.second % 7 > b.second % 7;
  });
  // Positions are unique, so sorting by them undoes the shuffle; the lists then match only if no
  // pair was lost or doubled.
  std::sort(chained.begin(), chained.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  EXPECT_EQ(chained, [&] {
    auto sortedValues = values;
    std::sort(sortedValues.begin(), sortedValues.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    return sortedValues;
  }());
}

}  // namespace
}  // namespace zarn::SearchResultParser
