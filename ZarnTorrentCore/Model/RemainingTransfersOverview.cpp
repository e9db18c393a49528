/*
 * Picks the unfinished downloads out of the torrent rows, sorts them, and turns each into a
 * display item while adding up the totals. Progress is forced into the unit range and byte sums
 * saturate, so one odd row cannot make the overall progress NaN or overflow the byte totals.
 */
#include "ZarnTorrentCore/Model/RemainingTransfersOverview.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "ZarnKit/Localization/ZarnNameOrder.h"

namespace zarn {

const RemainingTransfersOverview RemainingTransfersOverview::empty{};

namespace {

// A lower rank is shown earlier. The return after the switch covers a value outside the listed
// statuses.
int overviewRank(TorrentStatus status) {
  switch (status) {
    case TorrentStatus::downloading: return 0;
    case TorrentStatus::checking: return 1;
    case TorrentStatus::fetchingMetadata: return 2;
    case TorrentStatus::queued: return 3;
    case TorrentStatus::paused: return 4;
    case TorrentStatus::error: return 5;
    case TorrentStatus::seeding: return 6;
    case TorrentStatus::completed: return 7;
  }
  return 7;
}

// NaN and both infinities become 0, so positive infinity does not count as complete.
double finiteUnit(double value) { return std::isfinite(value) ? clampUnit(value) : 0; }

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  // Signed addition overflows only when both operands have the same sign, so the sign of b alone
  // tells which limit was passed.
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

}  // namespace

void TransferByteTotals::add(const TorrentSnapshot& snapshot) {
  if (!snapshot.hasMetadata) return;
  // The target is raised to 0 first because std::clamp needs its lower bound not to exceed its
  // upper one. With a target of 100 and 120 verified, 100 counts as verified and 0 as remaining.
  std::int64_t ownTarget = std::max<std::int64_t>(0, snapshot.effectiveTargetBytes());
  std::int64_t ownVerified = std::clamp<std::int64_t>(snapshot.verifiedBytes, 0, ownTarget);
  target = saturatingAdd(target, ownTarget);
  verified = saturatingAdd(verified, ownVerified);
  remaining = saturatingAdd(remaining, ownTarget - ownVerified);
}

std::int64_t quantizedPercent(double progress) {
  // Rounds to the nearest whole percent, so 0.996 already gives 100.
  return static_cast<std::int64_t>(std::round(finiteUnit(progress) * 100));
}

void sortForDisplay(std::vector<const TorrentSnapshot*>& snapshots, int (*rankOf)(TorrentStatus)) {
  const ZarnNameOrder names;
  // Orders by rank, then earliest added, then name; rows equal in all three keep their incoming
  // order because the sort is stable.
  std::stable_sort(snapshots.begin(), snapshots.end(), [&](const TorrentSnapshot* a, const TorrentSnapshot* b) {
    int ra = rankOf(a->status), rb = rankOf(b->status);
    if (ra != rb) return ra < rb;
    if (a->addedAt != b->addedAt) return a->addedAt < b->addedAt;
    return names.less(a->name, b->name);
  });
}

double RemainingTransferItem::remainingPercent() const {
  return std::clamp((1 - progress) * 100, 0.0, 100.0);
}

bool RemainingTransferItem::isActivelyTransferring() const {
  return status == TorrentStatus::checking || status == TorrentStatus::fetchingMetadata ||
         status == TorrentStatus::downloading;
}

double RemainingTransfersOverview::aggregateRemainingPercent() const {
  return std::clamp((1 - aggregateProgress) * 100, 0.0, 100.0);
}

RemainingTransfersOverview RemainingTransfersOverview::build(const TorrentRows& snapshots) {
  std::vector<const TorrentSnapshot*> kept;
  // Keeps pointers into the caller's rows instead of copies, so the rows must not change until the
  // overview is built.
  for (const auto& snapshot : snapshots)
    if (snapshot.isRemainingDownload()) kept.push_back(&snapshot);
  // Leaving here also guarantees at least one item for the average below, which divides by the
  // item count.
  if (kept.empty()) return empty;
  sortForDisplay(kept, overviewRank);

  RemainingTransfersOverview overview;
  TransferByteTotals bytes;
  double progressSum = 0;
  for (const TorrentSnapshot* s : kept) {
    RemainingTransferItem item;
    item.id = s->id;
    item.infoHashHex = s->infoHashHex;
    item.name = s->name;
    item.category = s->category;
    item.status = s->status;
    item.hasMetadata = s->hasMetadata;
    item.progress = finiteUnit(s->progress());
    item.quantizedPercent = quantizedPercent(item.progress);
    // Item byte counts are taken as the snapshot gives them; the clamping in
    // TransferByteTotals::add affects only the totals.
    item.verifiedBytes = s->verifiedBytes;
    item.targetBytes = s->effectiveTargetBytes();
    item.remainingBytes = s->remainingBytes();
    item.remainingPieces = s->remainingPieces();
    item.totalWantedPieces = s->effectiveTotalPieces();
    item.remainingFilesCount = std::count_if(s->files.begin(), s->files.end(),
                                             [](const TorrentFileState& file) { return file.isRemaining(); });
    item.totalWantedFilesCount = s->wantedFilesCount();
    item.downloadSpeedBytesPerSec = s->downloadSpeedBytesPerSec;
    item.etaSeconds = s->extras().etaSeconds;

    if (item.isActivelyTransferring()) ++overview.activeCount; else ++overview.pausedOrQueuedCount;
    bytes.add(*s);
    // Checking and metadata fetching count as active above but add no speed here.
    if (s->status == TorrentStatus::downloading)
      overview.totalDownloadSpeedBytesPerSec += std::max(0.0, s->downloadSpeedBytesPerSec);
    progressSum += item.progress;
    overview.items.push_back(std::move(item));
  }
  overview.totalVerifiedBytes = bytes.verified;
  overview.totalTargetBytes = bytes.target;
  overview.totalRemainingBytes = bytes.remaining;
  // Progress is weighted by size when there are target bytes: 50 of 100 and 0 of 300 give 50 / 400
  // = 0.125. Without them, as when no row has metadata, it is the plain mean of the items'
  // progress.
  double aggregate = overview.totalTargetBytes < 1
                         ? progressSum / static_cast<double>(overview.items.size())
                         : static_cast<double>(overview.totalVerifiedBytes) / static_cast<double>(overview.totalTargetBytes);
  overview.aggregateProgress = clampUnit(aggregate);
  // Derived from the summed bytes and the combined speed, not from the items' own estimates.
  overview.aggregateETASeconds =
      transferETASeconds(overview.totalRemainingBytes, overview.totalDownloadSpeedBytesPerSec);
  return overview;
}

}  // namespace zarn
