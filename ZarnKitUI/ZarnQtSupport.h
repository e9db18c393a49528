#pragma once

#include <QQuickPaintedItem>
#include <QString>

#include <string_view>

namespace zarn {

inline QString toQString(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// A painted item draws at its current size, so a resize repaints it.
inline void repaintOnResize(QQuickPaintedItem* item) {
  QObject::connect(item, &QQuickItem::widthChanged, item, [item] { item->update(); });
  QObject::connect(item, &QQuickItem::heightChanged, item, [item] { item->update(); });
}

}  // namespace zarn
