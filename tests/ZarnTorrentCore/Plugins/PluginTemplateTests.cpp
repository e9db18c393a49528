/*
 * Checks the plug-in folders written by PluginPackageManager::generateTemplate, from the manifest
 * on disk to what the scripts answer when run. Each test generates into its own temporary
 * directory and reads the files back instead of relying on the returned object alone. The helpers
 * at the top read text, manifests and permission bits, and start an interpreter on a generated
 * script with JSON on standard input. Sizes and a digest pin the script text, so a deliberate
 * template change means updating those numbers as well.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include "ZarnKit/Foundation/AtomicFile.h"
#include "ZarnKit/Foundation/Crypto.h"
#include "ZarnKit/Foundation/Encoding.h"
#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Platform/Subprocess.h"
#include "ZarnTorrentCore/Plugins/PluginPackageManager.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

// Passes a limit of 64 << 20 = 67108864 bytes. A missing file is recorded as a non-fatal failure
// and becomes an empty string, so the caller carries on and may report further mismatches.
std::string readText(const std::filesystem::path& path) {
  auto text = readFileIfExists(path, std::size_t{64} << 20);
  if (!text) ADD_FAILURE() << "missing " << path;
  return text.value_or("");
}

ExternalPluginManifest readManifest(const std::filesystem::path& folder) {
  return ExternalPluginManifest::decode(std::string_view(readText(folder / "plugin.json")));
}

// The mask 07777 drops the file type, so mode 0100755 yields 0755, while set-user-ID, set-group-ID
// and sticky bits would still show as a difference. If stat fails, the zeroed struct gives 0.
mode_t permissionBits(const std::filesystem::path& path) {
  struct stat info{};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Hands the script to an interpreter as an argument, so neither its shebang nor its executable bit
// is exercised here. The working directory is the script's own folder, which is why the hook's
// ${PWD}/events.log ends up beside it.
SubprocessResult runScript(const std::filesystem::path& executable, const std::filesystem::path& script,
                           const std::string& input, std::map<std::string, std::string> environment = {}) {
  SubprocessOptions options;
  options.executable = executable;
  options.arguments = {script.string()};
  options.workingDirectory = script.parent_path();
  options.environment = Subprocess::currentEnvironment();
  // Applied after the inherited environment is copied, so a test's value replaces one of the same
  // name.
  for (auto& [name, value] : environment) options.environment[name] = value;
  options.standardInput = Bytes(input.begin(), input.end());
  options.timeout = std::chrono::seconds(60);
  return Subprocess::run(options);
}

std::string text(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

TEST(PluginTemplates, EveryKindWritesAValidManifestNamedAfterItsFolder) {
  struct Case {
    PluginTemplateKind kind;
    const char* folder;
    ExternalPluginKind pluginKind;
    std::size_t fields;
    // Null for a template without a script; the loop then expects no scriptFile and a folder
    // holding one file instead of two.
    const char* script;
  };
  const Case cases[] = {
      {PluginTemplateKind::pythonSearch, "community-python-search", ExternalPluginKind::scriptSearch, 2, "search.py"},
      {PluginTemplateKind::jsonAPISearch, "community-json-search", ExternalPluginKind::jsonSearch, 2, nullptr},
      {PluginTemplateKind::shellAutomation, "community-shell-automation", ExternalPluginKind::scriptAutomation, 1,
       "hook.sh"},
      {PluginTemplateKind::trackerPack, "ext-community-tracker-booster", ExternalPluginKind::trackerList, 0, nullptr},
      {PluginTemplateKind::proxyPreset, "community-socks5-preset", ExternalPluginKind::socks5Proxy, 5, nullptr},
  };
  test::TempDir dir;
  // Neither directory exists yet, so generateTemplate has to create the missing parents too.
  auto plugins = dir / "nested" / "Plugins";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    auto generated = PluginPackageManager::generateTemplate(c.kind, plugins);
    EXPECT_EQ(generated.folderURL, plugins / c.folder);
    auto manifest = readManifest(plugins / c.folder);
    EXPECT_NO_THROW(manifest.validate());
    EXPECT_EQ(manifest, generated.manifest);
    EXPECT_EQ(manifest.id, c.folder);
    EXPECT_EQ(manifest.kind, c.pluginKind);
    EXPECT_EQ(manifest.apiVersion, 2);
    EXPECT_EQ(manifest.version, "1.0.0");
    // A template without settings must still write a list: the tracker pack expects 0 fields, not
    // an absent value. A failed ASSERT ends the whole test, not just this case.
    ASSERT_TRUE(manifest.configFields);
    EXPECT_EQ(manifest.configFields->size(), c.fields);
    EXPECT_EQ(manifest.scriptFile.has_value(), c.script != nullptr);
    if (c.script) {
      EXPECT_EQ(manifest.scriptFile, c.script);
      EXPECT_EQ(permissionBits(plugins / c.folder / c.script), 0755u);
    }
    // Counting entries catches leftovers that the checks by name would miss, such as a stray
    // temporary file.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(plugins / c.folder)) ++entries;
    EXPECT_EQ(entries, c.script ? 2u : 1u);
  }
  auto tracker = readManifest(plugins / "ext-community-tracker-booster");
  EXPECT_EQ(tracker.author, "Halvorn Community");
  ASSERT_TRUE(tracker.trackers);
  ASSERT_EQ(tracker.trackers->size(), 3u);
  EXPECT_TRUE(tracker.trackers->at(0).starts_with("udp://") && tracker.trackers->at(0).ends_with(":1337/announce"));
  EXPECT_TRUE(tracker.trackers->at(1).starts_with("udp://") && tracker.trackers->at(1).ends_with(":1337/announce"));
  EXPECT_TRUE(tracker.trackers->at(2).starts_with("https://") && tracker.trackers->at(2).ends_with(":443/announce"));
  // The raw JSON shows whether a key was written at all, which a decoded optional field may not
  // tell apart from null.
  auto proxy = parseJSON(readText(plugins / "community-socks5-preset" / "plugin.json"));
  EXPECT_FALSE(proxy.contains("trackers"));
  EXPECT_FALSE(proxy.contains("homepageURL"));
  EXPECT_EQ(proxy["author"], "Community Developer");
  auto json = readManifest(plugins / "community-json-search");
  const std::string archive =
      "https://archive.org/advancedsearch.php?q={query}+AND+format:BitTorrent&output=json&rows=15";
  EXPECT_EQ(json.endpointURL, archive);
  EXPECT_EQ(json.configFields->at(0).defaultValue, archive);
  EXPECT_EQ(json.jsonMapping, (CustomJSONSearchMapping{"response.docs", "title", "identifier", "btih", "item_size",
                                                       "downloads", "", "publicdate"}));
  auto python = readManifest(plugins / "community-python-search");
  EXPECT_EQ(python.runtime, PluginRuntimeKind::python3);
  EXPECT_EQ(python.defaultCategory, TorrentCategory::linuxISO);
  EXPECT_EQ(python.timeoutSeconds, 10);
  ASSERT_TRUE(python.homepageURL);
  EXPECT_TRUE(python.homepageURL->starts_with("https://") && python.homepageURL->ends_with("/zarntorrent/sdk"));
}

TEST(PluginTemplates, ScriptsAreByteExact) {
  test::TempDir dir;
  auto hook = PluginPackageManager::generateTemplate(PluginTemplateKind::shellAutomation, dir.path()).folderURL;
  // The lone quote elements close a printf string that spans two lines, and that embedded newline
  // is what ends the hook's JSON reply. The echo entry is one element made of two adjacent
  // literals.
  const char* hookLines[] = {
      "#!/bin/bash",
      "set -euo pipefail",
      "PAYLOAD=\"$(cat)\"",
      "if [ \"${ZARN_PLUGIN_ACTION:-}\" = \"test\" ]; then",
      "  printf '{\"ok\": true, \"message\": \"Bash automation hook ready\"}",
      "'",
      "  exit 0",
      "fi",
      "echo \"$(date -u +\"%Y-%m-%dT%H:%M:%SZ\") | ${ZARN_EVENT:-event} | ${ZARN_TORRENT_NAME:-unknown} | "
      "${ZARN_TORRENT_PATH:-}\" >> \"${PWD}/events.log\"",
      "printf '{\"ok\": true, \"message\": \"Event logged\"}",
      "'",
  };
  std::string expectedHook;
  // The separator goes before each element except the first, so the expected text has no newline
  // at its end.
  for (const char* line : hookLines) expectedHook += std::string(expectedHook.empty() ? "" : "\n") + line;
  auto hookText = readText(hook / "hook.sh");
  EXPECT_EQ(hookText, expectedHook);
  EXPECT_EQ(hookText.size(), 365u);

  auto python = PluginPackageManager::generateTemplate(PluginTemplateKind::pythonSearch, dir.path()).folderURL;
  auto script = readText(python / "search.py");
  EXPECT_EQ(script.size(), 1352u);
  EXPECT_NE(script.back(), '\n');
  // 39 newlines with none at the end make 40 lines. These coarse checks help narrow down a change
  // that the digest below can only report as a mismatch.
  EXPECT_EQ(std::count(script.begin(), script.end(), '\n'), 39);
  EXPECT_TRUE(script.starts_with("#!/usr/bin/env python3\n\"\"\"ZarnTorrent Plugin SDK v2 \u2014 Python Search"));
  EXPECT_TRUE(script.ends_with("\n\nif __name__ == \"__main__\":\n    main()"));
  auto digest = hexEncode(sha256(asBytes(script)));
  EXPECT_EQ(digest, "853fb6fd722c88766dac75fae5d36e3fb46d933b7a6866e9899b704f47f56bb8");
}

TEST(PluginTemplates, RegeneratingOverwritesItsFilesOnly) {
  test::TempDir dir;
  auto folder = PluginPackageManager::generateTemplate(PluginTemplateKind::shellAutomation, dir.path()).folderURL;
  // Content and mode are both spoiled, so the checks show that regeneration restores each of them
  // instead of skipping a file that exists.
  writeFileAtomically(folder / "hook.sh", "broken");
  ::chmod((folder / "hook.sh").c_str(), 0600);
  writeFileAtomically(folder / "events.log", "kept");
  PluginPackageManager::generateTemplate(PluginTemplateKind::shellAutomation, dir.path());
  EXPECT_EQ(readText(folder / "hook.sh").size(), 365u);
  EXPECT_EQ(permissionBits(folder / "hook.sh"), 0755u);
  EXPECT_EQ(readText(folder / "events.log"), "kept");
  std::size_t folders = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++folders;
  EXPECT_EQ(folders, 1u);
}

TEST(PluginTemplates, GeneratedScriptsAnswerTheProtocol) {
  test::TempDir dir;
  auto hook = PluginPackageManager::generateTemplate(PluginTemplateKind::shellAutomation, dir.path()).folderURL;
  // The hook picks its branch from ZARN_PLUGIN_ACTION and merely stores standard input in PAYLOAD,
  // so the environment entry selects the test reply, not the JSON.
  auto test = runScript("/bin/bash", hook / "hook.sh", R"({"action":"test"})", {{"ZARN_PLUGIN_ACTION", "test"}});
  EXPECT_EQ(test.exitStatus, 0);
  EXPECT_EQ(text(test.standardOutput), "{\"ok\": true, \"message\": \"Bash automation hook ready\"}\n");
  // Has to come before the event run, which creates the log. The test branch exits ahead of the
  // echo that appends to it.
  EXPECT_FALSE(std::filesystem::exists(hook / "events.log"));
  auto event = runScript("/bin/bash", hook / "hook.sh", "{}",
                         {{"ZARN_PLUGIN_ACTION", "event"},
                          {"ZARN_EVENT", "torrent_completed"},
                          {"ZARN_TORRENT_NAME", "Demo"},
                          {"ZARN_TORRENT_PATH", "/tmp/x"}});
  EXPECT_EQ(event.exitStatus, 0);
  EXPECT_EQ(text(event.standardOutput), "{\"ok\": true, \"message\": \"Event logged\"}\n");
  auto log = readText(hook / "events.log");
  // The line starts with the current UTC time, so only the fields after it are compared.
  EXPECT_TRUE(log.ends_with(" | torrent_completed | Demo | /tmp/x\n")) << log;

  auto python = PluginPackageManager::generateTemplate(PluginTemplateKind::pythonSearch, dir.path()).folderURL;
  // Unlike the hook, the Python script gets its action and settings on standard input, with no
  // environment entries added.
  auto ready = runScript("/usr/bin/python3", python / "search.py", R"({"action":"test","config":{"tagPrefix":"Q"}})");
  EXPECT_EQ(ready.exitStatus, 0);
  auto readyJSON = parseJSON(text(ready.standardOutput));
  EXPECT_EQ(readyJSON["ok"], true);
  EXPECT_EQ(readyJSON["message"], "Python Search Template ready (prefix=Q)");
  // The outer spaces of the query must be gone from the title: " debian " comes back as
  // "(debian)".
  auto found = runScript("/usr/bin/python3", python / "search.py", R"({"action":"search","query":" debian "})");
  EXPECT_EQ(found.exitStatus, 0);
  auto results = parseJSON(text(found.standardOutput))["results"];
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]["title"], "[PySDK] Ubuntu 24.04.2 LTS Desktop AMD64 ISO (debian)");
  EXPECT_EQ(results[0]["sizeBytes"], 6120328192LL);
}

}  // namespace
}  // namespace zarn
