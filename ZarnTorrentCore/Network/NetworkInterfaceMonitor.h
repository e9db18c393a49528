#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ZarnKit/Foundation/JSONFwd.h"

namespace zarn {

// One active IPv4 interface. `id` always equals `name`.
struct NetworkInterfaceInfo {
  std::string id;
  std::string name;
  std::string ipv4Address;
  bool isVPN = false;
  bool isUp = false;

  // "en0 (192.168.1.20)" or "utun3 (VPN · 10.8.0.2)".
  [[nodiscard]] std::string displayLabel() const;

  friend bool operator==(const NetworkInterfaceInfo&, const NetworkInterfaceInfo&) = default;
};

// All five keys, in field order; decoding requires every key with its type.
void to_json(Json& json, const NetworkInterfaceInfo& info);
void from_json(const Json& json, NetworkInterfaceInfo& info);

// Stateless view of the machine's IPv4 interfaces; every call enumerates afresh.
struct NetworkInterfaceMonitor {
  // Up, running, non-loopback interfaces with an IPv4 address, one entry per name
  // (its first address), VPN tunnels first, then by name.
  static std::vector<NetworkInterfaceInfo> activeInterfaces();
  // True when `name` (exact case) is among activeInterfaces().
  static bool isInterfaceActive(std::string_view name);

  // Whether an interface looks like a tunnel: its name prefix, or a point-to-point link.
  static bool looksLikeVPN(std::string_view name, bool pointToPoint);
  // Stable sort: VPN interfaces first, each group by name.
  static void sortVPNFirst(std::vector<NetworkInterfaceInfo>& interfaces);
};

}  // namespace zarn
