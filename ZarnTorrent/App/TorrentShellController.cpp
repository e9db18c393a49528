/*
 * Connects the torrent engine to the QML shell: the tray, the remaining-transfers carousel, the
 * dock tile, the add sheet, the toasts and the quit and delete questions. start() loads the
 * settings and begins a polling loop in which each snapshot passes through publish(), the one
 * place that replaces the telemetry, the overview and the dock's data. Getters build their texts
 * from that state when read, and signals tell QML to read again. User actions become engine tasks
 * whose replies show a toast, refresh the snapshot or both. prepareForShutdown() ends the loop and
 * makes late snapshots count for nothing.
 */
#include "ZarnTorrent/App/TorrentShellController.h"

#include <unistd.h>

#include <QColor>
#include <QFileInfo>

#include <algorithm>
#include <exception>

#include "ZarnKit/Formatting/ZarnByteFormatter.h"
#include "ZarnKit/Foundation/AtomicFile.h"
#include "ZarnKit/Localization/ZarnText.h"
#include "ZarnKit/Suite/ZarnSuiteTelemetryBus.h"
#include "ZarnKitUI/Bridge/QtTask.h"
#include "ZarnTorrent/App/DockTileIcon.h"
#include "ZarnTorrent/App/QtShellTimers.h"
#include "ZarnTorrent/App/QtColor.h"
#include "ZarnTorrent/Shell/MenuBarTorrentRows.h"
#include "ZarnTorrent/Shell/RemainingTransfersPanelTexts.h"
#include "ZarnTorrent/Shell/ShellCommands.h"
#include "ZarnTorrent/Shell/TorrentTransferPalette.h"
#include "ZarnTorrentCore/Metadata/TorrentMetainfo.h"

namespace zarn {
namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }
// The pointer must not be null, as rethrowing a null one is undefined. Rethrowing is the way to
// get at the message; anything not derived from std::exception gets a fixed text.
QString describe(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("Unknown error");
  }
}

// The status words of the tray rows and the carousel chips.
std::string statusLabel(TorrentStatus status, ZarnLanguage language) {
  switch (status) {
    case TorrentStatus::queued: return zarnText("Queued", "Sırada", language);
    case TorrentStatus::checking: return zarnText("Checking", "Doğrulanıyor", language);
    case TorrentStatus::fetchingMetadata: return zarnText("Metadata", "Metadata Alınıyor", language);
    case TorrentStatus::downloading: return zarnText("Downloading", "İndiriliyor", language);
    case TorrentStatus::seeding: return zarnText("Seeding", "Paylaşılıyor", language);
    case TorrentStatus::paused: return zarnText("Paused", "Duraklatıldı", language);
    case TorrentStatus::completed: return zarnText("Completed", "Tamamlandı", language);
    case TorrentStatus::error: return zarnText("Error", "Hata", language);
  }
  // Reached for a status that no case names. Leaving out a default label lets the compiler warn
  // when an enumerator is added without its words.
  return {};
}

}  // namespace

// dock_ is built from what tile_, timers_ and bus_ point to, so those must be declared before it
// in the class: members are initialised in declaration order, whatever the order written here.
TorrentShellController::TorrentShellController(std::shared_ptr<TorrentEngineAPI> engine, Executor executor,
                                               QObject* parent)
    : QObject(parent),
      engine_(std::move(engine)),
      executor_(std::move(executor)),
      language_(ZarnLanguage::current()),
      timers_(std::make_unique<QtShellTimers>(this)),
      bus_(std::make_unique<ZarnSuiteTelemetryBus>()),
      tile_(std::make_unique<DockTileIcon>("com.halvorn.zarntorrent")),
      dock_(std::make_unique<TorrentDockProgressController>(*tile_, *timers_, systemTimeSource(), *bus_,
                                                            static_cast<std::int32_t>(::getpid()))) {
  // Single-shot, because poll() arms it again once the reply is in. A slow engine therefore never
  // has two requests of the loop waiting at once.
  pollTimer_.setSingleShot(true);
  connect(&pollTimer_, &QTimer::timeout, this, &TorrentShellController::poll);
  sliderTimer_.setInterval(3500);
  connect(&sliderTimer_, &QTimer::timeout, this, [this] {
    slider_.autoAdvance(overview_.totalCount());
    emit sliderChanged();
  });
  toastTimer_.setSingleShot(true);
  toastTimer_.setInterval(3500);
  connect(&toastTimer_, &QTimer::timeout, this, &TorrentShellController::dismissToast);
}

