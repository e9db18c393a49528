#pragma once

#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include "ZarnKit/Design/ZarnFlowLayout.h"

namespace zarn {

// Children in wrapping left-to-right lines, each at its implicit size. The implicit width
// is the widest line (an open proposal); the implicit height is for the given width.
class ZarnFlowLayoutItem : public QQuickItem {
  Q_OBJECT
  QML_NAMED_ELEMENT(ZarnFlowLayout)
  Q_PROPERTY(qreal spacing READ spacing WRITE setSpacing NOTIFY layoutChanged)
  Q_PROPERTY(qreal lineSpacing READ lineSpacing WRITE setLineSpacing NOTIFY layoutChanged)

 public:
  explicit ZarnFlowLayoutItem(QQuickItem* parent = nullptr);

  qreal spacing() const { return layout_.spacing; }
  void setSpacing(qreal spacing);
  qreal lineSpacing() const { return layout_.lineSpacing; }
  void setLineSpacing(qreal spacing);
  // The measured size for a proposed width (negative: left open).
  Q_INVOKABLE QSizeF sizeThatFits(qreal proposedWidth) const;

 signals:
  void layoutChanged();

 protected:
  void itemChange(ItemChange change, const ItemChangeData& data) override;
  void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
  void updatePolish() override;

 private:
  std::vector<QQuickItem*> visibleChildren() const;
  std::vector<ZarnSize> idealSizes() const;
  void watch(QQuickItem* child);

  ZarnFlowLayout layout_;
};

}  // namespace zarn
