/*
 * Creates, installs, exports and removes plug-in folders, each a direct child of the plug-ins
 * folder named after the manifest id. Every install ends in installLocal: the source is copied or
 * unpacked into a staging folder, checked there, and renamed into place only once its manifest has
 * passed. A remote install downloads the archive first, checks its hash if one was given, and
 * passes on how it arrived, because script plug-ins have stricter rules. Templates skip staging
 * and are written straight to their folder. Removal works through an open descriptor of the parent
 * folder and does not follow a link at the target.
 */
#include "ZarnTorrentCore/Plugins/PluginPackageManager.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <system_error>

#include "ZarnKit/Formatting/ZarnChecksum.h"
#include "ZarnKit/Foundation/AtomicFile.h"
#include "ZarnKit/Foundation/CompilerFalseReports.h"
#include "ZarnKit/Foundation/Crypto.h"
#include "ZarnKit/Foundation/FileDescriptor.h"
#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Runtime/BlockingPool.h"
#include "ZarnTorrentCore/Network/LocalServiceGuard.h"
#include "ZarnTorrentCore/Network/ProxiedHTTPClient.h"
#include "ZarnTorrentCore/Plugins/NoFollowTree.h"
#include "ZarnTorrentCore/Plugins/PluginBundleSafety.h"
#include "ZarnTorrentCore/Plugins/PluginSDKError.h"
#include "ZarnTorrentCore/Plugins/PluginScriptRunner.h"
#include "ZarnTorrentCore/Plugins/QBittorrentPluginBridge.h"

// asio's coroutine frames come from its own operator new (aligned_alloc) and go back
// through its own operator delete (free); g++ 12 calls the pair mismatched where it inlines
// one and not the other into a coroutine here.
ZARN_GCC12_FALSE_REPORT_BEGIN("-Wmismatched-new-delete")

