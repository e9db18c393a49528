#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZarnKit/Foundation/JSONFwd.h"
#include "ZarnTorrentCore/Model/TorrentSnapshot.h"
#include "ZarnTorrentCore/Plugins/PluginConfigField.h"
#include "ZarnTorrentCore/Search/DynamicSearchProvider.h"

namespace zarn {

// Stored and exchanged by raw value, which is the case name.
enum class ExternalPluginKind {
  socks5Proxy,
  httpProxy,
  torznabSearch,
  jsonSearch,
  rssSearch,
  htmlSearch,
  scriptSearch,
  trackerList,
  webhook,
  completionHook,
  scriptAutomation,
};
enum class PluginRuntimeKind { automatic, executable, python3, qbittorrentPy, node, bash, zsh };
enum class TorrentPluginCategory { vpn, proxy, search, tracker, automation };
enum class PluginPermission { network, execute, proxy, trackers, keychain, events };

inline constexpr std::array allExternalPluginKinds = {
    ExternalPluginKind::socks5Proxy,    ExternalPluginKind::httpProxy,     ExternalPluginKind::torznabSearch,
    ExternalPluginKind::jsonSearch,     ExternalPluginKind::rssSearch,     ExternalPluginKind::htmlSearch,
    ExternalPluginKind::scriptSearch,   ExternalPluginKind::trackerList,   ExternalPluginKind::webhook,
    ExternalPluginKind::completionHook, ExternalPluginKind::scriptAutomation};
inline constexpr std::array allTorrentPluginCategories = {
    TorrentPluginCategory::vpn, TorrentPluginCategory::proxy, TorrentPluginCategory::search,
    TorrentPluginCategory::tracker, TorrentPluginCategory::automation};
// Also the canonical order in which permission lists are produced.
inline constexpr std::array allPluginPermissions = {PluginPermission::network,  PluginPermission::execute,
                                                    PluginPermission::proxy,    PluginPermission::trackers,
                                                    PluginPermission::keychain, PluginPermission::events};

// `automatic` is stored as "auto".
std::string_view rawValue(ExternalPluginKind kind) noexcept;
std::string_view rawValue(PluginRuntimeKind kind) noexcept;
std::string_view rawValue(TorrentPluginCategory category) noexcept;
std::string_view rawValue(PluginPermission permission) noexcept;
// Exactly the raw values, case-sensitive; anything else gives nothing.
std::optional<ExternalPluginKind> externalPluginKindFromRaw(std::string_view raw) noexcept;
std::optional<PluginRuntimeKind> pluginRuntimeKindFromRaw(std::string_view raw) noexcept;
std::optional<TorrentPluginCategory> torrentPluginCategoryFromRaw(std::string_view raw) noexcept;
std::optional<PluginPermission> pluginPermissionFromRaw(std::string_view raw) noexcept;

bool isSearchKind(ExternalPluginKind kind) noexcept;
bool requiresExecutionTrust(ExternalPluginKind kind) noexcept;
// Single-language badge text ("SOCKS5", "Script Search"…).
std::string_view displayBadge(ExternalPluginKind kind) noexcept;
// The permissions a kind implies, in canonical order.
std::vector<PluginPermission> impliedPermissions(ExternalPluginKind kind);

// "plugin.json": the only description of an external plug-in. Values are kept as
// written; consumers apply the defaults of absent optional fields themselves.
struct ExternalPluginManifest {
  // Larger "plugin.json" files are refused unread.
  static constexpr std::size_t maxFileBytes = 1024 * 1024;

  std::optional<std::int64_t> apiVersion;
  std::string id;
  std::string name;
  std::string version;
  std::string author;
  std::optional<std::string> homepageURL;
  TorrentPluginCategory category = TorrentPluginCategory::search;
  std::string descriptionEN;
  std::optional<std::string> descriptionTR;
  std::optional<std::string> symbolName;
  ExternalPluginKind kind = ExternalPluginKind::scriptSearch;
  std::optional<std::vector<PluginPermission>> permissions;
  std::optional<std::vector<PluginConfigField>> configFields;
  std::optional<std::vector<std::string>> trackers;
  std::optional<std::string> scriptFile;
  std::optional<PluginRuntimeKind> runtime;
  std::optional<std::string> endpointURL;
  std::optional<CustomJSONSearchMapping> jsonMapping;
  std::optional<TorrentCategory> defaultCategory;
  std::optional<std::int64_t> timeoutSeconds;

  // Strict: a missing or mistyped required key, a mistyped optional one or an
  // unknown enumeration value fails the whole manifest (JSONDecodeError).
  static ExternalPluginManifest decode(const Json& json);
  // Parses and decodes "plugin.json" bytes (JSONDecodeError on either failure).
  static ExternalPluginManifest decode(std::string_view text);
  // Absent optional fields are left out, never written as null.
  [[nodiscard]] Json encode() const;

  // Throws PluginSDKError::invalidManifest with the first broken rule's message.
  void validate() const;

  // Declared ∪ implied ∪ keychain (for a secret field), in canonical order.
  [[nodiscard]] std::vector<PluginPermission> effectivePermissions() const;
  [[nodiscard]] bool requiresExecutionTrust() const noexcept { return zarn::requiresExecutionTrust(kind); }

  friend bool operator==(const ExternalPluginManifest&, const ExternalPluginManifest&) = default;
};

}  // namespace zarn
