/*
 * Exercises the bridge that lets qBittorrent search plug-ins run as script plug-ins. The first
 * tests feed small strings and files to the detection functions and start no interpreter. The
 * Nova3Plugin fixture then follows the full path: it writes a Python engine, inspects it, wraps
 * the result in a manifest, hashes the script and passes manifest, folder and hash to the script
 * runner. One web server serves the whole suite, while folder, manifest and hash are made anew for
 * each test.
 */
#include "ZarnTorrentCore/Plugins/QBittorrentPluginBridge.h"

#include <gtest/gtest.h>

#include <fstream>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnTorrentCore/Plugins/PluginSDKError.h"
#include "ZarnTorrentCore/Plugins/PluginScriptRunner.h"
#include "tests/ZarnTorrentCore/support/PluginExecutorFixtures.h"
#include "tests/support/NetworkServers.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
namespace B = QBittorrentPluginBridge;
namespace R = PluginScriptRunner;
using test::writeFile;

// Without a name attribute the display name comes from the file name: Torrent_Site.py gives
// "Torrent Site", and the ID is its lower-case stem behind the prefix qbit-.
TEST(QBittorrentDetection, MarkersNamesAndIDs) {
  test::TempDir dir;
  writeFile(dir / "Torrent_Site.py", "from novaprinter import x\nclass A:\n  def search(self, what, cat='all'): pass\n");
  auto info = B::inspectPythonSearchPlugin(dir / "Torrent_Site.py");
  ASSERT_TRUE(info);
  EXPECT_EQ(*info, (B::DetectedPluginInfo{"qbit-torrent_site", "Torrent Site", std::nullopt, "Torrent_Site.py"}));

  // Covers an extension in capitals, supported_categories as the marker, an indented attribute and
  // both quote styles.
  writeFile(dir / "cats.PY", "supported_categories = {}\n    name = 'Cats Engine'\nurl=\"https://cats.example\"\n"
                             "def search(\n");
  info = B::inspectPythonSearchPlugin(dir / "cats.PY");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->name, "Cats Engine");
  EXPECT_EQ(info->homepageURL, "https://cats.example");

  // alone.py has a search function but no marker, notpy.txt has the wrong extension, and latin.py
  // holds the byte 0xff, which is not valid UTF-8. missing.py is never written. All four must give
  // an empty result, not an exception.
  writeFile(dir / "alone.py", "def search(self): pass\n");
  writeFile(dir / "notpy.txt", "def search( prettyPrinter");
  writeFile(dir / "latin.py", "def search( prettyPrinter \xff\n");
  for (const char* name : {"alone.py", "notpy.txt", "latin.py", "missing.py"}) {
    EXPECT_FALSE(B::inspectPythonSearchPlugin(dir / name)) << name;
  }
}

TEST(QBittorrentDetection, IDSanitising) {
  // A dash replaces each unsuitable character, not each UTF-8 byte, and runs are kept: the
  // two-byte ü gives one dash, while the space followed by Ü gives two.
  EXPECT_EQ(B::sanitizeID("qbit-My Plügin ÜBER"), "qbit-my-pl-gin--ber");
  // Punctuation is trimmed from both ends, and when nothing is left a fixed ID takes its place.
  EXPECT_EQ(B::sanitizeID("..--__"), "qbit-plugin");
  EXPECT_EQ(B::sanitizeID("-.qbit-x_."), "qbit-x");
  // The ID is cut at 60 characters: 5 for the prefix and 55 of the 100 letters.
  EXPECT_EQ(B::sanitizeID("qbit-" + std::string(100, 'A')), "qbit-" + std::string(55, 'a'));
}

