/*
 * Runs the plug-in manager against a temporary state folder and checks its answers, the JSON it
 * saves and the log lines it writes. Most tests place plug-in folders and a saved configuration on
 * disk, build a manager with make, await its tasks and then read the same folder back. A later
 * fixture adds one nginx server, shared by its tests, that plays the indexers and feeds. The
 * session tests near the end skip themselves in a normal run; the last two tests start this same
 * program again inside a private session bus or network namespace, where they do run.
 */
#include "ZarnTorrentCore/Plugins/TorrentPluginManager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "ZarnKit/Formatting/ZarnChecksum.h"
#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Logging/ZarnAppLogger.h"
#include "ZarnKit/Runtime/Asio.h"
#include "ZarnKit/Runtime/AsyncGroup.h"
#include "ZarnKit/Runtime/BlockingPool.h"
#include "ZarnKit/Runtime/Clock.h"
#include "ZarnTorrentCore/Network/ProxiedHTTPClient.h"
#include "ZarnTorrentCore/Plugins/PluginSDKError.h"
#include "ZarnTorrentCore/Plugins/PluginScriptRunner.h"
#include "ZarnTorrentCore/Search/SearchFeedCache.h"
#include "tests/ZarnTorrentCore/support/PluginExecutorFixtures.h"
#include "tests/support/KeyringScenario.h"
#include "tests/support/NetworkServers.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using test::await;
using test::writeFile;
using Values = std::map<std::string, std::string>;

// A state folder of its own per test, the manager on the shared test context.
class PluginManagerTest : public ::testing::Test {
 protected:
  // Nothing here creates this folder. Tests get it through writeFile or the manager, and
  // UnwritableFileIsLoggedAndStateKept depends on the name still being free so that it can put a
  // plain file there.
  fs::path base() const { return home_.path() / "state"; }
  fs::path configPath() const { return base() / "plugins-config.json"; }

  // Each call builds a new manager over the same folder, so a second call behaves like a restart:
  // it knows only what was saved. Secrets are held in memory here because useKeychain is off,
  // which also keeps the tests away from the keyring of whoever runs them.
  std::shared_ptr<TorrentPluginManager> make(bool defaults = true, std::vector<NetworkInterfaceInfo> interfaces = {}) {
    TorrentPluginManager::Options options;
    options.baseDirectory = base();
    options.useKeychain = false;
    options.enableDefaultSearchPlugins = defaults;
    options.logger = log_.logger();
    // The list is captured by value because the manager calls this after make has returned, when
    // the parameter is gone.
    options.activeInterfaces = [interfaces] { return interfaces; };
    // Read at this moment, so a test that redirects the endpoints has to change endpoints_ before
    // it calls make.
    options.searchEndpoints = endpoints_;
    return std::make_shared<TorrentPluginManager>(test::sharedTestContext().get_executor(), std::move(options));
  }

  // plugins/<folder>/plugin.json with the given kind and extra keys.
  fs::path writePlugin(const std::string& id, const std::string& kind, Json extra = Json::object(),
                       std::string folder = {}) {
    Json m = {{"apiVersion", 2},        {"id", id},         {"name", "Name " + id}, {"version", "1.2"},
              {"author", "T"},          {"category", "search"}, {"descriptionEN", "d"}, {"kind", kind}};
    // Extra keys are applied last and can therefore replace a default, even the id. TrustAndHealth
    // uses this to put the id "search-jackett" into a folder named "builtin-clash".
    for (auto& [k, v] : extra.items()) m[k] = v;
    // With no folder given the id names it. A separate folder name lets two folders declare the
    // same id, as "a-dup" and "b-dup" do.
    auto dir = base() / "plugins" / (folder.empty() ? id : folder);
    writeFile(dir / "plugin.json", writeJSON(m));
    return dir;
  }

  void writeConfig(const Json& json) { writeFile(configPath(), writeJSON(json)); }
  Json readConfig() const { return parseJSON(test::readFile(configPath())); }

  // Returns a reference into the given vector. Callers that pass a temporary must copy the result
  // within the same statement, as "auto snap = find(...)" does; binding a reference there would
  // leave it dangling.
  static const PluginSnapshot& find(const std::vector<PluginSnapshot>& all, const std::string& id) {
    auto it = std::find_if(all.begin(), all.end(), [&](const auto& s) { return s.id == id; });
    // A throw ends the test and names the missing id. ASSERT macros cannot be used here because
    // they need a function that returns void.
    if (it == all.end()) throw std::runtime_error("no snapshot " + id);
    return *it;
  }

  // One entry for a manifest's "configFields" with each key filled in. The id doubles as both
  // labels, since the tests compare only behaviour and not the label text.
  static Json field(const std::string& id, const std::string& kind, const std::string& def = "") {
    return {{"id", id}, {"labelEN", id}, {"labelTR", id}, {"placeholder", ""},
            {"kind", kind}, {"defaultValue", def}, {"choices", Json::array()}};
  }

  test::TempHome home_;
  test::LogCapture log_;
  // Stays as constructed in the plain tests; PluginSearchServer points it at its own nginx before
  // building a manager.
  PublicSearchEndpoints endpoints_;
};

// With no saved configuration, the enabled set comes from enableDefaultSearchPlugins alone: seven
// built-ins when it is on, none when it is off.
TEST_F(PluginManagerTest, DefaultsGiveSevenReadySearchPlugins) {
  auto manager = make(true);
  EXPECT_EQ(await(manager->activePluginsCount()), 7);
  auto all = await(manager->snapshots());
  // There are no external plug-ins here, so 17 is the number of built-ins. TrustAndHealth uses the
  // same number as the index where external plug-ins begin, so both must change when a built-in is
  // added or removed.
  ASSERT_EQ(all.size(), 17u);
  for (const auto& id : {"search-archive-movies", "search-archive-audio", "search-archive-software",
                         "search-kiwix-library", "search-distrowatch", "search-academic-torrents",
                         "search-official-linux-mirrors"}) {
    EXPECT_EQ(find(all, id).health, PluginHealthState::active("Ready")) << id;
  }
  EXPECT_EQ(find(all, "search-archive-texts").health, PluginHealthState::disabled());
  // Nothing was saved for this plug-in, so the value shown is the field's declared default.
  EXPECT_EQ(find(all, "search-prowlarr").values, (Values{{"baseURL", "http://127.0.0.1:9696"}}));
  EXPECT_EQ(await(make(false)->activePluginsCount()), 0);
  // Reading touches no file but the plug-ins folder.
  EXPECT_FALSE(fs::exists(configPath()));
  // The test itself created no folder, so the manager must have made it.
  EXPECT_TRUE(fs::is_directory(base() / "plugins"));
}

// Ordinary values are kept exactly as given, while secrets are trimmed and take a separate path.
// Each later step builds on the state left by the one before.
TEST_F(PluginManagerTest, ValuesSecretsAndUpdates) {
  auto manager = make(false);
  // Without a keyring the secret stays in memory, and the answer says it did not reach one.
  EXPECT_FALSE(await(manager->updatePluginConfig("search-prowlarr",
                                                 {{"baseURL", ""}, {"apiKey", "leak"}, {"extra", " x "}},
                                                 {{"apiKey", "  key1 \n"}})));
  // Stored empty stays empty; the secret field's value never reaches the file.
  EXPECT_EQ(await(manager->resolvedNonSecretValues("search-prowlarr")), (Values{{"baseURL", ""}, {"extra", " x "}}));
  // The secret was passed as "  key1 \n" and comes back as "key1", so trimming happens before it
  // is stored.
  EXPECT_EQ(await(manager->resolvedSecretValues("search-prowlarr")), (Values{{"apiKey", "key1"}}));
  EXPECT_EQ(await(manager->loadSecret("search-prowlarr", "apiKey")), "key1");
  // Two different leaks are looked for: "key1" came in through the secrets map, and "leak" came in
  // through the ordinary values under the id of a secret field.
  auto file = test::readFile(configPath());
  EXPECT_EQ(file.find("key1"), std::string::npos);
  EXPECT_EQ(file.find("leak"), std::string::npos);
  // Compared as a whole object, so an additional key would fail too. Configuring a plug-in that
  // was off leaves it off.
  EXPECT_EQ(readConfig()["search-prowlarr"],
            (Json{{"isEnabled", false}, {"values", {{"baseURL", ""}, {"extra", " x "}}}}));
  auto snap = find(await(manager->snapshots()), "search-prowlarr");
  EXPECT_EQ(snap.setSecretFieldIDs, (std::set<std::string>{"apiKey"}));
  // A snapshot lists declared fields only: "extra" was saved and resolves above, but it does not
  // appear here.
  EXPECT_EQ(snap.values, (Values{{"baseURL", ""}}));

  // Spaces delete; keys not passed keep their values; an undeclared secret is kept too.
  await(manager->updatePluginConfig("search-prowlarr", {}, {{"apiKey", "   "}, {"other", "o"}}));
  EXPECT_EQ(await(manager->loadSecret("search-prowlarr", "apiKey")), std::nullopt);
  EXPECT_EQ(await(manager->loadSecret("search-prowlarr", "other")), "o");
  // "other" can still be loaded by name, yet it is missing from this map because the plug-in
  // declares no such secret field.
  EXPECT_EQ(await(manager->resolvedSecretValues("search-prowlarr")), Values{});
  // The update passed an empty values map, which changes nothing: updates merge into the saved
  // values and do not replace them.
  EXPECT_EQ(await(manager->resolvedNonSecretValues("search-prowlarr"))["extra"], " x ");

  // A default-enabled built-in stays enabled when first configured; any id is accepted.
  auto withDefaults = make(true);
  // True although this manager has no keyring: no secret was passed, so none failed to reach one.
  EXPECT_TRUE(await(withDefaults->updatePluginConfig("search-distrowatch", {{"a", "b"}}, {})));
  await(withDefaults->updatePluginConfig("no-such-plugin", {{"a", "b"}}, {}));
  EXPECT_EQ(readConfig()["search-distrowatch"]["isEnabled"], true);
  // An id that belongs to no plug-in has no default to inherit, so its new entry starts disabled.
  EXPECT_EQ(readConfig()["no-such-plugin"]["isEnabled"], false);
  auto lines = log_.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "INFO plugin Updated configuration for plugin 'no-such-plugin'"),
            lines.end());
  // The log may name the plug-in but must not contain the secret.
  for (const auto& line : lines) EXPECT_EQ(line.find("key1"), std::string::npos) << line;
}