// Defined here, where the types behind the unique_ptr members are complete, as deleting them
// requires.
TorrentShellController::~TorrentShellController() = default;

void TorrentShellController::start() {
  // The settings are asked for first because publish() hands their dock and live-tile switches on.
  // If they cannot be read, polling starts all the same with the values settings_ already has.
  startOnExecutor(
      this, executor_, engine_->currentSettings(),
      [this](TorrentSettings settings) {
        settings_ = std::move(settings);
        emit telemetryChanged();
        poll();
      },
      [this](std::exception_ptr) { poll(); });
}

void TorrentShellController::prepareForShutdown() {
  // Stopping the timers does not recall a request already under way, so the flag is what keeps its
  // reply from publishing or arming the timer again.
  shutDown_ = true;
  pollTimer_.stop();
  sliderTimer_.stop();
  dock_->tearDown();
}

void TorrentShellController::poll() {
  if (shutDown_) return;
  refreshTelemetryNow([this] {
    // Checked a second time because the shutdown may have come while the snapshot was being
    // fetched.
    if (shutDown_) return;
    const bool anyActive = std::any_of(telemetry_.torrents.begin(), telemetry_.torrents.end(),
                                       [](const TorrentSnapshot& t) { return isActive(t.status); });
    // The pace follows the work: one second while a transfer is active, four when there are no
    // torrents, and two and a half when there are some but none is active.
    pollTimer_.start(anyActive ? 1000 : telemetry_.torrents.empty() ? 4000 : 2500);
  });
}

// `then` runs after success and failure alike, which keeps the polling loop alive through an
// engine error. On success it sees the new snapshot; on failure the previous one is still in
// place. Calling this outside the loop leaves the poll timer as it was.
void TorrentShellController::refreshTelemetryNow(std::function<void()> then) {
  startOnExecutor(
      this, executor_, engine_->telemetrySnapshot(),
      [this, then](EngineTelemetrySnapshot snapshot) {
        publish(std::move(snapshot));
        if (then) then();
      },
      [this, then](std::exception_ptr) {
        if (then) then();
      });
}

void TorrentShellController::publish(EngineTelemetrySnapshot snapshot) {
  if (shutDown_) return;
  // Read before overview_ is rebuilt below, or there would be nothing to compare the new count
  // with.
  const std::int64_t countBefore = overview_.totalCount();
  // Ends the life of the pointers that torrentByID() and selectedTorrent() gave out, as they point
  // into the old list.
  telemetry_ = std::move(snapshot);
  overview_ = RemainingTransfersOverview::build(telemetry_.torrents);
  // The dock draws from these two fields, so they are set before the render call.
  dock_->latestTorrents = telemetry_.torrents;
  dock_->dockEnabled = settings_.enableDockProgressBadge;
  dock_->renderCurrentDockSlide(false);
  dock_->syncZarnNotchLiveTile(overview_, settings_.enableZarnNotchLiveTile);
  // Restarting on every snapshot would starve the carousel: with polls about 1000 ms apart, a 3500
  // ms timer would be reset before it could fire.
  if (countBefore != overview_.totalCount()) {
    // The advance restarts whenever the number of items changes.
    if (overview_.totalCount() >= 2) sliderTimer_.start();
    else {
      sliderTimer_.stop();
      slider_.currentIndex = 0;
    }
    emit sliderChanged();
  }
  emit telemetryChanged();
}

void TorrentShellController::torrentCompleted(const QString& sessionID) {
  // Fetches a new snapshot first, since the one at hand may predate the completion and can be
  // seconds old.
  refreshTelemetryNow([this, sessionID] {
    // Points into telemetry_, which stays put while this callback runs. The ID may be either the
    // info hash or the torrent's own ID; if neither matches, the flash uses the general category.
    const TorrentSnapshot* finished = nullptr;
    for (const auto& t : telemetry_.torrents)
      if (q(t.infoHashHex) == sessionID || q(t.id) == sessionID) finished = &t;
    // The flash is held back while any torrent is still downloading or verifying. That includes
    // the finished one, should the snapshot still report it so.
    const bool downloading = std::any_of(telemetry_.torrents.begin(), telemetry_.torrents.end(), [](const TorrentSnapshot& t) {
      return t.isActivelyDownloadingOrVerifying();
    });
    if (!downloading)
      dock_->flashCompletion(finished ? finished->category : TorrentCategory::general, settings_.enableDockProgressBadge);
  });
}

