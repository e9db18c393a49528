/*
 * Runs the plug-ins page's logic without a window: free functions take a plug-in snapshot and,
 * where something is being edited, a PluginsViewState that they change in place. That state holds
 * the expanded card, the chosen category, the drafts and the running test, and each test starts
 * its own. Edits go into drafts by plug-in id, are read back over the stored values and defaults,
 * and leave through saveDrafts. The other functions turn a snapshot or the telemetry into labels,
 * tints and banners in English or Turkish.
 */
#include <gtest/gtest.h>

#include "ZarnTorrent/Features/Plugins/PluginsPageLogic.h"

namespace zarn {
namespace {

namespace P = PluginsPageLogic;
using L = ZarnLanguage;

// Label and placeholder are the same for each field, so tests tell fields apart by id, kind and
// default.
PluginConfigField pageField(std::string id, PluginFieldKind kind, std::string defaultValue = {}) {
  PluginConfigField f;
  f.id = std::move(id);
  f.labelEN = "Label";
  f.labelTR = "Etiket";
  f.placeholder = "placeholder";
  f.kind = kind;
  f.defaultValue = std::move(defaultValue);
  return f;
}

// A sample plug-in that shows where a value comes from: host has both a stored value and a
// default, port and the toggle have only a default, and token is a secret with neither.
PluginSnapshot pagePlugin(std::string id, TorrentPluginCategory category = TorrentPluginCategory::search,
                          bool builtIn = false) {
  PluginSnapshot p;
  p.id = std::move(id);
  p.name = "Plugin " + p.id;
  p.version = "1.0";
  p.category = category;
  p.isBuiltIn = builtIn;
  p.kindLabel = "Python Search";
  // The tests reach these by position: 0 is host, 1 is port, 3 is token. Token must also stay
  // last, because one test drops it with pop_back.
  p.fields = {pageField("host", PluginFieldKind::text, "localhost"), pageField("port", PluginFieldKind::number, "1080"),
              pageField("on", PluginFieldKind::toggle, "false"), pageField("token", PluginFieldKind::secret)};
  p.values = {{"host", "stored.example"}};
  return p;
}

TEST(PluginsPageLogic, FreshStateExpandsTheProxyCardAndAdoptsThePreferredCategoryOnce) {
  PluginsViewState ui;
  EXPECT_EQ(ui.expandedPluginID, "socks5-http-proxy");
  EXPECT_FALSE(ui.selectedCategory);
  std::optional<TorrentPluginCategory> preferred = TorrentPluginCategory::search;
  // Takes the preference by reference and empties it, so a category asked for from elsewhere is
  // applied a single time.
  P::adoptPreferredCategory(ui, preferred);
  EXPECT_EQ(ui.selectedCategory, TorrentPluginCategory::search);
  EXPECT_FALSE(preferred);
  // The user goes back to all categories. The second call finds the preference used up and must
  // not bring the old filter back.
  ui.selectedCategory.reset();
  P::adoptPreferredCategory(ui, preferred);
  EXPECT_FALSE(ui.selectedCategory);
}

TEST(PluginsPageLogic, FilterKeepsOrderAndOnlyTheCategory) {
  const std::vector<PluginSnapshot> plugins = {pagePlugin("a", TorrentPluginCategory::search),
                                               pagePlugin("b", TorrentPluginCategory::vpn),
                                               pagePlugin("c", TorrentPluginCategory::search)};
  struct Case {
    std::optional<TorrentPluginCategory> category;
    std::vector<std::string> ids;
  };
  // No category means no filter and gives all three. A category without plug-ins gives an empty
  // list, not a fallback to everything.
  const Case cases[] = {{std::nullopt, {"a", "b", "c"}},
                        {TorrentPluginCategory::search, {"a", "c"}},
                        {TorrentPluginCategory::automation, {}}};
  for (const auto& c : cases) {
    std::vector<std::string> ids;
    for (const auto& p : P::filteredPlugins(plugins, c.category)) ids.push_back(p.id);
    EXPECT_EQ(ids, c.ids);
  }
}

TEST(PluginsPageLogic, SeedingTwiceKeepsEditsAndDraftsOutliveCollapse) {
  PluginsViewState ui;
  auto p = pagePlugin("p");
  P::toggleExpanded(ui, p);
  EXPECT_EQ(ui.expandedPluginID, "p");
  // Expanding copies the stored values into the draft.
  EXPECT_EQ(ui.draftValues.at("p"), p.values);
  P::writeValue(ui, p, "port", "abc");  // a number field takes letters
  // Seeding an already seeded plug-in must do nothing. If it copied the stored values again, the
  // typed "abc" would be lost and port would read "1080".
  P::seedDrafts(ui, p);
  EXPECT_EQ(P::effectiveValue(ui, p, p.fields[1]), "abc");
  P::toggleExpanded(ui, p);
  // Collapsing clears only the expanded id. The draft stays, so the next expansion finds "abc"
  // although it seeds again.
  EXPECT_FALSE(ui.expandedPluginID);
  P::toggleExpanded(ui, p);
  EXPECT_EQ(P::effectiveValue(ui, p, p.fields[1]), "abc");
  // Expanding another card collapses this one.
  P::toggleExpanded(ui, pagePlugin("q"));
  EXPECT_EQ(ui.expandedPluginID, "q");
}

TEST(PluginsPageLogic, EffectiveValueIsDraftThenStoredThenDefault) {
  PluginsViewState ui;
  auto p = pagePlugin("p");
  // Nothing is drafted yet, so host comes from the stored values and port, which has none, from
  // its default.
  EXPECT_EQ(P::effectiveValue(ui, p, p.fields[0]), "stored.example");
  EXPECT_EQ(P::effectiveValue(ui, p, p.fields[1]), "1080");
  // The first edit seeds the whole draft; the defaults are not copied.
  P::writeValue(ui, p, "on", "true");
  // Writing "on" brought host into the draft with it. Port is absent, so its "1080" is still
  // looked up in the field each time.
  EXPECT_EQ(ui.draftValues.at("p"), (std::map<std::string, std::string>{{"host", "stored.example"}, {"on", "true"}}));
  EXPECT_EQ(P::effectiveValue(ui, p, p.fields[1]), "1080");
  // A stored plug-in without values seeds an empty draft and shows defaults.
  p.values.clear();
  // A new state is needed, because the first one already has a draft for "p" and would go on
  // showing its host.
  PluginsViewState fresh;
  P::seedDrafts(fresh, p);
  EXPECT_TRUE(fresh.draftValues.at("p").empty());
  EXPECT_EQ(P::effectiveValue(fresh, p, p.fields[0]), "localhost");
}

TEST(PluginsPageLogic, ToggleIsOnOnlyForTrueInAnyCaseOrOne) {
  // Only the letter case is ignored: " true" with a leading space is off, and so is "01", since
  // the text is compared and not read as a number.
  const std::pair<const char*, bool> cases[] = {{"true", true},   {"TRUE", true},   {"tRuE", true}, {"1", true},
                                                {"yes", false},   {"false", false}, {"", false},    {"01", false},
                                                {" true", false}, {"truex", false}};
  for (const auto& [value, on] : cases) EXPECT_EQ(P::toggleIsOn(value), on) << value;
}

TEST(PluginsPageLogic, SaveSendsValuesAndOnlyNonBlankSecretsThenClearsThem) {
  struct Case {
    std::map<std::string, std::string> typed;
    std::map<std::string, std::string> sent;
  };
  // Whether a secret is blank is judged without its white space, but what is sent is not trimmed:
  // "  spaced  " goes out with its spaces. The last case shows that each field is judged alone, as
  // the blank "other" drops out and "token" is still sent.
  const Case cases[] = {
      {{}, {}},
      {{{"token", ""}}, {}},
      {{{"token", " \t\n "}}, {}},
      {{{"token", "  spaced  "}}, {{"token", "  spaced  "}}},
      {{{"token", "s3cret"}, {"other", " "}}, {{"token", "s3cret"}}},
  };
  for (const auto& c : cases) {
    PluginsViewState ui;
    auto p = pagePlugin("p");
    for (const auto& [field, value] : c.typed) P::writeSecret(ui, "p", field, value);
    // Builds what is to be sent and clears the typed secrets in the same call, so the caller has
    // to use the returned value; the secrets cannot be read from the state again.
    const auto save = P::saveDrafts(ui, p);
    EXPECT_EQ(save.values, p.values);  // never seeded: the stored values
    EXPECT_EQ(save.secrets, c.sent);
    // The entry for "p" is there even in the first case, where no secret was typed; without it,
    // at() would throw.
    EXPECT_TRUE(ui.draftSecrets.at("p").empty());
    EXPECT_EQ(P::secretDraft(ui, "p", "token"), "");
    // A second save sends the values again and no secrets.
    const auto again = P::saveDrafts(ui, p);
    EXPECT_EQ(again.values, p.values);
    EXPECT_TRUE(again.secrets.empty());
  }
  PluginsViewState ui;
  auto p = pagePlugin("p");
  P::writeValue(ui, p, "host", " untrimmed ");
  EXPECT_EQ(P::saveDrafts(ui, p).values.at("host"), " untrimmed ");
  // Unlike the secrets, the value draft survives a save, so the fields keep showing what was
  // typed.
  EXPECT_EQ(ui.draftValues.at("p").at("host"), " untrimmed ");
}

TEST(PluginsPageLogic, TestingSlotMovesAndAnyCompletionClearsIt) {
  PluginsViewState ui;
  P::testStarted(ui, "a");
  // There is one slot for the whole page, so starting "b" takes it from "a".
  P::testStarted(ui, "b");
  EXPECT_EQ(ui.testingPluginID, "b");
  // No id is passed. The slot is emptied even if the test that ended is that of "a" while "b" is
  // still shown.
  P::testFinished(ui);
  EXPECT_FALSE(ui.testingPluginID);
}

TEST(PluginsPageLogic, HealthKindAndPermissionLooks) {
  struct Case {
    PluginHealthState health;
    std::optional<WorkspaceTint> tint;
    const char* text;
  };
  // The state's own message is the badge text; idle has none and reads "Ready". A disabled plug-in
  // gets no badge at all, which the empty tint stands for.
  const Case cases[] = {{PluginHealthState::active("Routing 2 peers"), WorkspaceTint::success, "Routing 2 peers"},
                        {PluginHealthState::warning("Slow"), WorkspaceTint::warning, "Slow"},
                        {PluginHealthState::error("Crashed"), WorkspaceTint::danger, "Crashed"},
                        {PluginHealthState::idle(), WorkspaceTint::textSecondary, "Ready"},
                        {PluginHealthState::disabled(), std::nullopt, ""}};
  for (const auto& c : cases) {
    const auto badge = P::healthBadge(c.health);
    EXPECT_EQ(badge.has_value(), c.tint.has_value());
    if (badge) {
      EXPECT_EQ(badge->tint, *c.tint);
      EXPECT_EQ(badge->text, c.text);
    }
  }
  // The built-in flag decides the badge, so the "Python Search" label that the helper sets is not
  // shown. For other plug-ins that label appears as it is, in Turkish too.
  auto builtIn = pagePlugin("b", TorrentPluginCategory::proxy, true);
  EXPECT_EQ(P::kindBadge(builtIn, L::en).text, "Built-in");
  EXPECT_EQ(P::kindBadge(builtIn, L::tr).text, "Dahili");
  EXPECT_EQ(P::kindBadge(builtIn, L::en).tint, WorkspaceTint::accent);
  EXPECT_EQ(P::kindBadge(pagePlugin("e"), L::tr).text, "Python Search");
  EXPECT_EQ(P::kindBadge(pagePlugin("e"), L::tr).tint, WorkspaceTint::checkingViolet);
  // Running scripts is set apart from network access by the warning tint.
  EXPECT_EQ(P::permissionTint(PluginPermission::execute), WorkspaceTint::warning);
  EXPECT_EQ(P::permissionTint(PluginPermission::network), WorkspaceTint::textSecondary);
}

TEST(PluginsPageLogic, TrustBannerStatesAndTitles) {
  struct Case {
    bool builtIn;
    bool needsTrust;
    bool trusted;
    bool modified;
    P::TrustBanner banner;
    const char* en;
    const char* tr;
  };
  // The first two rows show what comes first: a built-in plug-in has no banner even if it needs
  // trust, and a changed script does not matter when no trust is needed. Among the rest, an
  // untrusted script is told apart by whether it changed on disk.
  const Case cases[] = {
      {true, true, false, false, P::TrustBanner::none, "", ""},
      {false, false, false, true, P::TrustBanner::none, "", ""},
      {false, true, true, false, P::TrustBanner::trusted, "Script execution trusted (SHA-256 pinned)",
       "Betik çalıştırma onaylı (SHA-256 sabitli)"},
      {false, true, false, false, P::TrustBanner::awaitingApproval, "Executable third-party plugin requires approval",
       "Çalıştırılabilir 3. parti eklenti onay gerektiriyor"},
      {false, true, false, true, P::TrustBanner::changedOnDisk, "Script changed on disk — execution paused",
       "Betik diskte değişti — çalıştırma durduruldu"},
  };
  for (const auto& c : cases) {
    auto p = pagePlugin("s");
    p.isBuiltIn = c.builtIn;
    p.requiresExecutionTrust = c.needsTrust;
    p.isExecutionTrusted = c.trusted;
    p.scriptModifiedSinceTrust = c.modified;
    const auto banner = P::trustBanner(p);
    EXPECT_EQ(banner, c.banner);
    EXPECT_EQ(P::trustTitle(banner, L::en), c.en);
    EXPECT_EQ(P::trustTitle(banner, L::tr), c.tr);
  }
  auto p = pagePlugin("s");
  // Without an install folder there is no path, rather than a bare "/plugin.json".
  EXPECT_FALSE(P::manifestPath(p));
  p.installFolderPath = "/home/u/.local/share/Halvorn/ZarnTorrent/Plugins/s";
  EXPECT_EQ(P::manifestPath(p), "/home/u/.local/share/Halvorn/ZarnTorrent/Plugins/s/plugin.json");
}

TEST(PluginsPageLogic, PillsCountEveryPluginAndExternalCountHidesAtZero) {
  // The "All" pill is first and is there even for an empty list.
  EXPECT_EQ(P::categoryPills({}, std::nullopt, L::en)[0].title, "All (0)");
  EXPECT_FALSE(P::externalCountText({}, L::en));
  // A single built-in plug-in still counts as zero external ones, so the text stays hidden.
  EXPECT_FALSE(P::externalCountText({pagePlugin("b", TorrentPluginCategory::vpn, true)}, L::en));
  const std::vector<PluginSnapshot> plugins = {pagePlugin("b", TorrentPluginCategory::vpn, true), pagePlugin("x"),
                                               pagePlugin("y")};
  // The pills are fixed and not drawn from the plug-ins: Automation can be selected though none of
  // the three belongs to it. The count in "All (3)" includes the built-in one and ignores the
  // filter, while the external count below is 2.
  const auto en = P::categoryPills(plugins, TorrentPluginCategory::automation, L::en);
  const auto tr = P::categoryPills(plugins, TorrentPluginCategory::automation, L::tr);
  std::vector<std::string> enTitles;
  std::vector<std::string> trTitles;
  int selected = 0;
  for (const auto& pill : en) {
    enTitles.push_back(pill.title);
    // Adds 1 for each selected pill, so the sum of 1 proves that "All" is not lit together with a
    // category.
    selected += pill.selected;
  }
  for (const auto& pill : tr) trTitles.push_back(pill.title);
  EXPECT_EQ(enTitles, (std::vector<std::string>{"All (3)", "VPN", "Proxy", "Search", "Trackers", "Automation"}));
  EXPECT_EQ(trTitles, (std::vector<std::string>{"Tümü (3)", "VPN", "Proxy", "Arama", "İzleyiciler", "Otomasyon"}));
  EXPECT_EQ(selected, 1);
  EXPECT_TRUE(en[5].selected);
  EXPECT_TRUE(P::categoryPills(plugins, std::nullopt, L::en)[0].selected);
  EXPECT_EQ(P::externalCountText(plugins, L::en), "2 third-party installed");
  EXPECT_EQ(P::externalCountText(plugins, L::tr), "2 harici eklenti kurulu");
}

TEST(PluginsPageLogic, RouteChipsFollowTelemetry) {
  EngineTelemetrySnapshot t = EngineTelemetrySnapshot::empty;
  EXPECT_EQ(P::proxyChip(t, L::en).label, "Direct (No Proxy)");
  EXPECT_EQ(P::proxyChip(t, L::tr).label, "Doğrudan (Proxy Yok)");
  EXPECT_FALSE(P::proxyChip(t, L::en).active);
  EXPECT_EQ(P::vpnChip(t, L::en).label, "VPN Unbound");
  EXPECT_EQ(P::vpnChip(t, L::tr).label, "VPN Kilitsiz");
  // No detected address gives no text, so nothing is shown in its place.
  EXPECT_FALSE(P::exitIPText(t));
  t.activeProxyLabel = "SOCKS5 127.0.0.1:1080";
  t.vpnBoundInterface = "wg0";
  t.vpnInterfaceOnline = true;
  t.detectedExitIP = "127.0.0.9";
  EXPECT_EQ(P::proxyChip(t, L::en).label, "SOCKS5 127.0.0.1:1080");
  EXPECT_TRUE(P::proxyChip(t, L::en).active);
  EXPECT_EQ(P::vpnChip(t, L::tr).label, "VPN: wg0");
  EXPECT_TRUE(P::vpnChip(t, L::en).active);
  // The label tells what is bound and the active flag whether it is up. Losing the interface must
  // clear the flag and still name "wg0".
  t.vpnInterfaceOnline = false;
  EXPECT_EQ(P::vpnChip(t, L::en).label, "VPN: wg0");
  EXPECT_FALSE(P::vpnChip(t, L::en).active);
  EXPECT_EQ(P::exitIPText(t), "Exit IP: 127.0.0.9");
}

TEST(PluginsPageLogic, SecretNotesNeverClaimAMissingKeyring) {
  auto withSecret = pagePlugin("p");
  auto withoutSecret = pagePlugin("q");
  // Drops token, the only secret field, so there is no note to show even with a keyring present.
  withoutSecret.fields.pop_back();
  EXPECT_FALSE(P::secretsNote(withoutSecret, true, L::en));
  EXPECT_EQ(P::secretsNote(withSecret, true, L::en), "Secrets encrypted in system keyring");
  EXPECT_EQ(P::secretsNote(withSecret, false, L::en), "Secrets kept in memory until quit (no system keyring)");
  EXPECT_EQ(P::secretsNote(withSecret, false, L::tr),
            "Parolalar çıkışa kadar bellekte tutulur (sistem anahtarlığı yok)");
  EXPECT_EQ(P::savedToast(true, L::en), "Plugin settings saved (secrets in system keyring)");
  EXPECT_NE(P::savedToast(false, L::en).find("no system keyring"), std::string::npos);
  EXPECT_NE(P::savedToast(false, L::tr).find("sistem anahtarlığı yok"), std::string::npos);
  // A reference into withSecret, so its fields must not change below. Only the set of saved ids
  // does.
  const auto& token = withSecret.fields[3];
  EXPECT_EQ(P::secretPrompt(withSecret, token, L::en), "placeholder");
  // Once a secret is stored the prompt changes, since a blank input is not sent on saving and so
  // leaves the stored one in place.
  withSecret.setSecretFieldIDs.insert("token");
  EXPECT_EQ(P::secretPrompt(withSecret, token, L::en), "Leave blank to keep saved secret");
  EXPECT_EQ(P::secretPrompt(withSecret, token, L::tr), "Mevcut sırrı korumak için boş bırakın");
}

TEST(PluginsPageLogic, EveryFixedTextExistsInBothLanguages) {
  const auto en = P::texts(L::en);
  const auto tr = P::texts(L::tr);
  // Fatal, because the loop below uses one index for both lists and would read past the end of a
  // shorter Turkish one.
  ASSERT_EQ(en.size(), tr.size());
  for (std::size_t i = 0; i < en.size(); ++i) {
    // The keys must match at each position, so both languages have to list their texts in the same
    // order.
    EXPECT_EQ(en[i].first, tr[i].first);
    EXPECT_FALSE(tr[i].second.empty()) << tr[i].first;
  }
  // The texts come as a list of pairs; the map allows a lookup by key.
  const std::map<std::string, std::string> enMap(en.begin(), en.end());
  EXPECT_EQ(enMap.at("vpnProfiles"), "DETECTED LINUX VPN PROFILES (NMCLI)");
}

}  // namespace
}  // namespace zarn
