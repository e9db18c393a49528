#pragma once

// What the desktop program uses of the core beside the engine itself: stateless
// services reached without including their subsystems' headers.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ZarnKit/Foundation/Encoding.h"
#include "ZarnKit/Runtime/Task.h"
#include "ZarnTorrentCore/Model/ActiveProxyConfig.h"
#include "ZarnTorrentCore/Network/NetworkInterfaceMonitor.h"

namespace zarn::ProgramServices {

// The machine's active IPv4 interfaces, VPN tunnels first.
std::vector<NetworkInterfaceInfo> activeNetworkInterfaces();
// The public trackers added to a magnet link built from a bare info hash.
const std::vector<std::string>& defaultPublicTrackers();
// The bytes of a remote .torrent: http(s) only, 20 s, a 2xx answer, at most 16 MiB.
Task<Bytes> downloadTorrentFile(std::string url, std::optional<ActiveProxyConfig> proxy);
// Free bytes of the volume that holds `path` (or its nearest existing parent); none
// when it cannot be read. Blocking: a stalled mount can hang it.
std::optional<std::int64_t> availableDiskSpaceBytes(const std::string& path);
// A ".py" file that is a search plug-in of the other client's format.
bool isPythonSearchPlugin(const std::filesystem::path& file);
// A ZIP archive holding a plug-in manifest.
bool isZipContainingPluginManifest(const std::filesystem::path& file);

}  // namespace zarn::ProgramServices