// Counts the downloading status alone; torrents that are checking or fetching metadata are left
// out of the number in the quit question.
std::int64_t TorrentShellController::downloadingCountValue() const {
  return std::count_if(telemetry_.torrents.begin(), telemetry_.torrents.end(),
                       [](const TorrentSnapshot& t) { return t.status == TorrentStatus::downloading; });
}

void TorrentShellController::saveQuitConfirmationOff(std::function<void()> done) {
  TorrentSettings copy = settings_;
  copy.confirmQuitWithActiveTransfers = false;
  // The local copy changes before the engine has answered, and a failed save does not turn it
  // back.
  settings_ = copy;
  // The quit waits for the save, whatever its outcome: never ends without it.
  startOnExecutor(this, executor_, engine_->updateSettings(copy), [done] { done(); },
                  [done](std::exception_ptr) { done(); });
}

void TorrentShellController::askQuitConfirmation(std::function<void(bool, bool)> answer) {
  // The count is fixed when the question is asked, so the polls that go on behind it do not change
  // its text.
  quitCount_ = downloadingCountValue();
  quitAnswer_ = std::move(answer);
  emit openMainWindowRequested();
  emit quitAlertChanged();
}

void TorrentShellController::answerQuit(bool quit, bool remember) {
  // The callback is taken out before anything else happens, so a second answer finds nothing to
  // call, and the callback itself may ask a new question without having it wiped afterwards.
  auto answer = std::exchange(quitAnswer_, nullptr);
  emit quitAlertChanged();
  if (answer) answer(quit, remember);
}

QVariant TorrentShellController::quitAlertTexts() const {
  const auto t = QuitConfirmationTexts::make(quitCount_, language_);
  return QVariantMap{{"message", q(t.message)},       {"informative", q(t.informative)}, {"quitButton", q(t.quitButton)},
          {"cancelButton", q(t.cancelButton)}, {"suppression", q(t.suppression)}};
}

void TorrentShellController::handleIncomingExternalURL(const QUrl& url) {
  // URL schemes ignore case. The fully encoded form keeps the percent escapes, so an escaped "&"
  // inside a name does not turn into a separator between parameters.
  if (url.scheme().compare("magnet", Qt::CaseInsensitive) == 0) {
    openAddSheet(url.toString(QUrl::FullyEncoded), {});
    return;
  }
  // From here on only files on this computer are handled; a web address is dropped without a
  // message.
  if (!url.isLocalFile()) return;
  const QFileInfo file(url.toLocalFile());
  // The suffix is what follows the last dot, in lower case, so "Disk.v2.TORRENT" counts as
  // "torrent". A plug-in manifest is matched by its whole name instead, as the suffix "json" would
  // take in unrelated files.
  const QString suffix = file.suffix().toLower();
  if (suffix == "torrent") {
    openAddSheet({}, file.absoluteFilePath());
  } else if (suffix == "zarnplugin" || file.fileName().toLower() == "plugin.json") {
    startOnExecutor(
        this, executor_, engine_->installPlugin(file.absoluteFilePath().toStdString()),
        [this](PluginInstallResult) { showToast(text("Plug-in installed.", "Eklenti yüklendi."), false); },
        [this](std::exception_ptr e) { showToast(describe(e), true); });
  }
}

// Both arguments may be empty, which opens a blank sheet. When a file is given, confirmAdd() uses
// it and ignores the magnet text.
void TorrentShellController::openAddSheet(const QString& magnet, const QString& file) {
  addSheetMagnet_ = magnet;
  addSheetFile_ = file;
  addSheetVisible_ = true;
  emit addSheetChanged();
}

