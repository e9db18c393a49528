#include "ZarnTorrentCore/Plugins/SearchPluginExecutors.h"

#include <gtest/gtest.h>

#include <fstream>

#include "ZarnKit/Foundation/JSON.h"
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

std::string errorOf(Task<std::vector<DiscoverTorrentItem>> task) {
  try {
    await(std::move(task));
  } catch (const TorrentError& e) {
    return e.detail();
  }
  return "no error";
}

TEST(IndexerEndpoints, Normalising) {
  EXPECT_EQ(S::normalizedBaseURL("  http://h:9696/// \n"), "http://h:9696");
  EXPECT_EQ(S::jackettAllEndpoint(" http://h:9117/ "), "http://h:9117/api/v2.0/indexers/all/results/torznab/api");
  EXPECT_EQ(S::jackettAllEndpoint("http://h/api/v2.0/indexers/one/results/TORZNAB/api/"),
            "http://h/api/v2.0/indexers/one/results/TORZNAB/api");
  EXPECT_EQ(S::bitmagnetEndpoint("http://h:3333/TORZNAB//"), "http://h:3333/TORZNAB");
  EXPECT_EQ(S::bitmagnetEndpoint("http://h:3333/torznab/api"), "http://h:3333/torznab/api");
  EXPECT_EQ(S::bitmagnetEndpoint("http://h:3333"), "http://h:3333/torznab");
}

TEST(ProwlarrParsing, RowsLinksAndHashes) {
  const std::string base32 = "MFRGGZDFMZTWQ2LKNNWG23TPOBYXE43U";  // 20 bytes, "abcdefghijklmnopqrst"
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
  const std::string hex = "6162636465666768696a6b6c6d6e6f7071727374";
  EXPECT_EQ(rows[0].id(), "prowlarr-" + hex + "-0");
  EXPECT_EQ(rows[0].infoHashHex(), hex);
  EXPECT_TRUE(rows[0].isMagnet());
  EXPECT_TRUE(rows[0].downloadURL().starts_with("magnet:?xt=urn:btih:" + hex + "&dn=Only%20hash%201080p&tr="));
  EXPECT_EQ(rows[0].subtitle(), "Prowlarr \u00b7 Nyaa");
  EXPECT_EQ(rows[0].source(), rows[0].subtitle());
  EXPECT_EQ(rows[0].sizeBytes(), 1024);
  EXPECT_EQ(rows[0].leechers(), 1);
  EXPECT_EQ(rows[0].publishedDisplay(), "2024-05-01");
  EXPECT_EQ(rows[0].sourceID(), "plugin-search-prowlarr");
  EXPECT_EQ(rows[1].id(), "prowlarr-http://p/dl/1-1");
  EXPECT_EQ(rows[1].sizeDisplay(), "\u2014");
  EXPECT_FALSE(rows[1].sizeBytes());
  EXPECT_EQ(rows[2].id(), "prowlarr-http://p/dl/1-2");
  EXPECT_EQ(rows[2].subtitle(), "Prowlarr");
  EXPECT_EQ(rows[3].infoHashHex(), std::string(40, 'c'));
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
    fs::copy_file(ZARN_SOURCE_DIR "/fuzz/corpus/kiwix_opds/kiwix.xml", r / "kiwix/catalog/v2/entries",
                  fs::copy_options::overwrite_existing);
    writeFile(r / "big/api/v1/search", "[" + std::string(S::kSearchBodyCap - 2, ' ') + "]");
    writeFile(r / "over/api/v1/search", "[" + std::string(S::kSearchBodyCap - 1, ' ') + "]");
    writeFile(r / "plain/api/v1/system/status", "<html>ok</html>");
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
  auto rows = await(S::searchProwlarr(" " + url("/p///"), "k&1", "C++ AT&T", 3, std::nullopt));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].title(), "query=C%2B%2B%20AT%26T&type=search&limit=5");
  EXPECT_EQ(rows[1].title(), "key=k&1");
  rows = await(S::searchProwlarr(url("/p"), "", "x", 500, std::nullopt));
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].title(), "query=x&type=search&limit=100");
  EXPECT_EQ(rows[1].title(), "key=");
  EXPECT_EQ(errorOf(S::searchProwlarr(url("/down"), "", "x", 5, std::nullopt)), "HTTP 503");
  EXPECT_EQ(await(S::searchProwlarr(url("/big"), "", "x", 5, std::nullopt)).size(), 0u);  // exactly the cap
  EXPECT_EQ(errorOf(S::searchProwlarr(url("/over"), "", "x", 5, std::nullopt)),
            "Search response exceeded size limit");
  EXPECT_EQ(errorOf(S::searchProwlarr("no url", "", "x", 5, std::nullopt)), "Invalid Prowlarr base URL");

  auto ok = await(S::testProwlarr(url("/p/"), "good", std::nullopt));
  ASSERT_TRUE(ok.latencyMs);
  EXPECT_EQ(ok, (PluginTestResult{true, "Prowlarr v1.2.3 connected (" + std::to_string(*ok.latencyMs) + " ms)",
                                  ok.latencyMs}));
  EXPECT_EQ(await(S::testProwlarr(url("/p"), "bad", std::nullopt)),
            (PluginTestResult{false, "Tracker error: HTTP 401", std::nullopt}));
  auto plain = await(S::testProwlarr(url("/plain"), "", std::nullopt));
  EXPECT_TRUE(plain.success);
  EXPECT_TRUE(plain.summary.starts_with("Prowlarr API reachable (")) << plain.summary;
  EXPECT_EQ(await(S::testProwlarr("::", "", std::nullopt)),
            (PluginTestResult{false, "Invalid Prowlarr URL (e.g. http://127.0.0.1:9696)", std::nullopt}));
}

TEST_F(IndexerServer, JackettAndBitmagnetGoThroughTorznab) {
  auto rows = await(S::searchJackettAll(url("/j/"), "key", "C++", 5, std::nullopt));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].title(), "t=search&q=C%2B%2B&apikey=key");
  EXPECT_EQ(rows[0].sourceID(), "plugin-torznab-jackett all");
  EXPECT_EQ(rows[0].source(), "Jackett All");
  rows = await(S::searchBitmagnet(url("/b"), "q", 5, std::nullopt));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].title(), "t=search&q=q");
  EXPECT_EQ(rows[0].source(), "Bitmagnet DHT");
  EXPECT_TRUE(await(S::searchBitmagnet(url("/b"), "q", 0, std::nullopt)).empty());
  EXPECT_TRUE(await(S::testJackettAll(url("/j"), "k", std::nullopt)).success);
  EXPECT_EQ(await(S::testBitmagnet(url("/nothing"), std::nullopt)),
            (PluginTestResult{false, "Unexpected Torznab response (HTTP 404)", std::nullopt}));
}

TEST_F(IndexerServer, Kiwix) {
  auto catalog = url("/kiwix/catalog/v2/entries");
  EXPECT_TRUE(await(S::searchKiwix("  \n", 10, std::nullopt, catalog)).empty());
  auto rows = await(S::searchKiwix("wiki", 2, std::nullopt, catalog));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(rows[0].title().starts_with("Wikipedia")) << rows[0].title();
  EXPECT_EQ(rows[0].sourceID(), "plugin-search-kiwix-library");
  EXPECT_EQ(errorOf(S::searchKiwix("x", 2, std::nullopt, url("/missing"))), "HTTP 404");
}

}  // namespace
}  // namespace zarn
