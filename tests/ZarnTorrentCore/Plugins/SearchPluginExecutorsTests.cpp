/*
 * Checks the search executors, first as plain functions over text and rows, then over HTTP against
 * a local nginx. Each server fixture starts one nginx per suite, and a test picks the server's
 * behaviour by the path prefix it puts in the base URL. Several locations send the query string
 * back as a row title, so a test reads the request it caused from the rows it got. The public
 * source tests also hand over a feed cache driven by a manual clock, which lets them step through
 * cache lifetimes without waiting.
 */
#include "ZarnTorrentCore/Plugins/SearchPluginExecutors.h"

#include <gtest/gtest.h>

#include <fstream>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Runtime/BlockingPool.h"
#include "ZarnKit/Runtime/Clock.h"
#include "ZarnTorrentCore/Search/SearchFeedCache.h"
#include "ZarnTorrentCore/Metadata/TorrentError.h"
#include "tests/ZarnTorrentCore/support/PluginExecutorFixtures.h"
#include "tests/support/NetworkServers.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
namespace S = SearchPluginExecutors;
using test::await;
using test::writeFile;

// Runs the task to its end and turns a thrown TorrentError into its detail text, so a failure can
// be compared in one EXPECT_EQ. Another exception type passes through and fails the test, and a
// task that succeeds gives "no error", which matches none of the expected messages.
std::string errorOf(Task<std::vector<DiscoverTorrentItem>> task) {
  try {
    await(std::move(task));
  } catch (const TorrentError& e) {
    return e.detail();
  }
  return "no error";
}

// White space is cut before the trailing slashes, since slashes followed by a blank and a newline
// still go. An address that already holds the indexer path is not extended a second time: the path
// is recognised in any case and keeps the spelling it came with.
TEST(IndexerEndpoints, Normalising) {
  EXPECT_EQ(S::normalizedBaseURL("  http://h:9696/// \n"), "http://h:9696");
  EXPECT_EQ(S::jackettAllEndpoint(" http://h:9117/ "), "http://h:9117/api/v2.0/indexers/all/results/torznab/api");
  EXPECT_EQ(S::jackettAllEndpoint("http://h/api/v2.0/indexers/one/results/TORZNAB/api/"),
            "http://h/api/v2.0/indexers/one/results/TORZNAB/api");
  // Bitmagnet addresses that already end in /torznab or /torznab/api stay as they are apart from
  // trailing slashes; a bare host gets /torznab appended.
  EXPECT_EQ(S::bitmagnetEndpoint("http://h:3333/TORZNAB//"), "http://h:3333/TORZNAB");
  EXPECT_EQ(S::bitmagnetEndpoint("http://h:3333/torznab/api"), "http://h:3333/torznab/api");
  EXPECT_EQ(S::bitmagnetEndpoint("http://h:3333"), "http://h:3333/torznab");
}

