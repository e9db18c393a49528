/*
 * Converts the proxy protocol kind to and from its stored text, and a proxy configuration to a
 * key/value dictionary and a hash. The constructor drops empty credentials, so the later methods
 * need only test whether each optional is set. The stored text comes from rawValue alone: parsing,
 * JSON and the hash all go through it, so a change there reaches them all.
 */
#include "ZarnTorrentCore/Model/ActiveProxyConfig.h"

#include <nlohmann/json.hpp>

#include "ZarnKit/Foundation/JSON.h"

namespace zarn {

std::string_view rawValue(ProxyProtocolKind kind) noexcept {
  return kind == ProxyProtocolKind::socks5 ? "socks5" : "httpConnect";
}

std::optional<ProxyProtocolKind> proxyProtocolKindFromRawValue(std::string_view raw) noexcept {
  // Matches against rawValue for each listed kind, so a kind left out of kAllProxyProtocolKinds
  // could be written but not read back.
  for (auto kind : kAllProxyProtocolKinds) {
    if (rawValue(kind) == raw) return kind;
  }
  return std::nullopt;
}

std::string_view displayName(ProxyProtocolKind kind) noexcept {
  return kind == ProxyProtocolKind::socks5 ? "SOCKS5" : "HTTP CONNECT";
}

void to_json(nlohmann::json& json, ProxyProtocolKind kind) { json = std::string(rawValue(kind)); }

void from_json(const nlohmann::json& json, ProxyProtocolKind& kind) {
  // A value that is not a string ends in the same error as an unknown string. The caller's kind is
  // assigned last, so it is unchanged when this throws.
  auto parsed = json.is_string() ? proxyProtocolKindFromRawValue(json.get_ref<const std::string&>()) : std::nullopt;
  if (!parsed) throw nlohmann::json::type_error::create(302, "unknown proxy protocol kind", &json);
  kind = *parsed;
}

namespace {
// Folding "" into absent makes both forms compare equal and hash alike.
std::optional<std::string> presentOrAbsent(std::optional<std::string> text) {
  if (text && text->empty()) return std::nullopt;
  return text;
}
}  // namespace

ActiveProxyConfig::ActiveProxyConfig(std::string pluginID, std::string displayLabel, ProxyProtocolKind kind,
                                     std::string host, std::uint16_t port, std::optional<std::string> username,
                                     std::optional<std::string> password, bool routePeers, bool routeTrackers,
                                     bool strictNoDirectUDP)
    : pluginID_(std::move(pluginID)),
      displayLabel_(std::move(displayLabel)),
      kind_(kind),
      host_(std::move(host)),
      port_(port),
      username_(presentOrAbsent(std::move(username))),
      password_(presentOrAbsent(std::move(password))),
      routePeers_(routePeers),
      routeTrackers_(routeTrackers),
      strictNoDirectUDP_(strictNoDirectUDP) {}

ActiveProxyConfig::ProxyDictionary ActiveProxyConfig::urlSessionProxyDictionary() const {
  ProxyDictionary dict;
  auto port = static_cast<std::int64_t>(port_);
  if (kind_ == ProxyProtocolKind::socks5) {
    dict["SOCKSEnable"] = std::int64_t{1};
    dict["SOCKSProxy"] = host_;
    dict["SOCKSPort"] = port;
    if (username_) dict["SOCKSUser"] = *username_;
    if (password_) dict["SOCKSPassword"] = *password_;
  } else {
    // The same host and port are entered under the HTTP and the HTTPS keys, so both URL schemes
    // have a proxy entry.
    dict["HTTPEnable"] = std::int64_t{1};
    dict["HTTPProxy"] = host_;
    dict["HTTPPort"] = port;
    dict["HTTPSEnable"] = std::int64_t{1};
    dict["HTTPSProxy"] = host_;
    dict["HTTPSPort"] = port;
    if (username_) dict["HTTPUser"] = *username_;
    if (password_) dict["HTTPPassword"] = *password_;
  }
  return dict;
}

std::size_t ActiveProxyConfig::hashValue() const noexcept {
  std::size_t seed = 0;
  auto mix = [&seed](std::size_t h) { seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
  auto mixOptional = [&](const std::optional<std::string>& text) {
    // Presence is mixed in before the text, so user "x" without a password feeds 1, h(x), 0 while
    // password "x" without a user feeds 0, 1, h(x).
    mix(text ? 1 : 0);
    if (text) mix(std::hash<std::string>{}(*text));
  };
  mix(std::hash<std::string>{}(pluginID_));
  mix(std::hash<std::string>{}(displayLabel_));
  mix(std::hash<std::string_view>{}(rawValue(kind_)));
  mix(std::hash<std::string>{}(host_));
  mix(port_);
  mixOptional(username_);
  mixOptional(password_);
  mix(routePeers_);
  mix(routeTrackers_);
  mix(strictNoDirectUDP_);
  return seed;
}

}  // namespace zarn
