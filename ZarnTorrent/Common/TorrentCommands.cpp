/*
 * Runs the commands a user picks on one torrent and keeps what the views show about them. QML
 * calls the ID methods, which look the torrent up in the current telemetry and pass a copy to the
 * matching command. A long action marks its id busy, stores a running snapshot and calls the
 * engine; the answer goes through afterRefresh, which clears the mark, stores the final snapshot
 * and shows a toast. Three busy sets and three feedback maps, keyed by torrent id, hold this
 * state, and the tracker boost shares those of the reannounce. Export, reveal and the copies use
 * no such state.
 */
#include "ZarnTorrent/Common/TorrentCommands.h"

#include <memory>
#include <string_view>
#include <system_error>

#include "ZarnKit/Foundation/AtomicFile.h"
#include "ZarnTorrent/Common/ActionModelValues.h"
#include "ZarnTorrent/Common/DesktopOpener.h"
#include "ZarnTorrent/Common/EngineGateway.h"
#include "ZarnTorrent/Common/QtThreadCheck.h"
#include "ZarnTorrent/Common/TorrentCommandLogic.h"
#include "ZarnTorrent/Common/TorrentIntake.h"
#include "ZarnTorrent/Common/TorrentViewModel.h"

namespace zarn {
namespace Logic = TorrentCommandLogic;

namespace {

// A std::set iterates in sorted order, so the list is ordered by id and not by when the actions
// began.
QStringList listOf(const std::set<std::string>& ids) {
  QStringList out;
  for (const auto& id : ids) out << QString::fromStdString(id);
  return out;
}

}  // namespace

// Being a QObject child of the root, it is deleted along with the root at the latest.
TorrentCommands::TorrentCommands(TorrentViewModel& root) : QObject(&root), root_(root) {}
TorrentCommands::~TorrentCommands() = default;

// Replaces the entry the id already has, so a final snapshot takes the place of the running one.
// The signal names neither map nor torrent, so listeners have to read their feedback again.
void TorrentCommands::store(FeedbackByTorrent& into, const std::string& id, ActionFeedbackSnapshot snapshot) {
  requireOwnThread(this, "torrent command feedback");
  into[id] = std::move(snapshot);
  emit feedbackChanged();
}

// insert reports false for an id already present and erase returns 0 for a missing one, so setting
// the same state twice is harmless and emits nothing.
void TorrentCommands::setBusy(std::set<std::string>& set, const std::string& id, bool busy) {
  requireOwnThread(this, "torrent command busy set");
  const bool changed = busy ? set.insert(id).second : set.erase(id) > 0;
  if (changed) emit busyChanged();
}

// Tells which action is meant by the address of the set, so callers must pass the member itself; a
// copy would be reported as a running move. It shows the toast too, so a caller only has to return
// on true.
bool TorrentCommands::alreadyRunning(const std::set<std::string>& set, const std::string& id) {
  if (!set.contains(id)) return false;
  const auto reason = &set == &recheckInFlight_      ? Logic::NotRun::recheckRunning
                      : &set == &reannounceInFlight_ ? Logic::NotRun::reannounceRunning
                                                     : Logic::NotRun::moveRunning;
  root_.showToast(Logic::notRunText(reason, root_.language()), false);
  return true;
}

// Builds the error handler shared by recheck, reannounce and boost. It runs after this method has
// returned, so busy and feedback must be members of this object, while the id is copied. Erasing
// the feedback takes the running banner away and leaves the message to the toast.
std::function<void(std::string)> TorrentCommands::failedAction(std::set<std::string>& busy, FeedbackByTorrent& feedback,
                                            const std::string& id) {
  return [this, &busy, &feedback, id](std::string message) {
    setBusy(busy, id, false);
    if (feedback.erase(id) > 0) emit feedbackChanged();
    root_.showToast(message, true);
  };
}

void TorrentCommands::sayTorrentGone() {
  root_.showToast(Logic::notRunText(Logic::NotRun::torrentGone, root_.language()), true);
}

// After shutdown the callback is dropped and does not run at all, so it must not hold work that
// has to happen on exit. Otherwise the final feedback waits for refreshTelemetryNow to call it.
void TorrentCommands::afterRefresh(std::function<void()> then) {
  if (root_.isShutDown()) return;
  root_.refreshTelemetryNow(std::move(then));
}

// MARK: - Long actions

void TorrentCommands::forceRecheck(const TorrentSnapshot& torrent) {
  // Checked before anything is stored, so a second request leaves the first one's mark and banner
  // as they are.
  if (alreadyRunning(recheckInFlight_, torrent.id)) return;
  setBusy(recheckInFlight_, torrent.id, true);
  store(recheckFeedback_, torrent.id, Logic::recheckRunning(torrent.pieceCount, root_.language()));
  root_.engine()
      .call(&TorrentEngineAPI::forceRecheck, torrent.infoHashHex)
      .then([this, id = torrent.id](std::optional<RecheckReport> report) {
        // Only the id and the report travel on, by value: torrent is a reference that may no
        // longer be valid when the engine answers.
        afterRefresh([this, id, report] {
          setBusy(recheckInFlight_, id, false);
          if (!report) {
            root_.showToast(Logic::recheckTorrentGone(root_.language()), false);
            return;
          }
          auto final = Logic::recheckFinished(*report, root_.clock().wallNow(), root_.language());
          // Copied first, because store takes the snapshot by move and its headline may be empty
          // afterwards.
          const auto headline = final.headline;
          store(recheckFeedback_, id, std::move(final));
          root_.showToast(headline, false);
        });
      }, failedAction(recheckInFlight_, recheckFeedback_, torrent.id));
}

void TorrentCommands::forceReannounce(const TorrentSnapshot& torrent) {
  // A running boost uses the same set, so it blocks a reannounce as well and gives the reannounce
  // text as the reason.
  if (alreadyRunning(reannounceInFlight_, torrent.id)) return;
  setBusy(reannounceInFlight_, torrent.id, true);
  store(reannounceFeedback_, torrent.id, Logic::reannounceRunning(torrent.trackers.size(), root_.language()));
  root_.engine()
      .call(&TorrentEngineAPI::forceReannounce, torrent.infoHashHex)
      .then([this, id = torrent.id](std::optional<TrackerReannounceReport> report) {
        afterRefresh([this, id, report] {
          // Cleared before the report is looked at, so the torrent is free again whether or not
          // the engine returned one.
          setBusy(reannounceInFlight_, id, false);
          if (!report) {
            // The engine no longer holds it: the running banner goes with the toast.
            if (reannounceFeedback_.erase(id) > 0) emit feedbackChanged();
            sayTorrentGone();
            return;
          }
          auto final = Logic::reannounceFinished(*report, root_.clock().wallNow(), root_.language());
          const auto headline = final.headline;
          store(reannounceFeedback_, id, std::move(final));
          root_.showToast(headline, false);
        });
      }, failedAction(reannounceInFlight_, reannounceFeedback_, torrent.id));
}

void TorrentCommands::boostTrackersFromCatalog(const TorrentSnapshot& torrent) {
  // A private torrent gets its explanation as feedback right away; no busy mark is set and the
  // engine is not called.
  if (torrent.isPrivate) {
    store(reannounceFeedback_, torrent.id, Logic::boostPrivate(root_.clock().wallNow(), root_.language()));
    return;
  }
  // The engine returns only the number of added trackers, so the duration has to be measured here.
  const auto start = root_.clock().now();
  setBusy(reannounceInFlight_, torrent.id, true);
  store(reannounceFeedback_, torrent.id, Logic::boostRunning(root_.language()));
  root_.engine()
      .call(&TorrentEngineAPI::boostTrackersFromCatalog, torrent.infoHashHex)
      .then([this, id = torrent.id, start](std::int64_t added) {
        afterRefresh([this, id, start, added] {
          setBusy(reannounceInFlight_, id, false);
          // Read inside the afterRefresh callback, so the figure also includes the wait for that
          // callback and not just the engine call.
          const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(root_.clock().now() - start).count();
          auto final = Logic::boostFinished(added, ms, root_.clock().wallNow(), root_.language());
          const auto headline = final.headline;
          store(reannounceFeedback_, id, std::move(final));
          root_.showToast(headline, false);
        });
      }, failedAction(reannounceInFlight_, reannounceFeedback_, torrent.id));
}

void TorrentCommands::moveTorrentStorage(const TorrentSnapshot& torrent) {
  if (alreadyRunning(storageMoveInFlight_, torrent.id)) return;
  const auto title = QString::fromStdString(Logic::moveTitle(torrent.name, root_.language()));
  // Shared with the callback, which may run during pickDirectory or long after this method has
  // returned. It shows below whether the answer has already come.
  auto answered = std::make_shared<bool>(false);
  // Holds its own copy of the torrent, since the panel can stay open longer than the caller's
  // reference lasts.
  const auto pick = [this, torrent, answered](std::optional<std::filesystem::path> chosen) {
    *answered = true;
    // No folder means the choice was cancelled. Nothing needs undoing, because the busy mark and
    // the banner are set only further down.
    if (!chosen || root_.isShutDown()) return;
    // The panel may answer after another move of this torrent began.
    if (alreadyRunning(storageMoveInFlight_, torrent.id)) return;
    // The short name is for the texts only; the engine gets the full path.
    const auto folder = Logic::lastComponent(*chosen);
    setBusy(storageMoveInFlight_, torrent.id, true);
    store(storageMoveFeedback_, torrent.id, Logic::moveRunning(folder, root_.language()));
    const auto id = torrent.id;
    root_.engine()
        .call(&TorrentEngineAPI::moveStorage, torrent.infoHashHex, *chosen)
        .then(
            [this, id, folder](StorageMoveReport report) {
              afterRefresh([this, id, folder, report] {
                setBusy(storageMoveInFlight_, id, false);
                auto final = Logic::moveFinished(report, folder, root_.clock().wallNow(), root_.language());
                const auto headline = final.headline;
                store(storageMoveFeedback_, id, std::move(final));
                root_.showToast(headline, false);
              });
            },
            [this, id](std::string message) {
              // Does not use failedAction, which would erase the feedback: a failed move keeps a
              // banner with the reason and shows the toast as well.
              setBusy(storageMoveInFlight_, id, false);
              store(storageMoveFeedback_, id, Logic::moveFailed(message, root_.clock().wallNow(), root_.language()));
              root_.showToast(message, true);
            });
  };
  const int request = root_.pickDirectory(title, pick);
  // A panel that answered at once needs no view.
  if (!*answered) {
    // The request number goes to the view along with the title, and the torrent's present save
    // folder is passed as the third argument.
    emit moveFolderPanelRequested(request, title,
                                  QUrl::fromLocalFile(QString::fromStdString(torrent.saveDirectoryPath)));
  }
}

// MARK: - Export, reveal and copies

void TorrentCommands::exportTorrentFile(const TorrentSnapshot& torrent) {
  // The data is fetched before a name is asked for, so a torrent without metadata ends in a toast
  // and no panel opens.
  root_.engine()
      .call(&TorrentEngineAPI::exportTorrentData, torrent.infoHashHex)
      .then([this](std::optional<TorrentEngineAPI::ExportedTorrent> exported) {
        if (!exported) {
          root_.showToast(root_.text("Metadata not yet available for .torrent export",
                                     ".torrent dışa aktarmak için metadata henüz hazır değil"),
                          true);
          return;
        }
        const auto title = QString::fromStdString(root_.text("Export .torrent File", ".torrent Dosyasını Dışa Aktar"));
        const auto proposed = QString::fromStdString(Logic::exportFileName(exported->name));
        // The closure owns the exported bytes, so what gets written is what the engine returned,
        // even if the torrent changes while the panel is open.
        auto chosen = [this, data = std::move(exported->data)](std::optional<std::filesystem::path> path) {
          if (!path || root_.isShutDown()) return;
          root_.engine()
              .offQt(this,
                     [path = *path, data]() -> std::optional<std::string> {
                       // A std::system_error becomes a returned text, so here an empty optional
                       // means success and a filled one the reason for failure.
                       try {
                         writeFileAtomically(path,
                                             std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
                       } catch (const std::system_error& error) {
                         return error.code().message();  // the system's reason alone, as the toast shows it
                       }
                       return std::nullopt;
                     })
              .then(
                  [this, path = *path](std::optional<std::string> failure) {
                    if (failure) {
                      root_.showToast(*failure, true);
                      return;
                    }
                    root_.opener().showItem(path);
                    const auto file = path.filename().string();
                    root_.showToast(root_.text("Exported " + file, "Dışa aktarıldı: " + file), false);
                  },
                  [this](std::string message) { root_.showToast(message, true); });
        };
        // The signal carries the request number to the view; exportPathChosen passes it back with
        // the chosen URL, and savePanels_ uses it to take the answer.
        savePanels_.ask(title, proposed, std::move(chosen), [this](int request, const QString& t, const QString& name) {
          emit exportSavePanelRequested(request, t, name);
        });
      }, [this](std::string message) { root_.showToast(message, true); });
}

void TorrentCommands::exportPathChosen(int request, const QUrl& url) {
  savePanels_.answer(request, url);
}

void TorrentCommands::revealInFinder(const TorrentSnapshot& torrent) {
  // Takes only the two strings it needs, by value. The work goes through offQt because
  // torrentRevealTarget looks at the disk, which can be slow.
  root_.engine()
      .offQt(this, [folder = torrent.saveDirectoryPath,
                    name = torrent.name] { return Logic::torrentRevealTarget(folder, name); })
      .then([this](Logic::RevealTarget target) {
        if (target.selectItem)
          root_.opener().showItem(target.path);
        else
          root_.opener().openFolder(target.path);
      });
}

void TorrentCommands::copyMagnet(const TorrentSnapshot& torrent) {
  // The magnet link goes through the intake, unlike the info hash below, which is put on the
  // clipboard directly.
  root_.intake()->copyOwnLink(torrent.magnetURI());
  root_.showToast(root_.text("Magnet URI copied", "Magnet bağlantısı kopyalandı"), false);
}

void TorrentCommands::copyInfoHash(const TorrentSnapshot& torrent) {
  ActionModelValues::putOnClipboard(torrent.infoHashHex);
  root_.showToast(root_.text("Info Hash copied", "Info Hash kopyalandı"), false);
}

// MARK: - QML

std::optional<TorrentSnapshot> TorrentCommands::torrentOrSaySo(const QString& id) {
  const auto key = id.toStdString();
  // Searches the telemetry as it is now, so an id the view still shows may already be gone. The
  // match is returned as a copy, independent of later changes to the list.
  for (const auto& torrent : root_.telemetry().torrents) {
    if (torrent.id == key) return torrent;
  }
  sayTorrentGone();
  return std::nullopt;
}

// This and the other ID methods do nothing more when the lookup fails, as torrentOrSaySo has
// already shown the toast.
void TorrentCommands::forceRecheckID(const QString& id) {
  if (auto t = torrentOrSaySo(id)) forceRecheck(*t);
}
void TorrentCommands::forceReannounceID(const QString& id) {
  if (auto t = torrentOrSaySo(id)) forceReannounce(*t);
}
void TorrentCommands::boostTrackersFromCatalogID(const QString& id) {
  if (auto t = torrentOrSaySo(id)) boostTrackersFromCatalog(*t);
}
void TorrentCommands::moveTorrentStorageID(const QString& id) {
  if (auto t = torrentOrSaySo(id)) moveTorrentStorage(*t);
}
void TorrentCommands::exportTorrentFileID(const QString& id) {
  if (auto t = torrentOrSaySo(id)) exportTorrentFile(*t);
}
void TorrentCommands::copyMagnetID(const QString& id) {
  if (auto t = torrentOrSaySo(id)) copyMagnet(*t);
}
void TorrentCommands::copyInfoHashID(const QString& id) {
  if (auto t = torrentOrSaySo(id)) copyInfoHash(*t);
}

// Removes only the banner: the busy mark stays and the action goes on, so its final snapshot can
// bring a banner back. A boost is dismissed as Reannounce, whose map it shares.
void TorrentCommands::dismissFeedback(Feedback which, const QString& id) {
  auto& dictionary = which == Feedback::Recheck      ? recheckFeedback_
                     : which == Feedback::Reannounce ? reannounceFeedback_
                                                     : storageMoveFeedback_;
  if (dictionary.erase(id.toStdString()) > 0) emit feedbackChanged();
}

// Uses find because operator[] would add an empty entry for an unknown id; the caller gets a copy,
// or none when nothing is stored.
std::optional<ActionFeedbackSnapshot> TorrentCommands::recheckFeedbackFor(const std::string& id) const {
  auto found = recheckFeedback_.find(id);
  return found == recheckFeedback_.end() ? std::nullopt : std::optional(found->second);
}
std::optional<ActionFeedbackSnapshot> TorrentCommands::reannounceFeedbackFor(const std::string& id) const {
  auto found = reannounceFeedback_.find(id);
  return found == reannounceFeedback_.end() ? std::nullopt : std::optional(found->second);
}
std::optional<ActionFeedbackSnapshot> TorrentCommands::storageMoveFeedbackFor(const std::string& id) const {
  auto found = storageMoveFeedback_.find(id);
  return found == storageMoveFeedback_.end() ? std::nullopt : std::optional(found->second);
}

// Each call builds a new list, so a view has to read it again after busyChanged.
QStringList TorrentCommands::recheckInFlightIDList() const {
  return listOf(recheckInFlight_);
}
QStringList TorrentCommands::reannounceInFlightIDList() const {
  return listOf(reannounceInFlight_);
}
QStringList TorrentCommands::storageMoveInFlightIDList() const {
  return listOf(storageMoveInFlight_);
}

}  // namespace zarn
