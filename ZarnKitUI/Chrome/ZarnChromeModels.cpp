/*
 * Turns the maps QML passes in into the kit's records, lets the Qt-free models work out what to
 * show, and turns their results back into maps of Qt strings, colours and numbers. The class keeps
 * nothing between calls, so a view must call again when its record or language changes. The map
 * keys are plain strings on both sides: a misspelt one raises no error and just reads as a
 * default. The remaining methods act on a window or place a panel from the present screens and
 * pointer.
 */
#include "ZarnKitUI/Chrome/ZarnChromeModels.h"

#include <QColor>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QVariantList>
#include <QWindow>

#include "ZarnKit/Chrome/ZarnFloatingPanelPlacement.h"
#include "ZarnKit/Chrome/ZarnTitlebarDoubleClickSource.h"

#include "ZarnKit/Chrome/ZarnOffloadProgressBannerModel.h"
#include "ZarnKit/Chrome/ZarnProgressFill.h"
#include "ZarnKit/Chrome/ZarnVirtualMemoryBadgeModel.h"
#include "ZarnKitUI/ZarnDesignTokens.h"
#include "ZarnKitUI/ZarnQtSupport.h"

namespace zarn {
namespace {

// A code the kit does not know falls back to English, so the models get a valid language whatever
// the view passes.
ZarnLanguage chromeLanguage(const QString& code) {
  return ZarnLanguage::fromRawValue(code.toStdString()).value_or(ZarnLanguage::en);
}

// A missing key yields an invalid QVariant, which converts to 0 here and to an empty string in the
// helper below. An absent figure therefore looks the same as a real zero.
std::int64_t integer(const QVariantMap& map, const char* key) { return map.value(key).toLongLong(); }
std::string text(const QVariantMap& map, const char* key) { return map.value(key).toString().toStdString(); }

// A JavaScript array arrives as a list of variants, and toStringList converts its elements. A
// missing key gives an empty vector.
std::vector<std::string> texts(const QVariantMap& map, const char* key) {
  std::vector<std::string> out;
  for (const QString& item : map.value(key).toStringList()) out.push_back(item.toStdString());
  return out;
}

QString q(const std::string& value) { return toQString(value); }

ZarnRAMOffloadLiveProgress progressOf(const QVariantMap& map) {
  // Built field by field, as decoding does: the host's figures are not clamped here.
  ZarnRAMOffloadLiveProgress progress(Date{}, false, false, 1, 1, 0, "", "", "", "", 0, 0, {}, "");
  // Each line below overwrites a constructor value even when its key is absent, so a missing
  // stepIndex or totalSteps ends as 0, not as the 1 given above. The Date and the braced argument
  // have no key and keep the values passed there.
  progress.isRunning = map.value("isRunning").toBool();
  progress.isCompletedSummary = map.value("isCompletedSummary").toBool();
  progress.stepIndex = integer(map, "stepIndex");
  progress.totalSteps = integer(map, "totalSteps");
  progress.fractionCompleted = map.value("fractionCompleted").toDouble();
  progress.phaseTitleEN = text(map, "phaseTitleEN");
  progress.phaseTitleTR = text(map, "phaseTitleTR");
  progress.detailEN = text(map, "detailEN");
  progress.detailTR = text(map, "detailTR");
  progress.allocatedBytes = integer(map, "allocatedBytes");
  progress.targetBytes = integer(map, "targetBytes");
  progress.livePressure = text(map, "livePressure");
  return progress;
}

// The host's map is flat, while the record keeps all but isZarnRAMRunning under memory. A field
// added to the record needs its own line here, or it keeps its default whatever the host sends.
ZarnVirtualMemorySummary summaryOf(const QVariantMap& map) {
  ZarnVirtualMemorySummary s;
  s.memory.physicalTotalBytes = integer(map, "physicalTotalBytes");
  s.memory.physicalUsedBytes = integer(map, "physicalUsedBytes");
  s.memory.compressedBytes = integer(map, "compressedBytes");
  s.memory.swapTotalBytes = integer(map, "swapTotalBytes");
  s.memory.swapUsedBytes = integer(map, "swapUsedBytes");
  s.memory.swapFileCount = integer(map, "swapFileCount");
  s.memory.swapEncrypted = map.value("swapEncrypted").toBool();
  s.memory.pressureLevel = text(map, "pressureLevel");
  s.isZarnRAMRunning = map.value("isZarnRAMRunning").toBool();
  s.memory.activeDiskPoolCount = integer(map, "activeDiskPoolCount");
  s.memory.diskPoolVirtualBytes = integer(map, "diskPoolVirtualBytes");
  s.memory.diskPoolActualDiskBytes = integer(map, "diskPoolActualDiskBytes");
  s.memory.diskPoolNames = texts(map, "diskPoolNames");
  s.memory.mountedSparseDiskCount = integer(map, "mountedSparseDiskCount");
  s.memory.sparseDiskVirtualBytes = integer(map, "sparseDiskVirtualBytes");
  s.memory.sparseDiskActualBytes = integer(map, "sparseDiskActualBytes");
  s.memory.sparseDiskNames = texts(map, "sparseDiskNames");
  s.memory.mountedRAMDiskCount = integer(map, "mountedRAMDiskCount");
  s.memory.ramDiskTotalBytes = integer(map, "ramDiskTotalBytes");
  s.memory.ramDiskNames = texts(map, "ramDiskNames");
  s.memory.frozenAppCount = integer(map, "frozenAppCount");
  s.memory.reclaimedFromFrozenBytes = integer(map, "reclaimedFromFrozenBytes");
  return s;
}

}  // namespace

// The models return the kit's own strings and colours, which QML cannot read, so each is converted
// on the way out. The pills keep the model's order.
QVariantMap ZarnChromeModels::offloadBanner(const QVariantMap& progress, const QString& languageCode) const {
  auto model = ZarnOffloadProgressBannerModel::make(progressOf(progress), chromeLanguage(languageCode));
  QVariantList pills;
  for (const auto& pill : model.stepPills)
    pills.append(QVariantMap{{"title", q(pill.title)},
                             {"colour", toQColor(pill.colour)},
                             {"symbol", q(pill.symbol)},
                             {"fillOpacity", pill.fillOpacity},
                             {"semibold", pill.semibold}});
  // QML reads these entries by name, so renaming one means changing the views too: a key that is
  // not there is merely undefined in QML.
  return {{"accentColor", toQColor(model.accentColor)},
          {"isRunning", model.isRunning},
          {"badgeText", q(model.badgeText)},
          {"phaseTitle", q(model.phaseTitle)},
          {"bytesText", q(model.bytesText)},
          {"percentText", q(model.percentText)},
          {"detail", q(model.detail)},
          {"stepPills", pills}};
}

// Takes the same summary map as gaugeCard, so one record from the host can feed both widgets.
QVariantMap ZarnChromeModels::headerPill(const QVariantMap& summary, const QString& languageCode) const {
  auto model = ZarnVirtualMemoryHeaderPillModel::make(summaryOf(summary), chromeLanguage(languageCode));
  return {{"tint", toQColor(model.tint)},
          {"symbol", q(model.symbol)},
          {"title", q(model.title)},
          {"tooltip", q(model.tooltip)}};
}

QVariantMap ZarnChromeModels::gaugeCard(const QVariantMap& summary, const QString& languageCode) const {
  auto model = ZarnVirtualMemoryGaugeCardModel::make(summaryOf(summary), chromeLanguage(languageCode));
  QVariantList gauges;
  // Pointers avoid copying the two gauges. Their order is what the view gets: index 0 is physical
  // memory, index 1 the virtual area.
  for (const auto* gauge : {&model.physical, &model.virtualArea})
    gauges.append(QVariantMap{{"title", q(gauge->title)}, {"valueText", q(gauge->valueText)}, {"fraction", gauge->fraction}});
  QVariantList pills;
  for (const auto& pill : model.statPills)
    pills.append(QVariantMap{{"label", q(pill.label)},
                             {"value", q(pill.value)},
                             {"detail", q(pill.detail)},
                             {"tint", toQColor(pill.tint)}});
  return {{"statusColor", toQColor(model.statusColor)},
          {"title", q(model.title)},
          {"stateChip", q(model.stateChip)},
          {"showsLiveChip", model.showsLiveChip},
          {"effectiveChip", q(model.effectiveChip)},
          {"gauges", gauges},
          {"statPills", pills},
          {"smartOffloadTitle", q(model.smartOffloadTitle)},
          {"thawTitle", q(model.thawTitle)}};
}

// The width rule stays in the model, so the view passes its present track width and has to ask
// again when the track is resized.
qreal ZarnChromeModels::offloadFillWidth(qreal fraction, qreal trackWidth) const {
  return ZarnOffloadProgressBannerModel::fillWidth(fraction, trackWidth);
}

qreal ZarnChromeModels::gaugeFillWidth(qreal fraction, qreal trackWidth) const {
  return ZarnVirtualMemoryGaugeCardModel::gaugeFillWidth(fraction, trackWidth);
}

// The compact bar has no model of its own here and calls the shared helper directly, with its
// minimum of 4 as the last argument.
qreal ZarnChromeModels::compactFillWidth(qreal ratio, qreal trackWidth) const {
  return progressFillWidth(ratio, trackWidth, 4);
}

// QML can pass null, for instance from an item that is not in a window yet; the call then does
// nothing. The desktop's setting is asked for at each double click and not kept here.
void ZarnChromeModels::titlebarDoubleClick(QWindow* window) const {
  if (!window) return;
  switch (ZarnTitlebarDoubleClick::current()) {
    case ZarnTitlebarDoubleClickAction::minimize: window->showMinimized(); break;
    case ZarnTitlebarDoubleClickAction::none: break;
    case ZarnTitlebarDoubleClickAction::zoom: toggleZoom(window); break;
  }
}

void ZarnChromeModels::toggleZoom(QWindow* window) const {
  if (!window) return;
  // windowStates is a set of flags, so the maximised bit is tested by itself: a window can carry
  // other states at the same time. Without that bit the window is maximised, whatever else is set.
  if (window->windowStates() & Qt::WindowMaximized) window->showNormal();
  else window->showMaximized();
}

QVariant ZarnChromeModels::floatingPanelOrigin(qreal width, qreal height) const {
  namespace placement = ZarnFloatingPanelPlacement;
  // Built in the order of Qt's screen list, so primary can be an index into this vector. With no
  // screens the vector is empty and primary stays unset.
  std::vector<placement::Screen> screens;
  std::optional<std::size_t> primary;
  const auto all = QGuiApplication::screens();
  for (qsizetype i = 0; i < all.size(); ++i) {
    // geometry is the whole screen, while availableGeometry leaves out what the desktop reserves,
    // such as a taskbar. Both are in virtual desktop coordinates: a second 1920 by 1080 screen to
    // the right of an equal one starts at x = 1920.
    const QRect frame = all[i]->geometry();
    const QRect available = all[i]->availableGeometry();
    screens.push_back({{double(frame.x()), double(frame.y()), double(frame.width()), double(frame.height())},
                       {double(available.x()), double(available.y()), double(available.width()),
                        double(available.height())}});
    if (all[i] == QGuiApplication::primaryScreen()) primary = std::size_t(i);
  }
  // The cursor's position uses the same virtual desktop coordinates as the screen rectangles, so
  // it can be compared with them unconverted.
  const QPoint pointer = QCursor::pos();
  auto screen = placement::screenUnderPointer(screens, primary, pointer.x(), pointer.y());
  // A variant holding nullptr reaches QML as null; an empty QVariant would arrive as undefined,
  // which a strict comparison with null misses.
  if (!screen) return QVariant::fromValue(nullptr);
  // Placed within the available area and not the whole screen, so the space the desktop reserves
  // is left out of the centring.
  auto origin = placement::centredOrigin(screen->available, width, height);
  return QPointF(origin.x, origin.y);
}

}  // namespace zarn
