#include <gtest/gtest.h>

#include "ZarnKit/Foundation/JSON.h"
#include "tests/ZarnTorrentCore/support/PluginExecutorFixtures.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

test::ProgramResult tool(std::vector<std::string> args) {
  args.insert(args.begin(), ZARN_PLUGIN_PKG_TOOL);
  return test::runProgram(args);
}

TEST(PluginPkgTool, TemplateExportInstallUninstallRoundTrip) {
  test::TempDir dir;
  const auto plugins = (dir / "plugins").string();
  auto made = tool({"template", "trackerPack", "--into", plugins});
  ASSERT_EQ(made.exitCode, 0) << made.output << made.errors;
  auto generated = parseJSON(made.output);
  const auto folder = generated["folderURL"].get<std::string>();
  EXPECT_EQ(folder, (dir / "plugins" / "ext-community-tracker-booster").string());

  auto exported = tool({"export", folder, "--to", (dir / "out" / "pack").string()});
  ASSERT_EQ(exported.exitCode, 0) << exported.output;
  const auto archive = parseJSON(exported.output)["archiveURL"].get<std::string>();
  EXPECT_EQ(archive, (dir / "out" / "pack.zarnplugin").string());

  auto installed = tool({"install", archive, "--into", plugins});
  ASSERT_EQ(installed.exitCode, 0) << installed.output;
  auto result = parseJSON(installed.output);
  EXPECT_EQ(result["installedFolder"], folder);
  EXPECT_EQ(result["wasUpgrade"], true);
  EXPECT_EQ(result["requiresTrustApproval"], false);
  EXPECT_EQ(result["manifest"], generated["manifest"]);

  auto removed = tool({"uninstall", folder, "--into", plugins});
  EXPECT_EQ(removed.exitCode, 0) << removed.output;
  EXPECT_FALSE(fs::exists(folder));
}

TEST(PluginPkgTool, FailuresAndBadArguments) {
  test::TempDir dir;
  auto missing = tool({"install", (dir / "nothing").string(), "--into", (dir / "p").string()});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(parseJSON(missing.output),
            (Json{{"error", "Plugin install failed: Source path does not exist: nothing"}}));
  auto url = tool({"install-url", "ftp://x", "--into", (dir / "p").string()});
  EXPECT_EQ(url.exitCode, 1);
  EXPECT_EQ(parseJSON(url.output)["error"],
            "Plugin install failed: Enter a valid https:// or http:// URL pointing to a .zarnplugin or .zip file.");
  for (const auto& args : std::vector<std::vector<std::string>>{
           {},
           {"install", "x"},
           {"export", "x"},
           {"export", "x", "--to", "y", "--into", "z"},
           {"template", "nope", "--into", "z"},
           {"install", "x", "--into", "p", "--sha256", "h"},
           {"registry", "u", "--into", "p"},
           {"frobnicate", "x", "--into", "p"}}) {
    auto bad = tool(args);
    EXPECT_EQ(bad.exitCode, 2) << testing::PrintToString(args);
    EXPECT_TRUE(bad.output.empty());
  }
}

TEST(PluginPkgTool, RegistryPrintsTheFilteredFeed) {
  test::SuiteNginx web;
  const Json entry = {{"id", "ext-one"},       {"name", "One"},         {"version", "1.0"},
                      {"author", "A"},         {"category", "search"},  {"kind", "torznabSearch"},
                      {"descriptionEN", "d"},  {"downloadURL", "https://h/one.zip"}};
  Json builtIn = entry;
  builtIn["id"] = "auto-unarchive";
  test::writeFile(web.root() / "registry.json", writeJSON(Json{{"name", "Served"}, {"plugins", Json::array({entry, builtIn})}}));
  web.start();
  auto fetched = tool({"registry", web.url("/registry.json")});
  web.stop();
  ASSERT_EQ(fetched.exitCode, 0) << fetched.output << fetched.errors;
  auto feed = parseJSON(fetched.output);
  EXPECT_EQ(feed["name"], "Served");
  ASSERT_EQ(feed["plugins"].size(), 1u) << "a built-in id is left out";
  EXPECT_EQ(feed["plugins"][0]["id"], "ext-one");

  auto refused = tool({"registry", "file:///etc/passwd"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(parseJSON(refused.output)["error"], "Plugin install failed: Enter a valid https:// or http:// registry.json URL.");
}

}  // namespace
}  // namespace zarn
