// The engine's state and searches: creation from the files, the merge, the two files,
// keys in memory, streamed searches and provider tests against nginx on loopback.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "ZarnKit/Foundation/AtomicFile.h"
#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Runtime/Asio.h"
#include "ZarnKit/Runtime/BlockingPool.h"
#include "ZarnTorrentCore/Metadata/TorrentError.h"
#include "ZarnTorrentCore/Search/DynamicSearchEngine.h"
#include "tests/ZarnTorrentCore/Search/CatalogServer.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using Engine = DynamicSearchEngine;

// The default endpoint is for tests that never search with the provider, such as the merge; tests
// that fetch pass their own address.
DynamicSearchProvider custom(std::string id, std::string endpoint = "http://127.0.0.1:9/x?q={query}",
                             SearchProviderKind kind = SearchProviderKind::rssFeed) {
  return {.id = std::move(id), .name = "Custom", .kind = kind, .endpointTemplate = std::move(endpoint)};
}

// Folds order, id and the enabled state into one list, so that a single comparison checks all
// three.
std::vector<std::string> ids(const std::vector<DynamicSearchProvider>& providers) {
  std::vector<std::string> out;
  for (const auto& p : providers) out.push_back(p.id + (p.isEnabled ? "" : " (off)"));
  return out;
}

// Titles go into the XML and the link unescaped, so they must not contain characters such as & or
// <.
std::string feed(const std::vector<std::string>& titles) {
  std::string xml = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>F</title>";
  for (const auto& title : titles) {
    xml += "<item><title>" + title + "</title><link>https://files.example/" + title + ".torrent</link></item>";
  }
  return xml + "</channel></rss>";
}

TEST(DynamicSearchEngineMergeTests, ChoicesSurviveAndCustomProvidersFollow) {
  auto catA = custom("a");
  catA.isRemoteSynced = true;
  auto catB = custom("b");
  catB.isRemoteSynced = true;
  auto savedA = catA;
  savedA.isEnabled = false;
  auto savedGone = custom("gone");
  savedGone.isRemoteSynced = true;
  auto savedBuiltIn = Engine::builtInProviders()[0];
  auto mine = custom("mine");
  auto shadow = custom("b");  // a custom provider under a catalogue id
  // Custom providers are not made unique by id: both rows named mine come out, in their saved
  // order, the second still off.
  auto duplicate = custom("mine");
  duplicate.isEnabled = false;
  const auto merged =
      Engine::mergeProviders({mine, savedGone, savedA, savedBuiltIn, shadow, duplicate}, {catA, catB});
  // Catalogue rows lead in catalogue order, and a takes over its saved off state. The synced
  // provider gone and the saved built-in row, which this catalogue does not list, disappear, and
  // the custom b yields to the catalogue's b.
  EXPECT_EQ(ids(merged), (std::vector<std::string>{"a (off)", "b", "mine", "mine (off)"}));
  EXPECT_TRUE(merged[1].isRemoteSynced) << "the catalogue's provider replaces the custom one";
  EXPECT_EQ(ids(Engine::mergeProviders({}, Engine::builtInProviders())),
            (std::vector<std::string>{"builtin-curated", "builtin-archive-org"}));
}

// Runs the engine on a directory of its own for each test. Making a second engine on the same base
// plays the part of a restart, because what it knows from before can come only from the files
// there.
class DynamicSearchEngineStateTests : public ::testing::Test {
 protected:
  // With keychain left false, the API keys given to an engine last only as long as that engine,
  // which the key test relies on.
  std::unique_ptr<Engine> makeEngine(bool keychain = false) {
    return std::make_unique<Engine>(blockingPool().get_executor(), base, keychain);
  }
  // Blocks until the task is done, so consecutive calls in a test run in order and each sees the
  // effects of the one before.
  template <typename T>
  T run(Task<T> task) {
    return test::runAwaitable(std::move(task));
  }
  // The result is empty when the file does not exist, which is how the tests prove that nothing
  // was written. Reading is bounded at 64 MiB (64 << 20 bytes).
  std::optional<std::string> file(const char* name) { return readFileIfExists(base / name, std::size_t{64} << 20); }

