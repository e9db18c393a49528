/*
 * Builds the localized texts and feedback snapshots for rescans, installs, VPN switches and
 * exit-IP probes from the values passed in, and keeps no state of its own. A rescan and a probe
 * have a running snapshot and a finished one; both use the same step ids, so a view can match the
 * steps across the two. Most texts go through zarnText in English and Turkish, with names and
 * numbers placed into both before the language is chosen.
 */
#include "ZarnTorrent/Features/Plugins/PluginActionLogic.h"

#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Localization/ZarnText.h"

namespace zarn::PluginActionLogic {
namespace {

std::string n(std::int64_t value) { return std::to_string(value); }

}  // namespace

// Both steps start as running and carry no duration; rescanFinished supplies the elapsed time
// under the same ids.
ActionFeedbackSnapshot rescanRunning(ZarnLanguage language) {
  ActionFeedbackSnapshot s;
  s.tone = ActionFeedbackTone::running;
  s.headline = zarnText("Scanning Plugins folder & verifying SHA-256 manifests\u2026",
                        "Eklenti klasörü taranıyor ve SHA-256 manifestleri doğrulanıyor\u2026", language);
  s.steps = {{"scan", zarnText("Scan Plugins Folder", "Klasörü Tara", language), ActionStepState::running, {}},
             {"sync", zarnText("Refresh Search Chips", "Arama Çiplerini Yenile", language), ActionStepState::running,
              {}}};
  return s;
}

// loaded is the external count and total the overall one, so loaded 2 and total 9 give the steps
// "2 external" and "9 total".
ActionFeedbackSnapshot rescanFinished(std::int64_t loaded, std::size_t total, std::int64_t elapsedMs, WallTime now,
                                      ZarnLanguage language) {
  ActionFeedbackSnapshot s;
  // Nothing loaded is not treated as a failure: the tone is unchanged and both steps still read
  // done.
  if (loaded > 0) {
    s.tone = ActionFeedbackTone::success;
    s.headline = zarnText("Reloaded " + n(loaded) + " external plugin(s) — all manifests synced",
                          n(loaded) + " harici eklenti yenilendi — tüm manifestler güncel", language);
  } else {
    s.tone = ActionFeedbackTone::unchanged;
    s.headline = zarnText("Plugins folder scanned — 0 external plugins installed",
                          "Eklenti klasörü tarandı — 0 harici eklenti kurulu", language);
  }
  // The one measured time goes to the scan step and to the whole snapshot; sync has no time of its
  // own.
  s.steps = {{"scan", n(loaded) + " " + zarnText("external", "harici", language), ActionStepState::done, elapsedMs},
             {"sync", n(static_cast<std::int64_t>(total)) + " " + zarnText("total", "toplam", language),
              ActionStepState::done, std::nullopt}};
  s.durationMs = elapsedMs;
  s.completedAt = now;
  return s;
}

std::string rescanToast(std::int64_t loaded, ZarnLanguage language) {
  return zarnText("Loaded " + n(loaded) + " external plugin(s)", n(loaded) + " harici eklenti yüklendi", language);
}

// The approval case comes first, so an upgrade whose script needs approval shows the approval hint
// and not the Updated text. For an upgrade without it, name Foo and version 1.2 give "Updated
// plugin: Foo v1.2".
std::string localInstallToast(const InstallOutcome& o, ZarnLanguage language) {
  if (o.requiresTrustApproval) {
    return zarnText("Installed '" + o.name + "' — click 'Approve & Trust' to run its script",
                    "'" + o.name + "' kuruldu — betiğini çalıştırmak için 'Onayla ve Güven'e tıklayın", language);
  }
  if (o.wasUpgrade) {
    return zarnText("Updated plugin: " + o.name + " v" + o.version,
                    "Eklenti güncellendi: " + o.name + " v" + o.version, language);
  }
  return zarnText("Installed plugin: " + o.name + " v" + o.version, "Eklenti kuruldu: " + o.name + " v" + o.version,
                  language);
}

// Does not look at wasUpgrade, so a new install and an upgrade read the same.
std::string remoteInstallMessage(const InstallOutcome& o, ZarnLanguage language) {
  if (o.requiresTrustApproval) {
    return zarnText("Installed '" + o.name + "' — approve script execution before enabling.",
                    "'" + o.name + "' kuruldu — etkinleştirmeden önce betiği onaylayın.", language);
  }
  return zarnText("Installed '" + o.name + "' v" + o.version, "'" + o.name + "' v" + o.version + " kuruldu", language);
}

// The suffix is 11 characters long, so safeFileName gets a limit of 255 - 11 = 244, and the suffix
// is added afterwards, where shortening the name cannot cut it off. Id foo and version 1.0 go in
// as foo-v1.0.
std::string exportFileName(const std::string& id, const std::string& version) {
  constexpr std::string_view type = ".zarnplugin";
  return safeFileName(id + "-v" + version, 255 - type.size()) + std::string(type);
}

std::string permissionLabel(PluginPermission permission, ZarnLanguage language) {
  switch (permission) {
    case PluginPermission::network: return zarnText("Network", "Ağ", language);
    case PluginPermission::execute: return zarnText("Run Script", "Betik Çalıştır", language);
    case PluginPermission::proxy: return "Proxy";
    case PluginPermission::trackers: return zarnText("Trackers", "İzleyici", language);
    case PluginPermission::keychain: return zarnText("System Keyring", "Sistem Anahtarlığı", language);
    case PluginPermission::events: return zarnText("Events", "Olaylar", language);
  }
  // Reached by a value outside the listed cases; without it the function would end with no return
  // value, which is undefined behaviour.
  return {};
}

std::string templateLabel(PluginTemplateKind kind, ZarnLanguage language) {
  switch (kind) {
    case PluginTemplateKind::pythonSearch:
      return zarnText("Python 3 Search Engine (SDK v2)", "Python 3 Arama Motoru (SDK v2)", language);
    case PluginTemplateKind::jsonAPISearch:
      return zarnText("Declarative JSON API Search", "Kodsuz JSON API Arama Eklentisi", language);
    case PluginTemplateKind::shellAutomation:
      return zarnText("Bash Event Automation Hook", "Bash İndirme Sonrası Otomasyon", language);
    case PluginTemplateKind::trackerPack:
      return zarnText("Open Tracker Booster Pack", "Açık İzleyici (Tracker) Paketi", language);
    case PluginTemplateKind::proxyPreset:
      return zarnText("Custom SOCKS5 Proxy Preset", "Özel SOCKS5 Proxy Profili", language);
  }
  return {};
}

std::string categoryLabel(TorrentPluginCategory category, ZarnLanguage language) {
  switch (category) {
    case TorrentPluginCategory::vpn: return "VPN";
    case TorrentPluginCategory::proxy: return "Proxy";
    case TorrentPluginCategory::search: return zarnText("Search", "Arama", language);
    case TorrentPluginCategory::tracker: return zarnText("Trackers", "İzleyiciler", language);
    case TorrentPluginCategory::automation: return zarnText("Automation", "Otomasyon", language);
  }
  return {};
}

// A failure wins over the direction. Connecting is worded as still under way, disconnecting as
// done.
std::string vpnToggleToast(const std::string& name, bool connect, bool succeeded, ZarnLanguage language) {
  if (!succeeded) return zarnText("Unable to toggle VPN '" + name + "'", "'" + name + "' VPN değiştirilemedi", language);
  if (connect) return zarnText("Connecting VPN '" + name + "'\u2026", "'" + name + "' VPN bağlanıyor\u2026", language);
  return zarnText("Disconnected VPN '" + name + "'", "'" + name + "' VPN kesildi", language);
}

ActionFeedbackSnapshot exitIPRunning(const EngineTelemetrySnapshot& telemetry, ZarnLanguage language) {
  // Without a proxy the route falls back to a localized phrase, so the headline names a route
  // either way.
  const auto route = telemetry.activeProxyLabel ? *telemetry.activeProxyLabel
                                                : zarnText("Direct Connection", "Doğrudan Bağlantı", language);
  ActionFeedbackSnapshot s;
  s.tone = ActionFeedbackTone::running;
  s.headline = zarnText("Probing public Exit IP via " + route + "\u2026",
                        route + " üzerinden genel Çıkış IP adresi sorgulanıyor\u2026", language);
  s.steps = {{"probe", zarnText("Query Exit IP", "Çıkış IP Sorgula", language), ActionStepState::running, {}},
             {"vpn", zarnText("Verify VPN Interface", "VPN Arayüzünü Kontrol Et", language), ActionStepState::running,
              {}}};
  return s;
}

ActionFeedbackSnapshot exitIPFinished(const PluginTestResult& result, const EngineTelemetrySnapshot& telemetry,
                                      std::int64_t elapsedMs, WallTime now, ZarnLanguage language) {
  // The fallbacks differ by language while real labels do not, so each value is resolved once per
  // language. With no proxy and wg0 bound, the English detail is "Route: Direct · Bound VPN: wg0".
  const auto proxyEN = telemetry.activeProxyLabel.value_or("Direct");
  const auto proxyTR = telemetry.activeProxyLabel.value_or("Doğrudan");
  const auto boundEN = telemetry.vpnBoundInterface.value_or("None");
  const auto boundTR = telemetry.vpnBoundInterface.value_or("Yok");
  ActionFeedbackSnapshot s;
  s.tone = result.success ? ActionFeedbackTone::success : ActionFeedbackTone::error;
  s.headline = result.summary;
  s.detail = zarnText("Route: " + proxyEN + " · Bound VPN: " + boundEN, "Rota: " + proxyTR + " · Kilitli VPN: " + boundTR,
                      language);
  // The probe step follows result.success; the vpn step is judged apart from it, by
  // vpnInterfaceOnline. A bound interface that is down keeps its name but shows a warning, and a
  // successful probe can still come with that warning.
  s.steps = {{"probe", telemetry.detectedExitIP.value_or("IP"),
              result.success ? ActionStepState::done : ActionStepState::failed, elapsedMs},
             {"vpn",
              telemetry.vpnBoundInterface ? *telemetry.vpnBoundInterface : zarnText("Unbound", "Kilitsiz", language),
              telemetry.vpnInterfaceOnline ? ActionStepState::done : ActionStepState::warning, std::nullopt}};
  s.durationMs = elapsedMs;
  s.completedAt = now;
  return s;
}

}  // namespace zarn::PluginActionLogic
