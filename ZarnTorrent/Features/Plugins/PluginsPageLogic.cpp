/*
 * Decides what the plug-ins page shows and how its edits move, working on snapshots and a
 * PluginsViewState passed in by the caller. Expanding a card seeds a draft of the stored values,
 * writes go to that draft or to the secret drafts, effectiveValue reads the values back, and
 * saveDrafts collects the result for the caller to store. Drafts are keyed by plug-in id, then by
 * field id. The rest derives badges, banners, chips, pills and texts from snapshots and telemetry
 * without changing them.
 */
#include "ZarnTorrent/Features/Plugins/PluginsPageLogic.h"

#include <algorithm>
#include <filesystem>

#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Localization/ZarnText.h"
#include "ZarnTorrent/Features/Plugins/PluginActionLogic.h"

namespace zarn::PluginsPageLogic {

// Consumes the preference: it is reset once applied, so the same request does not override a later
// choice by the user.
void adoptPreferredCategory(PluginsViewState& ui, std::optional<TorrentPluginCategory>& preferred) {
  if (!preferred) return;
  ui.selectedCategory = preferred;
  preferred.reset();
}

std::vector<PluginSnapshot> filteredPlugins(const std::vector<PluginSnapshot>& plugins,
                                            const std::optional<TorrentPluginCategory>& category) {
  // No category stands for the All pill and gives the full list. With a category, the matches keep
  // their original order.
  if (!category) return plugins;
  std::vector<PluginSnapshot> out;
  std::copy_if(plugins.begin(), plugins.end(), std::back_inserter(out),
               [&](const PluginSnapshot& p) { return p.category == *category; });
  return out;
}

void seedDrafts(PluginsViewState& ui, const PluginSnapshot& plugin) {
  // An entry, even an empty one, holds edits in progress.
  ui.draftValues.try_emplace(plugin.id, plugin.values);
}

// Collects the whole value draft, or the stored values when there is no draft, plus the typed
// secrets; the plug-in itself is not changed here. Trimming just decides whether a secret is
// blank: " ab " is passed on with its spaces.
PluginConfigSave saveDrafts(PluginsViewState& ui, const PluginSnapshot& plugin) {
  PluginConfigSave save;
  const auto draft = ui.draftValues.find(plugin.id);
  save.values = draft != ui.draftValues.end() ? draft->second : plugin.values;
  // A blank secret is dropped: sent, it would delete the stored one.
  if (const auto secrets = ui.draftSecrets.find(plugin.id); secrets != ui.draftSecrets.end())
    for (const auto& [field, value] : secrets->second)
      if (!trimWhitespaceAndNewlines(value).empty()) save.secrets.emplace(field, value);
  // Cleared once collected, so the typed secrets leave the view state and the next save does not
  // send them again. The value draft stays.
  ui.draftSecrets[plugin.id] = {};
  return save;
}

// Looks in the draft, then the stored values, then the field's default. A draft entry counts even
// when empty, so a field the user cleared stays blank and does not fall back to the default.
std::string effectiveValue(const PluginsViewState& ui, const PluginSnapshot& plugin, const PluginConfigField& field) {
  if (const auto draft = ui.draftValues.find(plugin.id); draft != ui.draftValues.end())
    if (const auto value = draft->second.find(field.id); value != draft->second.end()) return value->second;
  if (const auto stored = plugin.values.find(field.id); stored != plugin.values.end()) return stored->second;
  return field.defaultValue;
}

// Seeding matters because saveDrafts hands over the draft as the full set. With host=a and port=1
// stored, changing port to 2 gives a draft of host=a and port=2; a draft of port alone would leave
// host out.
void writeValue(PluginsViewState& ui, const PluginSnapshot& plugin, const std::string& fieldID, std::string value) {
  // The first edit seeds the whole draft from the stored values.
  auto& draft = ui.draftValues.try_emplace(plugin.id, plugin.values).first->second;
  draft[fieldID] = std::move(value);
}

// Secrets are kept apart from the value drafts and are not seeded from the snapshot; secretPrompt
// tells the user when a saved one exists.
void writeSecret(PluginsViewState& ui, const std::string& pluginID, const std::string& fieldID, std::string value) {
  ui.draftSecrets[pluginID][fieldID] = std::move(value);
}

// Uses find and not operator[], since ui is const and a read must not create an empty draft.
std::string secretDraft(const PluginsViewState& ui, const std::string& pluginID, const std::string& fieldID) {
  if (const auto secrets = ui.draftSecrets.find(pluginID); secrets != ui.draftSecrets.end())
    if (const auto value = secrets->second.find(fieldID); value != secrets->second.end()) return value->second;
  return {};
}

// So "1", "true" and "TRUE" are on, while "0", "yes", an empty string and " true" with a leading
// space are off.
bool toggleIsOn(std::string_view value) { return value == "1" || equalsIgnoringASCIICase(value, "true"); }

// At most one card is open, as there is a single expanded id. Closing keeps the drafts, and
// reopening goes through seedDrafts, which leaves them in place.
void toggleExpanded(PluginsViewState& ui, const PluginSnapshot& plugin) {
  if (ui.expandedPluginID && *ui.expandedPluginID == plugin.id) {
    ui.expandedPluginID.reset();
    return;
  }
  seedDrafts(ui, plugin);
  ui.expandedPluginID = plugin.id;
}

void testStarted(PluginsViewState& ui, const std::string& pluginID) {
  ui.testingPluginID = pluginID;
}
void testFinished(PluginsViewState& ui) {
  ui.testingPluginID.reset();
}

// A disabled plug-in has no badge. An idle one reads Ready and its message is not used; the other
// listed kinds show their own message.
std::optional<HealthBadge> healthBadge(const PluginHealthState& health) {
  switch (health.kind()) {
    case PluginHealthState::Kind::active:
      return HealthBadge{WorkspaceTint::success, health.message()};
    case PluginHealthState::Kind::warning:
      return HealthBadge{WorkspaceTint::warning, health.message()};
    case PluginHealthState::Kind::error:
      return HealthBadge{WorkspaceTint::danger, health.message()};
    case PluginHealthState::Kind::idle:
      return HealthBadge{WorkspaceTint::textSecondary, "Ready"};
    case PluginHealthState::Kind::disabled:
      return std::nullopt;
  }
  return std::nullopt;
}

// Built-in wins over the kind label, which is shown just as the snapshot gives it in either
// language.
KindBadge kindBadge(const PluginSnapshot& plugin, ZarnLanguage language) {
  if (plugin.isBuiltIn) return {zarnText("Built-in", "Dahili", language), WorkspaceTint::accent};
  return {plugin.kindLabel, WorkspaceTint::checkingViolet};
}

WorkspaceTint permissionTint(PluginPermission permission) {
  return permission == PluginPermission::execute ? WorkspaceTint::warning : WorkspaceTint::textSecondary;
}

// Built-in plug-ins and those that need no execution trust get no banner. Trust is tested before
// scriptModifiedSinceTrust, so that flag matters for a plug-in not trusted at present: set gives
// changedOnDisk, clear gives awaitingApproval.
TrustBanner trustBanner(const PluginSnapshot& plugin) {
  if (plugin.isBuiltIn || !plugin.requiresExecutionTrust) return TrustBanner::none;
  if (plugin.isExecutionTrusted) return TrustBanner::trusted;
  return plugin.scriptModifiedSinceTrust ? TrustBanner::changedOnDisk : TrustBanner::awaitingApproval;
}

std::string trustTitle(TrustBanner banner, ZarnLanguage language) {
  switch (banner) {
    case TrustBanner::none:
      return {};
    case TrustBanner::trusted:
      return zarnText("Script execution trusted (SHA-256 pinned)", "Betik çalıştırma onaylı (SHA-256 sabitli)",
                      language);
    case TrustBanner::awaitingApproval:
      return zarnText("Executable third-party plugin requires approval",
                      "Çalıştırılabilir 3. parti eklenti onay gerektiriyor", language);
    case TrustBanner::changedOnDisk:
      return zarnText("Script changed on disk — execution paused", "Betik diskte değişti — çalıştırma durduruldu",
                      language);
  }
  return {};
}

// Builds the path without checking that the file exists: the folder /p/foo gives
// /p/foo/plugin.json.
std::optional<std::string> manifestPath(const PluginSnapshot& plugin) {
  if (!plugin.installFolderPath) return std::nullopt;
  return (std::filesystem::path(*plugin.installFolderPath) / "plugin.json").string();
}

// The All pill comes first and has no category; the category pills follow in a fixed order, even
// those with no plug-ins. The count covers the list passed in, so it must be the unfiltered one
// for a true total: 7 plug-ins give "All (7)".
std::vector<CategoryPill> categoryPills(const std::vector<PluginSnapshot>& plugins,
                                        const std::optional<TorrentPluginCategory>& selected, ZarnLanguage language) {
  std::vector<CategoryPill> pills;
  const auto total = std::to_string(plugins.size());
  // An empty selection marks All and compares unequal to each category, so at most one pill is
  // selected.
  pills.push_back({std::nullopt, zarnText("All (" + total + ")", "Tümü (" + total + ")", language), !selected});
  for (auto category : {TorrentPluginCategory::vpn, TorrentPluginCategory::proxy, TorrentPluginCategory::search,
                        TorrentPluginCategory::tracker, TorrentPluginCategory::automation})
    pills.push_back({category, PluginActionLogic::categoryLabel(category, language), selected == category});
  return pills;
}

// Zero gives nullopt, so the page can leave the text out instead of showing a zero.
std::optional<std::string> externalCountText(const std::vector<PluginSnapshot>& plugins, ZarnLanguage language) {
  const auto count = std::count_if(plugins.begin(), plugins.end(), [](const auto& p) { return !p.isBuiltIn; });
  if (count == 0) return std::nullopt;
  const auto n = std::to_string(count);
  return zarnText(n + " third-party installed", n + " harici eklenti kurulu", language);
}

RouteChip proxyChip(const EngineTelemetrySnapshot& telemetry, ZarnLanguage language) {
  if (telemetry.activeProxyLabel) return {*telemetry.activeProxyLabel, true};
  return {zarnText("Direct (No Proxy)", "Doğrudan (Proxy Yok)", language), false};
}

// The text names the binding and the flag tells whether the interface is up: wg0 bound but offline
// gives "VPN: wg0" with false.
RouteChip vpnChip(const EngineTelemetrySnapshot& telemetry, ZarnLanguage language) {
  if (telemetry.vpnBoundInterface) return {"VPN: " + *telemetry.vpnBoundInterface, telemetry.vpnInterfaceOnline};
  return {zarnText("VPN Unbound", "VPN Kilitsiz", language), false};
}

std::optional<std::string> exitIPText(const EngineTelemetrySnapshot& telemetry) {
  if (!telemetry.detectedExitIP) return std::nullopt;
  return "Exit IP: " + *telemetry.detectedExitIP;
}

// Depends on the fields the plug-in declares, not on whether a secret has been saved.
std::optional<std::string> secretsNote(const PluginSnapshot& plugin, bool keyringAvailable, ZarnLanguage language) {
  const bool hasSecret = std::any_of(plugin.fields.begin(), plugin.fields.end(),
                                     [](const auto& f) { return f.kind == PluginFieldKind::secret; });
  if (!hasSecret) return std::nullopt;
  if (keyringAvailable)
    return zarnText("Secrets encrypted in system keyring", "Parolalar sistem anahtarlığında şifrelenir", language);
  return zarnText("Secrets kept in memory until quit (no system keyring)",
                  "Parolalar çıkışa kadar bellekte tutulur (sistem anahtarlığı yok)", language);
}

std::string secretPrompt(const PluginSnapshot& plugin, const PluginConfigField& field, ZarnLanguage language) {
  // The draft of a saved secret starts blank, so the prompt says that leaving it blank keeps the
  // secret; saveDrafts holds to this by dropping blank ones.
  if (plugin.setSecretFieldIDs.contains(field.id))
    return zarnText("Leave blank to keep saved secret", "Mevcut sırrı korumak için boş bırakın", language);
  return field.placeholder;
}

std::string savedToast(bool secretsInKeyring, ZarnLanguage language) {
  if (secretsInKeyring)
    return zarnText("Plugin settings saved (secrets in system keyring)",
                    "Eklenti ayarları kaydedildi (parolalar sistem anahtarlığında)", language);
  return zarnText("Plugin settings saved. Secrets kept in memory until quit (no system keyring)",
                  "Eklenti ayarları kaydedildi. Parolalar çıkışa kadar bellekte tutulur (sistem anahtarlığı yok)",
                  language);
}

// Pairs a key with its text in the chosen language. Keys are the same in both languages, and
// whoever looks a text up depends on its key, so renaming one here means changing it there too.
std::vector<std::pair<std::string, std::string>> texts(ZarnLanguage l) {
  auto t = [l](std::string_view en, std::string_view tr) { return zarnText(en, tr, l); };
  return {
      {"title", t("Plugins, VPN & SDK v2 Hub", "Eklentiler, VPN & SDK v2 Merkezi")},
      {"hotPlug", t("Hot-Plug", "Tak-Çıkar")},
      {"install", t("Install Plugin…", "Eklenti Kur…")},
      {"newTemplate", t("New Template", "Yeni Şablon")},
      {"reload", t("Reload External Plugins", "Harici Eklentileri Yenile")},
      {"openFolder", t("Open Plugins Folder in File Manager", "Eklenti Klasörünü Dosya Yöneticisinde Aç")},
      {"description",
       t("Drop any .zarnplugin / .zip package or folder here to install immediately. Supports Python 3, Node.js, Bash "
         "& native binary plugins (JSON stdin/stdout SDK v2) with SHA-256 execution pinning, SOCKS5/HTTP/Tor tunnels, "
         "VPN Shield, and live search engines.",
         "Herhangi bir .zarnplugin / .zip paketini veya klasörü doğrudan buraya sürükleyip kurun. SHA-256 güvenlik "
         "onaylı Python 3, Node.js, Bash ve ikili (JSON stdin/stdout SDK v2) eklentilerini, SOCKS5/HTTP/Tor "
         "tünellerini, VPN Kalkanını ve canlı arama motorlarını destekler.")},
      {"checkingIP", t("Checking IP…", "IP Sorgulanıyor…")},
      {"checkExitIP", t("Check Exit IP", "Çıkış IP Testi")},
      {"vpnProfiles", t("DETECTED LINUX VPN PROFILES (NMCLI)", "ALGILANAN LINUX VPN PROFİLLERİ")},
      {"connect", t("Connect", "Bağlan")},
      {"disconnect", t("Disconnect", "Kes")},
      {"configure", t("Configure", "Ayarla")},
      {"hide", t("Hide", "Gizle")},
      {"test", t("Test", "Test Et")},
      {"by", "by "},
      {"files", t("Files", "Dosyalar")},
      {"export", t("Export", "Paketle")},
      {"uninstall", t("Uninstall", "Kaldır")},
      {"trustHint", t("Inspect its files first, then approve to pin its exact SHA-256 hash.",
                      "Önce dosyalarını inceleyin, ardından SHA-256 özetini sabitleyip onaylayın.")},
      {"inspectCode", t("Inspect Code", "Kodu İncele")},
      {"approve", t("Approve & Trust", "Onayla ve Güven")},
      {"revoke", t("Revoke Trust", "Onayı Kaldır")},
      {"save", t("Save Configuration", "Ayarları Kaydet")},
      {"testPlugin", t("Test Plugin", "Eklentiyi Test Et")},
      {"savedInKeyring", t("Saved in system keyring", "Sistem anahtarlığında kayıtlı")},
      {"uninstallTitle", t("Uninstall External Plugin?", "Harici Eklenti Kaldırılsın mı?")},
      {"uninstallConfirm", t("Uninstall & Delete Plugin Files", "Kaldır ve Eklenti Dosyalarını Sil")},
      {"cancel", t("Cancel", "İptal")},
  };
}

}  // namespace zarn::PluginsPageLogic