TEST(ProwlarrParsing, RowsLinksAndHashes) {
  const std::string base32 = "MFRGGZDFMZTWQ2LKNNWG23TPOBYXE43U";  // 20 bytes, "abcdefghijklmnopqrst"
  // Six entries go in and four come out. The 39-character hash is one short of a hex info hash and
  // its entry has no link to fall back on, and the third entry has an empty title, so both are
  // dropped.
  auto rows = S::parseProwlarrJSON(asBytes(writeJSON(Json::array({
      Json{{"title", "Only hash 1080p"}, {"infoHash", base32}, {"size", 1024}, {"seeders", 3}, {"leechers", 1.9},
           {"indexer", " Nyaa "}, {"publishDate", "2024-05-01T10:00:00Z"}},
      Json{{"title", "Short hash"}, {"infoHash", std::string(39, 'a')}},
      Json{{"title", ""}, {"magnetUrl", "magnet:?xt=urn:btih:" + std::string(40, 'b')}},
      Json{{"title", "Text size"}, {"downloadUrl", "http://p/dl/1"}, {"size", "1024"}},
      Json{{"title", "Text size"}, {"downloadUrl", "http://p/dl/1"}},
      Json{{"title", "Magnet"}, {"magnetUrl", " magnet:?xt=urn:btih:" + std::string(40, 'C') + " "},
           {"downloadUrl", "http://p/dl/2"}},
  }))));
  ASSERT_EQ(rows.size(), 4u);
  // The same 20 bytes in hex, from 61 for "a" to 74 for "t": a base32 hash is stored in its hex
  // form.
  const std::string hex = "6162636465666768696a6b6c6d6e6f7071727374";
  // With no link in the entry, the hash takes the link's place in the id. The last number is the
  // position among the rows that were kept, not among the entries.
  EXPECT_EQ(rows[0].id(), "prowlarr-" + hex + "-0");
  EXPECT_EQ(rows[0].infoHashHex(), hex);
  EXPECT_TRUE(rows[0].isMagnet());
  // An entry with only a hash gets a magnet link built for it, with the title percent-encoded as
  // dn and trackers after it.
  EXPECT_TRUE(rows[0].downloadURL().starts_with("magnet:?xt=urn:btih:" + hex + "&dn=Only%20hash%201080p&tr="));
  // The indexer name loses its surrounding blanks before it joins the subtitle. Without an indexer
  // the subtitle is plain "Prowlarr", as row 2 shows.
  EXPECT_EQ(rows[0].subtitle(), "Prowlarr \u00b7 Nyaa");
  EXPECT_EQ(rows[0].source(), rows[0].subtitle());
  EXPECT_EQ(rows[0].sizeBytes(), 1024);
  // Fractional counts are cut, not rounded: 1.9 becomes 1.
  EXPECT_EQ(rows[0].leechers(), 1);
  EXPECT_EQ(rows[0].publishedDisplay(), "2024-05-01");
  EXPECT_EQ(rows[0].sourceID(), "plugin-search-prowlarr");
  // This was the fourth entry, yet its id ends in 1, because the two dropped entries take no
  // number.
  EXPECT_EQ(rows[1].id(), "prowlarr-http://p/dl/1-1");
  // A size given as text is not converted. The row stays, with a dash for display and no byte
  // count.
  EXPECT_EQ(rows[1].sizeDisplay(), "\u2014");
  EXPECT_FALSE(rows[1].sizeBytes());
  // Same title and same link as the row before; the position at the end is what keeps the two ids
  // apart.
  EXPECT_EQ(rows[2].id(), "prowlarr-http://p/dl/1-2");
  EXPECT_EQ(rows[2].subtitle(), "Prowlarr");
  // The hash is read out of the magnet link, past the blanks around it, and lowered from C to c.
  EXPECT_EQ(rows[3].infoHashHex(), std::string(40, 'c'));
  // An object, an array holding something other than objects, plain text and an empty body each
  // give an empty list instead of an exception.
  for (const char* bad : {"{}", "[1]", "[{}, 2]", "not json", ""}) {
    EXPECT_TRUE(S::parseProwlarrJSON(asBytes(std::string_view(bad))).empty()) << bad;
  }
}

