#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "ZarnTorrentCore/Plugins/PluginProbes.h"
#include "ZarnTorrentCore/Plugins/SearchPluginExecutors.h"
#include "ZarnTorrentCore/Plugins/VPNServiceControl.h"
#include "ZarnTorrentCore/Wire/ProxyTunnelTransport.h"

namespace zarn {

// Where the plug-in tests reach out to; tests point every one of them at loopback.
struct PluginProbeOptions {
  // What a proxy or Tor probe tunnels to.
  ProxyTunnelTransport::ProbeTarget proxyProbeTarget = ProxyTunnelTransport::defaultProbeTarget();
  // Answers with the caller's public address.
  std::string exitIPServiceURL = PluginExecutors::resolvedExitIPService();
  PluginExecutors::VPNToolOptions vpnTool;
  // The public sources the built-in search plug-ins are probed against.
  SearchPluginExecutors::PublicSources publicSources;
};

}  // namespace zarn
