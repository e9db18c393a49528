#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ZarnKit/Runtime/Task.h"
#include "ZarnTorrentCore/Plugins/VPNServiceEntry.h"

namespace zarn {

class ZarnAppLogger;

namespace PluginExecutors {

// Where the system's VPN tool (NetworkManager's nmcli) is looked for, and how long it may run.
struct VPNToolOptions {
  // Looked at before the usual system folders.
  std::vector<std::filesystem::path> searchDirectories;
  std::chrono::milliseconds listTimeout{std::chrono::seconds(15)};
  std::chrono::milliseconds switchTimeout{std::chrono::seconds(45)};
};

// The system's VPN and WireGuard connections with their state; empty when the
// tool is missing (one warn line) or says nothing usable.
Task<std::vector<VPNServiceEntry>> listMacOSVPNServices(std::shared_ptr<ZarnAppLogger> logger,
                                                        VPNToolOptions options = {});
// Brings the named connection up or down; true when the tool accepted the command.
// A blank name runs nothing.
Task<bool> toggleMacOSVPN(std::string serviceName, bool connect, std::shared_ptr<ZarnAppLogger> logger,
                          VPNToolOptions options = {});

// Entries of an `nmcli -t -f NAME,TYPE,STATE connection show` listing: the lines of
// type vpn or wireguard, in order.
std::vector<VPNServiceEntry> parseNmcliConnectionList(std::string_view listing);
// Entries of a `scutil --nc list` listing (the first quoted name and first
// parenthesised state of each line that holds a quote).
std::vector<VPNServiceEntry> parseScutilVPNList(std::string_view listing);

}  // namespace PluginExecutors
}  // namespace zarn