// Compares the exact text, which fixes two-space indents, " : " between key and value, an empty
// object as "{}", sorted keys and no newline at the end.
TEST_F(PluginManagerTest, SavedFileIsSortedAndKeepsUnknownIDs) {
  writeConfig({{"gone-plugin", {{"isEnabled", true}, {"values", {{"k", "v"}}}, {"trustedScriptSHA256", "ab"}}}});
  auto manager = make(false);
  // Changing one plug-in rewrites the whole file. The entry for "gone-plugin", which has no
  // folder, must come through with its values and its approval hash.
  await(manager->setPluginEnabled("search-jackett", true));
  EXPECT_EQ(test::readFile(configPath()),
            "{\n  \"gone-plugin\" : {\n    \"isEnabled\" : true,\n    \"trustedScriptSHA256\" : \"ab\",\n"
            "    \"values\" : {\n      \"k\" : \"v\"\n    }\n  },\n  \"search-jackett\" : {\n"
            "    \"isEnabled\" : true,\n    \"values\" : {}\n  }\n}");
}

// Entries are decoded one by one. An entry without "isEnabled" is dropped with a warning, while
// its neighbours keep their state and their approval.
TEST_F(PluginManagerTest, OneBadEntryCostsOnlyItself) {
  writePlugin("script-one", "scriptSearch", {{"scriptFile", "s.py"}, {"runtime", "python3"}});
  writeFile(base() / "plugins/script-one/s.py", "print('{}')\n");
  const std::string hash =
      PluginScriptRunner::scriptSHA256(ExternalPluginManifest::decode(std::string_view(test::readFile(base() / "plugins/script-one/plugin.json"))),
                                       base() / "plugins/script-one");
  writeConfig({{"search-prowlarr", {{"isEnabled", true}, {"values", {{"baseURL", "http://p"}}}}},
               {"search-jackett", {{"values", Json::object()}}},  // no "isEnabled"
               {"script-one", {{"isEnabled", true}, {"values", Json::object()}, {"trustedScriptSHA256", hash}}}});
  auto manager = make(false);
  EXPECT_TRUE(await(manager->isEnabled("search-prowlarr")));
  EXPECT_FALSE(await(manager->isEnabled("search-jackett")));
  auto snap = find(await(manager->snapshots()), "script-one");
  // The saved hash was computed from the same script and manifest that are on disk, so the
  // approval holds.
  EXPECT_TRUE(snap.isExecutionTrusted);
  EXPECT_EQ(snap.health, PluginHealthState::active("Script Search"));

  // This save writes out what was loaded, which no longer includes the bad entry. From here on its
  // text exists only in the backup, so without that copy the user's settings would be lost.
  await(manager->setPluginEnabled("search-bitmagnet", true));
  auto saved = readConfig();
  EXPECT_EQ(saved["search-prowlarr"]["values"]["baseURL"], "http://p");
  EXPECT_EQ(saved["script-one"]["trustedScriptSHA256"], hash);
  EXPECT_FALSE(saved.contains("search-jackett"));
  // The backup's name continues after the prefix with a part the test does not know, so it is
  // searched for by prefix. Exactly one copy may exist.
  std::vector<fs::path> backups;
  for (const auto& e : fs::directory_iterator(base()))
    if (e.path().filename().string().starts_with("plugins-config.json.backup-")) backups.push_back(e.path());
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_NE(test::readFile(backups[0]).find("\"search-jackett\""), std::string::npos);
  auto lines = log_.lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const auto& l) {
    return l.starts_with("WARN plugin Skipped the saved configuration of plugin 'search-jackett'");
  }));
}

// One text is not JSON at all, the other is valid JSON whose top level is an array and not an
// object. Both count as undecodable.
TEST_F(PluginManagerTest, UndecodableFileIsBackedUpAndReplaced) {
  for (const std::string bad : {"{not json", "[1, 2]"}) {
    // Also removes the backup left by the previous round; otherwise the count below would be two
    // in the second round.
    fs::remove_all(base());
    writeFile(configPath(), bad);
    auto manager = make(true);
    // An undecodable file is treated like no file: the seven default plug-ins are on and nothing
    // throws.
    EXPECT_EQ(await(manager->activePluginsCount()), 7) << bad;
    await(manager->setPluginEnabled("search-jackett", true));
    EXPECT_TRUE(readConfig()["search-jackett"]["isEnabled"]);
    int backups = 0;
    for (const auto& e : fs::directory_iterator(base())) {
      if (!e.path().filename().string().starts_with("plugins-config.json.backup-")) continue;
      ++backups;
      // The backup holds the original text unchanged, so a user can still repair it by hand.
      EXPECT_EQ(test::readFile(e.path()), bad);
    }
    EXPECT_EQ(backups, 1) << bad;
  }
}

TEST_F(PluginManagerTest, UnwritableFileIsLoggedAndStateKept) {
  writeFile(base(), "a file where the state folder goes: every write fails");
  auto manager = make(false);
  await(manager->setPluginEnabled("search-jackett", true));
  // The change holds in memory even though it could not be saved. The failure shows up as a
  // warning in the log, not as an exception from setPluginEnabled.
  EXPECT_TRUE(await(manager->isEnabled("search-jackett")));
  auto lines = log_.lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [](const auto& l) { return l.starts_with("WARN plugin Could not save plugins-config.json"); }));
}

// At most one proxy may be enabled. Turning one on switches off the other saved ones, built-in and
// external alike, and leaves plug-ins of other kinds alone.
TEST_F(PluginManagerTest, EnablingOneProxyDisablesTheOthers) {
  writePlugin("ext-socks", "socks5Proxy");
  writePlugin("ext-http", "httpProxy");
  writeConfig({{"socks5-http-proxy", {{"isEnabled", true}, {"values", {{"port", "1"}}}}},
               {"ext-socks", {{"isEnabled", true}, {"values", Json::object()}, {"trustedScriptSHA256", "aa"}}},
               {"search-jackett", {{"isEnabled", true}, {"values", Json::object()}}}});
  auto manager = make(false);
  // Built-in proxies come first, then external ones sorted by id: "ext-http" precedes "ext-socks"
  // although it was written second.
  EXPECT_EQ(await(manager->allProxyPluginIDs()),
            (std::vector<std::string>{"socks5-http-proxy", "tor-privacy-proxy", "ext-http", "ext-socks"}));
  EXPECT_TRUE(await(manager->isProxyPlugin("ext-http")));
  EXPECT_FALSE(await(manager->isProxyPlugin("search-jackett")));
  // An unknown id answers false and does not throw.
  EXPECT_FALSE(await(manager->isProxyPlugin("not-installed")));

  await(manager->setPluginEnabled("tor-privacy-proxy", true));
  auto saved = readConfig();
  EXPECT_TRUE(saved["tor-privacy-proxy"]["isEnabled"]);
  // Only the switch changes. The port, and below it the approval hash, stay, so turning the proxy
  // on again needs no new setup.
  EXPECT_FALSE(saved["socks5-http-proxy"]["isEnabled"]);
  EXPECT_EQ(saved["socks5-http-proxy"]["values"]["port"], "1");
  EXPECT_FALSE(saved["ext-socks"]["isEnabled"]);
  EXPECT_EQ(saved["ext-socks"]["trustedScriptSHA256"], "aa");
  EXPECT_FALSE(saved.contains("ext-http"));  // never saved: left alone
  EXPECT_TRUE(saved["search-jackett"]["isEnabled"]);

  // Turning a proxy off has no effect on the search plug-in. The second call covers one that was
  // never on; it is still logged as disabled.
  await(manager->setPluginEnabled("tor-privacy-proxy", false));
  await(manager->setPluginEnabled("ext-http", false));
  saved = readConfig();
  EXPECT_FALSE(saved["tor-privacy-proxy"]["isEnabled"]);
  EXPECT_TRUE(saved["search-jackett"]["isEnabled"]);
  auto lines = log_.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "INFO plugin Plugin 'tor-privacy-proxy' enabled"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "INFO plugin Plugin 'ext-http' disabled"), lines.end());
}

