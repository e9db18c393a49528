#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "ZarnTorrentCore/Model/PieceCellState.h"

namespace zarn {

// Where the piece map puts its cells: columns follow the width (one per 10 points,
// 10 to 30), cells are 2 points apart, and rows that would pass the bottom by more
// than a point are left out.
struct PieceMapGeometry {
  struct Cell {
    double x = 0;
    double y = 0;
    PieceCellState state = PieceCellState::missing;
  };

  static constexpr double gap = 2;
  static constexpr double cornerSize = 1.5;
  // The four paths are filled in this order (missing first, verified on top).
  static constexpr std::array<PieceCellState, 4> fillOrder = {PieceCellState::missing, PieceCellState::skipped,
                                                              PieceCellState::active, PieceCellState::verified};

  int columns = 0;
  int rows = 0;
  double cellWidth = 0;
  double cellHeight = 0;
  // The cells drawn, in the order of the list; an empty list draws nothing.
  std::vector<Cell> cells;

  static PieceMapGeometry layout(const std::vector<PieceCellState>& states, double width, double height);
};

// The two speed histories on one scale: a dashed midline, then the upload and the
// download series (the download drawn last, on top).
struct SparklineGeometry {
  struct Point {
    double x = 0;
    double y = 0;
    friend bool operator==(const Point&, const Point&) = default;
  };

  static constexpr double minimumScale = 1024;
  static constexpr double bottomInset = 1.5;
  static constexpr double topInset = 3;
  static constexpr double lineWidth = 1.6;
  static constexpr double midlineWidth = 0.75;
  static constexpr double dash = 3;
  static constexpr double downloadAreaOpacity = 0.22;
  static constexpr double uploadAreaOpacity = 0.14;
  static constexpr double areaBottomOpacity = 0.01;

  double scale = minimumScale;
  double midlineY = 0;
  // Empty for a series of fewer than two samples (drawn as nothing).
  std::vector<Point> upload;
  std::vector<Point> download;

  static SparklineGeometry layout(const std::vector<double>& downloadSamples, const std::vector<double>& uploadSamples,
                                  double width, double height);
  // The points of one series against `scale`; none for fewer than two samples.
  static std::vector<Point> points(const std::vector<double>& samples, double scale, double width, double height);
};

}  // namespace zarn
