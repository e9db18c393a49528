/*
 * Keeps the state the torrent views show and brings it up to date from the engine. start() asks
 * for the settings and starts the engine, and polling begins once both have answered. From then on
 * each pass reads the telemetry, applies it to the list held, passes changes to the transfer list
 * and the dock, and sets a timer for the next pass. Commands and outside events ask for extra
 * reads between passes, so tickets and revisions decide which answer may still be applied.
 * prepareForShutdown() raises a flag that stops polling, refreshes and toasts.
 */
#include "ZarnTorrent/Common/TorrentViewModel.h"

#include <QGuiApplication>
#include <QWindow>

#include <algorithm>
#include <utility>

#include "ZarnKit/Localization/ZarnText.h"
#include "ZarnKit/Suite/ZarnSuiteCLIBridge.h"
#include "ZarnKitUI/Bridge/QtDispatcher.h"
#include "ZarnTorrent/Common/DesktopNotifications.h"
#include "ZarnTorrent/Common/DesktopOpener.h"
#include "ZarnTorrent/Common/DesktopSinks.h"
#include "ZarnTorrent/Common/QtThreadCheck.h"
#include "ZarnTorrent/Common/EngineGateway.h"
#include "ZarnTorrent/Common/TelemetryPollPolicy.h"
#include "ZarnTorrent/Common/TorrentIntake.h"
#include "ZarnTorrent/Common/TorrentCommands.h"
#include "ZarnTorrent/Common/TorrentSearchModel.h"
#include "ZarnTorrent/Common/TorrentTransferList.h"
#include "ZarnTorrentCore/Engine/EngineAPI.h"
#include "ZarnTorrentCore/Plugins/ExternalPluginManifest.h"

