#pragma once

#include <QColor>
#include <QList>
#include <QtQml/qqmlregistration.h>

#include "ZarnKitUI/ZarnTexturePaintedItem.h"

namespace zarn {

// One torrent's piece cells as a grid of small rounded cells, one path per cell state.
class TorrentPieceMapView : public zarn::ZarnTexturePaintedItem {
  Q_OBJECT
  QML_ELEMENT
  // PieceCellState raw values (missing 0, active 1, verified 2, skipped 3), in display order.
  Q_PROPERTY(QList<int> cells READ cells WRITE setCells NOTIFY cellsChanged)
  Q_PROPERTY(QColor accent READ accent WRITE setAccent NOTIFY accentChanged)
  // How many cells the last layout drew (the rest fell below the view).
  Q_PROPERTY(int drawnCells READ drawnCells NOTIFY layoutChanged)
  Q_PROPERTY(int columns READ columns NOTIFY layoutChanged)
  Q_PROPERTY(double cellWidth READ cellWidth NOTIFY layoutChanged)
  Q_PROPERTY(double cellHeight READ cellHeight NOTIFY layoutChanged)

 public:
  explicit TorrentPieceMapView(QQuickItem* parent = nullptr);
  void paint(QPainter* painter) override;

  QList<int> cells() const { return cells_; }
  void setCells(const QList<int>& cells);
  QColor accent() const { return accent_; }
  void setAccent(const QColor& accent);
  int drawnCells() const { return drawnCells_; }
  int columns() const { return columns_; }
  double cellWidth() const { return cellWidth_; }
  double cellHeight() const { return cellHeight_; }

 signals:
  void cellsChanged();
  void accentChanged();
  void layoutChanged();

 private:
  void relayout();

  QList<int> cells_;
  QColor accent_ = Qt::white;
  int drawnCells_ = 0;
  int columns_ = 0;
  double cellWidth_ = 0;
  double cellHeight_ = 0;
};

}  // namespace zarn
