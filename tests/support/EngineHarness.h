#pragma once

#include <filesystem>
#include <memory>

#include "ZarnKit/Foundation/JSONFwd.h"
#include "ZarnKit/Runtime/Task.h"
#include "ZarnTorrentCore/Engine/TorrentEngine.h"

namespace zarn::test {

// The engine as the desktop program builds it (the store of the default state
// folder, its "settings.json", the plug-in keyring), with every outside endpoint
// off: no public DHT routers, no booster trackers, no catalogue sync, port mapping
// only towards loopback. HOME and XDG_* must already point at the home to use.
class EngineHarness {
 public:
  static constexpr Duration shutdownLimit = std::chrono::milliseconds(2500);

  explicit EngineHarness(Executor executor);

  [[nodiscard]] const std::shared_ptr<TorrentEngine>& engine() const { return engine_; }
  // Starts with network services and the restore, as the program does.
  Task<void> start();
  // Per torrent in queue order: infoHashHex, status, verifiedBytes, totalDownloadedBytes.
  Task<Json> torrents();
  // True when every torrent seeds or has completed (and there is at least one).
  Task<bool> allComplete();
  // Shuts the engine down, waiting at most shutdownLimit; false when it took longer.
  Task<bool> shutdown();

 private:
  std::shared_ptr<TorrentEngine> engine_;
};

}  // namespace zarn::test