// Health of external plug-ins by kind, saved state and script.
TEST_F(PluginManagerTest, TrustAndHealth) {
  // Starts with a valid approval that the test breaks further down by changing the script.
  auto scriptDir = writePlugin("script-a", "scriptSearch", {{"scriptFile", "s.sh"}, {"runtime", "bash"}});
  writeFile(scriptDir / "s.sh", "echo '{}'\n");
  // Has the same script as "script-a" but no saved approval, which separates "never approved" from
  // "changed since".
  writePlugin("script-b", "scriptSearch", {{"scriptFile", "s.sh"}, {"runtime", "bash"}});
  writeFile(base() / "plugins/script-b/s.sh", "echo '{}'\n");
  // The named script is never created, while the configuration below holds an approval hash for
  // it. A missing file cannot match, so this one reports as modified.
  writePlugin("script-gone", "completionHook", {{"scriptFile", "gone.sh"}});
  writePlugin("tz", "torznabSearch", {{"endpointURL", "http://t"}});
  writePlugin("qb", "scriptSearch", {{"scriptFile", "e.py"}, {"runtime", "qbittorrentPy"}, {"category", "tracker"}});
  writePlugin("sock", "socks5Proxy", {{"configFields", Json::array({field("host", "text", "")})}});
  // An external plug-in may not take the id of a built-in; this folder is left out of the scan.
  writePlugin("builtin-clash", "torznabSearch", {{"id", "search-jackett"}});
  // Two folders with the same id yield one plug-in. The name checked further down shows that
  // "b-dup" wins over "a-dup".
  writePlugin("dup", "torznabSearch", {{"name", "first"}}, "a-dup");
  writePlugin("dup", "torznabSearch", {{"name", "second"}}, "b-dup");
  writePlugin(".hidden", "torznabSearch", {}, ".hidden");
  writeFile(base() / "plugins/broken/plugin.json", "{");
  // Must be computed before the script changes further down; a later hash would match the new text
  // and the modified state would never appear.
  const auto hashA = PluginScriptRunner::scriptSHA256(
      ExternalPluginManifest::decode(std::string_view(test::readFile(scriptDir / "plugin.json"))), scriptDir);
  auto on = [](std::optional<std::string> hash = std::nullopt) {
    Json j = {{"isEnabled", true}, {"values", Json::object()}};
    if (hash) j["trustedScriptSHA256"] = *hash;
    return j;
  };
  Json config = Json::object();
  config["script-a"] = on(hashA);
  config["script-b"] = on();
  config["script-gone"] = on("00");
  for (const auto* id : {"tz", "qb", "sock"}) config[id] = on();
  config["socks5-http-proxy"] = on();
  config["socks5-http-proxy"]["values"] = {{"protocol", "HTTP CONNECT"}, {"port", "8080"}};
  writeConfig(config);
  auto manager = make(false);
  // Eleven folders were written. The built-in clash, the hidden folder and the broken manifest are
  // dropped, and the two "dup" folders count once: 11 - 3 - 1 = 7.
  EXPECT_EQ(await(manager->reloadExternalPlugins()), 7);
  // No reload follows, so the modified state below shows that snapshots look at the script on disk
  // and do not rely on what the last reload saw.
  writeFile(scriptDir / "s.sh", "echo '{\"results\": []}'\n");  // changed after approval

  auto all = await(manager->snapshots());
  std::vector<std::string> externalIDs;
  // Snapshots list the 17 built-ins first, then the external plug-ins sorted by id.
  for (std::size_t i = 17; i < all.size(); ++i) externalIDs.push_back(all[i].id);
  EXPECT_EQ(externalIDs, (std::vector<std::string>{"dup", "qb", "script-a", "script-b", "script-gone", "sock", "tz"}));
  EXPECT_EQ(find(all, "dup").name, "second");

  // The three flags move together with health. Kinds that run no script need no trust and count as
  // trusted; "modified" needs an earlier approval that no longer matches.
  struct Case {
    const char* id;
    PluginHealthState health;
    bool needsTrust, trusted, modified;
  };
  // Neither proxy here has a saved host. "sock" declares its host field with an empty default, so
  // it has none and shows an error, while the built-in tunnel has a usable default and stays
  // active.
  const Case cases[] = {
      {"script-a", PluginHealthState::warning("Script modified — re-approve"), true, false, true},
      {"script-b", PluginHealthState::warning("Approval required"), true, false, false},
      {"script-gone", PluginHealthState::warning("Script modified — re-approve"), true, false, true},
      {"qb", PluginHealthState::warning("Approval required"), true, false, false},
      {"tz", PluginHealthState::active("Torznab"), false, true, false},
      // An enabled proxy without a host fails closed and says so.
      {"sock", PluginHealthState::error("Proxy host or port missing — traffic blocked"), false, true, false},
      {"socks5-http-proxy", PluginHealthState::active("HTTP CONNECT :8080"), false, true, false},
  };
  for (const auto& c : cases) {
    const auto& s = find(all, c.id);
    EXPECT_EQ(s.health, c.health) << c.id << ": " << s.health.message();
    EXPECT_EQ(s.requiresExecutionTrust, c.needsTrust) << c.id;
    EXPECT_EQ(s.isExecutionTrusted, c.trusted) << c.id;
    EXPECT_EQ(s.scriptModifiedSinceTrust, c.modified) << c.id;
  }
  const auto& qb = find(all, "qb");
  // The kind is "scriptSearch"; the label follows the runtime "qbittorrentPy" instead.
  EXPECT_EQ(qb.kindLabel, "qBit Python");
  EXPECT_EQ(qb.symbolName, "antenna.radiowaves.left.and.right");
  // The manifest has only "descriptionEN", which also serves as the Turkish text.
  EXPECT_EQ(qb.descriptionTR, "d");
  EXPECT_EQ(qb.installFolderPath, (base() / "plugins/qb").string());
  EXPECT_EQ(find(all, "tz").kindLabel, "Torznab");

  // Disabled: health says so, the trust flags stay.
  await(manager->setPluginEnabled("script-a", false));
  await(manager->setPluginEnabled("script-b", false));
  all = await(manager->snapshots());
  EXPECT_EQ(find(all, "script-a").health, PluginHealthState::disabled());
  // Disabling hides the warning from health but not the fact behind it, so a page can still ask
  // for approval before the plug-in is turned on.
  EXPECT_TRUE(find(all, "script-a").scriptModifiedSinceTrust);
  EXPECT_EQ(find(all, "script-b").health, PluginHealthState::disabled());
  EXPECT_TRUE(find(all, "script-b").requiresExecutionTrust);

  // A test result decides the health of an enabled plug-in without a trust problem.
  await(manager->recordTestResult("tz", {false, "HTTP 500", std::nullopt}));
  // Recorded while the plug-in is still off. The result is kept and decides the health once it is
  // enabled on the next line.
  await(manager->recordTestResult("search-jackett", {true, "ok (3 ms)", 3}));
  await(manager->setPluginEnabled("search-jackett", true));
  all = await(manager->snapshots());
  // The recorded failure replaces the "Torznab" label this plug-in showed earlier in the test.
  EXPECT_EQ(find(all, "tz").health, PluginHealthState::error("HTTP 500"));
  EXPECT_EQ(find(all, "tz").lastTestedMessage, "HTTP 500");
  EXPECT_EQ(find(all, "search-jackett").health, PluginHealthState::active("ok (3 ms)"));
  // Empty until an address has been recorded.
  EXPECT_EQ(await(manager->lastExitIP()), std::nullopt);
  await(manager->recordExitIP("203.0.113.9"));
  EXPECT_EQ(await(manager->lastExitIP()), "203.0.113.9");
}

// Follows an approval through its life: refused for unsuitable plug-ins, granted, broken by an
// edit, then revoked.
TEST_F(PluginManagerTest, TrustApprovalAndRevocation) {
  auto dir = writePlugin("script-t", "scriptSearch", {{"scriptFile", "s.sh"}, {"runtime", "bash"}});
  writeFile(dir / "s.sh", "echo '[]'\n");
  writePlugin("plain", "jsonSearch", {{"endpointURL", "http://x"}});
  auto manager = make(false);
  // A built-in and an unknown id give the same error, because approval is looked up among external
  // plug-ins only.
  for (const auto* id : {"search-prowlarr", "missing"}) {
    try {
      await(manager->trustPluginExecution(id, true));
      ADD_FAILURE() << id;
    } catch (const PluginSDKError& e) {
      EXPECT_EQ(e.what(), "Plugin '" + std::string(id) + "' not found.");
    }
  }
  // A plug-in without a script cannot be approved; nothing is saved.
  EXPECT_THROW(await(manager->trustPluginExecution("plain", true)), PluginSDKError);
  EXPECT_FALSE(fs::exists(configPath()));

  await(manager->setPluginEnabled("script-t", true));
  await(manager->trustPluginExecution("script-t", true));
  // Recomputed from the files on disk, so the check below fails if the manager stored anything
  // other than the hash of the current script.
  const auto hash = PluginScriptRunner::scriptSHA256(
      ExternalPluginManifest::decode(std::string_view(test::readFile(dir / "plugin.json"))), dir);
  EXPECT_EQ(readConfig()["script-t"], (Json{{"isEnabled", true}, {"values", Json::object()}, {"trustedScriptSHA256", hash}}));
  auto snap = find(await(manager->snapshots()), "script-t");
  EXPECT_TRUE(snap.isExecutionTrusted);
  EXPECT_EQ(snap.health, PluginHealthState::active("Script Search"));
  // The approval is still saved at this point; it has merely stopped matching the script.
  writeFile(dir / "s.sh", "echo '{}'\n");
  EXPECT_EQ(find(await(manager->snapshots()), "script-t").health,
            PluginHealthState::warning("Script modified — re-approve"));

  await(manager->trustPluginExecution("script-t", false));
  // Revoking removes the key instead of blanking it. The plug-in stays enabled, which is why its
  // health asks for approval and does not say disabled.
  EXPECT_FALSE(readConfig()["script-t"].contains("trustedScriptSHA256"));
  EXPECT_EQ(find(await(manager->snapshots()), "script-t").health, PluginHealthState::warning("Approval required"));
  // Revoking one never approved saves a disabled configuration for it.
  await(manager->trustPluginExecution("plain", false));
  EXPECT_EQ(readConfig()["plain"], (Json{{"isEnabled", false}, {"values", Json::object()}}));
  auto lines = log_.lines();
  // The log carries just the first 12 characters of the hash, followed by an ellipsis.
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "INFO security Approved execution trust for plugin 'script-t' (SHA-256 " + hash.substr(0, 12) +
                          "\u2026)"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "INFO security Revoked execution trust for plugin 'plain'"),
            lines.end());
}

// An approved plug-in puts a FIFO, a folder or a link to an endless device where its
// script was: snapshots (made on each reload and page refresh) and "Approve & Trust"
// answer at once, the script shown as modified, instead of holding pool threads until
// someone opens the FIFO.
TEST_F(PluginManagerTest, AScriptReplacedByAPipeOrADeviceAnswersAtOnce) {
  auto dir = writePlugin("script-f", "scriptSearch", {{"scriptFile", "search.sh"}, {"runtime", "bash"}});
  const auto script = dir / "search.sh";
  auto manager = make(false);
  struct Case {
    const char* name;
    // Returns void because ASSERT_EQ is used inside. A failed assertion there leaves only the
    // lambda, not the test around it.
    std::function<void()> replace;
  };
  const Case cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(script.c_str(), 0600), 0); }},
      {"a folder", [&] { fs::create_directory(script); }},
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", script); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous round leaves a FIFO or a folder under this name. remove_all clears either kind,
    // and it would remove a link itself without following it.
    fs::remove_all(script);
    writeFile(script, "echo '[]'\n");
    // Each round begins with an ordinary script that is reloaded, enabled and approved. The
    // replacement is thus a change after approval and must show as modified, not as unapproved.
    await(manager->reloadExternalPlugins());
    await(manager->setPluginEnabled("script-f", true));
    await(manager->trustPluginExecution("script-f", true));
    // The name has to be free first: neither mkfifo nor create_directory nor create_symlink
    // replaces an existing file.
    fs::remove(script);
    c.replace();
    // More calls at once than the pool has threads: none may hold one.
    std::vector<PluginSnapshot> all;
    EXPECT_TRUE(test::finishesWithin(
        [&] {
          // Had the first eight calls left pool threads stuck, the second eight would show it by
          // not finishing.
          for (int round = 0; round < 2; ++round) {
            std::vector<Task<std::vector<PluginSnapshot>>> calls;
            for (int i = 0; i < 8; ++i) calls.push_back(manager->snapshots());
            // whenAll runs the eight snapshots together. One result is enough for the check below,
            // so the last is kept.
            all = await(whenAll(std::move(calls))).back();
          }
        },
        std::chrono::seconds(60), {script}));
    EXPECT_EQ(find(all, "script-f").health, PluginHealthState::warning("Script modified — re-approve"));
    // Approving has to fail quickly too, since there is no regular script left to hash. Any
    // exception will do; what matters is that the call returns.
    EXPECT_TRUE(test::finishesWithin(
        [&] { EXPECT_ANY_THROW(await(manager->trustPluginExecution("script-f", true))); }, std::chrono::seconds(60),
        {script}));
  }
}