TEST(QBittorrentDetection, AttributeReading) {
  EXPECT_EQ(B::extractPythonStringAttr("name", "class X:\n    name = \" Spaced \"\n"), "Spaced");
  EXPECT_EQ(B::extractPythonStringAttr("name", "name='a\"\nname='b'"), "a");  // mixed marks still close
  // A value one character over the limit of 160 is refused, not shortened.
  EXPECT_FALSE(B::extractPythonStringAttr("name", "name = '" + std::string(161, 'x') + "'"));
  EXPECT_EQ(B::extractPythonStringAttr("name", "name = '" + std::string(160, 'x') + "'"), std::string(160, 'x'));
  EXPECT_FALSE(B::extractPythonStringAttr("name", "name = ''"));
  // The assignment must come first on its line, apart from indentation. The next two lines check
  // that a longer identifier and a comparison do not match either.
  EXPECT_FALSE(B::extractPythonStringAttr("name", "x = 1; name = 'late'"));
  EXPECT_FALSE(B::extractPythonStringAttr("name", "names = 'no'"));
  EXPECT_FALSE(B::extractPythonStringAttr("name", "name == 'no'"));
}

TEST(QBittorrentDetection, WrapperManifest) {
  auto manifest = B::makeWrapperManifest({"qbit-x", "X", "https://x.example", "x.py"});
  auto json = manifest.encode();
  EXPECT_EQ(json["apiVersion"], 2);
  EXPECT_EQ(json["author"], "qBittorrent Plugin");
  EXPECT_EQ(json["runtime"], "qbittorrentPy");
  EXPECT_EQ(json["kind"], "scriptSearch");
  EXPECT_EQ(json["permissions"], (Json{"execute", "network"}));
  // Having no settings is written as an empty list, whereas absent trackers and an absent homepage
  // are left out of the JSON.
  EXPECT_EQ(json["configFields"], Json::array());
  EXPECT_EQ(json["timeoutSeconds"], 15);
  EXPECT_EQ(json["defaultCategory"], "general");
  EXPECT_EQ(json["scriptFile"], "x.py");
  EXPECT_FALSE(json.contains("trackers"));
  EXPECT_NO_THROW(manifest.validate());
  EXPECT_FALSE(B::makeWrapperManifest({"qbit-y", "Y", std::nullopt, "y.py"}).encode().contains("homepageURL"));
}

// A nova3 plug-in the tests write, run by the script runner through the bridge.
class Nova3Plugin : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    writeFile(web_.root() / "page.html", "Fetched &amp; decoded");
    // 20 MiB of text in a small gzip body.
    auto bomb = web_.root() / "bomb.html";
    auto result = test::runProgram({"/bin/sh", "-c", "head -c 20971520 /dev/zero | tr '\\0' a | gzip -9 > " +
                                                         bomb.string()});
    ASSERT_EQ(result.exitCode, 0);
    // The file is already compressed on disk, so this header is what tells a client to inflate it.
    web_.start("    location = /bomb.html { default_type text/html; add_header Content-Encoding gzip; }\n");
  }
  static void TearDownTestSuite() { web_.stop(); }

  test::TempDir folder;
  ExternalPluginManifest manifest;
  // Script hash handed to each run. It belongs to one exact file content, so a test that rewrites
  // torrent_site.py has to compute it again.
  std::string pin;

  void SetUp() override {
    // Both classes have a search method, but only torrent_site shares the file's stem. The decoy
    // is declared first, sorts last by name and raises, so picking it by either order would fail
    // the tests. The print call puts noise on standard output, which must not spoil the results.
    writeFile(folder / "torrent_site.py",
              "from novaprinter import prettyPrinter\n"
              "from helpers import retrieve_url\n"
              "class zeta_helper(object):\n"
              "    def search(self, what, cat='all'): raise RuntimeError('wrong class')\n"
              "class torrent_site(object):\n"
              "    url = '" + web_.baseURL() + "'\n"
              "    name = 'Torrent Site'\n"
              "    supported_categories = {'all': '0', 'software': '1', 'movies': '2'}\n"
              "    def search(self, what, cat='all'):\n"
              "        print('noise on stdout')\n"
              "        if what == 'sizes':\n"
              "            for size in ['1.5 GiB', '700 MB', '-1', 1234, 'junk', '2 kb', '3P']:\n"
              "                prettyPrinter({'name': '%s|%s' % (size, cat), 'link': 'magnet:?xt=urn:btih:' + 'a'*40,\n"
              "                               'size': size, 'seeds': '7', 'leech': -2, 'engine_url': self.url})\n"
              "            prettyPrinter({'name': ' ', 'link': 'x'})\n"
              "            prettyPrinter('not a dict')\n"
              "        elif what == 'fetch':\n"
              "            prettyPrinter({'name': retrieve_url(self.url + '/page.html'), 'link': 'http://x/a.torrent',\n"
              "                           'size': '1 KiB', 'pub_date': 1700000000})\n"
              "        elif what == 'bomb':\n"
              "            text = retrieve_url(self.url + '/bomb.html')\n"
              "            prettyPrinter({'name': 'len=%d' % len(text), 'link': 'http://x/b.torrent', 'size': 0})\n"
              "        else:\n"
              "            prettyPrinter({'name': 'q=' + what + '|' + cat, 'link': 'http://x/c.torrent', 'size': 1})\n");
    auto info = B::inspectPythonSearchPlugin(folder / "torrent_site.py");
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with an
    // unfilled manifest or hash.
    ASSERT_TRUE(info);
    manifest = B::makeWrapperManifest(*info);
    pin = R::scriptSHA256(manifest, folder.path());
  }

  // Blocks until the runner's coroutine finishes. Its errors surface here as exceptions, which the
  // failure tests catch as PluginSDKError.
  std::vector<DiscoverTorrentItem> search(const std::string& query, std::optional<TorrentCategory> category,
                                          std::optional<ActiveProxyConfig> proxy = std::nullopt, int limit = 30) {
    return test::runAwaitable(test::sharedTestContext(),
                              R::runSearch(manifest, folder.path(), pin, query, category, limit, {}, {}, proxy));
  }
  static std::vector<std::string> titles(const std::vector<DiscoverTorrentItem>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.title());
    return out;
  }

  // Static because the suite hooks start and stop it. SetUp writes its address into the script, so
  // it must be running before the first test.
  static inline test::SuiteNginx web_;
};

