/*
 * Checks the feed service in three stages: matching a rule against a title, parsing a document
 * into entries, and fetching one over HTTP. Small helpers wrap each stage so that the tables can
 * hold plain strings. One parsing test runs a separate Python parser over the same fixtures and
 * compares the entries, and it is skipped when that parser is not installed. The fetch tests share
 * one server for the whole suite, so its request log carries over from test to test.
 */
#include "ZarnTorrentCore/Search/RSSFeedService.h"

#include <gtest/gtest.h>

#include <chrono>

#include "ZarnKit/Foundation/JSON.h"
#include "tests/ZarnTorrentCore/Search/SearchAnswerServer.h"
#include "tests/support/TorrentErrorSupport.h"

namespace zarn {
namespace {

// The name is not read from the document: it is handed in and copied into the feedName of the
// entries.
std::vector<RSSFeedItem> feed(const std::string& xml, const std::string& name = "Feed") {
  return RSSFeedService::parse(asBytes(xml), name);
}

// The items are inserted as they are, so a test can pass markup that is incomplete or prefixed.
std::string rss(const std::string& items) {
  return "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>F</title>" + items + "</channel></rss>";
}

// Sets the title and the two patterns only; everything else in the rule and the entry keeps its
// default.
bool matches(const std::string& title, const std::string& include, const std::string& exclude) {
  RSSFeedRule rule;
  rule.includePattern = include;
  rule.excludePattern = exclude;
  RSSFeedItem item;
  item.title = title;
  return RSSFeedService::matchesRule(item, rule);
}

// A blank include accepts every title and a blank exclude rejects none. Patterns ignore letter
// case and may match anywhere, so "ubuntu" finds "Kubuntu" but "^ubuntu" does not. A pattern that
// does not compile is looked for as plain text: "[" matches "Title [draft]" and not "Title draft".
TEST(RSSFeedRuleMatchingTests, RuleTable) {
  struct Case {
    const char* title;
    const char* include;
    const char* exclude;
    bool expected;
  };
  const Case cases[] = {
      {"Anything at all", "", "", true},
      {"Anything at all", " \n\t", "  ", true},
      {"Ubuntu 24.04 Desktop", "ubuntu", "", true},
      {"Kubuntu 24.04", "^ubuntu", "", false},
      {"Kubuntu 24.04", "ubuntu", "", true},
      {"Kubuntu 24.04", "  ^kubuntu\n", "", true},  // trimmed before compiling
      {"Title [draft]", "[", "", true},              // does not compile: plain text
      {"Title draft", "[", "", false},
      {"Show S01E01 720p", "", "720p|480p", false},
      {"Show S01E01 1080p", "", "720p|480p", true},
      {"Show S01E01 720P", "show", "720p", false},  // both match: the exclude wins
      {"Show S01E01", "show", "[", true},           // plain-text exclude not contained
      {"Show [S01E01]", "show", "[", false},
      {"STRASSE Doku", "(", "", false},
      {"Stra\u00dfe ( Doku", "STRASSE (", "", true},  // unfolded text compared by full case folding
      {"Debian 12 DVD", "debian\\s+\\d+", "", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(matches(c.title, c.include, c.exclude), c.expected)
        << c.title << " / include " << c.include << " / exclude " << c.exclude;
  }
}

// Nested quantifiers backtrack exponentially on a near miss: ICU's limits end the match,
// and the entry is counted out whichever side the pattern is on.
TEST(RSSFeedRuleMatchingTests, CatastrophicPatternsEndAndCountAgainstTheEntry) {
  // The final "!" keeps "$" from matching, so the engine would try the ways to split 40 letters
  // into groups, about 2 to the power of 39.
  const std::string title = std::string(40, 'a') + "!";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(matches(title, "^(a+)+$", ""));
  // A finished search would find no match and let the entry through. A search that was cut short
  // must count as a hit for the exclude, which is why the result is false here as well.
  EXPECT_FALSE(matches(title, "", "^(a+)+$"));
  EXPECT_FALSE(matches(title, "", "^((a|aa)+)+$"));
  // A generous bound, meant to tell a stopped match from an endless one and not to measure speed.
  // The steady clock is not moved by changes to the system time.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60)) << "the limits must end the match";
  // The same pattern without the "!" matches at the first attempt, so the failures above come from
  // the limits and not from the pattern as such.
  EXPECT_TRUE(matches(std::string(40, 'a'), "^(a+)+$", "")) << "a quick match still counts";
}

TEST(RSSFeedParseTests, EntriesTheirLinksAndFields) {
  const auto items = feed(test::readSearchFixture("rss-feed.xml"), "Releases");
  ASSERT_EQ(items.size(), 3u);
  // Compares the whole entry in member order: id, title, link, magnet flag, date, size and feed
  // name.
  EXPECT_EQ(items[0], (RSSFeedItem{"debian-12.5-dvd", "Debian 12.5 DVD amd64",
                                   "https://releases.example/debian-12.5-dvd.torrent", false,
                                   "Sat, 10 Feb 2024 12:00:00 +0000", 123456, "Releases"}));
  EXPECT_EQ(items[1].title, "Ubuntu 24.04 Desktop");
  EXPECT_TRUE(items[1].isMagnet);
  EXPECT_EQ(items[1].id, items[1].downloadURL) << "no guid: the link";
  EXPECT_EQ(items[1].publishedDate, "Thu, 25 Apr 2024 08:30:00 GMT");
  // The page link is dropped, the audio enclosure replaces the .torrent link and drops the
  // podcast, and the CDATA title counts.
  EXPECT_EQ(items[2].title, "Fedora 40 <Workstation>");
  EXPECT_EQ(items[2].downloadURL, "https://releases.example/download/fedora-40");
  EXPECT_EQ(items[2].sizeBytes, std::nullopt) << "a length with a unit";
  EXPECT_EQ(items[2].publishedDate, std::nullopt);
}

TEST(RSSFeedParseTests, AtomLinksLengthsPrefixesAndBrokenDocuments) {
  const auto atom = [](const std::string& entry) {
    return feed("<feed xmlns=\"http://www.w3.org/2005/Atom\"><entry>" + entry + "</entry></feed>");
  };
  // Both orders are tried because the link with the torrent type has to win whether it comes
  // before or after the page link.
  for (const std::string order : {"ab", "ba"}) {
    const std::string torrent = "<link type=\"application/x-bittorrent\" href=\"https://a.example/download?id=1\"/>";
    const std::string page = "<link rel=\"alternate\" href=\"https://a.example/page\"/>";
    const auto items = atom("<title>T</title>" + (order == "ab" ? torrent + page : page + torrent));
    ASSERT_EQ(items.size(), 1u) << order;
    EXPECT_EQ(items[0].downloadURL, "https://a.example/download?id=1") << order;
  }
  // The magnet link wins over the page link, its scheme counts in any letter case, and the id
  // loses its surrounding blanks.
  const auto magnet = atom("<title>M</title><link href=\"https://a.example/page\"/><link href=\"MAGNET:?xt=x\"/>"
                           "<id> urn:1 </id><published>2024-01-01</published>\n<updated>2024-01-02</updated>");
  ASSERT_EQ(magnet.size(), 1u);
  EXPECT_TRUE(magnet[0].isMagnet);
  EXPECT_EQ(magnet[0].id, "urn:1");
  EXPECT_EQ(magnet[0].publishedDate, "2024-01-01\n2024-01-02") << "both date texts, in order";

  // A size is kept only if the length is a whole number above zero that fits the type; the last
  // case has 20 digits and is too large for 64 bits. The entry itself stays, just without a size.
  for (const char* length : {"0", "-5", "12 MB", "99999999999999999999"}) {
    const auto items = feed(rss(std::string("<item><title>x</title><enclosure url=\"https://a/x.torrent\" length=\"") +
                                length + "\"/></item>"));
    ASSERT_EQ(items.size(), 1u) << length;
    EXPECT_EQ(items[0].sizeBytes, std::nullopt) << length;
  }
  // A leading plus sign is accepted.
  EXPECT_EQ(feed(rss("<item><title>x</title><enclosure url=\"https://a/x.torrent\" length=\"+42\"/></item>"))[0].sizeBytes,
            42);
  // A prefixed element is not the plain one.
  EXPECT_TRUE(feed(rss("<item xmlns:torrent=\"urn:t\"><title>x</title><torrent:link>https://a/x.torrent</torrent:link>"
                       "</item>"))
                  .empty());
  // A document that breaks off keeps the entries already complete.
  const auto cut = feed(test::readSearchFixture("rss-cutoff.xml"));
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_EQ(cut[1].title, "Second <item>");
  // Text that is not XML gives an empty list, not an exception.
  EXPECT_TRUE(feed("not xml at all").empty());
}

// Feedparser reads the same bytes on its own: every entry kept must be one of its
// entries, with its title, its first enclosure (else its link), its id and its date text.
TEST(RSSFeedParseTests, AgreesWithFeedparser) {
  const std::string script = ::zarn::test::sourceDir() + "/tests/support/peers/feedparser-dump.py";
  // Only the import is tried, so a machine without the module skips the test, while a failure of
  // the script itself still fails it below.
  const auto probe = test::runProgram({"/usr/bin/python3", "-c", "import feedparser"});
  if (probe.exitCode != 0) GTEST_SKIP() << "python3-feedparser is not installed (scripts/setup)";
  for (const char* name : {"rss-feed.xml", "rss-cutoff.xml", "rss-windows1252.xml", "torznab.xml"}) {
    SCOPED_TRACE(name);
    const auto items = feed(test::readSearchFixture(name));
    const auto result = test::runProgram({"/usr/bin/python3", script, test::searchFixture(name).string()});
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    std::vector<Json> entries;
    // The script prints one JSON value per line. If the last line has no line break, find returns
    // npos, substr takes the rest, and start is set to the end so that the loop stops.
    for (std::size_t start = 0; start < result.output.size();) {
      const auto end = result.output.find('\n', start);
      entries.push_back(parseJSON(result.output.substr(start, end - start)));
      start = end == std::string::npos ? result.output.size() : end + 1;
    }
    entries.pop_back();  // the summary line
    // Without this the loop below would pass on an empty list and compare nothing.
    EXPECT_FALSE(items.empty());
    for (const auto& item : items) {
      // Entries are paired by title, so the titles within a fixture have to differ. The comparison
      // runs one way: an entry that only feedparser reports is not noticed.
      const auto entry = std::find_if(entries.begin(), entries.end(),
                                      [&](const Json& e) { return e["title"].get<std::string>() == item.title; });
      ASSERT_NE(entry, entries.end()) << item.title;
      const auto& enclosures = (*entry)["enclosures"];
      EXPECT_EQ(item.downloadURL,
                enclosures.empty() ? (*entry)["link"].get<std::string>() : enclosures[0].get<std::string>());
      // The script writes an empty string for a missing id or date. The service uses the link in
      // place of the id and leaves the date absent.
      const auto id = (*entry)["id"].get<std::string>();
      EXPECT_EQ(item.id, id.empty() ? item.downloadURL : id);
      const auto published = (*entry)["published"].get<std::string>();
      EXPECT_EQ(item.publishedDate, published.empty() ? std::nullopt : std::optional<std::string>(published));
    }
  }
}

// Starts the server once for all tests of the suite. The helpers are static, so the lambdas below
// can call them without capturing the fixture.
class RSSFeedFetchTests : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new test::SearchAnswerServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  // Waits for the coroutine to end and lets its exception through, which the failure test relies
  // on.
  static std::vector<RSSFeedItem> fetch(const std::string& url) {
    return test::runAwaitable(RSSFeedService::fetchAndParse(url, "Rule", std::nullopt));
  }
  static test::SearchAnswerServer* server_;
};

// Null until the suite is set up, so nothing may use it before then.
test::SearchAnswerServer* RSSFeedFetchTests::server_ = nullptr;

TEST_F(RSSFeedFetchTests, FetchesTheTrimmedAddress) {
  const auto items = fetch("  " + server_->url("/feed.xml") + "\n");
  ASSERT_EQ(items.size(), std::size(test::SearchAnswerServer::kFeedTitles));
  EXPECT_EQ(items[0].title, test::SearchAnswerServer::kFeedTitles[0]);
  EXPECT_EQ(items[0].feedName, "Rule");
  // Looks at the last request only, because the log may already hold those of other tests.
  EXPECT_EQ(server_->requests().back(), "/feed.xml");
  EXPECT_TRUE(fetch(server_->url("/cap/exact10")).empty()) << "exactly the cap is read (and holds no entry)";
}

TEST_F(RSSFeedFetchTests, FailuresCarryTheirTexts) {
  // Blank text, or text that is no URL at all, is named as given.
  for (const std::string bad : {" \n ", " not a feed ", "feeds/daily.xml", "http//missing-colon"})
    EXPECT_EQ(test::trackerErrorDetail([&] { fetch(bad); }), "Invalid RSS URL: " + bad) << bad;
  EXPECT_EQ(test::trackerErrorDetail([] { fetch(server_->url("/fail500")); }), "RSS HTTP 500");
  EXPECT_EQ(test::trackerErrorDetail([] { fetch(server_->url("/missing.xml")); }), "RSS HTTP 404");
  EXPECT_EQ(test::trackerErrorDetail([] { fetch(server_->url("/cap/over10")); }), "RSS feed exceeded size limit");
  // The full message has a prefix, while the comparisons above see the detail without it. This
  // line pins how the two are joined.
  EXPECT_EQ(std::string(TorrentError::trackerError("RSS HTTP 304").what()), "Tracker error: RSS HTTP 304");
  // This is a well-formed address, so it does not get the invalid URL text; the test asks only
  // that some detail is given.
  EXPECT_FALSE(test::trackerErrorDetail([] { fetch("ftp://127.0.0.1/feed.xml"); }).empty());
}

}  // namespace
}  // namespace zarn
