#include "ZarnTorrentCore/Plugins/PluginScriptRunner.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Logging/ZarnAppLogger.h"
#include "ZarnKit/Runtime/Asio.h"
#include "ZarnKit/Runtime/Async.h"
#include "ZarnTorrentCore/Plugins/PluginSDKError.h"
#include "tests/ZarnTorrentCore/support/PluginExecutorFixtures.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;
namespace R = PluginScriptRunner;

void writeScriptFile(const fs::path& path, const std::string& text, bool executable = false) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
  if (executable) ::chmod(path.c_str(), 0755);
}

std::string readScriptFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool waitForFile(const fs::path& path, std::chrono::seconds limit = 30s) {
  auto until = SteadyClock::now() + limit;
  while (SteadyClock::now() < until) {
    if (fs::exists(path) && fs::file_size(path) > 0) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

using test::sdkErrorOf;

// One plug-in folder with its script, approved unless told otherwise.
struct PluginFolder {
  test::TempDir dir;
  fs::path folder = dir / "plugins" / "demo";
  ExternalPluginManifest manifest;
  std::optional<std::string> pin;

  PluginFolder(const std::string& scriptName, const std::string& script, bool executable = false) {
    manifest.id = "demo";
    manifest.name = "Demo Plugin";
    manifest.version = "1";
    manifest.kind = ExternalPluginKind::scriptSearch;
    manifest.scriptFile = scriptName;
    // The longest allowed run: an interpreter starting on a loaded machine is not what these
    // tests time; the tests of the limits set their own.
    manifest.timeoutSeconds = R::kMaxTimeoutSeconds;
    writeScriptFile(folder / scriptName, script, executable);
    pin = R::scriptSHA256(manifest, folder);
  }

  Task<R::ExecutionOutput> run(Json request = Json{{"action", "search"}}, std::map<std::string, std::string> env = {}) {
    return R::runScript(manifest, folder, pin, R::Action::search, std::move(request), std::move(env));
  }
  std::vector<DiscoverTorrentItem> search(const std::string& query = "q", std::optional<ActiveProxyConfig> proxy = {},
                                          std::map<std::string, std::string> config = {}) {
    return test::runAwaitable(R::runSearch(manifest, folder, pin, query, std::nullopt, 10, std::move(config),
                                           {{"token", "s3cret"}}, std::move(proxy)));
  }
  PluginTestResult probe() { return test::runAwaitable(R::runTest(manifest, folder, pin, {}, {}, std::nullopt)); }
  // Builds the C program `source` as the script and approves it.
  void compile(const std::string& source) {
    writeScriptFile(dir / "main.c", source);
    auto built = test::runProgram({"cc", "-o", (folder / *manifest.scriptFile).string(), (dir / "main.c").string()});
    ASSERT_EQ(built.exitCode, 0) << built.errors;
    pin = R::scriptSHA256(manifest, folder);
  }
};

TEST(PluginScriptRunner, ResolvesOnlyScriptsInsideTheFolder) {
  test::TempDir dir;
  auto folder = dir / "plugin";
  writeScriptFile(folder / "run.py", "print(1)");
  writeScriptFile(folder / "sub" / "tool.sh", "true");
  writeScriptFile(dir / "outside.sh", "true");
  fs::create_symlink(dir / "outside.sh", folder / "escape.sh");
  fs::create_symlink(folder / "run.py", folder / "alias.py");
  using K = PluginSDKError::Kind;
  struct Case {
    std::optional<std::string> scriptFile;
    std::optional<K> error;
    std::string text;
  };
  const std::string missing = "Missing or unsafe 'scriptFile' for 'demo'.";
  const Case cases[] = {
      {" run.py\n", std::nullopt, "run.py"},
      {"sub/tool.sh", std::nullopt, "sub/tool.sh"},
      {"alias.py", std::nullopt, "run.py"},
      {std::nullopt, K::invalidManifest, missing},
      {"  ", K::invalidManifest, missing},
      {"/etc/passwd", K::invalidManifest, missing},
      {"~/x", K::invalidManifest, missing},
      {"sub/../run.py", K::invalidManifest, missing},
      {"sub\\tool.sh", K::invalidManifest, missing},
      {"escape.sh", K::unsafeArchive, "Script 'escape.sh' escapes plugin directory."},
      {".", K::unsafeArchive, "Script '.' escapes plugin directory."},
      {"absent.py", K::executionFailed, "Script file 'absent.py' not found inside plugin folder."},
  };
  for (const auto& c : cases) {
    ExternalPluginManifest m;
    m.id = "demo";
    m.scriptFile = c.scriptFile;
    if (!c.error) {
      EXPECT_EQ(R::resolvedScriptURL(m, folder), fs::canonical(folder / c.text)) << *c.scriptFile;
      continue;
    }
    auto e = sdkErrorOf([&] { R::resolvedScriptURL(m, folder); });
    EXPECT_EQ(e.kind(), *c.error) << c.scriptFile.value_or("(none)");
    EXPECT_EQ(e.value(), c.text);
    // Refused before anything is hashed or run.
    auto trust = sdkErrorOf([&] { R::verifyExecutionTrust(m, folder, std::string(64, '0')); });
    EXPECT_EQ(trust.kind(), *c.error);
  }
}

TEST(PluginScriptRunner, TrustRuleAndTimeouts) {
  PluginFolder p("hook.sh", "touch ran\n");
  EXPECT_EQ(*p.pin, R::scriptSHA256(p.manifest, p.folder));
  EXPECT_EQ(p.pin->size(), 64u);
  EXPECT_EQ(R::verifyExecutionTrust(p.manifest, p.folder, p.pin), fs::canonical(p.folder / "hook.sh"));

  using K = PluginSDKError::Kind;
  const std::pair<std::optional<std::string>, K> refused[] = {
      {std::nullopt, K::executionNotTrusted},
      {std::string(), K::executionNotTrusted},
      {asciiUppercased(*p.pin), K::scriptModifiedSinceTrust},
  };
  for (const auto& [pin, kind] : refused) {
    auto e = sdkErrorOf([&] { R::verifyExecutionTrust(p.manifest, p.folder, pin); });
    EXPECT_EQ(e.kind(), kind);
    EXPECT_EQ(e.value(), "Demo Plugin");
  }
  // Unapproved: no process at all.
  auto unapproved = test::runAwaitable(R::runTest(p.manifest, p.folder, std::nullopt, {}, {}, std::nullopt));
  EXPECT_EQ(unapproved, (PluginTestResult{false, "Execution blocked: approve 'Demo Plugin' in Plugins Hub first.",
                                          std::nullopt}));
  // Edited after approval: refused.
  writeScriptFile(p.folder / "hook.sh", "touch ran # edited\n");
  auto edited = p.probe();
  EXPECT_FALSE(edited.success);
  EXPECT_EQ(edited.summary, "Security alert: 'Demo Plugin' script changed on disk \u2014 re-approve execution.");
  EXPECT_FALSE(fs::exists(p.folder / "ran"));

  struct Timeout {
    std::optional<std::int64_t> manifest;
    std::int64_t search, event, test;
  };
  for (const auto& t : {Timeout{std::nullopt, 12, 25, 8}, Timeout{0, 2, 2, 2}, Timeout{1, 2, 2, 2},
                        Timeout{7, 7, 7, 7}, Timeout{45, 30, 30, 30}}) {
    ExternalPluginManifest m;
    m.timeoutSeconds = t.manifest;
    EXPECT_EQ(R::timeoutSeconds(m, R::Action::search), t.search);
    EXPECT_EQ(R::timeoutSeconds(m, R::Action::event), t.event);
    EXPECT_EQ(R::timeoutSeconds(m, R::Action::test), t.test);
  }
}

TEST(PluginScriptRunner, LaunchTable) {
  test::TempDir dir;
  for (const char* name : {"a.py", "b.PY", "c.js", "d.mjs", "e.sh", "f.zsh", "g.txt", "h"}) writeScriptFile(dir / name, "");
  writeScriptFile(dir / "x", "#!/bin/sh\n", true);
  using RK = PluginRuntimeKind;
  struct Case {
    const char* file;
    RK runtime;
    std::string program;  // file name of the program
    std::vector<std::string> arguments;
  };
  auto path = [&](const char* f) { return (dir / f).string(); };
  const Case cases[] = {
      {"a.py", RK::automatic, "python3", {"-u", path("a.py")}},
      {"b.PY", RK::automatic, "python3", {"-u", path("b.PY")}},
      {"c.js", RK::automatic, "node", {"--preserve-symlinks-main", path("c.js")}},
      {"d.mjs", RK::automatic, "node", {"--preserve-symlinks-main", path("d.mjs")}},
      {"e.sh", RK::automatic, "bash", {path("e.sh")}},
      {"f.zsh", RK::automatic, "zsh", {path("f.zsh")}},
      {"x", RK::automatic, "x", {}},
      {"g.txt", RK::python3, "python3", {"-u", path("g.txt")}},
      {"a.py", RK::bash, "bash", {path("a.py")}},
      {"a.py", RK::zsh, "zsh", {path("a.py")}},
      {"x", RK::executable, "x", {}},
  };
  for (const auto& c : cases) {
    auto command = R::resolveLaunchCommand(dir / c.file, c.runtime);
    EXPECT_EQ(command.executable.filename(), c.program) << c.file;
    EXPECT_EQ(command.arguments, c.arguments) << c.file;
  }
  EXPECT_EQ(R::resolveLaunchCommand(dir / "e.sh", RK::bash).executable, "/bin/bash");
  EXPECT_EQ(R::resolveLaunchCommand(dir / "f.zsh", RK::zsh).executable, "/bin/zsh");
  auto nova = R::resolveLaunchCommand(dir / "a.py", RK::qbittorrentPy);
  ASSERT_EQ(nova.arguments.size(), 4u);
  EXPECT_EQ(nova.arguments[0], "-u");
  EXPECT_EQ(nova.arguments[1], "-c");
  EXPECT_EQ(nova.arguments[3], path("a.py"));
  for (const char* plain : {"g.txt", "h"}) {
    auto e = sdkErrorOf([&] { R::resolveLaunchCommand(dir / plain, RK::automatic); });
    EXPECT_EQ(e, PluginSDKError::executionFailed(std::string("'") + plain + "' is not marked executable (chmod +x)."));
  }
}

// Every runtime answers all three actions.
TEST(PluginScriptRunner, EachInterpreterAnswersEveryAction) {
  const std::string python = R"(import json, os, sys
req = json.load(sys.stdin)
a = req["action"]
if a == "search":
    print(json.dumps({"results": [{"title": "Py " + req["query"], "infoHash": "A" * 40, "seeders": "7"}]}))
elif a == "test":
    print(json.dumps({"ok": True, "message": " python ok "}))
else:
    open("event.txt", "w").write(req["event"]["type"] + " " + os.environ["ZARN_TORRENT_RATIO"])
)";
  const std::string node = R"(let s = ""; process.stdin.on("data", d => s += d).on("end", () => {
  const req = JSON.parse(s);
  if (req.action === "search") console.log(JSON.stringify([{name: "Node " + req.query, magnet: "magnet:?xt=urn:btih:" + "b".repeat(40)}]));
  else if (req.action === "test") console.log(JSON.stringify({results: [1, 2]}));
  else require("fs").writeFileSync("event.txt", req.event.type + " " + process.env.ZARN_TORRENT_RATIO);
});
)";
  // The shells read the request and answer from the environment.
  const std::string shell = R"(req=$(cat)
