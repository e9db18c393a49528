#pragma once

#include <QColor>
#include <QtQml/qqmlregistration.h>

#include "ZarnKitUI/ZarnTexturePaintedItem.h"

namespace zarn {

// A symbol by its name in the kit's symbol table (a theme icon or the kit's own SVG),
// drawn in a single colour. `valid` is false for a name the table lacks, which draws the
// table's fallback.
class ZarnSymbol : public zarn::ZarnTexturePaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString name READ name WRITE setName NOTIFY symbolChanged)
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY symbolChanged)
  Q_PROPERTY(bool valid READ valid NOTIFY symbolChanged)

 public:
  explicit ZarnSymbol(QQuickItem* parent = nullptr);
  void paint(QPainter* painter) override;

  QString name() const { return name_; }
  void setName(const QString& name);
  QColor color() const { return color_; }
  void setColor(const QColor& colour);
  bool valid() const;

 protected:
  QString sharedImageKey() const override;

 signals:
  void symbolChanged();

 private:
  QString name_;
  QColor color_ = Qt::white;
};

}  // namespace zarn
