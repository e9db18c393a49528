#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZarnKit/Design/ZarnColor.h"
#include "ZarnKit/Foundation/Geometry.h"
#include "ZarnTorrentCore/Model/TorrentDockProgressPlanner.h"

namespace zarn {

// What the launcher tile shows: the plan's progress card, or the completion card of a
// category. A tile with neither shows the plain icon.
struct TorrentDockTileImage {
  TorrentDockProgressState state = TorrentDockProgressState::hidden;
  std::optional<TorrentCategory> completionFlashCategory;
  double pulsePhase = 0;
  friend bool operator==(const TorrentDockTileImage&, const TorrentDockTileImage&) = default;
};

// The tile's drawing worked out without a painter. Measures are in tile units
// u = width / 256; rectangles have their origin at the bottom-left corner and y grows
// upwards (a painter with y downwards flips them).
struct TorrentDockTileDrawing {
  struct Shadow {
    ZarnColor color;
    double offsetY = 0;
    double blur = 0;
  };
  struct Badge {
    std::string text;
    bool alignRight = false;
    double fontSize = 0;
    ZarnRect rect;  // a capsule: corner radius height / 2
    ZarnColor fill;
    ZarnColor stroke;
    double lineWidth = 0;
    Shadow shadow;
    double textX = 0;  // the text's bottom-left corner
    double textY = 0;
  };
  struct Dot {
    ZarnRect rect;  // corner radius 4u
    ZarnColor fill;
    bool active = false;
  };
  struct ProgressCard {
    ZarnRect card;
    double cardRadius = 0;
    ZarnColor cardFill;
    ZarnColor cardStroke;
    double cardLineWidth = 0;
    Shadow cardShadow;
    double barHeight = 0;
    ZarnRect track;  // corner radius barHeight / 2
    ZarnColor trackFill;
    double fillFraction = 0;
    ZarnRect fill;  // corner radius barHeight / 2
    ZarnColor fillStart;
    ZarnColor fillEnd;
    double knobCentreX = 0;
    double knobCentreY = 0;
    double knobDiameter = 0;
    ZarnColor knobStroke;
    double knobLineWidth = 0;
    std::vector<Dot> dots;
  };
  struct CompletionCard {
    ZarnRect card;
    double cardRadius = 0;
    ZarnColor cardFill;
    ZarnColor cardStroke;
    double cardLineWidth = 0;
    ZarnRect capsule;  // corner radius height / 2
    ZarnColor capsuleStart;
    ZarnColor capsuleEnd;
  };

  double unit = 0;
  bool drawsOverlay = false;  // false: the plain icon alone (too small, or nothing to show)
  std::optional<ProgressCard> progress;
  std::optional<CompletionCard> completion;
  std::vector<Badge> badges;  // in drawing order
};

class TorrentDockTileCanvas {
 public:
  TorrentDockTileCanvas() = delete;

  struct TextSize {
    double width = 0;
    double height = 0;
  };
  // The size of a text in the tile's heavy rounded font of the given size.
  using MeasureText = std::function<TextSize(std::string_view text, double fontSize)>;

  static TorrentDockTileDrawing layout(const TorrentDockTileImage& image, double width, double height,
                                       const MeasureText& measure);

  // The bar's fill fraction: a pulse between 24 % and 80 % while indeterminate, else the
  // percentage with a visible minimum (8 % once started, 5 % before), at most 1.
  static double fillFraction(const DockTorrentBarItem& bar, double pulsePhase);
};

}  // namespace zarn
