#include <gtest/gtest.h>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnTorrentCore/Plugins/PersistedPluginConfig.h"
#include "ZarnTorrentCore/Plugins/PluginSDKError.h"
#include "ZarnTorrentCore/Plugins/PluginSnapshot.h"
#include "ZarnTorrentCore/Plugins/PluginTemplateKind.h"
#include "ZarnTorrentCore/Plugins/TorrentPluginEvent.h"

namespace zarn {
namespace {

TEST(PluginSDKError, DescribesEveryCase) {
  const std::pair<PluginSDKError, std::string> cases[] = {
      {PluginSDKError::invalidManifest("bad"), "Invalid plugin.json: bad"},
      {PluginSDKError::reservedPluginID("vpn-shield"),
       "Plugin ID 'vpn-shield' is reserved by a built-in ZarnTorrent plugin."},
      {PluginSDKError::unsafeArchive("x"), "Blocked unsafe plugin archive: x"},
      {PluginSDKError::installFailed("y"), "Plugin install failed: y"},
      {PluginSDKError::executionNotTrusted("Demo"), "Execution blocked: approve 'Demo' in Plugins Hub first."},
      {PluginSDKError::scriptModifiedSinceTrust("Demo"),
       "Security alert: 'Demo' script changed on disk \u2014 re-approve execution."},
      {PluginSDKError::runtimeUnavailable("node"), "Required runtime 'node' is not installed on this computer."},
      {PluginSDKError::executionFailed("exit code 3"), "Plugin script failed: exit code 3"},
      {PluginSDKError::executionTimedOut(25), "Plugin script timed out after 25s."},
      {PluginSDKError::invalidOutput("z"), "Invalid JSON output from plugin: z"},
      {PluginSDKError::notFound("demo"), "Plugin 'demo' not found."},
  };
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(error.errorDescription(), text);
    EXPECT_STREQ(error.what(), text.c_str());
  }
  EXPECT_EQ(PluginSDKError::executionTimedOut(25).seconds(), 25);
  EXPECT_NE(PluginSDKError::executionFailed("a"), PluginSDKError::invalidOutput("a"));
}

TEST(PersistedPluginConfig, StrictCodecLeavesOutAnAbsentHash) {
  auto config = PersistedPluginConfig::decode(parseJSON(R"({"isEnabled": true, "values": {}, "extra": 1})"));
  EXPECT_TRUE(config.isEnabled);
  EXPECT_TRUE(config.values.empty());
  EXPECT_FALSE(config.trustedScriptSHA256);
  EXPECT_EQ(writeJSON(config.encode(), false), R"({"isEnabled":true,"values":{}})");

  auto pinned = PersistedPluginConfig::decode(
      parseJSON(R"({"isEnabled": false, "values": {"a": "1"}, "trustedScriptSHA256": "ab"})"));
  EXPECT_EQ(pinned.values.at("a"), "1");
  EXPECT_EQ(pinned.trustedScriptSHA256, "ab");
  EXPECT_EQ(PersistedPluginConfig::decode(pinned.encode()), pinned);

  for (const char* bad : {R"({"isEnabled": true})", R"({"values": {}})", R"({"isEnabled": "yes", "values": {}})",
                          R"({"isEnabled": true, "values": {"a": 1}})", R"({"isEnabled": true, "values": []})",
                          R"({"isEnabled": true, "values": {}, "trustedScriptSHA256": 5})", "[]"}) {
    EXPECT_THROW(PersistedPluginConfig::decode(parseJSON(bad)), JSONDecodeError) << bad;
  }
}

TEST(PluginHealthState, StatusTextsAndEquality) {
  EXPECT_EQ(PluginHealthState::active("Connected").statusText(), "Connected");
  EXPECT_EQ(PluginHealthState::active("").statusText(), "");
  EXPECT_EQ(PluginHealthState::warning("w").statusText(), "w");
  EXPECT_EQ(PluginHealthState::error("e").statusText(), "e");
  EXPECT_EQ(PluginHealthState::disabled().statusText(), "Off");
  EXPECT_EQ(PluginHealthState::idle().statusText(), "Ready");
  EXPECT_EQ(PluginHealthState::error("x"), PluginHealthState::error("x"));
  EXPECT_NE(PluginHealthState::error("x"), PluginHealthState::warning("x"));
  EXPECT_NE(PluginHealthState::active("x"), PluginHealthState::active("y"));
}

TEST(PluginSnapshot, SecretIdsCompareAsASet) {
  PluginSnapshot a, b;
  a.setSecretFieldIDs.insert("one");
  a.setSecretFieldIDs.insert("two");
  b.setSecretFieldIDs.insert("two");
  b.setSecretFieldIDs.insert("one");
  EXPECT_EQ(a, b);
  b.health = PluginHealthState::disabled();
  EXPECT_NE(a, b);
}

TEST(PluginTemplateKind, RawValuesAndLabels) {
  const char* raws[] = {"pythonSearch", "jsonAPISearch", "shellAutomation", "trackerPack", "proxyPreset"};
  for (std::size_t i = 0; i < allPluginTemplateKinds.size(); ++i) {
    EXPECT_EQ(rawValue(allPluginTemplateKinds[i]), raws[i]);
    EXPECT_EQ(pluginTemplateKindFromRaw(raws[i]), allPluginTemplateKinds[i]);
  }
  EXPECT_EQ(pluginTemplateKindFromRaw("trackerPack"), PluginTemplateKind::trackerPack);
  EXPECT_EQ(pluginTemplateKindFromRaw("TrackerPack"), std::nullopt);
  EXPECT_EQ(pluginTemplateKindFromRaw("trackerpack"), std::nullopt);
  EXPECT_EQ(labelEN(PluginTemplateKind::shellAutomation), "Bash Event Automation Hook");
  EXPECT_EQ(labelTR(PluginTemplateKind::trackerPack), "A\u00e7\u0131k \u0130zleyici (Tracker) Paketi");
}

TEST(TorrentPluginEvent, AddedEventsIgnoreTheRatio) {
  auto added = TorrentPluginEvent::torrentAdded("n", "h", "/p", 5, TorrentCategory::music);
  auto other = added;
  other.shareRatio = 2;
  EXPECT_EQ(added, other);
  auto done = TorrentPluginEvent::torrentCompleted("n", "h", "/p", 5, 1.5, TorrentCategory::music);
  EXPECT_NE(added, done);
  auto moreDone = done;
  moreDone.shareRatio = 2;
  EXPECT_NE(done, moreDone);
}

}  // namespace
}  // namespace zarn
