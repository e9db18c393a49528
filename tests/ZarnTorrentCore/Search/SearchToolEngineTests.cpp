// The search tool's engine commands as programs: a streamed search over a state
// folder's catalogue providers, a provider key kept in a real keyring (gnome-keyring on
// a private session bus, read back with secret-tool), catalogue syncs and feed rules.

#include <gtest/gtest.h>

#include <fstream>

#include "ZarnKit/Foundation/AtomicFile.h"
#include "ZarnKit/Foundation/JSON.h"
#include "tests/ZarnTorrentCore/Search/CatalogServer.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

// The build has to define this macro as the path of the tool, which the tests start as a separate
// process.
const std::string kSearchTool = ZARN_SEARCH_TOOL;

// Parses each line as one JSON value. A final newline adds no empty entry, and a last line without
// one is still read: setting end to the size moves start past the end and stops the loop.
std::vector<Json> linesOf(const std::string& output) {
  std::vector<Json> lines;
  std::size_t start = 0;
  while (start < output.size()) {
    auto end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    lines.push_back(parseJSON(output.substr(start, end - start)));
    start = end + 1;
  }
  return lines;
}

// The result refers into the update passed in, so that update has to outlive it. A missing id
// throws, which GoogleTest reports as a failure of the running test.
const Json& statusOf(const Json& update, const std::string& id) {
  for (const auto& status : update["providerStatuses"]) {
    if (status["id"] == id) return status;
  }
  throw std::runtime_error("no status " + id);
}

class SearchToolEngineTests : public ::testing::Test {
 protected:
  void SetUp() override {
    server.write("feed.xml", "<rss><channel><item><title>Debian 12</title><link>https://f.example/d.torrent</link>"
                             "</item><item><title>Debian 11 old</title><link>https://f.example/o.torrent</link>"
                             "<pubDate>Mon, 01 Jan 2024 00:00:00 GMT</pubDate></item></channel></rss>");
    server.write("keyed.json", R"([{"name":"Keyed","magnet":"magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567"}])");
    std::filesystem::create_directories(state);
    // Two catalogue providers, one answering with the feed above and one with an HTTP 500, so a
    // single search covers both success and failure.
    writeFileAtomically(state / "discover-catalog.json",
                        R"({"providers":[)" + entry("feed", "/feed.xml?q={query}") + "," +
                            entry("broken", "/fail500?q={query}") + "]}");
    // Module names for LeakSanitizer to ignore; runWithEnvironment passes the file on. A tool
    // built without that sanitizer pays no attention to it.
    std::ofstream(home.path() / "lsan.supp") << "leak:libglib-2.0\nleak:libgio-2.0\nleak:libgobject-2.0\n"
                                                "leak:libsecret-1\n";
  }
  // Joins the text without escaping, so the id and the target must not contain quotes or
  // backslashes. The id also serves as the name.
  std::string entry(const std::string& id, const std::string& target) const {
    return R"({"id":")" + id + R"(","name":")" + id + R"(","kind":"rssFeed","endpointTemplate":")" + server.url(target) +
           "\"}";
  }
  // Lies outside the state folder, because the tool is handed it as input to add-provider. The
  // tool replaces {query} and {apikey} when it searches.
  std::string keyedProviderFile() const {
    auto path = home.path() / "keyed.json";
    writeFileAtomically(path, writeJSON(Json{{"id", "keyed"},
                                             {"name", "Keyed"},
                                             {"kind", "jsonAPI"},
                                             {"endpointTemplate", server.url("/keyed.json?q={query}&k={apikey}")}}));
    return path.string();
  }
  // The tool under `env` with the secret service libraries' caches not counted as leaks.
  test::ProgramResult runWithEnvironment(std::vector<std::string> env, std::vector<std::string> argv) const {
    // Goes through the env program, so the variables reach only the child and this process keeps
    // its own environment. The assignments must precede the command, since env runs the first
    // argument that is not one.
    std::vector<std::string> full{"env", "LSAN_OPTIONS=suppressions=" + (home.path() / "lsan.supp").string()};
    full.insert(full.end(), env.begin(), env.end());
    full.insert(full.end(), argv.begin(), argv.end());
    return test::runProgram(full, std::chrono::seconds(120));
  }

  // home comes first because state is derived from it.
  test::TempHome home;
  std::filesystem::path state = home.path() / "state";
  // Keeps an address set on the developer's machine from reaching the tool, which inherits this
  // environment.
  test::ScopedEnv noCatalogueAddress{"HALVORN_TORRENT_DISCOVER_URL", std::nullopt};
  test::CatalogServer server;
};