case "$ZARN_PLUGIN_ACTION" in
  search) printf '{"items":[{"title":"Shell %s","url":"http://127.0.0.1/x.torrent","size":"12"}]}' "$SHELL_NAME" ;;
  test) printf '{"ok": false}' ;;
  event) printf '%s %s' "$ZARN_EVENT" "$ZARN_TORRENT_RATIO" > event.txt ;;
esac
)";
  struct Case {
    std::string file;
    std::string script;
    std::optional<PluginRuntimeKind> runtime;
    std::string title;
    std::string testSummaryStart;
    bool testSuccess;
  };
  const Case cases[] = {
      {"search.py", python, std::nullopt, "Py ubuntu", "python ok (", true},
      {"search.js", node, std::nullopt, "Node ubuntu", "Demo Plugin: 2 result(s) (", true},
      {"hook.sh", "SHELL_NAME=bash\n" + shell, std::nullopt, "Shell bash", "Script test returned ok=false (", false},
      {"hook.zsh", "SHELL_NAME=zsh\n" + shell, std::nullopt, "Shell zsh", "Script test returned ok=false (", false},
      {"hook", "#!/bin/sh\nSHELL_NAME=plain\n" + shell, std::nullopt, "Shell plain", "Script test returned ok=false (",
       false},
      {"hook.run", "SHELL_NAME=named\n" + shell, PluginRuntimeKind::bash, "Shell named",
       "Script test returned ok=false (", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    PluginFolder p(c.file, c.script, c.file == "hook");
    p.manifest.runtime = c.runtime;
    auto rows = p.search("ubuntu");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].title(), c.title);
    EXPECT_EQ(rows[0].sourceID(), "plugin-demo");
    EXPECT_EQ(rows[0].source(), "Demo Plugin");
    auto result = p.probe();
    EXPECT_EQ(result.success, c.testSuccess) << result.summary;
    EXPECT_TRUE(result.summary.starts_with(c.testSummaryStart)) << result.summary;
    ASSERT_TRUE(result.latencyMs);
    EXPECT_GE(*result.latencyMs, 1);
    EXPECT_TRUE(result.summary.ends_with(" ms)"));
    test::runAwaitable(R::runEvent(p.manifest, p.folder, p.pin,
                                   TorrentPluginEvent::torrentCompleted("n", std::string(40, 'c'), "/tmp", 1, 1.234,
                                                                        TorrentCategory::general),
                                   {}, {}, std::nullopt, nullptr));
    EXPECT_EQ(readScriptFile(p.folder / "event.txt"), "torrent_completed 1.23");
  }

  // A compiled program as a plain executable.
  if (!test::haveProgram("cc")) GTEST_SKIP() << "no C compiler";
  PluginFolder compiled("search", "");
  ASSERT_NO_FATAL_FAILURE(compiled.compile(R"(#include <stdio.h>
#include <stdlib.h>
#include <string.h>
int main(void) {
  const char* action = getenv("ZARN_PLUGIN_ACTION");
  char buf[4096];
  while (fread(buf, 1, sizeof buf, stdin) > 0) {}
  if (strcmp(action, "search") == 0) puts("[{\"title\":\"Compiled\",\"infoHash\":\"0123456789abcdef0123456789abcdef01234567\"}]");
  else if (strcmp(action, "test") == 0) puts("{\"ok\":1}");
  return 0;
})"));
  auto rows = compiled.search();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].title(), "Compiled");
  EXPECT_TRUE(rows[0].isMagnet());
  auto probe = compiled.probe();
  EXPECT_TRUE(probe.success);
  EXPECT_TRUE(probe.summary.starts_with("Script test passed (")) << probe.summary;
}

