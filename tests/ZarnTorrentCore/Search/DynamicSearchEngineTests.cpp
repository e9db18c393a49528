// Provider execution against nginx on loopback: the URL each kind sends, the caps, the
// feed cache on a hand-driven clock, and the local steps (tokens, matching, encoding).

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "ZarnKit/Runtime/BlockingPool.h"
#include "ZarnKit/Runtime/Clock.h"
#include "ZarnTorrentCore/Metadata/TorrentError.h"
#include "ZarnTorrentCore/Search/DynamicSearchEngine.h"
#include "ZarnTorrentCore/Search/HTMLLinkScraper.h"
#include "tests/ZarnTorrentCore/Search/SearchAnswerServer.h"
#include "tests/support/TorrentErrorSupport.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using Rows = std::vector<DiscoverTorrentItem>;

// All providers made here share the id prov, and cached feeds are filed under the provider's id. A
// test that needs an entry of its own has to change the id.
DynamicSearchProvider provider(SearchProviderKind kind, std::string endpoint,
                               TorrentCategory category = TorrentCategory::general) {
  return {.id = "prov", .name = "Provider", .kind = kind, .endpointTemplate = std::move(endpoint),
          .defaultCategory = category};
}

std::vector<std::string> titles(const Rows& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) out.push_back(row.title());
  return out;
}

// Errors of another kind or type get a prefix, so they cannot pass for the expected tracker error
// even when their text is the same.
std::string trackerErrorText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const TorrentError& e) {
    return e.kind() == TorrentError::Kind::trackerError ? e.errorDescription() : "other: " + e.errorDescription();
  } catch (const std::exception& e) {
    return std::string("non-torrent error: ") + e.what();
  }
}

// The server is shared by the whole suite, while clock, cache and curated rows are new for each
// test. Request counts therefore carry over between tests, but cached feeds do not.
class DynamicSearchEngineTests : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::useUTCSystemZone();
    server_ = new test::SearchAnswerServer();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  Rows run(const DynamicSearchProvider& p, const std::string& query, std::int64_t limit = 30,
           std::optional<std::string> apiKey = std::nullopt, std::optional<TorrentCategory> category = std::nullopt) {
    // Everything outside the provider is passed in: the cache on the manual clock, and the
    // loopback server in place of the Internet Archive's address, so that no request leaves the
    // machine.
    ProviderExecutionContext context{.feedCache = cache.get(), .archiveBase = server_->base()};
    return test::runAwaitable(DynamicSearchEngine::executeProvider(p, query, category, limit, std::move(apiKey),
                                                                   std::nullopt, curated, context));
  }
  // Gives back a text in either case, so a call that unexpectedly succeeds shows up as "no
  // failure" in the comparison.
  std::string failure(const DynamicSearchProvider& p, const std::string& query = "x") {
    try {
      run(p, query);
    } catch (...) {
      return trackerErrorText(std::current_exception());
    }
    return "no failure";
  }
  std::string url(const std::string& target) const { return server_->url(target); }

  static test::SearchAnswerServer* server_;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  // Declared after clock because it is built with it; advancing the clock is what makes entries
  // expire, without any waiting.
  std::unique_ptr<SearchFeedCache> cache = std::make_unique<SearchFeedCache>(blockingPool().get_executor(), clock);
  Rows curated = TorrentDiscoveryService::curatedCatalog();
};

test::SearchAnswerServer* DynamicSearchEngineTests::server_ = nullptr;

