#pragma once

#include <optional>
#include <string>

#include "ZarnKit/Design/ZarnColor.h"
#include "ZarnKit/Localization/ZarnLanguage.h"
#include "ZarnTorrentCore/Model/EngineTelemetrySnapshot.h"
#include "ZarnTorrentCore/Model/TorrentSettings.h"

namespace zarn {

// The status strip at the foot of the window: engine-wide speeds and seven indicators,
// each absent when its condition fails.
struct TelemetryBarIndicator {
  bool present = false;
  std::string symbol;
  std::string text;
  ZarnColor color;
  std::string tooltip;
};

struct TelemetryBar {
  std::string downloadRateText;
  std::string uploadRateText;
  TelemetryBarIndicator proxy;
  TelemetryBarIndicator vpn;
  TelemetryBarIndicator sleepGuard;
  TelemetryBarIndicator cache;
  TelemetryBarIndicator peers;
  TelemetryBarIndicator dht;
  TelemetryBarIndicator port;

  static TelemetryBar from(const EngineTelemetrySnapshot& telemetry, const TorrentSettings& settings,
                           ZarnLanguage language);
};

}  // namespace zarn