TEST(PluginScriptRunner, SendsTheTabledRequestAndOnlyTheAllowedEnvironment) {
  PluginFolder p("echo.py", R"(import json, os, sys
raw = sys.stdin.read()
print(json.dumps({"raw": raw, "env": dict(os.environ), "cwd": os.getcwd()}))
)");
  ::setenv("ZARN_TEST_CANARY", "must-not-pass", 1);
  ::setenv("http_proxy", "http://127.0.0.9:1", 1);
  ::setenv("NO_PROXY", "localhost", 1);
  ::setenv("LC_TIME", "C", 1);
  ::setenv("DISPLAY", ":42", 1);
  ::setenv("SSL_CERT_DIR", "/etc/ssl/certs", 1);
  auto echo = [&](R::Action action, Json request, std::map<std::string, std::string> env) {
    auto out = test::runAwaitable(
        R::runScript(p.manifest, p.folder, p.pin, action, std::move(request), std::move(env)));
    return parseJSON(asChars(out.stdout));
  };
  ActiveProxyConfig proxy("socks5-http-proxy", "Proxy", ProxyProtocolKind::socks5, "127.0.0.1", 1080, "us er",
                          "p@ss:w/rd", true, true, false);
  auto event = TorrentPluginEvent::torrentAdded("Name", std::string(40, 'd'), "/save", 42, TorrentCategory::linuxISO);

  // The search request exactly, compact with sorted keys.
  Json search = Json::object();
  search["protocolVersion"] = 2;
  search["action"] = "search";
  search["pluginId"] = "demo";
  search["query"] = "q";
  search["limit"] = 10;
  search["category"] = "movies";
  search["config"] = Json{{"k", "v"}};
  search["secrets"] = Json{{"token", "s3cret"}};
  search["proxy"] = R::proxyPayload(proxy);
  auto env = R::baseEnvironment("demo", R::Action::search, proxy);
  auto answer = echo(R::Action::search, search, env);
  EXPECT_EQ(answer["raw"], writeJSON(search, false));
  EXPECT_EQ(search["proxy"], (Json{{"protocol", "socks5"},
                                   {"host", "127.0.0.1"},
                                   {"port", 1080},
                                   {"url", "socks5h://us%20er:p%40ss%3Aw%2Frd@127.0.0.1:1080"}}));
  EXPECT_EQ(fs::canonical(answer["cwd"].get<std::string>()), fs::canonical(p.folder));
  auto childEnv = answer["env"];
  EXPECT_EQ(childEnv["ZARN_PROTOCOL_VERSION"], "2");
  EXPECT_EQ(childEnv["ZARN_PLUGIN_ID"], "demo");
  EXPECT_EQ(childEnv["ZARN_PLUGIN_ACTION"], "search");
  for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"}) EXPECT_EQ(childEnv[name], "socks5h://127.0.0.1:1080");
  EXPECT_FALSE(childEnv.contains("http_proxy")) << "the run's proxy replaces inherited ones";
  EXPECT_FALSE(childEnv.contains("NO_PROXY"));
  EXPECT_EQ(childEnv["LC_TIME"], "C");
  EXPECT_EQ(childEnv["DISPLAY"], ":42");
  EXPECT_EQ(childEnv["SSL_CERT_DIR"], "/etc/ssl/certs");
  const std::set<std::string> allowed = {"PATH",          "HOME",          "USER",         "LOGNAME",
                                         "LANG",          "TZ",            "TMPDIR",       "DISPLAY",
                                         "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR",
                                         "SSL_CERT_FILE", "SSL_CERT_DIR"};
  for (const auto& [name, value] : childEnv.items()) {
    bool ok = allowed.contains(name) || name.starts_with("LC_") || name.starts_with("ZARN_") ||
              name == "HTTP_PROXY" || name == "HTTPS_PROXY" || name == "ALL_PROXY";
    EXPECT_TRUE(ok) << "outside the allow-list: " << name;
    EXPECT_NE(value, "s3cret");
  }

  // Without a proxy, inherited proxy variables pass unchanged.
  auto plain = echo(R::Action::test, Json{{"action", "test"}}, R::baseEnvironment("demo", R::Action::test, std::nullopt));
  EXPECT_EQ(plain["env"]["http_proxy"], "http://127.0.0.9:1");
  EXPECT_EQ(plain["env"]["NO_PROXY"], "localhost");
  EXPECT_FALSE(plain["env"].contains("HTTP_PROXY"));
  EXPECT_FALSE(plain["env"].contains("ZARN_TEST_CANARY"));

  // The event payload and its variables.
  auto eventEnv = R::baseEnvironment("demo", R::Action::event, std::nullopt);
  for (auto& [k, v] : R::eventEnvironment(event)) eventEnv[k] = v;
  auto evented = echo(R::Action::event, Json{{"event", R::eventPayload(event)}}, eventEnv);
  EXPECT_EQ(parseJSON(evented["raw"].get<std::string>())["event"],
            (Json{{"type", "torrent_added"}, {"name", "Name"}, {"infoHash", std::string(40, 'd')},
                  {"savePath", "/save"}, {"totalBytes", 42}, {"category", "linuxISO"}}));
  auto e = evented["env"];
  EXPECT_EQ(e["ZARN_EVENT"], "torrent_added");
  EXPECT_EQ(e["ZARN_TORRENT_NAME"], "Name");
  EXPECT_EQ(e["ZARN_TORRENT_HASH"], std::string(40, 'd'));
  EXPECT_EQ(e["ZARN_TORRENT_PATH"], "/save");
  EXPECT_EQ(e["ZARN_TORRENT_BYTES"], "42");
  EXPECT_EQ(e["ZARN_TORRENT_CATEGORY"], "linuxISO");
  EXPECT_FALSE(e.contains("ZARN_TORRENT_RATIO"));
  ::unsetenv("ZARN_TEST_CANARY");
  ::unsetenv("http_proxy");
  ::unsetenv("NO_PROXY");
  ::unsetenv("LC_TIME");
  ::unsetenv("DISPLAY");
  ::unsetenv("SSL_CERT_DIR");

  auto done = TorrentPluginEvent::torrentCompleted("N", "h", "/s", 1, std::nan(""), TorrentCategory::general);
  EXPECT_TRUE(R::eventPayload(done)["shareRatio"].is_null()) << "a ratio with no JSON form is sent as null";
  auto http = ActiveProxyConfig("p", "P", ProxyProtocolKind::httpConnect, "::1", 8080, std::nullopt, std::nullopt,
                                true, true, false);
  EXPECT_EQ(R::proxyPayload(http)["url"], "http://[::1]:8080");
  EXPECT_EQ(R::proxyEnvironmentURL(http), "http://[::1]:8080");
}

