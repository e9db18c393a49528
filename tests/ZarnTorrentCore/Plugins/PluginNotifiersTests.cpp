/*
 * Runs the webhook sender and the hook script runner against real counterparts: a local HTTP
 * receiver, local proxy servers and shell scripts written by each test. The webhook tests call
 * send(), which waits for the asynchronous result, and then compare that result with the requests
 * the receiver recorded. The hook tests share a fixture: a test writes a script, takes its pin,
 * runs it with an event, and looks at the log lines and at the file the script writes. The order
 * of those steps matters, because a pin describes the file's bytes at the moment it is taken.
 */
#include "ZarnTorrentCore/Plugins/PluginNotifiers.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "ZarnKit/Formatting/ZarnChecksum.h"
#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Logging/ZarnAppLogger.h"
#include "tests/support/NetworkServers.h"
#include "tests/ZarnTorrentCore/support/PluginExecutorFixtures.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
namespace X = PluginExecutors;
using namespace std::chrono_literals;
using test::readFile;
using test::writeFile;
using test::WebhookReceiver;
using test::headerOf;

// Fixes the title to "Done" and the message to "Ubuntu finished", which the expected bodies
// repeat.
PluginTestResult send(const std::string& url, std::optional<std::string> token, const std::string& format,
                      std::map<std::string, std::string> metadata = {},
                      std::optional<ActiveProxyConfig> proxy = std::nullopt) {
  return test::await(X::sendWebhook(url, std::move(token), format, "Done", "Ubuntu finished", std::move(metadata),
                                    std::move(proxy)));
}


TEST(Webhook, TheThreeBodies) {
  WebhookReceiver receiver;
  // The format name is matched in any letter case, as "JSON" below also shows. An empty name gives
  // the plain JSON body.
  EXPECT_EQ(send(receiver.url("/d"), std::nullopt, "DiScOrD"),
            (PluginTestResult{true, "Webhook delivered (HTTP 200)", std::nullopt}));
  EXPECT_TRUE(send(receiver.url("/s"), std::nullopt, "slack").success);
  EXPECT_TRUE(send(receiver.url("/j"), std::nullopt, "JSON", {{"title", "From metadata"}, {"hash", "abc"}}).success);
  EXPECT_TRUE(send(receiver.url("/o"), std::nullopt, "").success);
  auto requests = receiver.requests();
  // Each send is awaited before the next one starts, so the recorded requests can be indexed in
  // sending order.
  ASSERT_EQ(requests.size(), 4u);
  for (const auto& r : requests) EXPECT_EQ(headerOf(r, "Content-Type"), "application/json");
  EXPECT_EQ(parseJSON(requests[0]["body"].get<std::string>()),
            (Json{{"username", "ZarnTorrent"},
                  {"embeds", Json::array({Json{{"title", "Done"}, {"description", "Ubuntu finished"},
                                               {"color", 4712129}}})}}));
  EXPECT_EQ(parseJSON(requests[1]["body"].get<std::string>()), (Json{{"text", "*Done*\nUbuntu finished"}}));
  // Metadata is merged over the standard fields: its "title" replaces "Done", and the additional
  // "hash" is simply added.
  EXPECT_EQ(parseJSON(requests[2]["body"].get<std::string>()),
            (Json{{"app", "ZarnTorrent"}, {"title", "From metadata"}, {"message", "Ubuntu finished"}, {"hash", "abc"}}));
  EXPECT_EQ(parseJSON(requests[3]["body"].get<std::string>()),
            (Json{{"app", "ZarnTorrent"}, {"title", "Done"}, {"message", "Ubuntu finished"}}));
  for (const auto& r : requests) EXPECT_FALSE(headerOf(r, "Authorization"));
}

TEST(Webhook, BearerTokenOnlyOverHTTPSOrLoopback) {
  WebhookReceiver receiver;
  EXPECT_TRUE(send(receiver.url("/t"), "s3cret", "json").success);
  // An empty token counts as none: the request goes out without an Authorization header, not with
  // an empty Bearer value.
  EXPECT_TRUE(send(receiver.url("/e"), "", "json").success);
  auto requests = receiver.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(headerOf(requests[0], "Authorization"), "Bearer s3cret");
  EXPECT_FALSE(headerOf(requests[1], "Authorization"));
  // Refused before any connection is tried.
  for (const char* url : {"http://192.0.2.10/hook", "http://example.invalid/hook", "HTTP://10.1.2.3:9/x"}) {
    EXPECT_EQ(send(url, "s3cret", "json"),
              (PluginTestResult{false, "Bearer token requires an https:// webhook URL", std::nullopt}))
        << url;
  }
  // Loopback spelled as a name works too.
  EXPECT_TRUE(send("http://localhost:" + std::to_string(receiver.port()) + "/n", "tok", "json").success);
}

