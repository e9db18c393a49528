// Reads arbitrary bytes as a registry document: either the one invalid-document error,
// or a feed whose kept entries all passed the filter and survive an encode/decode trip.
#include <cstdint>
#include <cstdlib>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnTorrentCore/Plugins/PluginRegistryService.h"
#include "ZarnTorrentCore/Plugins/PluginSDKError.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zarn;
  PluginRegistryFeed feed;
  try {
    feed = PluginRegistryService::parseRegistry(ByteView(data, size));
  } catch (const PluginSDKError& e) {
    if (e.kind() != PluginSDKError::Kind::invalidManifest) std::abort();
    return 0;
  }
  for (const auto& entry : feed.plugins) {
    if (entry.id.empty()) std::abort();
  }
  if (!(PluginRegistryFeed::decode(feed.encode()) == feed)) std::abort();
  return 0;
}
