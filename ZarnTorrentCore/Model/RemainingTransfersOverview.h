#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ZarnTorrentCore/Model/TorrentSnapshot.h"

namespace zarn {

struct RemainingTransferItem {
  std::string id;
  std::string infoHashHex;
  std::string name;
  TorrentCategory category = TorrentCategory::general;
  TorrentStatus status = TorrentStatus::queued;
  bool hasMetadata = false;
  double progress = 0;
  std::int64_t quantizedPercent = 0;
  std::int64_t verifiedBytes = 0;
  std::int64_t targetBytes = 0;
  std::int64_t remainingBytes = 0;
  std::int64_t remainingPieces = 0;
  std::int64_t totalWantedPieces = 0;
  std::int64_t remainingFilesCount = 0;
  std::int64_t totalWantedFilesCount = 0;
  double downloadSpeedBytesPerSec = 0;
  std::optional<double> etaSeconds;

  double remainingPercent() const;
  bool isActivelyTransferring() const;

  friend bool operator==(const RemainingTransferItem&, const RemainingTransferItem&) = default;
};

// Every unfinished download, in display order, with totals for the panel and live tile.
struct RemainingTransfersOverview {
  std::vector<RemainingTransferItem> items;
  std::int64_t activeCount = 0;
  std::int64_t pausedOrQueuedCount = 0;
  std::int64_t totalVerifiedBytes = 0;
  std::int64_t totalTargetBytes = 0;
  std::int64_t totalRemainingBytes = 0;
  double aggregateProgress = 0;
  double totalDownloadSpeedBytesPerSec = 0;
  std::optional<double> aggregateETASeconds;

  static const RemainingTransfersOverview empty;
  static RemainingTransfersOverview build(const TorrentRows& snapshots);

  bool isEmpty() const { return items.empty(); }
  std::int64_t totalCount() const { return static_cast<std::int64_t>(items.size()); }
  double aggregateRemainingPercent() const;

  friend bool operator==(const RemainingTransfersOverview&, const RemainingTransfersOverview&) = default;
};

// Display order shared with the dock plan: status rank, then date added, then name
// case-insensitively in the user's locale. `rankOf` gives each status its rank.
void sortForDisplay(std::vector<const TorrentSnapshot*>& snapshots, int (*rankOf)(TorrentStatus));

// progress clamped to 0 … 1 (non-finite → 0), × 100, halves away from zero.
std::int64_t quantizedPercent(double progress);

// Verified and target bytes summed over the torrents that have metadata, for the overview
// and the dock. A negative target counts as 0 with nothing verified; verified bytes are
// clamped to their target. The sums saturate: sizes come from outside .torrent files.
struct TransferByteTotals {
  std::int64_t verified = 0;
  std::int64_t target = 0;
  std::int64_t remaining = 0;

  void add(const TorrentSnapshot& snapshot);  // a torrent without metadata adds nothing
};

}  // namespace zarn
