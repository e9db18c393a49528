/*
 * Runs a real TorrentPluginManager over a temporary home and watches what events and plug-in tests
 * cause outside it. A test collects settings in config_, writes manifests and scripts, saves the
 * settings to disk and only then builds the manager with make(), which copies the fixture's
 * current service addresses. It then calls dispatchEvent() or testPlugin() and compares the
 * requests a local receiver got, the files left by scripts and extraction, the log lines and the
 * stored results. Proxy, VPN and search probes are pointed at local servers.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include <asio/experimental/awaitable_operators.hpp>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Logging/ZarnAppLogger.h"
#include "ZarnKit/Runtime/Asio.h"
#include "ZarnTorrentCore/Plugins/PluginSDKError.h"
#include "ZarnTorrentCore/Plugins/PluginScriptRunner.h"
#include "ZarnTorrentCore/Plugins/TorrentPluginManager.h"
#include "tests/support/NetnsSupport.h"
#include "tests/ZarnTorrentCore/support/PluginExecutorFixtures.h"
#include "tests/support/NetworkServers.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using test::await;
using test::headerOf;
using test::readFile;
using test::WebhookReceiver;
using test::writeFile;
using Values = std::map<std::string, std::string>;

// Forty hex digits, the length of a SHA-1 info hash.
const std::string kHash(40, 'a');
// Lies in a range reserved for documentation, so a match can only have come from the page the
// local server hands out.
const std::string kExitIP = "203.0.113.7";

// 1,500,000 bytes are shown as "1.5 MB", so sizes count in powers of ten. The defaults give the
// message "Ubuntu, 1.5 MB, Ratio 1.50" with its separators.
TorrentPluginEvent completed(double ratio = 1.5, std::string savePath = "/downloads") {
  return TorrentPluginEvent::torrentCompleted("Ubuntu", kHash, std::move(savePath), 1'500'000, ratio,
                                              TorrentCategory::linuxISO);
}
// Has no ratio, and uses another category than completed(), so that a hook's output tells the two
// events apart.
TorrentPluginEvent added(std::string savePath = "/downloads") {
  return TorrentPluginEvent::torrentAdded("Ubuntu", kHash, std::move(savePath), 1'500'000, TorrentCategory::software);
}

// The receiver keeps the body as text. Parsing it lets tests compare values, independent of
// spacing in what was sent.
Json bodyOf(const Json& request) { return parseJSON(request["body"].get<std::string>()); }

// nginx standing in for the exit-address service, the proxy probes' target and
// the search sources.
class PluginEventsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const auto& r = web_.root();
    // The page ends in a newline while tests expect the bare address, so the reader has to trim
    // it.
    writeFile(r / "ip/index.html", kExitIP + "\n");
    fs::create_directories(r / "kiwix");
    fs::copy_file(::zarn::test::sourcePath("/fuzz/corpus/kiwix_opds/kiwix.xml"), r / "kiwix/entries",
                  fs::copy_options::overwrite_existing);
    // A valid feed without entries: a search that works and finds nothing, as opposed to one that
    // fails.
    writeFile(r / "kiwix-empty/entries", "<?xml version=\"1.0\"?><feed xmlns=\"http://www.w3.org/2005/Atom\"></feed>");
    writeFile(r / "torznab/api", "<?xml version=\"1.0\"?><caps><server title=\"t\"/></caps>");
    writeFile(r / "rss/empty.xml", "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel></channel></rss>");
    // Two archive locations, one with two documents and one with none, let a test switch from
    // results to an empty list by changing the prefix. The status location needs the key "good"
    // and answers 401 otherwise.
    web_.start(
        "    location = /p/api/v1/system/status { default_type application/json;\n"
        "      if ($http_x_api_key != 'good') { return 401; }\n"
        "      return 200 '{\"version\":\"1.2.3\"}'; }\n"
        "    location = /ia/advancedsearch.php { default_type application/json;\n"
        "      return 200 '{\"response\":{\"docs\":[{\"identifier\":\"one\",\"title\":\"One\"},"
        "{\"identifier\":\"two\",\"title\":\"Two\"}]}}'; }\n"
        "    location = /ia0/advancedsearch.php { default_type application/json;\n"
        "      return 200 '{\"response\":{\"docs\":[]}}'; }\n");
  }
  static void TearDownTestSuite() { web_.stop(); }
  static std::string url(const std::string& path) { return web_.url(path); }
  static std::uint16_t webPort() { return static_cast<std::uint16_t>(std::stoi(web_.baseURL().substr(17))); }

  fs::path base() const { return home_.path() / "state"; }

  // By default the manager sees an empty list of network interfaces, so a tunnel on the machine
  // running the tests can't change a result. Passing nullopt leaves it to look at the real ones.
  // Managers made in the same test share one state folder, so saved settings carry over from one
  // to the next.
  std::shared_ptr<TorrentPluginManager> make(std::optional<std::vector<NetworkInterfaceInfo>> interfaces = std::vector<NetworkInterfaceInfo>{}) {
    TorrentPluginManager::Options options;
    options.baseDirectory = base();
    options.useKeychain = false;
    options.enableDefaultSearchPlugins = false;
    options.logger = log_.logger();
    options.searchEndpoints.kiwixCatalogURL = kiwixURL_;
    // The list is copied into the function, which may be called long after the argument is gone.
    if (interfaces) options.activeInterfaces = [list = *interfaces] { return list; };
    auto manager = std::make_shared<TorrentPluginManager>(test::sharedTestContext().get_executor(), std::move(options));
    PluginProbeOptions probes;
    // A proxy probe has to connect through the proxy to something; this is the local nginx, so no
    // probe leaves the machine.
    probes.proxyProbeTarget = {"127.0.0.1", webPort()};
    probes.exitIPServiceURL = exitService_;
    // Tools are looked up in the temporary home's bin folder, where StubNmcliTest puts its own
    // nmcli, and not where the system keeps its copy.
    probes.vpnTool.searchDirectories = {home_.path() / "bin"};
    probes.publicSources = sources_;
    manager->setProbeOptions(std::move(probes));
    return manager;
  }

  // plugins/<id>/plugin.json with the given kind and extra keys.
  fs::path writePlugin(const std::string& id, const std::string& kind, Json extra = Json::object()) {
    // A complete manifest, so a test only names what matters to it. The extra keys are applied
    // last and replace defaults of the same name.
    Json m = {{"apiVersion", 2}, {"id", id},           {"name", "Name " + id}, {"version", "1.0"},
              {"author", "T"},   {"category", "automation"}, {"descriptionEN", "d"}, {"kind", kind}};
    for (auto& [k, v] : extra.items()) m[k] = v;
    auto dir = base() / "plugins" / id;
    writeFile(dir / "plugin.json", writeJSON(m));
    return dir;
  }

  // A hook plug-in whose bash script appends its input, its ZARN_* variables and
  // start/end stamps to <folder>/runs; approved when `approve`. Each line goes out in one
  // write with its newline: runs at the same time append to the same file, and an input
  // written apart from its newline let the other run's stamp join its line.
  fs::path writeHook(const std::string& id, const std::string& kind, bool approve, const std::string& extra = "") {
    auto dir = writePlugin(id, kind, {{"runtime", "bash"}, {"scriptFile", "hook.sh"}, {"category", "automation"}});
    const auto runs = (dir / "runs").string();
    // The extra commands run between the start stamp and the reading of the input, so a sleep
    // there widens the span the stamps cover. $(cat) drops the input's final newline and printf
    // puts one back. The last echo goes to standard output as the script's answer; its message
    // turns up in the test result.
    writeFile(dir / "hook.sh",
              "echo \"start $(date +%s.%N)\" >> " + runs + "\n" + extra +
                  "payload=$(cat); printf '%s\\n' \"$payload\" >> " + runs + "\n"
                  "env | grep '^ZARN_' | sort >> " + runs + "\n"
                  "echo \"end $(date +%s.%N)\" >> " + runs + "\n"
                  "echo '{\"ok\":true,\"message\":\"hook ready\"}'\n");
    // Approval is the hash of the script's contents, so it can be taken only after hook.sh has
    // been written. The manifest here always says completionHook, also for the scriptAutomation
    // hook.
    if (approve) {
      ExternalPluginManifest manifest;
      manifest.id = id;
      manifest.name = "Name " + id;
      manifest.kind = ExternalPluginKind::completionHook;
      manifest.scriptFile = "hook.sh";
      config_[id]["trustedScriptSHA256"] = PluginScriptRunner::scriptSHA256(manifest, dir);
    }
    return dir;
  }

  // Changes only config_ in memory, and only these two keys, so a script hash stored by
  // writeHook() survives. The manager learns of it through saveConfig().
  void enable(const std::string& id, Values values = {}) {
    config_[id]["isEnabled"] = true;
    config_[id]["values"] = values;
  }
  void saveConfig() { writeFile(base() / "plugins-config.json", writeJSON(config_)); }

  // <downloads>/Ubuntu/pack.tar holding readme.txt, made by tar.
  static void makeTar(const fs::path& downloads) {
    // Returns nothing because ASSERT_EQ needs a void function; a failure there leaves this helper
    // but not the test that called it. With -C the archive holds readme.txt at its top level,
    // without the src folder.
    writeFile(downloads / "src/readme.txt", "hello");
    fs::create_directories(downloads / "Ubuntu");
    ASSERT_EQ(test::sh("tar -C " + (downloads / "src").string() + " -cf " + (downloads / "Ubuntu/pack.tar").string() +
                       " readme.txt"),
              0);
  }

  // Plain substring search that keeps the lines in order; tests use the size of the result as a
  // count.
  static std::vector<std::string> matching(const std::vector<std::string>& lines, const std::string& text) {
    std::vector<std::string> out;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(out),
                 [&](const auto& l) { return l.find(text) != std::string::npos; });
    return out;
  }

  test::TempHome home_;
  test::LogCapture log_;
  Json config_ = Json::object();
  // Reads the server's address, which is known by now: the suite's set-up has run before a fixture
  // object is created. To change this or the two fields below, a test must assign it before
  // calling make().
  std::string exitService_ = url("/ip/");
  std::string kiwixURL_ = url("/kiwix/entries");
  SearchPluginExecutors::PublicSources sources_ = publicSourcesAt("/ia");

  // Puts the five sources under one prefix. The server has only the archive search there, so the
  // feed and mirror pages below the same prefix answer 404.
  static SearchPluginExecutors::PublicSources publicSourcesAt(const std::string& prefix) {
    SearchPluginExecutors::PublicSources sources;
    sources.archiveBase = sources.distroWatchBase = sources.academicTorrentsBase = url(prefix);
    sources.ubuntuReleasesBase = sources.debianCDBase = url(prefix);
    return sources;
  }
  static inline test::SuiteNginx web_;
};

// MARK: - Events

TEST_F(PluginEventsTest, CompletedEventInEachFormat) {
  WebhookReceiver receiver;
  // The fields that describe the torrent, kept apart because they are merged into the generic body
  // only; the chat formats carry just the title and message.
  const Json completedMeta = {{"event", "completed"}, {"name", "Ubuntu"}, {"hash", kHash},
                              {"path", "/downloads"}, {"category", "linuxISO"}};
  const std::string message = "Ubuntu \u00B7 1.5 MB \u00B7 Ratio 1.50\u00D7";
  struct Case {
    std::string format;
    Json body;
  };
  Json generic = {{"app", "ZarnTorrent"}, {"title", "Download Completed"}, {"message", message}};
  for (auto& [k, v] : completedMeta.items()) generic[k] = v;
  // The odd spelling of Slack shows that the name is matched in any case, and the unknown name
  // "Teams" falls back to the same body as JSON.
  const std::vector<Case> cases{
      {"Discord",
       {{"username", "ZarnTorrent"},
        {"embeds", Json::array({Json{{"title", "Download Completed"}, {"description", message}, {"color", 4712129}}})}}},
      {"sLaCk", {{"text", "*Download Completed*\n" + message}}},
      {"JSON", generic},
      {"Teams", generic},
  };
  for (const auto& c : cases) {
    // Each format starts from fresh settings and a new manager, so nothing of the previous case
    // decides the body.
    config_ = Json::object();
    enable("webhook-notifier", {{"format", c.format}});
    saveConfig();
    auto manager = make();
    // The URL goes in as a secret. The empty map of values leaves the saved format in force,
    // otherwise the Slack case could not get its own body.
    await(manager->updatePluginConfig("webhook-notifier", {}, {{"webhookURL", receiver.url("/" + c.format)}}));
    await(manager->dispatchEvent(completed()));
  }
  auto requests = receiver.requests();
  ASSERT_EQ(requests.size(), cases.size());
  // Events were dispatched one after the other, so request i belongs to case i.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(requests[i]["path"], "/" + cases[i].format);
    EXPECT_EQ(bodyOf(requests[i]), cases[i].body) << cases[i].format;
    EXPECT_EQ(headerOf(requests[i], "Content-Type"), "application/json");
    // No token was set, so no Authorization header may be sent.
    EXPECT_FALSE(headerOf(requests[i], "Authorization"));
  }
}

TEST_F(PluginEventsTest, TogglesRatiosTokenAndTheAddedBody) {
  WebhookReceiver receiver;
  // Here the URL is an ordinary value in the settings file, not a secret.
  enable("webhook-notifier", {{"format", "JSON"}, {"webhookURL", receiver.url("/value")}});
  saveConfig();
  auto manager = make();
  // The stored value serves while there is no secret.
  await(manager->dispatchEvent(completed(0)));
  // Moves the URL to the secrets and adds a token, which later requests show in path and header.
  await(manager->updatePluginConfig("webhook-notifier", {{"format", "JSON"}, {"onCompleted", "on"}},
                                    {{"webhookURL", receiver.url("/secret")}, {"bearerToken", "tok"}}));
  await(manager->dispatchEvent(completed(99.9)));  // "on" is no toggle
  for (const auto* onAdded : {"YES", "1", "on", "enabled", " true", "True"}) {
    // The empty second map leaves the stored secrets alone: the following requests still go to
    // /secret with the token.
    await(manager->updatePluginConfig("webhook-notifier", {{"format", "JSON"}, {"onAdded", onAdded}}, {}));
    await(manager->dispatchEvent(added()));
  }
  await(manager->updatePluginConfig("webhook-notifier", {{"format", "JSON"}, {"onCompleted", "true"}}, {}));
  await(manager->dispatchEvent(completed(99.9)));

  auto requests = receiver.requests();
  // One with the stored value, none for "on", three of the six spellings and one final completed
  // event: 1 + 0 + 3 + 1 = 5. Case does not matter in a toggle, but a blank in front does.
  ASSERT_EQ(requests.size(), 5u);  // YES, 1 and True send; on, enabled and " true" do not
  EXPECT_EQ(requests[0]["path"], "/value");
  EXPECT_EQ(bodyOf(requests[0])["message"], "Ubuntu \u00B7 1.5 MB \u00B7 Ratio 0.00\u00D7");
  EXPECT_FALSE(headerOf(requests[0], "Authorization"));
  // Unlike a completed event, an added one sends neither the save path nor a ratio, and it puts
  // the size in brackets.
  const Json addedBody = {{"app", "ZarnTorrent"}, {"title", "Torrent Added"}, {"message", "Ubuntu (1.5 MB)"},
                          {"event", "added"},     {"name", "Ubuntu"},         {"hash", kHash},
                          {"category", "software"}};
  for (std::size_t i : {1u, 2u, 3u, 4u}) {
    EXPECT_EQ(requests[i]["path"], "/secret");
    EXPECT_EQ(headerOf(requests[i], "Authorization"), "Bearer tok");
  }
  // Requests 1 to 3 are the added events; request 4 is the completed one that "true" let through.
  for (std::size_t i : {1u, 2u, 3u}) EXPECT_EQ(bodyOf(requests[i]), addedBody) << i;
  EXPECT_EQ(bodyOf(requests[4])["message"], "Ubuntu \u00B7 1.5 MB \u00B7 Ratio 99.90\u00D7");
}

TEST_F(PluginEventsTest, NothingRunsWithoutSavedConfigurationOrURL) {
  WebhookReceiver receiver;
  // An archive waits in the save folder, so a run of the unarchiver would leave a_extracted
  // behind.
  auto archives = home_.path() / "dl";
  writeFile(archives / "a.tar", "");
  {
    // No settings file exists yet, so nothing counts as enabled, the built-in plug-ins included.
    auto manager = make();
    await(manager->dispatchEvent(completed(1, archives.string())));
  }
  // Enabled, but with neither a value nor a secret for the URL. The event then sends nothing and
  // does not fail.
  enable("webhook-notifier");
  saveConfig();
  auto manager = make();
  await(manager->dispatchEvent(completed(1, archives.string())));
  EXPECT_TRUE(receiver.requests().empty());
  EXPECT_FALSE(fs::exists(archives / "a_extracted"));
}

TEST_F(PluginEventsTest, StrictOrderAndFailuresStayInside) {
  WebhookReceiver receiver;
  // An archive made by tar, extracted before the first webhook goes out.
  auto downloads = home_.path() / "dl";
  makeTar(downloads);
  enable("auto-unarchive");
  // This webhook fails, and the plug-ins after it have to run all the same.
  enable("webhook-notifier", {{"format", "JSON"}, {"webhookURL", receiver.url("/status/500")}});
  writePlugin("hook-web", "webhook", {{"endpointURL", receiver.url("/manifest")}});
  enable("hook-web");
  writePlugin("hook-web-off", "webhook", {{"endpointURL", receiver.url("/off")}});  // never enabled
  // Each hook sleeps for a second between its stamps, long enough that two hooks running side by
  // side would show overlapping spans.
  auto first = writeHook("hook-a", "completionHook", true, "sleep 1\n");
  auto second = writeHook("hook-b", "scriptAutomation", true, "sleep 1\n");
  // Enabled below like the other two, but without an approved hash, so its script must not start.
  auto untrusted = writeHook("hook-c", "completionHook", false);
  for (const auto* id : {"hook-a", "hook-b", "hook-c"}) enable(id, {{"mode", "x"}});
  saveConfig();
  auto manager = make();
  auto event = completed(2, downloads.string());
  event.verifiedFiles = {downloads / "Ubuntu/pack.tar"};
  await(manager->dispatchEvent(event));

  // Stops the test if there is no file, as the timing below is read from it.
  ASSERT_TRUE(fs::exists(downloads / "Ubuntu/pack_extracted/readme.txt"));
  auto requests = receiver.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["path"], "/status/500");
  EXPECT_EQ(requests[1]["path"], "/manifest");
  // A webhook from a manifest has its own body: the plug-in's name stands before the title, and
  // the message has the size but no ratio.
  EXPECT_EQ(bodyOf(requests[1]), (Json{{"app", "ZarnTorrent"}, {"title", "Name hook-web: Download Completed"},
                                       {"message", "Ubuntu (1.5 MB)"}, {"name", "Ubuntu"}, {"hash", kHash},
                                       {"path", downloads.string()}}));
  struct stat extracted {};
  ASSERT_EQ(::stat((downloads / "Ubuntu/pack_extracted/readme.txt").c_str(), &extracted), 0);
  // Uses the change time because an extractor may set the modification time back to the one stored
  // in the archive, while the change time comes from the kernel when the file is written.
  const double extractedAt = static_cast<double>(extracted.st_ctim.tv_sec) + extracted.st_ctim.tv_nsec / 1e9;
  EXPECT_LE(extractedAt, requests[0]["time"].get<double>());

  // Hooks after the failing built-in webhook, one at a time, with the event in their input and environment.
  auto stamps = [](const fs::path& dir) {
    // Reads word by word and takes the number after "start" and after "end"; the payload and the
    // variables in between pass as other words. This works for a single run, since a second one
    // would overwrite the span.
    std::istringstream in(readFile(dir / "runs"));
    std::pair<double, double> span{};
    for (std::string word; in >> word;) {
      if (word == "start") in >> span.first;
      if (word == "end") in >> span.second;
    }
    return span;
  };
  auto [aStart, aEnd] = stamps(first);
  auto [bStart, bEnd] = stamps(second);
  // External plug-ins go by ascending id: hook-a, hook-b, hook-c, hook-web.
  EXPECT_GT(aStart, requests[0]["time"].get<double>());
  // The second hook starts no earlier than the first one ends, so the two were awaited in turn.
  // The manifest's webhook in turn comes after the end of the second hook.
  EXPECT_GE(bStart, aEnd);
  EXPECT_LE(aStart, aEnd);
  EXPECT_GE(requests[1]["time"].get<double>(), bEnd);
  const auto runA = readFile(first / "runs");
  EXPECT_NE(runA.find("ZARN_EVENT=torrent_completed"), std::string::npos) << runA;
  EXPECT_NE(runA.find("ZARN_TORRENT_HASH=" + kHash), std::string::npos);
  // Writing to runs is the script's first action, so the absence of the file proves that it never
  // began.
  EXPECT_FALSE(fs::exists(untrusted / "runs"));

  const auto lines = log_.lines();
  // The refused hook leaves one log line and does not keep hook-web, which comes after it, from
  // being called.
  EXPECT_EQ(matching(lines, "External plugin 'hook-c' event skipped/failed: ").size(), 1u);
  EXPECT_EQ(matching(lines, "External plugin 'hook-a' handled event (exit 0)").size(), 1u);
  // The log has no line with the failed webhook's status.
  EXPECT_TRUE(matching(lines, "500").empty());
  // Nothing visible changed.
  EXPECT_TRUE(await(manager->lastTestResults()).empty());
  // Handling an event stores neither a test result nor an exit address; those come from
  // testPlugin().
  EXPECT_FALSE(await(manager->lastExitIP()));
}

TEST_F(PluginEventsTest, AddedEventRunsOnlyTheHooks) {
  WebhookReceiver receiver;
  auto downloads = home_.path() / "dl";
  makeTar(downloads);
  // The unarchiver and the manifest's webhook are both enabled and have something to act on, so
  // their silence is due to the kind of event.
  enable("auto-unarchive");
  writePlugin("hook-web", "webhook", {{"endpointURL", receiver.url("/manifest")}});
  enable("hook-web");
  auto hook = writeHook("hook-a", "completionHook", true);
  enable("hook-a");
  auto untrusted = writeHook("hook-c", "scriptAutomation", false);
  enable("hook-c");
  saveConfig();
  auto manager = make();
  await(manager->dispatchEvent(added(downloads.string())));
  // The same event again is handled again: each dispatch logs its own refusal of hook-c, which
  // makes two lines at the end.
  await(manager->dispatchEvent(added(downloads.string())));

  EXPECT_FALSE(fs::exists(downloads / "Ubuntu/pack_extracted"));
  EXPECT_TRUE(receiver.requests().empty());
  const auto runs = readFile(hook / "runs");
  EXPECT_NE(runs.find("ZARN_EVENT=torrent_added"), std::string::npos) << runs;
  EXPECT_NE(runs.find("ZARN_TORRENT_CATEGORY=software"), std::string::npos) << runs;
  // The ratio variable is left out altogether for an added torrent, not set to zero.
  EXPECT_EQ(runs.find("ZARN_TORRENT_RATIO"), std::string::npos) << runs;
  EXPECT_FALSE(fs::exists(untrusted / "runs"));
  EXPECT_EQ(matching(log_.lines(), "External plugin 'hook-c' event skipped/failed: ").size(), 2u);
}

TEST_F(PluginEventsTest, TwoEventsInterleaveButEachKeepsItsOrder) {
  auto hook = writeHook("hook-a", "completionHook", true, "sleep 1\n");
  enable("hook-a");
  saveConfig();
  auto manager = make();
  // The lambda is a coroutine and reads its captured manager from the lambda object, so that
  // object needs a name and has to live until the await below is over. Calling a temporary lambda
  // here would leave the coroutine with a dangling capture.
  auto both = [manager]() -> Task<void> {
    using namespace asio::experimental::awaitable_operators;
    // The && operator starts both dispatches and resumes when both are done, so the second can
    // begin while the first waits for its script.
    co_await (manager->dispatchEvent(completed()) && manager->dispatchEvent(added()));
  };
  await(both());
  EXPECT_EQ(matching(log_.lines(), "External plugin 'hook-a' handled event").size(), 2u);
  // The two runs overlapped: the manager was free while the first one slept.
  std::istringstream in(readFile(hook / "runs"));
  // The runs write to one file with their lines mixed, so stamps are gathered by kind without
  // saying which run each belongs to.
  std::vector<double> starts, ends;
  for (std::string word; in >> word;) {
    double t;
    if (word == "start" && in >> t) starts.push_back(t);
    if (word == "end" && in >> t) ends.push_back(t);
  }
  ASSERT_EQ(starts.size(), 2u);
  ASSERT_EQ(ends.size(), 2u);
  // Two spans overlap exactly when the later start lies before the earlier end. Starts 0.0 and 0.1
  // with ends 1.0 and 1.1 pass, as 0.1 < 1.0; run in turn, the second start would be 1.0 or later
  // and fail.
  EXPECT_LT(std::max(starts[0], starts[1]), std::min(ends[0], ends[1]));
}

// MARK: - Tests of built-in plug-ins

TEST_F(PluginEventsTest, ProxyProbesThroughMicrosocksAndTinyproxy) {
  test::SocksServer socks("user", "pass");
  test::TinyproxyServer tiny("web", "secret");
  enable("socks5-http-proxy", {{"port", std::to_string(socks.port())}, {"username", "user"}});
  saveConfig();
  auto manager = make();
  // The password is passed as a secret, apart from port and user name. The values are given again
  // in full along with it.
  await(manager->updatePluginConfig("socks5-http-proxy", {{"port", std::to_string(socks.port())}, {"username", "user"}},
                                    {{"password", "pass"}}));
  auto result = await(manager->testPlugin("socks5-http-proxy"));
  ASSERT_TRUE(result.success) << result.summary;
  ASSERT_TRUE(result.latencyMs);
  // Success brings two facts: the tunnel's latency, and the address that the exit service
  // reported, which the manager also keeps.
  EXPECT_EQ(result.summary, "SOCKS5 tunnel OK (" + std::to_string(*result.latencyMs) + " ms) \u00B7 Exit IP: " + kExitIP);
  EXPECT_EQ(await(manager->lastExitIP()), kExitIP);

  // HTTP CONNECT through tinyproxy with Basic auth, any spelling of "http".
  await(manager->updatePluginConfig("socks5-http-proxy",
                                    {{"protocol", "Http Connect"}, {"port", std::to_string(tiny.port())},
                                     {"username", "web"}},
                                    {{"password", "secret"}}));
  result = await(manager->testPlugin("socks5-http-proxy"));
  ASSERT_TRUE(result.success) << result.summary;
  EXPECT_TRUE(result.summary.starts_with("HTTP CONNECT tunnel OK (")) << result.summary;
  EXPECT_TRUE(result.summary.ends_with(" \u00B7 Exit IP: " + kExitIP)) << result.summary;

  // A wrong password fails without latency; the exit address stays.
  await(manager->updatePluginConfig("socks5-http-proxy", {{"protocol", "SOCKS5"},
                                                          {"port", std::to_string(socks.port())},
                                                          {"username", "user"}},
                                    {{"password", "wrong"}}));
  result = await(manager->testPlugin("socks5-http-proxy"));
  EXPECT_FALSE(result.success);
  EXPECT_FALSE(result.latencyMs);
  EXPECT_EQ(await(manager->lastExitIP()), kExitIP);
  auto snapshots = await(manager->snapshots());
  // The snapshot shows the failure twice, as health and as last message, both with the very text
  // the test returned.
  auto it = std::find_if(snapshots.begin(), snapshots.end(), [](const auto& s) { return s.id == "socks5-http-proxy"; });
  ASSERT_NE(it, snapshots.end());
  EXPECT_EQ(it->health, PluginHealthState::error(result.summary));
  EXPECT_EQ(it->lastTestedMessage, result.summary);
}

TEST_F(PluginEventsTest, ProxyProbeWithoutExitAddress) {
  test::SocksServer socks;
  // A port that was just found free, so the lookup of the exit address is refused. It has to be
  // set before make(), which copies it.
  exitService_ = "http://127.0.0.1:" + std::to_string(test::freeLoopbackPort()) + "/";
  enable("socks5-http-proxy", {{"port", std::to_string(socks.port())}});
  saveConfig();
  auto manager = make();
  auto result = await(manager->testPlugin("socks5-http-proxy"));
  // Only the tunnel decides about success; a failed address lookup just drops the suffix from the
  // summary.
  ASSERT_TRUE(result.success) << result.summary;
  EXPECT_EQ(result.summary, "SOCKS5 tunnel OK (" + std::to_string(*result.latencyMs) + " ms)");
  EXPECT_FALSE(await(manager->lastExitIP()));
}

// Ports that are no 16-bit number mean 1080, where this namespace's own microsocks listens.
TEST_F(PluginEventsTest, UnreadablePortsFallBackTo1080) {
  // Port 1080 may be taken on the host, and the test needs exactly this one.
  ZARN_RUN_IN_PRIVATE_NETNS();
  test::ServerProcess socks({"/usr/bin/microsocks", "-i", "127.0.0.1", "-p", "1080"});
  ASSERT_TRUE(test::waitForPort(1080));
  writePlugin("ext-http-abc", "httpProxy");
  // The plug-in is disabled, which does not stop testPlugin() from probing it.
  config_["ext-http-abc"] = {{"isEnabled", false}, {"values", {{"port", "abc"}}}};
  saveConfig();
  auto manager = make();
  // microsocks speaks no HTTP CONNECT, but it is what answered.
  auto abc = await(manager->testPlugin("ext-http-abc"));
  EXPECT_FALSE(abc.success);
  // A refused connection would mean that the probe went to some other port. The handshake fails,
  // but against a server that was listening.
  EXPECT_EQ(abc.summary.find("refused"), std::string::npos) << abc.summary;
  // One text that is no number, one number just above the 16-bit maximum of 65535 and one below
  // zero.
  for (const auto* port : {"abc", "65536", "-1"}) {
    await(manager->updatePluginConfig("socks5-http-proxy", {{"port", port}}, {}));
    auto result = await(manager->testPlugin("socks5-http-proxy"));
    EXPECT_TRUE(result.summary.starts_with("SOCKS5 tunnel OK (")) << port << ": " << result.summary;
  }
}

TEST_F(PluginEventsTest, TorUpAndDown) {
  // A plain SOCKS5 server is enough, as the test checks only that the tunnel works.
  test::SocksServer tor;
  enable("tor-privacy-proxy", {{"port", std::to_string(tor.port())}});
  saveConfig();
  auto manager = make();
  auto up = await(manager->testPlugin("tor-privacy-proxy"));
  ASSERT_TRUE(up.success) << up.summary;
  ASSERT_TRUE(up.latencyMs);
  EXPECT_EQ(up.summary, "Tor SOCKS5 OK (" + std::to_string(*up.latencyMs) + " ms)");
  EXPECT_FALSE(await(manager->lastExitIP()));  // no exit lookup for Tor

  // A VPN test learns an address first; a stopped Tor leaves it.
  await(manager->testPlugin("vpn-shield"));
  ASSERT_EQ(await(manager->lastExitIP()), kExitIP);
  // Nothing listens on this port, so connecting to it fails at once.
  const auto closed = test::freeLoopbackPort();
  await(manager->updatePluginConfig("tor-privacy-proxy", {{"port", std::to_string(closed)}}, {}));
  // Unlike other failed proxy tests, this one reports a latency of 0 instead of none.
  EXPECT_EQ(await(manager->testPlugin("tor-privacy-proxy")),
            (PluginTestResult{false,
                              "Tor unreachable on 127.0.0.1:" + std::to_string(closed) +
                                  " \u2014 start Tor/Tor Browser first",
                              0}));
  EXPECT_EQ(await(manager->lastExitIP()), kExitIP);
}

class StubNmcliTest : public PluginEventsTest {
 protected:
  void writeNmcli(const std::string& listing) {
    // The listing becomes the format string of the shell's printf, which turns each backslash-n
    // into a line break. It therefore must not contain a percent sign or a single quote. The mode
    // makes the script executable.
    writeFile(home_.path() / "bin/nmcli", "#!/bin/sh\nprintf '" + listing + "'\n", 0755);
  }
};

TEST_F(StubNmcliTest, VPNWithServicesOnly) {
  struct Case {
    std::string listing;
    PluginTestResult expected;
  };
  // Each line is name, type and state. In the first listing the active Ethernet connection is no
  // VPN and Office has no state, which leaves Home. In the second, "deactivated" contains
  // "activated" as a substring, so only a comparison of the whole word keeps C from counting as
  // connected.
  const std::vector<Case> cases{
      {"LAN:802-3-ethernet:activated\\nOffice:vpn:\\nHome:wireguard:activated\\n",
       {true, "Connected Linux VPN: Home \u00B7 Exit IP: " + kExitIP, std::nullopt}},
      {"A:vpn:\\nB:wireguard:\\nC:vpn:deactivated\\n",
       {false, "No active VPN interface detected (3 configured Linux VPNs) \u00B7 Exit IP: " + kExitIP, std::nullopt}},
  };
  for (const auto& c : cases) {
    writeNmcli(c.listing);
    // Built with the empty interface list, so the answer depends on the services nmcli names.
    auto manager = make();
    auto result = await(manager->testPlugin("vpn-shield"));
    EXPECT_EQ(result.summary, c.expected.summary);
    EXPECT_EQ(result.success, c.expected.success);
    // Here only a connected VPN brings a latency; the failed result has none, although its exit
    // address was found.
    EXPECT_EQ(result.latencyMs.has_value(), c.expected.success);
    if (result.success) {
      EXPECT_GE(*result.latencyMs, 1);
    }
    EXPECT_EQ(await(manager->lastExitIP()), kExitIP);
  }
  // No exit address: no suffix, latency 0 on success.
  exitService_ = url("/missing/");
  writeNmcli("Home:wireguard:activated\\n");
  auto manager = make();
  EXPECT_EQ(await(manager->testPlugin("vpn-shield")), (PluginTestResult{true, "Connected Linux VPN: Home", 0}));
  // Earlier managers in this same state folder did learn an address, so it is kept in memory and
  // not saved with the settings.
  EXPECT_FALSE(await(manager->lastExitIP()));
}

TEST_F(StubNmcliTest, VPNWithATunnelInterface) {
  ZARN_RUN_IN_PRIVATE_NETNS();
  // An ordinary virtual link, which the VPN test accepts as a tunnel under the name wg0.
  test::addRunningVeth("wg0", "10.8.0.2/24", "wg0peer");
  // The helper can record a failure and return; this stops the test before it goes on without the
  // interface.
  ASSERT_FALSE(::testing::Test::HasFailure());
  writeNmcli("Home:wireguard:activated\\n");
  auto manager = make(std::nullopt);  // the machine's own interfaces
  auto result = await(manager->testPlugin("vpn-shield"));
  EXPECT_TRUE(result.success);
  // The stub also reports Home as active, but the interface comes first in the summary. Its
  // address is shown without the prefix length.
  EXPECT_EQ(result.summary, "Active VPN Tunnel: wg0 (10.8.0.2) \u00B7 Exit IP: " + kExitIP);
}

TEST_F(PluginEventsTest, LiveSearchIndexersAndArchiveTools) {
  enable("search-prowlarr", {{"baseURL", url("/p")}});
  enable("torznab-indexer", {{"endpointURL", url("/torznab/api")}});
  saveConfig();
  auto manager = make();
  auto kiwix = await(manager->testPlugin("search-kiwix-library"));
  ASSERT_TRUE(kiwix.success) << kiwix.summary;
  EXPECT_EQ(kiwix.summary, "Kiwix Library: 3 result(s) (" + std::to_string(*kiwix.latencyMs) + " ms)");

  // Without this key the status location would answer 401 and no version could be shown.
  await(manager->updatePluginConfig("search-prowlarr", {{"baseURL", url("/p")}}, {{"apiKey", "good"}}));
  auto prowlarr = await(manager->testPlugin("search-prowlarr"));
  // If the test fails there is no latency, and -1 then gives a readable mismatch instead of
  // reading an empty optional.
  EXPECT_EQ(prowlarr.summary, "Prowlarr v1.2.3 connected (" + std::to_string(prowlarr.latencyMs.value_or(-1)) + " ms)");
  auto torznab = await(manager->testPlugin("torznab-indexer"));
  EXPECT_TRUE(torznab.success) << torznab.summary;
  EXPECT_TRUE(torznab.summary.starts_with("Torznab API connected (")) << torznab.summary;

  kiwixURL_ = url("/kiwix-empty/entries");
  // A new manager is needed because the old one keeps the catalogue address it was made with.
  manager = make();
  kiwix = await(manager->testPlugin("search-kiwix-library"));
  // An empty catalogue is a success with zero results; the 404 after it is a failure without
  // latency.
  EXPECT_TRUE(kiwix.success);
  EXPECT_EQ(kiwix.summary, "Kiwix Library: 0 result(s) (" + std::to_string(*kiwix.latencyMs) + " ms)");
  kiwixURL_ = url("/nothing");
  manager = make();
  EXPECT_EQ(await(manager->testPlugin("search-kiwix-library")), (PluginTestResult{false, "Tracker error: HTTP 404", std::nullopt}));

  // The archive searches with rows and without; the mirror pages that fail give none.
  const std::vector<std::pair<std::string, std::string>> archives{{"search-archive-movies", "Archive Movies"},
                                                                  {"search-archive-audio", "Archive Audio"},
                                                                  {"search-archive-software", "Archive Software"},
                                                                  {"search-archive-texts", "Archive Books"}};
  for (const auto& [id, name] : archives) {
    auto result = await(manager->testPlugin(id));
    EXPECT_EQ(result.summary, name + ": 2 result(s) (" + std::to_string(result.latencyMs.value_or(-1)) + " ms)");
  }
  // From here the archive answers with no documents, while the feed and mirror pages below this
  // prefix don't exist.
  sources_ = publicSourcesAt("/ia0");
  manager = make();
  auto none = await(manager->testPlugin("search-archive-texts"));
  EXPECT_EQ(none.summary, "Archive Books: 0 result(s) (" + std::to_string(none.latencyMs.value_or(-1)) + " ms)");
  auto mirrors = await(manager->testPlugin("search-official-linux-mirrors"));
  // The two sources treat the same 404 differently: the mirror search counts a failed page as
  // empty and succeeds with 0 results, while the DistroWatch feed passes the error on.
  EXPECT_TRUE(mirrors.success);
  EXPECT_TRUE(mirrors.summary.starts_with("Linux Mirrors: 0 result(s) (")) << mirrors.summary;
  auto distro = await(manager->testPlugin("search-distrowatch"));
  EXPECT_FALSE(distro.success);
  EXPECT_FALSE(distro.latencyMs);
  EXPECT_NE(distro.summary.find("404"), std::string::npos) << distro.summary;

  // Every archive kind extracts in-process: the answer names them all and asks for no tool.
  EXPECT_EQ(await(make()->testPlugin("auto-unarchive")),
            (PluginTestResult{true, "Ready: built-in extractor (.zip, .tar, .tgz, .tar.gz, .tar.bz2, .tar.xz, .7z, .rar)",
                              std::nullopt}));
}

TEST_F(PluginEventsTest, WebhookPingAndUnknownIDs) {
  WebhookReceiver receiver;
  auto manager = make();
  EXPECT_EQ(await(manager->testPlugin("webhook-notifier")),
            (PluginTestResult{false, "Invalid webhook URL", std::nullopt}));
  // Neither this call nor the earlier steps enable the plug-in, yet the ping is sent: a test does
  // not depend on the enabled state.
  await(manager->updatePluginConfig("webhook-notifier", {}, {{"webhookURL", receiver.url("/ping")}, {"bearerToken", "t"}}));
  EXPECT_EQ(await(manager->testPlugin("webhook-notifier")),
            (PluginTestResult{true, "Webhook delivered (HTTP 200)", std::nullopt}));
  auto requests = receiver.requests();
  ASSERT_EQ(requests.size(), 1u);
  // No format was chosen, and the ping has the username and embeds of the Discord body, which is
  // thus the default.
  EXPECT_EQ(bodyOf(requests[0]),
            (Json{{"username", "ZarnTorrent"},
                  {"embeds", Json::array({Json{{"title", "ZarnTorrent Test Ping"},
                                               {"description", "Plugin webhook connection verified successfully."},
                                               {"color", 4712129}}})}}));
  EXPECT_EQ(headerOf(requests[0], "Authorization"), "Bearer t");

  const PluginTestResult missing{false, "Plugin not found", std::nullopt};
  EXPECT_EQ(await(manager->testPlugin("no-such-plugin")), missing);
  auto results = await(manager->lastTestResults());
  // Even an id that no plug-in has gets its result stored. For the webhook the second test has
  // replaced the earlier failure.
  EXPECT_EQ(results.at("no-such-plugin"), missing);
  EXPECT_TRUE(results.at("webhook-notifier").success);
}

// MARK: - Tests of external plug-ins

TEST_F(PluginEventsTest, ExternalKinds) {
  WebhookReceiver receiver;
  test::SocksServer socks;
  test::TinyproxyServer tiny;
  writePlugin("ext-socks", "socks5Proxy");
  writePlugin("ext-http", "httpProxy");
  writePlugin("ext-torznab", "torznabSearch", {{"endpointURL", url("/torznab/api")}});
  // The address contains a {query} placeholder, as a search feed's would; the test reads the feed
  // behind it.
  writePlugin("ext-rss", "rssSearch", {{"endpointURL", url("/rss/empty.xml?q={query}")}});
  writePlugin("ext-web", "webhook", {{"endpointURL", receiver.url("/ext")}});
  // Two of the three entries count as trackers: the scheme may be in capitals, but a magnet link
  // is no tracker address. Hence "2/3" below, and no valid one for ext-magnet, which has only the
  // magnet.
  writePlugin("ext-trackers", "trackerList",
              {{"trackers", {"http://t.example/announce", "UDP://t.example:80", "magnet:?xt=urn:btih:" + kHash}}});
  writePlugin("ext-magnet", "trackerList", {{"trackers", {"magnet:?xt=urn:btih:" + kHash}}});
  writePlugin("ext-none", "trackerList");
  auto approved = writeHook("ext-hook", "completionHook", true);
  auto unapproved = writeHook("ext-hook-new", "completionHook", false);
  config_["ext-socks"]["values"] = {{"port", std::to_string(socks.port())}};
  config_["ext-http"]["values"] = {{"port", std::to_string(tiny.port())}};
  // Completes the entries made so far, for example ext-hook, which holds only its script hash.
  // Nothing gets enabled, so the tests below run on disabled plug-ins.
  for (auto& [id, c] : config_.items()) {
    if (!c.contains("isEnabled")) c["isEnabled"] = false;
    if (!c.contains("values")) c["values"] = Json::object();
  }
  saveConfig();
  auto manager = make();

  auto socksResult = await(manager->testPlugin("ext-socks"));
  EXPECT_EQ(socksResult.summary,
            "SOCKS5 tunnel OK (" + std::to_string(socksResult.latencyMs.value_or(-1)) + " ms) \u00B7 Exit IP: " + kExitIP);
  auto httpResult = await(manager->testPlugin("ext-http"));
  EXPECT_TRUE(httpResult.summary.starts_with("HTTP CONNECT tunnel OK (")) << httpResult.summary;

  EXPECT_TRUE(await(manager->testPlugin("ext-torznab")).summary.starts_with("Torznab API connected ("));
  auto rss = await(manager->testPlugin("ext-rss"));
  EXPECT_TRUE(rss.success) << rss.summary;
  EXPECT_EQ(rss.summary, "Name ext-rss: 0 result(s) (" + std::to_string(rss.latencyMs.value_or(-1)) + " ms)");

  EXPECT_EQ(await(manager->testPlugin("ext-web")), (PluginTestResult{true, "Webhook delivered (HTTP 200)", std::nullopt}));
  auto requests = receiver.requests();
  ASSERT_EQ(requests.size(), 1u);
  // An external webhook gets a body of its own for the ping, with the plug-in's id and the event
  // "test", so the receiver can tell it from a real one.
  EXPECT_EQ(bodyOf(requests[0]), (Json{{"app", "ZarnTorrent"},
                                       {"title", "Name ext-web: Test Ping"},
                                       {"message", "ZarnTorrent external webhook plugin verified."},
                                       {"event", "test"},
                                       {"pluginId", "ext-web"}}));

  EXPECT_EQ(await(manager->testPlugin("ext-trackers")),
            (PluginTestResult{true, "2/3 valid tracker URL(s) ready", std::nullopt}));
  const PluginTestResult noTrackers{false, "No valid tracker URLs declared in plugin.json", std::nullopt};
  EXPECT_EQ(await(manager->testPlugin("ext-magnet")), noTrackers);
  EXPECT_EQ(await(manager->testPlugin("ext-none")), noTrackers);

  auto hook = await(manager->testPlugin("ext-hook"));
  EXPECT_TRUE(hook.success) << hook.summary;
  EXPECT_TRUE(hook.summary.starts_with("hook ready")) << hook.summary;
  // A test runs the real script, with a variable that lets the script tell a test from an event.
  EXPECT_NE(readFile(approved / "runs").find("ZARN_PLUGIN_ACTION=test"), std::string::npos);
  // The refusal uses the plug-in's name and not its id, and comes back as a failed result instead
  // of an exception.
  EXPECT_EQ(await(manager->testPlugin("ext-hook-new")),
            (PluginTestResult{false, PluginSDKError::executionNotTrusted("Name ext-hook-new").errorDescription(),
                              std::nullopt}));
  EXPECT_FALSE(fs::exists(unapproved / "runs"));

  // Every result shows in the snapshots' health.
  auto snapshots = await(manager->snapshots());
  auto results = await(manager->lastTestResults());
  // Ten external plug-ins were tested, the refused hook among them, and each left one result.
  EXPECT_EQ(results.size(), 10u);
  for (const auto& s : snapshots) {
    auto it = results.find(s.id);
    // The snapshots also cover plug-ins that were not tested here; those have no result to
    // compare.
    if (it == results.end()) continue;
    EXPECT_EQ(s.lastTestedMessage, it->second.summary) << s.id;
  }
}

}  // namespace
}  // namespace zarn
