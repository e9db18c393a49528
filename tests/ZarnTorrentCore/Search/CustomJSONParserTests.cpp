#include "ZarnTorrentCore/Search/CustomJSONParser.h"

#include <gtest/gtest.h>

#include "ZarnKit/Foundation/JSON.h"
#include "tests/ZarnTorrentCore/Search/SearchTestSupport.h"

namespace zarn::SearchResultParser {
namespace {

const CustomJSONSearchMapping kMapping{.itemsPath = "data.items",
                                       .titleKey = "name",
                                       .downloadURLKey = "link",
                                       .infoHashKey = "hash",
                                       .sizeBytesKey = "size",
                                       .seedersKey = "seeds",
                                       .leechersKey = "peers",
                                       .dateKey = "added"};

class CustomJSONParserTests : public ::testing::Test {
 protected:
  void SetUp() override { test::useUTCSystemZone(); }

  static std::vector<DiscoverTorrentItem> parse(const std::string& json, CustomJSONSearchMapping mapping = kMapping) {
    return parseCustomJSON(asBytes(json), mapping, "api", "API", TorrentCategory::general);
  }
  // Rows of {"data":{"items":[elements…]}}.
  static std::vector<DiscoverTorrentItem> parseItems(const std::string& elements) {
    return parse(R"({"data":{"items":[)" + elements + "]}}");
  }
};

TEST_F(CustomJSONParserTests, PathWalkReachesTheArrayOrNothing) {
  const std::string doc = R"({"data":{"items":[{"name":"Debian 12","link":"https://x/d.torrent"}]}})";
  EXPECT_EQ(parse(doc).size(), 1u);
  for (const char* path : {" data . items ", "data..items", "\tdata.items."}) {
    auto mapping = kMapping;
    mapping.itemsPath = path;
    EXPECT_EQ(parse(doc, mapping).size(), 1u) << path;
  }
  for (const char* path : {"data.results", "", "Data.items", "data.items.name"}) {
    auto mapping = kMapping;
    mapping.itemsPath = path;
    EXPECT_TRUE(parse(doc, mapping).empty()) << path;
  }
  auto top = kMapping;
  top.itemsPath = "";
  EXPECT_EQ(parse(R"([{"name":"a","link":"https://x/a"}])", top).size(), 1u);
  // One element that is no object spoils the whole array; so does broken JSON.
  EXPECT_TRUE(parseItems(R"({"name":"a","link":"https://x/a"}, 5)").empty());
  EXPECT_TRUE(parse("{\"data\":").empty());
  EXPECT_TRUE(parse("").empty());
  EXPECT_TRUE(parse(R"({"data":{}})").empty());
}

// Nesting up to the bound parses; an answer nested deeper is malformed.
TEST_F(CustomJSONParserTests, NestingPastTheBoundIsMalformed) {
  const auto document = [](std::size_t depth) {
    std::string doc = R"({"data":{"items":[{"name":"deep","link":"https://x/d","size":)";
    return doc + std::string(depth, '[') + std::string(depth, ']') + "}]}}";
  };
  // The answer's own four levels count too.
  const auto rows = parse(document(kMaxJSONNesting - 4));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].sizeBytes(), std::nullopt);
  EXPECT_TRUE(parse(document(kMaxJSONNesting - 3)).empty());
  EXPECT_TRUE(parse(document(200'000)).empty());
}

TEST_F(CustomJSONParserTests, RowFields) {
  const auto rows = parseItems(R"({"name":"  Ubuntu 24.04 LTS amd64.iso ","link":" https://x/u.torrent ",)"
                               R"("size":"6114656256","seeds":" 42 ","peers":42.9,"added":1714558830})");
  ASSERT_EQ(rows.size(), 1u);
  const auto& row = rows[0];
  EXPECT_EQ(row.title(), "Ubuntu 24.04 LTS amd64.iso");
  EXPECT_EQ(row.downloadURL(), "https://x/u.torrent");
  EXPECT_FALSE(row.isMagnet());
  EXPECT_EQ(row.sizeBytes(), 6114656256);
  EXPECT_EQ(row.sizeDisplay(), "6.11 GB");
  EXPECT_EQ(row.seeders(), 42);
  EXPECT_EQ(row.leechers(), 42);
  EXPECT_EQ(row.publishedAt(), Date(std::chrono::seconds(1714558830)));
  EXPECT_EQ(row.publishedDisplay(), "2024-05-01");
  EXPECT_EQ(row.category(), TorrentCategory::linuxISO);
  EXPECT_EQ(row.qualityBadges(), (std::vector<std::string>{"x64", "ISO", "LTS"}));
  EXPECT_EQ(row.subtitle(), "API");
  EXPECT_EQ(row.source(), "API");
  EXPECT_EQ(row.sourceID(), "api");
  EXPECT_EQ(row.id().rfind("api-0-", 0), 0u) << row.id();
}

TEST_F(CustomJSONParserTests, TitlesLinksAndHashes) {
  const auto rows = parseItems(
      R"({"name":12345,"link":"https://x/n"},)"
      R"({"name":null,"link":"https://x/skipped"},)"
      R"({"name":"   ","link":"https://x/skipped"},)"
      R"({"name":"No link at all"},)"
      R"({"name":"Base32 only","hash":"AERUKZ4JVPG66AJDIVMJXPX45HTR4CGT"},)"
      R"({"name":"Link wins","link":"https://x/w.torrent","hash":"0123456789abcdef0123456789abcdef01234567"},)"
      R"({"name":"Bad hash","hash":"0123"},)"
      R"({"name":"Magnet link","link":"MAGNET:?xt=urn:btih:0123456789ABCDEF0123456789ABCDEF01234567"})");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].title(), "12345");
  EXPECT_EQ(rows[1].title(), "Base32 only");
  EXPECT_TRUE(rows[1].isMagnet());
  EXPECT_TRUE(rows[1].downloadURL().starts_with("magnet:?xt=urn:btih:" + *rows[1].infoHashHex() + "&dn=Base32%20only&tr="));
  EXPECT_EQ(rows[1].id(), "api-" + *rows[1].infoHashHex());
  EXPECT_EQ(rows[2].downloadURL(), "https://x/w.torrent");
  EXPECT_EQ(rows[2].infoHashHex(), "0123456789abcdef0123456789abcdef01234567");
  EXPECT_TRUE(rows[3].isMagnet());
  EXPECT_EQ(rows[3].infoHashHex(), "0123456789abcdef0123456789abcdef01234567");
}

TEST_F(CustomJSONParserTests, SameTitleAtTwoPositionsGetsTwoIds) {
  const auto rows = parseItems(R"({"name":"a","link":"https://x/1"},{"name":"a","link":"https://x/2"})");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_NE(rows[0].id(), rows[1].id());
  EXPECT_EQ(rows[0].id().rfind("api-0-", 0), 0u);
  EXPECT_EQ(rows[1].id().rfind("api-1-", 0), 0u);
  EXPECT_EQ(rows[0].id().substr(6), rows[1].id().substr(6));  // the same title hash
}

TEST_F(CustomJSONParserTests, LooseCoercionAndItsBounds) {
  struct Case {
    const char* json;
    std::optional<std::int64_t> int64;
    std::optional<std::int64_t> seconds;  // dateValue as seconds since 1970
  };
  const Case cases[] = {
      {"42", 42, std::nullopt},
      {"\" 42 \"", 42, std::nullopt},
      {"42.9", 42, std::nullopt},
      {"-42.9", -42, std::nullopt},
      {"true", 1, std::nullopt},
      {"\"4 2\"", std::nullopt, std::nullopt},
      {"\"+7\"", 7, std::nullopt},
      {"\"0x10\"", std::nullopt, std::nullopt},
      {"null", std::nullopt, std::nullopt},
      {"[1]", std::nullopt, std::nullopt},
      {"9223372036854775807", INT64_MAX, std::nullopt},
      {"9223372036854775808", std::nullopt, std::nullopt},  // past the 64-bit range: no number
      {"1e300", std::nullopt, std::nullopt},
      {"-9223372036854775808", INT64_MIN, std::nullopt},
      {"1000000000", 1000000000, std::nullopt},  // not above the threshold: no date
      {"1000000001", 1000000001, 1000000001},
      {"\"1714558830\"", 1714558830, 1714558830},
      {"99999999999999", 99999999999999, std::nullopt},  // beyond what a date holds
      {"\"2024-05-01T10:20:30Z\"", std::nullopt, 1714558830},
      {"\" 2024-05-01T10:20:30Z\"", std::nullopt, std::nullopt},  // the reader gets the string untrimmed
  };
  for (const auto& c : cases) {
    const Json value = parseJSON(c.json);
    EXPECT_EQ(int64Value(&value), c.int64) << c.json;
    EXPECT_EQ(intValue(&value), c.int64) << c.json;
    const auto date = dateValue(&value);
    EXPECT_EQ(date.has_value(), c.seconds.has_value()) << c.json;
    if (date && c.seconds) {
      EXPECT_EQ(*date, Date(std::chrono::seconds(*c.seconds))) << c.json;
    }
  }
  EXPECT_EQ(int64Value(nullptr), std::nullopt);
  EXPECT_EQ(dateValue(nullptr), std::nullopt);
}

}  // namespace
}  // namespace zarn::SearchResultParser