  // Keeps a catalogue address set in the environment of the machine from reaching the engine under
  // test.
  test::ScopedEnv noEnvironment{HalvornDiscoverCatalogStore::urlEnvironmentVariable, std::nullopt};
  // Must be declared before base, whose initialiser calls scratch.path(); members are initialised
  // in order of declaration.
  test::TempDir scratch;
  std::filesystem::path base = scratch.path() / "state";  // made by the code under test
};

TEST_F(DynamicSearchEngineStateTests, FirstStartTakesTheFallbackAndWritesNothing) {
  auto engine = makeEngine();
  auto providers = run(engine->allProviders());
  EXPECT_EQ(providers.size(), HalvornDiscoverCatalogStore::bundledFallbackDocument().providers.size());
  auto state = run(engine->discoverCatalogState());
  EXPECT_EQ(state.items.size(), 20u);
  EXPECT_EQ(state.topics.size(), 14u);
  EXPECT_EQ(state.publicTrackers.size(), 6u);
  EXPECT_EQ(state.meta.origin, DiscoverCatalogOrigin::bundled);
  EXPECT_TRUE(run(engine->searchHistory()).empty());
  // Not even the directory may exist: creating an engine and reading its state must leave the disk
  // alone.
  EXPECT_FALSE(std::filesystem::exists(base));

  // A cached catalogue without providers and trackers: the built-in rows and trackers.
  createDirectories(base);
  // Has to be on disk before the second engine is made, since the first one already holds its
  // state and would not show it.
  writeFileAtomically(base / "discover-catalog.json",
                      R"({"catalogVersion":"9","items":[{"id":"i","title":"Only Item","downloadURL":"magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567"}]})");
  auto second = makeEngine();
  // Missing provider and tracker lists are filled separately from the items: the one cached item
  // below stays as it is and is not joined by the bundled ones.
  EXPECT_EQ(ids(run(second->allProviders())), (std::vector<std::string>{"builtin-curated", "builtin-archive-org"}));
  auto secondState = run(second->discoverCatalogState());
  EXPECT_EQ(secondState.publicTrackers, Engine::defaultPublicTrackers());
  ASSERT_EQ(secondState.items.size(), 1u);
  EXPECT_EQ(secondState.items[0].title(), "Only Item");
  EXPECT_EQ(secondState.meta.origin, DiscoverCatalogOrigin::localCache);
  EXPECT_EQ(secondState.meta.catalogVersion, "9");
}

TEST_F(DynamicSearchEngineStateTests, ProviderOperationsAndTheirFile) {
  auto engine = makeEngine();
  // Despite the name, these are the rows of the bundled catalogue. Index 2 is used below, so the
  // catalogue needs at least three providers.
  const auto builtIn = run(engine->allProviders());
  // Rows that came with the catalogue cannot be removed, and an unknown id is ignored. As none of
  // the three calls changes the list, none may create the file.
  run(engine->removeCustomProvider("builtin-archive-org"));
  run(engine->removeCustomProvider(builtIn[2].id));
  run(engine->setProviderEnabled("no-such-id", false));
  EXPECT_FALSE(file("search-providers.json")) << "nothing changed, nothing written";

  auto mine = custom("mine", "https://x.example/{query}");
  EXPECT_FALSE(run(engine->addCustomProvider(mine, std::string("   "))));
  EXPECT_FALSE(run(engine->allProviders()).back().hasAPIKeySecret) << "a blank key stores nothing";
  run(engine->setProviderEnabled(builtIn[0].id, false));
  auto text = file("search-providers.json");
  ASSERT_TRUE(text);
  // The file format is pinned down to its bytes: a space on both sides of the colon and every
  // slash of the address written as \/.
  EXPECT_NE(text->find("\"endpointTemplate\" : \"https:\\/\\/x.example\\/{query}\""), std::string::npos) << *text;
  EXPECT_LT(text->find("\"defaultCategory\""), text->find("\"endpointTemplate\"")) << "keys sorted";

  // A restart keeps the choice and the custom provider after the catalogue's.
  auto restarted = run(makeEngine()->allProviders());
  // The catalogue is taken afresh at the start, so the off state can only come from the saved file
  // being merged over it.
  EXPECT_FALSE(restarted[0].isEnabled);
  EXPECT_EQ(restarted.back().id, "mine");
  EXPECT_EQ(restarted.size(), builtIn.size() + 1);

  run(engine->removeCustomProvider("mine"));
  run(engine->setAllProvidersEnabled(false));
  // The file lists the catalogue's providers as well as custom ones, so after mine is removed its
  // length equals that of the starting list.
  auto none = parseJSON(*file("search-providers.json"));
  EXPECT_EQ(none.size(), builtIn.size());
  for (const auto& p : none) EXPECT_FALSE(p["isEnabled"].get<bool>());
  // With no provider enabled and no plugin there is nothing to wait for, yet the stream still
  // gives an opening update and a complete one before it ends with an empty result.
  auto stream = run(engine->streamSearch({.query = "debian", .maxResultsPerProvider = 5}, std::nullopt, {}));
  auto first = run(stream.next());
  auto last = run(stream.next());
  ASSERT_TRUE(first && last);
  EXPECT_FALSE(first->isComplete);
  EXPECT_TRUE(last->isComplete);
  EXPECT_TRUE(last->items.empty());
  for (const auto& s : last->providerStatuses) EXPECT_EQ(s.phase, ProviderRunPhase::idle());
  EXPECT_FALSE(run(stream.next()));
}

