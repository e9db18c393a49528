#include "ZarnTorrentCore/Plugins/PluginProbes.h"

#include <gtest/gtest.h>

#include <fstream>

#include "ZarnTorrentCore/Metadata/TorrentError.h"
#include "ZarnTorrentCore/Plugins/PluginProbeOptions.h"
#include "ZarnTorrentCore/Plugins/PluginQueryURL.h"
#include "tests/ZarnTorrentCore/support/PluginExecutorFixtures.h"
#include "tests/support/NetworkServers.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
namespace X = PluginExecutors;
using test::await;
using test::writeFile;

std::string torznabItem(const std::string& title, char hashDigit) {
  return "<item><title>" + title + "</title><size>1048576</size>"
         "<torznab:attr name=\"seeders\" value=\"12\"/>"
         "<torznab:attr name=\"infohash\" value=\"" + std::string(40, hashDigit) + "\"/></item>";
}

std::string torznabDocument(const std::string& items) {
  return "<?xml version=\"1.0\"?><rss version=\"2.0\" xmlns:torznab=\"http://torznab.com/schemas/2015/feed\">"
         "<channel>" + items + "</channel></rss>";
}

// nginx with the fixtures of the exit-IP and Torznab probes.
class ProbeServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const auto& r = web_.root();
    writeFile(r / "ip/index.html", "  203.0.113.7\n");
    writeFile(r / "empty/index.html", " \n");
    writeFile(r / "big/index.html", std::string(5000, '1'));
    writeFile(r / "latin/index.html", "\xff\xfe");
    writeFile(r / "torznab/api", "<?xml version=\"1.0\"?><caps><server title=\"t\"/></caps>");
    writeFile(r / "html/api", "<html><body>Login required</body></html>");
    writeFile(r / "feed/api", torznabDocument(torznabItem("Ubuntu 24.04", 'a') + torznabItem("Debian 12", 'b')));
    writeFile(r / "huge/api", torznabDocument(std::string(11 << 20, ' ')));
    web_.start(
        "    default_type text/xml;\n"
        "    location = /echo { return 200 '<rss xmlns:torznab=\"http://torznab.com/schemas/2015/feed\"><channel>"
        "<item><title><![CDATA[$request_uri]]></title><torznab:attr name=\"infohash\" value=\"" +
            std::string(40, 'c') +
            "\"/></item></channel></rss>'; }\n"
            "    location = /auth { return 401; }\n");
  }
  static void TearDownTestSuite() { web_.stop(); }
  static std::string url(const std::string& path) { return web_.url(path); }
  static inline test::SuiteNginx web_;
};

TEST(PluginQueryURL, KeepsExistingItemsAndEncodesValuesAsTyped) {
  EXPECT_EQ(appendingQueryItems("http://h/api?t=movie", {{"t", "search"}, {"q", "C++ & AT&T"}}),
            "http://h/api?t=movie&t=search&q=C%2B%2B%20%26%20AT%26T");
  EXPECT_EQ(appendingQueryItems("https://h:8/p#frag", {{"q", "é/~._-"}}), "https://h:8/p?q=%C3%A9%2F~._-#frag");
  EXPECT_FALSE(appendingQueryItems("not a url", {{"q", "x"}}));
  EXPECT_FALSE(appendingQueryItems("", {}));
}

TEST_F(ProbeServer, ExitIP) {
  auto ip = await(X::fetchPublicExitIP(std::nullopt, url("/ip/")));
  EXPECT_EQ(ip.ip, "203.0.113.7");
  EXPECT_GE(ip.latencyMs, 1);
  for (const char* path : {"/empty/", "/big/", "/latin/", "/missing/"}) {
    EXPECT_EQ(await(X::fetchPublicExitIP(std::nullopt, url(path))), X::PublicExitIP{}) << path;
  }
  EXPECT_EQ(await(X::fetchPublicExitIP(std::nullopt, "http://127.0.0.1:" +
                                                         std::to_string(test::freeLoopbackPort()) + "/")),
            X::PublicExitIP{});
}

TEST(ExitIPService, TheEnvironmentOverridesTheDefaultWhenItNamesOne) {
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, X::kDefaultExitIPService},
      {"", X::kDefaultExitIPService},
      {" \t\n", X::kDefaultExitIPService},
      {" http://127.0.0.1:9/ip \n", "http://127.0.0.1:9/ip"},
  };
  for (const auto& [environment, expected] : cases) {
    test::ScopedEnv env(X::kExitIPServiceEnvironmentVariable, environment);
    EXPECT_EQ(X::resolvedExitIPService(), expected) << environment.value_or("(unset)");
    EXPECT_EQ(PluginProbeOptions{}.exitIPServiceURL, expected);
  }
}

