/*
 * Paints the piece map and publishes its layout figures. New cells or a new size run the geometry
 * again and signal a layout change only if a figure differs; new cells or a new accent also ask
 * for a repaint. Painting computes the cell positions afresh from the stored list, so no positions
 * are kept between frames.
 */
#include "ZarnTorrent/Features/Inspector/TorrentPieceMapView.h"

#include <QPainter>
#include <QPainterPath>

#include <array>

#include "ZarnKit/Design/ZarnGlassTokens.h"
#include "ZarnKitUI/ZarnContinuousShape.h"
#include "ZarnKitUI/ZarnDesignTokens.h"
#include "ZarnTorrent/Features/Inspector/PieceMapGeometry.h"

namespace zarn {
namespace {

std::vector<PieceCellState> statesOf(const QList<int>& cells) {
  std::vector<PieceCellState> states;
  states.reserve(static_cast<std::size_t>(cells.size()));
  // Numbers outside 0 to 3 become missing, which also keeps the states valid as indexes into the
  // four paths in paint().
  for (int raw : cells)
    states.push_back(raw >= 0 && raw <= 3 ? static_cast<PieceCellState>(raw) : PieceCellState::missing);
  return states;
}

}  // namespace

TorrentPieceMapView::TorrentPieceMapView(QQuickItem* parent) : ZarnTexturePaintedItem(parent) {
  setAntialiasing(true);
  connect(this, &QQuickItem::widthChanged, this, &TorrentPieceMapView::relayout);
  connect(this, &QQuickItem::heightChanged, this, &TorrentPieceMapView::relayout);
}

void TorrentPieceMapView::setCells(const QList<int>& cells) {
  // An equal list stops here, without signals or a repaint.
  if (cells_ == cells) return;
  cells_ = cells;
  emit cellsChanged();
  relayout();
  // Needed besides relayout(): a piece can change state while the layout stays the same.
  update();
}

void TorrentPieceMapView::setAccent(const QColor& accent) {
  if (accent_ == accent) return;
  accent_ = accent;
  emit accentChanged();
  // The accent affects only the colour of verified cells, so the layout is not recomputed.
  update();
}

void TorrentPieceMapView::relayout() {
  const auto g = PieceMapGeometry::layout(statesOf(cells_), width(), height());
  const int drawn = static_cast<int>(g.cells.size());
  if (drawn == drawnCells_ && g.columns == columns_ && g.cellWidth == cellWidth_ && g.cellHeight == cellHeight_) return;
  drawnCells_ = drawn;
  columns_ = g.columns;
  cellWidth_ = g.cellWidth;
  cellHeight_ = g.cellHeight;
  // Emitted after all four fields are set, so a listener never reads a mix of old and new figures.
  emit layoutChanged();
}

void TorrentPieceMapView::paint(QPainter* painter) {
  const auto g = PieceMapGeometry::layout(statesOf(cells_), width(), height());
  if (g.cells.empty()) return;
  // One path per state, so a map of thousands of cells takes at most four fills.
  std::array<QPainterPath, 4> paths;
  for (const auto& cell : g.cells)
    paths[static_cast<std::size_t>(cell.state)].addPath(ZarnContinuousShape::continuousRect(
        QRectF(cell.x, cell.y, g.cellWidth, g.cellHeight), PieceMapGeometry::cornerSize));
  const auto fillOf = [this](PieceCellState state) -> QColor {
    switch (state) {
      case PieceCellState::missing: return QColor::fromRgbF(1, 1, 1, 0.11f);
      case PieceCellState::skipped: return QColor::fromRgbF(1, 1, 1, 0.03f);
      case PieceCellState::active: return toQColor(ZarnGlassTokens::warning());
      case PieceCellState::verified: return accent_;
    }
    return Qt::transparent;
  };
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setPen(Qt::NoPen);
  for (PieceCellState state : PieceMapGeometry::fillOrder) {
    const auto& path = paths[static_cast<std::size_t>(state)];
    if (path.isEmpty()) continue;
    painter->fillPath(path, fillOf(state));
  }
}

}  // namespace zarn