void TorrentShellController::confirmAdd(const QString& magnet) {
  AddTorrentRequest request;
  if (!addSheetFile_.isEmpty()) {
    std::optional<std::string> data;
    try {
      // A file the user picked may be a link; the size bound is the metainfo's own.
      data = readFileIfExists(addSheetFile_.toStdString(), TorrentMetainfo::maxTorrentFileBytes, FileLinks::follow);
    } catch (const std::exception&) {
    }
    // A missing file and a failed read both arrive here without data, as the exception above is
    // dropped, and they share one message. The sheet closes without anything being sent to the
    // engine.
    if (!data) {
      showToast(text("The .torrent file could not be read.", ".torrent dosyası okunamadı."), true);
      cancelAdd();
      return;
    }
    request.torrentData = Bytes(data->begin(), data->end());
  } else {
    request.magnetURI = magnet.trimmed().toStdString();
  }
  request.saveDirectory = settings_.defaultSaveDirectoryPath;
  // Closes the sheet before the engine answers, so a refusal shows up as a toast. This must come
  // after the request is filled, because it clears the file path and magnet that the request was
  // made from.
  cancelAdd();
  startOnExecutor(
      this, executor_, engine_->addTorrent(std::move(request)),
      [this](TorrentSnapshot added) {
        showToast(q(zarnText("Added " + added.name, added.name + " eklendi", language_)), false);
        refreshTelemetryNow();
      },
      [this](std::exception_ptr e) { showToast(describe(e), true); });
}

void TorrentShellController::cancelAdd() {
  addSheetVisible_ = false;
  addSheetMagnet_.clear();
  addSheetFile_.clear();
  emit addSheetChanged();
}

// The shared ending for engine tasks that return nothing. An empty `success` means no toast, and
// the refresh shows the effect without waiting for the next poll. After an error only the message
// appears, and the snapshot stays as it was.
void TorrentShellController::runEngine(Task<void> task, QString success) {
  startOnExecutor(
      this, executor_, std::move(task),
      [this, success] {
        if (!success.isEmpty()) showToast(success, false);
        refreshTelemetryNow();
      },
      [this](std::exception_ptr e) { showToast(describe(e), true); });
}

// The result is null for an unknown ID and otherwise points into telemetry_, so it must be used
// before the next snapshot is published and never stored.
const TorrentSnapshot* TorrentShellController::torrentByID(const QString& id) const {
  for (const auto& t : telemetry_.torrents)
    if (q(t.id) == id) return &t;
  return nullptr;
}

// With no selection, or one whose torrent is gone, the first torrent stands in. It is null only
// when there are no torrents at all.
const TorrentSnapshot* TorrentShellController::selectedTorrent() const {
  if (const auto* t = torrentByID(selectedTorrentID_)) return t;
  return telemetry_.torrents.empty() ? nullptr : &telemetry_.torrents.front();
}

void TorrentShellController::setFilter(Filter filter) {
  if (selectedFilter_ == filter) return;
  selectedFilter_ = filter;
  emit selectedFilterChanged();
}

