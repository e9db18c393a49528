#pragma once

#include "ZarnKit/Design/ZarnColor.h"
#include "ZarnTorrentCore/Model/TorrentSnapshot.h"

namespace zarn {

// Every transfer colour of the launcher tile, the panels and the workspace views: a
// gradient per category, and per status (a download takes its category's).
class TorrentTransferPalette {
 public:
  TorrentTransferPalette() = delete;

  // A gradient runs from start to end, left to right. The drawn-tile pair (`startNS`,
  // `endNS`) may be translucent; the view pair (`startUI`, `endUI`) is always opaque.
  struct GradientStops {
    ZarnColor startNS;
    ZarnColor endNS;
    ZarnColor startUI;
    ZarnColor endUI;
    friend bool operator==(const GradientStops&, const GradientStops&) = default;
  };

  static GradientStops categoryStops(TorrentCategory category);
  static GradientStops stops(TorrentCategory category, TorrentStatus status);
};

}  // namespace zarn