TEST_F(SearchToolEngineTests, SearchPrintsEveryUpdate) {
  auto result = test::runProgram({kSearchTool, "search", "--state", state.string(), "--query", "debian", "--limit", "1"});
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  auto updates = linesOf(result.output);
  ASSERT_EQ(updates.size(), 2u + 2u);
  EXPECT_EQ(statusOf(updates[0], "feed")["phase"], "searching");
  const auto& last = updates.back();
  EXPECT_EQ(last["isComplete"], true);
  EXPECT_EQ(last["query"], "debian");
  // Compares the whole object, so a failed provider's status must carry no row count or latency
  // either.
  EXPECT_EQ(statusOf(last, "broken"), (Json{{"id", "broken"}, {"kind", "rssFeed"}, {"isEnabled", true},
                                             {"phase", "failed"}, {"message", "Tracker error: HTTP 500"}}));
  const auto& feed = statusOf(last, "feed");
  EXPECT_EQ(feed["phase"], "done");
  // The feed has two entries; with a limit of 1 the first of them, Debian 12, remains.
  EXPECT_EQ(feed["count"], 1) << "the limit cuts the provider's rows";
  EXPECT_GE(feed["latencyMs"].get<int>(), 1);
  ASSERT_EQ(last["items"].size(), 1u);
  EXPECT_EQ(last["items"][0]["title"], "Debian 12");
  EXPECT_EQ(readFileIfExists(state / "search-history.json", std::size_t{64} << 20), R"(["debian"])");
}

