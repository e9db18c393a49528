#pragma once

#include <QMetaObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <vector>

#include "ZarnKit/Chrome/ZarnUnifiedTitlebarMetrics.h"

namespace zarn {

// Follows the window it sits in: configures it once per attachment (frameless, with
// a focus sink), measures the kit-drawn window buttons whenever the window resizes
// or enters or leaves full screen, publishes the metrics only when they change, and
// moves the focus a window gives its first control on opening to the sink, once per
// opening. Until a window is measured the metrics are the defaults.
class ZarnTitlebarObserver : public QQuickItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(Mode mode READ mode WRITE setMode NOTIFY modeChanged)
  Q_PROPERTY(qreal fullscreenLeading READ fullscreenLeading WRITE setFullscreenLeading NOTIFY measureInputsChanged)
  Q_PROPERTY(qreal trafficLightGap READ trafficLightGap WRITE setTrafficLightGap NOTIFY measureInputsChanged)
  Q_PROPERTY(QQuickItem* closeButton READ closeButton WRITE setCloseButton NOTIFY measureInputsChanged)
  Q_PROPERTY(QQuickItem* minimizeButton READ minimizeButton WRITE setMinimizeButton NOTIFY measureInputsChanged)
  Q_PROPERTY(QQuickItem* zoomButton READ zoomButton WRITE setZoomButton NOTIFY measureInputsChanged)
  Q_PROPERTY(qreal leadingClearance READ leadingClearance NOTIFY metricsChanged)
  Q_PROPERTY(qreal trafficLightCenterY READ trafficLightCenterY NOTIFY metricsChanged)
  Q_PROPERTY(qreal trafficLightBottomY READ trafficLightBottomY NOTIFY metricsChanged)
  Q_PROPERTY(qreal sidebarTopClearance READ sidebarTopClearance NOTIFY metricsChanged)
  Q_PROPERTY(bool isFullScreen READ isFullScreen NOTIFY metricsChanged)
  // How many times the metrics changed (each publication), for the host's logs and tests.
  Q_PROPERTY(int publications READ publications NOTIFY metricsChanged)
  Q_PROPERTY(QQuickItem* focusSink READ focusSink NOTIFY focusSinkChanged)

 public:
  enum class Mode { UnifiedHeader, FullHeightSidebar };
  Q_ENUM(Mode)

  explicit ZarnTitlebarObserver(QQuickItem* parent = nullptr);
  ~ZarnTitlebarObserver() override;

  [[nodiscard]] Mode mode() const { return mode_; }
  void setMode(Mode mode);
  [[nodiscard]] qreal fullscreenLeading() const { return fullscreenLeading_; }
  void setFullscreenLeading(qreal value);
  [[nodiscard]] qreal trafficLightGap() const { return trafficLightGap_; }
  void setTrafficLightGap(qreal value);

  [[nodiscard]] QQuickItem* closeButton() const { return closeButton_; }
  void setCloseButton(QQuickItem* item) { setButton(closeButton_, item); }
  [[nodiscard]] QQuickItem* minimizeButton() const { return minimizeButton_; }
  void setMinimizeButton(QQuickItem* item) { setButton(minimizeButton_, item); }
  [[nodiscard]] QQuickItem* zoomButton() const { return zoomButton_; }
  void setZoomButton(QQuickItem* item) { setButton(zoomButton_, item); }

  [[nodiscard]] qreal leadingClearance() const { return metrics_.leadingClearance; }
  [[nodiscard]] qreal trafficLightCenterY() const { return metrics_.trafficLightCenterY; }
  [[nodiscard]] qreal trafficLightBottomY() const { return metrics_.trafficLightBottomY; }
  [[nodiscard]] qreal sidebarTopClearance() const { return metrics_.sidebarTopClearance; }
  [[nodiscard]] bool isFullScreen() const { return metrics_.isFullScreen; }
  [[nodiscard]] int publications() const { return publications_; }
  [[nodiscard]] QQuickItem* focusSink() const { return sink_; }

  // The window's focus sink, made when missing; none without a window.
  static QQuickItem* installInitialFocusSink(QQuickWindow* window);

 signals:
  void modeChanged();
  void measureInputsChanged();
  void metricsChanged();
  void focusSinkChanged();

 protected:
  void itemChange(ItemChange change, const ItemChangeData& data) override;

 private:
  void setButton(QPointer<QQuickItem>& slot, QQuickItem* item);
  void attach(QQuickWindow* window);
  void configure(QQuickWindow* window);
  void reportCurrentMetrics();
  void store(const ZarnUnifiedTitlebarMetrics& metrics);
  void clearObservers();
  void clearSpuriousInitialFocusIfNeeded();
  // Runs `work` on a later turn of the event loop, if this item still lives.
  void later(void (ZarnTitlebarObserver::*work)());

  Mode mode_ = Mode::UnifiedHeader;
  qreal fullscreenLeading_ = ZarnUnifiedTitlebarMetrics::fullscreenLeadingMargin;
  qreal trafficLightGap_ = ZarnUnifiedTitlebarMetrics::trafficLightGap;
  QPointer<QQuickItem> closeButton_;
  QPointer<QQuickItem> minimizeButton_;
  QPointer<QQuickItem> zoomButton_;
  std::vector<QMetaObject::Connection> observers_;
  QPointer<QQuickWindow> observedWindow_;
  std::optional<ZarnUnifiedTitlebarMetrics> lastReported_;
  ZarnUnifiedTitlebarMetrics metrics_ = ZarnUnifiedTitlebarMetrics::defaults();
  int publications_ = 0;
  bool hasClearedInitialFocus_ = false;
  QPointer<QQuickItem> sink_;
};

}  // namespace zarn
