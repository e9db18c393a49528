// The search tool as a program: parse files into JSON rows, rank rows files, refuse bad
// arguments with status 2.

#include <gtest/gtest.h>

#include <fstream>

#include "ZarnKit/Foundation/JSON.h"
#include "tests/ZarnTorrentCore/Search/SearchAnswerServer.h"
#include "tests/ZarnTorrentCore/Search/SearchTestSupport.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

// The program under test, its path fixed at build time through a macro. It is the first argument
// of the tool runs below, except in runMeasured, where python3 starts it.
const std::string kTool = ZARN_SEARCH_TOOL;

// Splits the tool's standard output at newlines and parses each piece, so the result holds one
// Json per printed row in printed order. Empty output gives an empty vector, which lets callers
// check the row count first and index afterwards.
std::vector<Json> rowsOf(const test::ProgramResult& result) {
  std::vector<Json> rows;
  std::size_t start = 0;
  while (start < result.output.size()) {
    const auto end = result.output.find('\n', start);
    EXPECT_NE(end, std::string::npos) << "every row ends its line";
    const auto line = result.output.substr(start, end - start);
    rows.push_back(parseJSON(line));
    // Parsing alone would accept stray spaces, so the row is written again and must equal the
    // printed text byte for byte.
    EXPECT_EQ(writeJSON(rows.back(), false), line);  // the shared writer's compact form
    start = end + 1;
  }
  return rows;
}

// Projects one key out of the rows, position for position. Values come back in JSON form, so a
// string keeps its quotes: id b reads as "b" with the quotes included. That is also why the
// placeholder for a missing key cannot be mistaken for a string value, which would be quoted.
std::vector<std::string> field(const std::vector<Json>& rows, const char* key) {
  std::vector<std::string> out;
  for (const auto& row : rows) out.push_back(row.contains(key) ? row[key].dump() : "-");
  return out;
}

void writeFile(const std::filesystem::path& path, const std::string& text) {
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before a
  // caller starts the tool on the file. Binary mode keeps the line ends exactly as given.
  std::ofstream(path, std::ios::binary) << text;
}

class SearchToolTests : public ::testing::Test {
 protected:
  void SetUp() override { test::useUTCSystemZone(); }
  // GoogleTest builds a new fixture object for each test, so the files written here belong to one
  // test.
  test::TempDir dir;
};

TEST_F(SearchToolTests, ParsesEachKindIntoRowsOfTheSixteenFields) {
  auto result = test::runProgram({kTool, "parse", "--feed", "--source-id", "idx", "--source-name", "Indexer",
                                  test::searchFixture("torznab.xml").string()});
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  auto rows = rowsOf(result);
  ASSERT_EQ(rows.size(), 3u);
  // The first row is the one that carries all sixteen fields. The keys are compared in iteration
  // order, so an added, renamed or missing field fails here.
  std::vector<std::string> keys;
  for (const auto& [key, value] : rows[0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"category", "downloadURL", "id", "infoHashHex", "isMagnet", "leechers",
                                            "publishedAt", "publishedDisplay", "qualityBadges", "seeders",
                                            "sizeBytes", "sizeDisplay", "source", "sourceID", "subtitle", "title"}));
  EXPECT_EQ(rows[0]["publishedAt"], "2024-05-01T10:20:30Z");
  EXPECT_EQ(rows[0]["source"], "Indexer");
  // The row id is the source id given on the command line, a hyphen and the forty hex digits, so
  // changing --source-id changes the ids.
  EXPECT_EQ(rows[0]["id"], "idx-0123456789abcdef0123456789abcdef01234567");
  EXPECT_FALSE(rows[2].contains("seeders"));  // absent fields are left out

  result = test::runProgram({kTool, "parse", "--kiwix", test::searchFixture("kiwix.xml").string()});
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_EQ(rowsOf(result).size(), 3u);

  // The mapping names where the item list sits and which key holds each field, so the short keys
  // t, u and se in the answer below become title, link and seeders.
  writeFile(dir / "mapping.json", R"({"itemsPath":"results","titleKey":"t","downloadURLKey":"u","infoHashKey":"h",)"
                                  R"("sizeBytesKey":"s","seedersKey":"se","leechersKey":"le","dateKey":"d"})");
  // The second item has a title but no link. Only one row is expected, so an item without a
  // download link is dropped and does not fail the whole parse.
  writeFile(dir / "answer.json", R"({"results":[{"t":"Movie 1080p","u":"https://x/m.torrent","se":3},{"t":"b"}]})");
  result = test::runProgram({kTool, "parse", "--json", (dir / "mapping.json").string(), "--category", "movies",
                             (dir / "answer.json").string()});
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  rows = rowsOf(result);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["category"], "movies");
  // No --source-id was passed in this run, so the row falls back to the id "local".
  EXPECT_EQ(rows[0]["sourceID"], "local");

  // The link starts with a slash, so it resolves against the host of the page address and not its
  // directory: /f/Debian_12.torrent under /a/ loses the /a/ part.
  writeFile(dir / "page.html", R"(<a href="/f/Debian_12.torrent">x</a>)");
  result = test::runProgram({kTool, "parse", "--html", "https://m.example/a/", (dir / "page.html").string()});
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  rows = rowsOf(result);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["downloadURL"], "https://m.example/f/Debian_12.torrent");
}