TEST(Webhook, StatusesURLsAndTransportErrors) {
  WebhookReceiver receiver;
  EXPECT_EQ(send(receiver.url("/status/204"), std::nullopt, "json"),
            (PluginTestResult{true, "Webhook delivered (HTTP 204)", std::nullopt}));
  EXPECT_EQ(send(receiver.url("/status/500"), std::nullopt, "json"),
            (PluginTestResult{false, "Webhook returned HTTP 500", std::nullopt}));
  // White space around the URL is removed before it is parsed.
  EXPECT_EQ(send("  " + receiver.url("/status/201") + "\n", std::nullopt, "json"),
            (PluginTestResult{true, "Webhook delivered (HTTP 201)", std::nullopt}));
  // A long reply is not read to its end: the status is all that counts.
  EXPECT_TRUE(send(receiver.url("/big"), std::nullopt, "json").success);
  // A foreign scheme, a missing scheme, an empty string and plain words all end in the same
  // message.
  for (const char* url : {"ftp://127.0.0.1/x", "127.0.0.1/hook", "", "not a url"}) {
    EXPECT_EQ(send(url, std::nullopt, "json"), (PluginTestResult{false, "Invalid webhook URL", std::nullopt})) << url;
  }
  // The port was free a moment ago, so the connection should fail. The text of such a failure is
  // not fixed here, only that there is one and that no latency is reported.
  auto closed = send("http://127.0.0.1:" + std::to_string(test::freeLoopbackPort()) + "/", std::nullopt, "json");
  EXPECT_FALSE(closed.success);
  EXPECT_FALSE(closed.summary.empty());
  EXPECT_FALSE(closed.latencyMs);
}

TEST(Webhook, ThroughMicrosocksWithPassword) {
  WebhookReceiver receiver;
  test::SocksServer socks("alice", "pw");
  ActiveProxyConfig proxy("p", "socks", ProxyProtocolKind::socks5, "127.0.0.1", socks.port(), "alice", "pw", true,
                          true, false);
  EXPECT_EQ(send(receiver.url("/status/202"), "tok", "slack", {}, proxy),
            (PluginTestResult{true, "Webhook delivered (HTTP 202)", std::nullopt}));
  // The receiver's count proves delivery. It must still be 1 after the wrong password: a request
  // the proxy refuses is not sent directly instead.
  ASSERT_EQ(receiver.requests().size(), 1u);
  ActiveProxyConfig wrong("p", "socks", ProxyProtocolKind::socks5, "127.0.0.1", socks.port(), "alice", "bad", true,
                          true, false);
  EXPECT_FALSE(send(receiver.url("/status/202"), std::nullopt, "slack", {}, wrong).success);
  EXPECT_EQ(receiver.requests().size(), 1u);
}

TEST(Webhook, ThroughTinyproxyWithBasicAuth) {
  WebhookReceiver receiver;
  test::TinyproxyServer tiny("bob", "pw");
  ActiveProxyConfig proxy("p", "http", ProxyProtocolKind::httpConnect, "127.0.0.1", tiny.port(), "bob", "pw", true,
                          true, false);
  EXPECT_EQ(send(receiver.url("/status/200"), std::nullopt, "json", {}, proxy),
            (PluginTestResult{true, "Webhook delivered (HTTP 200)", std::nullopt}));
  EXPECT_EQ(receiver.requests().size(), 1u);
}

// A hook script, the logger it reports to and the pin of its current bytes.
class HookScript : public ::testing::Test {
 protected:
  test::TempDir tmp;
  test::LogCapture log;
  fs::path script = tmp / "hook.sh";
  fs::path out = tmp / "out.txt";

  // Hashes the script as it is on disk now. Call it after the last write, otherwise the runner
  // sees different bytes and refuses to start the script.
  std::string pin() { return ZarnChecksum::sha256(script); }
  // Reads the script member at the time of the call, so a test can point it at another path
  // between runs.
  void runHook(const TorrentPluginEvent& event, std::optional<std::string> trusted,
               std::chrono::milliseconds timeout = X::kHookScriptTimeout) {
    test::await(X::runExternalHookScript(script, event, log.logger(), trusted, timeout));
  }
  std::vector<std::string> lines() { return log.lines(); }
};

// The environment test expects these values back as text; the ratio 1.5 arrives with two decimals
// as 1.50.
const auto kCompleted = TorrentPluginEvent::torrentCompleted("Ubuntu ISO", std::string(40, 'a'), "/srv/dl", 1234,
                                                             1.5, TorrentCategory::linuxISO);

