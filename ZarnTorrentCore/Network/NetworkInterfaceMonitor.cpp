/*
 * Lists the machine's usable IPv4 interfaces and guesses which are VPN tunnels. activeInterfaces()
 * walks the system's address list, filters it, classifies each entry with looksLikeVPN and sorts
 * the result; isInterfaceActive() searches such a fresh list. No state is kept, so two calls may
 * disagree when a link changes between them. The JSON functions convert an entry to and from its
 * stored form.
 */
#include "ZarnTorrentCore/Network/NetworkInterfaceMonitor.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <set>

#include "ZarnKit/Foundation/JSON.h"

namespace zarn {

std::string NetworkInterfaceInfo::displayLabel() const {
  if (isVPN) return name + " (VPN \u00B7 " + ipv4Address + ")";
  return name + " (" + ipv4Address + ")";
}

void to_json(Json& json, const NetworkInterfaceInfo& info) {
  json = Json::object();
  json["id"] = info.id;
  json["name"] = info.name;
  json["ipv4Address"] = info.ipv4Address;
  json["isVPN"] = info.isVPN;
  json["isUp"] = info.isUp;
}

void from_json(const Json& json, NetworkInterfaceInfo& info) {
  if (!json.is_object()) throw JSONDecodeError("NetworkInterfaceInfo: expected an object");
  info.id = json::required<std::string>(json, "id");
  info.name = json::required<std::string>(json, "name");
  info.ipv4Address = json::required<std::string>(json, "ipv4Address");
  info.isVPN = json::required<bool>(json, "isVPN");
  info.isUp = json::required<bool>(json, "isUp");
}

// Prefixes are matched with exact case: "wg0" and "tun1" count, "wlan0" does not.
bool NetworkInterfaceMonitor::looksLikeVPN(std::string_view name, bool pointToPoint) {
  // tun/tap/wg/ppp are the usual Linux tunnel names; any point-to-point link counts too.
  static constexpr std::array<std::string_view, 6> kPrefixes{"utun", "ipsec", "ppp", "wg", "tun", "tap"};
  if (pointToPoint) return true;
  return std::any_of(kPrefixes.begin(), kPrefixes.end(),
                     [&](std::string_view prefix) { return name.starts_with(prefix); });
}

// Both keys are strict comparisons, as the sort requires. For example eth0, wg0, tun0 with the
// last two marked as VPN becomes tun0, wg0, eth0.
void NetworkInterfaceMonitor::sortVPNFirst(std::vector<NetworkInterfaceInfo>& interfaces) {
  std::stable_sort(interfaces.begin(), interfaces.end(), [](const auto& a, const auto& b) {
    if (a.isVPN != b.isVPN) return a.isVPN;
    return a.name < b.name;
  });
}

std::vector<NetworkInterfaceInfo> NetworkInterfaceMonitor::activeInterfaces() {
  std::vector<NetworkInterfaceInfo> result;
  ifaddrs* list = nullptr;
  // A failed enumeration looks the same to callers as having no active interface.
  if (::getifaddrs(&list) != 0) return result;
  std::set<std::string> seen;
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    const unsigned flags = entry->ifa_flags;
    if (!(flags & IFF_UP) || !(flags & IFF_RUNNING) || (flags & IFF_LOOPBACK)) continue;
    // ifa_addr may be null for an interface without an address, so it is tested before its family
    // is read.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET || entry->ifa_name == nullptr) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) == nullptr || text[0] == '\0') continue;
    std::string name = entry->ifa_name;
    // The list has one entry per address, so a name can recur. It is recorded only after the IPv4
    // checks; otherwise an earlier IPv6 entry for eth0 would hide its IPv4 one.
    if (!seen.insert(name).second) continue;
    NetworkInterfaceInfo info;
    info.id = name;
    info.name = name;
    info.ipv4Address = text;
    info.isVPN = looksLikeVPN(name, (flags & IFF_POINTOPOINT) != 0);
    info.isUp = true;
    result.push_back(std::move(info));
  }
  ::freeifaddrs(list);
  sortVPNFirst(result);
  return result;
}

// Each call enumerates all interfaces again; an empty name is answered without doing so.
bool NetworkInterfaceMonitor::isInterfaceActive(std::string_view name) {
  if (name.empty()) return false;
  const auto interfaces = activeInterfaces();
  return std::any_of(interfaces.begin(), interfaces.end(),
                     [&](const NetworkInterfaceInfo& info) { return info.name == name && info.isUp; });
}

}  // namespace zarn
