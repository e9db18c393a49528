/*
 * Turns the view model's telemetry, settings and language into plain Qt values for QML to bind to.
 * setViewModel connects three of the model's signals to refresh, which rebuilds the texts,
 * histories and indicators and then emits a single changed for them together. Those values are
 * stored copies, so their getters do not go back to the view model.
 */
#include "ZarnTorrent/Common/TelemetryBarPresenter.h"

#include <QColor>

#include "ZarnTorrent/Common/TelemetryBarLogic.h"
#include "ZarnTorrent/Common/TorrentViewModel.h"

namespace zarn {
namespace {

QString barText(const std::string& text) { return QString::fromStdString(text); }

// QML looks these keys up by name, so renaming one breaks the view without a compile error.
QVariantMap indicatorMap(const TelemetryBarIndicator& i) {
  const auto& c = i.color;
  return {{"present", i.present},
          {"symbol", barText(i.symbol)},
          {"text", barText(i.text)},
          {"color", QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.opacity))},
          {"tooltip", barText(i.tooltip)}};
}

}  // namespace

TelemetryBarPresenter::TelemetryBarPresenter(QObject* parent) : QObject(parent) {}

void TelemetryBarPresenter::setViewModel(TorrentViewModel* viewModel) {
  if (viewModel_ == viewModel) return;
  // Drops only the connections made below, so a replaced view model no longer triggers refresh.
  for (const auto& c : connections_) disconnect(c);
  connections_.clear();
  viewModel_ = viewModel;
  if (viewModel) {
    const auto again = [this] { refresh(); };
    connections_ = {connect(viewModel, &TorrentViewModel::telemetryChanged, this, again),
                    connect(viewModel, &TorrentViewModel::settingsChanged, this, again),
                    connect(viewModel, &TorrentViewModel::languageChanged, this, again)};
  }
  emit viewModelChanged();
  refresh();
}

void TelemetryBarPresenter::refresh() {
  // Without a view model, or after its destruction has nulled the QPointer, the last values stay
  // and changed is not emitted.
  if (!viewModel_) return;
  const auto& telemetry = viewModel_->telemetry();
  const auto bar = TelemetryBar::from(telemetry, viewModel_->settings(), viewModel_->language());
  downloadRateText_ = barText(bar.downloadRateText);
  uploadRateText_ = barText(bar.uploadRateText);
  downloadHistory_ = QList<qreal>(telemetry.downloadHistory.begin(), telemetry.downloadHistory.end());
  uploadHistory_ = QList<qreal>(telemetry.uploadHistory.begin(), telemetry.uploadHistory.end());
  indicators_ = {{"proxy", indicatorMap(bar.proxy)}, {"vpn", indicatorMap(bar.vpn)},
                 {"sleepGuard", indicatorMap(bar.sleepGuard)}, {"cache", indicatorMap(bar.cache)},
                 {"peers", indicatorMap(bar.peers)}, {"dht", indicatorMap(bar.dht)},
                 {"port", indicatorMap(bar.port)}};
  emit changed();
}

}  // namespace zarn
