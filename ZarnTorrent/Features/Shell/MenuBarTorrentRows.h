#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ZarnKit/Localization/ZarnLanguage.h"
#include "ZarnTorrentCore/Model/RemainingTransfersOverview.h"
#include "ZarnTorrentCore/Model/TorrentSnapshot.h"

namespace zarn {

// What the tray panel shows, worked out from the published state; the panel itself only
// lays it out.
class MenuBarTorrentRows {
 public:
  MenuBarTorrentRows() = delete;

  static constexpr std::size_t maxRows = 8;
  static constexpr std::size_t scrollIndicatorThreshold = 5;
  static constexpr double summaryBarMinimum = 5;
  static constexpr double rowBarMinimum = 4;

  using StatusLabel = std::function<std::string(TorrentStatus)>;

  struct Row {
    std::string id;
    std::string name;
    TorrentStatus status = TorrentStatus::queued;
    TorrentCategory category = TorrentCategory::general;
    double progress = 0;
    std::string percentText;  // "42%"
    bool showsBytesLeft = false;
    std::string thirdLine;    // "Left: 1.2 GB" or the status label
    std::optional<std::string> etaText;
    std::string toggleSymbol;  // "pause.fill" while active, else "play.fill"
    std::string toggleHelp;    // what the toggle does, "Pause" or "Resume", for screen readers
  };

  // Remaining downloads first, then active ones, then the later added; ties keep the
  // engine's order. At most eight.
  static std::vector<const TorrentSnapshot*> ordered(const TorrentRows& torrents);
  static std::vector<const TorrentSnapshot*> ordered(TorrentRows&&) = delete;  // would point into a temporary
  static std::vector<Row> rows(const TorrentRows& torrents, ZarnLanguage language,
                               const StatusLabel& statusLabel);
  // Counted over the whole queue, not the rows shown.
  static bool showsScrollIndicators(std::size_t queueCount) { return queueCount > scrollIndicatorThreshold; }

  struct Summary {
    bool showsRemaining = false;
    std::string remainingCountText;  // "3 remaining"
    std::optional<std::string> remainingBytesText;  // "· 1.2 GB"
    std::string percentText;  // "42.5%"
    double progress = 0;
  };
  static Summary summary(const RemainingTransfersOverview& overview, ZarnLanguage language);

  // The footer button: pauses all while anything is active, else resumes all.
  static bool footerPausesAll(std::int64_t activeCount) { return activeCount >= 1; }
  static std::string footerSymbol(std::int64_t activeCount) { return footerPausesAll(activeCount) ? "pause.fill" : "play.fill"; }
  // What it does, in words, for screen readers: "Pause All" or "Resume All".
  static std::string footerHelp(std::int64_t activeCount, ZarnLanguage language);
  static std::string turtleSymbol(bool altSpeedEnabled) { return altSpeedEnabled ? "tortoise.fill" : "hare.fill"; }
};

}  // namespace zarn
