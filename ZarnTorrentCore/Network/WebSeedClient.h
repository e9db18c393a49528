#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ZarnKit/Runtime/Task.h"
#include "ZarnTorrentCore/Metadata/PieceIndex.h"
#include "ZarnTorrentCore/Metadata/TorrentMetainfo.h"
#include "ZarnTorrentCore/Model/ActiveProxyConfig.h"
#include "ZarnTorrentCore/Wire/BandwidthThrottle.h"

namespace zarn {

// Fetches one whole piece from a web seed with one ranged GET per file the piece
// touches. The piece is not verified here.
class WebSeedClient {
 public:
  // The part of one file a piece covers.
  struct FileSpan {
    std::string url;
    std::int64_t startInFile = 0;
    std::int64_t length = 0;
    bool padding = false;  // zeros, asked of no server
  };

  explicit WebSeedClient(double timeoutSeconds) : timeoutSeconds_(timeoutSeconds) {}
  [[nodiscard]] double timeoutSeconds() const noexcept { return timeoutSeconds_; }

  // The proxy is used only when its routePeers flag is set. Every span fetched is
  // charged to `downloadThrottle`.
  [[nodiscard]] Task<Bytes> fetchPiece(PieceIndex pieceIndex, const TorrentMetainfo& metainfo,
                                       const std::string& webSeedURLString,
                                       std::shared_ptr<BandwidthThrottle> downloadThrottle,
                                       std::optional<ActiveProxyConfig> proxy) const;

  // The spans of a piece in file order, with their URLs. Throws "Invalid WebSeed URL: …".
  static std::vector<FileSpan> spansForPiece(PieceIndex pieceIndex, const TorrentMetainfo& metainfo,
                                             const std::string& webSeedURLString);
  // The file's URL under the web seed: each component of the path the torrent names
  // (not the one made safe for the disk) one percent-encoded segment.
  static std::string fileURL(const std::string& webSeedURLString, const TorrentMetainfo& metainfo, std::size_t slot);

 private:
  double timeoutSeconds_;
};

}  // namespace zarn
