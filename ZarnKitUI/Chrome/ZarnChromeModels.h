#pragma once

#include <QObject>
#include <QPointF>
#include <QVariantMap>
#include <QWindow>
#include <QtQml/qqmlregistration.h>

namespace zarn {

// What the suite status widgets draw, worked out by the kit's models from the
// records their host hands them (as JavaScript objects with the records' field names).
class ZarnChromeModels : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(ZarnChrome)
  QML_SINGLETON

 public:
  using QObject::QObject;

  // A ZarnRAMOffloadLiveProgress → accentColor, badgeText, phaseTitle, bytesText,
  // percentText, detail, isRunning, stepPills [{title, colour, symbol, fillOpacity, semibold}].
  Q_INVOKABLE QVariantMap offloadBanner(const QVariantMap& progress, const QString& languageCode) const;
  // A ZarnVirtualMemorySummary → tint, symbol, title, tooltip.
  Q_INVOKABLE QVariantMap headerPill(const QVariantMap& summary, const QString& languageCode) const;
  // A ZarnVirtualMemorySummary → statusColor, title, stateChip, showsLiveChip, effectiveChip,
  // gauges [{title, valueText, fraction}], statPills [{label, value, detail, tint}],
  // smartOffloadTitle, thawTitle.
  Q_INVOKABLE QVariantMap gaugeCard(const QVariantMap& summary, const QString& languageCode) const;

  // Fill widths on a track: the banner's (6-point minimum), the gauges' and the compact bar's (4).
  Q_INVOKABLE qreal offloadFillWidth(qreal fraction, qreal trackWidth) const;
  Q_INVOKABLE qreal gaugeFillWidth(qreal fraction, qreal trackWidth) const;
  Q_INVOKABLE qreal compactFillWidth(qreal ratio, qreal trackWidth) const;

  // Window chrome. A double click on a header: what the desktop's setting says.
  Q_INVOKABLE void titlebarDoubleClick(QWindow* window) const;
  // The zoom button: maximised ↔ normal.
  Q_INVOKABLE void toggleZoom(QWindow* window) const;
  // Where a floating panel of this size goes: centred on the screen under the pointer,
  // raised, its bottom kept clear (a point); null without screens (leave it where it is).
  Q_INVOKABLE QVariant floatingPanelOrigin(qreal width, qreal height) const;
};

}  // namespace zarn