TEST_F(DynamicSearchEngineStateTests, HistoryIsCompactCaseFoldedAndSixteenLong) {
  auto engine = makeEngine();
  run(engine->recordSearchQuery("ubuntu"));
  // Trimmed and compared without regard to case, this equals the first entry and replaces it, and
  // the newest spelling is the one kept. The single character recorded next is too short to be
  // stored.
  run(engine->recordSearchQuery("  Ubuntu \n"));
  run(engine->recordSearchQuery("x"));
  EXPECT_EQ(run(engine->searchHistory()), (std::vector<std::string>{"Ubuntu"}));
  run(engine->recordSearchQuery("a/b"));
  // Newest first, without spaces between the elements, and with the slash escaped as in the
  // provider file.
  EXPECT_EQ(file("search-history.json"), R"(["a\/b","Ubuntu"])");
  // Sixteen new queries on top of the two stored make eighteen, so the two oldest, Ubuntu and a/b,
  // fall out and query 0 becomes the last.
  for (int i = 0; i < 16; ++i) run(engine->recordSearchQuery("query " + std::to_string(i)));
  auto history = run(engine->searchHistory());
  ASSERT_EQ(history.size(), 16u);
  EXPECT_EQ(history.front(), "query 15");
  EXPECT_EQ(history.back(), "query 0");
  EXPECT_EQ(run(makeEngine()->searchHistory()), history);
  run(engine->clearSearchHistory());
  // Clearing writes an empty list instead of deleting the file.
  EXPECT_EQ(file("search-history.json"), "[]");
}

// A hand-edited history with entries that are no text keeps its other entries.
TEST_F(DynamicSearchEngineStateTests, HistoryEntriesThatAreNoTextAreLeftOutAlone) {
  struct Case {
    const char* stored;
    std::vector<std::string> read;
  };
  // The first list has six entries of which two are strings, and those two survive in order. When
  // the whole text is not a list, or breaks off in the middle, the history is empty and the engine
  // still starts.
  const std::vector<Case> cases = {
      {R"(["ubuntu",42,"debian",null,{"q":"x"},["y"]])", {"ubuntu", "debian"}},
      {R"(["only"])", {"only"}},
      {R"({"not":"a list"})", {}},
      {R"(["cut)", {}},
  };
  // Each round overwrites the file and makes a new engine, because the history has to be read from
  // disk again.
  for (const auto& c : cases) {
    createDirectories(base);
    writeFileAtomically(base / "search-history.json", c.stored);
    EXPECT_EQ(run(makeEngine()->searchHistory()), c.read) << c.stored;
  }
}

