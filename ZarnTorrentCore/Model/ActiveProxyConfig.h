#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

namespace zarn {

// The tunnel protocol spoken to the active proxy.
enum class ProxyProtocolKind { socks5, httpConnect };

inline constexpr std::array<ProxyProtocolKind, 2> kAllProxyProtocolKinds{ProxyProtocolKind::socks5,
                                                                         ProxyProtocolKind::httpConnect};

// "socks5" / "httpConnect": the stored form.
std::string_view rawValue(ProxyProtocolKind kind) noexcept;
// Exactly the two raw values, case-sensitive; anything else gives nothing.
std::optional<ProxyProtocolKind> proxyProtocolKindFromRawValue(std::string_view raw) noexcept;
// "SOCKS5" / "HTTP CONNECT".
std::string_view displayName(ProxyProtocolKind kind) noexcept;

void to_json(nlohmann::json& json, ProxyProtocolKind kind);
void from_json(const nlohmann::json& json, ProxyProtocolKind& kind);

// The one proxy in force for the whole engine. Never stored: it is rebuilt from
// the proxy plug-in's settings, so it has no JSON form on purpose.
class ActiveProxyConfig {
 public:
  using ProxyDictionaryValue = std::variant<std::int64_t, std::string>;
  using ProxyDictionary = std::map<std::string, ProxyDictionaryValue>;

  // An empty user name or password is stored as absent; nothing else is normalised.
  ActiveProxyConfig(std::string pluginID, std::string displayLabel, ProxyProtocolKind kind, std::string host,
                    std::uint16_t port, std::optional<std::string> username, std::optional<std::string> password,
                    bool routePeers, bool routeTrackers, bool strictNoDirectUDP);

  [[nodiscard]] const std::string& pluginID() const noexcept { return pluginID_; }
  [[nodiscard]] const std::string& displayLabel() const noexcept { return displayLabel_; }
  [[nodiscard]] ProxyProtocolKind kind() const noexcept { return kind_; }
  [[nodiscard]] const std::string& host() const noexcept { return host_; }
  [[nodiscard]] std::uint16_t port() const noexcept { return port_; }
  [[nodiscard]] const std::optional<std::string>& username() const noexcept { return username_; }
  [[nodiscard]] const std::optional<std::string>& password() const noexcept { return password_; }
  [[nodiscard]] bool routePeers() const noexcept { return routePeers_; }
  [[nodiscard]] bool routeTrackers() const noexcept { return routeTrackers_; }
  [[nodiscard]] bool strictNoDirectUDP() const noexcept { return strictNoDirectUDP_; }

  // The standard connection-proxy keys; the HTTP client turns them into its own settings.
  [[nodiscard]] ProxyDictionary urlSessionProxyDictionary() const;

  [[nodiscard]] std::size_t hashValue() const noexcept;

  friend bool operator==(const ActiveProxyConfig&, const ActiveProxyConfig&) = default;

 private:
  std::string pluginID_;
  std::string displayLabel_;
  ProxyProtocolKind kind_;
  std::string host_;
  std::uint16_t port_;
  std::optional<std::string> username_;
  std::optional<std::string> password_;
  bool routePeers_;
  bool routeTrackers_;
  bool strictNoDirectUDP_;
};

}  // namespace zarn

template <>
struct std::hash<zarn::ActiveProxyConfig> {
  std::size_t operator()(const zarn::ActiveProxyConfig& c) const noexcept { return c.hashValue(); }
};
