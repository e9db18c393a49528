// search and discover against nginx on loopback: catalogue providers of the state
// folder, the limit rules, categories, history, a provider that never answers, and
// catalogue syncs through HALVORN_TORRENT_DISCOVER_URL.

#include <gtest/gtest.h>

#include <algorithm>

#include "ZarnKit/Foundation/AtomicFile.h"
#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Runtime/Asio.h"
#include "tests/ZarnTorrentCLI/support/CLIFixture.h"
#include "tests/ZarnTorrentCore/Search/CatalogServer.h"

namespace zarn {
namespace {

// Keeps spaces out of the links: "Debian linux" with row 4 becomes Debian-linux4.torrent.
std::string slug(std::string text) {
  std::replace(text.begin(), text.end(), ' ', '-');
  return text;
}

// A Torznab answer of `count` rows "<prefix> <i>" with i seeders (none for the first).
std::string torznab(const std::string& prefix, int count) {
  std::string xml = "<?xml version=\"1.0\"?><rss version=\"2.0\" xmlns:torznab=\"http://torznab.com/schemas/2015/feed\">"
                    "<channel><title>T</title>";
  for (int i = 0; i < count; ++i) {
    // Sizes grow with the row number, so a printed size tells which row it came from: row 4 has
    // 5000 bytes, shown as 5.0 KB.
    xml += "<item><title>" + prefix + " " + std::to_string(i) + "</title><link>https://files.example/" + slug(prefix) +
           std::to_string(i) + ".torrent</link><size>" + std::to_string(1000 * (i + 1)) + "</size>";
    // Row 0 carries no seeders attribute at all, which is how the tests reach the case of an
    // unknown count.
    if (i > 0) xml += "<torznab:attr name=\"seeders\" value=\"" + std::to_string(i) + "\"/>";
    xml += "</item>";
  }
  return xml + "</channel></rss>";
}

// The feeds are fixed files, so the query text does not change what a provider answers;
// differences between results come from the program's own limits, filters and sorting. Tests
// choose the providers by writing a catalogue into the state folder, or point the program at the
// served catalog.json through the environment variable.
class SearchDiscoverTests : public test::CLIFixture {
 protected:
  void SetUp() override {
    server.write("linux.xml", torznab("Debian linux", 60));
    server.write("films.xml", torznab("Debian film", 60));
    server.write("catalog.json", catalogDocument("2026.12.14", {provider("films", "/films.xml?q={query}", "movies")}));
  }
  std::string provider(const std::string& id, const std::string& target, const std::string& category) const {
    // The parts are pasted in without escaping, so ids, targets and categories must hold no quotes
    // or backslashes.
    return R"({"id":")" + id + R"(","name":")" + id + R"(","kind":"rssFeed","endpointTemplate":")" +
           server.url(target) + R"(","defaultCategory":")" + category + "\"}";
  }
  static std::string catalogDocument(const std::string& version, const std::vector<std::string>& providers) {
    std::string list;
    // The comma goes in front of each provider but the first, so an empty list gives a valid [].
    for (const auto& p : providers) list += (list.empty() ? "" : ",") + p;
    // The two items differ in their optional fields: Alpha has a size but no source, Beta a source
    // but no size, which the text output shows as a dash.
    return R"({"catalogVersion":")" + version + R"(","providers":[)" + list +
           R"(],"items":[{"id":"a","title":"Alpha ISO","category":"linuxISO","sizeDisplay":"1 GB","downloadURL":"magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567"},)"
           R"({"id":"b","title":"Beta Film","category":"movies","downloadURL":"https://files.example/b.torrent","source":"Films"}]})";
  }
  void useCatalogue(const std::vector<std::string>& providers) {
    // The state folder does not exist at the start of a test, and the file cannot be written
    // before it does.
    std::filesystem::create_directories(stateDir());
    writeFileAtomically(stateDir() / "discover-catalog.json", catalogDocument("local", providers));
  }
  void useTwoProviders() {
    useCatalogue({provider("linux", "/linux.xml?q={query}", "linuxISO"), provider("films", "/films.xml?q={query}", "movies")});
  }
  std::size_t requestCount() const { return server.requests().size(); }