TEST_F(DynamicSearchEngineStateTests, AnEmptyDocumentChangesOnlyTheRecord) {
  auto engine = makeEngine();
  auto before = run(engine->discoverCatalogState());
  DiscoverCatalogSyncMeta meta{.sourceURL = "http://c.example/", .catalogVersion = "x",
                               .origin = DiscoverCatalogOrigin::remote};
  // Providers, items, topics and trackers missing from the document count as not supplied, not as
  // emptied, so what the engine holds stays. The sync record is replaced all the same.
  run(engine->applyRemoteCatalogDocument({}, meta));
  auto after = run(engine->discoverCatalogState());
  EXPECT_EQ(after.meta, meta);
  EXPECT_EQ(after.items, before.items);
  EXPECT_EQ(after.topics, before.topics);
  EXPECT_EQ(after.publicTrackers, before.publicTrackers);
  EXPECT_FALSE(file("search-providers.json"));
}

// Adds a local web server and a cached catalogue with four providers to the state fixture. Three
// of them are enabled (feed-a, feed-b and broken), and the update counts in the tests are built on
// that three.
class DynamicSearchEngineSearchTests : public DynamicSearchEngineStateTests {
 protected:
  void SetUp() override {
    // Only two of the three titles hold the word debian, so a row count of 3 shows that it was
    // taken before any matching.
    server.write("feed-a.xml", feed({"Debian 12 netinst", "Debian 11", "Ubuntu 24.04"}));
    server.write("feed-b.xml", feed({"Debian 12 DVD"}));
    server.write("api.json", R"([{"name":"Debian JSON","magnet":"magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567","seeders":3}])");
    // Catalogue providers on nginx: two feeds, one failing, one disabled.
    const auto entry = [&](const std::string& id, const std::string& target, bool enabled = true) {
      // The JSON is joined from plain strings without escaping, so ids and targets must be free of
      // quotes and backslashes. The id serves as the name too.
      return R"({"id":")" + id + R"(","name":")" + id + R"(","kind":"rssFeed","endpointTemplate":")" +
             server.url(target) + R"(","defaultEnabled":)" + (enabled ? "true" : "false") + "}";
    };
    createDirectories(base);
    // Must be written before a test makes its engine. The document has no items, so a blank query
    // here is answered from the built-in curated rows.
    writeFileAtomically(base / "discover-catalog.json",
                        R"({"providers":[)" + entry("feed-a", "/feed-a.xml?q={query}") + "," +
                            entry("feed-b", "/feed-b.xml?q={query}") + "," + entry("broken", "/fail500?q={query}") +
                            "," + entry("off", "/off.xml?q={query}", false) + "]}");
  }
  // Returns when next() gives an empty result, which makes it a way to wait for the end of a
  // search before looking at the server's requests.
  std::vector<SearchStreamUpdate> drain(SearchUpdateStream& stream) {
    std::vector<SearchStreamUpdate> updates;
    while (auto update = run(stream.next())) updates.push_back(std::move(*update));
    return updates;
  }
  // The last request to the keyed answer.
  std::string lastKeyed() {
    std::string last;
    for (const auto& r : server.requests()) {
      if (r.target.starts_with("/keyed.json")) last = r.target;
    }
    return last;
  }
  // The reference points into the update, so the update has to outlive it. An unknown id throws,
  // which fails the test with the id in the message.
  static const ProviderSearchStatus& status(const SearchStreamUpdate& update, const std::string& id) {
    for (const auto& s : update.providerStatuses) {
      if (s.id == id) return s;
    }
    throw std::runtime_error("no status " + id);
  }

  // A member and not a static, so every test gets its own server and can count requests from zero.
  test::CatalogServer server;
};

