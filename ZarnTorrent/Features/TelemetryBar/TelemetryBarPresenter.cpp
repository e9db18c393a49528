/*
 * Adapts the plain bar values to Qt types that QML can bind to. Setting the view model connects
 * its telemetry, settings and language signals to one refresh, which rebuilds everything and emits
 * a single change signal.
 */
#include "ZarnTorrent/Features/TelemetryBar/TelemetryBarPresenter.h"

#include <QColor>

#include "ZarnTorrent/Common/QtThreadCheck.h"
#include "ZarnTorrent/Features/TelemetryBar/TelemetryBarLogic.h"
#include "ZarnTorrent/Common/TorrentViewModel.h"

namespace zarn {
namespace {

QString barText(const std::string& text) { return QString::fromStdString(text); }

TelemetryIndicatorValue indicatorValue(const TelemetryBarIndicator& i) {
  const auto& c = i.color;
  // The colour channels are passed on as fractions, which is why fromRgbF is used and not the 0 to
  // 255 form.
  return {i.present, barText(i.symbol), barText(i.text),
          QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.opacity)), barText(i.tooltip)};
}

}  // namespace

TelemetryBarPresenter::TelemetryBarPresenter(QObject* parent) : QObject(parent) {}

TorrentViewModel* TelemetryBarPresenter::viewModel() const { return viewModel_; }

void TelemetryBarPresenter::setViewModel(TorrentViewModel* viewModel) {
  // Returning on a refused write keeps the connections below from being made twice, which would
  // run each refresh twice.
  if (!setOnce(this, viewModel_, viewModel, "TelemetryBarPresenter.viewModel")) return;
  const auto again = [this] { refresh(); };
  connect(viewModel, &TorrentViewModel::telemetryChanged, this, again);
  connect(viewModel, &TorrentViewModel::settingsChanged, this, again);
  connect(viewModel, &TorrentViewModel::languageChanged, this, again);
  emit viewModelChanged();
  // The signals only report later changes, so the first values have to be fetched here.
  refresh();
}

void TelemetryBarPresenter::refresh() {
  if (!viewModel_) return;
  const auto& telemetry = viewModel_->telemetry();
  const auto bar = TelemetryBar::from(telemetry, viewModel_->settings(), viewModel_->language());
  downloadRateText_ = barText(bar.downloadRateText);
  uploadRateText_ = barText(bar.uploadRateText);
  downloadHistory_ = QList<qreal>(telemetry.downloadHistory.begin(), telemetry.downloadHistory.end());
  uploadHistory_ = QList<qreal>(telemetry.uploadHistory.begin(), telemetry.uploadHistory.end());
  // Filled by position, in the order TelemetryIndicatorsValue declares its members. All seven
  // share one type, so a swapped pair would compile and show under the wrong name.
  indicators_ = {indicatorValue(bar.proxy), indicatorValue(bar.vpn),   indicatorValue(bar.sleepGuard),
                 indicatorValue(bar.cache), indicatorValue(bar.peers), indicatorValue(bar.dht),
                 indicatorValue(bar.port)};
  // Emitted once all fields are replaced, so a binding that rereads several properties gets them
  // from the same snapshot.
  emit changed();
}

}  // namespace zarn
