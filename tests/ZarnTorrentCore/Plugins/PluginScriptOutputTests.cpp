#include <gtest/gtest.h>

#include "ZarnKit/Formatting/ZarnByteFormatter.h"
#include "ZarnTorrentCore/Metadata/MagnetURI.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnTorrentCore/Plugins/PluginSDKError.h"
#include "ZarnTorrentCore/Plugins/PluginScriptRunner.h"
#include "ZarnTorrentCore/Search/TitleClassification.h"

namespace zarn {
namespace {

namespace R = PluginScriptRunner;
const std::string kHash = "0123456789abcdef0123456789abcdef01234567";

std::vector<DiscoverTorrentItem> parse(std::string_view text, TorrentCategory fallback = TorrentCategory::general) {
  return R::parseSearchOutput(asBytes(text), "plugin-demo", "Demo", fallback);
}

DiscoverTorrentItem one(const std::string& item) {
  auto rows = parse("[" + item + "]");
  EXPECT_EQ(rows.size(), 1u) << item;
  return rows.at(0);
}

TEST(PluginSearchOutput, AnswerShapes) {
  const std::string usable = R"({"title": "t", "url": "http://127.0.0.1/t.torrent"})";
  struct Case {
    std::string answer;
    std::size_t rows;
  };
  const Case accepted[] = {
      {"", 0},
      {" \n\t ", 0},
      {"\xff\xfe[", 0},
      {"[]", 0},
      {R"({"other": 1})", 0},
      {R"({"results": [1, 2]})", 0},
      {R"({"results": "x", "items": [)" + usable + "]}", 1},
      {R"({"results": [1], "items": [)" + usable + "]}", 1},
      {R"({"results": [)" + usable + "], \"items\": [" + usable + "," + usable + "]}", 1},
      {R"({"items": [1]})", 0},
      {R"({"error": "", "results": [)" + usable + "]}", 1},
      {R"({"error": 5, "results": [)" + usable + "]}", 1},
      {"[" + usable + "," + usable + "]", 2},
      {"  [" + usable + "]\n", 1},
  };
  for (const auto& c : accepted) EXPECT_EQ(parse(c.answer).size(), c.rows) << c.answer;

  struct Failing {
    std::string answer;
    PluginSDKError::Kind kind;
    std::optional<std::string> value;
  };
  const std::string shape = "Expected JSON object with 'results' array or top-level JSON array.";
  const Failing failing[] = {
      {"not json", PluginSDKError::Kind::invalidOutput, std::nullopt},
      {"{\"results\": [", PluginSDKError::Kind::invalidOutput, std::nullopt},
      {"\"bare text\"", PluginSDKError::Kind::invalidOutput, std::nullopt},
      {"42", PluginSDKError::Kind::invalidOutput, std::nullopt},
      {"[1, 2]", PluginSDKError::Kind::invalidOutput, shape},
      {"[{}, 3]", PluginSDKError::Kind::invalidOutput, shape},
      {R"({"error": "  Boom  ", "results": [)" + usable + "]}", PluginSDKError::Kind::executionFailed, "  Boom  "},
  };
  for (const auto& f : failing) {
    try {
      parse(f.answer);
      ADD_FAILURE() << "accepted " << f.answer;
    } catch (const PluginSDKError& e) {
      EXPECT_EQ(e.kind(), f.kind) << f.answer;
      if (f.value) EXPECT_EQ(e.value(), *f.value);
      else EXPECT_FALSE(e.value().empty());
    }
  }
}

TEST(PluginSearchOutput, SkipsUnusableItemsWithoutUsingUpRowNumbers) {
  auto rows = parse(R"([
    {"title": "  ", "name": "Named", "infoHash": ")" + kHash + R"("},
    {"url": "http://127.0.0.1/no-title"},
    {"title": "Short hash", "infoHash": "0123456789abcdef0123456789abcdef"},
    {"title": "Not hex", "infoHash": "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz"},
    {"title": "Second", "magnet": "magnet:?xt=urn:btih:)" + asciiUppercased(kHash) + R"("}
  ])");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].title(), "Named");
  EXPECT_EQ(rows[0].id(), "plugin-demo-" + kHash + "-0");
  EXPECT_EQ(rows[1].title(), "Second");
  EXPECT_EQ(rows[1].infoHashHex(), kHash) << "taken from the magnet link";
  EXPECT_EQ(rows[1].id(), "plugin-demo-" + kHash + "-1");
}

TEST(PluginSearchOutput, BuildsMagnetsOnlyFromRealHashes) {
  auto row = one(R"({"title": "Evil &tr=udp://attacker:1&xt=urn:btih:ffff", "infoHash": ")" + asciiUppercased(kHash) +
                 R"("})");
  EXPECT_TRUE(row.isMagnet());
  EXPECT_EQ(row.infoHashHex(), kHash);
  auto magnet = MagnetURI::parse(row.downloadURL());
  EXPECT_EQ(magnet.infoHash.hexString(), kHash);
  EXPECT_TRUE(magnet.trackers.empty()) << row.downloadURL();
  EXPECT_EQ(magnet.displayName, "Evil &tr=udp://attacker:1&xt=urn:btih:ffff");