TEST_F(SearchToolTests, RanksRowsFiles) {
  const std::string hash = "0123456789abcdef0123456789abcdef01234567";
  // Rows a and b share one hash, but a states it in infoHashHex while b has it only inside its
  // magnet link, so merging them depends on reading the link. The doubled newline leaves a blank
  // line that must be skipped, and row c shows that hash, seeders and source may all be absent.
  writeFile(dir / "rows.jsonl",
            R"({"id":"a","title":"Ubuntu 24.04","downloadURL":"https://a/u.torrent","infoHashHex":")" + hash +
                R"(","seeders":5,"source":"A","qualityBadges":[]})" "\n"
                R"({"id":"b","title":"Ubuntu 24.04 LTS","downloadURL":"magnet:?xt=urn:btih:)" + hash +
                R"(","isMagnet":true,"seeders":50,"source":"B","publishedAt":"2024-05-01T10:20:30Z"})" "\n\n"
                R"({"id":"c","title":"Debian","downloadURL":"https://c/d.torrent","sizeBytes":10})" "\n");
  auto result = test::runProgram({kTool, "rank", "--query", "ubuntu", (dir / "rows.jsonl").string()});
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  // A query orders the rows here without filtering them: c does not match "ubuntu" and still comes
  // out, last. Of the two matches, b has 50 seeders and a has 5.
  EXPECT_EQ(field(rowsOf(result), "id"), (std::vector<std::string>{"\"b\"", "\"a\"", "\"c\""}));

  // Three rows become two once a and b merge. Row c has size 10 and leads the ascending order,
  // while the merged row has no size from either side and follows it. The merged row joins both
  // source names and takes the magnet flag and date that only b had.
  result = test::runProgram({kTool, "rank", "--dedup", "--sort", "sizeAsc", (dir / "rows.jsonl").string()});
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  auto rows = rowsOf(result);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["id"], "c");
  EXPECT_EQ(rows[1]["source"], "A + B");
  EXPECT_EQ(rows[1]["isMagnet"], true);
  EXPECT_EQ(rows[1]["publishedAt"], "2024-05-01T10:20:30Z");

  // Only b passes the filters together: a and c have plain https links, and c has no seeders
  // either. The lower-case "lts" is found although b lists no badges and has LTS only in its
  // title.
  result = test::runProgram({kTool, "rank", "--magnet-only", "--min-seeders", "1", "--quality", "lts",
                             (dir / "rows.jsonl").string()});
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_EQ(field(rowsOf(result), "id"), (std::vector<std::string>{"\"b\""}));

  // This line is valid JSON but lacks the title and link that row c above shows to be enough
  // beside an id. Bad content gives status 1 and names the line, unlike bad arguments, which give
  // 2.
  writeFile(dir / "bad.jsonl", "{\"id\":\"x\"}\n");
  result = test::runProgram({kTool, "rank", (dir / "bad.jsonl").string()});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.errors.find("line 1"), std::string::npos) << result.errors;
}

TEST_F(SearchToolTests, BadArgumentsExitWithTwo) {
  const std::string feed = test::searchFixture("torznab.xml").string();
  // The fixture is a readable feed, so each case fails through its arguments and not through the
  // feed's contents. Values are matched exactly: "Movies" and "SIZEASC" are refused where "movies"
  // and "sizeAsc" work above. An input or mapping file that does not exist also counts as a bad
  // argument, hence 2 and not 1.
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
    // The program path goes in front of each case, so the empty case runs the tool with no
    // arguments at all.
    std::vector<std::string> argv{kTool};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto result = test::runProgram(argv);
    EXPECT_EQ(result.exitCode, 2) << testing::PrintToString(args) << result.errors;
    EXPECT_NE(result.errors.find("usage: search-tool"), std::string::npos);
    // The usage text belongs on the error stream; a program reading the rows through a pipe must
    // receive nothing.
    EXPECT_TRUE(result.output.empty());
  }
}