// Files dropped beside the approved plug-in after approval never run in place of the
// standard library's modules that the bridge and the plug-in import.
TEST_F(Nova3Plugin, FilesAddedBesideThePluginDoNotShadowTheStandardLibrary) {
  // Each decoy would leave a .ran file and then exit if imported, so a shadowed module shows up
  // both as a failed search and as a marker on disk.
  for (const char* name : {"json.py", "base64.py", "urllib.py"})
    writeFile(folder / name, "open(__file__ + '.ran', 'w').close()\nraise SystemExit('shadowed')\n");
  EXPECT_EQ(titles(search("x", std::nullopt)), std::vector<std::string>{"q=x|all"});
  for (const char* name : {"json.py", "base64.py", "urllib.py"})
    EXPECT_FALSE(std::filesystem::exists(folder / (std::string(name) + ".ran"))) << name;
}

TEST_F(Nova3Plugin, SizesSeedsAndCategoryMap) {
  auto rows = search("sizes", TorrentCategory::software);
  // The plug-in prints nine rows: seven sizes, one with a blank name and one that is not a dict.
  // The last two must be dropped without losing the rest.
  ASSERT_EQ(rows.size(), 7u);
  // Units count in powers of 1024 even when written as MB or kb: 700 MB is 700 * 1048576 =
  // 734003200, and 3P is 3 * 2^50. The inputs -1 and junk become 0, and value_or(-1) below keeps a
  // missing size distinct from that.
  const std::vector<std::int64_t> sizes = {1610612736, 734003200, 0, 1234, 0, 2048, 3377699720527872};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].sizeBytes().value_or(-1), sizes[i]) << rows[i].title();
    EXPECT_TRUE(rows[i].title().ends_with("|software")) << rows[i].title();
    EXPECT_EQ(rows[i].seeders(), 7);
    // The plug-in reports -2 leechers; a negative count becomes no value, not 0.
    EXPECT_FALSE(rows[i].leechers());
    EXPECT_EQ(rows[i].subtitle(), web_.baseURL());
  }
  // documents asks for books, which this engine lacks: all.
  EXPECT_EQ(titles(search("C++ & more", TorrentCategory::documents)),
            std::vector<std::string>{"q=C%2B%2B%20%26%20more|all"});
  // The query reaches the plug-in percent-encoded, but a slash is left alone, as Python's quote
  // does by default.
  EXPECT_EQ(titles(search("x/y", TorrentCategory::movies)), std::vector<std::string>{"q=x/y|movies"});
  EXPECT_EQ(titles(search("x", TorrentCategory::linuxISO)), std::vector<std::string>{"q=x|software"});
  EXPECT_EQ(search("sizes", std::nullopt, std::nullopt, 2).size(), 2u);
}

