/*
 * Turns the current torrent rows into the state of a rotating dock badge. The plan first decides
 * whether anything is shown, then filters and sorts the unfinished torrents into slides and wraps
 * the requested index onto them. The chosen slide fills the bar and badge text, while the total
 * percentage is computed over all slides. Nothing is kept between calls, so the caller owns and
 * advances the slide index.
 */
#include "ZarnTorrentCore/Model/TorrentDockProgressPlanner.h"

#include <algorithm>
#include <cmath>

#include "ZarnTorrentCore/Model/RemainingTransfersOverview.h"

namespace zarn {

const TorrentDockProgressState TorrentDockProgressState::hidden{};

DockTorrentBarItem::DockTorrentBarItem(std::string id, std::string name, TorrentCategory category, TorrentStatus status,
                                       std::int64_t quantizedPercent, bool isIndeterminate, std::int64_t remainingBytes)
    : id(std::move(id)),
      name(std::move(name)),
      category(category),
      status(status),
      quantizedPercent(std::clamp<std::int64_t>(quantizedPercent, 0, 100)),
      isIndeterminate(isIndeterminate),
      remainingBytes(std::max<std::int64_t>(0, remainingBytes)) {}

namespace {

// Lower ranks come first in sortForDisplay. Statuses that isSlide rejects never reach the default
// when plan does the sorting.
int slideRank(TorrentStatus status) {
  switch (status) {
    case TorrentStatus::downloading: return 0;
    case TorrentStatus::checking: return 1;
    case TorrentStatus::fetchingMetadata: return 2;
    case TorrentStatus::queued: return 3;
    default: return 4;
  }
}

bool isSlide(TorrentStatus status) {
  return status == TorrentStatus::queued || status == TorrentStatus::checking ||
         status == TorrentStatus::fetchingMetadata || status == TorrentStatus::downloading;
}

}  // namespace

TorrentDockProgressState TorrentDockProgressPlanner::plan(const TorrentRows& snapshots, bool enabled,
                                                          std::int64_t activeSlideIndex) {
  if (!enabled) return TorrentDockProgressState::hidden;
  bool anyActive = std::any_of(snapshots.begin(), snapshots.end(),
                               [](const TorrentSnapshot& s) { return s.isActivelyDownloadingOrVerifying(); });
  // Queued torrents alone do not show the badge. Each status that counts as active is also a slide
  // status, so passing this test guarantees at least one slide and n can be a divisor below.
  if (!anyActive) return TorrentDockProgressState::hidden;

  std::vector<const TorrentSnapshot*> slides;
  for (const auto& snapshot : snapshots)
    if (isSlide(snapshot.status)) slides.push_back(&snapshot);
  sortForDisplay(slides, slideRank);
  auto n = static_cast<std::int64_t>(slides.size());

  TorrentDockProgressState state;
  state.isVisible = true;
  state.totalRemainingCount = n;
  // The remainder keeps the sign of the dividend, hence the added n: with three slides, index -1
  // gives -1, then 2, and index 4 gives 1.
  state.slideIndex = ((activeSlideIndex % n) + n) % n;

  const TorrentSnapshot& current = *slides[static_cast<std::size_t>(state.slideIndex)];
  bool indeterminate = !current.hasMetadata && current.status == TorrentStatus::fetchingMetadata;
  state.currentBar = DockTorrentBarItem(current.id, current.name, current.category, current.status,
                                        quantizedPercent(current.progress()), indeterminate, current.remainingBytes());

  TransferByteTotals bytes;
  double progressSum = 0;
  for (const TorrentSnapshot* s : slides) {
    progressSum += clampUnit(s->progress());
    bytes.add(*s);
  }
  // With no known byte target the slides count equally: two slides at 0.5 and 0 give 0.25, shown
  // as 25.
  double fraction = bytes.target >= 1 ? static_cast<double>(bytes.verified) / static_cast<double>(bytes.target)
                                      : progressSum / static_cast<double>(n);
  state.aggregatePercent = quantizedPercent(fraction);

  state.badgeText = state.currentBar->isIndeterminate ? "META" : std::to_string(state.currentBar->quantizedPercent) + "%";
  if (n != 1) state.counterBadgeText = std::to_string(state.slideIndex + 1) + "/" + std::to_string(n);
  // Takes the first slides in display order, whichever slide is current, so slideIndex can lie
  // beyond the end of this list.
  for (std::int64_t i = 0; i < std::min(n, maxDotIndicators); ++i)
    state.slideCategories.push_back(slides[static_cast<std::size_t>(i)]->category);
  return state;
}

}  // namespace zarn