// The provider and download commands against nginx on loopback.
class SearchToolNetworkTests : public ::testing::Test {
 protected:
  // One server is started for the whole suite and shared by its tests, while dir is new for each
  // test. Checks on the request log therefore have to allow for requests made by other tests.
  static void SetUpTestSuite() { server_ = new test::SearchAnswerServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  // Writes a provider description and returns its path for --provider. The file is named after the
  // id, so a second call with the same id in one test replaces the first file; pass another id to
  // keep both. The id also becomes part of the row ids.
  std::string providerFile(const std::string& kind, const std::string& endpoint, const std::string& id = "p") {
    auto path = dir / (id + ".json");
    writeFile(path, writeJSON(Json{{"id", id}, {"name", "Provider"}, {"kind", kind}, {"endpointTemplate", endpoint}}));
    return path.string();
  }
  // The tool run under python3, which reports the peak resident size of its children
  // (the tool alone) in KiB on its last line of output.
  std::pair<test::ProgramResult, long> runMeasured(const std::vector<std::string>& toolArgs) {
    // With -c, sys.argv[1:] starts at the tool's path, so the script runs exactly the tool and its
    // arguments. The tool's rows are discarded, leaving the number as the only output, while its
    // error text and exit status pass through for the caller to check.
    std::vector<std::string> argv{"/usr/bin/python3", "-c",
                                  "import resource, subprocess, sys\n"
                                  "r = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL)\n"
                                  "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n"
                                  "sys.exit(r.returncode)\n",
                                  kTool};
    argv.insert(argv.end(), toolArgs.begin(), toolArgs.end());
    auto result = test::runProgram(argv);
    // The leading zero makes empty output parse as 0 where stol would otherwise throw; callers
    // must then reject 0. A normal value is unaffected, as "01234" reads as 1234.
    return {result, std::stol("0" + result.output)};
  }
  static test::SearchAnswerServer* server_;
  test::TempDir dir;
};

test::SearchAnswerServer* SearchToolNetworkTests::server_ = nullptr;

TEST_F(SearchToolNetworkTests, RepeatedRunsOfAQueryLessFeedFetchItOnce) {
  auto file = providerFile("rssFeed", server_->url("/feed.xml"));
  // The endpoint has no place for the query, so each repeat asks for the same address and the
  // query is applied to the fetched rows. The two spaces in the query must still match the single
  // space in the title.
  auto result = test::runProgram({kTool, "provider", "--provider", file, "--query", "Debian  12", "--repeat", "3"});
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  auto rows = rowsOf(result);
  ASSERT_EQ(rows.size(), 3u) << "one matching row per run";
  for (const auto& row : rows) EXPECT_EQ(row["title"], "Debian 12 netinst amd64");
  EXPECT_EQ(server_->count("/feed.xml"), 1u);
}

TEST_F(SearchToolNetworkTests, ArchiveLimitsAndKeysReachTheServer) {
  auto archive = providerFile("internetArchive", "archive://scope?collection=librivoxaudio&q={query}", "ia");
  // Pairs the limit given with the row count expected in the request: values are held between 5
  // and 50, so 0 becomes 5, 7 stays and 500 becomes 50.
  for (auto [limit, rowsAsked] : {std::pair{"0", "5"}, {"7", "7"}, {"500", "50"}}) {
    auto result = test::runProgram({kTool, "provider", "--provider", archive, "--query", "AT&T", "--limit", limit,
                                    "--archive-base", server_->base()});
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    auto rows = rowsOf(result);
    ASSERT_EQ(rows.size(), 2u);
    // The provider id "ia" is put before the row's own id "ia-first", which gives the doubled
    // prefix.
    EXPECT_EQ(rows[0]["id"], "ia-ia-first");
    EXPECT_EQ(rows[0]["downloadURL"], server_->url("/download/first/first_archive.torrent"));
    auto target = server_->lastRequest();
    // The ampersand of AT&T must arrive as %26, or it would end the q parameter early. The
    // collection clause comes from the provider's endpoint template.
    EXPECT_TRUE(target.starts_with("/advancedsearch.php?q=%28AT%26T%29%20AND%20format%3A%28%22Archive%20BitTorrent"
                                   "%22%29%20AND%20collection%3A%28librivoxaudio%29&"))
        << target;
    // The ampersands on both sides keep rows=5 from matching inside rows=50.
    EXPECT_NE(target.find(std::string("&rows=") + rowsAsked + "&"), std::string::npos) << target;
  }
  auto torznab = providerFile("torznab", server_->url("/api"), "tz");
  auto result = test::runProgram({kTool, "provider", "--provider", torznab, "--query", "C++", "--api-key", "a+b",
                                  "--limit", "1"});
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_EQ(rowsOf(result).size(), 1u);
  // Plus signs are sent as %2B because a bare plus in a query string is commonly read as a space.
  // The limit of 1 does not appear in the request.
  EXPECT_EQ(server_->lastRequest(), "/api?t=search&q=C%2B%2B&apikey=a%2Bb");
}

TEST_F(SearchToolNetworkTests, FailuresPrintTheirDescriptionAndExitWithOne) {
  auto result = test::runProgram({kTool, "provider", "--provider", providerFile("rssFeed", server_->url("/fail503"))});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.errors, "Tracker error: HTTP 503\n");
  result = test::runProgram({kTool, "download-torrent", server_->url("/fail500"), "--out", (dir / "x").string()});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.errors, "Tracker error: Failed to fetch .torrent (HTTP 500)\n");
  // A failed download must not leave an output file behind, not even an empty one.
  EXPECT_FALSE(std::filesystem::exists(dir / "x"));
  // A missing --provider or --out is an argument error with status 2, in contrast to the failed
  // requests above.
  EXPECT_EQ(test::runProgram({kTool, "provider"}).exitCode, 2);
  EXPECT_EQ(test::runProgram({kTool, "download-torrent", server_->url("/x")}).exitCode, 2);
}

