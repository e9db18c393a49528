/*
 * Turns plugin.json into a manifest and back, checks the manifest's rules and works out its
 * permissions. decode checks keys, types and enumeration names, while validate checks the content
 * and has to be called separately, since decode does not call it. The name tables serve reading
 * and writing alike, so both directions use the same spelling. effectivePermissions adds to the
 * declared permissions those that follow from the kind and the settings, and leaves the manifest
 * as it is.
 */
#include "ZarnTorrentCore/Plugins/ExternalPluginManifest.h"

#include <algorithm>
#include <set>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnTorrentCore/Plugins/PluginSDKError.h"

namespace zarn {

namespace {

// The position in the table is the enum value, so the order must match the declaration:
// "httpProxy" at index 1 is ExternalPluginKind::httpProxy. An entry left out would still compile
// and leave an empty name at the end.
constexpr std::array<std::string_view, 11> kKindRaw = {
    "socks5Proxy", "httpProxy",   "torznabSearch", "jsonSearch",     "rssSearch",       "htmlSearch",
    "scriptSearch", "trackerList", "webhook",      "completionHook", "scriptAutomation"};
// Runs parallel to kKindRaw; a new kind needs an entry at the same index in both.
constexpr std::array<std::string_view, 11> kKindBadge = {
    "SOCKS5",        "HTTP Proxy",   "Torznab", "JSON Search", "RSS Search", "HTML Search",
    "Script Search", "Tracker Pack", "Webhook", "Shell Hook",  "Script Hook"};
constexpr std::array<std::string_view, 7> kRuntimeRaw = {"auto", "executable", "python3", "qbittorrentPy",
                                                         "node", "bash",       "zsh"};
constexpr std::array<std::string_view, 5> kCategoryRaw = {"vpn", "proxy", "search", "tracker", "automation"};
constexpr std::array<std::string_view, 6> kPermissionRaw = {"network",  "execute",  "proxy",
                                                            "trackers", "keychain", "events"};

// The index of the match becomes the enum value, so "python3" at index 2 gives
// PluginRuntimeKind::python3.
template <typename E, std::size_t N>
std::optional<E> fromRaw(const std::array<std::string_view, N>& table, std::string_view raw) noexcept {
  for (std::size_t i = 0; i < N; ++i) {
    if (table[i] == raw) return static_cast<E>(i);
  }
  return std::nullopt;
}

// The index is not checked: the value must be a declared enumerator with an entry in the table.
template <typename E, std::size_t N>
std::string_view toRaw(const std::array<std::string_view, N>& table, E value) noexcept {
  return table[static_cast<std::size_t>(value)];
}

// Written out as ranges because std::isalnum depends on the locale and is undefined for negative
// char values. Bytes of non-ASCII characters give false.
bool isASCIILetterOrDigit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

[[noreturn]] void invalid(std::string message) { throw PluginSDKError::invalidManifest(std::move(message)); }

// Keeps two cases apart: an absent key gives nothing, while a present but unknown name fails the
// decoding. For example, "Bash" as runtime throws, because only "bash" is in the table.
template <typename T, typename FromRaw>
std::optional<T> optionalRawValue(const Json& object, std::string_view key, FromRaw fromRawFn) {
  auto raw = json::optional<std::string>(object, key);
  if (!raw) return std::nullopt;
  auto value = fromRawFn(*raw);
  if (!value) throw JSONDecodeError("'" + *raw + "' is not a valid value for key '" + std::string(key) + "'");
  return value;
}

}  // namespace

std::string_view rawValue(ExternalPluginKind kind) noexcept { return toRaw(kKindRaw, kind); }
std::string_view rawValue(PluginRuntimeKind kind) noexcept { return toRaw(kRuntimeRaw, kind); }
std::string_view rawValue(TorrentPluginCategory category) noexcept { return toRaw(kCategoryRaw, category); }
std::string_view rawValue(PluginPermission permission) noexcept { return toRaw(kPermissionRaw, permission); }

std::optional<ExternalPluginKind> externalPluginKindFromRaw(std::string_view raw) noexcept {
  return fromRaw<ExternalPluginKind>(kKindRaw, raw);
}
std::optional<PluginRuntimeKind> pluginRuntimeKindFromRaw(std::string_view raw) noexcept {
  return fromRaw<PluginRuntimeKind>(kRuntimeRaw, raw);
}
std::optional<TorrentPluginCategory> torrentPluginCategoryFromRaw(std::string_view raw) noexcept {
  return fromRaw<TorrentPluginCategory>(kCategoryRaw, raw);
}
std::optional<PluginPermission> pluginPermissionFromRaw(std::string_view raw) noexcept {
  return fromRaw<PluginPermission>(kPermissionRaw, raw);
}

bool isSearchKind(ExternalPluginKind kind) noexcept {
  using K = ExternalPluginKind;
  return kind == K::torznabSearch || kind == K::jsonSearch || kind == K::rssSearch || kind == K::htmlSearch ||
         kind == K::scriptSearch;
}

// Keep this in step with impliedPermissions: these are exactly the kinds that imply execute.
// validate also uses it to demand a scriptFile.
bool requiresExecutionTrust(ExternalPluginKind kind) noexcept {
  using K = ExternalPluginKind;
  return kind == K::scriptSearch || kind == K::completionHook || kind == K::scriptAutomation;
}

std::string_view displayBadge(ExternalPluginKind kind) noexcept { return toRaw(kKindBadge, kind); }

std::vector<PluginPermission> impliedPermissions(ExternalPluginKind kind) {
  using K = ExternalPluginKind;
  using P = PluginPermission;
  // There is no default case, so compilers that check enum switches can warn when a new kind is
  // missing here.
  switch (kind) {
    case K::socks5Proxy:
    case K::httpProxy: return {P::network, P::proxy};
    case K::torznabSearch:
    case K::jsonSearch:
    case K::rssSearch:
    case K::htmlSearch: return {P::network};
    case K::scriptSearch: return {P::network, P::execute};
    case K::trackerList: return {P::trackers};
    case K::webhook: return {P::network, P::events};
    case K::completionHook:
    case K::scriptAutomation: return {P::execute, P::events};
  }
  return {};
}

ExternalPluginManifest ExternalPluginManifest::decode(std::string_view text) { return decode(parseJSON(text)); }

// Keys are read in a fixed order, and the first failure ends the decoding, so only one problem is
// reported at a time. An apiVersion of 3 gets through here and is refused by validate. Unknown
// keys are not kept, so encode cannot write them back.
ExternalPluginManifest ExternalPluginManifest::decode(const Json& j) {
  if (!j.is_object()) throw JSONDecodeError("plugin.json must hold a JSON object");
  ExternalPluginManifest m;
  m.apiVersion = json::optional<std::int64_t>(j, "apiVersion");
  m.id = json::required<std::string>(j, "id");
  m.name = json::required<std::string>(j, "name");
  m.version = json::required<std::string>(j, "version");
  m.author = json::required<std::string>(j, "author");
  m.homepageURL = json::optional<std::string>(j, "homepageURL");
  m.category = requiredRawValue<TorrentPluginCategory>(j, "category", torrentPluginCategoryFromRaw);
  m.descriptionEN = json::required<std::string>(j, "descriptionEN");
  m.descriptionTR = json::optional<std::string>(j, "descriptionTR");
  m.symbolName = json::optional<std::string>(j, "symbolName");
  m.kind = requiredRawValue<ExternalPluginKind>(j, "kind", externalPluginKindFromRaw);
  // An absent list stays unset and an empty one becomes an empty vector, and encode keeps that
  // difference. Order and duplicates also stay as written; one unknown name rejects the whole
  // manifest.
  if (auto raw = json::optional<std::vector<std::string>>(j, "permissions")) {
    std::vector<PluginPermission> permissions;
    for (const auto& text : *raw) {
      auto p = pluginPermissionFromRaw(text);
      if (!p) throw JSONDecodeError("'" + text + "' is not a valid value for key 'permissions'");
      permissions.push_back(*p);
    }
    m.permissions = std::move(permissions);
  }
  if (const Json* fields = json::find(j, "configFields")) {
    if (!fields->is_array()) json::throwMistyped("configFields");
    std::vector<PluginConfigField> decoded;
    for (const auto& f : *fields) decoded.push_back(decodePluginConfigField(f));
    m.configFields = std::move(decoded);
  }
  m.trackers = json::optional<std::vector<std::string>>(j, "trackers");
  m.scriptFile = json::optional<std::string>(j, "scriptFile");
  m.runtime = optionalRawValue<PluginRuntimeKind>(j, "runtime", pluginRuntimeKindFromRaw);
  m.endpointURL = json::optional<std::string>(j, "endpointURL");
  if (const Json* mapping = json::find(j, "jsonMapping")) m.jsonMapping = mapping->get<CustomJSONSearchMapping>();
  m.defaultCategory = optionalRawValue<TorrentCategory>(j, "defaultCategory", torrentCategoryFromRaw);
  m.timeoutSeconds = json::optional<std::int64_t>(j, "timeoutSeconds");
  return m;
}

// Enumerations go out by their raw names, so they can be read back by decode. The stored
// permissions are written, not the effective ones.
Json ExternalPluginManifest::encode() const {
  Json j = Json::object();
  if (apiVersion) j["apiVersion"] = *apiVersion;
  j["id"] = id;
  j["name"] = name;
  j["version"] = version;
  j["author"] = author;
  if (homepageURL) j["homepageURL"] = *homepageURL;
  j["category"] = rawValue(category);
  j["descriptionEN"] = descriptionEN;
  if (descriptionTR) j["descriptionTR"] = *descriptionTR;
  if (symbolName) j["symbolName"] = *symbolName;
  j["kind"] = rawValue(kind);
  if (permissions) {
    Json list = Json::array();
    for (auto p : *permissions) list.push_back(rawValue(p));
    j["permissions"] = std::move(list);
  }
  if (configFields) {
    Json list = Json::array();
    for (const auto& f : *configFields) list.push_back(encodePluginConfigField(f));
    j["configFields"] = std::move(list);
  }
  if (trackers) j["trackers"] = *trackers;
  if (scriptFile) j["scriptFile"] = *scriptFile;
  if (runtime) j["runtime"] = rawValue(*runtime);
  if (endpointURL) j["endpointURL"] = *endpointURL;
  if (jsonMapping) j["jsonMapping"] = *jsonMapping;
  if (defaultCategory) j["defaultCategory"] = rawValue(*defaultCategory);
  if (timeoutSeconds) j["timeoutSeconds"] = *timeoutSeconds;
  return j;
}

void ExternalPluginManifest::validate() const {
  const auto trimmedID = trimWhitespaceAndNewlines(id);
  // Counts characters, not bytes, in a trimmed copy; the member keeps its text as written. This
  // check must come first, because it guarantees that front() below has a character to read.
  const auto length = codePointCount(trimmedID);
  if (length < 2 || length > 64) invalid("Plugin 'id' must be 2\u201364 characters long.");
  // "my.plugin" passes, while "my..plugin" and "-plugin" fail. Only ASCII gets through, so "é1"
  // has a valid length of 2 but is refused here.
  const bool charactersOK =
      std::all_of(trimmedID.begin(), trimmedID.end(),
                  [](char c) { return isASCIILetterOrDigit(c) || c == '.' || c == '_' || c == '-'; }) &&
      isASCIILetterOrDigit(trimmedID.front()) && trimmedID.find("..") == std::string::npos;
  if (!charactersOK) {
    invalid("Plugin 'id' may only contain letters, digits, '.', '_' or '-' and must start with a letter or digit.");
  }
  if (trimWhitespaceAndNewlines(name).empty()) invalid("Plugin 'name' cannot be empty.");
  if (trimWhitespaceAndNewlines(version).empty()) invalid("Plugin 'version' cannot be empty.");
  // An absent apiVersion is accepted; 0 and 3 are not.
  if (apiVersion && *apiVersion != 1 && *apiVersion != 2) {
    invalid("Unsupported plugin apiVersion " + std::to_string(*apiVersion) + ". Supported versions: 1\u20132.");
  }
  if (scriptFile) {
    const auto path = trimWhitespaceAndNewlines(*scriptFile);
    // The empty test must stay first, since front() needs a character. This looks only at the
    // text, not at the disk: "bin/run.py" passes, "../run.py" fails, and so does "run..py",
    // because two dots are refused anywhere.
    const bool unsafe = path.empty() || path.front() == '/' || path.front() == '~' ||
                        path.find("..") != std::string::npos || path.find('\\') != std::string::npos ||
                        path.find('\0') != std::string::npos;
    if (unsafe) invalid("Invalid scriptFile path '" + *scriptFile + "' \u2014 must stay relative inside plugin folder.");
  }
  // Other kinds may leave scriptFile out, but if they give one it has to pass the path check
  // above.
  if (requiresExecutionTrust() && (!scriptFile || trimWhitespaceAndNewlines(*scriptFile).empty())) {
    invalid("Executable plugin '" + id + "' must specify 'scriptFile'.");
  }
}

std::vector<PluginPermission> ExternalPluginManifest::effectivePermissions() const {
  // The set removes duplicates and sorts by enum value. A webhook that declares only events and
  // has a secret setting gives network, keychain, events.
  std::set<PluginPermission> set;
  if (permissions) set.insert(permissions->begin(), permissions->end());
  // Added even when the manifest declares an empty list, so an author cannot hide what the kind
  // needs.
  for (auto p : impliedPermissions(kind)) set.insert(p);
  if (configFields && std::any_of(configFields->begin(), configFields->end(),
                                  [](const PluginConfigField& f) { return f.kind == PluginFieldKind::secret; })) {
    set.insert(PluginPermission::keychain);
  }
  // Enumeration order is the canonical order.
  return {set.begin(), set.end()};
}

}  // namespace zarn
