/*
 * Lays piece cells out row by row in a grid fitted to the given size, clamping cell sizes and
 * stopping at the bottom edge.
 */
#include "ZarnTorrent/Features/Inspector/PieceMapGeometry.h"

#include <algorithm>
#include <cmath>

namespace zarn {

PieceMapGeometry PieceMapGeometry::layout(const std::vector<PieceCellState>& states, double width, double height) {
  PieceMapGeometry g;
  if (states.empty()) return g;
  const auto n = static_cast<long long>(states.size());
  // Truncation, not rounding: 259 points give 25 columns.
  const double perTen = width / 10;
  // Comparing with 30 before the cast keeps a huge width from overflowing int.
  const int byWidth = perTen >= 30 ? 30 : (perTen <= 0 ? 0 : static_cast<int>(perTen));
  g.columns = std::min(std::max(byWidth, 10), 30);
  g.cellWidth = std::max((width - (g.columns - 1) * gap) / g.columns, 3.0);
  // Division rounded up: 101 pieces in 25 columns need 5 rows.
  g.rows = static_cast<int>(std::max<long long>((n + g.columns - 1) / g.columns, 1));
  // Height 20 with 5 rows gives 2.4, raised to 4, so only three rows fit although rows stays 5.
  g.cellHeight = std::max(std::min((height - (g.rows - 1) * gap) / g.rows, 10.0), 4.0);
  g.cells.reserve(states.size());
  for (long long i = 0; i < n; ++i) {
    const double x = static_cast<double>(i % g.columns) * (g.cellWidth + gap);
    const double y = static_cast<double>(i / g.columns) * (g.cellHeight + gap);
    // Later cells lie lower still: the first one past the bottom ends the walk.
    if (y + g.cellHeight > height + 1) break;
    g.cells.push_back({x, y, states[static_cast<std::size_t>(i)]});
  }
  return g;
}

}  // namespace zarn