TEST_F(Nova3Plugin, TestActionNamesTheEngineWithoutSearching) {
  auto result = test::runAwaitable(test::sharedTestContext(),
                                   R::runTest(manifest, folder.path(), pin, {}, {}, std::nullopt));
  EXPECT_TRUE(result.success) << result.summary;
  EXPECT_NE(result.summary.find("qBittorrent plugin 'Torrent Site' loaded (" + web_.baseURL() + ")"),
            std::string::npos)
      << result.summary;
}

TEST_F(Nova3Plugin, FetchesDirectAndThroughSocks5WithPassword) {
  auto rows = search("fetch", std::nullopt);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].title(), "Fetched & decoded");
  EXPECT_EQ(rows[0].sizeBytes(), 1024);

  // Declared outside the block because the last check needs the port after the server has been
  // destroyed.
  std::uint16_t port = 0;
  {
    // The password contains @ and :, which act as separators in a proxy URL, so it would break if
    // it were inserted there unescaped.
    test::SocksServer socks("nova", "p@ss:w");
    port = socks.port();
    ActiveProxyConfig proxy("p", "socks", ProxyProtocolKind::socks5, "127.0.0.1", port, "nova", "p@ss:w", true, true,
                            false);
    rows = search("fetch", std::nullopt, proxy);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].title(), "Fetched & decoded");
    // Also proves that the proxy is really used: a fetch that went around it would succeed despite
    // the bad password.
    ActiveProxyConfig wrong("p", "socks", ProxyProtocolKind::socks5, "127.0.0.1", port, "nova", "bad", true, true,
                            false);
    try {
      search("fetch", std::nullopt, wrong);
      ADD_FAILURE() << "a rejected login fetched anyway";
    } catch (const PluginSDKError& e) {
      EXPECT_NE(e.errorDescription().find("SOCKS5"), std::string::npos) << e.errorDescription();
    }
  }
  // With the proxy gone nothing goes direct: the fetch fails.
  ActiveProxyConfig down("p", "socks", ProxyProtocolKind::socks5, "127.0.0.1", port, "nova", "p@ss:w", true, true,
                         false);
  EXPECT_THROW(search("fetch", std::nullopt, down), PluginSDKError);
}

TEST_F(Nova3Plugin, AGzipBombIsCutAtFiveMiB) {
  auto rows = search("bomb", std::nullopt);
  ASSERT_EQ(rows.size(), 1u);
  // 5242880 is 5 * 1048576, a quarter of the 20971520 bytes served. The limit applies to the
  // inflated text, and the plug-in receives the shortened page instead of an error.
  EXPECT_EQ(rows[0].title(), "len=5242880");
}

TEST_F(Nova3Plugin, LoadFailuresExitWithStatusOne) {
  writeFile(folder / "torrent_site.py", "def search(self): pass\nprettyPrinter = 1\n");
  // Without a new hash the run could stop on the changed file before it reached the load failure
  // under test.
  pin = R::scriptSHA256(manifest, folder.path());
  try {
    search("x", std::nullopt);
    ADD_FAILURE() << "no engine class, yet it ran";
  } catch (const PluginSDKError& e) {
    // The script defines search at module level but no class, so there is no engine to load and
    // the whole error must equal this one.
    EXPECT_EQ(e, PluginSDKError::executionFailed("exit code 1"));
  }
  writeFile(folder / "torrent_site.py", "raise ValueError('broken import')\n");
  pin = R::scriptSHA256(manifest, folder.path());
  try {
    search("x", std::nullopt);
    ADD_FAILURE() << "a raising plug-in succeeded";
  } catch (const PluginSDKError& e) {
    // Looks for the exception's own message inside the description, so the Python error has to
    // reach the caller while the text around it may vary.
    EXPECT_NE(e.errorDescription().find("broken import"), std::string::npos) << e.errorDescription();
  }
}

}  // namespace
}  // namespace zarn