TEST_F(PluginManagerTest, TemplatesAndTheSamplePlugin) {
  auto manager = make(false);
  auto folder = await(manager->generateSampleExternalPlugin());
  EXPECT_TRUE(fs::exists(folder / "plugin.json"));
  // The folder the manager generates is named after the plug-in's id, which lets the test look up
  // its snapshot.
  const auto id = folder.filename().string();
  auto snap = find(await(manager->snapshots()), id);
  EXPECT_FALSE(snap.isEnabled);
  // A generated plug-in is off without any saved entry, because a missing entry already means
  // disabled for an external plug-in.
  EXPECT_FALSE(fs::exists(configPath()));
  auto script = await(manager->generateTemplatePlugin(PluginTemplateKind::pythonSearch));
  EXPECT_EQ(find(await(manager->snapshots()), script.manifest.id).health, PluginHealthState::disabled());
  // A script that the manager wrote itself still needs approval before it may run.
  EXPECT_TRUE(find(await(manager->snapshots()), script.manifest.id).requiresExecutionTrust);
  auto lines = log_.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "INFO plugin Generated template plugin '" + id + "' (trackerPack)"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "INFO plugin Generated template plugin '" + script.manifest.id + "' (pythonSearch)"),
            lines.end());
}

// A "plugin.json" that is a pipe or a link to an endless device is left out at once;
// the scan neither waits for a writer nor reads without end.
TEST_F(PluginManagerTest, PipesAndDevicesInThePluginsFolderAreLeftOutAtOnce) {
  writePlugin("tz-kept", "torznabSearch", {{"endpointURL", "http://t"}});
  const auto plugins = base() / "plugins";
  // Each special file gets a folder of its own, so the scan meets both while it looks for
  // "plugin.json".
  fs::create_directories(plugins / "pipe");
  fs::create_directories(plugins / "zero");
  const auto fifo = plugins / "pipe" / "plugin.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", plugins / "zero" / "plugin.json");
  // A built-in id with white space around it is still a built-in id.
  writePlugin("vpn-shield\n", "socks5Proxy", Json::object(), "spaced-built-in");
  std::map<std::string, ExternalPluginEntry> found;
  // The scan is a static function over a folder, so no manager and no configuration take part. Its
  // result maps each id to its entry.
  EXPECT_TRUE(test::finishesWithin([&] { found = TorrentPluginManager::scanExternalPlugins(plugins); },
                                   std::chrono::seconds(30), {fifo}));
  // Of four folders only the ordinary one remains: the pipe, the device link and the padded
  // built-in id are all dropped.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found.begin()->first, "tz-kept");
}

// Covers the state a plug-in has after installing. A first install turns on the Torznab plug-in
// but leaves the scripts and the proxy off; installing over an existing copy keeps the user's
// switch and values but drops approval and test results.
TEST_F(PluginManagerTest, InstallsFollowThePostInstallTable) {
  test::TempDir sources;
  // Like writePlugin, but it writes outside the state folder, so a plug-in can only get there
  // through installPlugin. The same source folders are installed a second time below, so
  // installing must leave them in place.
  auto folderOf = [&](const std::string& id, const std::string& kind, Json extra = Json::object()) {
    Json m = {{"apiVersion", 2}, {"id", id}, {"name", "Name " + id}, {"version", "1.0"}, {"author", "T"},
              {"category", "search"}, {"descriptionEN", "d"}, {"kind", kind}};
    for (auto& [k, v] : extra.items()) m[k] = v;
    writeFile(sources / id / "plugin.json", writeJSON(m));
    return sources / id;
  };
  auto script = folderOf("script-s", "scriptSearch", {{"scriptFile", "s.sh"}, {"runtime", "bash"}});
  writeFile(script / "s.sh", "echo '[]'\n");
  auto torznab = folderOf("tz-i", "torznabSearch", {{"endpointURL", "http://t"}});
  auto socks = folderOf("socks-i", "socks5Proxy");
  auto manager = make(false);

  auto result = await(manager->installPlugin(script));
  EXPECT_TRUE(result.requiresTrustApproval);
  EXPECT_FALSE(result.wasUpgrade);
  await(manager->installPlugin(torznab));
  await(manager->installPlugin(socks));
  auto all = await(manager->snapshots());
  EXPECT_EQ(find(all, "script-s").health, PluginHealthState::disabled());
  EXPECT_TRUE(find(all, "script-s").requiresExecutionTrust);
  // Active straight away with no call to setPluginEnabled, unlike the script above and the proxy
  // below.
  EXPECT_EQ(find(all, "tz-i").health, PluginHealthState::active("Torznab"));
  EXPECT_FALSE(find(all, "socks-i").isEnabled);

  // Reinstalling an approved script clears the approval; a plain plug-in keeps its state.
  await(manager->setPluginEnabled("script-s", true));
  await(manager->trustPluginExecution("script-s", true));
  await(manager->updatePluginConfig("tz-i", {{"endpointURL", "http://mine"}}, {}));
  await(manager->setPluginEnabled("tz-i", false));
  await(manager->recordTestResult("tz-i", {true, "ok", 1}));
  // The version is unchanged at 1.0. It still counts as an upgrade, because the id is already
  // installed.
  result = await(manager->installPlugin(script));
  EXPECT_TRUE(result.wasUpgrade);
  await(manager->installPlugin(torznab));
  auto saved = readConfig();
  // An exact match: still enabled, but with no "trustedScriptSHA256". New files need a new
  // approval even when their content is the same.
  EXPECT_EQ(saved["script-s"], (Json{{"isEnabled", true}, {"values", Json::object()}}));
  EXPECT_EQ(saved["tz-i"], (Json{{"isEnabled", false}, {"values", {{"endpointURL", "http://mine"}}}}));
  EXPECT_EQ(find(await(manager->snapshots()), "script-s").health, PluginHealthState::warning("Approval required"));
  // The test result belonged to the replaced copy and is forgotten with it.
  EXPECT_EQ(find(await(manager->snapshots()), "tz-i").lastTestedMessage, std::nullopt);

  // Export, uninstall, and install the package again: a first install, enabled.
  auto package = await(manager->exportPlugin("tz-i", sources.path()));
  EXPECT_EQ(package, sources / "tz-i.zarnplugin");
  // Removes both the folder and the saved entry. Without the second part, the next install would
  // find the old "disabled" switch and the check for an enabled first install would fail.
  await(manager->uninstallPlugin("tz-i"));
  EXPECT_FALSE(fs::exists(base() / "plugins/tz-i"));
  EXPECT_FALSE(readConfig().contains("tz-i"));
  result = await(manager->installPlugin(package));
  EXPECT_FALSE(result.wasUpgrade);
  EXPECT_TRUE(readConfig()["tz-i"]["isEnabled"]);

  // A search plug-in of the other client's format.
  writeFile(sources / "my_engine.py",
            "from novaprinter import prettyPrinter\nclass my_engine:\n  name = 'My Engine'\n"
            "  def search(self, what, cat='all'): pass\n");
  result = await(manager->installPlugin(sources / "my_engine.py"));
  // A lone Python file has no manifest, so the id comes from the one the installer produced.
  auto qbit = find(await(manager->snapshots()), result.manifest.id);
  EXPECT_EQ(qbit.kindLabel, "qBit Python");
  EXPECT_FALSE(qbit.isEnabled);

  // Built-ins have no folder to remove or pack, so they are refused just like an unknown id.
  for (const auto* id : {"search-prowlarr", "nothing"}) {
    EXPECT_THROW(await(manager->uninstallPlugin(id)), PluginSDKError) << id;
    EXPECT_THROW(await(manager->exportPlugin(id, sources.path())), PluginSDKError) << id;
  }
  auto lines = log_.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "INFO plugin Installed external plugin 'script-s' v1.0 (upgrade: true)"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "INFO plugin Installed external plugin 'tz-i' v1.0 (upgrade: false)"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "INFO plugin Uninstalled external plugin 'tz-i'"), lines.end());
}

