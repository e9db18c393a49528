// Reads arbitrary bytes as the listings of the system VPN tools: every entry has
// a name, and its id is that name (the state word may be anything, even empty).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ZarnTorrentCore/Plugins/VPNServiceControl.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zarn;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& entries : {PluginExecutors::parseScutilVPNList(text), PluginExecutors::parseNmcliConnectionList(text)}) {
    for (const auto& entry : entries) {
      if (entry.name.empty() || entry.id != entry.name) std::abort();
    }
  }
  return 0;
}
