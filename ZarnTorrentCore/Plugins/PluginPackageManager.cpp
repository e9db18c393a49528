#include "ZarnTorrentCore/Plugins/PluginPackageManager.h"

#include <sys/stat.h>

#include "ZarnKit/Foundation/AtomicFile.h"
#include "ZarnKit/Foundation/JSON.h"

namespace zarn {

namespace {

constexpr std::string_view pythonSearchScript = R"PY(#!/usr/bin/env python3
"""ZarnTorrent Plugin SDK v2 — Python Search Engine Template.
Reads JSON request from stdin and prints JSON results to stdout.
"""
import json
import sys

def main():
    raw = sys.stdin.read().strip()
    req = json.loads(raw) if raw else {}
    action = req.get("action", "search")
    query = (req.get("query") or "").strip()
    cfg = req.get("config") or {}
    prefix = cfg.get("tagPrefix") or "PySDK"

    if action == "test":
        print(json.dumps({
            "ok": True,
            "message": f"Python Search Template ready (prefix={prefix})"
        }))
        return

    # Replace this demo catalog with urllib/requests calls to any API or feed.
    # Note: req.get("proxy", {}).get("url") provides the active SOCKS5/HTTP/Tor proxy!
    sample_items = [
        {
            "title": f"[{prefix}] Ubuntu 24.04.2 LTS Desktop AMD64 ISO ({query or 'sample'})",
            "magnet": "magnet:?xt=urn:btih:2c6b6858d61da9543d4231a71db4b1c9264b0685&dn=Ubuntu+24.04.2+LTS",
            "sizeBytes": 6120328192,
            "seeders": 420,
            "leechers": 18,
            "category": "linuxISO",
            "subtitle": "Returned live by Python Plugin SDK v2",
            "qualityBadges": ["ISO", "x64"]
        }
    ]
    print(json.dumps({"results": sample_items}))

if __name__ == "__main__":
    main())PY";

constexpr std::string_view shellHookScript = R"SH(#!/bin/bash
set -euo pipefail
PAYLOAD="$(cat)"
if [ "${ZARN_PLUGIN_ACTION:-}" = "test" ]; then
  printf '{"ok": true, "message": "Bash automation hook ready"}
'
  exit 0
fi
echo "$(date -u +"%Y-%m-%dT%H:%M:%SZ") | ${ZARN_EVENT:-event} | ${ZARN_TORRENT_NAME:-unknown} | ${ZARN_TORRENT_PATH:-}" >> "${PWD}/events.log"
printf '{"ok": true, "message": "Event logged"}
')SH";

constexpr const char* secretPlaceholder = "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";
constexpr const char* archiveSearchURL =
    "https://archive.org/advancedsearch.php?q={query}+AND+format:BitTorrent&output=json&rows=15";

PluginConfigField field(std::string id, std::string labelEN, std::string labelTR, std::string placeholder,
                        PluginFieldKind kind, std::string defaultValue = {}) {
  return PluginConfigField{std::move(id), std::move(labelEN), std::move(labelTR), std::move(placeholder),
                           kind,          std::move(defaultValue), {}};
}

ExternalPluginManifest baseManifest(std::string id, std::string name, TorrentPluginCategory category,
                                    ExternalPluginKind kind, std::string symbolName,
                                    std::vector<PluginPermission> permissions, std::string descriptionEN,
                                    std::string descriptionTR) {
  ExternalPluginManifest manifest;
  manifest.apiVersion = 2;
  manifest.id = std::move(id);
  manifest.name = std::move(name);
  manifest.version = "1.0.0";
  manifest.author = "Community Developer";
  manifest.category = category;
  manifest.kind = kind;
  manifest.symbolName = std::move(symbolName);
  manifest.permissions = std::move(permissions);
  manifest.descriptionEN = std::move(descriptionEN);
  manifest.descriptionTR = std::move(descriptionTR);
  return manifest;
}

}  // namespace

std::string_view PluginPackageManager::templateScript(PluginTemplateKind kind) noexcept {
  switch (kind) {
    case PluginTemplateKind::pythonSearch: return pythonSearchScript;
    case PluginTemplateKind::shellAutomation: return shellHookScript;
    default: return {};
  }
}