// A URL install goes through the active proxy; a wrong SHA-256 installs nothing.
TEST_F(PluginManagerTest, InstallFromURLThroughTheProxy) {
  // Skipped when either helper program is missing, since both a real proxy and a real web server
  // are needed.
  if (!test::haveProgram("microsocks") || !test::haveProgram("nginx")) GTEST_SKIP() << "microsocks or nginx missing";
  test::TempDir web;
  Json m = {{"apiVersion", 2}, {"id", "remote-tz"}, {"name", "Remote"}, {"version", "3.0"}, {"author", "T"},
            {"category", "search"}, {"descriptionEN", "d"}, {"kind", "torznabSearch"}};
  writeFile(web / "src/remote-tz/plugin.json", writeJSON(m));
  // Uses the state folder that the second manager will use as well. The uninstall below is
  // therefore essential: a leftover copy would defeat the later checks that nothing was installed.
  auto packer = make(false);
  await(packer->installPlugin(web / "src/remote-tz"));
  auto package = await(packer->exportPlugin("remote-tz", web.path()));
  await(packer->uninstallPlugin("remote-tz"));
  test::NginxServer nginx(web.path());
  test::SocksServer socks;
  const std::string url = nginx.baseURL() + "/" + package.filename().string();
  // Hash of the package file itself, which is what the download is compared with.
  const auto hash = ZarnChecksum::sha256(package);

  // Tor pointed at a port where nothing listens: the download cannot go around it.
  writeConfig({{"tor-privacy-proxy", {{"isEnabled", true}, {"values", {{"port", std::to_string(test::freeLoopbackPort())}}}}}});
  auto manager = make(false);
  EXPECT_ANY_THROW(await(manager->installPluginFromRemoteURL(url, hash)));
  // A failed download must leave no folder behind.
  EXPECT_FALSE(fs::exists(base() / "plugins/remote-tz"));

  // The same manager is used on purpose: the new port has to take effect for the next download
  // without a restart.
  await(manager->updatePluginConfig("tor-privacy-proxy", {{"port", std::to_string(socks.port())}}, {}));
  try {
    // Sixty-four hexadecimal letters have the shape of a SHA-256, so the failure must come from
    // the comparison, as the message check confirms.
    await(manager->installPluginFromRemoteURL(url, std::string(64, 'a')));
    ADD_FAILURE() << "a wrong SHA-256 installed";
  } catch (const PluginSDKError& e) {
    EXPECT_NE(std::string(e.what()).find("SHA-256 mismatch"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(fs::exists(base() / "plugins/remote-tz"));
  auto result = await(manager->installPluginFromRemoteURL(url, hash));
  EXPECT_EQ(result.manifest.version, "3.0");
  EXPECT_TRUE(readConfig()["remote-tz"]["isEnabled"]);
  EXPECT_EQ(find(await(manager->snapshots()), "remote-tz").health, PluginHealthState::active("Torznab"));
}

// One row of the proxy table. The defaults describe a strict SOCKS5 proxy on the loopback address,
// so a row lists its name, configuration and label and then only what differs.
struct ProxyCase {
  const char* name;
  Json config{};
  std::optional<std::string> label{};  // none: no proxy
  std::string host = "127.0.0.1";
  // Zero means the port is not compared. The "tunnel port 0" and "external blank user" rows then
  // rely on the label, which includes the port.
  std::uint16_t port = 0;
  ProxyProtocolKind kind = ProxyProtocolKind::socks5;
  bool routeTrackers = true;
  bool strict = true;
  std::optional<std::string> username{};
};

// The order is Tor, then the built-in tunnel, then the external proxies by id. The first enabled
// one is taken even if its host is empty; moving on to the next would hide a broken setup.
TEST_F(PluginManagerTest, ActiveProxyPrecedenceAndPorts) {
  writePlugin("ext-http", "httpProxy", {{"name", "Corp"}});
  writePlugin("ext-sock", "socks5Proxy", {{"name", "Sock"}});
  // Builds an enabled entry. Called without values, it leaves each field to its default.
  auto on = [](Values values = {}) { return Json{{"isEnabled", true}, {"values", values}}; };
  // An unusable port falls back instead of disabling the proxy: "abc" gives Tor 9050, and 99999,
  // which exceeds 65535, gives 1080, even for an external HTTP proxy whose default is 8080. Zero
  // is in range and is kept. An empty host is kept as well and not replaced by the default.
  const ProxyCase cases[] = {
      {"nothing", Json::object(), std::nullopt},
      {"tor 9150", {{"tor-privacy-proxy", on({{"port", "9150"}})}}, "Tor :9150", "127.0.0.1", 9150},
      {"tor letters", {{"tor-privacy-proxy", on({{"port", "abc"}})}}, "Tor :9050", "127.0.0.1", 9050},
      {"tor strict off", {{"tor-privacy-proxy", on({{"strictNoUDP", "no"}})}}, "Tor :9050", "127.0.0.1", 9050,
       ProxyProtocolKind::socks5, true, false},
      {"tor wins", {{"tor-privacy-proxy", on()}, {"socks5-http-proxy", on()}}, "Tor :9050", "127.0.0.1", 9050},
      {"tor empty host", {{"tor-privacy-proxy", on({{"host", ""}})}}, "Tor :9050", "", 9050},
      {"tunnel defaults", {{"socks5-http-proxy", on()}}, "SOCKS5 :1080", "127.0.0.1", 1080},
      {"tunnel http connect", {{"socks5-http-proxy", on({{"protocol", "http connect"}, {"routeTrackers", "no"}, {"username", "u"}})}},
       "HTTP CONNECT :1080", "127.0.0.1", 1080, ProxyProtocolKind::httpConnect, false, true, "u"},
      {"tunnel 99999", {{"socks5-http-proxy", on({{"port", "99999"}})}}, "SOCKS5 :1080", "127.0.0.1", 1080},
      // Fail closed: the tunnel stays, no external plug-in is consulted.
      {"tunnel empty host", {{"socks5-http-proxy", on({{"host", ""}})}, {"ext-sock", on()}}, "SOCKS5 :1080", "", 1080},
      {"tunnel port 0", {{"socks5-http-proxy", on({{"port", "0"}})}, {"ext-sock", on()}}, "SOCKS5 :0", "127.0.0.1", 0},
      {"external http", {{"ext-http", on()}}, "Corp :8080", "127.0.0.1", 8080, ProxyProtocolKind::httpConnect},
      {"external 99999", {{"ext-http", on({{"port", "99999"}, {"username", "  me \n"}})}}, "Corp :1080", "127.0.0.1",
       1080, ProxyProtocolKind::httpConnect, true, true, "me"},
      {"external blank user", {{"ext-sock", on({{"username", "  "}, {"strictNoUDP", "YES"}})}}, "Sock :1080"},
      {"external empty host", {{"ext-http", on({{"host", ""}})}, {"ext-sock", on()}}, "Corp :8080", "", 8080,
       ProxyProtocolKind::httpConnect},
      {"external disabled", {{"ext-http", {{"isEnabled", false}, {"values", Json::object()}}}}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Together with the new manager on the next lines, this keeps anything from the previous row
    // out of the current one, on disk and in memory.
    fs::remove(configPath());
    writeConfig(c.config);
    // The manager is a temporary. It lives until the whole statement ends, which is after await
    // has returned the result.
    auto proxy = await(make(true)->activeProxyConfig());
    if (!c.label) {
      EXPECT_FALSE(proxy) << c.name;
      continue;
    }
    ASSERT_TRUE(proxy) << c.name;
    EXPECT_EQ(proxy->displayLabel(), *c.label) << c.name;
    EXPECT_EQ(proxy->host(), c.host) << c.name;
    if (c.port) {
      EXPECT_EQ(proxy->port(), c.port) << c.name;
    }
    if (std::string(c.name) != "external blank user") {
      EXPECT_EQ(proxy->kind(), c.kind) << c.name;
    }
    EXPECT_EQ(proxy->routeTrackers(), c.routeTrackers) << c.name;
    // Peers are routed through the proxy in each row that has one; none of the settings used here
    // changes that.
    EXPECT_TRUE(proxy->routePeers()) << c.name;
    EXPECT_EQ(proxy->strictNoDirectUDP(), c.strict) << c.name;
    EXPECT_EQ(proxy->username(), c.username) << c.name;
    // No secret is stored in these rows, so there is no password, even where a user name is set.
    EXPECT_EQ(proxy->password(), std::nullopt) << c.name;
  }
}

TEST_F(PluginManagerTest, ProxyPasswordComesFromTheSecret) {
  writePlugin("ext-sock", "socks5Proxy");
  auto manager = make(false);
  await(manager->setPluginEnabled("ext-sock", true));
  // The manifest of "ext-sock" declares no fields, yet the secret stored under "password" is used
  // for the proxy.
  await(manager->updatePluginConfig("ext-sock", {}, {{"password", "pw"}}));
  EXPECT_EQ(await(manager->activeProxyConfig())->password(), "pw");
  // Enabling the tunnel also turns off "ext-sock", as the isEnabled check below confirms.
  await(manager->setPluginEnabled("socks5-http-proxy", true));
  // Offers a password in both places. Only the secret may win, and it arrives trimmed: " sec "
  // becomes "sec".
  await(manager->updatePluginConfig("socks5-http-proxy", {{"password", "not here"}}, {{"password", " sec "}}));
  auto proxy = await(manager->activeProxyConfig());
  EXPECT_EQ(proxy->pluginID(), "socks5-http-proxy");
  EXPECT_EQ(proxy->password(), "sec");
  EXPECT_FALSE(await(manager->isEnabled("ext-sock")));
  // The closing quote is part of the search text, so a JSON string ending in the password would be
  // found.
  EXPECT_EQ(test::readFile(configPath()).find("sec\""), std::string::npos);
}

// The tunnel on with no host: proxied traffic fails, nothing goes direct.
TEST_F(PluginManagerTest, TunnelWithoutHostFailsClosed) {
  asio::io_context listenContext;
  // Port 0 lets the system pick a free one. The listener stands for the destination and must not
  // be contacted.
  asio::ip::tcp::acceptor acceptor(listenContext, {asio::ip::make_address("127.0.0.1"), 0});
  // Without this, the accept at the end would block for good in the good case, where nobody
  // connects.
  acceptor.non_blocking(true);
  const auto port = acceptor.local_endpoint().port();
  writeConfig({{"socks5-http-proxy", {{"isEnabled", true}, {"values", {{"host", ""}}}}}});
  auto proxy = await(make(false)->activeProxyConfig());
  // The manager has to return a proxy with an empty host. Returning none would tell the client to
  // connect directly.
  ASSERT_TRUE(proxy);
  bool failed = false;
  try {
    auto response = await(ProxiedHTTPClient::data("http://127.0.0.1:" + std::to_string(port) + "/", proxy, 5, {}));
    failed = false;
  } catch (const std::exception&) {
    failed = true;
  }
  EXPECT_TRUE(failed);
  asio::error_code ec;
  asio::ip::tcp::socket peer(listenContext);
  // The system completes a TCP connection before accept is called, so an earlier direct one would
  // be waiting in the queue now. would_block means that none arrived.
  acceptor.accept(peer, ec);
  EXPECT_EQ(ec, asio::error::would_block) << "a direct connection reached the listener";
  auto snap = find(await(make(false)->snapshots()), "socks5-http-proxy");
  EXPECT_EQ(snap.health.kind(), PluginHealthState::Kind::error);
}

// A name typed by the user is answered as it is, after trimming. An empty name, a missing one or
// "auto" in any case picks an active tunnel, unless automatic binding is off.
TEST_F(PluginManagerTest, VPNShieldAnswers) {
  const std::vector<NetworkInterfaceInfo> up = {{"tun3", "tun3", "10.8.0.2", true, true},
                                                {"eth0", "eth0", "192.168.1.2", false, true}};
  const std::vector<NetworkInterfaceInfo> noVPN = {{"eth0", "eth0", "192.168.1.2", false, true}};
  // Wraps the values in a complete configuration with the shield enabled, so a row shows only the
  // settings that matter to it.
  auto on = [](Values values) { return Json{{"vpn-shield", {{"isEnabled", true}, {"values", values}}}}; };
  struct Case {
    const char* name;
    Json config;
    std::vector<NetworkInterfaceInfo> interfaces;
    std::optional<std::string> answer;
  };
  // In "named, absent" the interface does not exist and is answered all the same. Falling back to
  // none there would drop the binding just when the tunnel goes away.
  const Case cases[] = {
      {"disabled", Json::object(), up, std::nullopt},
      {"named, absent", on({{"interfaceName", "  utun7 \n"}}), noVPN, "utun7"},
      {"AUTO with 1", on({{"interfaceName", "AUTO"}, {"autoBindVPN", "1"}}), up, "tun3"},
      {"defaults", on({}), up, "tun3"},
      {"empty name", on({{"interfaceName", ""}}), up, "tun3"},
      {"auto bind off", on({{"autoBindVPN", "false"}}), up, std::nullopt},
      {"no tunnel", on({}), noVPN, std::nullopt},
  };
  for (const auto& c : cases) {
    fs::remove(configPath());
    writeConfig(c.config);
    // The row's interfaces reach the manager through its activeInterfaces callback, so the
    // machine's real ones play no part.
    auto manager = make(false, c.interfaces);
    EXPECT_EQ(await(manager->vpnShieldRecommendedInterface()), c.answer) << c.name;
    auto health = find(await(manager->snapshots()), "vpn-shield").health;
    // Health follows from the same answer: bound when there is one, a warning when the shield is
    // on without one.
    if (!await(manager->isEnabled("vpn-shield")))
      EXPECT_EQ(health, PluginHealthState::disabled()) << c.name;
    else if (c.answer)
      EXPECT_EQ(health, PluginHealthState::active("Bound: " + *c.answer)) << c.name;
    else
      EXPECT_EQ(health, PluginHealthState::warning("No VPN detected")) << c.name;
  }
}

// Trackers are joined in order of plug-in id and not merged: "list-a" gives one, "list-b" two, and
// the shared address appears twice.
TEST_F(PluginManagerTest, ExtraTrackersKeepDuplicates) {
  writePlugin("list-b", "trackerList", {{"trackers", {"udp://t/1", "http://t/2/announce"}}});
  writePlugin("list-a", "trackerList", {{"trackers", {"udp://t/1"}}});
  // Never enabled below, so its tracker must stay out of the result.
  writePlugin("list-c", "trackerList", {{"trackers", {"udp://off/1"}}});
  writePlugin("list-d", "trackerList");
  // Has trackers and is enabled, but it is not a tracker list, so they are ignored.
  writePlugin("search-x", "torznabSearch", {{"trackers", {"udp://not/1"}}});
  auto manager = make(true);
  for (const auto* id : {"list-a", "list-b", "list-d", "search-x"}) await(manager->setPluginEnabled(id, true));
  EXPECT_EQ(await(manager->extraTrackersFromPlugins()),
            (std::vector<std::string>{"udp://t/1", "udp://t/1", "http://t/2/announce"}));
}

// For the keyring test, which has no fixture and so cannot reach PluginManagerTest::find. A
// missing snapshot gives an empty set, which fails the caller's comparison.
std::set<std::string> find_if_secret(const std::vector<PluginSnapshot>& all) {
  for (const auto& s : all)
    if (s.id == "search-prowlarr") return s.setSecretFieldIDs;
  return {};
}

// Idle stands for "not found". The callers expect active or warning, so a missing snapshot fails
// their checks.
PluginHealthState find_health(const std::vector<PluginSnapshot>& all, const std::string& id) {
  for (const auto& s : all)
    if (s.id == id) return s.health;
  return PluginHealthState::idle();
}

// Keeps the order of the targets, so comparing the result also checks how the manager sorts them.
std::vector<std::string> idsOf(const std::vector<ExternalPluginSearchTarget>& targets) {
  std::vector<std::string> ids;
  for (const auto& t : targets) ids.push_back(t.id);
  return ids;
}

// Being enabled is not enough to become a search target: the plug-in must be of a search kind and,
// where it needs an endpoint, have one that is not empty.
TEST_F(PluginManagerTest, SearchTargetConditions) {
  writePlugin("json-b", "jsonSearch", {{"endpointURL", "http://manifest/{query}"}, {"name", "JSON B"}});
  writePlugin("json-a", "jsonSearch", {{"name", "No endpoint"}});
  writePlugin("rss-c", "rssSearch", {{"endpointURL", "http://r"}});
  writePlugin("script-d", "scriptSearch", {{"scriptFile", "s.sh"}, {"runtime", "bash"}});
  writeFile(base() / "plugins/script-d/s.sh", "echo '[]'\n");
  writePlugin("tracker-e", "trackerList");
  auto manager = make(false);
  EXPECT_TRUE(await(manager->enabledSearchPluginTargets()).empty());
  // Eight are turned on and five become targets. The Torznab indexer and "json-a" lack an
  // endpoint, and "tracker-e" is no search plug-in. The unapproved "script-d" is included, as
  // trust is checked only when a target is executed.
  for (const auto* id : {"search-prowlarr", "search-jackett", "torznab-indexer", "json-a", "json-b", "rss-c",
                         "script-d", "tracker-e"})
    await(manager->setPluginEnabled(id, true));
  auto targets = await(manager->enabledSearchPluginTargets());
  // Prowlarr never configured uses its declared base URL; the Torznab indexer has no endpoint.
  EXPECT_EQ(idsOf(targets), (std::vector<std::string>{"plugin-search-prowlarr", "plugin-search-jackett",
                                                      "plugin-json-b", "plugin-rss-c", "plugin-script-d"}));
  // The target carries the manifest's name, not its id.
  EXPECT_EQ(targets[2].name, "JSON B");
  // A stored empty value beats the declared default, so Prowlarr drops out. The same holds for
  // "json-b" below, whose empty setting hides the endpoint in its manifest.
  await(manager->updatePluginConfig("search-prowlarr", {{"baseURL", ""}}, {}));
  await(manager->updatePluginConfig("torznab-indexer", {{"endpointURL", "http://t"}}, {}));
  await(manager->updatePluginConfig("json-b", {{"endpointURL", ""}}, {}));
  await(manager->setPluginEnabled("search-bitmagnet", true));
  targets = await(manager->enabledSearchPluginTargets());
  // Built-ins keep a fixed order ahead of external plug-ins. Bitmagnet was enabled last, yet it
  // comes second.
  EXPECT_EQ(idsOf(targets), (std::vector<std::string>{"plugin-search-jackett", "plugin-search-bitmagnet",
                                                      "plugin-torznab-indexer", "plugin-rss-c", "plugin-script-d"}));
  EXPECT_EQ(targets[1].name, "Bitmagnet DHT");
  EXPECT_EQ(targets[2].name, "Custom Torznab");
  // Passes the name alone. The endpoint saved earlier must survive, or the target would vanish and
  // index 2 would be another plug-in.
  await(manager->updatePluginConfig("torznab-indexer", {{"indexerName", "Mine"}}, {}));
  EXPECT_EQ(await(manager->enabledSearchPluginTargets())[2].name, "Mine");
  // A query of white space alone counts as empty and gives no rows, although five targets are
  // enabled.
  EXPECT_TRUE(await(manager->searchWithEnabledPlugins(" \n\t ")).empty());
}

std::vector<std::string> namesOf(const std::vector<ExternalPluginSearchTarget>& targets) {
  std::vector<std::string> names;
  for (const auto& t : targets) names.push_back(t.name);
  return names;
}

// The order of targets is fixed by the manager and does not depend on when a plug-in was switched
// on. The steps share one manager, so their order matters.
TEST_F(PluginManagerTest, BuiltInSearchTargetsUnderEachCondition) {
  auto manager = make(true);
  auto targets = await(manager->enabledSearchPluginTargets());
  EXPECT_EQ(idsOf(targets), (std::vector<std::string>{
                                "plugin-search-archive-movies", "plugin-search-archive-audio",
                                "plugin-search-archive-software", "plugin-search-kiwix-library",
                                "plugin-search-distrowatch", "plugin-search-academic-torrents",
                                "plugin-search-official-linux-mirrors"}));
  EXPECT_EQ(namesOf(targets), (std::vector<std::string>{"Archive Movies", "Archive Audio", "Archive Software",
                                                        "Kiwix Library", "DistroWatch", "Academic Torrents",
                                                        "Linux Mirrors"}));
  // Each step changes the switches of the step before.
  struct Step {
    const char* what;
    // Only the changes for this step; whatever earlier steps switched on or off stays that way.
    std::vector<std::pair<const char*, bool>> switches;
    std::vector<std::string> expected;
  };
  const std::vector<Step> steps = {
      {"books join after software",
       {{"search-archive-texts", true}},
       {"plugin-search-archive-movies", "plugin-search-archive-audio", "plugin-search-archive-software",
        "plugin-search-archive-texts", "plugin-search-kiwix-library", "plugin-search-distrowatch",
        "plugin-search-academic-torrents", "plugin-search-official-linux-mirrors"}},
      {"disabled ones leave",
       {{"search-archive-movies", false}, {"search-distrowatch", false}, {"search-kiwix-library", false}},
       {"plugin-search-archive-audio", "plugin-search-archive-software", "plugin-search-archive-texts",
        "plugin-search-academic-torrents", "plugin-search-official-linux-mirrors"}},
      {"indexer managers follow the public sources",
       {{"search-prowlarr", true}, {"search-academic-torrents", false}},
       {"plugin-search-archive-audio", "plugin-search-archive-software", "plugin-search-archive-texts",
        "plugin-search-official-linux-mirrors", "plugin-search-prowlarr"}},
      {"none of the public sources",
       {{"search-archive-audio", false},
        {"search-archive-software", false},
        {"search-archive-texts", false},
        {"search-official-linux-mirrors", false}},
       {"plugin-search-prowlarr"}},
  };
  for (const auto& step : steps) {
    for (const auto& [id, on] : step.switches) await(manager->setPluginEnabled(id, on));
    targets = await(manager->enabledSearchPluginTargets());
    EXPECT_EQ(idsOf(targets), step.expected) << step.what;
  }
  await(manager->setPluginEnabled("search-archive-texts", true));
  // Books come back at index 0 because public sources precede Prowlarr, which is still on. The
  // shown name is "Archive Books" although the id ends in "texts".
  EXPECT_EQ(await(manager->enabledSearchPluginTargets())[0].name, "Archive Books");
}

// nginx stands in for every indexer and feed; the rows show which request came.
class PluginSearchServer : public PluginManagerTest {
 protected:
  // Runs once for the suite. The files are served unchanged to each of its tests, so a test must
  // not edit them.
  static void SetUpTestSuite() {
    const auto& r = web_.root();
    // One hundred rows, more than the 30 that SearchesEveryEnabledTarget expects, so the limit per
    // indexer becomes visible.
    std::string items;
    for (int i = 0; i < 100; ++i)
      items += "<item><title>jackett " + std::to_string(i) + "</title><link>http://x/j" + std::to_string(i) +
               ".torrent</link></item>";
    // The folders repeat the path requested below the base URL, because nginx serves plain files
    // here.
    writeFile(r / "j/api/v2.0/indexers/all/results/torznab/api", "<rss><channel>" + items + "</channel></rss>");
    writeFile(r / "tz/api", "<rss><channel><item><title>indexer row</title><link>http://x/t.torrent</link></item>"
                            "</channel></rss>");
    writeFile(r / "ext-tz/api", "<rss><channel><item><title>external torznab</title><link>http://x/e.torrent</link>"
                                "</item></channel></rss>");
    writeFile(r / "p/api/v1/search", R"([{"title": "prowlarr row", "downloadUrl": "http://x/p.torrent"}])");
    // Forty letters give the link an info hash of the right length in hexadecimal.
    writeFile(r / "json/search", R"([{"name": "ubuntu json row", "magnet": "magnet:?xt=urn:btih:)" +
                                     std::string(40, 'a') + R"("}])");
    // One title contains the query and one does not. A plain feed cannot search for itself, so the
    // second row shows whether the caller filters.
    writeFile(r / "feed.xml", "<rss><channel><item><title>ubuntu rss row</title><link>http://x/r.torrent</link>"
                              "</item><item><title>other</title><link>http://x/o.torrent</link></item>"
                              "</channel></rss>");
    // The public sources, all under /pub.
    writeFile(r / "pub/news/torrents.xml", "<rss><channel><item><title>Ubuntu 24.04 distrowatch</title>"
                                           "<link>http://x/dw.torrent</link></item><item><title>Fedora 40</title>"
                                           "<link>http://x/f.torrent</link></item></channel></rss>");
    writeFile(r / "pub/database.xml", "<rss><channel><item><title>ubuntu lecture</title>"
                                      "<link>http://x/at.torrent</link></item></channel></rss>");
    // These files matter for their names. With autoindex on, nginx lists them in a directory page,
    // from which the links are read.
    writeFile(r / "pub/24.04/ubuntu-24.04-desktop-amd64.iso.torrent", "x");
    writeFile(r / "pub/debian-cd/current/arm64/bt-cd/debian-12.5.0-arm64-netinst.iso.torrent", "x");
    writeFile(r / "pub/debian-cd/current/amd64/bt-cd/debian-12.5.0-amd64-netinst.iso.torrent", "x");
    fs::create_directories(r / "pub/kiwix");
    fs::copy_file(::zarn::test::sourcePath("/fuzz/corpus/kiwix_opds/kiwix.xml"), r / "pub/kiwix/entries");
    // The exact-match location takes precedence over the /pub/ prefix, so this one address returns
    // a fixed answer whatever the query. Each archive scope therefore receives the same two
    // documents.
    web_.start("    location /pub/ { autoindex on; }\n"
               "    location = /pub/advancedsearch.php { default_type application/json;\n"
               "      return 200 '{\"response\":{\"docs\":[{\"identifier\":\"one\",\"title\":\"Ubuntu one\","
               "\"mediatype\":\"movies\"},{\"identifier\":\"two\",\"title\":\"Two\",\"mediatype\":\"audio\"}]}}'; }\n");
  }
  static void TearDownTestSuite() { web_.stop(); }
  static std::string url(const std::string& path) { return web_.url(path); }

  // Every public source at nginx, with a feed cache of this test's own.
  void pointPublicSourcesHere() {
    auto& s = endpoints_.sources;
    // One base can serve all five because their paths below it do not overlap.
    s.archiveBase = s.distroWatchBase = s.academicTorrentsBase = s.ubuntuReleasesBase = s.debianCDBase = url("/pub");
    // Only a pointer is handed over; the fixture keeps ownership and has to outlive the managers
    // that use it.
    s.feedCache = cache_.get();
    endpoints_.kiwixCatalogURL = url("/pub/kiwix/entries");
  }

  // Static, so one server is shared by the suite and started and stopped in the two functions
  // above.
  static inline test::SuiteNginx web_;
  // A new cache for each test, so a feed fetched by one test cannot answer the next.
  std::unique_ptr<SearchFeedCache> cache_ =
      std::make_unique<SearchFeedCache>(blockingPool().get_executor(), std::make_shared<ManualClock>());
};

TEST_F(PluginSearchServer, DefaultTargetsSearchThePublicSources) {
  // Has to come before make, which reads the endpoints when it builds the manager.
  pointPublicSourcesHere();
  auto manager = make(true);
  auto rows = await(manager->searchWithEnabledPlugins(" ubuntu "));
  std::map<std::string, int> bySource;
  for (const auto& row : rows) ++bySource[row.sourceID()];
  // Called at once, so the text holds the counts as they are now. It appears in each failure
  // message below.
  const auto all = [&] {
    std::string text;
    for (const auto& [k, v] : bySource) text += k + "=" + std::to_string(v) + " ";
    return text;
  }();
  // The archive answers two rows to each scope, relabelled for it.
  EXPECT_EQ(bySource["plugin-search-archive-movies"], 2) << all;
  EXPECT_EQ(bySource["plugin-search-archive-audio"], 2) << all;
  EXPECT_EQ(bySource["plugin-search-archive-software"], 2) << all;
  // Books are off by default. An absent key reads as 0 from the map.
  EXPECT_EQ(bySource["plugin-search-archive-texts"], 0) << all;
  EXPECT_GT(bySource["plugin-search-kiwix-library"], 0) << all;
  // Whole feeds are filtered for the query here.
  EXPECT_EQ(bySource["plugin-search-distrowatch"], 1) << all;
  EXPECT_EQ(bySource["plugin-search-academic-torrents"], 1) << all;
  // Three torrent files are on offer, but only the Ubuntu one matches the query; both Debian names
  // are filtered out.
  EXPECT_EQ(bySource["plugin-search-official-linux-mirrors"], 1) << all;
  for (const auto& row : rows) {
    // The two documents call themselves a movie and an audio item, yet both rows take the category
    // of the scope that asked.
    if (row.sourceID() == "plugin-search-archive-movies") {
      EXPECT_EQ(row.source(), "Archive Movies");
      EXPECT_EQ(row.category(), TorrentCategory::movies);
    }
    if (row.sourceID() == "plugin-search-archive-audio") {
      EXPECT_EQ(row.category(), TorrentCategory::music);
    }
  }
}

// Seven working targets and one unapproved script are searched together. The script's failure must
// neither run it nor cost the others their rows.
TEST_F(PluginSearchServer, SearchesEveryEnabledTarget) {
  writePlugin("ext-json", "jsonSearch", {{"endpointURL", url("/json/search?q={query}")}});
  writePlugin("ext-rss", "rssSearch", {{"endpointURL", url("/feed.xml")}});
  writePlugin("ext-tz", "torznabSearch", {{"endpointURL", url("/ext-tz/api")}});
  auto approved = writePlugin("ext-script", "scriptSearch", {{"scriptFile", "s.sh"}, {"runtime", "bash"}});
  // Takes one line from its input before it prints its result.
  writeFile(approved / "s.sh",
            "read -r line\necho '{\"results\": [{\"title\": \"script row\", \"downloadURL\": \"http://x/s.torrent\"}]}'\n",
            0755);
  auto unapproved = writePlugin("ext-unapproved", "scriptSearch", {{"scriptFile", "s.py"}, {"runtime", "python3"}});
  writeFile(unapproved / "s.py", "print('{\"results\": [{\"title\": \"must not run\", \"downloadURL\": \"http://x/u\"}]}')\n");
  // Needs the script on disk first, so it follows the writeFile above.
  const auto hash = PluginScriptRunner::scriptSHA256(
      ExternalPluginManifest::decode(std::string_view(test::readFile(approved / "plugin.json"))), approved);
  Json config = Json::object();
  for (const auto* id : {"search-prowlarr", "search-jackett", "torznab-indexer", "ext-json", "ext-rss", "ext-tz",
                         "ext-unapproved", "ext-script"})
    config[id] = {{"isEnabled", true}, {"values", Json::object()}};
  config["search-prowlarr"]["values"]["baseURL"] = url("/p");
  config["search-jackett"]["values"]["baseURL"] = url("/j");
  config["torznab-indexer"]["values"]["endpointURL"] = url("/tz/api");
  config["ext-script"]["trustedScriptSHA256"] = hash;
  writeConfig(config);
  auto manager = make(false);

  auto rows = await(manager->searchWithEnabledPlugins("  ubuntu "));
  std::map<std::string, int> bySource;
  for (const auto& row : rows) {
    ++bySource[row.sourceID()];
    EXPECT_NE(row.title(), "must not run");
  }
  // The server offers 100 rows and 30 are kept. The source id of a Torznab target is built from
  // its name in lower case, not from the plug-in's id.
  EXPECT_EQ(bySource["plugin-torznab-jackett all"], 30);
  EXPECT_EQ(bySource["plugin-torznab-custom torznab"], 1);
  EXPECT_EQ(bySource["plugin-torznab-name ext-tz"], 1);
  EXPECT_EQ(bySource["plugin-ext-json"], 1);
  EXPECT_EQ(bySource["plugin-ext-rss"], 1);
  EXPECT_EQ(bySource["plugin-ext-script"], 1);
  // 30 from Jackett, one from each of the five other sources checked above and one from Prowlarr:
  // 30 + 5 + 1 = 36.
  EXPECT_EQ(rows.size(), 36u) << [&] {
    std::string all;
    for (const auto& [k, v] : bySource) all += k + "=" + std::to_string(v) + " ";
    return all;
  }();

  // The unapproved script's own target fails with the trust error.
  auto targets = await(manager->enabledSearchPluginTargets());
  // Listing does not filter by trust, so the target is there. The error that the combined search
  // swallowed can be seen by executing it directly.
  auto it = std::find_if(targets.begin(), targets.end(), [](const auto& t) { return t.id == "plugin-ext-unapproved"; });
  ASSERT_NE(it, targets.end());
  try {
    await(it->execute("ubuntu", std::nullopt, 5));
    ADD_FAILURE() << "an unapproved script ran";
  } catch (const PluginSDKError& e) {
    EXPECT_EQ(e.kind(), PluginSDKError::Kind::executionNotTrusted);
  }
}

// Runs inside a fresh gnome-keyring (see KeyringPluginSecrets below).
TEST(PluginKeyringSession, SecretsLiveInTheKeyring) {
  // Skips unless KeyringPluginSecrets has started this program, so an ordinary run never touches
  // the user's own keyring.
  if (!test::inKeyringScenario("plugin-secrets")) GTEST_SKIP() << "runs inside its own session bus";
  test::TempHome home;
  test::LogCapture log;
  TorrentPluginManager::Options options;
  options.baseDirectory = home.path() / "state";
  options.useKeychain = true;
  options.logger = log.logger();
  // The options are copied, not moved, because a second manager is built from them further down.
  auto manager = std::make_shared<TorrentPluginManager>(test::sharedTestContext().get_executor(), options);
  // The attributes that identify a stored secret. The account joins plug-in id and field id with a
  // colon, so changing that format would orphan the items already stored.
  const std::vector<std::string> item = {"service", "com.halvorn.zarntorrent.plugins", "account",
                                         "search-prowlarr:apiKey"};
  auto lookup = item;
  lookup.insert(lookup.begin(), "lookup");
  // The answer says the secret reached the keyring.
  EXPECT_TRUE(await(manager->updatePluginConfig("search-prowlarr", {{"baseURL", "http://p"}}, {{"apiKey", " k-1 "}})));
  // Read back with an outside tool: " k-1 " was trimmed before it was stored.
  EXPECT_EQ(test::secretTool(lookup).out, "k-1");
  EXPECT_EQ(test::readFile(options.baseDirectory.value() / "plugins-config.json").find("k-1"), std::string::npos);
  EXPECT_EQ(find_if_secret(await(manager->snapshots())), std::set<std::string>{"apiKey"});

  // A value stored from outside is what the manager reads; a new manager sees it too.
  auto store = item;
  store.insert(store.begin(), {"store", "--label=outside"});
  EXPECT_EQ(test::secretTool(store, "from-outside").status, 0);
  // A new manager has nothing in memory, so this value can only have come from the keyring.
  auto again = std::make_shared<TorrentPluginManager>(test::sharedTestContext().get_executor(), options);
  EXPECT_EQ(await(again->resolvedSecretValues("search-prowlarr")), (Values{{"apiKey", "from-outside"}}));

  await(again->updatePluginConfig("search-prowlarr", {}, {{"apiKey", "  "}}));
  // A secret of blanks deletes the item, after which the lookup fails. Storing an empty text
  // instead would leave an item behind.
  EXPECT_NE(test::secretTool(lookup).status, 0);

  // Uninstalling a plug-in removes the keyring items of its secret fields.
  Json m = {{"apiVersion", 2}, {"id", "keyed"}, {"name", "Keyed"}, {"version", "1"}, {"author", "T"},
            {"category", "search"}, {"descriptionEN", "d"}, {"kind", "torznabSearch"},
            {"configFields", Json::array({{{"id", "apiKey"}, {"labelEN", "k"}, {"labelTR", "k"}, {"placeholder", ""},
                                           {"kind", "secret"}, {"defaultValue", ""}, {"choices", Json::array()}}})}};
  test::writeFile(home.path() / "src/keyed/plugin.json", writeJSON(m));
  await(again->installPlugin(home.path() / "src/keyed"));
  // The field "apiKey" is declared as a secret in the manifest; the uninstall below uses the
  // declared fields to know which items to remove.
  await(again->updatePluginConfig("keyed", {}, {{"apiKey", "keyed-secret"}}));
  const std::vector<std::string> keyedLookup = {"lookup", "service", "com.halvorn.zarntorrent.plugins", "account",
                                                "keyed:apiKey"};
  EXPECT_EQ(test::secretTool(keyedLookup).out, "keyed-secret");
  await(again->uninstallPlugin("keyed"));
  // The item must go with the plug-in; otherwise a later plug-in with the same id would inherit
  // the secret.
  EXPECT_NE(test::secretTool(keyedLookup).status, 0);
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("k-1"), std::string::npos) << line;
}

// The keyring asked for, none answering: secrets stay in memory and a warning says so.
TEST(PluginKeyringSession, NoKeyringKeepsSecretsInMemory) {
  // Needs the unreachable bus address that KeyringPluginSecrets sets, so it skips in an ordinary
  // run.
  if (!test::inKeyringScenario("plugin-no-keyring")) GTEST_SKIP() << "runs without a session bus";
  test::TempHome home;
  test::LogCapture log;
  TorrentPluginManager::Options options;
  // useKeychain is left at its default, which asks for the keyring.
  options.baseDirectory = home.path() / "state";
  options.logger = log.logger();
  auto manager = std::make_shared<TorrentPluginManager>(test::sharedTestContext().get_executor(), options);
  await(manager->updatePluginConfig("search-jackett", {}, {{"apiKey", "mem-1"}, {"other", "o"}}));
  EXPECT_EQ(await(manager->loadSecret("search-jackett", "apiKey")), "mem-1");
  // "other" was stored as well but is no declared field, so it is missing here.
  EXPECT_EQ(await(manager->resolvedSecretValues("search-jackett")), (Values{{"apiKey", "mem-1"}}));
  int warnings = 0;
  for (const auto& line : log.lines()) {
    EXPECT_EQ(line.find("mem-1"), std::string::npos) << line;
    if (line.starts_with("WARN plugin No system keyring answered")) ++warnings;
  }
  // Two secrets were stored and then read several times, but the user is told just once.
  EXPECT_EQ(warnings, 1);
}

// Stand-in tunnels in a network namespace of the test's own.
TEST(PluginVPNSession, FirstActiveTunnelIsRecommended) {
  // Changes network interfaces, so it runs only in the namespace that VPNInterfacesInOwnNamespace
  // prepares.
  if (!test::inKeyringScenario("plugin-vpn")) GTEST_SKIP() << "runs inside its own network namespace";
  test::TempHome home;
  TorrentPluginManager::Options options;
  options.baseDirectory = home.path() / "state";
  options.useKeychain = false;
  // Written before the manager exists. No activeInterfaces callback is given, so the manager looks
  // at the namespace's real interfaces.
  test::writeFile(*options.baseDirectory / "plugins-config.json",
                  R"({"vpn-shield": {"isEnabled": true, "values": {"interfaceName": "Auto"}}})");
  auto manager = std::make_shared<TorrentPluginManager>(test::sharedTestContext().get_executor(), options);
  // Both tunnels are up. "tun0" is chosen although "wg0" was created first.
  EXPECT_EQ(await(manager->vpnShieldRecommendedInterface()), "tun0");
  EXPECT_EQ(find_health(await(manager->snapshots()), "vpn-shield"), PluginHealthState::active("Bound: tun0"));
  ASSERT_EQ(test::runProgram({"ip", "link", "set", "tun0", "down"}).exitCode, 0);
  // The same manager answers differently as soon as the link is down, so the interfaces are looked
  // up again for each question.
  EXPECT_EQ(await(manager->vpnShieldRecommendedInterface()), "wg0");
  ASSERT_EQ(test::runProgram({"ip", "link", "set", "wg0", "down"}).exitCode, 0);
  // "eth7" is still up and has an address, but an ordinary interface must not be offered as a
  // tunnel.
  EXPECT_EQ(await(manager->vpnShieldRecommendedInterface()), std::nullopt);
  EXPECT_EQ(find_health(await(manager->snapshots()), "vpn-shield"), PluginHealthState::warning("No VPN detected"));
}

// For tests that prepare an environment and run this program again inside it. They need a home
// folder and no manager of their own.
class PluginManagerOutside : public ::testing::Test {
 protected:
  test::TempHome home_;
};

// The real checks happen in the child processes; a failure there is reported through
// expectScenarioPassed.
TEST_F(PluginManagerOutside, KeyringPluginSecrets) {
  if (!test::haveKeyringTools()) GTEST_SKIP() << "the keyring tools are not installed";
  test::expectScenarioPassed(test::runKeyringScenario(
      home_, "plugin-secrets", test::underFreshKeyring("PluginKeyringSession.SecretsLiveInTheKeyring")));
  // The bus address names a socket that nobody creates, so connecting to the session bus fails and
  // the manager finds no keyring.
  test::expectScenarioPassed(test::runKeyringScenario(
      home_, "plugin-no-keyring",
      {test::thisTestProgram(), "--gtest_filter=PluginKeyringSession.NoKeyringKeepsSecretsInMemory"},
      {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home_.path() / "no-bus").string()}}));
}