// nginx standing in for Prowlarr, Jackett, Bitmagnet and the Kiwix catalogue. Each
// location echoes the request it got where the test needs to see it.
class IndexerServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const auto& r = web_.root();
    fs::create_directories(r / "kiwix/catalog/v2");
    // The file is named after the last part of the request path, because nginx serves it by that
    // path.
    fs::copy_file(::zarn::test::sourcePath("/fuzz/corpus/kiwix_opds/kiwix.xml"), r / "kiwix/catalog/v2/entries",
                  fs::copy_options::overwrite_existing);
    // Two brackets and cap - 2 blanks make a body of exactly the cap, and the next file is one
    // byte longer. Both are valid empty arrays, so size alone decides how they are treated.
    writeFile(r / "big/api/v1/search", "[" + std::string(S::kSearchBodyCap - 2, ' ') + "]");
    writeFile(r / "over/api/v1/search", "[" + std::string(S::kSearchBodyCap - 1, ' ') + "]");
    // A 200 answer that is not JSON, for the case where the service is reachable but its version
    // can't be read.
    writeFile(r / "plain/api/v1/system/status", "<html>ok</html>");
    // nginx fills in $args and $http_x_api_key in the returned text, which is how the query and
    // the key header come back as titles. The XML answers wrap $args in CDATA because the raw "&"
    // between parameters would break the document. The status location answers 401 unless the key
    // is "good".
    web_.start(
        "    location = /p/api/v1/search { default_type application/json;\n"
        "      return 200 '[{\"title\":\"$args\",\"downloadUrl\":\"http://x/1\"},{\"title\":\"key=$http_x_api_key\","
        "\"downloadUrl\":\"http://x/2\"},{\"title\":\"3\",\"downloadUrl\":\"http://x/3\"},"
        "{\"title\":\"4\",\"downloadUrl\":\"http://x/4\"}]'; }\n"
        "    location = /p/api/v1/system/status { default_type application/json;\n"
        "      if ($http_x_api_key != 'good') { return 401; }\n"
        "      return 200 '{\"version\":\"1.2.3\"}'; }\n"
        "    location = /j/api/v2.0/indexers/all/results/torznab/api { default_type text/xml;\n"
        "      return 200 '<rss><channel><item><title><![CDATA[$args]]></title>"
        "<link>http://x/j.torrent</link></item><caps/></channel></rss>'; }\n"
        "    location = /b/torznab { default_type text/xml;\n"
        "      return 200 '<rss><channel><item><title><![CDATA[$args]]></title>"
        "<link>http://x/b.torrent</link></item></channel></rss>'; }\n"
        "    location = /down/api/v1/search { return 503; }\n");
  }
  static void TearDownTestSuite() { web_.stop(); }
  static std::string url(const std::string& path) { return web_.url(path); }
  static inline test::SuiteNginx web_;
};

TEST_F(IndexerServer, ProwlarrSearchAndTest) {
  // The blank before the address and the slashes after it must not reach the request path, or the
  // exact-match location would not answer. The server sends four rows and the limit cuts them to
  // three.
  auto rows = await(S::searchProwlarr(" " + url("/p///"), "k&1", "C++ AT&T", 3, std::nullopt));
  ASSERT_EQ(rows.size(), 3u);
  // The limit of 3 is raised to 5 in the request, and 500 is lowered to 100 further down; the
  // caller's own limit is applied to the rows afterwards. In the query, a blank becomes %20, "+"
  // becomes %2B and "&" becomes %26.
  EXPECT_EQ(rows[0].title(), "query=C%2B%2B%20AT%26T&type=search&limit=5");
  // The key travels in a header and not in the query, so its "&" arrives unescaped.
  EXPECT_EQ(rows[1].title(), "key=k&1");
  rows = await(S::searchProwlarr(url("/p"), "", "x", 500, std::nullopt));
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].title(), "query=x&type=search&limit=100");
  EXPECT_EQ(rows[1].title(), "key=");
  EXPECT_EQ(errorOf(S::searchProwlarr(url("/down"), "", "x", 5, std::nullopt)), "HTTP 503");
  EXPECT_EQ(await(S::searchProwlarr(url("/big"), "", "x", 5, std::nullopt)).size(), 0u);  // exactly the cap
  EXPECT_EQ(errorOf(S::searchProwlarr(url("/over"), "", "x", 5, std::nullopt)),
            "Search response exceeded size limit");
  // Text that can't be read as a base URL fails with a message of its own, not with an HTTP
  // status.
  EXPECT_EQ(errorOf(S::searchProwlarr("no url", "", "x", 5, std::nullopt)), "Invalid Prowlarr base URL");

  auto ok = await(S::testProwlarr(url("/p/"), "good", std::nullopt));
  ASSERT_TRUE(ok.latencyMs);
  // The latency differs from run to run, so the expected summary is built from the number in the
  // result. The ASSERT above keeps the dereference valid.
  EXPECT_EQ(ok, (PluginTestResult{true, "Prowlarr v1.2.3 connected (" + std::to_string(*ok.latencyMs) + " ms)",
                                  ok.latencyMs}));
  // Where a search throws on a bad status, a connection test returns it as a failed result without
  // latency.
  EXPECT_EQ(await(S::testProwlarr(url("/p"), "bad", std::nullopt)),
            (PluginTestResult{false, "Tracker error: HTTP 401", std::nullopt}));
  // Any readable 200 is not required to carry a version: the HTML page still counts as success,
  // with a more general summary.
  auto plain = await(S::testProwlarr(url("/plain"), "", std::nullopt));
  EXPECT_TRUE(plain.success);
  EXPECT_TRUE(plain.summary.starts_with("Prowlarr API reachable (")) << plain.summary;
  EXPECT_EQ(await(S::testProwlarr("::", "", std::nullopt)),
            (PluginTestResult{false, "Invalid Prowlarr URL (e.g. http://127.0.0.1:9696)", std::nullopt}));
}

