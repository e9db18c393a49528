#pragma once

#include <cstdint>
#include <string>

#include "ZarnKit/Localization/ZarnLanguage.h"
#include "ZarnTorrentCore/Model/RemainingTransfersOverview.h"

namespace zarn {

// The carousel's texts and what it shows for an overview.
class RemainingTransfersPanelTexts {
 public:
  RemainingTransfersPanelTexts() = delete;

  static constexpr std::int64_t maxPageIndicators = 6;

  // "Left: 1.2 GB", or "Metadata…" before the torrent's size is known.
  static std::string remainingLabel(const RemainingTransferItem& item, ZarnLanguage language);
  // "ETA 5m", else the download rate while it runs, else nothing.
  static std::string thirdFigure(const RemainingTransferItem& item);
  static std::string percentText(double progress);  // "42.5%"
  // "3 left · 1.2 GB"; empty when the total size is not known yet.
  static std::string leftChip(const RemainingTransfersOverview& overview, ZarnLanguage language);
  static std::string counter(std::int64_t activeIndex, std::int64_t count);  // "2/3"
  static bool showsControls(std::int64_t count) { return count >= 2; }
  static bool showsPageIndicator(std::int64_t count) { return count >= 2 && count <= maxPageIndicators; }
  static bool showsStatusChip(TorrentStatus status) { return status != TorrentStatus::downloading; }
  // "arrow.down.circle.fill" while checking, fetching metadata or downloading.
  static std::string iconSymbol(const RemainingTransferItem& item);

  static std::string slideHelp(ZarnLanguage language);
  static std::string previousHelp(ZarnLanguage language);
  static std::string nextHelp(ZarnLanguage language);
};

}  // namespace zarn
