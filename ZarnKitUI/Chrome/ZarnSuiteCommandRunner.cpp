/*
 * Carries commands from the suite's widgets to sibling apps and turns the answers into display
 * lines. Raw strings from QML are parsed first, and then a command takes one of three ways: run in
 * the background with the answer queued to the main thread, sent at once through the bus, or
 * written as an envelope followed by a notification and a launch. The object keeps no state of its
 * own, so several commands may be pending and finish in another order than they started.
 */
#include "ZarnKitUI/Chrome/ZarnSuiteCommandRunner.h"

#include <QCoreApplication>
#include <QPointer>
#include <QVariantMap>

#include <chrono>

#include "ZarnKit/Chrome/ZarnSuiteQuickActions.h"
#include "ZarnKit/Runtime/Asio.h"
#include "ZarnKit/Foundation/Crypto.h"
#include "ZarnKit/Localization/ZarnText.h"
#include "ZarnKit/Runtime/BlockingPool.h"
#include "ZarnKit/Suite/ZarnSuiteCommandBus.h"
#include "ZarnKitUI/ZarnDesignTokens.h"
#include "ZarnKitUI/ZarnQtSupport.h"

namespace zarn {
namespace {

// Passed to the bus with each background command.
constexpr double kTimeoutSeconds = 45;

// An unknown or empty code falls back to English, so callers need no check of their own.
ZarnLanguage runnerLanguage(const QString& code) {
  return ZarnLanguage::fromRawValue(code.toStdString()).value_or(ZarnLanguage::en);
}

// An unknown name is not refused: it stands for zarnTorrent, which then counts as the sending app
// or the chips' host.
ZarnSuiteApp runnerApp(const QString& raw) {
  return ZarnSuiteApp::fromRawValue(raw.toStdString()).value_or(ZarnSuiteApp::zarnTorrent);
}

// Runs the bus's command off the main thread; `done` runs on the main thread.
void executeInBackground(ZarnSuiteCommandKind kind, ZarnSuiteApp from, ZarnSuiteApp to,
                         std::function<void(ZarnSuiteCommandResult)> done) {
  auto task = ZarnSuiteCommandBus::shared().execute(kind, from, to, std::nullopt, std::nullopt, std::nullopt, false,
                                                    false, {}, kTimeoutSeconds);
  asio::co_spawn(blockingPool().get_executor(), std::move(task),
                 [done = std::move(done)](std::exception_ptr error, ZarnSuiteCommandResult result) mutable {
                   if (error) return;  // execute never throws; a failure here has nothing to report
                   // The completion handler runs on a pool thread. Queuing on the application
                   // object brings `done` to the main thread, where it may touch QObjects and emit
                   // signals.
                   QMetaObject::invokeMethod(
                       QCoreApplication::instance(),
                       [done = std::move(done), result = std::move(result)] { done(result); }, Qt::QueuedConnection);
                 });
}

}  // namespace

QVariantList ZarnSuiteCommandRunner::quickActionChips(const QString& currentApp, const QVariant& vmSummary,
                                                      const QVariant& killStatus, const QString& languageCode,
                                                      bool compact) const {
  // An empty optional means no record was given, which differs from a record whose count is 0. An
  // object without the key gives a count of 0.
  std::optional<ZarnVirtualMemorySummary> vm;
  if (vmSummary.isValid() && !vmSummary.isNull()) {
    vm.emplace();
    vm->memory.frozenAppCount = vmSummary.toMap().value("frozenAppCount").toLongLong();
  }
  std::optional<ZarnKillLiveStatus> kill;
  if (killStatus.isValid() && !killStatus.isNull()) {
    kill.emplace();
    kill->problematicCount = killStatus.toMap().value("problematicCount").toLongLong();
  }
  const ZarnSuiteApp host = runnerApp(currentApp);
  // `host` is captured by value and asked about for each sibling, so what is offered depends on
  // the app showing the strip.
  auto chips = ZarnSuiteQuickActions::chips(
      host, [host](ZarnSuiteApp sibling) { return ZarnSuiteQuickActions::isOffered(sibling, host); }, vm, kill,
      runnerLanguage(languageCode), compact);
  QVariantList list;
  for (const auto& chip : chips)
    list.append(QVariantMap{{"number", chip.number},
                            {"title", toQString(chip.title)},
                            {"helpText", toQString(chip.helpText)},
                            {"symbol", toQString(chip.symbol)},
                            {"tint", toQColor(chip.tint)},
                            {"emphasized", chip.emphasized}});
  return list;
}

// Either one is enough: a command line without a desktop entry still counts as reachable, while
// isRAMInstalled() would say no.
bool ZarnSuiteCommandRunner::isRAMReachable() const {
  ZarnSuiteApp ram = ZarnSuiteApp::zarnRAM;
  return ram.isCLIAvailable() || ram.isInstalled();
}

bool ZarnSuiteCommandRunner::isRAMInstalled() const { return ZarnSuiteApp(ZarnSuiteApp::zarnRAM).isInstalled(); }

void ZarnSuiteCommandRunner::runQuickAction(int number, const QString& currentApp, const QString& languageCode) {
  const ZarnLanguage language = runnerLanguage(languageCode);
  auto chip = ZarnSuiteQuickActions::action(number, language);
  // A number without an action ends here, with no finished signal.
  if (!chip) return;
  const ZarnSuiteApp from = runnerApp(currentApp);
  if (chip->headless) {
    // The answer may come after this object is destroyed, so the callback checks a guarded
    // pointer. It holds copies of the chip and the language because the locals are gone by then.
    QPointer<ZarnSuiteCommandRunner> self(this);
    executeInBackground(chip->kind, from, chip->target, [self, chip = *chip, language](ZarnSuiteCommandResult result) {
      if (self) emit self->finished(toQString(ZarnSuiteQuickActions::headlessMessage(result, chip, language)));
    });
    return;
  }
  // Chips that are not headless are sent on the calling thread, so finished fires before this
  // method returns. Its text depends on whether the bus reported delivery.
  const bool delivered = ZarnSuiteCommandBus::shared().send(chip->kind, from, chip->target, std::nullopt, std::nullopt,
                                                            std::nullopt, true, chip->bringToFront);
  emit finished(toQString(ZarnSuiteQuickActions::commandFileMessage(delivered, *chip, language)));
}

void ZarnSuiteCommandRunner::runCardCommand(const QString& kind, const QString& sourceApp, const QString& languageCode) {
  auto parsed = ZarnSuiteCommandKind::fromRawValue(kind.toStdString());
  // Just these two kinds may be run from the card; other text, even a valid command name, is
  // dropped without a message.
  if (!parsed || (*parsed != ZarnSuiteCommandKind::ramSmartOffload && *parsed != ZarnSuiteCommandKind::ramThawAll))
    return;
  const ZarnLanguage language = runnerLanguage(languageCode);
  // Chosen now and copied into the callback. It is shown just when the command succeeds with an
  // empty summary; a summary that has text wins over it.
  const std::string success =
      *parsed == ZarnSuiteCommandKind::ramSmartOffload
          ? zarnText("Completed ZarnRAM Smart RAM Offload", "ZarnRAM Akıllı RAM Açma tamamlandı", language)
          : zarnText("Thawed all frozen apps via ZarnRAM CLI", "ZarnRAM CLI ile donuk uygulamalar uyandırıldı", language);
  QPointer<ZarnSuiteCommandRunner> self(this);
  executeInBackground(*parsed, runnerApp(sourceApp), ZarnSuiteApp::zarnRAM,
                      [self, success](ZarnSuiteCommandResult result) {
                        if (!self) return;
                        // A failure passes the bus's summary on as it is.
                        if (result.succeeded && result.summary.empty()) emit self->finished(toQString(success));
                        else emit self->finished(toQString(result.summary));
                      });
}

void ZarnSuiteCommandRunner::openDiskLab(const QString& sourceApp) const {
  const ZarnSuiteApp ram = ZarnSuiteApp::zarnRAM;
  // Read once, so the check here and the notification below go by the same answer.
  const bool running = ram.isRunning();
  if (!running && !ram.isInstalled()) return;
  // The time is cut to whole seconds: 10:15:07.9 is stored as 10:15:07.
  ZarnSuiteCommandEnvelope envelope{
      .id = makeUUID(),
      .timestamp = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()),
      .sourceApp = runnerApp(sourceApp),
      .targetApp = ram,
      .kind = ZarnSuiteCommandKind::ramOpenDiskLab,
      .targetPID = std::nullopt,
      .targetName = std::nullopt,
      .payload = std::nullopt};
  auto& bus = ZarnSuiteCommandBus::shared();
  // The envelope is queued before the app is notified or launched, so it is already there when the
  // app looks. If queuing fails, the app is neither notified nor launched.
  if (!bus.enqueue(envelope)) return;
  if (running) DistributedNotificationCenter::defaultCenter().post(ZarnSuiteCommandBus::notificationName(ram));
  ram.launch();
}

bool ZarnSuiteCommandRunner::launchApp(const QString& rawValue) const {
  auto app = ZarnSuiteApp::fromRawValue(rawValue.toStdString());
  // An unknown name gives false without trying a launch.
  return app && app->launch();
}

}  // namespace zarn