TEST_F(IndexerServer, JackettAndBitmagnetGoThroughTorznab) {
  auto rows = await(S::searchJackettAll(url("/j/"), "key", "C++", 5, std::nullopt));
  ASSERT_EQ(rows.size(), 1u);
  // The title shows the query as sent: search type, encoded text, then the key, which Jackett gets
  // in the query string instead of a header.
  EXPECT_EQ(rows[0].title(), "t=search&q=C%2B%2B&apikey=key");
  // The source id holds the indexer's name in lower case and keeps the blank in it.
  EXPECT_EQ(rows[0].sourceID(), "plugin-torznab-jackett all");
  EXPECT_EQ(rows[0].source(), "Jackett All");
  rows = await(S::searchBitmagnet(url("/b"), "q", 5, std::nullopt));
  ASSERT_EQ(rows.size(), 1u);
  // Bitmagnet is asked without an apikey parameter.
  EXPECT_EQ(rows[0].title(), "t=search&q=q");
  EXPECT_EQ(rows[0].source(), "Bitmagnet DHT");
  // The server would answer with one row here, so the empty list comes from the limit of 0.
  EXPECT_TRUE(await(S::searchBitmagnet(url("/b"), "q", 0, std::nullopt)).empty());
  EXPECT_TRUE(await(S::testJackettAll(url("/j"), "k", std::nullopt)).success);
  EXPECT_EQ(await(S::testBitmagnet(url("/nothing"), std::nullopt)),
            (PluginTestResult{false, "Unexpected Torznab response (HTTP 404)", std::nullopt}));
}

TEST_F(IndexerServer, Kiwix) {
  auto catalog = url("/kiwix/catalog/v2/entries");
  // The same address gives rows for "wiki" just below, so it is the blank query that leads to the
  // empty answer.
  EXPECT_TRUE(await(S::searchKiwix("  \n", 10, std::nullopt, catalog)).empty());
  auto rows = await(S::searchKiwix("wiki", 2, std::nullopt, catalog));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(rows[0].title().starts_with("Wikipedia")) << rows[0].title();
  EXPECT_EQ(rows[0].sourceID(), "plugin-search-kiwix-library");
  EXPECT_EQ(errorOf(S::searchKiwix("x", 2, std::nullopt, url("/missing"))), "HTTP 404");
}

// Builds a row for the filter tests. The title doubles as the id and as the end of the link,
// neither of which is looked at there; only title, subtitle and badges matter.
DiscoverTorrentItem filterRow(const std::string& title, const std::string& subtitle = "",
                       std::vector<std::string> badges = {}) {
  return DiscoverTorrentItem({.id = title, .title = title, .subtitle = subtitle, .downloadURL = "http://x/" + title,
                              .qualityBadges = std::move(badges)});
}

// Keeps the order of the rows, so comparing the result with a list checks the order as well as the
// selection.
std::vector<std::string> rowTitles(const std::vector<DiscoverTorrentItem>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.title());
  return out;
}