TEST_F(HookScript, SeesTheEventEnvironmentAndNoInput) {
  // Set in the test's own process to show that the hook does not inherit that environment.
  test::ScopedEnv secret("ZARN_TEST_SECRET", "leak");
  // The script dumps its environment and then appends whatever cat reads from standard input. With
  // no input the line is "stdin=" followed at once by a newline, which is why that newline is part
  // of the text searched for. Exit code 3 shows that a failing hook is logged as information and
  // raises nothing.
  writeFile(script,
            "#!/bin/sh\nenv > " + out.string() + "\necho \"stdin=$(cat)\" >> " + out.string() + "\nexit 3\n", 0755);
  runHook(kCompleted, pin());
  auto env = readFile(out);
  for (const char* line : {"ZARN_EVENT=torrent_completed", "ZARN_TORRENT_NAME=Ubuntu ISO",
                           "ZARN_TORRENT_PATH=/srv/dl", "ZARN_TORRENT_BYTES=1234", "ZARN_TORRENT_RATIO=1.50",
                           "ZARN_TORRENT_CATEGORY=linuxISO", "stdin=\n"}) {
    EXPECT_NE(env.find(line), std::string::npos) << line << " in\n" << env;
  }
  EXPECT_NE(env.find("ZARN_TORRENT_HASH=" + std::string(40, 'a')), std::string::npos);
  EXPECT_EQ(env.find("ZARN_TEST_SECRET"), std::string::npos);
  EXPECT_EQ(lines(), std::vector<std::string>{"INFO plugin External hook hook.sh exited with code 3"});

  // Removes the first run's output, so that the checks below can only see the second event. An
  // added torrent has no ratio, and its variable is then missing altogether, not empty.
  fs::remove(out);
  runHook(TorrentPluginEvent::torrentAdded("x", std::string(40, 'b'), "/p", 1, TorrentCategory::general), pin());
  env = readFile(out);
  EXPECT_NE(env.find("ZARN_EVENT=torrent_added"), std::string::npos);
  EXPECT_EQ(env.find("ZARN_TORRENT_RATIO"), std::string::npos);
}

TEST_F(HookScript, AnEditedOrUnpinnedScriptNeverRuns) {
  writeFile(script, "#!/bin/sh\ntouch " + out.string() + "\n", 0755);
  // The pin of the first version; the next write changes the bytes, so the hash no longer fits.
  auto approved = pin();
  writeFile(script, "#!/bin/sh\ntouch " + out.string() + "\necho changed\n", 0755);
  runHook(kCompleted, approved);
  runHook(kCompleted, std::nullopt);
  // An empty pin is treated like a missing one and gets the "approve first" message, not the one
  // about a changed script.
  runHook(kCompleted, std::string());
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "WARN plugin Security alert: 'hook.sh' script changed on disk — re-approve execution.",
                         "WARN plugin Execution blocked: approve 'hook.sh' in Plugins Hub first.",
                         "WARN plugin Execution blocked: approve 'hook.sh' in Plugins Hub first."}));
  // The counter-check: the same file runs with a fresh pin, so its missing output before was due
  // to the refusal.
  runHook(kCompleted, pin());
  EXPECT_TRUE(fs::exists(out));
}

TEST_F(HookScript, NotExecutableIsReported) {
  writeFile(script, "#!/bin/sh\ntouch " + out.string() + "\n", 0644);
  runHook(kCompleted, pin());
  fs::create_directories(tmp / "dir.sh");
  script = tmp / "dir.sh";
  // "00" cannot be the hash of anything, yet the log speaks of the file not being executable. That
  // check therefore comes before the hash is compared.
  runHook(kCompleted, "00");
  script = tmp / "missing.sh";
  runHook(kCompleted, "00");
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(lines(), (std::vector<std::string>{"WARN plugin External plugin script is not executable: hook.sh",
                                               "WARN plugin External plugin script is not executable: dir.sh",
                                               "WARN plugin External plugin script is not executable: missing.sh"}));
}

TEST_F(HookScript, AnEndlessOneIsKilledWithItsGroup) {
  // Starts a background process, records the shell's own id and then loops for ever. The test uses
  // that id as a process group, which relies on the runner making the script the leader of a new
  // one.
  writeFile(script, "#!/bin/sh\nsleep 1000 &\necho $$ > " + out.string() + "\nwhile :; do sleep 1; done\n", 0755);
  auto start = std::chrono::steady_clock::now();
  runHook(kCompleted, pin(), 1500ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  auto group = static_cast<pid_t>(std::stol(readFile(out)));
  // Zero members means that the background sleep was stopped too; killing only the shell would
  // leave it running.
  EXPECT_EQ(test::liveProcessGroupMembers(group), 0);
  // The limit of 1500 ms is reported in whole seconds, rounded down to 1.
  EXPECT_EQ(lines(), std::vector<std::string>{"WARN plugin External hook hook.sh ran longer than 1 s and was stopped"});
}

}  // namespace
}  // namespace zarn
