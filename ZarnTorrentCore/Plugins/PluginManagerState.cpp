/*
 * Answers questions about the plug-ins from saved configurations, external manifests, the built-in
 * catalogue and the last test results, and applies the few changes made to them. Nearly everything
 * rests on two lookups, isEnabled and value, which prefer what was saved over what a plug-in
 * declares. Secret values are not looked up in the state: callers pass them in, keyed by the
 * account strings built here, and applyConfigUpdate hands new ones back for storing. The proxy
 * choice and the health shown in the snapshots share the same endpoint helpers, so both judge an
 * address alike. Nothing here locks, so callers must keep changes and reads apart.
 */
#include "ZarnTorrentCore/Plugins/PluginManagerState.h"

#include <algorithm>

#include "ZarnKit/Foundation/DecimalParsing.h"
#include "ZarnKit/Foundation/Unicode.h"

namespace zarn {

namespace {

// An enabled proxy without an address still blocks traffic; its health says why.
constexpr const char* kProxyFailsClosed = "Proxy host or port missing — traffic blocked";

bool isProxyKind(ExternalPluginKind kind) {
  return kind == ExternalPluginKind::socks5Proxy || kind == ExternalPluginKind::httpProxy;
}

// Text that does not parse gives the fallback, but a zero that parses is kept, and ProxyEndpoint
// then counts it as a missing port.
std::uint16_t parsePort(const std::string& text, std::uint16_t fallback) {
  return parseDecimalInteger<std::uint16_t>(text).value_or(fallback);
}

struct ProxyEndpoint {
  std::string host;
  std::uint16_t port = 0;
  // Callers only use this to report the problem. activeProxyConfig does not ask it and hands out
  // the endpoint as it is.
  [[nodiscard]] bool failsClosed() const { return host.empty() || port == 0; }
};

// The literals given to value matter only when nothing is saved and the catalogue declares no such
// field. A saved empty host therefore stays empty and fails closed instead of turning into
// 127.0.0.1.
ProxyEndpoint torEndpoint(const PluginManagerState& s) {
  return {s.value(kTorPluginID, "host", "127.0.0.1"), parsePort(s.value(kTorPluginID, "port", "9050"), 9050)};
}

ProxyEndpoint tunnelEndpoint(const PluginManagerState& s) {
  return {s.value(kTunnelPluginID, "host", "127.0.0.1"), parsePort(s.value(kTunnelPluginID, "port", "1080"), 1080)};
}

// The kind picks the port used when none is saved or declared: 8080 for an HTTP proxy, 1080 for
// SOCKS5.
ProxyEndpoint externalProxyEndpoint(const PluginManagerState& s, const std::string& id, ExternalPluginKind kind) {
  const char* defaultPort = kind == ExternalPluginKind::httpProxy ? "8080" : "1080";
  return {s.value(id, "host", "127.0.0.1"), parsePort(s.value(id, "port", defaultPort), 1080)};
}

// An empty stored secret counts as not set, so clearing a password by storing an empty string has
// the same effect as having no entry.
std::optional<std::string> secretOf(const PluginSecretValues& secrets, const std::string& account) {
  auto it = secrets.find(account);
  if (it == secrets.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

struct FieldState {
  std::map<std::string, std::string> values;
  std::set<std::string> setSecrets;
};

// Splits a plug-in's declared fields in two: plain fields get the saved value or their default,
// while a secret field only adds its id to setSecrets when a non-empty secret exists. The secret
// itself never enters the result, which is what lets snapshots copy it out whole.
FieldState collectFieldState(const std::string& id, const std::vector<PluginConfigField>& fields,
                             const PersistedPluginConfig& cfg, const PluginSecretValues& secrets) {
  FieldState state;
  for (const auto& field : fields) {
    if (field.kind == PluginFieldKind::secret) {
      if (secretOf(secrets, pluginSecretAccount(id, field.id))) state.setSecrets.insert(field.id);
      continue;
    }
    auto stored = cfg.values.find(field.id);
    state.values[field.id] = stored != cfg.values.end() ? stored->second : field.defaultValue;
  }
  return state;
}

std::string valueOr(const std::map<std::string, std::string>& values, const std::string& key, const char* fallback) {
  auto it = values.find(key);
  return it != values.end() ? it->second : fallback;
}

std::string_view symbolForCategory(TorrentPluginCategory category) {
  switch (category) {
    case TorrentPluginCategory::vpn: return "lock.shield.fill";
    case TorrentPluginCategory::proxy: return "network.badge.shield.half.filled";
    case TorrentPluginCategory::search: return "magnifyingglass.circle.fill";
    case TorrentPluginCategory::tracker: return "antenna.radiowaves.left.and.right";
    case TorrentPluginCategory::automation: return "gearshape.2.fill";
  }
  // Reached only for a category value outside the cases above, since the switch has no default
  // branch.
  return "magnifyingglass.circle.fill";
}

// Nothing is returned for a plug-in that was never tested, or whose result applyPostInstallState
// erased, so the caller goes on to its own default health.
std::optional<PluginHealthState> testedHealth(const PluginManagerState& s, const std::string& id) {
  auto it = s.lastTestResults.find(id);
  if (it == s.lastTestResults.end()) return std::nullopt;
  return it->second.success ? PluginHealthState::active(it->second.summary)
                            : PluginHealthState::error(it->second.summary);
}

std::optional<std::string> testedMessage(const PluginManagerState& s, const std::string& id) {
  auto it = s.lastTestResults.find(id);
  if (it == s.lastTestResults.end()) return std::nullopt;
  return it->second.summary;
}

}  // namespace

// Joins the two ids with a colon, so field "password" of plug-in "demo" becomes "demo:password".
// Lookups and the map returned by applyConfigUpdate both use this form; changing it would cut
// existing stored secrets off from their fields.
std::string pluginSecretAccount(std::string_view pluginID, std::string_view fieldID) {
  std::string account(pluginID);
  account += ':';
  account += fieldID;
  return account;
}

// Letter case is ignored but spaces are not trimmed here, and anything else is off: "YES" is on,
// while "on" and an empty string are off.
bool isToggleOn(std::string_view value) {
  auto lower = asciiLowercased(value);
  return lower == "true" || lower == "1" || lower == "yes";
}

// The returned text is the trimmed one, not the original.
std::optional<std::string> nilIfEmpty(std::string_view text) {
  auto trimmed = trimWhitespaceAndNewlines(text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// A saved entry decides alone, whatever the defaults say. Without one, a built-in plug-in follows
// its catalogue default, but only while enableDefaultSearchPlugins is set, and an external plug-in
// is off.
bool PluginManagerState::isEnabled(const std::string& id) const {
  if (auto it = persistedConfigs.find(id); it != persistedConfigs.end()) return it->second.isEnabled;
  if (!enableDefaultSearchPlugins) return false;
  auto builtIn = BuiltInPluginCatalog::find(id);
  return builtIn && builtIn->defaultEnabled;
}

// The catalogue is asked first, so a manifest using a built-in id cannot replace that plug-in's
// fields. An unknown id gives an empty list.
std::vector<PluginConfigField> PluginManagerState::fieldsForPlugin(const std::string& id) const {
  if (auto builtIn = BuiltInPluginCatalog::find(id)) return builtIn->fields;
  if (auto it = externalManifests.find(id); it != externalManifests.end())
    return it->second.manifest.configFields.value_or(std::vector<PluginConfigField>{});
  return {};
}

// Looks in three places in turn: the saved value, the declared field's default, then the caller's
// fallback. A saved or declared empty string ends the search, so the fallback stands only for a
// field that is neither saved nor declared.
std::string PluginManagerState::value(const std::string& id, const std::string& fieldID,
                                      const std::string& fallback) const {
  if (auto it = persistedConfigs.find(id); it != persistedConfigs.end()) {
    if (auto v = it->second.values.find(fieldID); v != it->second.values.end()) return v->second;
  }
  for (const auto& field : fieldsForPlugin(id)) {
    if (field.id == fieldID) return field.defaultValue;
  }
  return fallback;
}

std::map<std::string, std::string> PluginManagerState::resolvedNonSecretValues(const std::string& id) const {
  static const PersistedPluginConfig kNone;
  auto it = persistedConfigs.find(id);
  const auto& cfg = it != persistedConfigs.end() ? it->second : kNone;
  // No secrets are needed because only the values half of the result is used; secret fields are
  // skipped there.
  auto result = collectFieldState(id, fieldsForPlugin(id), cfg, {}).values;
  // Adds saved keys that no field declares. try_emplace leaves the values already collected from
  // the declared fields as they are.
  for (const auto& [key, stored] : cfg.values) result.try_emplace(key, stored);
  return result;
}

// The result is keyed by field id rather than by account, and a secret that is missing or empty
// has no key at all.
std::map<std::string, std::string> PluginManagerState::resolvedSecretValues(const std::string& id,
                                                                            const PluginSecretValues& secrets) const {
  std::map<std::string, std::string> result;
  for (const auto& field : fieldsForPlugin(id)) {
    if (field.kind != PluginFieldKind::secret) continue;
    if (auto secret = secretOf(secrets, pluginSecretAccount(id, field.id))) result[field.id] = *secret;
  }
  return result;
}

std::vector<std::string> PluginManagerState::secretAccounts(const std::string& id) const {
  std::vector<std::string> accounts;
  for (const auto& field : fieldsForPlugin(id)) {
    if (field.kind == PluginFieldKind::secret) accounts.push_back(pluginSecretAccount(id, field.id));
  }
  return accounts;
}

// Gathers the accounts of disabled plug-ins as well, since no enabled check is made.
std::vector<std::string> PluginManagerState::allSecretAccounts() const {
  std::vector<std::string> accounts;
  auto add = [&](const std::string& id) {
    auto more = secretAccounts(id);
    accounts.insert(accounts.end(), more.begin(), more.end());
  };
  for (const auto& builtIn : BuiltInPluginCatalog::allSpecs()) add(builtIn.id);
  for (const auto& [id, entry] : externalManifests) add(id);
  return accounts;
}

std::int64_t PluginManagerState::activePluginsCount() const {
  std::int64_t count = 0;
  for (const auto& builtIn : BuiltInPluginCatalog::allSpecs()) count += isEnabled(builtIn.id) ? 1 : 0;
  for (const auto& [id, entry] : externalManifests) count += isEnabled(id) ? 1 : 0;
  return count;
}

bool PluginManagerState::isProxyPlugin(const std::string& id) const {
  if (id == kTunnelPluginID || id == kTorPluginID) return true;
  auto it = externalManifests.find(id);
  return it != externalManifests.end() && isProxyKind(it->second.manifest.kind);
}

// setPluginEnabled walks this list to switch the others off, so a new kind of proxy must be known
// both here and in isProxyPlugin for the exclusion to work in both directions.
std::vector<std::string> PluginManagerState::allProxyPluginIDs() const {
  std::vector<std::string> ids{kTunnelPluginID, kTorPluginID};
  for (const auto& [id, entry] : externalManifests) {
    if (isProxyKind(entry.manifest.kind)) ids.push_back(id);
  }
  return ids;
}

// Names the password accounts that activeProxyConfig reads, whether or not a manifest declares
// such a field. Tor is left out because its configuration carries no credentials. A further secret
// used there must be added here too.
std::vector<std::string> PluginManagerState::proxySecretAccounts() const {
  std::vector<std::string> accounts{pluginSecretAccount(kTunnelPluginID, "password")};
  for (const auto& [id, entry] : externalManifests) {
    if (isProxyKind(entry.manifest.kind)) accounts.push_back(pluginSecretAccount(id, "password"));
  }
  return accounts;
}

// Picks one proxy by fixed precedence: Tor, then the tunnel, then the first enabled external proxy
// in the iteration order of externalManifests. With both Tor and the tunnel enabled, Tor is
// returned and the tunnel's settings are not read. Nothing is returned only when no proxy plug-in
// is enabled; a missing address still yields a configuration.
std::optional<ActiveProxyConfig> PluginManagerState::activeProxyConfig(const PluginSecretValues& secrets) const {
  if (isEnabled(kTorPluginID)) {
    auto endpoint = torEndpoint(*this);
    return ActiveProxyConfig(kTorPluginID, "Tor :" + std::to_string(endpoint.port), ProxyProtocolKind::socks5,
                             endpoint.host, endpoint.port, std::nullopt, std::nullopt, true, true,
                             isToggleOn(value(kTorPluginID, "strictNoUDP", "true")));
  }
  if (isEnabled(kTunnelPluginID)) {
    // Any protocol text containing "HTTP" in any letter case selects HTTP CONNECT, so "http
    // connect" does; other text means SOCKS5.
    const bool http = asciiUppercased(value(kTunnelPluginID, "protocol", "SOCKS5")).find("HTTP") != std::string::npos;
    // Without a usable address the tunnel still stands, so traffic fails instead
    // of leaving directly; no other proxy plug-in is consulted.
    auto endpoint = tunnelEndpoint(*this);
    auto username = value(kTunnelPluginID, "username", "");
    return ActiveProxyConfig(
        kTunnelPluginID, std::string(http ? "HTTP CONNECT" : "SOCKS5") + " :" + std::to_string(endpoint.port),
        http ? ProxyProtocolKind::httpConnect : ProxyProtocolKind::socks5, endpoint.host, endpoint.port,
        username.empty() ? std::nullopt : std::optional(username),
        secretOf(secrets, pluginSecretAccount(kTunnelPluginID, "password")),
        isToggleOn(value(kTunnelPluginID, "routePeers", "true")), isToggleOn(value(kTunnelPluginID, "routeTrackers", "true")),
        isToggleOn(value(kTunnelPluginID, "strictNoUDP", "true")));
  }
  for (const auto& [id, entry] : externalManifests) {
    const auto kind = entry.manifest.kind;
    // The first match returns at once, so later enabled proxies are not looked at, even if this
    // one has no usable address.
    if (!isProxyKind(kind) || !isEnabled(id)) continue;
    auto endpoint = externalProxyEndpoint(*this, id, kind);
    return ActiveProxyConfig(
        id, entry.manifest.name + " :" + std::to_string(endpoint.port),
        kind == ExternalPluginKind::httpProxy ? ProxyProtocolKind::httpConnect : ProxyProtocolKind::socks5,
        endpoint.host, endpoint.port, nilIfEmpty(value(id, "username", "")),
        secretOf(secrets, pluginSecretAccount(id, "password")), true, true,
        isToggleOn(value(id, "strictNoUDP", "true")));
  }
  return std::nullopt;
}

// A named interface is returned as written, without checking that it is among the active ones. A
// blank name or "auto" in any case leaves the choice to autoBindVPN, which takes the first active
// interface marked as a VPN. With a name of "tun0" and only "eth0" active, the answer is still
// "tun0".
std::optional<std::string> PluginManagerState::vpnShieldRecommendedInterface(
    const std::vector<NetworkInterfaceInfo>& activeInterfaces) const {
  if (!isEnabled(kVPNShieldPluginID)) return std::nullopt;
  auto name = trimWhitespaceAndNewlines(value(kVPNShieldPluginID, "interfaceName", ""));
  if (!name.empty() && asciiLowercased(name) != "auto") return name;
  if (!isToggleOn(value(kVPNShieldPluginID, "autoBindVPN", "true"))) return std::nullopt;
  for (const auto& info : activeInterfaces) {
    if (info.isVPN) return info.name;
  }
  return std::nullopt;
}

// Trackers are joined in manifest order and duplicates are kept, so a caller that needs unique
// entries must remove them.
std::vector<std::string> PluginManagerState::extraTrackersFromPlugins() const {
  std::vector<std::string> trackers;
  for (const auto& [id, entry] : externalManifests) {
    if (entry.manifest.kind != ExternalPluginKind::trackerList || !isEnabled(id)) continue;
    if (entry.manifest.trackers)
      trackers.insert(trackers.end(), entry.manifest.trackers->begin(), entry.manifest.trackers->end());
  }
  return trackers;
}

void PluginManagerState::applyPostInstallState(const PluginInstallResult& result) {
  const auto& id = result.manifest.id;
  const bool proxy = isProxyKind(result.manifest.kind);
  // The old result tested the previous installation; left in place, snapshots would go on showing
  // it as the health of the new one.
  lastTestResults.erase(id);
  if (auto it = persistedConfigs.find(id); it != persistedConfigs.end()) {
    auto& cfg = it->second;
    // A script that needs trust is approved again after every install.
    if (result.requiresTrustApproval) cfg.trustedScriptSHA256.reset();
    else if (!result.wasUpgrade && !proxy) cfg.isEnabled = true;
    return;
  }
  PersistedPluginConfig fresh;
  // All three conditions must hold: a first install of a tracker list without a script starts
  // enabled, while a proxy, an upgrade without a saved entry or a script awaiting approval starts
  // disabled.
  fresh.isEnabled = !result.requiresTrustApproval && !result.wasUpgrade && !proxy;
  persistedConfigs[id] = fresh;
}

// Enabling a proxy clears the flag in the saved entries of the other proxies first; disabling one
// leaves them alone, so no other proxy takes over by itself.
void PluginManagerState::setPluginEnabled(const std::string& id, bool enabled) {
  if (enabled && isProxyPlugin(id)) {
    for (const auto& other : allProxyPluginIDs()) {
      if (other == id) continue;
      if (auto it = persistedConfigs.find(other); it != persistedConfigs.end()) it->second.isEnabled = false;
    }
  }
  // Creates the entry if there was none, and from then on isEnabled follows it instead of the
  // catalogue default.
  persistedConfigs[id].isEnabled = enabled;
}

std::map<std::string, std::string> PluginManagerState::applyConfigUpdate(
    const std::string& id, const std::map<std::string, std::string>& values,
    const std::map<std::string, std::string>& secrets) {
  // isEnabled must be asked before the entry exists. Once it does, the entry's own flag wins, and
  // merely saving a setting could change whether a default-enabled plug-in is on.
  if (!persistedConfigs.contains(id)) {
    PersistedPluginConfig fresh;
    fresh.isEnabled = isEnabled(id);
    persistedConfigs[id] = fresh;
  }
  std::set<std::string> secretFieldIDs;
  for (const auto& field : fieldsForPlugin(id)) {
    if (field.kind == PluginFieldKind::secret) secretFieldIDs.insert(field.id);
  }
  auto& cfg = persistedConfigs[id];
  for (const auto& [key, v] : values) {
    // A secret field sent among the plain values is dropped, which keeps it out of the saved
    // configuration. Keys not mentioned in the update keep their saved values.
    if (!secretFieldIDs.contains(key)) cfg.values[key] = v;
  }
  std::map<std::string, std::string> toStore;
  // A blank secret is still returned, as an empty string, so the caller can tell a cleared secret
  // from one that was not part of the update.
  for (const auto& [fieldID, v] : secrets) toStore[pluginSecretAccount(id, fieldID)] = trimWhitespaceAndNewlines(v);
  return toStore;
}

// Selects the external plug-ins whose saved approval snapshots will compare with a current hash. A
// plug-in listed here but absent from the hashes given to snapshots is shown there as modified.
std::vector<std::string> PluginManagerState::idsNeedingScriptHash() const {
  std::vector<std::string> ids;
  for (const auto& [id, entry] : externalManifests) {
    if (!entry.manifest.requiresExecutionTrust()) continue;
    auto it = persistedConfigs.find(id);
    if (it != persistedConfigs.end() && it->second.trustedScriptSHA256 && !it->second.trustedScriptSHA256->empty())
      ids.push_back(id);
  }
  return ids;
}

std::vector<PluginSnapshot> PluginManagerState::snapshots(const PluginSecretValues& secrets,
                                                          const PluginScriptHashes& scriptHashes,
                                                          const std::vector<NetworkInterfaceInfo>& interfaces) const {
  static const PersistedPluginConfig kNone;
  std::vector<PluginSnapshot> result;
  for (const auto& builtIn : BuiltInPluginCatalog::allSpecs()) {
    PluginSnapshot snap;
    snap.id = builtIn.id;
    snap.name = builtIn.name;
    snap.version = builtIn.version;
    snap.author = builtIn.author;
    snap.category = builtIn.category;
    snap.descriptionEN = builtIn.descriptionEN;
    snap.descriptionTR = builtIn.descriptionTR;
    snap.symbolName = builtIn.symbolName;
    snap.kindLabel = builtIn.kindLabel;
    snap.permissions = builtIn.permissions;
    snap.fields = builtIn.fields;
    snap.isBuiltIn = true;
    snap.isEnabled = isEnabled(builtIn.id);
    auto cfgIt = persistedConfigs.find(builtIn.id);
    auto fieldState = collectFieldState(builtIn.id, builtIn.fields, cfgIt != persistedConfigs.end() ? cfgIt->second : kNone,
                                        secrets);
    snap.values = fieldState.values;
    snap.setSecretFieldIDs = fieldState.setSecrets;
    // Tested before the last test result below, so an earlier successful test cannot hide an
    // address that has since been removed.
    const bool failsClosed = (builtIn.id == kTorPluginID && torEndpoint(*this).failsClosed()) ||
                             (builtIn.id == kTunnelPluginID && tunnelEndpoint(*this).failsClosed());
    if (!snap.isEnabled) {
      snap.health = PluginHealthState::disabled();
    } else if (failsClosed) {
      snap.health = PluginHealthState::error(kProxyFailsClosed);
    } else if (auto tested = testedHealth(*this, builtIn.id)) {
      snap.health = *tested;
    } else if (builtIn.id == kTunnelPluginID) {
      snap.health = PluginHealthState::active(valueOr(snap.values, "protocol", "SOCKS5") + " :" +
                                              valueOr(snap.values, "port", "1080"));
    } else if (builtIn.id == kTorPluginID) {
      snap.health = PluginHealthState::active("Tor SOCKS5 :" + valueOr(snap.values, "port", "9050"));
    } else if (builtIn.id == kVPNShieldPluginID) {
      // Uses the same choice as the actual recommendation, so the health names that very
      // interface; no choice gives the warning.
      auto bound = vpnShieldRecommendedInterface(interfaces);
      snap.health = bound ? PluginHealthState::active("Bound: " + *bound) : PluginHealthState::warning("No VPN detected");
    } else {
      snap.health = PluginHealthState::active("Ready");
    }
    snap.lastTestedMessage = testedMessage(*this, builtIn.id);
    snap.requiresExecutionTrust = false;
    snap.isExecutionTrusted = true;
    snap.scriptModifiedSinceTrust = false;
    result.push_back(std::move(snap));
  }

  for (const auto& [id, entry] : externalManifests) {
    const auto& m = entry.manifest;
    PersistedPluginConfig cfg;
    if (auto it = persistedConfigs.find(id); it != persistedConfigs.end()) cfg = it->second;
    PluginSnapshot snap;
    snap.id = m.id;
    snap.name = m.name;
    snap.version = m.version;
    snap.author = m.author;
    snap.category = m.category;
    snap.descriptionEN = m.descriptionEN;
    snap.descriptionTR = m.descriptionTR.value_or(m.descriptionEN);
    snap.symbolName = m.symbolName.value_or(std::string(symbolForCategory(m.category)));
    snap.isBuiltIn = false;
    snap.isEnabled = cfg.isEnabled;
    snap.fields = m.configFields.value_or(std::vector<PluginConfigField>{});
    auto fieldState = collectFieldState(id, snap.fields, cfg, secrets);
    snap.values = fieldState.values;
    snap.setSecretFieldIDs = fieldState.setSecrets;
    // An empty saved hash counts as no approval, the same rule as in idsNeedingScriptHash.
    const bool hasApproval = cfg.trustedScriptSHA256 && !cfg.trustedScriptSHA256->empty();
    if (m.requiresExecutionTrust()) {
      snap.requiresExecutionTrust = true;
      if (hasApproval) {
        auto hashIt = scriptHashes.find(id);
        // A hash that is absent, could not be supplied or differs all count as no match. The
        // plug-in then loses its trusted state and is marked as modified, so a script that cannot
        // be hashed is not taken as approved.
        const bool matches = hashIt != scriptHashes.end() && hashIt->second && *hashIt->second == *cfg.trustedScriptSHA256;
        snap.isExecutionTrusted = matches;
        snap.scriptModifiedSinceTrust = !matches;
      }
    } else {
      snap.isExecutionTrusted = true;
    }
    const bool failsClosed = isProxyKind(m.kind) && externalProxyEndpoint(*this, id, m.kind).failsClosed();
    if (!snap.isEnabled) {
      // The order of these branches sets which problem is shown when several apply: disabled, then
      // a changed script, a missing approval, a missing proxy address, and only then the last
      // test. An enabled script with a passed test but a changed hash thus shows the request to
      // approve it again.
      snap.health = PluginHealthState::disabled();
    } else if (snap.requiresExecutionTrust && snap.scriptModifiedSinceTrust) {
      snap.health = PluginHealthState::warning("Script modified — re-approve");
    } else if (snap.requiresExecutionTrust && !hasApproval) {
      snap.health = PluginHealthState::warning("Approval required");
    } else if (failsClosed) {
      snap.health = PluginHealthState::error(kProxyFailsClosed);
    } else if (auto tested = testedHealth(*this, id)) {
      snap.health = *tested;
    } else {
      snap.health = PluginHealthState::active(std::string(displayBadge(m.kind)));
    }
    snap.lastTestedMessage = testedMessage(*this, id);
    snap.kindLabel = m.runtime == PluginRuntimeKind::qbittorrentPy ? "qBit Python" : std::string(displayBadge(m.kind));
    snap.homepageURL = m.homepageURL;
    snap.permissions = m.effectivePermissions();
    snap.installFolderPath = entry.folderURL.string();
    result.push_back(std::move(snap));
  }
  return result;
}

}  // namespace zarn
