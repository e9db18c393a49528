/*
 * Lays out the visible children of a Qt Quick item through layout_, in Qt's polish step. Changed
 * spacings, child signals, added or removed children and a new size merely request a polish, so
 * several changes before a frame share one layout pass. updatePolish then measures the children,
 * publishes the implicit size and places them.
 */
#include "ZarnKitUI/ZarnFlowLayoutItem.h"

namespace zarn {

ZarnFlowLayoutItem::ZarnFlowLayoutItem(QQuickItem* parent) : QQuickItem(parent) {
  // Both spacing setters reach the layout through this connection, so neither calls polish itself.
  connect(this, &ZarnFlowLayoutItem::layoutChanged, this, &QQuickItem::polish);
}

void ZarnFlowLayoutItem::setSpacing(qreal spacing) {
  if (layout_.spacing == spacing) return;
  layout_.spacing = spacing;
  emit layoutChanged();
}

void ZarnFlowLayoutItem::setLineSpacing(qreal spacing) {
  if (layout_.lineSpacing == spacing) return;
  layout_.lineSpacing = spacing;
  emit layoutChanged();
}

std::vector<QQuickItem*> ZarnFlowLayoutItem::visibleChildren() const {
  std::vector<QQuickItem*> out;
  for (QQuickItem* child : childItems())
    if (child->isVisible()) out.push_back(child);
  return out;
}

std::vector<ZarnSize> ZarnFlowLayoutItem::idealSizes() const {
  std::vector<ZarnSize> sizes;
  for (QQuickItem* child : visibleChildren()) sizes.push_back({child->implicitWidth(), child->implicitHeight()});
  return sizes;
}

QSizeF ZarnFlowLayoutItem::sizeThatFits(qreal proposedWidth) const {
  // Only a negative width is left open: -1 becomes nullopt, while 0 is passed on as a real width
  // of 0.
  auto size = layout_.sizeThatFits(proposedWidth < 0 ? std::nullopt : std::optional<double>(proposedWidth), idealSizes());
  return {size.width, size.height};
}

void ZarnFlowLayoutItem::watch(QQuickItem* child) {
  // Removing a child disconnects nothing, so one that leaves and comes back is watched a second
  // time; the unique connections keep its signals from being doubled.
  connect(child, &QQuickItem::implicitWidthChanged, this, &QQuickItem::polish, Qt::UniqueConnection);
  connect(child, &QQuickItem::implicitHeightChanged, this, &QQuickItem::polish, Qt::UniqueConnection);
  connect(child, &QQuickItem::visibleChanged, this, &QQuickItem::polish, Qt::UniqueConnection);
}

void ZarnFlowLayoutItem::itemChange(ItemChange change, const ItemChangeData& data) {
  if (change == ItemChildAddedChange) watch(data.item);
  if (change == ItemChildAddedChange || change == ItemChildRemovedChange) polish();
  QQuickItem::itemChange(change, data);
}

void ZarnFlowLayoutItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
  QQuickItem::geometryChange(newGeometry, oldGeometry);
  // A move alone cannot change where the lines break, so it asks for no new layout.
  if (newGeometry.size() != oldGeometry.size()) polish();
}

void ZarnFlowLayoutItem::updatePolish() {
  // Both lists filter childItems() the same way and in the same order, so index i means the same
  // child in children, sizes and the origins made from them.
  auto children = visibleChildren();
  auto sizes = idealSizes();
  // Has to come before width() is read below, since this call can change it.
  setImplicitWidth(layout_.sizeThatFits(std::nullopt, sizes).width);
  // Without a width of its own the item takes its implicit (open) width.
  auto fitted = layout_.sizeThatFits(width(), sizes);
  setImplicitHeight(fitted.height);
  auto origins = layout_.place({0, 0, width(), height()}, sizes);
  for (std::size_t i = 0; i < children.size(); ++i) {
    children[i]->setPosition({origins[i].x, origins[i].y});
    children[i]->setSize({sizes[i].width, sizes[i].height});
  }
}

}  // namespace zarn