TEST_F(ProbeServer, TorznabTest) {
  auto ok = await(X::testTorznabEndpoint(" " + url("/torznab/api") + "\n", "key", std::nullopt));
  EXPECT_TRUE(ok.success);
  ASSERT_TRUE(ok.latencyMs);
  EXPECT_EQ(ok.summary, "Torznab API connected (" + std::to_string(*ok.latencyMs) + " ms)");
  EXPECT_TRUE(await(X::testTorznabEndpoint(url("/feed/api"), "", std::nullopt)).success);
  EXPECT_EQ(await(X::testTorznabEndpoint(url("/html/api"), "k", std::nullopt)),
            (PluginTestResult{false, "Unexpected Torznab response (HTTP 200)", std::nullopt}));
  EXPECT_EQ(await(X::testTorznabEndpoint(url("/nothing/api"), "k", std::nullopt)),
            (PluginTestResult{false, "Unexpected Torznab response (HTTP 404)", std::nullopt}));
  EXPECT_EQ(await(X::testTorznabEndpoint("not a url", "k", std::nullopt)),
            (PluginTestResult{false, "Invalid Torznab URL", std::nullopt}));
  auto down = await(X::testTorznabEndpoint(
      "http://127.0.0.1:" + std::to_string(test::freeLoopbackPort()) + "/api", "", std::nullopt));
  EXPECT_FALSE(down.success);
  EXPECT_FALSE(down.summary.empty());
}

TEST_F(ProbeServer, TorznabSearch) {
  auto rows = await(X::searchTorznab(url("/feed/api"), "k", "ubuntu", "Jackett", std::nullopt));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].title(), "Ubuntu 24.04");
  EXPECT_EQ(rows[0].id(), "plugin-torznab-jackett-" + std::string(40, 'a'));
  EXPECT_EQ(rows[0].source(), "Jackett");
  EXPECT_EQ(rows[0].seeders(), 12);

  // The query goes as typed, after the endpoint's own items.
  auto echo = await(X::searchTorznab(url("/echo?t=movie"), "K&1", "C++ & AT&T", "Echo", std::nullopt));
  ASSERT_EQ(echo.size(), 1u);
  EXPECT_EQ(echo[0].title(), "/echo?t=movie&t=search&q=C%2B%2B%20%26%20AT%26T&apikey=K%261");
  echo = await(X::searchTorznab(url("/echo"), "", "x", "Echo", std::nullopt));
  ASSERT_EQ(echo.size(), 1u);
  EXPECT_EQ(echo[0].title(), "/echo?t=search&q=x");

  auto errorText = [](Task<std::vector<DiscoverTorrentItem>> task) -> std::string {
    try {
      await(std::move(task));
    } catch (const TorrentError& e) {
      return e.detail();
    }
    return "no error";
  };
  EXPECT_EQ(errorText(X::searchTorznab(url("/auth"), "", "x", "J", std::nullopt)), "Torznab HTTP 401");
  EXPECT_EQ(errorText(X::searchTorznab(url("/huge/api"), "", "x", "J", std::nullopt)),
            "Search response exceeded size limit");
  EXPECT_EQ(errorText(X::searchTorznab("::", "", "x", "J", std::nullopt)), "Invalid Torznab endpoint URL");
  EXPECT_NE(errorText(X::searchTorznab("http://127.0.0.1:" + std::to_string(test::freeLoopbackPort()) + "/", "",
                                       "x", "J", std::nullopt)),
            "no error");
}

TEST(TorznabParse, BrokenDocumentsKeepTheRowsBeforeTheFault) {
  auto doc = torznabDocument(torznabItem("One", '1') + torznabItem("Two", '2'));
  EXPECT_EQ(X::parseTorznabXML(asBytes(doc), "Label").size(), 2u);
  auto broken = doc.substr(0, doc.find("<item>", doc.find("One"))) + "<item><title>Tw</oops>";
  auto rows = X::parseTorznabXML(asBytes(broken), "Label");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].sourceID(), "plugin-torznab-label");
  EXPECT_TRUE(X::parseTorznabXML(asBytes(std::string_view("not xml")), "L").empty());
}

}  // namespace
}  // namespace zarn
