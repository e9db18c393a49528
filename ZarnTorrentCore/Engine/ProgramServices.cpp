/*
 * Passes each call straight to a static function of the subsystem that implements it, keeping no
 * state of its own.
 */
#include "ZarnTorrentCore/Engine/ProgramServices.h"

#include "ZarnTorrentCore/Plugins/PluginPackageManager.h"
#include "ZarnTorrentCore/Plugins/QBittorrentPluginBridge.h"
#include "ZarnTorrentCore/Search/TorrentDiscoveryService.h"
#include "ZarnTorrentCore/Storage/PieceStorageIO.h"
#include "ZarnTorrentCore/Swarm/TorrentSwarmSession.h"

namespace zarn::ProgramServices {

std::vector<NetworkInterfaceInfo> activeNetworkInterfaces() { return NetworkInterfaceMonitor::activeInterfaces(); }

const std::vector<std::string>& defaultPublicTrackers() { return TorrentSwarmSession::boosterPublicTrackers(); }

// Not a coroutine itself: it returns the callee's task directly, with both arguments moved into
// that call.
Task<Bytes> downloadTorrentFile(std::string url, std::optional<ActiveProxyConfig> proxy) {
  return TorrentDiscoveryService::downloadTorrentFile(std::move(url), std::move(proxy));
}

bool isPythonSearchPlugin(const std::filesystem::path& file) {
  // Only whether the inspection produced a result matters here; the details it found are dropped.
  return QBittorrentPluginBridge::inspectPythonSearchPlugin(file).has_value();
}

bool isZipContainingPluginManifest(const std::filesystem::path& file) {
  return PluginPackageManager::isZipContainingPluginManifest(file);
}

std::optional<std::int64_t> availableDiskSpaceBytes(const std::string& path) {
  return PieceStorageIO::availableDiskSpaceBytes(path);
}

}  // namespace zarn::ProgramServices