TEST_F(PluginManagerOutside, VPNInterfacesInOwnNamespace) {
  // Tries the step that may be forbidden with a command that does nothing, so a machine without
  // the needed rights skips instead of failing.
  if (test::runProgram({"unshare", "-n", "true"}).exitCode != 0) GTEST_SKIP() << "cannot make a network namespace";
  // The arguments after the script text become $0 and $1: this program and its filter. exec
  // replaces the shell, so the exit status is that of the test. The wait for each interface ends
  // after 500 pauses of 0.02 seconds, about 10 seconds, and then goes on regardless.
  test::expectScenarioPassed(test::runKeyringScenario(
      home_, "plugin-vpn",
      {test::toolPath("unshare"), "-n", "--", "/bin/sh", "-c",
       // veth pairs: the kernel may lack the dummy type; the far ends carry no address.
       "ip link set lo up && for i in wg0 tun0 eth7; do ip link add $i type veth peer name far-$i"
       " && ip link set $i up && ip link set far-$i up; done"
       " && ip addr add 10.66.0.2/24 dev wg0 && ip addr add 10.77.0.2/24 dev tun0"
       " && ip addr add 192.168.77.2/24 dev eth7"
       // A veth gains its carrier a moment after it is set up.
       " && for i in wg0 tun0 eth7; do n=0; until ip -o link show dev $i | grep -q ' state UP '; do"
       " n=$((n+1)); [ $n -gt 500 ] && break; sleep 0.02; done; done && exec \"$0\" \"$1\"",
       test::thisTestProgram(), "--gtest_filter=PluginVPNSession.FirstActiveTunnelIsRecommended"}));
}

}  // namespace
}  // namespace zarn