  // A .torrent address without a hash: no hash, a fresh id each time.
  const std::string torrent = R"({"title": "T", "downloadURL": "https://127.0.0.1/t.torrent"})";
  auto first = one(torrent);
  auto second = one(torrent);
  EXPECT_FALSE(first.isMagnet());
  EXPECT_FALSE(first.infoHashHex());
  EXPECT_NE(first.id(), second.id());
  EXPECT_TRUE(first.id().starts_with("plugin-demo-"));
  EXPECT_TRUE(first.id().ends_with("-0"));
  // The link members in order: magnet, downloadURL, url.
  EXPECT_EQ(one(R"({"title": "L", "url": "http://127.0.0.1/u", "downloadURL": "http://127.0.0.1/d"})").downloadURL(),
            "http://127.0.0.1/d");
  EXPECT_TRUE(one(R"({"title": "L", "url": "http://x/u", "magnet": "MAGNET:?xt=urn:btih:)" + kHash + R"("})")
                  .isMagnet());
}

TEST(PluginSearchOutput, NumbersAndTexts) {
  const std::string link = R"("url": "http://127.0.0.1/t")";
  struct Case {
    std::string members;
    std::int64_t sizeBytes;
    std::string sizeDisplay;
    std::optional<std::int64_t> seeders;
    std::optional<std::int64_t> leechers;
  };
  const Case cases[] = {
      {R"("sizeBytes": " 1234 ")", 1234, ZarnByteFormatter::format(1234), std::nullopt, std::nullopt},
      {R"("sizeBytes": 12.9)", 12, "12 B", std::nullopt, std::nullopt},
      {R"("sizeBytes": "12abc", "size": 5)", 5, "5 B", std::nullopt, std::nullopt},
      {R"("sizeBytes": "+7")", 7, "7 B", std::nullopt, std::nullopt},
      {R"("sizeBytes": "1.5")", 0, "Torrent", std::nullopt, std::nullopt},
      {R"("sizeBytes": 1e30)", 0, "Torrent", std::nullopt, std::nullopt},
      {R"("sizeBytes": 18446744073709551615)", 0, "Torrent", std::nullopt, std::nullopt},
      {R"("sizeBytes": "99999999999999999999")", 0, "Torrent", std::nullopt, std::nullopt},
      {R"("sizeBytes": -5)", -5, "Torrent", std::nullopt, std::nullopt},
      {R"("sizeBytes": 0, "sizeDisplay": " 2 GB ")", 0, "2 GB", std::nullopt, std::nullopt},
      {R"("sizeBytes": 3000, "sizeDisplay": "ignored")", 3000, "3.0 KB", std::nullopt, std::nullopt},
      {R"("seeders": true, "leechers": false)", 0, "Torrent", 1, 0},
      {R"("seeds": "9", "peers": 4.7)", 0, "Torrent", 9, 4},
      {R"("seeders": "x", "seeds": 3, "leechers": null, "peers": "-2")", 0, "Torrent", 3, -2},
      {R"("seeders": 9223372036854775807, "leechers": -9223372036854775808)", 0, "Torrent",
       9223372036854775807LL, std::numeric_limits<std::int64_t>::min()},
  };
  for (const auto& c : cases) {
    auto row = one(R"({"title": "N", )" + link + ", " + c.members + "}");
    EXPECT_EQ(row.sizeBytes(), c.sizeBytes) << c.members;
    EXPECT_EQ(row.sizeDisplay(), c.sizeDisplay) << c.members;
    EXPECT_EQ(row.seeders(), c.seeders) << c.members;
    EXPECT_EQ(row.leechers(), c.leechers) << c.members;
  }

  auto plain = one(R"({"title": "Plain", )" + link + "}");
  EXPECT_EQ(plain.subtitle(), "Demo Plugin");
  EXPECT_EQ(plain.source(), "Demo");
  EXPECT_EQ(plain.sourceID(), "plugin-demo");
  EXPECT_FALSE(plain.publishedAt());
  EXPECT_FALSE(plain.publishedDisplay());
  auto described = one(R"({"title": "D", "subtitle": " ", "description": "About", "date": " 2026 ", )" + link + "}");
  EXPECT_EQ(described.subtitle(), "About");
  EXPECT_EQ(described.publishedDisplay(), "2026");
  auto both = one(R"({"title": "D", "subtitle": "Sub", "published": "p", "date": "d", )" + link + "}");
  EXPECT_EQ(both.subtitle(), "Sub");
  EXPECT_EQ(both.publishedDisplay(), "p");
}

TEST(PluginSearchOutput, CategoriesAndBadges) {
  const std::string link = R"("url": "http://127.0.0.1/t")";
  EXPECT_EQ(one(R"({"title": "Album", "category": "music", )" + link + "}").category(), TorrentCategory::music);
  const std::string title = "Ubuntu 24.04 Desktop amd64 ISO 1080p";
  auto inferred = parse(R"([{"title": ")" + title + R"(", "category": "LinuxISO", )" + link + "}]",
                        TorrentCategory::software);
  ASSERT_EQ(inferred.size(), 1u);
  EXPECT_EQ(inferred[0].category(), SearchResultParser::inferCategory(title, TorrentCategory::software));

  auto titleBadges = SearchResultParser::extractQualityBadges(title);
  ASSERT_FALSE(titleBadges.empty());
  auto badged = one(R"({"title": ")" + title + R"(", "qualityBadges": ["A", "B", "A", "C", "D"], )" + link + "}");
  std::vector<std::string> expected = {"A", "B", "C", "D", titleBadges[0]};
  EXPECT_EQ(badged.qualityBadges(), expected);
  auto ignored = one(R"({"title": ")" + title + R"(", "qualityBadges": ["A", 1], )" + link + "}");
  EXPECT_EQ(ignored.qualityBadges(), titleBadges);
  auto repeated = one(R"({"title": ")" + title + R"(", "qualityBadges": [")" + titleBadges[0] + R"("], )" + link + "}");
  EXPECT_EQ(repeated.qualityBadges(), titleBadges);
}

TEST(PluginTestOutput, AnswerTable) {
  struct Case {
    std::string answer;
    bool success;
    std::string summary;
  };
  const Case cases[] = {
      {R"({"ok": true, "message": "  All good \n"})", true, "All good (42 ms)"},
      {R"({"ok": false, "message": "Bad key"})", false, "Bad key (42 ms)"},
      {R"({"ok": true, "message": "  "})", true, "Script test passed (42 ms)"},
      {R"({"ok": true})", true, "Script test passed (42 ms)"},
      {R"({"ok": false})", false, "Script test returned ok=false (42 ms)"},
      {R"({"ok": 1})", true, "Script test passed (42 ms)"},
      {R"({"ok": 0, "results": [1]})", false, "Script test returned ok=false (42 ms)"},
      {R"({"ok": "yes", "results": [1, 2, 3]})", true, "Demo: 3 result(s) (42 ms)"},
      {R"({"ok": "yes"})", true, "Demo script verified (exit 0, 42 ms)"},
      {R"({"ok": 2})", true, "Demo script verified (exit 0, 42 ms)"},
      {R"([1, 2])", true, "Demo: 2 result(s) (42 ms)"},
      {R"({"error": "boom"})", true, "Demo script verified (exit 0, 42 ms)"},
      {"", true, "Demo script verified (exit 0, 42 ms)"},
      {"plain words", true, "Demo script verified (exit 0, 42 ms)"},
      {"7", true, "Demo script verified (exit 0, 42 ms)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(R::parseTestOutput(asBytes(c.answer), 42, "Demo"), (PluginTestResult{c.success, c.summary, 42}))
        << c.answer;
  }
}

}  // namespace
}  // namespace zarn