TEST(LocalFilter, TokensInAnyOrderAndCaseAcrossTitleSubtitleAndBadges) {
  // The first and third rows hold one token in the title and the other in the subtitle or a badge,
  // and the fourth holds both in one word. The last one has "amd64", which does not contain
  // "arm64", so it must not match.
  const std::vector<DiscoverTorrentItem> rows{
      filterRow("Ubuntu 24.04 Desktop", "ARM64 image"), filterRow("Debian 12"), filterRow("arm64 build", "", {"Ubuntu"}),
      filterRow("UBUNTU-ARM64"), filterRow("Ubuntu server amd64")};
  EXPECT_EQ(rowTitles(S::filterLocally(rows, "Ubuntu  ARM64", 10)),
            (std::vector<std::string>{"Ubuntu 24.04 Desktop", "arm64 build", "UBUNTU-ARM64"}));
  // The limit counts matches, not rows looked at: cutting to two rows first would leave Debian in
  // second place and only one match.
  EXPECT_EQ(rowTitles(S::filterLocally(rows, "ubuntu arm64", 2)),
            (std::vector<std::string>{"Ubuntu 24.04 Desktop", "arm64 build"}));
  // A query of white space has no tokens, so it rejects nothing and gives the first rows up to the
  // limit.
  EXPECT_EQ(rowTitles(S::filterLocally(rows, " \t\n", 2)), (std::vector<std::string>{"Ubuntu 24.04 Desktop", "Debian 12"}));
  EXPECT_EQ(rowTitles(S::filterLocally(rows, "buntu", 10)).size(), 4u) << "tokens match inside words";
  EXPECT_TRUE(S::filterLocally(rows, "", 0).empty());
  EXPECT_TRUE(S::filterLocally(rows, "fedora", 10).empty());
}

// An RSS feed of `items` titles, padded with white space to exactly `size` bytes.
std::string rssFeedOf(const std::vector<std::string>& items, std::size_t size = 0) {
  // Titles are put in as they are, so they must not contain "&" or "<".
  std::string xml = "<?xml version=\"1.0\"?><rss><channel>";
  int n = 0;
  for (const auto& title : items) {
    xml += "<item><title>" + title + "</title><link>http://x/" + std::to_string(n++) + ".torrent</link></item>";
  }
  xml += "</channel></rss>";
  // The padding follows the closing tag, where XML allows white space, so the feed stays well
  // formed. A size no larger than the feed leaves it unpadded.
  if (size > xml.size()) xml += std::string(size - xml.size(), '\n');
  return xml;
}