TEST_F(SearchToolNetworkTests, DownloadWritesTheBytesMktorrentMade) {
  if (!test::haveProgram("mktorrent")) GTEST_SKIP() << "mktorrent missing";
  test::SearchAnswerServer::write(server_->root() / "tool.bin", std::string(50000, 'q'));
  // mktorrent refuses to overwrite an existing output file, so a leftover from an earlier run has
  // to go first.
  std::filesystem::remove(server_->root() / "tool.torrent");
  auto made = test::runProgram({"mktorrent", "-a", "http://127.0.0.1:1/announce", "-o",
                                (server_->root() / "tool.torrent").string(), (server_->root() / "tool.bin").string()});
  ASSERT_EQ(made.exitCode, 0) << made.errors;
  auto result = test::runProgram({kTool, "download-torrent", server_->url("/tool.torrent"), "--out",
                                  (dir / "got.torrent").string()});
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  std::ifstream a(server_->root() / "tool.torrent", std::ios::binary), b(dir / "got.torrent", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(a), {}), std::string(std::istreambuf_iterator<char>(b), {}));
}

// Growth over a run with a small answer, so the sanitizers' own footprint cancels out;
// the absolute peak of the optimised tool is a benchmark (bench/search-tool).
TEST_F(SearchToolNetworkTests, MemoryStaysNearTheCapWhileTheServerSendsAGibibyte) {
  constexpr long kGrowthLimitKiB = 64 * 1024;  // far below the gibibyte sent
  // The baseline: an ordinary small feed, measured the same way as the large answers so that the
  // two figures can be subtracted.
  auto [small, smallKiB] = runMeasured({"provider", "--provider", providerFile("rssFeed", server_->url("/feed.xml"))});
  ASSERT_EQ(small.exitCode, 0) << small.errors;
  // Stops on the 0 that runMeasured returns when no figure was printed; a zero baseline would make
  // the differences below meaningless.
  ASSERT_GT(smallKiB, 0);
  auto [search, searchKiB] =
      runMeasured({"provider", "--provider", providerFile("rssFeed", server_->url("/cap/huge"), "huge")});
  EXPECT_EQ(search.exitCode, 1);
  EXPECT_EQ(search.errors, "Tracker error: Search response exceeded size limit\n");
  // The limit is 65536 KiB and a gibibyte is 1048576 KiB, sixteen times as much, so a tool that
  // buffered the whole answer would fail clearly.
  EXPECT_LT(searchKiB - smallKiB, kGrowthLimitKiB);
  // The download command has its own cap and error text but is held to the same growth over the
  // same baseline.
  auto [download, downloadKiB] =
      runMeasured({"download-torrent", server_->url("/cap/huge"), "--out", (dir / "huge.torrent").string()});
  EXPECT_EQ(download.exitCode, 1);
  EXPECT_EQ(download.errors, "Invalid .torrent metadata: Remote .torrent exceeds 16 MiB safety limit\n");
  EXPECT_LT(downloadKiB - smallKiB, kGrowthLimitKiB);
  EXPECT_FALSE(std::filesystem::exists(dir / "huge.torrent"));
}

}  // namespace
}  // namespace zarn