namespace zarn {

namespace fs = std::filesystem;

namespace {

// The text starts right after the parenthesis because a "#!" line only works as the very first
// bytes of a file. The PY delimiter is needed since the script itself contains a parenthesis
// followed by a quote, which would end a plain raw string. Empty stdin is treated as an empty
// request, which means a search, and a missing or empty tagPrefix becomes "PySDK".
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

// A test call answers before anything is logged. Because of "set -u" an unset variable would abort
// the script, so each one has a fallback after ":-". The log lands in the working directory, which
// the event hook runner sets to the script's own folder.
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

// Eight bullets shown as the hint of an empty secret field. It is passed as placeholder, never as
// default value, so it cannot be taken for a stored secret.
constexpr const char* secretPlaceholder = "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";
// Serves both as the default of the endpointURL field and as the manifest's own endpoint, so the
// two start out equal. {query} stands where the search text goes.
constexpr const char* archiveSearchURL =
    "https://archive.org/advancedsearch.php?q={query}+AND+format:BitTorrent&output=json&rows=15";

// Builds one settings field. Leaving out the last argument gives an empty default, as the secret
// fields below do.
PluginConfigField field(std::string id, std::string labelEN, std::string labelTR, std::string placeholder,
                        PluginFieldKind kind, std::string defaultValue = {}) {
  return PluginConfigField{std::move(id), std::move(labelEN), std::move(labelTR), std::move(placeholder),
                           kind,          std::move(defaultValue), {}};
}

// Fills in what the templates share, with API version 2 and version 1.0.0. Settings, script,
// runtime, endpoint and trackers are left at their initial state for templateManifest to set where
// a kind needs them.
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

// The views point at constants, so they stay valid for the whole run. The kinds answered here must
// be the ones whose manifest sets scriptFile: generateTemplate would write an empty script for a
// kind that has one there but no text here.
std::string_view PluginPackageManager::templateScript(PluginTemplateKind kind) noexcept {
  switch (kind) {
    case PluginTemplateKind::pythonSearch: return pythonSearchScript;
    case PluginTemplateKind::shellAutomation: return shellHookScript;
    default: return {};
  }
}

// Builds the manifest in memory only; generateTemplate writes it. The id doubles as the folder
// name, so two kinds with the same id would overwrite each other.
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
      // The name under which generateTemplate stores the script text; the runtime on the next line
      // has to suit that script.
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
      // The values are positional, so their order must follow CustomJSONSearchMapping.
      // "response.docs" is a dot path into the reply, and the names after it are looked for in the
      // entries found there.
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
      // Replaces the author set by baseManifest; the other templates keep the shared one.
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
  // Each kind handled above returns from its own case, so this is reached only by a value outside
  // them and yields a blank manifest.
  return {};
}

// Generating the same kind again writes plugin.json and the script anew in the same folder, so
// edits made to them there are lost. Other files in the folder are left alone.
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

namespace {

// An absolute path without a trailing "/", so that parent_path() is the folder's parent.
fs::path folderPath(const fs::path& folder) {
  // The normalising is purely textual and resolves no links. "/home/u/plugins/" becomes
  // "/home/u/plugins", while "/" is left as it is because it has no parent to fall back to.
  auto path = fs::absolute(folder).lexically_normal();
  if (!path.has_filename() && path.has_parent_path() && path != path.root_path()) path = path.parent_path();
  return path;
}

// Looks at the last extension only and ignores letter case: "Pack.ZIP" passes, "pack.zip.bak" does
// not.
bool hasArchiveExtension(const fs::path& file) {
  auto ext = asciiLowercased(file.extension().string());
  return ext == ".zarnplugin" || ext == ".zip";
}

// A hidden folder beside the plug-ins folder, on its file system, so that the
// finished plug-in and the one it replaces move by rename. Removed with everything
// in it when the install ends, whatever happened.
class StagingFolder {
 public:
  // Expects a path from folderPath: with a trailing "/" the parent would be the plug-ins folder
  // itself and the stage would end up inside it. The UUID gives parallel installs separate stages,
  // and mode 0700 keeps other users out.
  explicit StagingFolder(const fs::path& pluginsFolder)
      : parent_(pluginsFolder.parent_path()), name_(".ZarnPluginStage-" + makeUUID()), path_(parent_ / name_) {
    if (::mkdir(path_.c_str(), 0700) != 0) throw std::system_error(errno, std::generic_category(), path_.string());
  }
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;
  ~StagingFolder() {
    FileDescriptor parent(::open(parent_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent) NoFollowTree::removeTreeAt(parent.get(), name_);
  }
  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  // The order of these members matters: path_ is initialised from parent_ and name_, and members
  // are initialised in the order they are declared.
  fs::path parent_;
  std::string name_;
  fs::path path_;
};

// The staged plug-in's root for one source.
fs::path stageSource(const fs::path& source, const fs::path& stage) {
  std::error_code ec;
  const auto name = source.filename().string();
  const auto lowerExtension = asciiLowercased(source.extension().string());
  // A linked folder goes to the copy too, which refuses it as a link.
  if (fs::is_directory(fs::status(source, ec))) {
    return PluginBundleSafety::copyDirectorySafely(source, stage / "bundle");
  }
  if (asciiLowercased(name) == "plugin.json") {
    // Picking the manifest means installing the folder around it, so everything beside plugin.json
    // is copied as well.
    return PluginBundleSafety::copyDirectorySafely(folderPath(source).parent_path(), stage / "bundle");
  }
  if (lowerExtension == ".py") {
    // A bare Python file has no manifest. It must be recognised as a qBittorrent search plug-in,
    // and a wrapper manifest is then generated next to a copy of it, so the steps after staging
    // see an ordinary plug-in folder.
    auto detected = QBittorrentPluginBridge::inspectPythonSearchPlugin(source);
    if (!detected) {
      throw PluginSDKError::installFailed("Python file '" + name +
                                          "' is not a valid qBittorrent search plugin (missing def search() + "
                                          "prettyPrinter).");
    }
    auto bundle = stage / "qbit-bundle";
    createDirectories(bundle);
    // The read is capped at the bundle size limit and goes through a link, so a linked .py file is
    // stored as a plain copy of its target.
    auto text = readFileIfExists(source, PluginBundleSafety::kMaxBytes, FileLinks::follow);
    if (!text) throw std::system_error(ENOENT, std::generic_category(), source.string());
    writeFileAtomically(bundle / detected->scriptFileName, *text);
    writeFileAtomically(bundle / "plugin.json", writeJSON(QBittorrentPluginBridge::makeWrapperManifest(*detected).encode()));
    return bundle;
  }
  if (lowerExtension == ".zarnplugin" || lowerExtension == ".zip") {
    // The entry list is checked before anything is unpacked, so a refused archive writes no files.
    PluginBundleSafety::preflightValidateZipEntries(source);
    auto extracted = stage / "extracted";
    createDirectories(extracted);
    PluginBundleSafety::extractZipSafely(source, extracted);
    // The root need not be the extraction folder itself, so the rest of the install works on
    // whatever folder is found here.
    return PluginBundleSafety::locatePluginRoot(extracted);
  }
  // Drops the leading dot because the message adds its own: "notes.TXT" is reported as '.txt', and
  // a file without an extension as '.'.
  auto ext = lowerExtension.empty() ? std::string() : lowerExtension.substr(1);
  throw PluginSDKError::installFailed("Unsupported file '." + ext +
                                      "'. Select a .zarnplugin, .zip, qBittorrent .py plugin, plugin folder, or "
                                      "plugin.json.");
}

// How the package reached this machine: a script plug-in fetched over plain http
// must have been checked against a hash the caller expected.
enum class Origin { local, verifiedDownload, uncheckedPlainHTTP };

// The order is the point: everything that can refuse the package happens in the stage, and the
// installed plug-in is touched only by the renames near the end. An error before them leaves the
// plug-ins folder as it was, apart from having been created if it was missing.
PluginInstallResult installLocal(const fs::path& sourceArgument, const fs::path& pluginsArgument, Origin origin) {
  const auto plugins = folderPath(pluginsArgument);
  // Must come before the stage, which makes a single folder level and needs the parent to exist.
  createDirectories(plugins);
  // A path ending in "/" has an empty filename; without this the error text and the tests on name
  // and extension would have nothing to work with.
  const auto source = sourceArgument.filename().empty() ? folderPath(sourceArgument) : sourceArgument;
  std::error_code ec;
  if (!fs::exists(source, ec)) {
    throw PluginSDKError::installFailed("Source path does not exist: " + source.filename().string());
  }
  StagingFolder stage(plugins);
  const auto root = stageSource(source, stage.path());
  // Comes before the first read from the staged folder, so plugin.json is opened only in a tree
  // that has passed the check.
  PluginBundleSafety::verifyBundleTreeSafety(root);

  const auto manifestFile = root / "plugin.json";
  if (!fs::exists(manifestFile, ec)) throw PluginSDKError::invalidManifest("No plugin.json found inside package.");
  auto text = readFileIfExists(manifestFile, ExternalPluginManifest::maxFileBytes);
  if (!text) throw PluginSDKError::invalidManifest("No plugin.json found inside package.");
  ExternalPluginManifest manifest;
  try {
    // Parse errors become the plug-in error type, so the caller sees a broken manifest reported
    // like a missing one.
    manifest = ExternalPluginManifest::decode(std::string_view(*text));
  } catch (const JSONDecodeError& error) {
    throw PluginSDKError::invalidManifest(error.what());
  }
  manifest.validate();
  // The id names the folder and is checked against the built-in ones as it is meant,
  // without the white space around it.
  manifest.id = trimWhitespaceAndNewlines(manifest.id);
  // Saved settings are keyed by plug-in id, so an external plug-in using a built-in id would share
  // that plug-in's configuration.
  if (PluginPackageManager::reservedBuiltInIDs().contains(manifest.id)) {
    throw PluginSDKError::reservedPluginID(manifest.id);
  }
  const bool requiresTrust = manifest.requiresExecutionTrust();
  if (requiresTrust) {
    // Decided here and not at the download, because only the manifest tells whether the package
    // runs code. A tracker list fetched over plain http still installs.
    if (origin == Origin::uncheckedPlainHTTP) {
      throw PluginSDKError::installFailed(
          "Script plugins must be downloaded over https:// or checked against an expected SHA-256.");
    }
    // Called for its exception, with the result dropped: a script that cannot be resolved stops
    // the install while the old plug-in is still in place.
    PluginScriptRunner::resolvedScriptURL(manifest, root);
  }

  // The old plug-in steps aside rather than being deleted, so a failed move brings it back.
  const auto destination = plugins / manifest.id;
  // The link itself is examined, not its target, so a dangling link under this name also counts as
  // existing and is moved aside.
  const bool wasUpgrade = fs::symlink_status(destination, ec).type() != fs::file_type::not_found;
  const auto previous = stage.path() / "previous";
  if (wasUpgrade) fs::rename(destination, previous);
  try {
    fs::rename(root, destination);
  } catch (...) {
    if (wasUpgrade) {
      // The restoring rename reports into an error code instead of throwing, so the caller gets
      // the error of the move that failed first.
      std::error_code restoreError;
      fs::rename(previous, destination, restoreError);
    }
    throw;
  }
  try {
    // Resolved again because the folder has moved since the first check; the earlier path pointed
    // into the stage.
    auto script = PluginScriptRunner::resolvedScriptURL(manifest, destination);
    ::chmod(script.c_str(), 0755);
  } catch (const std::exception&) {
    // No script, or none to mark: the runner reports that when it runs.
  }
  return {std::move(manifest), destination, wasUpgrade, requiresTrust};
}

}  // namespace

// Built on first use and shared from then on. installLocal compares the trimmed manifest id with
// these exactly, letter case included.
const std::set<std::string>& PluginPackageManager::reservedBuiltInIDs() {
  static const std::set<std::string> ids = {
      "vpn-shield",          "socks5-http-proxy",         "tor-privacy-proxy",
      "torznab-indexer",     "search-archive-movies",     "search-archive-audio",
      "search-archive-software", "search-archive-texts",  "search-kiwix-library",
      "search-distrowatch",  "search-academic-torrents",  "search-official-linux-mirrors",
      "search-prowlarr",     "search-jackett",            "search-bitmagnet",
      "auto-unarchive",      "webhook-notifier"};
  return ids;
}

// A source picked on this machine has no transport to judge, so a script plug-in is accepted
// without a hash. Its need for approval is still reported in the result.
PluginInstallResult PluginPackageManager::installPlugin(const fs::path& source, const fs::path& pluginsFolder) {
  return installLocal(source, pluginsFolder, Origin::local);
}

// The network part runs in the coroutine, while writing, hashing and unpacking go to the blocking
// pool. What arrives is treated as an archive whatever the address ends in, so a link to a bare
// .py file does not install.
Task<PluginInstallResult> PluginPackageManager::installPluginFromRemoteURL(std::string url,
                                                                           std::optional<std::string> expectedSHA256,
                                                                           fs::path pluginsFolder,
                                                                           std::optional<ActiveProxyConfig> proxy) {
  const auto address = trimWhitespaceAndNewlines(url);
  const auto parts = URLParts::parse(address);
  const auto scheme = parts ? asciiLowercased(parts->scheme) : std::string();
  if (!parts || (scheme != "https" && scheme != "http")) {
    throw PluginSDKError::installFailed(
        "Enter a valid https:// or http:// URL pointing to a .zarnplugin or .zip file.");
  }
  HTTPRequest request;
  request.url = address;
  // Capped as it streams: one byte past the limit is enough to refuse it.
  request.maxBodyBytes = kMaxDownloadBytes + 1;
  request.cutAtBodyLimit = true;
  auto response = co_await ProxiedHTTPClient::data(std::move(request), std::move(proxy), kDownloadTimeoutSeconds);
  if (!isSuccessStatus(response.statusCode)) {
    throw PluginSDKError::installFailed("Download failed with HTTP " + std::to_string(response.statusCode) + ".");
  }
  // A body of exactly the limit is accepted. One byte more, which the request still lets through,
  // shows that the package was too large.
  if (response.body.empty() || response.body.size() > kMaxDownloadBytes) {
    throw PluginSDKError::installFailed("Downloaded archive is empty or exceeds the 15 MiB safety limit.");
  }
  // Text of white space alone counts as no hash. Capitals are folded because the digest is
  // compared in lower case.
  const auto expected = asciiLowercased(trimWhitespaceAndNewlines(expectedSHA256.value_or("")));
  // Judged by the response's address when there is one, not by the one asked for: an https request
  // answered from an http address counts as plain http.
  const auto finalParts = URLParts::parse(response.url.empty() ? address : response.url);
  const bool overHTTPS = finalParts && asciiLowercased(finalParts->scheme) == "https";
  // An expected hash outranks the transport. The value is set before the check has run, which
  // holds because the closure below compares the digest before it calls installLocal.
  const auto origin = !expected.empty() ? Origin::verifiedDownload
                      : overHTTPS       ? Origin::local
                                        : Origin::uncheckedPlainHTTP;
  auto install = [body = std::move(response.body), expected, origin, plugins = std::move(pluginsFolder)] {
    // The .zarnplugin ending is required, since stageSource chooses the unpacking branch by
    // extension.
    const auto file = fs::temp_directory_path() / ("ZarnPluginDownload-" + makeUUID() + ".zarnplugin");
    // Set up before the write, so a partly written file is removed too, as it is after a hash
    // mismatch or a failed install.
    struct Remover {
      fs::path file;
      ~Remover() {
        std::error_code ec;
        fs::remove(file, ec);
      }
    } remover{file};
    writeFileAtomically(file, std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
    if (!expected.empty()) {
      const auto digest = asciiLowercased(ZarnChecksum::sha256(file, 1'048'576));
      if (digest != expected) {
        throw PluginSDKError::unsafeArchive("SHA-256 mismatch for downloaded package (expected " +
                                            expected.substr(0, 12) + "\u2026, got " + digest.substr(0, 12) +
                                            "\u2026).");
      }
    }
    return installLocal(file, plugins, origin);
  };
  co_return co_await runBlocking(std::move(install));
}

// Returns the path actually written, which can differ from the one passed in: "backup" becomes
// "backup.zarnplugin", while "backup.zip" is kept.
fs::path PluginPackageManager::exportPlugin(const fs::path& folderURL, const ExternalPluginManifest&,
                                            const fs::path& to) {
  const auto archive = hasArchiveExtension(to) ? to : fs::path(to.string() + ".zarnplugin");
  std::error_code ec;
  // An archive already there is replaced by the rename at the end, so a failed pack keeps it.
  if (archive.has_parent_path()) createDirectories(archive.parent_path());
  // The archive is looked up as well as the return value, so a path is handed back only when a
  // file is there.
  if (!PluginBundleSafety::writeFolderArchive(folderPath(folderURL), archive) || !fs::exists(archive, ec)) {
    throw PluginSDKError::installFailed("Failed to package .zarnplugin archive.");
  }
  return archive;
}

// Deletes one installed plug-in, or throws: for a path that is not a direct child of the plug-ins
// folder, for a missing target, and when something is left afterwards.
void PluginPackageManager::uninstallPlugin(const fs::path& folderURL, const fs::path& pluginsFolder) {
  const auto refuse = [] {
    return PluginSDKError::unsafeArchive("Refusing to delete path outside ZarnTorrent plugins directory.");
  };
  // The target's own last component is not resolved: a link there is what goes.
  auto target = fs::absolute(folderURL);
  // "plugins/foo/" has an empty last component; dropping it makes "foo" the name to delete.
  if (!target.has_filename()) target = target.parent_path();
  const auto name = target.filename().string();
  if (name.empty() || name == "." || name == "..") throw refuse();
  std::error_code ec;
  // Links are resolved in both parents before they are compared, so the same folder reached by two
  // routes still matches.
  const auto plugins = folderPath(fs::weakly_canonical(pluginsFolder, ec));
  if (ec) throw refuse();
  // Only a direct child: never the plug-ins folder itself, nothing deeper.
  const auto parent = folderPath(fs::weakly_canonical(target.parent_path(), ec));
  // With plug-ins in /p, the target /p/foo passes. /p itself has the parent / and /p/foo/lib has
  // the parent /p/foo, so both are refused.
  if (ec || parent != plugins) throw refuse();
  FileDescriptor parentFd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parentFd) throw std::system_error(errno, std::generic_category(), parent.string());
  struct stat st {};
  // A missing entry is reported here as a system error, so removing the same plug-in twice fails
  // the second time.
  if (::fstatat(parentFd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    throw std::system_error(errno, std::generic_category(), target.string());
  }
  NoFollowTree::removeTreeAt(parentFd.get(), name);
  // The entry is looked up again to confirm the removal; if the name still exists, the caller gets
  // an error rather than a silent partial delete.
  if (::fstatat(parentFd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    throw std::system_error(std::make_error_code(std::errc::directory_not_empty), target.string());
  }
}

// A quick test that reads the entry list and unpacks nothing. True does not mean the package will
// install, as the manifest is not read here.
bool PluginPackageManager::isZipContainingPluginManifest(const fs::path& file) noexcept {
  if (!hasArchiveExtension(file)) return false;
  try {
    return PluginBundleSafety::listsPluginManifest(PluginBundleSafety::listArchiveEntries(file));
  } catch (...) {
    return false;
  }
}

}  // namespace zarn

ZARN_GCC12_FALSE_REPORT_END