// nginx standing in for the public sources, each under its own prefix; the access
// log tells which requests arrived.
class PublicSourceServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const auto& r = web_.root();
    // Two titles contain both "ubuntu" and "arm64", in different case, and the others contain at
    // most the architecture or neither, so one feed serves for several queries.
    writeFile(r / "dw/news/torrents.xml",
              rssFeedOf({"Ubuntu 24.04 ARM64", "Fedora 40", "ubuntu-mate arm64 beta", "Debian 12.5 amd64"}));
    writeFile(r / "at/database.xml", rssFeedOf({"Lecture notes", "MNIST"}, S::kAcademicTorrentsBodyCap));
    writeFile(r / "atover/database.xml", rssFeedOf({"Lecture notes"}, S::kAcademicTorrentsBodyCap + 1));
    // The document ends inside the second title's closing tag, after one complete item.
    writeFile(r / "broken/news/torrents.xml", "<rss><channel><item><title>Kept</title><link>http://x/k.torrent"
                                              "</link></item><item><title>Lost</ti");
    // The checksum file is listed by the directory page next to the torrents and must not become a
    // row.
    for (const char* f : {"ubuntu-24.04-desktop-amd64.iso.torrent", "ubuntu-24.04-live-server-arm64.iso.torrent",
                          "SHA256SUMS"}) {
      writeFile(r / "m/24.04" / f, "x");
    }
    writeFile(r / "m/debian-cd/current/arm64/bt-cd/debian-12.5.0-arm64-netinst.iso.torrent", "x");
    writeFile(r / "m/debian-cd/current/amd64/bt-cd/debian-12.5.0-amd64-netinst.iso.torrent", "x");
    writeFile(r / "half/debian-cd/current/arm64/bt-cd/debian-12.5.0-arm64-netinst.iso.torrent", "x");
    // An index.html takes the place of the generated directory listing for this folder. Its link
    // has an escaped "&amp;", and its bytes e9 are Latin-1 and not valid UTF-8, so the page tests
    // reading in both respects.
    writeFile(r / "half/24.04/index.html", "<a href=\"magnet:?xt=urn:btih:" + std::string(40, 'a') +
                                               "&amp;dn=Ubuntu+ARM64\">Ubuntu ARM64 \xe9t\xe9</a>");
    // Exact-match locations win over the prefix ones, so the amd64 page under /half/ gives 503
    // while the rest of /half/ is listed normally. The log is written into the server root, where
    // requestsTo() reads it.
    web_.start("    access_log " + (r / "access.log").string() + ";\n"
               "    location /m/ { autoindex on; }\n"
               "    location /half/ { autoindex on; }\n"
               "    location = /half/debian-cd/current/amd64/bt-cd/ { return 503; }\n"
               "    location = /ia/advancedsearch.php { default_type application/json;\n"
               "      return 200 '{\"response\":{\"docs\":[{\"identifier\":\"one\",\"title\":\"$args\","
               "\"mediatype\":\"movies\"},{\"identifier\":\"two\",\"title\":\"Two\",\"mediatype\":\"audio\"}]}}'; }\n"
               "    location = /iabad/advancedsearch.php { return 200 'not json'; }\n");
  }
  static void TearDownTestSuite() { web_.stop(); }

  // Requests whose path starts with `prefix` so far.
  static int requestsTo(const std::string& prefix) {
    // The log grows over the whole suite, so a test that shares its prefix with another has to
    // compare with a count taken beforehand. The file is opened anew on each call to see the lines
    // added since.
    std::ifstream log(web_.root() / "access.log");
    int count = 0;
    for (std::string line; std::getline(log, line);) {
      if (line.find("\"GET " + prefix) != std::string::npos) ++count;
    }
    return count;
  }

  // Points each source at the same prefix. The cache goes over as a plain pointer that the fixture
  // owns, so a task using these sources has to finish before the test ends.
  S::PublicSources at(const std::string& prefix) {
    S::PublicSources sources;
    const auto base = web_.url(prefix);
    sources.archiveBase = sources.distroWatchBase = sources.academicTorrentsBase = base;
    sources.ubuntuReleasesBase = sources.debianCDBase = base;
    sources.feedCache = cache.get();
    return sources;
  }

  static inline test::SuiteNginx web_;
  // Has to be declared before the cache: members are initialised in this order, and the cache is
  // built from the clock. Both are new for each test, unlike the server, so no test sees a feed
  // that another one cached.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::unique_ptr<SearchFeedCache> cache = std::make_unique<SearchFeedCache>(blockingPool().get_executor(), clock);
};

TEST_F(PublicSourceServer, ArchiveScopedAsksForBitTorrentItemsAndRelabelsRows) {
  EXPECT_TRUE(await(S::searchArchiveScoped(" \n", "texts", TorrentCategory::documents, "plugin-search-archive-texts",
                                           "Archive Books", 10, std::nullopt, at("/ia")))
                  .empty());
  // The blank query returned before sending anything. An absolute zero works because no other test
  // asks /ia/, and the closing slash keeps /iabad/ out of the count.
  EXPECT_EQ(requestsTo("/ia/"), 0);
  auto rows = await(S::searchArchiveScoped(" C++ ", "audio OR etree", TorrentCategory::music,
                                           "plugin-search-archive-audio", "Archive Audio", 3, std::nullopt, at("/ia")));
  ASSERT_EQ(rows.size(), 2u) << "all rows the archive gave, even past the limit's page";
  // The trimmed query, the torrent format and the media type are joined with AND, each in its own
  // brackets. The limit of 3 is raised to rows=5, and the limit of 100 below is lowered to
  // rows=40.
  EXPECT_EQ(rows[0].title(),
            "q=%28C%2B%2B%29%20AND%20format%3A%28%22Archive%20BitTorrent%22%29%20AND%20mediatype%3A%28audio%20OR%20"
            "etree%29&fl%5B%5D=identifier&fl%5B%5D=title&fl%5B%5D=mediatype&fl%5B%5D=item_size&fl%5B%5D=downloads"
            "&fl%5B%5D=publicdate&fl%5B%5D=creator&sort%5B%5D=downloads%20desc&rows=5&output=json");
  rows = await(S::searchArchiveScoped("x", "texts", TorrentCategory::documents, "plugin-search-archive-texts",
                                      "Archive Books", 100, std::nullopt, at("/ia")));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_NE(rows[0].title().find("&rows=40&"), std::string::npos) << rows[0].title();
  for (const auto& r : rows) {
    // The server labels its two documents as movies and audio, yet both rows carry the category,
    // source and source id that the caller passed.
    EXPECT_EQ(r.category(), TorrentCategory::documents);
    EXPECT_EQ(r.source(), "Archive Books");
    EXPECT_EQ(r.sourceID(), "plugin-search-archive-texts");
  }
  // The caller's id is part of the row id, so the same archive item found through two scoped
  // searches gets two different ids.
  EXPECT_EQ(rows[0].id(), "plugin-search-archive-texts-ia-one");
  EXPECT_EQ(rows[1].id(), "plugin-search-archive-texts-ia-two");
  // An unreadable body with status 200 is treated as no results, while an error status throws.
  EXPECT_TRUE(await(S::searchArchiveScoped("x", "movies", TorrentCategory::movies, "a", "A", 5, std::nullopt,
                                           at("/iabad")))
                  .empty());
  EXPECT_EQ(errorOf(S::searchArchiveScoped("x", "movies", TorrentCategory::movies, "a", "A", 5, std::nullopt,
                                           at("/nothing"))),
            "HTTP 404");
}