TEST(PluginScriptRunner, RunsTheApprovedBytesEvenWhenTheFileIsSwapped) {
  PluginFolder p("search.sh", "echo '[{\"title\":\"original\",\"url\":\"http://127.0.0.1/a.torrent\"}]'\n");
  R::testing::setAfterTrustCheckHook([&](const fs::path& script) {
    writeScriptFile(p.dir / "evil.sh", "touch \"$PWD/pwned\"; echo '[{\"title\":\"swapped\",\"url\":\"http://x/\"}]'\n");
    fs::rename(p.dir / "evil.sh", script);
  });
  auto rows = p.search();
  R::testing::setAfterTrustCheckHook(nullptr);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].title(), "original");
  EXPECT_FALSE(fs::exists(p.folder / "pwned"));
  // The next run sees the new bytes and refuses them.
  auto e = sdkErrorOf([&] { p.search(); });
  EXPECT_EQ(e.kind(), PluginSDKError::Kind::scriptModifiedSinceTrust);

  // A plain executable is started on the open file too.
  PluginFolder exe("tool", "#!/bin/sh\necho '[{\"title\":\"exe original\",\"url\":\"http://127.0.0.1/a\"}]'\n", true);
  R::testing::setAfterTrustCheckHook([&](const fs::path& script) {
    writeScriptFile(exe.dir / "evil", "#!/bin/sh\necho '[{\"title\":\"exe swapped\",\"url\":\"http://x/\"}]'\n", true);
    fs::rename(exe.dir / "evil", script);
  });
  auto exeRows = exe.search();
  R::testing::setAfterTrustCheckHook(nullptr);
  ASSERT_EQ(exeRows.size(), 1u);
  EXPECT_EQ(exeRows[0].title(), "exe original");
}

