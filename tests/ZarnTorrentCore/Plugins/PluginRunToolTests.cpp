#include <gtest/gtest.h>

#include <fstream>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnTorrentCore/Plugins/PluginScriptRunner.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

TEST(PluginRunTool, RunsEachActionAndPrintsOneLine) {
  test::TempDir dir;
  auto folder = dir / "demo";
  fs::create_directories(folder);
  std::ofstream(folder / "plugin.json") << R"({"id": "demo", "name": "Demo", "version": "1", "author": "",
    "category": "search", "descriptionEN": "", "kind": "scriptSearch", "scriptFile": "run.sh",
    "timeoutSeconds": 30})";
  std::ofstream(folder / "run.sh") << R"SH(req=$(cat)
case "$ZARN_PLUGIN_ACTION" in
  search) printf '{"results":[{"title":"%s","infoHash":"0123456789abcdef0123456789abcdef01234567","sizeBytes":5}]}' "$(printf '%s' "$req" | python3 -c 'import json,sys; r=json.load(sys.stdin); print(r["query"] + "|" + r["config"]["k"] + "|" + r["proxy"]["url"], end="")')" ;;
  test) echo '{"ok": true, "message": "fine"}' ;;
  event) [ "$ZARN_TORRENT_RATIO" = "0.50" ] || exit 7 ;;
esac
)SH";
  ExternalPluginManifest manifest;
  manifest.id = "demo";
  manifest.scriptFile = "run.sh";
  const auto pin = PluginScriptRunner::scriptSHA256(manifest, folder);
  const std::string tool = ZARN_PLUGIN_RUN_TOOL;
  const std::vector<std::string> base = {tool, "--folder", folder.string(), "--trusted", pin};
  auto run = [&](std::vector<std::string> extra, bool trusted = true) {
    std::vector<std::string> argv = trusted ? base : std::vector<std::string>{tool, "--folder", folder.string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return test::runProgram(argv);
  };

  auto search = run({"--action", "search", "--query", "linux", "--config", "k=v", "--proxy", "socks5", "--proxy-host",
                     "127.0.0.1", "--proxy-port", "1080", "--proxy-user", "me", "--proxy-password", "p w"});
  ASSERT_EQ(search.exitCode, 0) << search.output << search.errors;
  auto rows = parseJSON(search.output)["rows"];
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["title"], "linux|v|socks5h://me:p%20w@127.0.0.1:1080");
  EXPECT_EQ(rows[0]["sizeBytes"], 5);
  EXPECT_EQ(rows[0]["isMagnet"], true);
  EXPECT_EQ(rows[0]["sourceID"], "plugin-demo");
  EXPECT_FALSE(rows[0].contains("publishedAt"));

  auto test = run({"--action", "test"});
  EXPECT_EQ(test.exitCode, 0);
  auto probe = parseJSON(test.output);
  EXPECT_EQ(probe["success"], true);
  EXPECT_TRUE(probe["summary"].get<std::string>().starts_with("fine ("));
  EXPECT_GE(probe["latencyMs"].get<std::int64_t>(), 1);

  auto event = run({"--action", "event", "--event", "completed", "N", std::string(40, 'a'), "/s", "10", "0.5"});
  EXPECT_EQ(event.exitCode, 0);
  EXPECT_EQ(parseJSON(event.output), (Json{{"log", "External plugin 'demo' handled event (exit 0)"}}));
  auto failedEvent = run({"--action", "event", "--event", "completed", "N", std::string(40, 'a'), "/s", "10", "2"});
  EXPECT_EQ(failedEvent.exitCode, 1);
  EXPECT_EQ(parseJSON(failedEvent.output),
            (Json{{"log", "External plugin 'demo' event skipped/failed: Plugin script failed: exit code 7"}}));

  auto untrusted = run({"--action", "search"}, false);
  EXPECT_EQ(untrusted.exitCode, 1);
  EXPECT_EQ(parseJSON(untrusted.output), (Json{{"error", "Execution blocked: approve 'Demo' in Plugins Hub first."}}));

  for (const auto& bad : std::vector<std::vector<std::string>>{
           {"--action", "delete"}, {"--action", "search", "--limit", "x"}, {"--action", "event"},
           {"--action", "search", "--proxy-host", "h"}, {"--action", "search", "--config", "novalue"}}) {
    auto result = run(bad);
    EXPECT_EQ(result.exitCode, 2) << bad[1];
    EXPECT_TRUE(result.output.empty());
  }
}

}  // namespace
}  // namespace zarn