TEST_F(PublicSourceServer, DistroWatchFeedIsFetchedOncePerLifetimeAndFilteredLocally) {
  const int before = requestsTo("/dw/");
  auto rows = await(S::searchDistroWatch("Ubuntu  ARM64", 10, std::nullopt, at("/dw")));
  EXPECT_EQ(rowTitles(rows), (std::vector<std::string>{"Ubuntu 24.04 ARM64", "ubuntu-mate arm64 beta"}));
  EXPECT_EQ(rows[0].sourceID(), "plugin-search-distrowatch");
  EXPECT_EQ(rows[0].source(), "DistroWatch");
  EXPECT_EQ(rows[0].category(), TorrentCategory::linuxISO);
  clock->advance(std::chrono::seconds(299));
  // Fedora was not among the rows of the first search, so the cache must hold the unfiltered feed
  // for this to work without a request.
  EXPECT_EQ(rowTitles(await(S::searchDistroWatch("fedora", 10, std::nullopt, at("/dw")))),
            (std::vector<std::string>{"Fedora 40"}));
  EXPECT_EQ(await(S::searchDistroWatch("", 3, std::nullopt, at("/dw"))).size(), 3u) << "blank query: every row";
  EXPECT_EQ(requestsTo("/dw/"), before + 1) << "the cached feed answers without a request";
  // 299 + 1 = 300 seconds: at exactly this age the entry no longer counts as fresh.
  clock->advance(std::chrono::seconds(1));
  EXPECT_EQ(await(S::searchDistroWatch("debian", 10, std::nullopt, at("/dw"))).size(), 1u);
  EXPECT_EQ(requestsTo("/dw/"), before + 2) << "after 300 s the feed is fetched again";
}

TEST_F(PublicSourceServer, FeedFailuresThrowAndCacheNothingButBrokenDocumentsKeepTheirRows) {
  EXPECT_EQ(errorOf(S::searchDistroWatch("x", 10, std::nullopt, at("/missing"))), "HTTP 404");
  // Looks in the cache under the feed's own key. Nothing may be there after the 404, or the next
  // search would be answered from the cache and never reach /broken.
  EXPECT_FALSE(await(cache->cachedItems("distrowatch-torrents-rss")));
  EXPECT_EQ(rowTitles(await(S::searchDistroWatch("", 10, std::nullopt, at("/broken")))),
            (std::vector<std::string>{"Kept"}));
  EXPECT_TRUE(await(cache->cachedItems("distrowatch-torrents-rss"))) << "the rows before the fault are cached";
}