namespace zarn {

// The two outside subscriptions. The token has to be removed from the notification center by hand,
// while the wake watcher ends when it is destroyed.
struct TorrentViewModel::Observers {
  std::optional<DistributedNotificationCenter::Token> dataChanged;
  std::unique_ptr<LogindWakeWatcher> wake;
};

TorrentViewModel::TorrentViewModel(TorrentViewModelServices services, QObject* parent)
    : QObject(parent),
      services_(std::move(services)),
      language_(ZarnLanguage::current()),
      observers_(std::make_unique<Observers>()) {
  // Clock, opener and bookmarks are used without a null check later, so they are filled in before
  // the child models receive this object. The dock and the notifier may stay null, and their uses
  // check for it.
  if (!services_.clock) services_.clock = std::make_shared<QtViewClock>();
  if (!services_.opener) services_.opener = std::make_shared<FreedesktopOpener>();
  if (!services_.bookmarks) {
    services_.bookmarks = std::make_shared<ZarnSecurityBookmarkStore>(ZarnSecurityBookmarkStore::kStorageKey,
                                                                      ZarnUserDefaults::standard());
  }
  (void)services_.bookmarks->startAccessingAllSavedBookmarks();
  transfers_ = new TorrentTransferList(*this);
  intake_ = new TorrentIntake(*this);
  search_ = new TorrentSearchModel(*this);
  commands_ = new TorrentCommands(*this);
  addSheet(InstallPluginSheet, *new SheetPresentation(this));
  addSheet(AddSearchProviderSheet, *new SheetPresentation(this));
}

TorrentViewModel::~TorrentViewModel() {
  if (observers_->dataChanged) DistributedNotificationCenter::defaultCenter().remove(*observers_->dataChanged);
}

// The settings and the engine's start may answer in either order. Each sets its own flag and then
// tries to begin polling, so the later one succeeds.
void TorrentViewModel::start() {
  emit networkChanged();
  // Asked together: the engine starts, and restores the queue, beside the answers and
  // beside whatever the Qt thread does until they come (the program loads its views).
  engine().call(&TorrentEngineAPI::currentSettings).then([this](TorrentSettings settings) {
    publishSettings(std::move(settings));
    // Not awaited: the engine's start never waits on what a feature asks for next.
    emit settingsLoaded();
    // Set after settingsLoaded, so directly connected slots run before the first poll can begin.
    settingsPublished_ = true;
    startPollingOnceReady();
  });
  engine().call(&TorrentEngineAPI::discoverCatalogState).then([this](DiscoverCatalogState catalog) {
    // An empty catalog leaves the trackers already held in place.
    if (!catalog.publicTrackers.empty()) dynamicPublicTrackers_ = std::move(catalog.publicTrackers);
  });
  EngineStartHooks hooks;
  hooks.torrentCompleted = [this](std::string id, std::string name) {
    if (!shutDown_) notifyDownloadCompleted(id, name);
  };
  hooks.pluginsChanged = [this] {
    if (!shutDown_) emit pluginsChangedOnDisk();
  };
  engine().start(std::move(hooks), [this](std::optional<TelemetryReading> first) {
    engineStarted_ = true;
    firstReading_ = std::move(first);
    startPollingOnceReady();
  });
}

void TorrentViewModel::startPollingOnceReady() {
  // The poll reads the settings shown (the launcher tile's badge, the pause while hidden).
  if (shutDown_ || !engineStarted_ || !settingsPublished_ || pollingBegun_) return;
  pollingBegun_ = true;
  // The start's own reading: the restored queue is listed before the next frame, the poll
  // then asks only for what changed since.
  if (auto first = std::exchange(firstReading_, std::nullopt)) {
    // The first reading takes a ticket like any other read, so the answer to a refresh begun
    // before it counts as older.
    refreshApplied_ = ++refreshesStarted_;
    // Revision 0 makes the first poll ask for the whole list when this reading could not be
    // applied.
    if (!applyTelemetry(std::move(*first))) telemetryRevision_ = 0;
  }
  startTelemetryPolling();
  startObservers();
}

// Each observer is made only when the services ask for it and none exists yet, so a repeated call
// adds no second subscription.
void TorrentViewModel::startObservers() {
  if (services_.observeDataChanges && !observers_->dataChanged) {
    observers_->dataChanged = ZarnSuiteCLIBridge::observeDataChanged(
        ZarnSuiteApp::zarnTorrent, [this] { handleExternalDataChange(); }, qtDispatcherFor(this));
  }
  if (services_.observeWake && !observers_->wake) {
    observers_->wake = std::make_unique<LogindWakeWatcher>([this] { handleDidWake(); }, qtDispatcherFor(this));
  }
}

bool TorrentViewModel::observingWake() const { return observers_->wake && observers_->wake->listening(); }

void TorrentViewModel::handleExternalDataChange() {
  if (shutDown_) return;
  engine()
      .call(&TorrentEngineAPI::syncExternalQueueChangesFromDisk)
      .then([this](TorrentEngineAPI::ExternalQueueChanges changes) {
        // A notice that led to no change in the queue costs no refresh.
        if (changes.added > 0 || changes.updated > 0 || changes.removed > 0) refreshTelemetryNow();
      });
}

// The wait lets a burst of wake notices settle before the engine is asked to recover. The toast
// comes last, after the refresh, and only when at least one swarm was reannounced.
void TorrentViewModel::handleDidWake() {
  if (shutDown_) return;
  ++wakeNotices_;
  // A newer wake restarts the wait: several in a row give one recovery, the last one's.
  wakeTimer_.cancel();
  wakeTimer_ = clock().after(this, wakeSettleDelay, [this] {
    emit networkChanged();
    engine().call(&TorrentEngineAPI::handleSystemWake, true).then([this](TorrentEngineAPI::WakeRecovery recovery) {
      refreshTelemetryNow([this, reannounced = recovery.reannounced] {
        if (reannounced < 1) return;
        const auto n = std::to_string(reannounced);
        showToast(text("Reconnected " + n + " active swarm(s) after wake",
                       "Uyku sonrası " + n + " aktif aktarım yeniden bağlandı"),
                  false);
      });
    });
  });
}

void TorrentViewModel::refreshTelemetryNow(std::function<void()> then) { readTelemetry(std::nullopt, std::move(then)); }

// With `recheck` the engine may hold the answer until something changes; without it the read is a
// plain refresh. `then` runs once after the answer, even when the reading is dropped as old, but
// not when the model is already shut down.
void TorrentViewModel::readTelemetry(std::optional<std::chrono::milliseconds> recheck, std::function<void()> then) {
  if (shutDown_) return;
  const auto ticket = ++refreshesStarted_;
  const bool waits = recheck.has_value();
  // Only plain refreshes are counted, because a waiting read may stay open for as long as nothing
  // changes.
  if (!waits) ++refreshesInFlight_;
  // Only a changed snapshot comes over: an idle pass copies and compares nothing.
  auto call = waits ? engine().call(&TorrentEngineAPI::telemetryChangeSince, telemetryRevision_, Duration(*recheck))
                    : engine().call(&TorrentEngineAPI::telemetrySince, telemetryRevision_);
  std::move(call).then([this, ticket, waits, then = std::move(then)](TelemetryReading reading) {
    if (!waits) --refreshesInFlight_;
    // An older snapshot finishing after a newer one would bring back what the newer one
    // no longer holds (a removed torrent): it is dropped, unless it waited for a change
    // and shows the engine past what is held.
    const bool newer = ticket > refreshApplied_ || (telemetryRevision_ != 0 && reading.revision > telemetryRevision_);
    if (newer) {
      // A waiting read let in by its revision has the lower ticket, and the maximum keeps the mark
      // from moving back.
      refreshApplied_ = std::max(refreshApplied_, ticket);
      if (!applyTelemetry(std::move(reading))) {
        // The changed entries did not fit the list held: the whole list, asked again.
        telemetryRevision_ = 0;
        // `then` moves on to the full read, so a poll pass stays open until that one is answered.
        refreshTelemetryNow(std::move(then));
        return;
      }
    }
    if (then) then();
  });
}

// Returns false only when the reading does not fit the list held; the revision then stays as it
// was and the caller resets it to 0. An unchanged reading still counts as applied.
bool TorrentViewModel::applyTelemetry(TelemetryReading reading) {
  requireOwnThread(this, "telemetry");
  // Copied first, because applying the reading moves it away.
  const auto revision = reading.revision;
  const auto applied = std::move(reading).applyTo(telemetry_);
  if (applied == TelemetryReading::Applied::misfit) return false;
  telemetryRevision_ = revision;
  const bool changed = applied == TelemetryReading::Applied::changed;
  if (changed) {
    // The counters come before the rows and the signal, so whoever reacts to either reads counts
    // that match the new list.
    transfers_->recomputeSidebarCounts(telemetry_.torrents);
    ++publishedTelemetry_;
    transfers_->telemetryPublished();
    emit telemetryChanged();
  }
  feedDock(telemetry_.torrents, changed);
  return true;
}

void TorrentViewModel::feedDock(const TorrentRows& torrents, bool torrentsChanged) {
  auto* dock = services_.dock.get();
  // Running without a dock is a normal case.
  if (!dock) return;
  // The dock keeps a copy of the list: unchanged, it is not copied again.
  if (torrentsChanged || dockFedEnabled_ != settings_.enableDockProgressBadge) {
    dock->feed(torrents, settings_.enableDockProgressBadge);
    dockFedEnabled_ = settings_.enableDockProgressBadge;
  }
  // Drawn on each call, even when the list was not fed again.
  dock->renderCurrentSlide(false);
  dock->syncLiveTile(transfers_->counts().remaining, settings_.enableZarnNotchLiveTile);
}

// Restarts the rhythm at once. The new generation retires a timer callback of the old one, and a
// waiting read picks up the new number when its answer comes, so two chains of passes never run
// side by side.
void TorrentViewModel::startTelemetryPolling() {
  pollTimer_.cancel();
  ++pollGeneration_;
  // A read still waiting for a change goes on as this poll's.
  if (!pollWaiting_) pollPass(pollGeneration_);
}

void TorrentViewModel::pollPass(std::uint64_t generation) {
  if (shutDown_ || generation != pollGeneration_) return;
  // The engine holds the answer while nothing changed, so an idle program is not woken;
  // the pause runs from the answer, so a busy engine lengthens the period and never piles
  // reads up.
  pollWaiting_ = true;
  readTelemetry(telemetryPollPause(transfers_->counts().active, windowVisible(), telemetry_.torrents.empty()), [this] {
    pollWaiting_ = false;
    if (shutDown_) return;
    intake_->checkClipboardForMagnet();
    // Worked out again, because the answer just applied may have changed the active count or
    // emptied the list.
    const auto pause =
        telemetryPollPause(transfers_->counts().active, windowVisible(), telemetry_.torrents.empty());
    pollTimer_ = clock().after(this, pause, [this, generation = pollGeneration_] { pollPass(generation); });
  });
}

// A function given in the services decides alone. Otherwise one visible window that is not
// minimized is enough, and a program without a GUI application counts as hidden.
bool TorrentViewModel::windowVisible() const {
  if (services_.windowVisible) return services_.windowVisible();
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
  for (auto* window : QGuiApplication::topLevelWindows()) {
    if (window->isVisible() && window->visibility() != QWindow::Minimized) return true;
  }
  return false;
}

void TorrentViewModel::showToast(const std::string& message, bool isError) {
  if (shutDown_) return;
  requireOwnThread(this, "toastMessage");
  toastMessage_ = message;
  toastIsError_ = isError;
  emit toastChanged();
  // A newer toast always gets its full time; the error flag stays as the last one set it.
  toastTimer_.cancel();
  toastTimer_ = clock().after(this, toastLifetime, [this] {
    toastMessage_.reset();
    emit toastChanged();
  });
}

void TorrentViewModel::notifyDownloadCompleted(const std::string& id, const std::string& name) {
  showToast(text("Completed: " + name, "Tamamlandı: " + name), false);
  // The category is looked up before the refresh, whose answer may no longer hold this torrent. An
  // id that is not listed keeps general.
  auto category = TorrentCategory::general;
  for (const auto& torrent : telemetry_.torrents) {
    if (torrent.id == id) {
      category = torrent.category;
      break;
    }
  }
  refreshTelemetryNow([this, category, name] {
    // Read after the refresh, so the finished torrent no longer counts as active: with another
    // still running there is no flash, with none left there is one.
    if (transfers_->counts().remaining.activeCount == 0 && services_.dock) {
      services_.dock->flashCompletion(category, settings_.enableDockProgressBadge);
    }
    if (settings_.notifyOnCompletion && services_.notifier) {
      services_.notifier->notify("ZarnTorrent", text("Download complete: " + name, "İndirme tamamlandı: " + name));
    }
  });
}

// The flag goes up first, so callbacks that arrive during the teardown find it set. Timers and
// observers end before the engine they would call is closed.
void TorrentViewModel::prepareForShutdown() {
  shutDown_ = true;
  pollTimer_.cancel();
  toastTimer_.cancel();
  wakeTimer_.cancel();
  ++pollGeneration_;
  if (observers_->dataChanged) {
    DistributedNotificationCenter::defaultCenter().remove(*observers_->dataChanged);
    // Cleared so the destructor does not remove the same token again.
    observers_->dataChanged.reset();
  }
  observers_->wake.reset();
  if (services_.dock) services_.dock->tearDown();
  services_.bookmarks->stopAccessingAll();
  search_->shutDown();
  engine().close();
}

// Access to the path is started even when saving the bookmark throws, so the choice still serves
// this session.
void TorrentViewModel::rememberChosenPath(const std::filesystem::path& path) {
  try {
    services_.bookmarks->saveBookmark(path);
  } catch (const std::exception&) {
  }
  (void)services_.bookmarks->startAccessing(path.string());
}

void TorrentViewModel::setLanguage(ZarnLanguage language) {
  requireOwnThread(this, "language");
  if (language == language_) return;
  language_ = language;
  emit languageChanged();
  // Rows carry the language they were made in, so they are built again although no torrent
  // changed.
  transfers_->telemetryPublished();
}

QString TorrentViewModel::languageCode() const { return QString::fromUtf8(language_.code().data(), language_.code().size()); }

void TorrentViewModel::setLanguageCode(const QString& code) {
  // A code that names no known language changes nothing.
  if (auto language = ZarnLanguage::fromRawValue(code.toStdString())) setLanguage(*language);
}

std::string TorrentViewModel::text(std::string_view en, std::string_view tr) const { return zarnText(en, tr, language_); }

void TorrentViewModel::publishSettings(TorrentSettings settings) {
  requireOwnThread(this, "settings");
  // Equal settings send no signal, so an engine answer that only confirms an edit causes no second
  // update.
  if (settings == settings_) return;
  settings_ = std::move(settings);
  emit settingsChanged();
}

// Shows the edit at once, then lets the engine's answer correct it.
void TorrentViewModel::saveSettings(TorrentSettings settings) {
  // Taken before publishing overwrites it: the engine needs the old and the new record to find
  // what was edited.
  const auto before = settings_;
  publishSettings(settings);
  if (auto* dock = services_.dock.get()) {
    dock->feed(telemetry_.torrents, settings.enableDockProgressBadge);
    dock->renderCurrentSlide(false);
    dock->syncLiveTile(transfers_->counts().remaining, settings.enableZarnNotchLiveTile);
  }
  // The edit, not the whole record: what the engine set meanwhile stays.
  const auto ticket = ++savesStarted_;
  engine()
      .call(&TorrentEngineAPI::applySettingsChanges, before, std::move(settings))
      .then([this, ticket](TorrentSettings applied) {
        ++savesAnswered_;
        // Of two quick saves, the answer to the first may lack the second edit and would undo it
        // on screen, so it is counted but not shown.
        if (ticket == savesStarted_) publishSettings(std::move(applied));
        refreshTelemetryNow();
      });
}

void TorrentViewModel::publishSettingsReadBack(std::uint64_t ticket, TorrentSettings settings) {
  // A read-back is shown only if its ticket is the newest save's and no save is open: with ticket
  // 3 and three saves started but two answered, it is dropped.
  if (ticket != savesStarted_ || savesAnswered_ != savesStarted_) return;
  publishSettings(std::move(settings));
}

void TorrentViewModel::toggleAltSpeedMode() {
  auto settings = settings_;
  settings.altSpeedEnabled = !settings.altSpeedEnabled;
  const bool on = settings.altSpeedEnabled;
  saveSettings(std::move(settings));
  showToast(on ? text("Turtle Mode (Alt Speed Limits) ON", "Kaplumbağa Modu (Alternatif Hız Limiti) AÇIK")
               : text("Turtle Mode OFF — Full Speed", "Kaplumbağa Modu KAPALI — Tam Hız"),
            false);
}

int TorrentViewModel::pickDirectory(const QString& title,
                                    std::function<void(std::optional<std::filesystem::path>)> chosen) {
  const int request = nextPickRequest_++;
  // Stored before the signal, so a slot that answers immediately finds its request.
  pickRequests_.emplace(request, std::move(chosen));
  emit directoryPickerRequested(request, title);
  return request;
}

void TorrentViewModel::directoryPicked(int request, const QUrl& url) {
  auto found = pickRequests_.find(request);
  if (found == pickRequests_.end()) return;
  // Taken out of the map before it is called: the callback may open another picker, and a second
  // answer to this request finds nothing.
  auto chosen = std::move(found->second);
  pickRequests_.erase(found);
  std::optional<std::filesystem::path> folder;
  // Any other URL, an empty one included, reaches the callback as no folder.
  if (url.isLocalFile()) {
    folder = std::filesystem::path(url.toLocalFile().toStdString());
    rememberChosenPath(*folder);
  }
  if (chosen) chosen(folder);
}

void TorrentViewModel::setPreferredPluginCategoryValue(int value) {
  // Values from 0 to automation are kept and anything else becomes -1, so -7 and -1 are the same
  // choice and send no signal between them.
  const bool names = value >= 0 && value <= static_cast<int>(TorrentPluginCategory::automation);
  const int category = names ? value : -1;
  if (category == preferredPluginCategory_) return;
  preferredPluginCategory_ = category;
  emit preferredPluginCategoryChanged();
}

void TorrentViewModel::setDynamicPublicTrackers(std::vector<std::string> trackers) {
  requireOwnThread(this, "dynamicPublicTrackers");
  if (!trackers.empty()) dynamicPublicTrackers_ = std::move(trackers);
}

void TorrentViewModel::openCreateSheet() { emit createSheetRequested(); }

}  // namespace zarn