  // Keeps an address set in the developer's own environment out of the tests. Those that need one
  // set it with a local ScopedEnv, which ends before this member does.
  test::ScopedEnv noCatalogueAddress{"HALVORN_TORRENT_DISCOVER_URL", std::nullopt};
  test::CatalogServer server;
};

// With limit 3 each provider gives 5 rows and the 10 are cut to 3; with 100 each gives 50, so all
// 100 are printed. 0 and -4 still print one row, and "x", being no number, counts as the default
// of 20.
TEST_F(SearchDiscoverTests, LimitsCutPerProviderAndInTotal) {
  useTwoProviders();
  struct Case {
    std::string limit;
    std::size_t printed;
  };
  // Each provider answers 60 rows; it is cut at the clamp 5…50, the whole at max(limit, 1).
  const Case cases[] = {{"3", 3}, {"100", 100}, {"0", 1}, {"-4", 1}, {"x", 20}, {"", 20}};
  for (const auto& c : cases) {
    std::vector<std::string> args{"search", "debian", "--json"};
    // An empty limit here means the option is left out, not passed with an empty value.
    if (!c.limit.empty()) args.insert(args.end(), {"--limit", c.limit});
    auto json = runJSON(args);
    EXPECT_EQ(json["count"], c.printed) << c.limit;
    EXPECT_EQ(json["results"].size(), c.printed) << c.limit;
  }
  auto all = runJSON({"search", "debian", "--limit", "100", "--json"});
  std::size_t films = 0;
  for (const auto& row : all["results"]) films += row["category"] == "movies" ? 1 : 0;
  EXPECT_EQ(films, 50u) << "50 from each provider";
  // Sorted by seeders; the row without a count has no key.
  EXPECT_EQ(all["results"][0]["seeders"], 49);
  // Each provider keeps its first 50 rows, numbers 0 to 49, before the sort. That is why the top
  // count is 49 and not 59, and why the two rows without a count come last, at 98 and 99.
  EXPECT_FALSE(all["results"][99].contains("seeders")) << all["results"][99].dump();
}

TEST_F(SearchDiscoverTests, QueryWordsAroundOptionsAndAnExactCategory) {
  useTwoProviders();
  // The unknown "-x" is dropped without taking "film" as its value, so the query becomes both
  // words. Only the films provider is asked, and its clamp of 50 is the whole result.
  auto json = runJSON({"search", "debian", "--category", "movies", "-x", "film", "--json", "--limit", "50"});
  EXPECT_EQ(json["query"], "debian film");
  EXPECT_EQ(json["summary"], "Found 50 result(s) for 'debian film'.");
  for (const auto& row : json["results"]) EXPECT_EQ(row["category"], "movies");
  auto capital = runJSON({"search", "debian", "--category", "Movies", "--json", "--limit", "100"});
  EXPECT_EQ(capital["count"], 100) << "no such category: all are searched";
}

TEST_F(SearchDiscoverTests, TextRowsAndHistory) {
  useCatalogue({provider("linux", "/linux.xml?q={query}", "linuxISO")});
  // The provider's first five rows are 0 to 4; sorted by seeders, the two printed are 4 and 3.
  auto text = run({"search", "debian", "--limit", "2"});
  EXPECT_EQ(text.exitCode, 0) << text.errors;
  EXPECT_EQ(text.output,
            "Found 2 result(s) for 'debian'.\n"
            "1. Debian linux 4 [linux \u00b7 5.0 KB \u25b24]\n"
            "   https://files.example/Debian-linux4.torrent\n"
            "2. Debian linux 3 [linux \u00b7 4.0 KB \u25b23]\n"
            "   https://files.example/Debian-linux3.torrent\n")
      << "each provider is asked for 5 rows at least";
  auto five = run({"search", "debian", "--limit", "5"}).output;
  EXPECT_NE(five.find("\n5. Debian linux 0 [linux \u00b7 1.0 KB]\n"), std::string::npos) << "no count, no \u25b2";
  // Too short to be remembered. The two earlier searches for "debian" also leave a single entry,
  // so the history ends with one word after three searches.
  run({"search", "d"});
  EXPECT_EQ(readFileIfExists(stateDir() / "search-history.json", std::size_t{64} << 20), R"(["debian"])");
  expectFailure({"search", "--limit", "3"}, 2, "Provide a search query: zarntorrent search \"ubuntu\"");
}

TEST_F(SearchDiscoverTests, AProviderThatNeverAnswersStillLetsTheSearchEnd) {
  asio::io_context io;
  // The system completes the connection for a listening socket even if nobody accepts it. The
  // program therefore connects and then waits, which a closed port would not bring about. Port 0
  // picks a free port.
  asio::ip::tcp::acceptor silent(io, {asio::ip::make_address("127.0.0.1"), 0});  // never accepts
  useCatalogue({provider("linux", "/linux.xml?q={query}", "linuxISO"),
                R"({"id":"silent","name":"silent","kind":"rssFeed","endpointTemplate":"http://127.0.0.1:)" +
                    std::to_string(silent.local_endpoint().port()) + R"(/?q={query}"})"});
  auto json = runJSON({"search", "debian", "--json"});
  // The default limit, filled by the provider that does answer; the silent one takes nothing away
  // from it.
  EXPECT_EQ(json["count"], 20);
}

TEST_F(SearchDiscoverTests, DiscoverWithoutSyncStaysOffTheNetwork) {
  // The address is set on purpose: a fetch would reach the server and be counted, so the zero
  // requests at the end prove that none was tried.
  test::ScopedEnv address("HALVORN_TORRENT_DISCOVER_URL", server.url("/catalog.json"));
  auto json = runJSON({"discover", "--json"});
  EXPECT_EQ(json["origin"], "bundled");
  EXPECT_EQ(json["updated"], false);
  EXPECT_EQ(json["itemCount"], 20);
  EXPECT_FALSE(json.contains("lastError"));
  auto text = run({"discover", "--category", "games"});
  // Stops before the number of items, which depends on the category filter.
  EXPECT_TRUE(text.output.starts_with("Halvorn Discover Catalog v2026.11.25.1 (bundled): 15 engines, ")) << text.output;
  EXPECT_EQ(text.output.find("[updated]"), std::string::npos);
  EXPECT_EQ(requestCount(), 0u);
}

// Without --sync, discover only reads: a damaged "settings.json" is read past, not copied aside.
TEST_F(SearchDiscoverTests, DiscoverWithoutSyncWritesNoBackupOfDamagedSettings) {
  test::ScopedEnv address("HALVORN_TORRENT_DISCOVER_URL", server.url("/catalog.json"));
  std::filesystem::create_directories(stateDir());
  // The closing brace is missing, so this is not JSON at all, besides the wrong type of the field.
  writeFileAtomically(stateDir() / "settings.json", R"({"maxActiveSeeds":"many")");
  for (int round = 0; round < 2; ++round) EXPECT_EQ(run({"discover"}).exitCode, 0);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(stateDir())) names.push_back(entry.path().filename());
  // The exact listing rules out a backup as well as any other file the command might leave.
  EXPECT_EQ(names, std::vector<std::string>{"settings.json"});
}

