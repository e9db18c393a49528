#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

namespace zarn {

class TorrentViewModel;

// The window's status strip as its view shows it: total speeds, their histories and the
// seven indicators (present, symbol, text, color, tooltip), from the published telemetry.
class TelemetryBarPresenter : public QObject {
  Q_OBJECT
  Q_MOC_INCLUDE("ZarnTorrent/Common/TorrentViewModel.h")
  Q_PROPERTY(zarn::TorrentViewModel* viewModel READ viewModel WRITE setViewModel NOTIFY viewModelChanged)
  Q_PROPERTY(QString downloadRateText READ downloadRateText NOTIFY changed)
  Q_PROPERTY(QString uploadRateText READ uploadRateText NOTIFY changed)
  Q_PROPERTY(QList<qreal> downloadHistory READ downloadHistory NOTIFY changed)
  Q_PROPERTY(QList<qreal> uploadHistory READ uploadHistory NOTIFY changed)
  // proxy, vpn, sleepGuard, cache, peers, dht, port: each a map as above.
  Q_PROPERTY(QVariantMap indicators READ indicators NOTIFY changed)

 public:
  explicit TelemetryBarPresenter(QObject* parent = nullptr);

  TorrentViewModel* viewModel() const { return viewModel_; }
  void setViewModel(TorrentViewModel* viewModel);
  QString downloadRateText() const { return downloadRateText_; }
  QString uploadRateText() const { return uploadRateText_; }
  QList<qreal> downloadHistory() const { return downloadHistory_; }
  QList<qreal> uploadHistory() const { return uploadHistory_; }
  QVariantMap indicators() const { return indicators_; }

  Q_INVOKABLE void refresh();

 signals:
  void viewModelChanged();
  void changed();

 private:
  QPointer<TorrentViewModel> viewModel_;
  QList<QMetaObject::Connection> connections_;
  QString downloadRateText_;
  QString uploadRateText_;
  QList<qreal> downloadHistory_;
  QList<qreal> uploadHistory_;
  QVariantMap indicators_;
};

}  // namespace zarn
