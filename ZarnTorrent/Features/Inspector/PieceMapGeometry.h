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

}  // namespace zarn