// `index` is a position in ShellCommands::items(), the list that menuItems() also walks, so the
// menu must pass its rows' positions unchanged.
void TorrentShellController::runCommand(int index) {
  const auto items = ShellCommands::items();
  // The negative test has to come before the cast, which would turn -1 into a huge unsigned
  // number.
  if (index < 0 || static_cast<std::size_t>(index) >= items.size()) return;
  const ShellCommand command = items[static_cast<std::size_t>(index)].command;
  const TorrentSnapshot* selected = selectedTorrent();
  // The cases for the selected torrent use `selected` without a null check, so they depend on
  // actsOn() refusing those commands when nothing is selected.
  if (!ShellCommands::actsOn(command, selected)) return;
  switch (command) {
    case ShellCommand::settings: setFilter(Settings); break;
    case ShellCommand::addMagnetOrTorrent: openAddSheet({}, {}); break;
    case ShellCommand::openTorrentFile: openAddSheet({}, {}); break;
    case ShellCommand::createTorrentFile: break;  // the create sheet belongs to the workspace
    case ShellCommand::pauseAll: runEngine(engine_->pauseAll(), {}); break;
    case ShellCommand::resumeAll: runEngine(engine_->resumeAll(), {}); break;
    case ShellCommand::toggleTurtleMode: toggleAltSpeedMode(); break;
    case ShellCommand::forceReannounceSelected: {
      startOnExecutor(
          this, executor_, engine_->forceReannounce(selected->infoHashHex),
          [this](std::optional<TrackerReannounceReport>) { refreshTelemetryNow(); },
          [this](std::exception_ptr e) { showToast(describe(e), true); });
      break;
    }
    case ShellCommand::forceRecheckSelected: {
      startOnExecutor(
          this, executor_, engine_->forceRecheck(selected->infoHashHex),
          [this](std::optional<RecheckReport>) { refreshTelemetryNow(); },
          [this](std::exception_ptr e) { showToast(describe(e), true); });
      break;
    }
    case ShellCommand::removeSelected:
      // Nothing is removed yet; confirmRemove() does that after the question. The ID is kept
      // rather than the pointer because snapshots go on being replaced while the question is open.
      pendingDeleteID_ = q(selected->id);
      emit openMainWindowRequested();
      emit pendingDeleteChanged();
      break;
    case ShellCommand::showAllTorrents: setFilter(All); break;
    case ShellCommand::showDiscover: setFilter(Discover); break;
    case ShellCommand::showRSS: setFilter(RSS); break;
    case ShellCommand::showPlugins: setFilter(Plugins); break;
    // The languages themselves come from languageItems() and are applied through setLanguage(), so
    // this row has nothing to run.
    case ShellCommand::language: break;
  }
}

// Looks the torrent up on each read, so the name turns empty if it disappears while the question
// is open.
QString TorrentShellController::pendingDeleteName() const {
  const auto* t = torrentByID(pendingDeleteID_);
  return t ? q(t->name) : QString();
}

void TorrentShellController::confirmRemove(bool deleteData) {
  // Looked up before the ID is cleared, as an empty ID would find nothing. If the torrent has gone
  // meanwhile, the question closes and no task is sent.
  const auto* t = torrentByID(pendingDeleteID_);
  pendingDeleteID_.clear();
  emit pendingDeleteChanged();
  if (!t) return;
  runEngine(engine_->removeTorrent(t->infoHashHex, deleteData), {});
}

void TorrentShellController::cancelRemove() {
  pendingDeleteID_.clear();
  emit pendingDeleteChanged();
}

void TorrentShellController::togglePauseResume(const QString& id) {
  const auto* t = torrentByID(id);
  if (!t) return;
  // A queued torrent is treated like a running one and gets paused; a torrent in any other
  // inactive state is resumed.
  runEngine(isActive(t->status) || t->status == TorrentStatus::queued ? engine_->pauseTorrent(t->infoHashHex)
                                                                     : engine_->resumeTorrent(t->infoHashHex),
            {});
}

void TorrentShellController::pauseOrResumeAll() {
  // Counted the same way as in footerSymbol(), so that the button's picture and its action are
  // decided from the same number. Change both together.
  const auto active = std::count_if(telemetry_.torrents.begin(), telemetry_.torrents.end(),
                                    [](const TorrentSnapshot& t) { return isActive(t.status); });
  runEngine(MenuBarTorrentRows::footerPausesAll(active) ? engine_->pauseAll() : engine_->resumeAll(), {});
}

void TorrentShellController::toggleAltSpeedMode() {
  TorrentSettings copy = settings_;
  copy.altSpeedEnabled = !copy.altSpeedEnabled;
  // Stored and signalled before the engine is told, so the turtle symbol follows the click at
  // once.
  settings_ = copy;
  emit telemetryChanged();
  runEngine(engine_->updateSettings(copy), {});
}

void TorrentShellController::showToast(const QString& message, bool isError) {
  toastMessage_ = message;
  toastIsError_ = isError;
  // Starting a running timer begins its interval again, so a toast that replaces another gets its
  // full 3.5 seconds.
  toastTimer_.start();
  emit toastChanged();
}

// An empty message is what marks the toast as gone; the error flag keeps its last value.
void TorrentShellController::dismissToast() {
  toastMessage_.clear();
  emit toastChanged();
}

QString TorrentShellController::text(const char* en, const char* tr) const { return q(zarnText(en, tr, language_)); }

