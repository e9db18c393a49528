// The search tool as a program: parse files into JSON rows, rank rows files, refuse bad
// arguments with status 2.

#include <gtest/gtest.h>

#include <fstream>

#include "ZarnKit/Foundation/JSON.h"
#include "tests/ZarnTorrentCore/Search/SearchTestSupport.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

const std::string kTool = ZARN_SEARCH_TOOL;

std::vector<Json> rowsOf(const test::ProgramResult& result) {
  std::vector<Json> rows;
  std::size_t start = 0;
  while (start < result.output.size()) {
    const auto end = result.output.find('\n', start);
    EXPECT_NE(end, std::string::npos) << "every row ends its line";
    const auto line = result.output.substr(start, end - start);
    rows.push_back(parseJSON(line));
    EXPECT_EQ(writeJSON(rows.back(), false), line);  // the shared writer's compact form
    start = end + 1;
  }
  return rows;
}

std::vector<std::string> field(const std::vector<Json>& rows, const char* key) {
  std::vector<std::string> out;
  for (const auto& row : rows) out.push_back(row.contains(key) ? row[key].dump() : "-");
  return out;
}

void writeFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class SearchToolTests : public ::testing::Test {
 protected:
  void SetUp() override { test::useUTCSystemZone(); }
  test::TempDir dir;
};

TEST_F(SearchToolTests, ParsesEachKindIntoRowsOfTheSixteenFields) {
  auto result = test::runProgram({kTool, "parse", "--feed", "--source-id", "idx", "--source-name", "Indexer",
                                  test::searchFixture("torznab.xml").string()});
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  auto rows = rowsOf(result);
  ASSERT_EQ(rows.size(), 3u);
  std::vector<std::string> keys;
  for (const auto& [key, value] : rows[0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"category", "downloadURL", "id", "infoHashHex", "isMagnet", "leechers",
                                            "publishedAt", "publishedDisplay", "qualityBadges", "seeders",
                                            "sizeBytes", "sizeDisplay", "source", "sourceID", "subtitle", "title"}));
  EXPECT_EQ(rows[0]["publishedAt"], "2024-05-01T10:20:30Z");
  EXPECT_EQ(rows[0]["source"], "Indexer");
  EXPECT_EQ(rows[0]["id"], "idx-0123456789abcdef0123456789abcdef01234567");
  EXPECT_FALSE(rows[2].contains("seeders"));  // absent fields are left out

  result = test::runProgram({kTool, "parse", "--kiwix", test::searchFixture("kiwix.xml").string()});
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_EQ(rowsOf(result).size(), 3u);

  writeFile(dir / "mapping.json", R"({"itemsPath":"results","titleKey":"t","downloadURLKey":"u","infoHashKey":"h",)"
                                  R"("sizeBytesKey":"s","seedersKey":"se","leechersKey":"le","dateKey":"d"})");
  writeFile(dir / "answer.json", R"({"results":[{"t":"Movie 1080p","u":"https://x/m.torrent","se":3},{"t":"b"}]})");
  result = test::runProgram({kTool, "parse", "--json", (dir / "mapping.json").string(), "--category", "movies",
                             (dir / "answer.json").string()});
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  rows = rowsOf(result);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["category"], "movies");
  EXPECT_EQ(rows[0]["sourceID"], "local");

  writeFile(dir / "page.html", R"(<a href="/f/Debian_12.torrent">x</a>)");
  result = test::runProgram({kTool, "parse", "--html", "https://m.example/a/", (dir / "page.html").string()});
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  rows = rowsOf(result);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["downloadURL"], "https://m.example/f/Debian_12.torrent");
}

TEST_F(SearchToolTests, RanksRowsFiles) {
  const std::string hash = "0123456789abcdef0123456789abcdef01234567";
  writeFile(dir / "rows.jsonl",
            R"({"id":"a","title":"Ubuntu 24.04","downloadURL":"https://a/u.torrent","infoHashHex":")" + hash +
                R"(","seeders":5,"source":"A","qualityBadges":[]})" "\n"
                R"({"id":"b","title":"Ubuntu 24.04 LTS","downloadURL":"magnet:?xt=urn:btih:)" + hash +
                R"(","isMagnet":true,"seeders":50,"source":"B","publishedAt":"2024-05-01T10:20:30Z"})" "\n\n"
                R"({"id":"c","title":"Debian","downloadURL":"https://c/d.torrent","sizeBytes":10})" "\n");
  auto result = test::runProgram({kTool, "rank", "--query", "ubuntu", (dir / "rows.jsonl").string()});
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_EQ(field(rowsOf(result), "id"), (std::vector<std::string>{"\"b\"", "\"a\"", "\"c\""}));

  result = test::runProgram({kTool, "rank", "--dedup", "--sort", "sizeAsc", (dir / "rows.jsonl").string()});
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  auto rows = rowsOf(result);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["id"], "c");
  EXPECT_EQ(rows[1]["source"], "A + B");
  EXPECT_EQ(rows[1]["isMagnet"], true);
  EXPECT_EQ(rows[1]["publishedAt"], "2024-05-01T10:20:30Z");

  result = test::runProgram({kTool, "rank", "--magnet-only", "--min-seeders", "1", "--quality", "lts",
                             (dir / "rows.jsonl").string()});
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_EQ(field(rowsOf(result), "id"), (std::vector<std::string>{"\"b\""}));

  writeFile(dir / "bad.jsonl", "{\"id\":\"x\"}\n");
  result = test::runProgram({kTool, "rank", (dir / "bad.jsonl").string()});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.errors.find("line 1"), std::string::npos) << result.errors;
}

TEST_F(SearchToolTests, BadArgumentsExitWithTwo) {
  const std::string feed = test::searchFixture("torznab.xml").string();
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"search"},
      {"parse", feed},
      {"parse", "--feed", "--kiwix", feed},
      {"parse", "--feed"},
      {"parse", "--feed", feed, feed},
      {"parse", "--feed", "--category", "Movies", feed},
      {"parse", "--feed", "--verbose", feed},
      {"parse", "--json"},
      {"parse", "--json", (dir / "missing-mapping.json").string(), feed},
      {"parse", "--json", feed, feed},  // a mapping file that holds no mapping
      {"parse", "--feed", (dir / "missing.xml").string()},
      {"rank", "--sort", "SIZEASC", feed},
      {"rank", "--min-seeders", "1.5", feed},
      {"rank", "--query"},
      {"rank"},
  };
  for (const auto& args : cases) {
    std::vector<std::string> argv{kTool};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto result = test::runProgram(argv);
    EXPECT_EQ(result.exitCode, 2) << testing::PrintToString(args) << result.errors;
    EXPECT_NE(result.errors.find("usage: search-tool"), std::string::npos);
    EXPECT_TRUE(result.output.empty());
  }
}

}  // namespace
}  // namespace zarn
