/*
 * Checks the state behind the sheet that installs plugins, with no network or window: the tests
 * set the fields and call the begin, finish and fail steps in the order a real run would. Each
 * begin step marks its work as busy, which blocks a second start of a direct install or a registry
 * load, and the step that ends it clears the mark and leaves a message. Direct installs, registry
 * loads and installs from the list share one status message and one error flag, so the latest
 * result replaces the one before. The free functions for a list entry's action, label and
 * description are checked against tables in English and Turkish.
 */
#include <gtest/gtest.h>

#include "ZarnTorrent/Features/Plugins/InstallPluginSheetState.h"

namespace zarn {
namespace {

PluginRegistryEntry entry(std::string id, std::string version) {
  PluginRegistryEntry e;
  e.id = std::move(id);
  // Reads `e.id` and not the parameter, which has just been moved from. The Turkish description is
  // left unset, so a test that needs one adds it.
  e.name = "Name of " + e.id;
  e.version = std::move(version);
  e.descriptionEN = "English";
  e.downloadURL = "http://127.0.0.1/p.zarnplugin";
  return e;
}

PluginSnapshot installed(std::string id, std::string version) {
  PluginSnapshot p;
  p.id = std::move(id);
  p.version = std::move(version);
  return p;
}

TEST(InstallPluginSheetState, FreshStateOpensOnThePackageTab) {
  InstallPluginSheetState ui;
  EXPECT_EQ(ui.selectedTab, InstallPluginTab::direct);
  EXPECT_EQ(ui.remoteURL, "");
  EXPECT_EQ(ui.registryURL, "");
  EXPECT_FALSE(ui.statusMessage || ui.loadedFeed || ui.installingEntryID);
  EXPECT_FALSE(ui.isInstalling || ui.isFetchingRegistry || ui.isError);
  EXPECT_FALSE(ui.canInstallDirect());
  EXPECT_FALSE(ui.canLoadFeed());
}

// Versions are compared as text, with no notion of newer or older. "1.0.0" against an installed
// "1.0" is therefore an update, and so is "2.0" against "2.1"; only an identical string gives a
// reinstall.
TEST(InstallPluginSheetState, RowActionByExactVersion) {
  const std::vector<PluginSnapshot> plugins = {installed("a", "1.0"), installed("b", "2.1")};
  struct Case {
    PluginRegistryEntry feedEntry;
    RegistryEntryAction action;
    std::string en, tr;
  };
  const Case cases[] = {
      {entry("a", "1.0.0"), RegistryEntryAction::update, "Update", "Güncelle"},
      {entry("a", "1.0"), RegistryEntryAction::reinstall, "Reinstall", "Yeniden Kur"},
      {entry("b", "2.0"), RegistryEntryAction::update, "Update", "Güncelle"},  // older counts as other
      {entry("c", "1.0"), RegistryEntryAction::install, "Install", "Kur"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.feedEntry.id + " " + c.feedEntry.version);
    auto action = registryEntryAction(c.feedEntry, plugins);
    EXPECT_EQ(action, c.action);
    EXPECT_EQ(registryEntryActionLabel(action, ZarnLanguage::en), c.en);
    EXPECT_EQ(registryEntryActionLabel(action, ZarnLanguage::tr), c.tr);
  }
}

TEST(InstallPluginSheetState, DescriptionByLanguage) {
  auto withTR = entry("a", "1");
  withTR.descriptionTR = "Türkçe";
  const auto withoutTR = entry("b", "1");
  EXPECT_EQ(registryEntryDescription(withTR, ZarnLanguage::tr), "Türkçe");
  EXPECT_EQ(registryEntryDescription(withTR, ZarnLanguage::en), "English");
  // Turkish is the only language with its own text here; German gets the English one, as does
  // Turkish when its text is absent.
  EXPECT_EQ(registryEntryDescription(withTR, ZarnLanguage::de), "English");
  EXPECT_EQ(registryEntryDescription(withoutTR, ZarnLanguage::tr), "English");
}

TEST(InstallPluginSheetState, DirectInstall) {
  struct Case {
    std::string url, digest;
    bool canInstall;
    std::optional<std::string> digestArgument;
  };
  // The digest is trimmed but keeps its letter case, and a blank one becomes no digest at all
  // instead of an empty string. It is worked out independently of the URL: the second case has a
  // digest although its blank URL rules out the install.
  const Case cases[] = {
      {"", "", false, std::nullopt},
      {" \n\t", "abc", false, "abc"},
      {"  http://127.0.0.1/p.zip ", "  ", true, std::nullopt},
      {"http://127.0.0.1/p.zip", " ABCdef \n", true, "ABCdef"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + "|" + c.digest);
    InstallPluginSheetState ui;
    ui.remoteURL = c.url;
    ui.expectedSHA256 = c.digest;
    EXPECT_EQ(ui.canInstallDirect(), c.canInstall);
    EXPECT_EQ(ui.directDigest(), c.digestArgument);
  }

  InstallPluginSheetState ui;
  ui.remoteURL = "http://127.0.0.1/p.zip";
  ui.statusMessage = "earlier";
  ui.isError = true;
  ui.beginDirectInstall();
  EXPECT_FALSE(ui.statusMessage);
  EXPECT_TRUE(ui.isError);  // kept until the result
  // The URL is still valid, so it is the running install alone that blocks another one.
  EXPECT_FALSE(ui.canInstallDirect());
  // The step hands back whether the install succeeded, as the false here and the true below show.
  EXPECT_FALSE(ui.finishDirectInstall(false, "Plugin install failed: SHA-256 mismatch"));
  EXPECT_TRUE(ui.isError);
  EXPECT_EQ(ui.statusMessage, "Plugin install failed: SHA-256 mismatch");
  ui.beginDirectInstall();
  EXPECT_TRUE(ui.finishDirectInstall(true, "Installed 'x' v1"));
  EXPECT_FALSE(ui.isError);
}

TEST(InstallPluginSheetState, RegistryLoad) {
  InstallPluginSheetState ui;
  ui.registryURL = "   ";
  EXPECT_FALSE(ui.canLoadFeed());
  ui.registryURL = " http://127.0.0.1/registry.json ";
  EXPECT_TRUE(ui.canLoadFeed());

  struct Case {
    ZarnLanguage language;
    std::size_t entries;
    std::string expected;
  };
  const Case cases[] = {
      {ZarnLanguage::en, 2, "Loaded 'Community' (2 plugin(s))"},
      {ZarnLanguage::tr, 2, "'Community' yüklendi (2 eklenti)"},
      {ZarnLanguage::en, 0, "Loaded 'Community' (0 plugin(s))"},
  };
  for (const auto& c : cases) {
    PluginRegistryFeed feed;
    feed.name = "Community";
    for (std::size_t i = 0; i < c.entries; ++i) feed.plugins.push_back(entry("p" + std::to_string(i), "1"));
    // One state object goes through all the cases, so each load must also work after a finished
    // one and replace its feed and message.
    ui.beginRegistryLoad();
    EXPECT_FALSE(ui.canLoadFeed());
    ui.finishRegistryLoad(feed, c.language);
    // An empty feed is a successful load: it reports 0 plugins and sets no error.
    EXPECT_EQ(ui.statusMessage, c.expected);
    EXPECT_FALSE(ui.isError);
    EXPECT_EQ(ui.loadedFeed, feed);
  }

  // A failed load keeps the list it had.
  const auto kept = ui.loadedFeed;
  ui.beginRegistryLoad();
  // A failure ends the fetch as well, or the load button would stay disabled and the user could
  // not try again.
  ui.failRegistryLoad("Plugin install failed: Registry returned HTTP 404.");
  EXPECT_TRUE(ui.isError);
  EXPECT_FALSE(ui.isFetchingRegistry);
  EXPECT_EQ(ui.loadedFeed, kept);
}

TEST(InstallPluginSheetState, OneRowSpinnerAtATime) {
  InstallPluginSheetState ui;
  ui.beginEntryInstall("a");
  EXPECT_TRUE(ui.isEntryBusy("a"));
  // Only one entry ID is remembered, so a second install takes over the mark even though the first
  // has not finished.
  ui.beginEntryInstall("b");  // the spinner moves
  EXPECT_FALSE(ui.isEntryBusy("a"));
  EXPECT_TRUE(ui.isEntryBusy("b"));
  // The call carries no entry ID and cannot tell which install ended, so it clears the mark that
  // "b" holds.
  ui.finishEntryInstall(false, "first done");  // whichever finishes first clears it
  EXPECT_FALSE(ui.installingEntryID);
  EXPECT_TRUE(ui.isError);
  // Nothing is marked busy by now, yet the late result still replaces both the message and the
  // error flag.
  ui.finishEntryInstall(true, "second done");
  EXPECT_EQ(ui.statusMessage, "second done");
  EXPECT_FALSE(ui.isError);
}

}  // namespace
}  // namespace zarn