// The telemetry and the quit question have not changed here, but their getters translate as they
// are read, so their signals are needed to make QML fetch the texts again. This does not store the
// choice; the callers do that with setCurrent().
void TorrentShellController::applyLanguage(ZarnLanguage language) {
  language_ = language;
  emit languageChanged();
  emit telemetryChanged();
  emit quitAlertChanged();
}

void TorrentShellController::setLanguage(const QString& code) {
  const auto language = ZarnLanguage::fromRawValue(code.toStdString());
  // An unknown code changes nothing and is not stored.
  if (!language) return;
  applyLanguage(*language);
  ZarnLanguage::setCurrent(*language);
}

void TorrentShellController::followSystemLanguage() {
  ZarnLanguage::applyFollowSystem([this] {
    // Resolved inside the callback, so that the language applied is the system's at the moment the
    // callback runs.
    const ZarnLanguage system = ZarnLanguage::systemResolved();
    applyLanguage(system);
    ZarnLanguage::setCurrent(system);
  });
}

QString TorrentShellController::languageCode() const { return q(std::string(language_.code())); }

// The order must stay that of ShellCommands::items(), because a row's position is what
// runCommand() receives.
QVariantList TorrentShellController::menuItems() const {
  QVariantList list;
  for (const auto& item : ShellCommands::items())
    list.append(QVariantMap{{"title", q(zarnText(item.en, item.tr, language_))},
                            {"shortcut", q(std::string(item.shortcut))},
                            {"separatorBefore", item.separatorBefore},
                            {"isLanguage", item.command == ShellCommand::language}});
  return list;
}

QVariantList TorrentShellController::languageItems() const {
  QVariantList list;
  for (const auto& language : ZarnLanguage::sortedCases())
    list.append(QVariantMap{{"code", q(std::string(language.code()))}, {"title", q(language.displayName())}});
  return list;
}

QString TorrentShellController::followSystemTitle() const {
  return q(ShellCommands::followSystemTitle(language_, ZarnLanguage::systemResolved()));
}

QString TorrentShellController::languageMenuTitle() const { return q(ShellCommands::title(ShellCommand::language, language_)); }

QString TorrentShellController::selectedFilterName() const {
  switch (selectedFilter_) {
    case Discover: return QStringLiteral("discover");
    case RSS: return QStringLiteral("rss");
    case Plugins: return QStringLiteral("plugins");
    case Settings: return QStringLiteral("settings");
    // Covers All, along with any filter added without a name of its own here.
    default: return QStringLiteral("all");
  }
}

QString TorrentShellController::turtleSymbol() const { return q(MenuBarTorrentRows::turtleSymbol(settings_.altSpeedEnabled)); }
QString TorrentShellController::turtleHelp() const { return text("Toggle Turtle Mode", "Kaplumbağa Modu"); }
QString TorrentShellController::downloadRateText() const {
  return q(ZarnByteFormatter::formatRate(telemetry_.totalDownloadSpeedBytesPerSec));
}
QString TorrentShellController::uploadRateText() const {
  return q(ZarnByteFormatter::formatRate(telemetry_.totalUploadSpeedBytesPerSec));
}

QVariant TorrentShellController::summary() const {
  // The optional byte text becomes an empty string in the map, so QML always receives a string
  // under that key.
  const auto s = MenuBarTorrentRows::summary(overview_, language_);
  return QVariantMap{{"showsRemaining", s.showsRemaining},
          {"countText", q(s.remainingCountText)},
          {"bytesText", s.remainingBytesText ? q(*s.remainingBytesText) : QString()},
          {"percentText", q(s.percentText)},
          {"progress", s.progress}};
}

QVariantList TorrentShellController::trayRows() const {
  QVariantList list;
  // Copied to a local so that the lambda can capture the value without capturing the controller.
  const auto language = language_;
  for (const auto& row : MenuBarTorrentRows::rows(telemetry_.torrents, language_,
                                                  [language](TorrentStatus s) { return statusLabel(s, language); })) {
    const auto stops = TorrentTransferPalette::stops(row.category, row.status);
    list.append(QVariantMap{{"id", q(row.id)},
                            {"name", q(row.name)},
                            {"percentText", q(row.percentText)},
                            {"progress", row.progress},
                            {"showsBytesLeft", row.showsBytesLeft},
                            {"thirdLine", q(row.thirdLine)},
                            {"etaText", row.etaText ? q(*row.etaText) : QString()},
                            {"toggleSymbol", q(row.toggleSymbol)},
                            {"startColor", toQColor(stops.startUI)},
                            {"endColor", toQColor(stops.endUI)}});
  }
  return list;
}

