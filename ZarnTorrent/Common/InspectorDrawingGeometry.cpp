/*
 * Turns inspector data into coordinates for drawing. The first half lays piece states out as a
 * grid of cells; the second puts two speed series on one shared scale and makes a point list of
 * each. Both compute from their arguments alone and keep no state.
 */
#include "ZarnTorrent/Common/InspectorDrawingGeometry.h"

#include <algorithm>
#include <cmath>

namespace zarn {

// An empty list returns the default geometry, zero columns included, before any division.
PieceMapGeometry PieceMapGeometry::layout(const std::vector<PieceCellState>& states, double width, double height) {
  PieceMapGeometry g;
  if (states.empty()) return g;
  const auto n = static_cast<long long>(states.size());
  // Truncation, not rounding: 259 points give 25 columns.
  const double perTen = width / 10;
  // Clamped while still a double, so that a huge width never reaches the cast to int.
  const int byWidth = perTen >= 30 ? 30 : (perTen <= 0 ? 0 : static_cast<int>(perTen));
  g.columns = std::min(std::max(byWidth, 10), 30);
  g.cellWidth = std::max((width - (g.columns - 1) * gap) / g.columns, 3.0);
  // Division rounded up: 26 cells in 25 columns give (26 + 24) / 25 = 2 rows.
  g.rows = static_cast<int>(std::max<long long>((n + g.columns - 1) / g.columns, 1));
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

std::vector<SparklineGeometry::Point> SparklineGeometry::points(const std::vector<double>& samples, double scale,
                                                                double width, double height) {
  std::vector<Point> out;
  if (samples.size() < 2) return out;
  const double last = static_cast<double>(samples.size() - 1);
  out.reserve(samples.size());
  for (std::size_t k = 0; k < samples.size(); ++k) {
    // With scale 1024, a sample of 512 gives share 0.5; at height 40 its y is 40 - 18.5 = 21.5.
    double share = samples[k] / scale;
    // A non-number sample lies on the floor like a zero one.
    if (!(share > 0)) share = 0;
    share = std::min(share, 1.0);
    out.push_back({static_cast<double>(k) * width / last, height - std::max(bottomInset, (height - topInset) * share)});
  }
  return out;
}

SparklineGeometry SparklineGeometry::layout(const std::vector<double>& downloadSamples,
                                            const std::vector<double>& uploadSamples, double width, double height) {
  SparklineGeometry g;
  // The scale only grows from minimumScale, so slow traffic stays low in the drawing.
  for (const auto* series : {&downloadSamples, &uploadSamples})
    for (double v : *series)
      if (v > g.scale) g.scale = v;
  g.midlineY = height / 2;
  g.upload = points(uploadSamples, g.scale, width, height);
  g.download = points(downloadSamples, g.scale, width, height);
  return g;
}

}  // namespace zarn