TEST_F(DynamicSearchEngineSearchTests, OneUpdatePerAnswerBetweenTheFirstAndTheFinal) {
  auto engine = makeEngine();
  ExternalPluginSearchTarget target{.id = "plugin-t", .name = "Target",
                                    .execute = [](std::string query, std::optional<TorrentCategory>, std::int64_t limit)
                                        -> Task<std::vector<DiscoverTorrentItem>> {
                                      // The query and the limit are written into the title so that
                                      // the test can see what the plugin was handed: "debian from
                                      // plugin 7" proves the trimmed query and the per-provider
                                      // limit.
                                      co_return std::vector{DiscoverTorrentItem(
                                          {.id = "plugin-t-1", .title = query + " from plugin " + std::to_string(limit),
                                           .downloadURL = "https://p.example/1.torrent"})};
                                    }};
  auto stream = run(engine->streamSearch({.query = "  debian ", .maxResultsPerProvider = 7}, std::nullopt, {target}));
  auto updates = drain(stream);
  // Three enabled providers and one plugin give an update each, plus the opening and the final
  // one: 6. The failing provider still counts, the disabled one does not.
  ASSERT_EQ(updates.size(), 3u + 1u + 2u) << "N + T + 2";
  // The opening update is sent before any answer is in, so whatever will run is shown as searching
  // and the disabled provider as idle.
  EXPECT_EQ(status(updates[0], "feed-a").phase, ProviderRunPhase::searching());
  EXPECT_EQ(status(updates[0], "off").phase, ProviderRunPhase::idle());
  EXPECT_EQ(status(updates[0], "plugin-t").phase, ProviderRunPhase::searching());
  for (std::size_t i = 0; i + 1 < updates.size(); ++i) EXPECT_FALSE(updates[i].isComplete);
  const auto& last = updates.back();
  EXPECT_TRUE(last.isComplete);
  EXPECT_EQ(last.query, "debian");
  // An error ends up in the status of its own provider; the search goes on and still delivers the
  // rows of the others.
  EXPECT_EQ(status(last, "broken").phase, ProviderRunPhase::failed("Tracker error: HTTP 500"));
  // get_if gives null if the phase is not Done. The pointer leads into updates, which stays alive
  // to the end of the test.
  auto done = std::get_if<ProviderRunPhase::Done>(&status(last, "feed-a").phase.value);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->count, 3) << "rows the source returned, before ranking";
  EXPECT_GE(done->latencyMs, 1);
  EXPECT_EQ(status(last, "off").phase, ProviderRunPhase::idle());
  std::set<std::string> titles;
  for (const auto& item : last.items) titles.insert(item.title());
  EXPECT_TRUE(titles.contains("Debian 12 DVD"));
  EXPECT_TRUE(titles.contains("debian from plugin 7"));
  EXPECT_EQ(run(engine->searchHistory()), (std::vector<std::string>{"debian"}));
}

TEST_F(DynamicSearchEngineSearchTests, BlankAndOneCharacterQueries) {
  auto engine = makeEngine();
  // White space alone trims to nothing, so no provider is asked and the single update is already
  // the complete one.
  auto blank = run(engine->streamSearch({.query = " \n "}, std::nullopt, {}));
  auto updates = drain(blank);
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_TRUE(updates[0].isComplete);
  EXPECT_EQ(updates[0].items.size(), 20u) << "the built-in curated rows";
  for (const auto& s : updates[0].providerStatuses) EXPECT_EQ(s.phase, ProviderRunPhase::idle()) << s.id;
  EXPECT_TRUE(server.requests().empty());

  auto one = run(engine->streamSearch({.query = "d"}, std::nullopt, {}));
  // One character is enough to search, giving three providers plus two updates, but too short for
  // the history, which stays empty.
  EXPECT_EQ(drain(one).size(), 3u + 2u);
  EXPECT_TRUE(run(engine->searchHistory()).empty());
}