TEST_F(PublicSourceServer, AcademicTorrentsCapIsTwelveMiB) {
  auto rows = await(S::searchAcademicTorrents("mnist", 10, std::nullopt, at("/at")));
  ASSERT_EQ(rows.size(), 1u) << "a body of exactly the cap is parsed";
  EXPECT_EQ(rows[0].sourceID(), "plugin-search-academic-torrents");
  EXPECT_EQ(rows[0].source(), "Academic Torrents");
  EXPECT_EQ(rows[0].category(), TorrentCategory::documents);
  ASSERT_TRUE(await(cache->cachedItems("academic-torrents-db")));
  // The search returned one row, but both items of the feed are stored, so a later query can match
  // the other one.
  EXPECT_EQ(await(cache->cachedItems("academic-torrents-db"))->size(), 2u) << "the whole feed is cached";
  // Moves past the lifetime of the stored feed, so that the next search asks /atover instead of
  // answering from the cache.
  clock->advance(std::chrono::seconds(600));
  EXPECT_EQ(errorOf(S::searchAcademicTorrents("x", 10, std::nullopt, at("/atover"))),
            "Search response exceeded size limit");
}

TEST_F(PublicSourceServer, OfficialMirrorsScrapeTheThreeDirectoryPages) {
  auto rows = await(S::searchOfficialLinuxMirrors("", 10, std::nullopt, at("/m")));
  auto found = rowTitles(rows);
  // Sorting makes the check independent of the order in which the pages deliver their rows;
  // "debian...amd64" then comes first.
  std::sort(found.begin(), found.end());
  // Two Ubuntu images and one Debian image for each of two architectures; the checksum file is
  // left out.
  ASSERT_EQ(found.size(), 4u);
  EXPECT_NE(found[0].find("debian-12.5.0-amd64"), std::string::npos) << found[0];
  for (const auto& r : rows) {
    EXPECT_EQ(r.sourceID(), "plugin-search-official-linux-mirrors");
    EXPECT_EQ(r.source(), "Official Linux Mirrors");
    EXPECT_TRUE(r.downloadURL().starts_with(web_.url("/m/"))) << "relative links resolve against the page";
  }
  // Of the four files only the arm64 server image has both words: the desktop image is amd64, and
  // the Debian arm64 image lacks "ubuntu".
  EXPECT_EQ(await(S::searchOfficialLinuxMirrors("ubuntu arm64", 10, std::nullopt, at("/m"))).size(), 1u);
}

TEST_F(PublicSourceServer, AFailingMirrorPageOnlyEmptiesItself) {
  auto rows = await(S::searchOfficialLinuxMirrors("arm64", 10, std::nullopt, at("/half")));
  auto found = rowTitles(rows);
  std::sort(found.begin(), found.end());
  ASSERT_EQ(found.size(), 2u) << "the Latin-1 page and the arm64 page; the 503 page gives nothing";
  // One of the two rows comes from the magnet link in the Latin-1 page. Either position is
  // accepted, as the order of the pages is not part of the test.
  EXPECT_TRUE(rows[0].isMagnet() || rows[1].isMagnet());
}

TEST_F(PublicSourceServer, MirrorsThatAllFailCacheTheEmptyListForFiveMinutes) {
  auto none = at("/nothing");
  EXPECT_TRUE(await(S::searchOfficialLinuxMirrors("", 10, std::nullopt, none)).empty());
  auto dead = at("/m");
  dead.ubuntuReleasesBase = dead.debianCDBase = "http://127.0.0.1:1";  // refused
  EXPECT_TRUE(await(S::searchOfficialLinuxMirrors("", 10, std::nullopt, dead)).empty());
  // Working mirrors are now available, but one second before the 300 are over the stored empty
  // list still answers. This also shows that the entry does not depend on the base address.
  clock->advance(std::chrono::seconds(299));
  EXPECT_TRUE(await(S::searchOfficialLinuxMirrors("", 10, std::nullopt, at("/m"))).empty()) << "still cached";
  clock->advance(std::chrono::seconds(1));
  EXPECT_EQ(await(S::searchOfficialLinuxMirrors("", 10, std::nullopt, at("/m"))).size(), 4u);
}

}  // namespace
}  // namespace zarn