TEST_F(SearchDiscoverTests, DiscoverSyncStoresTheCatalogueAndFiltersExactly) {
  test::ScopedEnv address("HALVORN_TORRENT_DISCOVER_URL", server.url("/catalog.json"));
  auto json = runJSON({"discover", "--sync", "--json"});
  EXPECT_EQ(json["origin"], "remote");
  EXPECT_EQ(json["updated"], true);
  EXPECT_EQ(json["summary"], "Halvorn Discover Catalog v2026.12.14 (remote): 1 engines, 2 item(s) [updated].");
  EXPECT_TRUE(std::filesystem::exists(stateDir() / "discover-catalog.json"));

  // A new run without --sync still says "remote": the origin is stored along with the catalogue.
  auto text = run({"discover", "--category", "movies"});
  EXPECT_EQ(text.output,
            "Halvorn Discover Catalog v2026.12.14 (remote): 1 engines, 1 item(s).\n"
            "- [movies] Beta Film (\u2014) \u2014 Films\n");
  // Matching is by exact name, so "Movies" is no category and both items stay. "games" is one, and
  // leaves none; the provider count is not filtered.
  EXPECT_EQ(runJSON({"discover", "--category", "Movies", "--json"})["itemCount"], 2);
  auto none = runJSON({"discover", "--category", "games", "--json"});
  EXPECT_EQ(none["itemCount"], 0);
  EXPECT_EQ(none["providerCount"], 1);
}

TEST_F(SearchDiscoverTests, ADeadEndpointGivesLastErrorAndExitZero) {
  // Nothing listens on this port, so the connection is refused at once and the test need not wait
  // for a timeout.
  const auto port = test::freeLoopbackPort();
  test::ScopedEnv address("HALVORN_TORRENT_DISCOVER_URL", "http://127.0.0.1:" + std::to_string(port) + "/c.json");
  auto json = runJSON({"discover", "--sync", "--json"});
  EXPECT_EQ(json["updated"], false);
  EXPECT_EQ(json["origin"], "bundled");
  ASSERT_TRUE(json.contains("lastError"));
  EXPECT_FALSE(json["lastError"].get<std::string>().empty());
  auto text = run({"discover", "--sync"});
  EXPECT_EQ(text.exitCode, 0);
  // The message from the JSON run is looked for in the text run; the text output keeps quiet about
  // it, and the exit code stays 0.
  EXPECT_EQ(text.output.find(json["lastError"].get<std::string>()), std::string::npos) << "not shown as text";
}

}  // namespace
}  // namespace zarn