ExternalPluginManifest PluginPackageManager::templateManifest(PluginTemplateKind kind) {
  using enum PluginPermission;
  using Kind = PluginFieldKind;
  switch (kind) {
    case PluginTemplateKind::pythonSearch: {
      auto manifest = baseManifest(
          "community-python-search", "Python Search Engine (Template)", TorrentPluginCategory::search,
          ExternalPluginKind::scriptSearch, "chevron.left.forwardslash.chevron.right", {execute, network},
          "Runnable Python 3 search plugin using ZarnTorrent Wire Protocol v2 (JSON stdin \u2192 JSON stdout). Edit "
          "search.py to connect any catalog or API.",
          "ZarnTorrent Protokol v2 (JSON stdin \u2192 JSON stdout) kullanan çalışır Python 3 arama eklentisi. "
          "İstediğiniz site veya API'yi bağlamak için search.py dosyasını düzenleyin.");
      manifest.homepageURL = "https://zarntorrent.app/zarntorrent/sdk";
      manifest.configFields = std::vector<PluginConfigField>{
          field("tagPrefix", "Result Tag Prefix", "Sonuç Etiket Öneki", "PySDK", Kind::text, "PySDK"),
          field("apiKey", "Optional API Key (system keyring)", "Opsiyonel API Anahtarı (sistem anahtarlığı)", secretPlaceholder,
                Kind::secret)};
      manifest.scriptFile = "search.py";
      manifest.runtime = PluginRuntimeKind::python3;
      manifest.defaultCategory = TorrentCategory::linuxISO;
      manifest.timeoutSeconds = 10;
      return manifest;
    }
    case PluginTemplateKind::jsonAPISearch: {
      auto manifest = baseManifest(
          "community-json-search", "Declarative JSON API Search (Template)", TorrentPluginCategory::search,
          ExternalPluginKind::jsonSearch, "curlybraces.square.fill", {network},
          "Zero-code external JSON API search plugin \u2014 no script execution needed! Configure endpoint URL & "
          "dot-path field mapping inside plugin.json.",
          "Kod çalıştırmadan çalışan harici JSON API arama eklentisi. plugin.json içinde API adresini ve JSON alan "
          "eşleştirmesini düzenlemeniz yeterli.");
      manifest.configFields = std::vector<PluginConfigField>{
          field("endpointURL", "JSON API URL ({query})", "JSON API Adresi ({query})",
                "https://api.example.com/api/search?q={query}", Kind::text, archiveSearchURL),
          field("apiKey", "API Key ({apikey}, system keyring)", "API Anahtarı ({apikey}, sistem anahtarlığı)", secretPlaceholder,
                Kind::secret)};
      manifest.defaultCategory = TorrentCategory::general;
      manifest.endpointURL = archiveSearchURL;
      manifest.jsonMapping = CustomJSONSearchMapping{"response.docs", "title",     "identifier", "btih",
                                                     "item_size",     "downloads", "",           "publicdate"};
      return manifest;
    }
    case PluginTemplateKind::shellAutomation: {
      auto manifest = baseManifest(
          "community-shell-automation", "Shell Event Automation Hook (Template)", TorrentPluginCategory::automation,
          ExternalPluginKind::scriptAutomation, "terminal.fill", {execute, events},
          "Runs on torrent added/completed events via Bash with structured JSON stdin + ZARN_TORRENT_* env vars. "
          "Great for media server scans or custom sorting.",
          "Torrent eklendiğinde veya tamamlandığında Bash betiği çalıştırır (JSON stdin + ZARN_TORRENT_* ortam "
          "değişkenleri). Plex/Jellyfin tetikleme veya özel taşıma için idealdir.");
      manifest.configFields = std::vector<PluginConfigField>{
          field("logFile", "Log Filename", "Kayıt Dosyası Adı", "events.log", Kind::text, "events.log")};
      manifest.scriptFile = "hook.sh";
      manifest.runtime = PluginRuntimeKind::bash;
      manifest.timeoutSeconds = 15;
      return manifest;
    }
    case PluginTemplateKind::trackerPack: {
      auto manifest = baseManifest(
          "ext-community-tracker-booster", "Community Open Tracker Pack", TorrentPluginCategory::tracker,
          ExternalPluginKind::trackerList, "antenna.radiowaves.left.and.right.circle.fill", {trackers},
          "External JSON plugin injecting verified open-source trackers into public swarms for faster peer "
          "discovery.",
          "Açık torrentlere doğrulanmış açık kaynaklı izleyiciler ekleyerek eş keşfini hızlandıran harici JSON "
          "eklentisi.");
      manifest.author = "Halvorn Community";
      manifest.configFields = std::vector<PluginConfigField>{};
      manifest.trackers = std::vector<std::string>{"udp://tracker.opentrackr.org:1337/announce",
                                                   "udp://open.demonii.com:1337/announce",
                                                   "https://tracker.gbitt.info:443/announce"};
      return manifest;
    }
    case PluginTemplateKind::proxyPreset: {
      auto manifest = baseManifest(
          "community-socks5-preset", "Custom SOCKS5 Proxy Preset", TorrentPluginCategory::proxy,
          ExternalPluginKind::socks5Proxy, "network.badge.shield.half.filled", {proxy, network, keychain},
          "External SOCKS5 proxy profile plugin with system keyring credentials and strict UDP/DHT leak "
          "suppression.",
          "Sistem anahtarlığı parola korumalı ve sıkı UDP/DHT sızıntı kalkanlı harici SOCKS5 proxy profili.");
      manifest.configFields = std::vector<PluginConfigField>{
          field("host", "SOCKS5 Host", "SOCKS5 Sunucusu", "127.0.0.1", Kind::text, "127.0.0.1"),
          field("port", "SOCKS5 Port", "SOCKS5 Portu", "1080", Kind::number, "1080"),
          field("username", "Username", "Kullanıcı Adı", "", Kind::text),
          field("password", "Password (system keyring)", "Parola (sistem anahtarlığı)", secretPlaceholder, Kind::secret),
          field("strictNoUDP", "Block Direct UDP / DHT / LSD", "Direkt UDP / DHT / LSD Engelle", "", Kind::toggle,
                "true")};
      return manifest;
    }
  }
  return {};
}

GeneratedPluginTemplate PluginPackageManager::generateTemplate(PluginTemplateKind kind,
                                                               const std::filesystem::path& pluginsFolder) {
  createDirectories(pluginsFolder);
  auto manifest = templateManifest(kind);
  auto folder = pluginsFolder / manifest.id;
  createDirectories(folder);
  writeFileAtomically(folder / "plugin.json", writeJSON(manifest.encode()));
  if (manifest.scriptFile) {
    auto script = folder / *manifest.scriptFile;
    writeFileAtomically(script, templateScript(kind));
    // Marking it executable is best effort; the runner reports a script it cannot start.
    ::chmod(script.c_str(), 0755);
  }
  return {std::move(manifest), std::move(folder)};
}

}  // namespace zarn
