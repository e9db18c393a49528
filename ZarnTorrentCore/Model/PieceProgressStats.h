#pragma once

#include <cstdint>
#include <vector>

#include "ZarnTorrentCore/Model/PieceCellState.h"
#include "ZarnTorrentCore/Model/TorrentSnapshot.h"

namespace zarn {

// A torrent's piece totals, per-file progress and piece map, as the session reports them.
struct PieceProgressStats {
  std::int64_t pieceCount = 0;
  std::int64_t completedPieces = 0;
  std::int64_t wantedPiecesCount = 0;
  std::int64_t completedWantedPieces = 0;
  std::int64_t verifiedBytes = 0;
  std::int64_t wantedBytes = 0;
  std::int64_t failedHashPieces = 0;
  double availabilityCopies = 0;
  bool isDownloadComplete = false;
  std::vector<TorrentFileState> fileStates;  // one per file, in file-table order
  std::vector<PieceCellState> pieceMapCells;

  friend bool operator==(const PieceProgressStats&, const PieceProgressStats&) = default;
};

}  // namespace zarn
