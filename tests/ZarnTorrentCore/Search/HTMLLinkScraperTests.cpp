/*
 * Checks the scraper that pulls magnet links and .torrent links out of arbitrary HTML and turns
 * them into search rows. It works on the raw text and not on a parsed page, so it also finds
 * magnets outside attributes and has to cope with markup that never closes. Entities are unescaped
 * and relative links are resolved against the page address before repeats are removed, and magnets
 * come ahead of .torrent links. The remaining cases cover the row limit, titles, and very large
 * pages.
 */
#include "ZarnTorrentCore/Search/HTMLLinkScraper.h"

#include <gtest/gtest.h>

namespace zarn::SearchResultParser {
namespace {

constexpr const char* kLinkHash = "0123456789abcdef0123456789abcdef01234567";

// The default base ends in a slash, so "a.torrent" resolves below /pub/, while "/files/..." starts
// again from the host.
std::vector<DiscoverTorrentItem> scrape(const std::string& html, const std::string& base = "https://mirror.example/pub/") {
  return parseHTMLMagnetAndTorrentLinks(html, base, "web", "Web", TorrentCategory::general);
}

TEST(HTMLLinkScraperTests, MagnetsFirstThenTorrentLinksEachOnce) {
  // Two of the repeats show only after clean-up: the magnet is written once with &amp; and once
  // with plain &, and the Debian link once relative and once absolute. The ftp link and the magnet
  // without a hash give no row.
  const std::string html = std::string(R"(<a href="/files/Debian_12.torrent">d</a>)") +
                           R"(<a href="magnet:?xt=urn:btih:)" + kLinkHash + R"(&amp;dn=Ubuntu+24.04&amp;xl=1000">m</a>)" +
                           R"(<p>magnet:?xt=urn:btih:)" + kLinkHash + R"(&dn=Ubuntu+24.04&xl=1000</p>)" +
                           R"(<a href='https://cdn.example/a/Fedora_40.iso.torrent?x=1&amp;y=2'>f</a>)" +
                           R"(<a href="ftp://old.example/x.torrent">ftp</a>)" +
                           R"(<a href="https://mirror.example/files/Debian_12.torrent">again</a>)" +
                           R"(<a href="magnet:?dn=broken">b</a> MAGNET:?XT=URN:BTIH:)" + std::string(kLinkHash) + "X";
  const auto rows = scrape(html);
  ASSERT_EQ(rows.size(), 3u);

  // The magnet leads although the Debian link stands earlier in the page.
  EXPECT_EQ(rows[0].downloadURL(), std::string("magnet:?xt=urn:btih:") + kLinkHash + "&dn=Ubuntu+24.04&xl=1000");
  EXPECT_TRUE(rows[0].isMagnet());
  EXPECT_EQ(rows[0].title(), "Ubuntu 24.04");
  EXPECT_EQ(rows[0].id(), std::string("web-") + kLinkHash);
  // The size comes from the magnet's xl parameter. A .torrent link carries none, so its row shows
  // ".torrent" in that place.
  EXPECT_EQ(rows[0].sizeBytes(), 1000);
  EXPECT_EQ(rows[0].sizeDisplay(), "1.0 KB");
  EXPECT_EQ(rows[0].infoHashHex(), kLinkHash);
  EXPECT_EQ(rows[0].category(), TorrentCategory::linuxISO);

  EXPECT_EQ(rows[1].downloadURL(), "https://mirror.example/files/Debian_12.torrent");
  EXPECT_EQ(rows[1].title(), "Debian 12");
  EXPECT_EQ(rows[1].sizeDisplay(), ".torrent");
  EXPECT_FALSE(rows[1].isMagnet());
  EXPECT_EQ(rows[1].id().rfind("web-tor-", 0), 0u);

  EXPECT_EQ(rows[2].downloadURL(), "https://cdn.example/a/Fedora_40.iso.torrent?x=1&y=2");
  // The title is the last part of the path without its query and .torrent ending, with underscores
  // turned into spaces. Only that one ending goes, so ".iso" stays.
  EXPECT_EQ(rows[2].title(), "Fedora 40.iso");
  EXPECT_EQ(rows[2].qualityBadges(), (std::vector<std::string>{"ISO"}));
}

// Rows stop at the bound and are exactly the first rows of the unbounded list: repeats
// and broken magnets count for nothing, and magnets still come before .torrent links.
TEST(HTMLLinkScraperTests, ARowBoundKeepsTheFirstRowsOfTheWholeList) {
  const std::string html = std::string(R"(<a href="a.torrent">)") + "magnet:?dn=broken " +
                           "magnet:?xt=urn:btih:" + kLinkHash + "&dn=M1 " + "magnet:?xt=urn:btih:" + kLinkHash +
                           "&dn=M1 " + "magnet:?xt=urn:btih:" + std::string(40, 'f') +
                           R"(&dn=M2 <a href="a.torrent"><a href="b.torrent"><a href="c.torrent">)";
  std::vector<std::string> all;
  for (const auto& row : scrape(html)) all.push_back(row.downloadURL());
  // Leaves M1, M2, a, b and c, as the second M1, the second a.torrent and the broken magnet add
  // nothing. A bound of 3 must therefore give M1, M2 and a, which fails if repeats use up the
  // allowance.
  ASSERT_EQ(all.size(), 5u);
  for (std::size_t bound : {0u, 1u, 2u, 3u, 5u, 6u}) {
    SCOPED_TRACE(bound);
    std::vector<std::string> got;
    for (const auto& row : parseHTMLMagnetAndTorrentLinks(html, "https://mirror.example/pub/", "web", "Web",
                                                          TorrentCategory::general, bound)) {
      got.push_back(row.downloadURL());
    }
    // The smaller of bound and size keeps the end iterator inside the list when the bound is 6 and
    // there are only five rows.
    EXPECT_EQ(got, std::vector<std::string>(all.begin(), all.begin() + std::min<std::size_t>(bound, all.size())));
  }
}

TEST(HTMLLinkScraperTests, MagnetWithoutNameAndTitlesThatDoNotDecode) {
  const auto rows = scrape(std::string("magnet:?xt=urn:btih:") + kLinkHash +
                           R"( <a href="bad%zz_name.torrent">x</a> <a href="My%20Film_2160p.torrent">y</a>)");
  ASSERT_EQ(rows.size(), 3u);
  // Without a dn parameter the title is made from the first ten digits of the hash.
  EXPECT_EQ(rows[0].title(), "Torrent 0123456789");
  EXPECT_EQ(rows[0].sizeDisplay(), "Magnet");
  // "%zz" is no valid percent escape, so the name can't be decoded and a fixed title stands in.
  // The address is kept as written, and the row is not dropped.
  EXPECT_EQ(rows[1].title(), "Torrent File");
  EXPECT_EQ(rows[1].downloadURL(), "https://mirror.example/pub/bad%zz_name.torrent");
  EXPECT_EQ(rows[2].title(), "My Film 2160p");
  EXPECT_EQ(rows[2].qualityBadges(), (std::vector<std::string>{"4K"}));
}

TEST(HTMLLinkScraperTests, EntitiesUnescapeInOrder) {
  EXPECT_EQ(unescapeLinkEntities("a&amp;b&quot;c&#39;d&lt;e&gt;f"), "a&b\"c'd<e>f");
  // &amp; is replaced first, which turns the text into "&lt;", and the later step for &lt; then
  // makes it "<". Another order would leave "&lt;".
  EXPECT_EQ(unescapeLinkEntities("&amp;lt;"), "<");  // one replacement after the other
  EXPECT_EQ(unescapeLinkEntities("&nbsp;"), "&nbsp;");
}

// Hostile pages stay linear: one long unclosed href run full of ".torrent?" (which a
// backtracking engine would rescan once per occurrence) and a flood of one magnet link.
TEST(HTMLLinkScraperTests, TenMebibytesOfUnclosedRunsAndRepeatsStayLinear) {
  std::string page;
  page.reserve(11u << 20);
  // Fills the first 5 MiB together with one .torrent link, so the scraper meets the same two links
  // tens of thousands of times and has to drop the repeats cheaply.
  const std::string magnet = std::string("<a href=\"magnet:?xt=urn:btih:") + kLinkHash + "&dn=Same\">m</a>";
  while (page.size() < (5u << 20)) page += magnet + "<a href=\"x/a_b.torrent\">t</a>";
  // This quote is never closed, so everything added after it belongs to one attribute value that
  // runs to the end of the page.
  page += "<a href=\"";
  while (page.size() < (10u << 20)) page += "x.torrent?href=";
  const auto rows = scrape(page);
  // The unclosed run gives no row, and the repeats shrink to one magnet and one file. Slow
  // scanning would show in the running time, not in these checks.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(rows[0].isMagnet());
  EXPECT_EQ(rows[1].downloadURL(), "https://mirror.example/pub/x/a_b.torrent");
}

}  // namespace
}  // namespace zarn::SearchResultParser