TEST_F(DynamicSearchEngineTests, EachKindSendsItsURLForm) {
  using K = SearchProviderKind;
  struct Case {
    K kind;
    std::string endpoint;
    std::optional<std::string> apiKey;
    std::string expectedTarget;
    std::size_t expectedRows;
  };
  const std::string q = "AT%26T%20C%2B%2B";  // "&" and "+" stay data
  // The Torznab rows show when parts are appended: t and q if the template has no {query}, and the
  // key unless an apikey parameter is there already in any letter case, so abc wins over other. In
  // the JSON form a missing key leaves {apikey} standing as it is.
  const std::vector<Case> cases = {
      {K::torznab, "/torznab.xml?t=search&q={query}", std::nullopt, "/torznab.xml?t=search&q=" + q, 3},
      {K::torznab, "/api", "k&y+1", "/api?t=search&q=" + q + "&apikey=k%26y%2B1", 3},
      {K::torznab, "/api?APIKEY=abc", "other", "/api?APIKEY=abc&t=search&q=" + q, 3},
      {K::torznab, "/api?t=search&q={query}", "key", "/api?t=search&q=" + q + "&apikey=key", 3},
      {K::rssFeed, "/rss.xml?s={query}", std::nullopt, "/rss.xml?s=" + q, 3},
      {K::rssFeed, "/atom.xml?s={query}", std::nullopt, "/atom.xml?s=" + q, 3},
      {K::kiwixOPDS, "/kiwix.xml?q={query}&count=25", std::nullopt, "/kiwix.xml?q=" + q + "&count=25", 3},
      {K::jsonAPI, "/search.json?q={query}&key={apikey}", "s3&cret", "/search.json?q=" + q + "&key=s3%26cret", 2},
      {K::jsonAPI, "/search.json?q={query}&key={apikey}", std::nullopt, "/search.json?q=" + q + "&key={apikey}", 2},
      {K::htmlMagnetScraper, "/page.html?q={query}", std::nullopt, "/page.html?q=" + q, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    auto rows = run(provider(c.kind, url(c.endpoint)), "AT&T C++", 30, c.apiKey);
    // Compares the target as the server received it, still encoded. A decoded comparison would
    // hide an & in the query that had become a separator.
    EXPECT_EQ(server_->lastRequest(), c.expectedTarget);
    EXPECT_EQ(rows.size(), c.expectedRows);
    for (const auto& row : rows) EXPECT_EQ(row.sourceID(), "prov");
  }
}

TEST_F(DynamicSearchEngineTests, FeedsWithAQueryAreNotMatchedLocallyButAcademicOnesAre) {
  // The feed also has an Ubuntu row that does not match, so three rows mean that no local filter
  // ran.
  auto rss = run(provider(SearchProviderKind::rssFeed, url("/rss.xml?q={query}")), "debian 12");
  EXPECT_EQ(rss.size(), 3u) << "the server did the searching";
  // Academic feeds are filtered after the fetch even though the template has {query}. The double
  // space must not yield an empty token, and case is ignored.
  auto academic = run(provider(SearchProviderKind::academicTorrents, url("/academic.xml?q={query}")), "Debian  12");
  EXPECT_EQ(titles(academic), (std::vector<std::string>{"Debian 12 netinst amd64"}));
  // The provider was made with the general category, so documents cannot have come from its
  // default.
  EXPECT_EQ(academic[0].category(), TorrentCategory::documents);
}

TEST_F(DynamicSearchEngineTests, HTMLIsReadAsLatin1WithTheFetchedURLAsBase) {
  auto rows = run(provider(SearchProviderKind::htmlMagnetScraper, url("/page.html?q={query}")), "x");
  ASSERT_EQ(rows.size(), 2u);
  std::vector<std::string> links{rows[0].downloadURL(), rows[1].downloadURL()};
  // The page's link is resolved against the address it was fetched from. The search goes through
  // both links because their order is not fixed here.
  EXPECT_NE(std::find(links.begin(), links.end(), url("/files/Debian-12.torrent")), links.end());
  for (const auto& row : rows) {
    if (row.isMagnet()) {
      // The accented letter, one byte in Latin-1, must arrive as the two UTF-8 bytes c3 a9.
      EXPECT_NE(row.title().find("Caf\xc3\xa9"), std::string::npos) << row.title();
    }
  }
}

TEST_F(DynamicSearchEngineTests, LimitsCutRowsInParserOrderExceptForTheCuratedKind) {
  auto feed = provider(SearchProviderKind::torznab, url("/torznab.xml?q={query}"));
  EXPECT_EQ(run(feed, "x", 2).size(), 2u);
  EXPECT_EQ(run(feed, "x", 0).size(), 0u);
  // A limit of 1 must give the row that also comes first under a limit of 3, so the cut is made in
  // the parser's order and nothing is sorted after it.
  EXPECT_EQ(titles(run(feed, "x", 1)), std::vector<std::string>{titles(run(feed, "x", 3))[0]});
  auto curatedProvider = provider(SearchProviderKind::curatedOpenSource, "local://curated");
  // The curated list ignores the limit: 20 rows under a limit of 5, and two matches below under a
  // limit of 1.
  EXPECT_EQ(run(curatedProvider, "", 5).size(), 20u);
  auto lts = run(curatedProvider, "ubuntu LTS", 1);
  EXPECT_EQ(titles(lts), (std::vector<std::string>{"Ubuntu 24.04.2 LTS Desktop (amd64) ISO",
                                                  "Ubuntu 24.04.2 LTS Live Server (ARM64 / Apple Silicon) ISO"}));
  // Every token has to match. Rows for ARM64 and iso exist, but none of them also has game, so
  // nothing is left.
  EXPECT_EQ(run(curatedProvider, "ARM64 iso game").size(), 0u);
  EXPECT_EQ(titles(run(curatedProvider, "nasa documentary")).size(), 1u) << "badges count";
  // A plugin provider gives no rows on this path and raises no error.
  EXPECT_TRUE(run(provider(SearchProviderKind::pluginEngine, url("/api")), "x").empty());
}

// A page of thousands of links is scraped only as far as its rows are used: to the
// limit when the page answers one query, to a fixed bound when it is kept for later ones.
TEST_F(DynamicSearchEngineTests, ScrapingStopsAtTheLimitOrAtTheBoundOfAKeptPage) {
  auto templated = provider(SearchProviderKind::htmlMagnetScraper, url("/many-links.html?q={query}"));
  const auto rows = run(templated, "x", 7);
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_TRUE(rows[1].isMagnet());
  // Two rows come before file_0 on the page, so file_n is at index n + 2, and a limit of 7 ends
  // with file_4 at index 6.
  EXPECT_EQ(rows[2].downloadURL(), url("/t/file_0.torrent"));
  EXPECT_EQ(rows[6].downloadURL(), url("/t/file_4.torrent"));

  auto kept = provider(SearchProviderKind::htmlMagnetScraper, url("/many-links.html"));
  // The id becomes part of the cache key that is looked up below, dynamic-html-kept-page.
  kept.id = "kept-page";
  // Without {query} the page is fetched once, kept, and matched locally. Only rows within the
  // bound are kept, so a later link is not found even if it matches.
  EXPECT_EQ(titles(run(kept, "file 5999")), std::vector<std::string>{}) << "past the bound";
  EXPECT_EQ(titles(run(kept, "file 4997")), std::vector<std::string>{"file 4997"});
  const auto cached = test::runAwaitable(cache->cachedItems("dynamic-html-kept-page"));
  ASSERT_TRUE(cached.has_value());
  EXPECT_EQ(cached->size(), SearchResultParser::wholePageRowLimit);
  // file_4997 sits at index 4999, so 5000 rows are kept and this is the last of them.
  EXPECT_EQ(cached->back().downloadURL(), url("/t/file_4997.torrent"));
}

TEST_F(DynamicSearchEngineTests, AQueryLessFeedIsFetchedOncePerLifetime) {
  // The last number is the lifetime in seconds that the test expects for the kind. The Linux
  // tracker feed is kept like the others although its template has a {query}.
  for (auto [kind, path, ttl] : {std::tuple{SearchProviderKind::rssFeed, "/feed.xml", 300},
                                 {SearchProviderKind::linuxTracker, "/linuxtracker.xml?q={query}", 300},
                                 {SearchProviderKind::academicTorrents, "/academic.xml", 600}}) {
    SCOPED_TRACE(path);
    auto p = provider(kind, url(path));
    // A separate id per path gives each kind its own cache entry, so no round is served from the
    // feed of another.
    p.id = std::string("cached-") + path;
    // The server outlives the single test, so only the growth of the count says anything.
    const auto before = server_->count(path);
    EXPECT_EQ(run(p, "debian  12").size(), 1u);
    EXPECT_EQ(titles(run(p, "ubuntu")), (std::vector<std::string>{"Ubuntu 24.04 LTS 12GB"}));
    EXPECT_EQ(run(p, "").size(), 3u);
    EXPECT_EQ(server_->count(path), before + 1) << "one fetch serves every query";
    // One second before the expiry the feed is still served from the cache; at exactly the
    // lifetime it is fetched again. The read in between must not extend the lifetime, or the last
    // fetch would not happen.
    clock->advance(std::chrono::seconds(ttl - 1));
    run(p, "debian");
    EXPECT_EQ(server_->count(path), before + 1);
    clock->advance(1s);
    // Tokens match inside words: 12 is found in "Debian 12" and also in "12GB" of the Ubuntu
    // title, hence two rows.
    EXPECT_EQ(run(p, "12").size(), 2u);
    EXPECT_EQ(server_->count(path), before + 2) << "fetched again at the expiry";
  }
}

TEST_F(DynamicSearchEngineTests, AFailedFetchStoresNothing) {
  auto p = provider(SearchProviderKind::rssFeed, url("/fail503"));
  EXPECT_EQ(failure(p), "Tracker error: HTTP 503");
  // An empty entry left behind by a failure would answer later searches with nothing until it
  // expired.
  EXPECT_FALSE(test::runAwaitable(cache->cachedItems("dynamic-rss-prov")));
  EXPECT_EQ(failure(provider(SearchProviderKind::torznab, url("/fail500?q={query}"))), "Tracker error: HTTP 500");
  EXPECT_EQ(failure(provider(SearchProviderKind::torznab, url("/missing.xml?q={query}"))), "Tracker error: HTTP 404");
}

TEST_F(DynamicSearchEngineTests, BodiesAreCappedWhileTheyStream) {
  using K = SearchProviderKind;
  const std::string over = "Tracker error: Search response exceeded size limit";
  // The limit is inclusive: a body of exactly the allowed size is read and simply holds no rows,
  // while a longer one is an error and not a shortened result.
  EXPECT_TRUE(run(provider(K::torznab, url("/cap/exact10?q={query}")), "x").empty()) << "exactly the cap passes";
  EXPECT_EQ(failure(provider(K::torznab, url("/cap/over10?q={query}"))), over);
  EXPECT_EQ(failure(provider(K::jsonAPI, url("/cap/over10?q={query}"))), over);
  EXPECT_EQ(failure(provider(K::htmlMagnetScraper, url("/cap/huge"))), over);
  EXPECT_TRUE(run(provider(K::academicTorrents, url("/cap/exact12?q={query}")), "x").empty());
  EXPECT_EQ(failure(provider(K::academicTorrents, url("/cap/over12?q={query}"))), over);
  // The same body passed for the academic feed above, so the larger cap depends on the provider's
  // kind.
  EXPECT_EQ(failure(provider(K::kiwixOPDS, url("/cap/exact12?q={query}"))), over) << "12 MiB is for academic feeds";
}

TEST_F(DynamicSearchEngineTests, FetchDataTrimsAndRefusesWhatIsNoURL) {
  // Spaces, tabs and line breaks around an address are removed before it is read, so a pasted one
  // still works.
  auto body = test::runAwaitable(
      DynamicSearchEngine::fetchData(" \n" + url("/search.json") + "\t\r\n", std::nullopt, 12, 1000));
  EXPECT_EQ(body.front(), '[');
  EXPECT_EQ(failure(provider(SearchProviderKind::torznab, "")), "Tracker error: Invalid search provider URL");
  EXPECT_EQ(failure(provider(SearchProviderKind::rssFeed, "not a url {query}")),
            "Tracker error: Invalid search provider URL");
  // This address can be read as a URL, so it gets past the first check and is refused for its
  // scheme, with a message of its own.
  EXPECT_EQ(failure(provider(SearchProviderKind::rssFeed, "ftp://127.0.0.1/{query}")),
            "Tracker error: Only http:// and https:// URLs are allowed");
}

TEST_F(DynamicSearchEngineTests, InternetArchiveProvidersSearchTheInjectedBase) {
  auto scoped = provider(SearchProviderKind::internetArchive, "archive://scope?mediatype=audio%20OR%20etree&q={query}",
                         TorrentCategory::music);
  // The request asks for movies, but the provider's own category, music, is not general and
  // therefore wins.
  auto rows = run(scoped, "ubuntu", 7, std::nullopt, TorrentCategory::movies);
  ASSERT_EQ(rows.size(), 2u);
  // The row's id is made of the provider's id, the text -ia- and the archive's identifier.
  EXPECT_EQ(rows[0].id(), "prov-ia-first");
  EXPECT_EQ(rows[0].category(), TorrentCategory::music);
  EXPECT_EQ(rows[0].downloadURL(), url("/download/first/first_archive.torrent"));
  const auto target = server_->lastRequest();
  // Decoded, the search reads (ubuntu) AND format:("Archive BitTorrent") AND mediatype:(audio OR
  // etree). The %20 in the template is decoded first and then encoded anew as part of the whole
  // expression; encoding it twice would give %2520.
  EXPECT_TRUE(target.starts_with("/advancedsearch.php?q=%28ubuntu%29%20AND%20format%3A%28%22Archive%20BitTorrent%22%29"
                                 "%20AND%20mediatype%3A%28audio%20OR%20etree%29&"))
      << target;
  EXPECT_NE(target.find("&rows=7&"), std::string::npos) << target;
  EXPECT_EQ(run(provider(SearchProviderKind::internetArchive, "https://archive.org/advancedsearch.php?q={query}"),
                "   ").size(),
            20u)
      << "a blank query answers the curated list";
}

TEST(DynamicSearchEngineStepTests, TokensSplitOnlyAtSpaces) {
  EXPECT_EQ(DynamicSearchEngine::queryTokens("Linux  ISO"), (std::vector<std::string>{"linux", "iso"}));
  // A tab is not a separator, so the two letters stay one token.
  EXPECT_EQ(DynamicSearchEngine::queryTokens("a\tb"), (std::vector<std::string>{"a\tb"}));
  EXPECT_TRUE(DynamicSearchEngine::queryTokens("   ").empty());
  EXPECT_TRUE(DynamicSearchEngine::queryTokens("").empty());
  // Lowering covers letters outside ASCII too.
  EXPECT_EQ(DynamicSearchEngine::queryTokens("ÇAY"), (std::vector<std::string>{"çay"}));
}

TEST(DynamicSearchEngineStepTests, URLRules) {
  // Each {query} is replaced, and the slash is encoded so that it cannot add a path segment.
  EXPECT_EQ(DynamicSearchEngine::substituteQuery("https://x/{query}/{query}", "a b/c"), "https://x/a%20b%2Fc/a%20b%2Fc");
  EXPECT_EQ(DynamicSearchEngine::substituteQuery("https://x/feed", "a"), "https://x/feed");
  EXPECT_EQ(DynamicSearchEngine::torznabURL("https://x/api", "q", std::nullopt), "https://x/api?t=search&q=q");
  // An empty key is treated like none; otherwise the address would end in an apikey parameter
  // without a value.
  EXPECT_EQ(DynamicSearchEngine::torznabURL("https://x/api", "q", std::string()), "https://x/api?t=search&q=q");
  // The name is found whatever its letter case, so the key in the template stays and k is not
  // added.
  EXPECT_EQ(DynamicSearchEngine::torznabURL("https://x/api?ApiKey=1", "q", "k"), "https://x/api?ApiKey=1&t=search&q=q");
  EXPECT_EQ(DynamicSearchEngine::jsonAPIURL("https://x/{apikey}/{apikey}?q={query}", "é", "a b"),
            "https://x/a%20b/a%20b?q=%C3%A9");
  auto mapping = DynamicSearchEngine::defaultJSONMapping();
  EXPECT_EQ(mapping.itemsPath, "");
  EXPECT_EQ(mapping.downloadURLKey, "magnet");
  EXPECT_EQ(mapping.dateKey, "added");
}

TEST(DynamicSearchEngineStepTests, ArchiveScopes) {
  auto p = provider(SearchProviderKind::internetArchive, "ARCHIVE://scope?collection=librivoxaudio&mediatype=software"
                                                         "&mediatype=movies&q={query}",
                    TorrentCategory::linuxISO);
  auto scope = DynamicSearchEngine::internetArchiveScope(p, TorrentCategory::music);
  // The scheme is accepted in upper case, and of the two mediatype parameters the first one
  // counts.
  EXPECT_EQ(scope.mediaTypeFilter, "software") << "the first item of the name";
  EXPECT_EQ(scope.collectionFilter, "librivoxaudio");
  EXPECT_EQ(scope.category, TorrentCategory::linuxISO);
  p.defaultCategory = TorrentCategory::general;
  // General stands for no preference, so the category of the request takes its place; without one
  // the scope has no category, as the next line checks.
  EXPECT_EQ(DynamicSearchEngine::internetArchiveScope(p, TorrentCategory::music).category, TorrentCategory::music);
  EXPECT_FALSE(DynamicSearchEngine::internetArchiveScope(p, std::nullopt).category);
  p.endpointTemplate = "https://archive.org/advancedsearch.php?mediatype=movies&q={query}";
  p.defaultCategory = TorrentCategory::movies;
  EXPECT_EQ(DynamicSearchEngine::internetArchiveScope(p, TorrentCategory::music),
            (InternetArchiveScope{.mediaTypeFilter = std::nullopt, .collectionFilter = std::nullopt,
                                  .category = TorrentCategory::music}));
  // The letters zz are no hexadecimal digits, so the escape cannot be decoded.
  p.endpointTemplate = "archive://scope?mediatype=%zz";
  EXPECT_EQ(DynamicSearchEngine::internetArchiveScope(p, std::nullopt), InternetArchiveScope{})
      << "a template that does not read gives no filters and the request's category";
}

TEST(DynamicSearchEngineStepTests, ElapsedMillisecondsAreAtLeastOne) {
  ManualClock clock;
  auto start = clock.now();
  // No time has passed, yet the result is 1 and not 0.
  EXPECT_EQ(DynamicSearchEngine::elapsedMs(start, clock), 1);
  clock.advance(1999us);
  EXPECT_EQ(DynamicSearchEngine::elapsedMs(start, clock), 1);
  clock.advance(2500ms);
  // 1.999 ms and 2500 ms add up to 2501.999 ms, and the fraction is cut off, not rounded.
  EXPECT_EQ(DynamicSearchEngine::elapsedMs(start, clock), 2501);
}

}  // namespace
}  // namespace zarn