bool TorrentShellController::showsScrollIndicators() const {
  return MenuBarTorrentRows::showsScrollIndicators(telemetry_.torrents.size());
}
QString TorrentShellController::emptyText() const { return text("No torrents in queue.", "Kuyrukta torrent yok."); }
QString TorrentShellController::openText() const { return text("Open Studio", "Stüdyoyu Aç"); }
QString TorrentShellController::footerSymbol() const {
  // The same count that pauseOrResumeAll() acts on.
  const auto active = std::count_if(telemetry_.torrents.begin(), telemetry_.torrents.end(),
                                    [](const TorrentSnapshot& t) { return isActive(t.status); });
  return q(MenuBarTorrentRows::footerSymbol(active));
}

QVariantList TorrentShellController::remainingItems() const {
  QVariantList list;
  for (const auto& item : overview_.items) {
    const auto stops = TorrentTransferPalette::stops(item.category, item.status);
    // The bar's progress is held between 0 and 1, so 1.02 is drawn as 1.0, while the percent text
    // is given the figure as it came.
    list.append(QVariantMap{{"id", q(item.id)},
                            {"name", q(item.name)},
                            {"statusLabel", q(statusLabel(item.status, language_))},
                            {"showsStatusChip", RemainingTransfersPanelTexts::showsStatusChip(item.status)},
                            {"icon", q(RemainingTransfersPanelTexts::iconSymbol(item))},
                            {"progress", std::clamp(item.progress, 0.0, 1.0)},
                            {"percentText", q(RemainingTransfersPanelTexts::percentText(item.progress))},
                            {"remainingText", q(RemainingTransfersPanelTexts::remainingLabel(item, language_))},
                            {"thirdFigure", q(RemainingTransfersPanelTexts::thirdFigure(item))},
                            {"startColor", toQColor(stops.startUI)},
                            {"endColor", toQColor(stops.endUI)}});
  }
  return list;
}

// publish() resets the stored index only when fewer than two items remain. If five items shrink to
// three, an index of 4 can still be stored, so readers should come through here and not use
// currentIndex.
int TorrentShellController::sliderIndex() const { return static_cast<int>(slider_.clampedIndex(overview_.totalCount())); }
void TorrentShellController::setSliderHovered(bool hovered) {
  if (slider_.isHovered == hovered) return;
  slider_.isHovered = hovered;
  emit sliderChanged();
}
void TorrentShellController::sliderStep(int delta) {
  slider_.step(delta, overview_.totalCount());
  emit sliderChanged();
}
void TorrentShellController::sliderSelect(int index) {
  slider_.select(index, overview_.totalCount());
  emit sliderChanged();
}
QString TorrentShellController::sliderCounter() const {
  // Uses the clamped index, so the counter and the slide on show agree.
  return q(RemainingTransfersPanelTexts::counter(sliderIndex(), overview_.totalCount()));
}
QString TorrentShellController::leftChipText() const { return q(RemainingTransfersPanelTexts::leftChip(overview_, language_)); }
bool TorrentShellController::showsControls() const {
  return RemainingTransfersPanelTexts::showsControls(overview_.totalCount());
}
bool TorrentShellController::showsPageIndicator() const {
  return RemainingTransfersPanelTexts::showsPageIndicator(overview_.totalCount());
}
QVariant TorrentShellController::carouselTexts() const {
  return QVariantMap{{"slideHelp", q(RemainingTransfersPanelTexts::slideHelp(language_))},
          {"previousHelp", q(RemainingTransfersPanelTexts::previousHelp(language_))},
          {"nextHelp", q(RemainingTransfersPanelTexts::nextHelp(language_))}};
}

// The ID is not checked here: if no torrent has it, selectedTorrent() falls back to the first one.
// It is set before the filter so that whoever reacts to the filter's signal already sees the new
// selection.
void TorrentShellController::focusTorrent(const QString& id) {
  selectedTorrentID_ = id;
  if (selectedFilter_ != All) setFilter(All);
}

}  // namespace zarn
