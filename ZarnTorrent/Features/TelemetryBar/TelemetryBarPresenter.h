/*
 * Declares the QML-facing side of the status strip: two value types that carry indicators and the
 * presenter that owns the current set. A view supplies the view model, the presenter recomputes
 * its stored values from it, and one shared signal tells bindings to read them again. The getters
 * return what the last refresh stored and do no work themselves.
 */
#pragma once

#include <QColor>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace zarn {

// A forward declaration is enough for the pointers here; Q_MOC_INCLUDE below gives the generated
// meta-object code the full type.
class TorrentViewModel;

// One indicator of the status strip; shown only while `present`.
struct TelemetryIndicatorValue {
  // The properties are CONSTANT because an indicator is not edited in place: the presenter
  // replaces the whole set and announces it through its own signal.
  Q_GADGET
  QML_VALUE_TYPE(telemetryIndicator)
  Q_PROPERTY(bool present MEMBER present CONSTANT)
  Q_PROPERTY(QString symbol MEMBER symbol CONSTANT)
  Q_PROPERTY(QString text MEMBER text CONSTANT)
  Q_PROPERTY(QColor color MEMBER color CONSTANT)
  Q_PROPERTY(QString tooltip MEMBER tooltip CONSTANT)

 public:
  bool present = false;
  QString symbol;
  QString text;
  QColor color = Qt::white;
  QString tooltip;
};

// The strip's seven indicators.
struct TelemetryIndicatorsValue {
  Q_GADGET
  QML_VALUE_TYPE(telemetryIndicators)
  Q_PROPERTY(zarn::TelemetryIndicatorValue proxy MEMBER proxy CONSTANT)
  Q_PROPERTY(zarn::TelemetryIndicatorValue vpn MEMBER vpn CONSTANT)
  Q_PROPERTY(zarn::TelemetryIndicatorValue sleepGuard MEMBER sleepGuard CONSTANT)
  Q_PROPERTY(zarn::TelemetryIndicatorValue cache MEMBER cache CONSTANT)
  Q_PROPERTY(zarn::TelemetryIndicatorValue peers MEMBER peers CONSTANT)
  Q_PROPERTY(zarn::TelemetryIndicatorValue dht MEMBER dht CONSTANT)
  Q_PROPERTY(zarn::TelemetryIndicatorValue port MEMBER port CONSTANT)

 public:
  // The presenter fills these by position, so a change of order here must be matched in its
  // refresh.
  TelemetryIndicatorValue proxy;
  TelemetryIndicatorValue vpn;
  TelemetryIndicatorValue sleepGuard;
  TelemetryIndicatorValue cache;
  TelemetryIndicatorValue peers;
  TelemetryIndicatorValue dht;
  TelemetryIndicatorValue port;
};

// The window's status strip as its view shows it: total speeds, their histories and the
// seven indicators, from the published telemetry.
class TelemetryBarPresenter : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_MOC_INCLUDE("ZarnTorrent/Common/TorrentViewModel.h")
  Q_PROPERTY(zarn::TorrentViewModel* viewModel READ viewModel WRITE setViewModel NOTIFY viewModelChanged REQUIRED)
  Q_PROPERTY(QString downloadRateText READ downloadRateText NOTIFY changed)
  Q_PROPERTY(QString uploadRateText READ uploadRateText NOTIFY changed)
  Q_PROPERTY(QList<qreal> downloadHistory READ downloadHistory NOTIFY changed)
  Q_PROPERTY(QList<qreal> uploadHistory READ uploadHistory NOTIFY changed)
  Q_PROPERTY(zarn::TelemetryIndicatorsValue indicators READ indicators NOTIFY changed)

 public:
  explicit TelemetryBarPresenter(QObject* parent = nullptr);

  TorrentViewModel* viewModel() const;
  // Taken once, as the view is made; a later write is refused.
  void setViewModel(TorrentViewModel* viewModel);
  QString downloadRateText() const { return downloadRateText_; }
  QString uploadRateText() const { return uploadRateText_; }
  QList<qreal> downloadHistory() const { return downloadHistory_; }
  QList<qreal> uploadHistory() const { return uploadHistory_; }
  TelemetryIndicatorsValue indicators() const { return indicators_; }

  // Does nothing without a view model; otherwise it rebuilds all values and emits changed, even
  // when they come out the same.
  Q_INVOKABLE void refresh();

 signals:
  void viewModelChanged();
  void changed();

 private:
  // Becomes null by itself when the view model is destroyed. A refresh then returns early and the
  // last values stay in place.
  QPointer<TorrentViewModel> viewModel_;
  QString downloadRateText_;
  QString uploadRateText_;
  QList<qreal> downloadHistory_;
  QList<qreal> uploadHistory_;
  // Until the first refresh all seven are absent, by the default of their present flag.
  TelemetryIndicatorsValue indicators_;
};

}  // namespace zarn
