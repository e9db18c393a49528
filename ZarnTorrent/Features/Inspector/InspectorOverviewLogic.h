#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ZarnKit/Design/ZarnColor.h"
#include "ZarnKit/Localization/ZarnLanguage.h"
#include "ZarnTorrentCore/Model/TorrentSnapshot.h"

namespace zarn {

// What the inspector's sections show of one torrent, all texts already in the chosen
// language; every figure is derived from the snapshot alone.

// "0123456789abcdef…": the first 16 characters and an ellipsis, always.
std::string inspectorShortHash(const std::string& infoHashHex);
// The last component of a file path, trailing slashes ignored ("/a/Downloads/" → "Downloads").
std::string inspectorLastPathComponent(const std::string& path);

struct InspectorStatChip {
  std::string label;
  std::string value;
  ZarnColor tint;
};

struct InspectorMetricRow {
  std::string id;  // stable key of the row ("downloaded", "eta", …)
  std::string label;
  std::string value;
};

struct InspectorSpeedPreset {
  std::string text;
  std::int64_t bytesPerSec = 0;  // 0: unlimited
};

enum class InspectorLimitDirection { download, upload };

struct InspectorSpeedLimits {
  std::optional<std::int64_t> downloadBytesPerSec;
  std::optional<std::int64_t> uploadBytesPerSec;
  friend bool operator==(const InspectorSpeedLimits&, const InspectorSpeedLimits&) = default;
};

struct InspectorOverview {
  std::string progressTitle;
  std::string percentText;
  // "(57.9% left)" only for a remaining download with metadata.
  std::optional<std::string> remainingShareText;
  double progress = 0;
  ZarnColor barStart;
  ZarnColor barEnd;
  // None without metadata.
  std::vector<InspectorStatChip> chips;

  std::string throughputTitle;
  std::string downloadRateText;
  std::string uploadRateText;

  bool showsPieceMap = false;
  std::string pieceMapTitle;
  std::string pieceCounterText;

  std::vector<InspectorMetricRow> metrics;

  std::string limitsTitle;
  std::string downloadLimitLabel;
  std::string uploadLimitLabel;
  std::vector<InspectorSpeedPreset> downloadPresets;
  std::vector<InspectorSpeedPreset> uploadPresets;
  // -1 when the torrent's limit is none of the presets.
  int downloadPresetIndex = 0;
  int uploadPresetIndex = 0;

  std::string sequentialLabel;
  bool isSequential = false;
  std::string magnetLabel;
  std::string exportLabel;
  std::string exportTooltip;
  bool exportEnabled = false;
  bool recheckBusy = false;
  bool recheckEnabled = false;
  std::string recheckLabel;
  bool moveBusy = false;
  bool moveEnabled = true;
  std::string moveLabel;
};

namespace InspectorOverviewLogic {

// A started torrent shows at least a 6-point sliver; never wider than the bar.
double progressFillWidth(double barWidth, double progress);
std::vector<InspectorSpeedPreset> presets(InspectorLimitDirection direction, ZarnLanguage language);
// The limits to send when `value` is chosen for `direction`: 0 is unlimited, and the
// other direction keeps the torrent's current limit.
InspectorSpeedLimits limitsAfterChoosing(const TorrentSnapshot& torrent, InspectorLimitDirection direction,
                                         std::int64_t value);
// A checking status counts as a running recheck, whoever started it.
bool recheckBusy(const TorrentSnapshot& torrent, bool recheckInFlight);
InspectorOverview overview(const TorrentSnapshot& torrent, ZarnLanguage language, bool recheckInFlight,
                           bool moveInFlight);

}  // namespace InspectorOverviewLogic

}  // namespace zarn