TEST_F(SearchToolEngineTests, AKeyInTheKeyringReachesTheServerEncoded) {
  // All three programs are needed for the one shell script below, so the test is skipped if one is
  // absent.
  for (const char* tool : {"dbus-run-session", "gnome-keyring-daemon", "secret-tool"}) {
    if (!test::haveProgram(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  const auto stateArg = state.string();
  // After sh -c the arguments become $0, $1 and $2: the tool, the state folder and the provider
  // file. Every step runs inside one dbus-run-session, because the bus and the keyring daemon
  // behind it have to be shared by the steps that store and read the key. HOME points to the
  // temporary folder to keep the keyring out of the user's own. The daemon and the search write to
  // /dev/null, so the output holds only the add-provider line and the secret.
  auto result = runWithEnvironment(
      {"HOME=" + home.path().string()},
      {"dbus-run-session", "--", "/bin/sh", "-c",
       "printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null &&"
       " \"$0\" add-provider --state \"$1\" --provider \"$2\" --api-key ' a&b+c ' --keyring &&"
       " \"$0\" search --state \"$1\" --query keyed --keyring >/dev/null &&"
       " secret-tool lookup service com.halvorn.zarntorrent.searchproviders account keyed",
       kSearchTool, stateArg, keyedProviderFile()});
  ASSERT_EQ(result.exitCode, 0) << result.output << result.errors;
  // The key was given with a space on either side and is stored without them; secret-tool adds no
  // newline here.
  EXPECT_EQ(result.output, "{\"hasAPIKeySecret\":true,\"id\":\"keyed\"}\na&b+c");
  bool seen = false;
  // Unencoded, the & would end the k parameter after "a", and a + is commonly read as a space.
  for (const auto& r : server.requests()) seen |= r.target == "/keyed.json?q=keyed&k=a%26b%2Bc";
  EXPECT_TRUE(seen);
  EXPECT_EQ(readFileIfExists(state / "search-providers.json", std::size_t{64} << 20)->find("a&b"), std::string::npos)
      << "the key never enters the file";
}

// The bus address names a socket that does not exist, so the keyring cannot be reached. The tool
// exits with 1 but still saves the provider, as the last entry and with the flag false, so no
// later run expects a key that was never stored.
TEST_F(SearchToolEngineTests, AKeyTheKeyringRefusesIsReportedAndNotFlagged) {
  auto result = runWithEnvironment(
      {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + (home.path() / "no-bus").string()},
      {kSearchTool, "add-provider", "--state", state.string(), "--provider", keyedProviderFile(), "--api-key", "k",
       "--keyring"});
  EXPECT_EQ(result.exitCode, 1);
  auto line = parseJSON(result.output);
  EXPECT_EQ(line["hasAPIKeySecret"], false);
  EXPECT_TRUE(line["keyError"].get<std::string>().starts_with("The system keyring is not available")) << line.dump();
  auto saved = parseJSON(*readFileIfExists(state / "search-providers.json", std::size_t{64} << 20));
  EXPECT_EQ(saved.back()["hasAPIKeySecret"], false);
}

// Runs the tool three times on one state folder: the first fetches, the second is answered from
// the stored record and the third fetches again because of --force.
TEST_F(SearchToolEngineTests, CatalogPrintsTheRecordAndWhetherItWasUpdated) {
  server.write("catalog.json", R"({"catalogVersion":"c1","providers":[)" + entry("feed", "/feed.xml?q={query}") + "]}");
  auto first = test::runProgram({kSearchTool, "catalog", "--state", state.string(), "--url", server.url("/catalog.json")});
  ASSERT_EQ(first.exitCode, 0) << first.errors;
  auto record = parseJSON(first.output);
  EXPECT_EQ(record["updated"], true);
  EXPECT_EQ(record["origin"], "remote");
  EXPECT_EQ(record["catalogVersion"], "c1");
  auto fresh = parseJSON(
      test::runProgram({kSearchTool, "catalog", "--state", state.string(), "--url", server.url("/catalog.json")}).output);
  EXPECT_EQ(fresh["updated"], false);
  auto forced = parseJSON(test::runProgram({kSearchTool, "catalog", "--state", state.string(), "--url",
                                            server.url("/catalog.json"), "--force"})
                              .output);
  EXPECT_EQ(forced["updated"], true);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u) << "the fresh record asked nobody";
  // This second request is the forced one. It carries no validator, so the server cannot answer
  // that nothing has changed.
  EXPECT_EQ(requests[1].ifNoneMatch, "");
}

// "debian" matches both titles in spite of the capital, and "old" then removes Debian 11.
TEST_F(SearchToolEngineTests, RSSPrintsTheEntriesARuleMatches) {
  auto result = test::runProgram({kSearchTool, "rss", "--url", server.url("/feed.xml"), "--name", "Distro", "--include",
                                  "debian", "--exclude", "old"});
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  auto entries = linesOf(result.output);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["title"], "Debian 12");
  EXPECT_EQ(entries[0]["feedName"], "Distro");
  EXPECT_EQ(entries[0]["downloadURL"], "https://f.example/d.torrent");
  EXPECT_EQ(entries[0]["isMagnet"], false);
  auto old = linesOf(test::runProgram({kSearchTool, "rss", "--url", server.url("/feed.xml"), "--include", "old"}).output);
  ASSERT_EQ(old.size(), 1u);
  EXPECT_EQ(old[0]["publishedDate"], "Mon, 01 Jan 2024 00:00:00 GMT") << "the feed's own text";
  // An HTTP failure goes to the error stream with exit code 1, so it cannot be mistaken for a feed
  // without matches.
  auto failed = test::runProgram({kSearchTool, "rss", "--url", server.url("/fail500")});
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_EQ(failed.errors, "Tracker error: RSS HTTP 500\n");
}

}  // namespace
}  // namespace zarn
