// Reads arbitrary bytes as the listings of the system VPN tools: every entry has
// a name, and its id is that name.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ZarnTorrentCore/Plugins/VPNServiceControl.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zarn;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& entries : {PluginExecutors::parseScutilVPNList(text), PluginExecutors::parseNmcliConnectionList(text)}) {
    for (const auto& entry : entries) {
      if (entry.name.empty() || entry.id != entry.name || entry.status.empty()) std::abort();
      if (entry.isConnected && entry.status == "Disconnected") std::abort();
    }
  }
  return 0;
}