TEST_F(DynamicSearchEngineSearchTests, DroppingTheStreamEndsTheSearch) {
  // A listener that never accepts: the provider's request hangs until its time-out.
  asio::io_context io;
  // Port 0 lets the system pick a free port. The system itself completes connections to a
  // listening socket, so the request connects and then waits for an answer. The acceptor must stay
  // open until the end, or the connection would fail early.
  asio::ip::tcp::acceptor hung(io, {asio::ip::make_address("127.0.0.1"), 0});
  auto engine = makeEngine();
  run(engine->addCustomProvider(custom("hung", "http://127.0.0.1:" + std::to_string(hung.local_endpoint().port()) +
                                                   "/?q={query}"),
                                std::nullopt));
  auto stream = run(engine->streamSearch({.query = "debian"}, std::nullopt, {}));
  // Reading the opening update first makes sure that the search is under way when it is cancelled.
  ASSERT_TRUE(run(stream.next()));
  stream.cancel();
  // The reader is released at once, while the search behind it may take a little longer to wind
  // down. That is why the end is polled for below.
  EXPECT_FALSE(run(stream.next()));
  // The limit must stay below the request's own time-out; otherwise the test could pass without
  // the cancellation ever reaching the request.
  const auto deadline = std::chrono::steady_clock::now() + 8s;  // the hung request alone would take 12 s
  while (!stream.searchEnded() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(stream.searchEnded());
}

TEST_F(DynamicSearchEngineSearchTests, KeysInMemoryAndProviderTests) {
  server.write("keyed.json", R"([{"name":"Keyed","magnet":"magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567"}])");
  auto engine = makeEngine();
  auto json = custom("json", server.url("/keyed.json?q={query}&apikey={apikey}"), SearchProviderKind::jsonAPI);
  // The key is trimmed, and its & and + are percent-encoded in the address, giving a%26b%2Bc. The
  // result tests false here although the key is kept, as the next line shows.
  EXPECT_FALSE(run(engine->addCustomProvider(json, std::string(" a&b+c \n"))));
  EXPECT_TRUE(run(engine->allProviders()).back().hasAPIKeySecret);
  auto stream = run(engine->streamSearch({.query = "keyed"}, std::nullopt, {}));
  drain(stream);
  bool sawKey = false;
  // The providers run side by side, so the keyed request can be at any place in the list and all
  // of it is searched.
  for (const auto& r : server.requests()) sawKey |= r.target == "/keyed.json?q=keyed&apikey=a%26b%2Bc";
  EXPECT_TRUE(sawKey);

  auto stored = run(engine->allProviders()).back();
  // No key is passed in, so the one in the request below has to come from the engine's memory,
  // found through the stored provider.
  auto tested = run(engine->testProvider(stored, "keyed", std::nullopt, std::nullopt));
  EXPECT_TRUE(tested.success);
  ASSERT_TRUE(tested.latencyMs);
  // The latency differs from run to run, so the expected text is built from the measured value.
  EXPECT_EQ(tested.summary, "Custom: 1 result(s) for 'keyed' (" + std::to_string(*tested.latencyMs) + " ms)");
  EXPECT_EQ(lastKeyed(), "/keyed.json?q=keyed&apikey=a%26b%2Bc");

  // A catalogue provider that takes the id is never handed the user's key.
  auto unflagged = stored;
  unflagged.hasAPIKeySecret = false;
  unflagged.isRemoteSynced = true;
  run(engine->testProvider(unflagged, "keyed", std::nullopt, std::nullopt));
  EXPECT_EQ(lastKeyed().find("a%26b"), std::string::npos) << lastKeyed();
  // Four requests from the search (feed-a, feed-b, broken and the keyed one) and one from each of
  // the two provider tests make 6.
  EXPECT_EQ(server.requests().size(), 6u) << "the test still asked";

  auto failing = custom("f", server.url("/fail500?q={query}"));
  // The provider was never added to the engine: a test works on the description it is given, with
  // the key handed in beside it.
  auto failed = run(engine->testProvider(failing, "x", std::string("k"), std::nullopt));
  EXPECT_FALSE(failed.success);
  EXPECT_EQ(failed.summary, "Tracker error: HTTP 500");
  EXPECT_FALSE(failed.latencyMs);

  // The key was for this process only.
  auto restarted = makeEngine();
  // The flag is saved with the provider while the key is not, so a new engine lists the provider
  // as having a key but sends none.
  EXPECT_TRUE(run(restarted->allProviders()).back().hasAPIKeySecret);
  auto again = run(restarted->streamSearch({.query = "keyed"}, std::nullopt, {}));
  drain(again);
  EXPECT_EQ(lastKeyed().find("a%26b"), std::string::npos) << lastKeyed();
}

}  // namespace
}  // namespace zarn
