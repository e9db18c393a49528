#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ZarnKit/Runtime/Async.h"
#include "ZarnKit/Runtime/Clock.h"
#include "ZarnTorrentCore/Model/ActiveProxyConfig.h"
#include "ZarnTorrentCore/Storage/PieceManager.h"
#include "ZarnTorrentCore/Wire/BandwidthThrottle.h"
#include "ZarnTorrentCore/Network/WebSeedClient.h"

namespace zarn {

// Fetches missing pieces from a torrent's web seeds, one at a time, taking the
// seeds in turn. It runs beside the swarm session, not on its strand; a completed
// piece is reported through `onPieceCompleted` on a task of its own, so stopping the
// worker cannot cut a report short.
class WebSeedWorker {
 public:
  static constexpr std::int64_t maxBackoffSeconds = 15;
  // Awaited on a task of its own; it must hold nothing the worker owns.
  using PieceHook = std::function<Task<void>(PieceIndex pieceIndex, std::int64_t pieceSize)>;

  struct Arguments {
    std::shared_ptr<PieceManager> pieces;
    std::vector<std::string> seeds;  // at least one
    WebSeedClient client{20};
    std::shared_ptr<BandwidthThrottle> throttle;
    std::optional<ActiveProxyConfig> proxy;
    std::shared_ptr<Clock> clock;
    PieceHook onPieceCompleted;
  };

  // Seconds the worker waits after `failures` failed fetches in a row: none until
  // every web seed has failed once.
  static std::int64_t backoffSeconds(std::int64_t failures, std::int64_t seedCount);

  // Until every piece is in, or cancelled. A stopped worker stores nothing more.
  static Task<void> run(Arguments arguments);
};

}  // namespace zarn
