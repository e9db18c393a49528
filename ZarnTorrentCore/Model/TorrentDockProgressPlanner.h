#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ZarnTorrentCore/Model/TorrentSnapshot.h"

namespace zarn {

// The transfer that the current dock slide shows.
struct DockTorrentBarItem {
  std::string id;
  std::string name;
  TorrentCategory category = TorrentCategory::general;
  TorrentStatus status = TorrentStatus::downloading;
  std::int64_t quantizedPercent = 0;  // 0 … 100
  bool isIndeterminate = false;       // metadata still being fetched
  std::int64_t remainingBytes = 0;    // never negative

  DockTorrentBarItem() = default;
  // Clamps the percent to 0 … 100 and raises negative remaining bytes to 0.
  DockTorrentBarItem(std::string id, std::string name, TorrentCategory category, TorrentStatus status,
                     std::int64_t quantizedPercent, bool isIndeterminate, std::int64_t remainingBytes);
  double fraction() const { return static_cast<double>(quantizedPercent) / 100; }

  friend bool operator==(const DockTorrentBarItem&, const DockTorrentBarItem&) = default;
};

struct TorrentDockProgressState {
  bool isVisible = false;
  std::optional<DockTorrentBarItem> currentBar;
  std::int64_t slideIndex = 0;
  std::int64_t totalRemainingCount = 0;
  std::vector<TorrentCategory> slideCategories;  // at most maxDotIndicators
  std::int64_t aggregatePercent = 0;
  std::string badgeText;
  std::optional<std::string> counterBadgeText;  // "2/3"; absent with one slide

  static const TorrentDockProgressState hidden;

  friend bool operator==(const TorrentDockProgressState&, const TorrentDockProgressState&) = default;
};

class TorrentDockProgressPlanner {
 public:
  TorrentDockProgressPlanner() = delete;
  static constexpr std::int64_t maxDotIndicators = 6;
  // Any slide index, negative too, wraps onto the slides.
  static TorrentDockProgressState plan(const TorrentRows& snapshots, bool enabled,
                                       std::int64_t activeSlideIndex);
};

}  // namespace zarn
