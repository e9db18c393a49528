/*
 * Checks how Torznab, RSS, Atom and Kiwix catalogue XML becomes search rows, including which of
 * several competing links, sizes, ids and dates wins. Most cases wrap a small piece of XML in a
 * one-item feed and look at the resulting row, while the others read fixture files. Because the
 * parser works through elements in document order, several results depend on which element comes
 * first. Damaged or hostile documents are expected to give the rows finished before the trouble,
 * or none, without an exception. One case compares the rows with those of the Python feedparser
 * library, when that is installed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnTorrentCore/Search/KiwixOPDSDelegate.h"
#include "ZarnTorrentCore/Search/SearchDateFormats.h"
#include "ZarnTorrentCore/Search/TorznabXMLDelegate.h"
#include "ZarnTorrentCore/Search/XMLEventParser.h"
#include "tests/ZarnTorrentCore/Search/SearchTestSupport.h"
#include "tests/support/TestSupport.h"

namespace zarn::SearchResultParser {
namespace {

// A full info hash, 40 lower-case hex digits, which is also the form rows report it in.
constexpr const char* kHash = "0123456789abcdef0123456789abcdef01234567";

class FeedXMLParserTests : public ::testing::Test {
 protected:
  // Dates without a zone are read in the system zone, so the expected times hold on every machine
  // only once that zone is set to UTC.
  void SetUp() override { test::useUTCSystemZone(); }

  // Uses the fixed source id "src" and name "Source", which is why the expected row ids below
  // begin with "src-". The default category is general, so any other category on a row was worked
  // out from the item.
  static std::vector<DiscoverTorrentItem> feed(const std::string& xml,
                                               TorrentCategory category = TorrentCategory::general) {
    return parseTorznabOrRSS(asBytes(xml), "src", "Source", category);
  }
  // One RSS item holding the given inner XML.
  static std::vector<DiscoverTorrentItem> item(const std::string& inner) {
    return feed("<rss xmlns:torznab=\"t\"><channel><item>" + inner + "</item></channel></rss>");
  }
  // Puts the value into the XML as it stands, without escaping, so callers must pass text that is
  // already valid inside an attribute.
  static std::string attr(const char* name, const char* value) {
    return std::string("<torznab:attr name=\"") + name + "\" value=\"" + value + "\"/>";
  }
};

TEST_F(FeedXMLParserTests, TorznabFixtureRows) {
  const auto rows = feed(test::readSearchFixture("torznab.xml"));
  // Stops the case on a wrong count, since the lines below index the rows directly.
  ASSERT_EQ(rows.size(), 3u);

  const auto& ubuntu = rows[0];
  EXPECT_EQ(ubuntu.id(), std::string("src-") + kHash);
  EXPECT_EQ(ubuntu.title(), "Ubuntu 24.04 LTS Desktop amd64.iso");
  EXPECT_EQ(ubuntu.subtitle(), "Source");
  EXPECT_EQ(ubuntu.source(), "Source");
  EXPECT_EQ(ubuntu.sourceID(), "src");
  EXPECT_EQ(ubuntu.category(), TorrentCategory::linuxISO);
  EXPECT_EQ(ubuntu.sizeBytes(), 6114656256);
  // Sizes are shown in decimal units: 6114656256 / 1000^3 is 6.11, where binary units would give
  // 5.69.
  EXPECT_EQ(ubuntu.sizeDisplay(), "6.11 GB");
  EXPECT_EQ(ubuntu.seeders(), 10);
  EXPECT_EQ(ubuntu.leechers(), 15);
  EXPECT_EQ(ubuntu.infoHashHex(), kHash);
  EXPECT_EQ(ubuntu.downloadURL(), "https://indexer.example/download/1.torrent");
  EXPECT_FALSE(ubuntu.isMagnet());
  EXPECT_EQ(ubuntu.publishedDisplay(), "2024-05-01");
  EXPECT_EQ(ubuntu.qualityBadges(), (std::vector<std::string>{"x64", "ISO", "LTS"}));

  const auto& movie = rows[1];
  EXPECT_EQ(movie.title(), "Some.Movie.2023.2160p.UHD.HDR10.x265 & Extras \u2013 Remux");
  // The guid as collected: the indentation after </guid> joins it, and ids keep it.
  EXPECT_EQ(movie.id(), "src-movie-2\n      ");
  EXPECT_EQ(movie.leechers(), 7);  // peers came before seeders: the full count
  EXPECT_EQ(movie.seeders(), 3);
  EXPECT_EQ(movie.sizeBytes(), std::nullopt);  // a length of 0 is no size
  EXPECT_EQ(movie.sizeDisplay(), "\u2014");
  EXPECT_EQ(movie.downloadURL(), "https://indexer.example/download/2.torrent?passkey=abc&id=2");
  EXPECT_EQ(movie.publishedDisplay(), "2024-05-02");  // "GMT" read as a zone abbreviation
  EXPECT_EQ(movie.category(), TorrentCategory::movies);

  // CDATA wrapped in white space: the text counts, trimmed.
  EXPECT_EQ(rows[2].title(), "Album <Deluxe> \u2013 Artist [FLAC] 24bit");
  EXPECT_EQ(rows[2].seeders(), std::nullopt);
  EXPECT_EQ(rows[2].leechers(), 4);
  EXPECT_EQ(rows[2].category(), TorrentCategory::music);
}

TEST_F(FeedXMLParserTests, PeersMinusSeedersNeverGoesNegativeOrOverflows) {
  struct Case {
    std::string attrs;
    std::optional<std::int64_t> leechers;
  };
  // Peers include the seeders, so leechers are peers minus the seeders known when the peers
  // attribute arrives: 25 - 10 = 15, but the full 25 if seeders come later. The result is held
  // between 0 and INT64_MAX, so 5 - 10 gives 0 and the largest value minus the smallest stays at
  // the maximum. A later attribute replaces an earlier one, even when its text is no number: "x"
  // after 12 leaves no count. Blanks around a number are ignored.
  const Case cases[] = {
      {attr("seeders", "10") + attr("peers", "25"), 15},
      {attr("seeders", "10") + attr("peers", "5"), 0},
      {attr("peers", "25") + attr("seeders", "10"), 25},
      {attr("seeders", "-9223372036854775808") + attr("peers", "9223372036854775807"), INT64_MAX},
      {attr("seeders", "9223372036854775807") + attr("peers", "-9223372036854775808"), 0},
      {attr("peers", "99999999999999999999"), std::nullopt},
      {attr("peers", "12") + attr("leechers", "x"), std::nullopt},
      {attr("leechers", "4") + attr("peers", " 9 "), 9},
  };
  for (const auto& c : cases) {
    const auto rows = item("<title>t</title><link>http://x/1</link>" + c.attrs);
    ASSERT_EQ(rows.size(), 1u) << c.attrs;
    EXPECT_EQ(rows[0].leechers(), c.leechers) << c.attrs;
  }
}

TEST_F(FeedXMLParserTests, DownloadLinkPrecedence) {
  // magneturl beats a .torrent enclosure.
  auto rows = item("<title>Film</title><enclosure url=\"http://x/f.torrent\"/>" +
                   attr("magneturl", (std::string("magnet:?xt=urn:btih:") + kHash).c_str()));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].isMagnet());
  EXPECT_EQ(rows[0].downloadURL(), std::string("magnet:?xt=urn:btih:") + kHash);
  EXPECT_EQ(rows[0].infoHashHex(), kHash);

  // A non-magnet magneturl is ignored.
  rows = item("<title>Film</title><link>http://x/page</link>" + attr("magneturl", "http://x/m"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].downloadURL(), "http://x/page");

  // Only an info hash (Base32 here): a built magnet link with the four public trackers.
  rows = item("<title>Only Hash</title>" + attr("infohash", "AERUKZ4JVPG66AJDIVMJXPX45HTR4CGT"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].isMagnet());
  EXPECT_TRUE(rows[0].downloadURL().starts_with("magnet:?xt=urn:btih:"));
  EXPECT_NE(rows[0].downloadURL().find("dn=Only%20Hash"), std::string::npos);
  // The tracker addresses go into the link unescaped and in a fixed order; this checks the first
  // two of them.
  EXPECT_NE(rows[0].downloadURL().find("&tr=udp://tracker.opentrackr.org:1337/announce&tr=udp://open.stealth.si:80/announce"), std::string::npos)
      << rows[0].downloadURL();
  EXPECT_EQ(rows[0].id(), "src-" + *rows[0].infoHashHex());

  // The info hash may also come as element text.
  rows = item(std::string("<title>Text Hash</title><infohash>\n ") + kHash + " </infohash>");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].infoHashHex(), kHash);

  // No title or no link at all: dropped.
  EXPECT_TRUE(item("<title>  \n </title><link>http://x/1</link>").empty());
  EXPECT_TRUE(item("<title>Nothing to fetch</title>").empty());
}

TEST_F(FeedXMLParserTests, AtomLinksTorrentLinkWinsFirstPlainLinkCounts) {
  // In the first entry the torrent link stands last yet wins through its type, although its
  // address has no .torrent ending. The second entry has only plain links, so the first one
  // counts.
  const std::string atom = R"(<feed xmlns="http://www.w3.org/2005/Atom"><entry><title>A</title>
      <link href="https://x/first"/><link href="https://x/second"/>
      <link type="application/x-bittorrent" href="https://x/get?id=1"/></entry>
      <entry><title>B</title><link href="https://x/first"/><link href="https://x/second"/></entry></feed>)";
  const auto rows = feed(atom);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].downloadURL(), "https://x/get?id=1");
  EXPECT_EQ(rows[1].downloadURL(), "https://x/first");
}

TEST_F(FeedXMLParserTests, SizesOverrideInDocumentOrderAndIdFallsBack) {
  // A size attribute of 0 counts as none, so the 500 from the element stays.
  auto rows = item("<title>t</title><link>http://x/1</link><size>500</size>" + attr("size", "0"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].sizeBytes(), 500);  // the element text fills in when no attribute gave a size
  // The enclosure gives 7 first, then the attribute replaces it with 9. With neither hash nor guid
  // the id ends in the download address, and that is the enclosure's, not the plain link's.
  rows = item("<title>t</title><link>http://x/1</link><enclosure url=\"http://x/e.torrent\" length=\"7\"/>" +
              attr("size", "9"));
  EXPECT_EQ(rows[0].sizeBytes(), 9);
  EXPECT_EQ(rows[0].id(), "src-http://x/e.torrent");
  rows = item("<guid> g 1 </guid><title>t</title><link>http://x/1</link>");
  EXPECT_EQ(rows[0].id(), "src- g 1 ");  // the guid as collected, untrimmed
}

TEST_F(FeedXMLParserTests, TwoItemsWithOneHashShareTheRowId) {
  const auto rows = feed(std::string("<rss><channel><item><title>a</title><infohash>") + kHash +
                         "</infohash></item><item><title>b</title><infohash>" + kHash +
                         "</infohash></item></channel></rss>");
  // The parser keeps both rows although their ids are equal. Anything that uses the id as a unique
  // key has to merge such rows itself.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id(), rows[1].id());
}

TEST_F(FeedXMLParserTests, TextAfterAChildsEndTagJoinsThatChildsBuffer) {
  // The date's buffer also receives the text after </pubDate>, which here spoils the date.
  auto rows = item("<title>t</title><link>http://x/1</link><pubDate>2024-05-01T10:20:30Z</pubDate>tail");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].publishedAt(), std::nullopt);
  // Indentation after a child is trimmed away where the buffer is used.
  rows = item("<title>t</title>\n   <link>http://x/1</link>\n   ");
  EXPECT_EQ(rows[0].downloadURL(), "http://x/1");
  // Channel text outside items never reaches a row.
  rows = feed("<rss><channel><title>chan</title><item><link>http://x/1</link></item></channel></rss>");
  EXPECT_TRUE(rows.empty());
}

TEST_F(FeedXMLParserTests, FlexibleDates) {
  const auto rfc822 = parseFlexibleDate("Wed, 01 May 2024 10:20:30 +0000");
  const auto iso = parseFlexibleDate("2024-05-01T10:20:30Z");
  ASSERT_TRUE(rfc822 && iso);
  EXPECT_EQ(*rfc822, *iso);
  EXPECT_EQ(shortDateString(*iso), "2024-05-01");
  // 12:20:30 at two hours ahead of UTC is 10:20:30 UTC, the same instant as the others.
  EXPECT_EQ(parseFlexibleDate("2024-05-01T12:20:30+02:00"), iso);
  EXPECT_EQ(parseFlexibleDate("2024-05-01 10:20:30"), iso);  // no zone: the system zone (UTC here)
  EXPECT_EQ(parseFlexibleDate("Wed, 01 May 2024 10:20:30 GMT"), iso);
  // The whole text has to match a known format: a bare date, fractional seconds, a missing time,
  // trailing words or a five-digit year each give no date instead of a partial one.
  for (const char* text : {"", "01/05/2024", "2024-05-01", "2024-05-01T10:20:30.5Z", "Wed, 01 May 2024",
                           "2024-05-01 10:20:30 trailing", "Wed, 01 May 99999 10:20:30 +0000"}) {
    EXPECT_EQ(parseFlexibleDate(text), std::nullopt) << text;
  }
  // An unreadable date leaves both the time and its display text empty, and the row is still kept.
  const auto rows = item("<title>t</title><link>http://x/1</link><pubDate>01/05/2024</pubDate>");
  EXPECT_EQ(rows[0].publishedAt(), std::nullopt);
  EXPECT_EQ(rows[0].publishedDisplay(), std::nullopt);
}

TEST_F(FeedXMLParserTests, BrokenAndHostileDocuments) {
  // The item completed before the cut must survive it, so a broken download still yields results.
  const auto cut = feed(test::readSearchFixture("rss-cutoff.xml"));
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_EQ(cut[1].title(), "Second <item>");

  EXPECT_TRUE(feed("").empty());
  EXPECT_TRUE(feed("{\"not\": \"xml\"}").empty());
  // An external entity is never fetched, and entity amplification is refused.
  EXPECT_TRUE(feed("<!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><rss><channel><item><title>&e;</title>"
                   "<link>http://x/1</link></item></channel></rss>")
                  .empty());
  std::string laughs = "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">";
  // Ten entities, b to k, each repeat the one before ten times, so &k; would grow to 10^10 copies
  // of a's text if it were expanded.
  for (char name = 'b'; name <= 'k'; ++name) {
    laughs += std::string("<!ENTITY ") + name + " \"";
    for (int i = 0; i < 10; ++i) laughs += std::string("&") + static_cast<char>(name - 1) + ";";
    laughs += "\">";
  }
  laughs += "]><rss><channel><item><title>&k;</title><link>http://x/1</link></item></channel></rss>";
  EXPECT_TRUE(feed(laughs).empty());
}

// Elements nested past the bound end the parse as a cut-off document would: the
// items completed before it are kept, the one holding the deep nesting is not.
TEST_F(FeedXMLParserTests, DeepNestingEndsTheParse) {
  // Builds a well-formed document whose deepest element sits at the given level: rss, channel and
  // item take three, so 5 levels add two nested <a> elements. All of them are closed again, so
  // depth is the only thing that can end the parse.
  const auto document = [](std::size_t levels) {
    std::string doc = "<rss><channel><item><title>first</title><link>http://x/1</link></item>"
                      "<item><title>deep</title><link>http://x/2</link>";
    // The feed's own three levels and the item's count too.
    for (std::size_t i = 3; i < levels; ++i) doc += "<a>";
    for (std::size_t i = 3; i < levels; ++i) doc += "</a>";
    return doc + "</item></channel></rss>";
  };
  // The bound itself is still allowed, and both items come through. One level more has to lose the
  // second item, and 200,000 levels must end the same way, without exhausting the stack.
  EXPECT_EQ(feed(document(kMaxXMLNesting)).size(), 2u);
  for (const std::size_t levels : {kMaxXMLNesting + 1, std::size_t{200'000}}) {
    SCOPED_TRACE(levels);
    const auto rows = feed(document(levels));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].title(), "first");
  }
}

TEST_F(FeedXMLParserTests, SingleByteCharsetsThroughICU) {
  const auto rows = feed(test::readSearchFixture("rss-windows1252.xml"));
  ASSERT_EQ(rows.size(), 2u);
  // In Windows-1252 the curly quotes, the euro sign and the dash lie in the byte range 0x80 to
  // 0x9F, which Latin-1 gives to control characters. Reading the file as Latin-1 would therefore
  // fail here, while the accented letters alone would not show the difference.
  EXPECT_EQ(rows[0].title(), "\u201cCaf\u00e9 Society\u201d \u20ac 2019 1080p");
  EXPECT_EQ(rows[1].title(), "Na\u00efve Art \u2013 Documentary");
  // A multi-byte charset expat does not know is refused rather than misread.
  EXPECT_TRUE(feed("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><rss><channel><item><title>t</title>"
                   "<link>http://x/1</link></item></channel></rss>")
                  .empty());
}

// Feedparser reads the same bytes independently: wherever the delegate keeps an entry,
// both must see the same title, and the row's link must be feedparser's first enclosure,
// else its link.
TEST_F(FeedXMLParserTests, AgreesWithFeedparser) {
  const std::string script = ::zarn::test::sourceDir() + "/tests/support/peers/feedparser-dump.py";
  // Importing the module in a separate process tells whether it can be used, and its absence skips
  // the case instead of failing it.
  const auto probe = test::runProgram({"/usr/bin/python3", "-c", "import feedparser"});
  if (probe.exitCode != 0) GTEST_SKIP() << "python3-feedparser is not installed (scripts/setup)";

  for (const char* name : {"torznab.xml", "atom.xml", "rss-windows1252.xml", "rss-cutoff.xml"}) {
    SCOPED_TRACE(name);
    const auto rows = feed(test::readSearchFixture(name));
    const auto result = test::runProgram({"/usr/bin/python3", script, test::searchFixture(name).string()});
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    std::vector<Json> entries;
    std::size_t start = 0;
    // The script prints one JSON value per line. The last line may lack its newline: find then
    // returns npos, the rest is taken as one entry, and start moves to the end to stop the loop.
    while (start < result.output.size()) {
      const auto end = result.output.find('\n', start);
      entries.push_back(parseJSON(result.output.substr(start, end - start)));
      start = end == std::string::npos ? result.output.size() : end + 1;
    }
    // The final line describes the whole document, not an entry, so it has to come off before the
    // counts are compared.
    const Json summary = entries.back();
    entries.pop_back();
    // Feedparser sets bozo when a document is not well-formed. It may then still report an
    // unfinished entry that the delegate drops, so the delegate may have fewer rows but never
    // more.
    if (!summary["bozo"].get<bool>()) {
      EXPECT_EQ(rows.size(), entries.size());
    } else {
      EXPECT_LE(rows.size(), entries.size());
    }
    // Rows and entries are paired by position, which holds only while entries missing from the
    // rows come at the end. A fixture with an item dropped in the middle would shift each pair
    // after it.
    for (std::size_t i = 0; i < rows.size() && i < entries.size(); ++i) {
      const auto& entry = entries[i];
      EXPECT_EQ(rows[i].title(), entry["title"].get<std::string>());
      const auto& enclosures = entry["enclosures"];
      const std::string expected =
          enclosures.empty() ? entry["link"].get<std::string>() : enclosures[0].get<std::string>();
      EXPECT_EQ(rows[i].downloadURL(), expected);
    }
  }
}

TEST_F(FeedXMLParserTests, KiwixCatalogue) {
  const auto rows = parseKiwixOPDS(asBytes(test::readSearchFixture("kiwix.xml")), "kiwix", "Kiwix Library");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].title(), "Wikipedia \u2014 The free encyclopedia");
  EXPECT_EQ(rows[0].downloadURL(), "https://download.kiwix.example/zim/wikipedia_en_all_maxi_2024-01.zim.torrent");
  EXPECT_EQ(rows[0].qualityBadges(), (std::vector<std::string>{"ZIM", "ENG"}));
  EXPECT_EQ(rows[0].sizeBytes(), 102000000000);
  EXPECT_EQ(rows[0].sizeDisplay(), "102.00 GB");
  EXPECT_EQ(rows[0].publishedDisplay(), "2024-01-15");
  EXPECT_EQ(rows[0].id(), "kiwix-urn:uuid:1\n    ");  // the id text as collected, indentation included
  EXPECT_EQ(rows[0].seeders(), 25);
  EXPECT_EQ(rows[0].category(), TorrentCategory::documents);
  EXPECT_EQ(rows[0].subtitle(), "Kiwix Offline Knowledge \u00b7 WebSeed + BitTorrent");
  EXPECT_EQ(rows[0].source(), "Kiwix Library");
  EXPECT_FALSE(rows[0].isMagnet());
  // The catalogue date is kept only as display text; no point in time is set, so code that sorts
  // by publishedAt finds nothing here.
  EXPECT_EQ(rows[0].publishedAt(), std::nullopt);

  EXPECT_EQ(rows[1].title(), "Gutenberg");
  EXPECT_EQ(rows[1].downloadURL(), "https://download.kiwix.example/zim/gutenberg.zim.torrent");
  EXPECT_EQ(rows[1].qualityBadges(), (std::vector<std::string>{"ZIM"}));  // "english" is too long
  EXPECT_EQ(rows[1].publishedDisplay(), std::nullopt);                    // "2024-01" is too short
  EXPECT_EQ(rows[1].sizeDisplay(), "ZIM");
  // This id ends in the row's own download address, the same fallback the Torznab rows use when
  // there is nothing better.
  EXPECT_EQ(rows[1].id(), "kiwix-https://download.kiwix.example/zim/gutenberg.zim.torrent");

  EXPECT_EQ(rows[2].downloadURL(), "https://download.kiwix.example/zim/ted.torrent");
  EXPECT_EQ(rows[2].sizeBytes(), 5000);  // the later link without a length keeps the earlier one
}

}  // namespace
}  // namespace zarn::SearchResultParser
