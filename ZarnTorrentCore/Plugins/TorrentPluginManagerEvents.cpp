// The plug-in manager's torrent events and plug-in tests.
#include <cstdio>

#include "ZarnKit/Formatting/ZarnByteFormatter.h"
#include "ZarnKit/Foundation/DecimalParsing.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Platform/ZarnBinaryLocator.h"
#include "ZarnKit/Runtime/BlockingPool.h"
#include "ZarnTorrentCore/Network/LocalServiceGuard.h"
#include "ZarnTorrentCore/Plugins/ArchiveAutoExtraction.h"
#include "ZarnTorrentCore/Plugins/PluginNotifiers.h"
#include "ZarnTorrentCore/Plugins/PluginScriptRunner.h"
#include "ZarnTorrentCore/Plugins/TorrentPluginManager.h"
#include "ZarnTorrentCore/Search/DynamicSearchEngine.h"
#include "ZarnTorrentCore/Search/TorrentDiscoveryService.h"

namespace zarn {

namespace {

using EventKind = TorrentPluginEvent::Kind;

// These two ids choose the code path in both dispatchEvent and testBuiltInPlugin, and they are
// also the keys for enabled state, values and secrets in state_, so changing one detaches the
// settings stored under it.
constexpr const char* kUnarchiveID = "auto-unarchive";
constexpr const char* kWebhookID = "webhook-notifier";
constexpr const char* kDot = " \u00B7 ";
constexpr const char* kExitIPPrefix = " \u00B7 Exit IP: ";
// Passed as the result limit to the built-in searches that run through runLiveSearchProbe;
// external search plug-ins are probed with the larger limit below.
constexpr std::int64_t kBuiltInProbeLimit = 5;
constexpr std::int64_t kExternalProbeLimit = 10;

// Text that does not parse as a 16-bit unsigned number gives the fallback instead of an error, so
// a mistyped port still leads to a probe: with a fallback of 9050, "abc" yields 9050 and "9150"
// yields 9150.
std::uint16_t portValue(const std::string& text, std::uint16_t fallback) {
  return parseDecimalInteger<std::uint16_t>(text).value_or(fallback);
}

// The stored-value lookup returns an empty string for a blank username, while the proxy
// configuration takes an optional; this turns blank into "no username" rather than a username of
// zero length.
std::optional<std::string> absentWhenEmpty(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

// Rounds to two decimals, so 1.256 becomes "1.26" and 2 becomes "2.00". snprintf is bounded by the
// buffer size, so an enormous ratio is cut short rather than written past the end.
std::string ratioText(double ratio) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2f", ratio);
  return buffer;
}

// A missing address leaves the summary untouched, so callers can pass the lookup result straight
// through and a failed lookup never changes the wording of the verdict.
std::string withExitIP(std::string summary, const std::optional<std::string>& ip) {
  if (ip) summary += kExitIPPrefix + *ip;
  return summary;
}

// The declared tracker URLs that a client can announce to.
PluginTestResult checkTrackerList(const std::optional<std::vector<std::string>>& declared) {
  static const std::set<std::string> schemes{"udp", "http", "https", "wss", "ws"};
  // An absent list is treated like an empty one; both end with zero kept entries and therefore a
  // failed test.
  const auto trackers = declared.value_or(std::vector<std::string>{});
  std::size_t kept = 0;
  for (const auto& tracker : trackers) {
    auto parts = URLParts::parse(tracker);
    // The scheme is lowercased first because the set holds lowercase names, so "UDP" counts as
    // "udp". Nothing is contacted: an entry passes on its form alone.
    if (parts && schemes.contains(asciiLowercased(parts->scheme))) ++kept;
  }
  // One usable entry is enough to pass. With three declared and two kept the summary starts "2/3",
  // which is how a partly bad list shows up despite the success.
  if (kept == 0) return {false, "No valid tracker URLs declared in plugin.json", std::nullopt};
  return {true, std::to_string(kept) + "/" + std::to_string(trackers.size()) + " valid tracker URL(s) ready",
          std::nullopt};
}

// The probe of one built-in archive search plug-in.
struct ArchiveProbe {
  // The strings are plain pointers that the search closure copies and uses later, so rows must
  // point at literals or other storage that lives as long as the program.
  const char* id;
  const char* name;
  const char* query;
  const char* mediaTypes;
  TorrentCategory category;
};
// testBuiltInPlugin walks this table by id; a row supplies the whole probe, so another archive
// scope needs a new row here and no new branch there. The media types are a query expression,
// hence "audio OR etree" in one string.
constexpr ArchiveProbe kArchiveProbes[] = {
    {"search-archive-movies", "Archive Movies", "space", "movies", TorrentCategory::movies},
    {"search-archive-audio", "Archive Audio", "jazz", "audio OR etree", TorrentCategory::music},
    {"search-archive-software", "Archive Software", "linux", "software", TorrentCategory::software},
    {"search-archive-texts", "Archive Books", "physics", "texts", TorrentCategory::documents},
};

// The caller passes the JSON, RSS and HTML search kinds, so the default branch stands for JSON. A
// new search kind added to that caller would silently be treated as JSON unless it gets a case
// here.
SearchProviderKind searchProviderKind(ExternalPluginKind kind) {
  switch (kind) {
    case ExternalPluginKind::rssSearch: return SearchProviderKind::rssFeed;
    case ExternalPluginKind::htmlSearch: return SearchProviderKind::htmlMagnetScraper;
    default: return SearchProviderKind::jsonAPI;
  }
}

}  // namespace

// MARK: - Events

Task<void> TorrentPluginManager::dispatchEvent(TorrentPluginEvent event) {
  return onStrand([this, event = std::move(event)]() -> Task<void> {
    try {
      // Resolved once and handed to the webhook and plug-in calls below, so one event uses the
      // same proxy throughout even if the settings change while it is being handled.
      auto proxy = co_await activeProxyConfig();
      // Extraction is awaited before the notifications, so webhooks and hook scripts start after
      // it has ended, and after the archives may have been deleted when deleteAfterExtract is on.
      if (event.kind == EventKind::torrentCompleted && state_.isEnabled(kUnarchiveID) && logger_) {
        const bool deleteAfter = isToggleOn(state_.value(kUnarchiveID, "deleteAfterExtract", "false"));
        co_await PluginExecutors::autoExtractArchives(event.savePath, event.name, event.verifiedFiles, deleteAfter,
                                                      logger_);
      }
      if (state_.isEnabled(kWebhookID)) co_await notifyBuiltInWebhook(event, proxy);
      // Fixed now: a plug-in installed meanwhile waits for the next event.
      const auto externals = state_.externalManifests;
      // The loop runs over a copy because each await lets other work change the live map, which
      // could invalidate the iteration. Whether a plug-in is enabled is still looked up at its
      // turn, so one switched off meanwhile is skipped.
      for (const auto& [id, entry] : externals) co_await notifyExternalPlugin(id, entry, event, proxy);
    } catch (const std::exception& e) {
      // The handler surrounds the whole sequence, so an exception from one step ends the event for
      // the steps after it; the next event starts again from the top.
      log(ZarnLogLevel::warn, "plugin", "Plugin event dispatch stopped: " + std::string(e.what()));
    }
  });
}

// Settings are read anew for each event. A missing URL ends the call quietly, and an event kind
// whose toggle is off, or that matches neither branch, sends nothing.
Task<void> TorrentPluginManager::notifyBuiltInWebhook(TorrentPluginEvent event,
                                                      std::optional<ActiveProxyConfig> proxy) {
  auto url = co_await secretOrValue(kWebhookID, "webhookURL", "");
  auto token = co_await loadSecret(kWebhookID, "bearerToken");
  const auto format = state_.value(kWebhookID, "format", "Discord");
  // Unset toggles mean that completed downloads are announced and added ones are not.
  const bool onAdded = isToggleOn(state_.value(kWebhookID, "onAdded", "false"));
  const bool onCompleted = isToggleOn(state_.value(kWebhookID, "onCompleted", "true"));
  if (url.empty()) co_return;
  const auto size = ZarnByteFormatter::format(event.totalBytes);
  const std::string category(rawValue(event.category));
  if (event.kind == EventKind::torrentCompleted && onCompleted) {
    // Builds a line such as "name · size · Ratio 1.50×", with the size already formatted as text.
    auto message = event.name + kDot + size + kDot + "Ratio " + ratioText(event.shareRatio) + "\u00D7";
    std::map<std::string, std::string> metadata{{"event", "completed"},
                                                {"name", event.name},
                                                {"hash", event.infoHashHex},
                                                {"path", event.savePath},
                                                {"category", category}};
    co_await PluginExecutors::sendWebhook(std::move(url), std::move(token), format, "Download Completed",
                                          std::move(message), std::move(metadata), proxy);
  } else if (event.kind == EventKind::torrentAdded && onAdded) {
    auto message = event.name + " (" + size + ")";
    // Unlike the completed message, this one carries no "path" entry, so receivers cannot count on
    // that key for added torrents.
    std::map<std::string, std::string> metadata{
        {"event", "added"}, {"name", event.name}, {"hash", event.infoHashHex}, {"category", category}};
    co_await PluginExecutors::sendWebhook(std::move(url), std::move(token), format, "Torrent Added",
                                          std::move(message), std::move(metadata), proxy);
  }
}

// The entry is taken by value and kept for the life of the coroutine, so the manifest reference
// below stays valid across awaits even if the plug-in is removed from the manager meanwhile.
Task<void> TorrentPluginManager::notifyExternalPlugin(std::string id, ExternalPluginEntry entry,
                                                      TorrentPluginEvent event,
                                                      std::optional<ActiveProxyConfig> proxy) {
  if (!state_.isEnabled(id)) co_return;
  const auto& manifest = entry.manifest;
  switch (manifest.kind) {
    case ExternalPluginKind::webhook: {
      // External webhooks stay silent for added torrents, because the text below always announces
      // a completed download; there is no toggle for this as there is in the built-in notifier.
      if (event.kind == EventKind::torrentAdded) co_return;
      // The address is looked for in three places in turn: the secret, the stored value, then the
      // manifest's endpoint. If all are empty the plug-in is skipped without an error.
      auto url = co_await secretOrValue(id, "webhookURL", manifest.endpointURL.value_or(""));
      if (url.empty()) co_return;
      auto token = co_await loadSecret(id, "bearerToken");
      const auto format = state_.value(id, "format", "JSON");
      std::map<std::string, std::string> metadata{
          {"name", event.name}, {"hash", event.infoHashHex}, {"path", event.savePath}};
      co_await PluginExecutors::sendWebhook(std::move(url), std::move(token), format,
                                            manifest.name + ": Download Completed",
                                            event.name + " (" + ZarnByteFormatter::format(event.totalBytes) + ")",
                                            std::move(metadata), proxy);
      co_return;
    }
    case ExternalPluginKind::completionHook:
    case ExternalPluginKind::scriptAutomation: {
      // Hook and automation plug-ins get no filter on the event kind here; the event is passed to
      // the script runner as it is. Secrets are loaded first so that the script hash and the plain
      // values are read after that wait and reflect the latest state.
      auto secrets = co_await resolvedSecretValues(id);
      co_await PluginScriptRunner::runEvent(manifest, entry.folderURL, trustedScriptHash(id), std::move(event),
                                            state_.resolvedNonSecretValues(id), std::move(secrets), proxy, logger_);
      co_return;
    }
    default: co_return;
  }
}

// An empty secret counts as missing, so blanking the secret field makes the stored value take
// effect again instead of hiding it behind an empty string.
Task<std::string> TorrentPluginManager::secretOrValue(std::string id, std::string fieldID, std::string fallback) {
  auto secret = co_await loadSecret(id, fieldID);
  if (secret && !secret->empty()) co_return *secret;
  co_return state_.value(id, fieldID, fallback);
}

// Empty both when the plug-in was never configured and when its configuration holds no approved
// hash; callers pass this on to the script runner without telling the two apart.
std::optional<std::string> TorrentPluginManager::trustedScriptHash(const std::string& id) const {
  auto it = state_.persistedConfigs.find(id);
  if (it == state_.persistedConfigs.end()) return std::nullopt;
  return it->second.trustedScriptSHA256;
}

// MARK: - Tests

Task<PluginTestResult> TorrentPluginManager::testPlugin(std::string id) {
  return onStrand([this, id = std::move(id)]() -> Task<PluginTestResult> {
    PluginTestResult result;
    try {
      auto proxy = co_await activeProxyConfig();
      // An empty optional means "not a probed built-in" and sends the search on to the external
      // plug-ins, whereas a failed built-in probe comes back as a filled result and stops here.
      auto builtIn = co_await testBuiltInPlugin(id, proxy);
      if (builtIn) {
        result = std::move(*builtIn);
      } else if (auto it = state_.externalManifests.find(id); it != state_.externalManifests.end()) {
        // Copied out of the map before the next await, since a rescan or uninstall during the test
        // could invalidate the iterator.
        auto entry = it->second;
        result = co_await testExternalPlugin(id, std::move(entry.manifest), std::move(entry.folderURL), proxy);
      } else {
        result = {false, "Plugin not found", std::nullopt};
      }
    } catch (const std::exception& e) {
      result = {false, e.what(), std::nullopt};
    }
    // Reached on all outcomes, including a caught exception and an unknown id, so the latest
    // attempt replaces the earlier result for that id.
    state_.lastTestResults[id] = result;
    co_return result;
  });
}

Task<std::map<std::string, PluginTestResult>> TorrentPluginManager::lastTestResults() {
  return onStrand([this]() -> Task<std::map<std::string, PluginTestResult>> { co_return state_.lastTestResults; });
}

// Compares the id with each known plug-in in turn and builds the probe from the currently stored
// values and secrets. The given proxy carries the requests of the search, indexer, webhook and VPN
// probes; the tunnel and Tor probes build their own from the plug-in being tested.
Task<std::optional<PluginTestResult>> TorrentPluginManager::testBuiltInPlugin(std::string id,
                                                                             std::optional<ActiveProxyConfig> proxy) {
  if (id == kTunnelPluginID) {
    // Any protocol text containing "HTTP", in any letter case, selects HTTP CONNECT and everything
    // else falls back to SOCKS5: "http connect" gives the former, an unset value the latter.
    const bool http = asciiUppercased(state_.value(id, "protocol", "SOCKS5")).find("HTTP") != std::string::npos;
    auto host = state_.value(id, "host", "127.0.0.1");
    const auto port = portValue(state_.value(id, "port", "1080"), 1080);
    auto username = absentWhenEmpty(state_.value(id, "username", ""));
    auto password = co_await loadSecret(id, "password");
    ActiveProxyConfig config(id, http ? "HTTP CONNECT" : "SOCKS5",
                             http ? ProxyProtocolKind::httpConnect : ProxyProtocolKind::socks5, std::move(host), port,
                             std::move(username), std::move(password), true, true, true);
    co_return co_await runProxyProbe(std::move(config));
  }
  if (id == kTorPluginID) co_return co_await testTorProxy(id);
  if (id == kVPNShieldPluginID) co_return co_await testVPNShield(proxy);
  const auto sources = probeOptions_.publicSources;
  for (const auto& probe : kArchiveProbes) {
    if (id != probe.id) continue;
    // The closure captures copies, not references, because the search starts later inside
    // runLiveSearchProbe.
    SearchProbeWork work = [probe, proxy, sources] {
      return SearchPluginExecutors::searchArchiveScoped(probe.query, probe.mediaTypes, probe.category, "probe",
                                                        probe.name, kBuiltInProbeLimit, proxy, sources);
    };
    co_return co_await runLiveSearchProbe(probe.name, std::move(work));
  }
  using PublicSearch = Task<std::vector<DiscoverTorrentItem>> (*)(std::string, std::int64_t,
                                                                  std::optional<ActiveProxyConfig>,
                                                                  SearchPluginExecutors::PublicSources);
  // These searches share one signature, so a function pointer per row can replace a branch per
  // plug-in. A search with other parameters, such as the Kiwix one below, needs its own branch.
  struct FeedProbe {
    const char* id;
    const char* name;
    const char* query;
    PublicSearch search;
  };
  static const FeedProbe feedProbes[] = {
      {"search-distrowatch", "DistroWatch", "iso", &SearchPluginExecutors::searchDistroWatch},
      {"search-academic-torrents", "Academic Torrents", "dataset", &SearchPluginExecutors::searchAcademicTorrents},
      {"search-official-linux-mirrors", "Linux Mirrors", "ubuntu", &SearchPluginExecutors::searchOfficialLinuxMirrors},
  };
  for (const auto& probe : feedProbes) {
    if (id != probe.id) continue;
    SearchProbeWork work = [probe, proxy, sources] { return probe.search(probe.query, kBuiltInProbeLimit, proxy, sources); };
    co_return co_await runLiveSearchProbe(probe.name, std::move(work));
  }
  if (id == "search-kiwix-library") {
    SearchProbeWork work = [proxy, url = searchEndpoints_.kiwixCatalogURL] {
      return SearchPluginExecutors::searchKiwix("wikipedia", kBuiltInProbeLimit, proxy, url);
    };
    co_return co_await runLiveSearchProbe("Kiwix Library", std::move(work));
  }
  if (id == "search-prowlarr") {
    auto baseURL = state_.value(id, "baseURL", "http://127.0.0.1:9696");
    auto apiKey = co_await loadSecret(id, "apiKey");
    // A missing key is passed on as an empty string, so the outcome is left to the service test
    // rather than decided here.
    co_return co_await SearchPluginExecutors::testProwlarr(std::move(baseURL), apiKey.value_or(""), proxy);
  }
  if (id == "search-jackett") {
    // The stored value is a base address; the helper derives the endpoint to test from it. The
    // generic torznab-indexer branch further down instead uses its stored endpoint as it stands.
    auto endpoint = SearchPluginExecutors::jackettAllEndpoint(state_.value(id, "baseURL", "http://127.0.0.1:9117"));
    auto apiKey = co_await loadSecret(id, "apiKey");
    co_return co_await PluginExecutors::testTorznabEndpoint(std::move(endpoint), apiKey.value_or(""), proxy);
  }
  if (id == "search-bitmagnet") {
    auto endpoint = SearchPluginExecutors::bitmagnetEndpoint(state_.value(id, "baseURL", "http://127.0.0.1:3333"));
    co_return co_await PluginExecutors::testTorznabEndpoint(std::move(endpoint), "", proxy);
  }
  if (id == "torznab-indexer") {
    auto endpoint = state_.value(id, "endpointURL", "");
    auto apiKey = co_await loadSecret(id, "apiKey");
    co_return co_await PluginExecutors::testTorznabEndpoint(std::move(endpoint), apiKey.value_or(""), proxy);
  }
  if (id == kUnarchiveID) {
    // Reports readiness without opening an archive, so success says nothing about a particular
    // download or folder.
    co_return PluginTestResult{true, "Ready: built-in extractor (" + PluginExecutors::supportedArchiveSuffixList() + ")",
                               std::nullopt};
  }
  // Delivers a real message to the configured address. The onAdded and onCompleted toggles are not
  // consulted, so the test sends even when both are off.
  if (id == kWebhookID) {
    auto url = co_await secretOrValue(id, "webhookURL", "");
    auto token = co_await loadSecret(id, "bearerToken");
    auto format = state_.value(id, "format", "Discord");
    std::map<std::string, std::string> metadata{{"event", "test"}};
    co_return co_await PluginExecutors::sendWebhook(std::move(url), std::move(token), std::move(format),
                                                    "ZarnTorrent Test Ping",
                                                    "Plugin webhook connection verified successfully.",
                                                    std::move(metadata), proxy);
  }
  // Also reached by a built-in id with no branch above; testPlugin then reports it as not found
  // unless an external plug-in has that id.
  co_return std::nullopt;
}

Task<PluginTestResult> TorrentPluginManager::testTorProxy(std::string id) {
  auto host = state_.value(id, "host", "127.0.0.1");
  const auto port = portValue(state_.value(id, "port", "9050"), 9050);
  // The host is copied rather than moved because the failure message below still needs it.
  ActiveProxyConfig config(id, "Tor", ProxyProtocolKind::socks5, host, port, std::nullopt, std::nullopt, true, true,
                           true);
  auto probe = co_await ProxyTunnelTransport::probeProxy(std::move(config), probeOptions_.proxyProbeTarget);
  if (probe.ok) {
    co_return PluginTestResult{true, "Tor SOCKS5 OK (" + std::to_string(probe.latencyMs) + " ms)", probe.latencyMs};
  }
  co_return PluginTestResult{
      false, "Tor unreachable on " + host + ":" + std::to_string(port) + " \u2014 start Tor/Tor Browser first", 0};
}

Task<PluginTestResult> TorrentPluginManager::testVPNShield(std::optional<ActiveProxyConfig> proxy) {
  // The closure holds its own copy of the function, so the code running on the blocking pool does
  // not touch the manager's members from outside the strand.
  auto interfacesOf = activeInterfaces_;
  auto listInterfaces = [interfacesOf] { return interfacesOf(); };
  auto interfaces = co_await runBlocking(std::move(listInterfaces));
  // Drops ordinary interfaces, so from here on a non-empty list by itself means that a tunnel is
  // up.
  std::erase_if(interfaces, [](const NetworkInterfaceInfo& info) { return !info.isVPN; });
  auto services = co_await PluginExecutors::listMacOSVPNServices(logger_, probeOptions_.vpnTool);
  auto exit = co_await PluginExecutors::fetchPublicExitIP(proxy, probeOptions_.exitIPServiceURL);
  // Stored only when the lookup found an address; a failed lookup keeps the previous one, which
  // may then be older than this test.
  if (exit.ip) state_.lastDetectedExitIP = exit.ip;
  // A live tunnel interface outranks the service list: the first one decides the result, and the
  // services are examined just when no tunnel was found.
  if (!interfaces.empty()) {
    const auto& tunnel = interfaces.front();
    co_return PluginTestResult{
        true, withExitIP("Active VPN Tunnel: " + tunnel.name + " (" + tunnel.ipv4Address + ")", exit.ip),
        exit.latencyMs};
  }
  for (const auto& service : services) {
    if (service.isConnected) {
      co_return PluginTestResult{true, withExitIP("Connected Linux VPN: " + service.name, exit.ip), exit.latencyMs};
    }
  }
  // Reaching this point means no tunnel and no connected service, so the count covers services
  // that are configured but idle: two of them give "(2 configured Linux VPNs)". The exit address
  // is still appended when known.
  co_return PluginTestResult{false,
                             withExitIP("No active VPN interface detected (" + std::to_string(services.size()) +
                                            " configured Linux VPNs)",
                                        exit.ip),
                             std::nullopt};
}

// Judges a search by whether it completes, not by what it finds: zero rows still pass as "0
// result(s)", while an exception becomes a failed result with its text as the summary and no
// latency.
Task<PluginTestResult> TorrentPluginManager::runLiveSearchProbe(std::string name, SearchProbeWork work) {
  const auto start = std::chrono::steady_clock::now();
  std::string failure;
  try {
    auto rows = co_await work();
    // Taken straight after the search returns, so building the summary is not part of the measured
    // time.
    const auto ms = PluginExecutors::elapsedMs(start);
    co_return PluginTestResult{
        true, name + ": " + std::to_string(rows.size()) + " result(s) (" + std::to_string(ms) + " ms)", ms};
  } catch (const std::exception& e) {
    failure = e.what();
  }
  co_return PluginTestResult{false, std::move(failure), std::nullopt};
}

Task<PluginTestResult> TorrentPluginManager::runProxyProbe(ActiveProxyConfig proxy) {
  auto probe = co_await ProxyTunnelTransport::probeProxy(proxy, probeOptions_.proxyProbeTarget);
  if (!probe.ok) co_return PluginTestResult{false, probe.message, std::nullopt};
  // Looked up through the proxy just probed, which is why an unreachable proxy returns earlier. A
  // failed lookup merely leaves the address out; the test still passes, and the latency reported
  // is that of the probe, not of this request.
  auto exit = co_await PluginExecutors::fetchPublicExitIP(proxy, probeOptions_.exitIPServiceURL);
  if (exit.ip) state_.lastDetectedExitIP = exit.ip;
  co_return PluginTestResult{true, withExitIP(probe.message, exit.ip), probe.latencyMs};
}

// Dispatches on the manifest's kind. Stored settings come before the manifest's endpoint, which
// serves plug-ins the user has not configured yet.
Task<PluginTestResult> TorrentPluginManager::testExternalPlugin(std::string id, ExternalPluginManifest manifest,
                                                                std::filesystem::path folderURL,
                                                                std::optional<ActiveProxyConfig> proxy) {
  switch (manifest.kind) {
    case ExternalPluginKind::socks5Proxy:
    case ExternalPluginKind::httpProxy: {
      const bool http = manifest.kind == ExternalPluginKind::httpProxy;
      auto host = state_.value(id, "host", "127.0.0.1");
      const auto port = portValue(state_.value(id, "port", http ? "8080" : "1080"), 1080);
      auto username = absentWhenEmpty(state_.value(id, "username", ""));
      auto password = co_await loadSecret(id, "password");
      ActiveProxyConfig config(id, manifest.name, http ? ProxyProtocolKind::httpConnect : ProxyProtocolKind::socks5,
                               std::move(host), port, std::move(username), std::move(password), true, true, true);
      co_return co_await runProxyProbe(std::move(config));
    }
    case ExternalPluginKind::torznabSearch: {
      auto endpoint = state_.value(id, "endpointURL", manifest.endpointURL.value_or(""));
      auto apiKey = co_await loadSecret(id, "apiKey");
      co_return co_await PluginExecutors::testTorznabEndpoint(std::move(endpoint), apiKey.value_or(""), proxy);
    }
    case ExternalPluginKind::jsonSearch:
    case ExternalPluginKind::rssSearch:
    case ExternalPluginKind::htmlSearch: {
      auto apiKey = co_await loadSecret(id, "apiKey");
      DynamicSearchProvider provider;
      // The prefix sets the provider's id apart from the bare plug-in id: "demo" becomes
      // "plugin-demo".
      provider.id = "plugin-" + id;
      provider.name = manifest.name;
      provider.kind = searchProviderKind(manifest.kind);
      provider.endpointTemplate = state_.value(id, "endpointURL", manifest.endpointURL.value_or(""));
      // Set regardless of the plug-in's own switch, because a test must also work for a plug-in
      // that is turned off.
      provider.isEnabled = true;
      provider.defaultCategory = manifest.defaultCategory.value_or(TorrentCategory::general);
      provider.jsonMapping = manifest.jsonMapping;
      // Derived from the same load that supplies the key to the search below, so the flag and the
      // key cannot disagree.
      provider.hasAPIKeySecret = apiKey.has_value();
      SearchProbeWork work = [provider, apiKey, proxy] {
        return DynamicSearchEngine::executeProvider(provider, "ubuntu", std::nullopt, kExternalProbeLimit, apiKey,
                                                    proxy, TorrentDiscoveryService::curatedCatalog());
      };
      co_return co_await runLiveSearchProbe(manifest.name, std::move(work));
    }
    case ExternalPluginKind::scriptSearch:
    case ExternalPluginKind::completionHook:
    case ExternalPluginKind::scriptAutomation: {
      auto secrets = co_await resolvedSecretValues(id);
      // The approved hash goes along with the test just as it does for a real event, and like the
      // plain values it is read after the secrets have loaded.
      co_return co_await PluginScriptRunner::runTest(std::move(manifest), std::move(folderURL), trustedScriptHash(id),
                                                     state_.resolvedNonSecretValues(id), std::move(secrets), proxy);
    }
    case ExternalPluginKind::webhook: {
      auto url = co_await secretOrValue(id, "webhookURL", manifest.endpointURL.value_or(""));
      auto token = co_await loadSecret(id, "bearerToken");
      auto format = state_.value(id, "format", "JSON");
      std::map<std::string, std::string> metadata{{"event", "test"}, {"pluginId", id}};
      co_return co_await PluginExecutors::sendWebhook(std::move(url), std::move(token), std::move(format),
                                                      manifest.name + ": Test Ping",
                                                      "ZarnTorrent external webhook plugin verified.",
                                                      std::move(metadata), proxy);
    }
    case ExternalPluginKind::trackerList: co_return checkTrackerList(manifest.trackers);
  }
  // Kinds without a case above end here as a failed result, so a newly added kind cannot pass its
  // test before it has a probe.
  co_return PluginTestResult{false, "Plugin not found", std::nullopt};
}

}  // namespace zarn