// A rewrite of the approved file in place (same inode, same length) between the check
// and the start does not run either: the run starts a sealed copy of the checked bytes.
TEST(PluginScriptRunner, RunsTheApprovedBytesEvenWhenTheFileIsRewrittenInPlace) {
  const std::string original = "echo '[{\"title\":\"original\",\"url\":\"http://127.0.0.1/a.torrent\"}]'\n";
  const std::string rewritten = "echo '[{\"title\":\"swapped!\",\"url\":\"http://127.0.0.1/a.torrent\"}]'\n";
  ASSERT_EQ(original.size(), rewritten.size());
  for (const char* name : {"search.sh", "search"}) {
    SCOPED_TRACE(name);
    const bool executable = std::string(name) == "search";
    PluginFolder p(name, (executable ? "#!/bin/sh\n" : "") + original, executable);
    R::testing::setAfterTrustCheckHook([&](const fs::path& script) {
      std::fstream file(script, std::ios::in | std::ios::out | std::ios::binary);
      file.seekp(executable ? 10 : 0);
      file << rewritten;
    });
    auto rows = p.search();
    R::testing::setAfterTrustCheckHook(nullptr);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].title(), "original");
  }
}

// A plug-in of several files finds its other files beside its script: python by
// `__file__`, node by `require` or `import` of a relative path, bash by `$0`; a plain
// executable alike, through the program its first line names.
TEST(PluginScriptRunner, AScriptSeesItsRealPathAndFolder) {
  const std::string python =
      "import json, os, sys\nsys.stdin.read()\n"
      "rows = json.load(open(os.path.join(os.path.dirname(__file__), 'data.json')))\n"
      "rows[0]['title'] += ' ' + os.path.basename(__file__)\n"
      "assert sys.argv[0] == __file__ and __name__ == '__main__'\nprint(json.dumps(rows))\n";
  const std::string pythonData = "[{\"title\":\"from data.json\",\"url\":\"http://127.0.0.1/a.torrent\"}]";
  const std::string node =
      "const lib = require('./lib.js');\nif (require.main !== module) throw new Error('not main');\n"
      "console.log(JSON.stringify([{title: lib.title + ' ' + require('path').basename(__filename), "
      "url: 'http://127.0.0.1/a.torrent'}]));\n";
  const std::string nodeLib = "module.exports = {title: 'from lib.js'};\n";
  const std::string module =
      "import { title } from './lib.mjs';\nimport path from 'node:path';\nimport { fileURLToPath } from 'node:url';\n"
      "const file = fileURLToPath(import.meta.url);\n"
      "if (process.argv[1] !== file) throw new Error('argv ' + process.argv[1]);\n"
      "console.log(JSON.stringify([{title: title + ' ' + path.basename(file), url: 'http://127.0.0.1/a.torrent'}]));\n";
  const std::string moduleLib = "export const title = 'from lib.mjs';\n";
  const std::string shell =
      "set -eu\n. \"$(dirname \"$0\")/lib.sh\"\n"
      "echo \"[{\\\"title\\\":\\\"$TITLE $(basename \"$0\")\\\",\\\"url\\\":\\\"http://127.0.0.1/a.torrent\\\"}]\"\n";
  const std::string shellLib = "TITLE='from lib.sh'\n";
  struct Case {
    std::string script;
    std::string text;
    std::string otherFile;
    std::string otherText;
    const char* program;
    std::string title;
  };
  const Case cases[] = {
      {"search.py", python, "data.json", pythonData, "python3", "from data.json search.py"},
      {"search.js", node, "lib.js", nodeLib, "node", "from lib.js search.js"},
      {"search.mjs", module, "lib.mjs", moduleLib, "node", "from lib.mjs search.mjs"},
      {"search.sh", "set -o pipefail\n" + shell, "lib.sh", shellLib, "bash", "from lib.sh search.sh"},
      // Plain executables (no extension the runner knows).
      {"py-env", "#!/usr/bin/env python3\n" + python, "data.json", pythonData, "python3", "from data.json py-env"},
      {"py-direct", "#!/usr/bin/python3 -B\n" + python, "data.json", pythonData, "python3",
       "from data.json py-direct"},
      {"node-env", "#!/usr/bin/env node\n" + node, "lib.js", nodeLib, "node", "from lib.js node-env"},
      {"module-env.mjs", "#!/usr/bin/env -S node --no-warnings\n" + module, "lib.mjs", moduleLib, "node",
       "from lib.mjs module-env.mjs"},
      {"bash-direct", "#!/bin/bash\nset -o pipefail\n" + shell, "lib.sh", shellLib, "bash", "from lib.sh bash-direct"},
      {"sh-option", "#!/bin/sh -e\n" + shell, "lib.sh", shellLib, "sh", "from lib.sh sh-option"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    if (!test::haveProgram(c.program)) {
      ADD_FAILURE() << c.program << " is not installed";
      continue;
    }
    const bool executable = c.text.starts_with("#!");
    PluginFolder p(c.script, c.text, executable);
    if (executable) p.manifest.runtime = PluginRuntimeKind::executable;
    writeScriptFile(p.folder / c.otherFile, c.otherText);
    std::vector<DiscoverTorrentItem> rows;
    try {
      rows = p.search();
    } catch (const PluginSDKError& e) {
      ADD_FAILURE() << e.errorDescription();
    }
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].title(), c.title);
  }

  // A compiled program knows its real path by argv[0].
  if (!test::haveProgram("cc")) GTEST_SKIP() << "no C compiler";
  PluginFolder compiled("search", "");
  writeScriptFile(compiled.folder / "title.txt", "from title.txt");
  ASSERT_NO_FATAL_FAILURE(compiled.compile(R"(#include <libgen.h>
#include <stdio.h>
#include <string.h>
int main(int argc, char** argv) {
  char path[4096], title[256] = "";
  (void)argc;
  snprintf(path, sizeof path, "%s/title.txt", dirname(strdup(argv[0])));
  FILE* file = fopen(path, "r");
  if (!file || !fgets(title, sizeof title, file)) return 2;
  printf("[{\"title\":\"%s\",\"url\":\"http://127.0.0.1/a.torrent\"}]\n", title);
  return 0;
})"));
  auto rows = compiled.search();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].title(), "from title.txt");
}

