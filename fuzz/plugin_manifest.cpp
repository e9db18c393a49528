// Decodes arbitrary bytes as "plugin.json": either a clean decoding error, or a
// manifest that validates without crashing and survives an encode/decode round trip.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnTorrentCore/Plugins/ExternalPluginManifest.h"
#include "ZarnTorrentCore/Plugins/PluginSDKError.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zarn;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  ExternalPluginManifest manifest;
  try {
    manifest = ExternalPluginManifest::decode(text);
  } catch (const JSONDecodeError&) {
    return 0;
  }
  try {
    manifest.validate();
  } catch (const PluginSDKError& e) {
    if (e.kind() != PluginSDKError::Kind::invalidManifest) std::abort();
  }
  (void)manifest.effectivePermissions();
  if (!(ExternalPluginManifest::decode(manifest.encode()) == manifest)) std::abort();
  return 0;
}
