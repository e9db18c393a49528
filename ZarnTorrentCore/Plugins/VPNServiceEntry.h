#pragma once

#include <string>

namespace zarn {

// One VPN connection of the system's network configuration.
struct VPNServiceEntry {
  std::string id;
  // Also what connects or disconnects it.
  std::string name;
  std::string status;
  bool isConnected = false;

  friend bool operator==(const VPNServiceEntry&, const VPNServiceEntry&) = default;
};

}  // namespace zarn