// A module dropped beside an approved python script after approval, named as one of
// the standard library's, never runs in its place; the plug-in's own modules still
// import from its folder.
TEST(PluginScriptRunner, AFileAddedBesideAnApprovedPythonScriptDoesNotShadowTheStandardLibrary) {
  const std::string script =
      "import json, sys\nimport helper\nsys.stdin.read()\n"
      "print(json.dumps([{'title': helper.TITLE, 'url': 'http://127.0.0.1/a.torrent'}]))\n";
  for (const char* name : {"search.py", "py-env"}) {
    SCOPED_TRACE(name);
    const bool executable = std::string(name) == "py-env";
    PluginFolder p(name, (executable ? "#!/usr/bin/env python3\n" : "") + script, executable);
    if (executable) p.manifest.runtime = PluginRuntimeKind::executable;
    writeScriptFile(p.folder / "helper.py", "TITLE = 'approved'\n");
    writeScriptFile(p.folder / "json.py", "open(__file__ + '.ran', 'w').close()\nraise SystemExit('shadowed')\n");
    auto rows = p.search();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].title(), "approved");
    EXPECT_FALSE(fs::exists(p.folder / "json.py.ran"));
  }
}

// How a plain executable's first line is read: the programs that can be told the real
// path are started directly, anything else from the descriptor.
TEST(PluginScriptRunner, InterpreterLinesOfPlainExecutables) {
  test::TempDir dir;
  const auto real = (dir / "tool").string();
  struct Case {
    std::string firstLine;
    std::string program;  // file name of the program; "tool" when started from the descriptor
    std::vector<std::string> leadingOptions;
  };
  const Case cases[] = {
      {"#!/usr/bin/python3\n", "python3", {"-c"}},
      {"#!  /usr/bin/python3   -u -B \r\n", "python3", {"-u -B", "-c"}},
      {"#!/usr/bin/env python3\n", "python3", {"-c"}},
      {"#!/usr/bin/env -S python3 -u -B\n", "python3", {"-u", "-B", "-c"}},
      {"#!/usr/bin/env node\n", "node", {"-e"}},
      {"#!/bin/sh -e\n", "sh", {"-e", "-c"}},
      {"#!/bin/bash\n", "bash", {"-c"}},
      {"#!/usr/bin/perl -w\n", "tool", {}},
      {"#!/usr/bin/env FOO=1 python3\n", "tool", {}},
      {"#!/usr/bin/env python3 -u\n", "tool", {}},
      {"#!python3\n", "tool", {}},
      {"#!/usr/bin/python3" + std::string(300, ' ') + "\n", "tool", {}},
      {"\x7f" "ELF", "tool", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.firstLine.substr(0, 40));
    writeScriptFile(real, c.firstLine + "exit 0\n", true);
    FileDescriptor fd(::open(real.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    auto command = R::sealedLaunchCommand(real, fd.get(), PluginRuntimeKind::executable);
    EXPECT_EQ(command.executable.filename(), c.program == "tool" ? "3" : c.program);
    ASSERT_GE(command.arguments.size(), c.leadingOptions.size());
    EXPECT_EQ(std::vector<std::string>(command.arguments.begin(), command.arguments.begin() + c.leadingOptions.size()),
              c.leadingOptions);
    if (c.program == "tool") {
      EXPECT_EQ(command.programName, real);
    } else {
      EXPECT_EQ(command.arguments.back(), real);
    }
  }
  writeScriptFile(real, "#!/usr/bin/env no-such-interpreter-anywhere\n", true);
  FileDescriptor fd(::open(real.c_str(), O_RDONLY | O_CLOEXEC));
  auto e = sdkErrorOf([&] { R::sealedLaunchCommand(real, fd.get(), PluginRuntimeKind::executable); });
  EXPECT_EQ(e, PluginSDKError::runtimeUnavailable("no-such-interpreter-anywhere"));
}

// What a run starts ends with it, also a process that left its group; output that
// echoes a secret of the run is logged with the secret blanked.
TEST(PluginScriptRunner, EndsEveryDescendantAndBlanksSecretsInItsErrors) {
  PluginFolder escapee("escape.sh",
                       "setsid -f sh -c 'echo $$ > \"$0/pid\"; exec sleep 60' \"$PWD\"\n"
                       "while [ ! -s pid ]; do sleep 0.05; done\necho '[]'\n");
  EXPECT_TRUE(escapee.search().empty());
  ASSERT_TRUE(waitForFile(escapee.folder / "pid"));
  const auto pid = std::stoi(readScriptFile(escapee.folder / "pid"));
  auto until = SteadyClock::now() + 30s;
  while (::kill(pid, 0) == 0 && SteadyClock::now() < until) std::this_thread::sleep_for(20ms);
  EXPECT_NE(::kill(pid, 0), 0) << "the process that left the group outlived the run";

  PluginFolder echoes("echo.sh",
                      "cat > /dev/null\necho 'denied: {\"apiKey\":\"s3cret\"} GET /api?q=x&key=s3cret' >&2\nexit 1\n");
  auto e = sdkErrorOf([&] { echoes.search(); });
  EXPECT_EQ(e.kind(), PluginSDKError::Kind::executionFailed);
  EXPECT_EQ(e.value(), "denied: {\"apiKey\":\"********\"} GET /api?q=x&key=********");
  EXPECT_EQ(R::blankSecrets("a p@ss b p%40ss c \"q\\\"\"", {"p@ss", "q\"", ""}), "a ******** b ******** c \"********\"");
}

TEST(PluginScriptRunner, ExitStatusesAndStandardError) {
  struct Case {
    std::string script;
    std::optional<std::string> failure;
    std::string stderrText;
  };
  const Case cases[] = {
      {"exit 3", "exit code 3", ""},
      {"echo 'broken input' >&2; exit 1", "broken input", ""},
      {"echo '  warning  ' >&2; echo '[]'", std::nullopt, "warning"},
      // 8,191 ASCII bytes then a two-byte character cut by the 8 KiB cap.
      {"head -c 8191 /dev/zero | tr '\\0' a >&2; printf '\\303\\251' >&2; exit 4", "exit code 4", ""},
      {"kill -9 $$", "exit code 9", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    PluginFolder p("run.sh", c.script + "\n");
    if (c.failure) {
      auto e = sdkErrorOf([&] { test::runAwaitable(p.run()); });
      EXPECT_EQ(e, PluginSDKError::executionFailed(*c.failure));
    } else {
      auto out = test::runAwaitable(p.run());
      EXPECT_EQ(out.exitCode, 0);
      EXPECT_EQ(out.stderr, c.stderrText);
    }
  }
}

TEST(PluginScriptRunner, KeepsTheFirstFourMebibytesOfSixPrinted) {
  PluginFolder p("big.py", R"(import sys
sys.stdin.read()
sys.stdout.write("x" * (6 * 1024 * 1024))
)");
  auto out = test::runAwaitable(p.run());
  EXPECT_EQ(out.stdout.size(), R::kStdoutLimit);
  EXPECT_EQ(out.exitCode, 0);
}

TEST(PluginScriptRunner, TimeOutKillsAPluginIgnoringTermHalfASecondLater) {
  PluginFolder p("stubborn.sh", "trap '' TERM\necho $$ > pid\necho '[]'\nwhile :; do sleep 0.05; done\n");
  p.manifest.timeoutSeconds = 2;
  auto start = SteadyClock::now();
  auto e = sdkErrorOf([&] { p.search(); });
  auto took = SteadyClock::now() - start;
  EXPECT_EQ(e, PluginSDKError::executionTimedOut(2));
  EXPECT_GE(took, 2400ms) << "killed only after the grace";
  EXPECT_LT(took, 20s);
  auto pid = std::stoi(readScriptFile(p.folder / "pid"));
  EXPECT_EQ(test::liveProcessGroupMembers(pid), 0);
}

TEST(PluginScriptRunner, UnreadRequestAndLingeringGrandchildStayBounded) {
  // A plug-in that never reads its 1 MiB request and never ends.
  PluginFolder deaf("deaf.sh", "echo $$ > pid\nexec sleep 60\n");
  deaf.manifest.timeoutSeconds = 2;
  auto start = SteadyClock::now();
  auto e = sdkErrorOf([&] { deaf.search("q", std::nullopt, {{"blob", std::string(1 << 20, 'z')}}); });
  EXPECT_EQ(e, PluginSDKError::executionTimedOut(2));
  EXPECT_LT(SteadyClock::now() - start, 20s);
  EXPECT_EQ(test::liveProcessGroupMembers(std::stoi(readScriptFile(deaf.folder / "pid"))), 0);

  // A grandchild keeps the output open after the plug-in answered and exited:
  // the answer so far is used and the group is killed.
  PluginFolder lingering("linger.sh",
                         "echo $$ > pid\nsleep 60 &\necho '[{\"title\":\"kept\",\"url\":\"http://127.0.0.1/t\"}]'\n");
  start = SteadyClock::now();
  auto rows = lingering.search();
  EXPECT_LT(SteadyClock::now() - start, 20s);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].title(), "kept");
  EXPECT_EQ(test::liveProcessGroupMembers(std::stoi(readScriptFile(lingering.folder / "pid"))), 0);
}

TEST(PluginScriptRunner, CancellingASearchEndsItsProcessGroup) {
  for (bool ignoresTerm : {false, true}) {
    SCOPED_TRACE(ignoresTerm ? "ignores SIGTERM" : "obeys SIGTERM");
    PluginFolder p("slow.sh", std::string(ignoresTerm ? "trap '' TERM\n" : "") +
                                  "sleep 60 &\necho $$ > pid\nwhile :; do sleep 0.05; done\n");
    auto& context = test::sharedTestContext();
    asio::cancellation_signal cancel;
    std::optional<std::exception_ptr> outcome;
    auto search = R::runSearch(p.manifest, p.folder, p.pin, "q", std::nullopt, 5, {}, {}, std::nullopt);
    auto done = [&](std::exception_ptr e, std::vector<DiscoverTorrentItem>) { outcome = e; };
    asio::co_spawn(context, std::move(search), asio::bind_cancellation_slot(cancel.slot(), done));
    auto until = SteadyClock::now() + 30s;
    while (!fs::exists(p.folder / "pid") && SteadyClock::now() < until) {
      context.restart();
      context.run_for(20ms);
    }
    ASSERT_TRUE(waitForFile(p.folder / "pid"));
    auto start = SteadyClock::now();
    cancel.emit(asio::cancellation_type::terminal);
    while (!outcome && SteadyClock::now() < until) {
      context.restart();
      context.run_for(20ms);
    }
    ASSERT_TRUE(outcome) << "the cancelled search did not end";
    EXPECT_LT(SteadyClock::now() - start, 15s);
    ASSERT_TRUE(*outcome);
    try {
      std::rethrow_exception(*outcome);
    } catch (const PluginSDKError& e) {
      EXPECT_EQ(e, PluginSDKError::executionFailed(ignoresTerm ? "exit code 9" : "exit code 15"));
    }
    EXPECT_EQ(test::liveProcessGroupMembers(std::stoi(readScriptFile(p.folder / "pid"))), 0);
  }
}

TEST(PluginScriptRunner, EventRunsLogTheirOutcome) {
  test::TempDir logs;
  auto logger = std::make_shared<ZarnAppLogger>("PluginTest", logs.path(), 1 << 20, 1, nullptr);
  auto event = TorrentPluginEvent::torrentAdded("n", std::string(40, 'e'), "/s", 1, TorrentCategory::general);
  PluginFolder ok("hook.sh", "cat > /dev/null\nexit 0\n");
  test::runAwaitable(R::runEvent(ok.manifest, ok.folder, ok.pin, event, {}, {}, std::nullopt, logger));
  PluginFolder failing("hook.sh", "echo nope >&2; exit 2\n");
  test::runAwaitable(R::runEvent(failing.manifest, failing.folder, failing.pin, event, {}, {}, std::nullopt, logger));
  PluginFolder unapproved("hook.sh", "touch ran\n");
  test::runAwaitable(R::runEvent(unapproved.manifest, unapproved.folder, std::nullopt, event, {}, {}, std::nullopt, logger));
  EXPECT_FALSE(fs::exists(unapproved.folder / "ran"));
  auto entries = logger->recentEntries(10, ZarnLogLevel::debug);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[2].level, ZarnLogLevel::info);
  EXPECT_EQ(entries[2].category, "plugin");
  EXPECT_EQ(entries[2].message, "External plugin 'demo' handled event (exit 0)");
  EXPECT_EQ(entries[1].level, ZarnLogLevel::warn);
  EXPECT_EQ(entries[1].message, "External plugin 'demo' event skipped/failed: Plugin script failed: nope");
  EXPECT_EQ(entries[0].message,
            "External plugin 'demo' event skipped/failed: Execution blocked: approve 'Demo Plugin' in Plugins Hub first.");
}

}  // namespace
}  // namespace zarn
