#include "ZarnTorrent/Features/Inspector/TorrentInspectorActions.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnTorrent/Common/ActionModelValues.h"
#include "ZarnTorrent/Common/DesktopOpener.h"
#include "ZarnTorrent/Features/Inspector/InspectorActionLogic.h"
#include "ZarnTorrent/Common/QtThreadCheck.h"
#include "ZarnTorrent/Common/EngineGateway.h"
#include "ZarnTorrent/Common/TorrentIntake.h"
#include "ZarnTorrent/Common/TorrentViewModel.h"

namespace zarn {
namespace Logic = InspectorActionLogic;

namespace {

using ActionModelValues::putOnClipboard;

QStringList listOf(const std::set<std::string>& ids) {
  QStringList out;
  for (const auto& id : ids) out << QString::fromStdString(id);
  return out;
}

// Writes `data` to `target` whole or not at all: a temporary file beside it, flushed to
// disk, then renamed over it. Returns the error's description, or nothing on success.
std::optional<std::string> writeAtomically(const std::filesystem::path& target, const Bytes& data) {
  const auto temporary = target.parent_path() / ("." + target.filename().string() + ".zarn-partial");
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::error_code(errno, std::generic_category()).message();
  std::size_t written = 0;
  while (written < data.size()) {
    const auto n = ::write(fd, data.data() + written, data.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      const auto message = std::error_code(errno, std::generic_category()).message();
      ::close(fd);
      ::unlink(temporary.c_str());
      return message;
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const auto message = std::error_code(errno, std::generic_category()).message();
    ::unlink(temporary.c_str());
    return message;
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    const auto message = std::error_code(errno, std::generic_category()).message();
    ::unlink(temporary.c_str());
    return message;
  }
  return std::nullopt;
}

}  // namespace

TorrentInspectorActions::TorrentInspectorActions(TorrentViewModel& root) : QObject(&root), root_(root) {}
TorrentInspectorActions::~TorrentInspectorActions() = default;

void TorrentInspectorActions::store(FeedbackByTorrent& into, const std::string& id, ActionFeedbackSnapshot snapshot) {
  requireOwnThread(this, "inspector feedback");
  into[id] = std::move(snapshot);
  emit feedbackChanged();
}

void TorrentInspectorActions::setBusy(std::set<std::string>& set, const std::string& id, bool busy) {
  requireOwnThread(this, "inspector busy set");
  const bool changed = busy ? set.insert(id).second : set.erase(id) > 0;
  if (changed) emit busyChanged();
}

void TorrentInspectorActions::afterRefresh(std::function<void()> then) {
  if (root_.isShutDown()) return;
  root_.refreshTelemetryNow(std::move(then));
}

// MARK: - Long actions

void TorrentInspectorActions::forceRecheck(const TorrentSnapshot& torrent) {
  if (recheckInFlight_.contains(torrent.id)) return;
  setBusy(recheckInFlight_, torrent.id, true);
  store(recheckFeedback_, torrent.id, Logic::recheckRunning(torrent.pieceCount, root_.language()));
  root_.engine()
      .call(&TorrentEngineAPI::forceRecheck, torrent.infoHashHex)
      .then([this, id = torrent.id](std::optional<RecheckReport> report) {
        afterRefresh([this, id, report] {
          setBusy(recheckInFlight_, id, false);
          if (!report) {
            root_.showToast(Logic::recheckTorrentGone(root_.language()), false);
            return;
          }
          auto final = Logic::recheckFinished(*report, root_.clock().wallNow(), root_.language());
          const auto headline = final.headline;
          store(recheckFeedback_, id, std::move(final));
          root_.showToast(headline, false);
        });
      });
}

void TorrentInspectorActions::forceReannounce(const TorrentSnapshot& torrent) {
  if (reannounceInFlight_.contains(torrent.id)) return;
  setBusy(reannounceInFlight_, torrent.id, true);
  store(reannounceFeedback_, torrent.id, Logic::reannounceRunning(torrent.trackers.size(), root_.language()));
  root_.engine()
      .call(&TorrentEngineAPI::forceReannounce, torrent.infoHashHex)
      .then([this, id = torrent.id](std::optional<TrackerReannounceReport> report) {
        afterRefresh([this, id, report] {
          setBusy(reannounceInFlight_, id, false);
          if (!report) return;
          auto final = Logic::reannounceFinished(*report, root_.clock().wallNow(), root_.language());
          const auto headline = final.headline;
          store(reannounceFeedback_, id, std::move(final));
          root_.showToast(headline, false);
        });
      });
}

void TorrentInspectorActions::boostTrackersFromCatalog(const TorrentSnapshot& torrent) {
  if (torrent.isPrivate) {
    store(reannounceFeedback_, torrent.id, Logic::boostPrivate(root_.clock().wallNow(), root_.language()));
    return;
  }
  const auto start = root_.clock().now();
  setBusy(reannounceInFlight_, torrent.id, true);
  store(reannounceFeedback_, torrent.id, Logic::boostRunning(root_.language()));
  root_.engine()
      .call(&TorrentEngineAPI::boostTrackersFromCatalog, torrent.infoHashHex)
      .then([this, id = torrent.id, start](std::int64_t added) {
        afterRefresh([this, id, start, added] {
          setBusy(reannounceInFlight_, id, false);
          const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(root_.clock().now() - start).count();
          auto final = Logic::boostFinished(added, ms, root_.clock().wallNow(), root_.language());
          const auto headline = final.headline;
          store(reannounceFeedback_, id, std::move(final));
          root_.showToast(headline, false);
        });
      });
}

void TorrentInspectorActions::moveTorrentStorage(const TorrentSnapshot& torrent) {
  if (storageMoveInFlight_.contains(torrent.id)) return;
  const auto title = QString::fromStdString(Logic::moveTitle(torrent.name, root_.language()));
  auto answered = std::make_shared<bool>(false);
  const auto pick = [this, torrent, answered](std::optional<std::filesystem::path> chosen) {
    *answered = true;
    // The panel may answer after another move of this torrent began.
    if (!chosen || storageMoveInFlight_.contains(torrent.id) || root_.isShutDown()) return;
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
              setBusy(storageMoveInFlight_, id, false);
              store(storageMoveFeedback_, id, Logic::moveFailed(message, root_.clock().wallNow(), root_.language()));
              root_.showToast(message, true);
            });
  };
  const int request = root_.pickDirectory(title, pick);
  // A panel that answered at once needs no view.
  if (!*answered) {
    emit moveFolderPanelRequested(request, title,
                                  QUrl::fromLocalFile(QString::fromStdString(torrent.saveDirectoryPath)));
  }
}

// MARK: - Commands

void TorrentInspectorActions::streamMediaFile(const TorrentSnapshot& torrent, const TorrentFileState& file,
                                              bool openInPlayer) {
  const auto hash = torrent.infoHashHex;
  root_.engine().call(&TorrentEngineAPI::setSequentialMode, hash, true).then([this, hash, file, openInPlayer] {
    root_.engine()
        .call(&TorrentEngineAPI::mediaStreamURL, hash, file.id, file.fileName())
        .then([this, openInPlayer](std::optional<std::string> url) {
          if (!url) {
            root_.showToast(root_.text("Local stream server not ready", "Yerel yayın sunucusu hazır değil"), true);
            return;
          }
          putOnClipboard(*url);
          if (!openInPlayer) {
            root_.showToast(root_.text("Local Stream URL copied (paste into mpv / VLC)",
                                       "Yerel Akış URL'si kopyalandı (mpv / VLC'ye yapıştırın)"),
                            false);
            return;
          }
          auto& opener = root_.opener();
          if (auto player = opener.findPlayer()) {
            // A player that fails to start is not reported: the address is on the clipboard.
            (void)opener.launchPlayer(*player, *url);
            const auto app = DesktopOpener::playerName(*player);
            root_.showToast(
                root_.text("Streaming in " + app + " (URL copied)", app + " ile oynatılıyor (URL kopyalandı)"), false);
            return;
          }
          (void)opener.openAddress(*url);
          root_.showToast(root_.text("Stream started & URL copied — paste in VLC/mpv if needed",
                                     "Canlı akış başlatıldı ve URL kopyalandı"),
                          false);
        });
  });
}

void TorrentInspectorActions::addManualPeer(const TorrentSnapshot& torrent, const std::string& endpointText) {
  const auto parsed = Logic::parsePeerAddress(endpointText);
  if (!parsed.address) {
    const auto message = Logic::peerAddressProblemText(parsed.problem, root_.language());
    if (!message.empty()) root_.showToast(message, true);
    return;
  }
  const auto peer = *parsed.address;
  root_.engine()
      .call(&TorrentEngineAPI::injectDirectPeer, torrent.infoHashHex, DirectPeerEndpoint{peer.host, peer.port})
      .then([this, peer] {
        afterRefresh([this, peer] {
          const auto endpoint = peer.host + ":" + std::to_string(peer.port);
          root_.showToast(
              root_.text("Connecting to peer " + endpoint + "\u2026", endpoint + " eşine bağlanılıyor\u2026"), false);
        });
      });
}

void TorrentInspectorActions::banPeerHost(const std::string& host) {
  root_.engine().call(&TorrentEngineAPI::banPeerHost, host, manualBanReason).then([this, host] {
    afterRefresh([this, host] {
      root_.showToast(root_.text("Banned peer IP: " + host, "Eş IP adresi yasaklandı: " + host), false);
    });
  });
}

void TorrentInspectorActions::setFilePriority(const TorrentSnapshot& torrent, std::int64_t fileIndex,
                                              FilePriority priority) {
  root_.engine().call(&TorrentEngineAPI::setFilePriority, torrent.infoHashHex, fileIndex, priority).then([this] {
    afterRefresh({});
  });
}

void TorrentInspectorActions::setAllFilePriorities(const TorrentSnapshot& torrent, FilePriority priority) {
  root_.engine().call(&TorrentEngineAPI::setAllFilePriorities, torrent.infoHashHex, priority).then([this] {
    afterRefresh({});
  });
}

void TorrentInspectorActions::addTracker(const TorrentSnapshot& torrent, const std::string& url) {
  auto trimmedURL = trimWhitespaceAndNewlines(url);
  if (trimmedURL.empty()) return;
  root_.engine().call(&TorrentEngineAPI::addTracker, torrent.infoHashHex, std::move(trimmedURL)).then([this] {
    afterRefresh([this] { root_.showToast(root_.text("Tracker added", "İzleyici eklendi"), false); });
  });
}

void TorrentInspectorActions::removeTracker(const TorrentSnapshot& torrent, const std::string& url) {
  root_.engine().call(&TorrentEngineAPI::removeTracker, torrent.infoHashHex, url).then([this](bool removed) {
    afterRefresh([this, removed] {
      if (removed) root_.showToast(root_.text("Tracker removed", "İzleyici kaldırıldı"), false);
    });
  });
}

void TorrentInspectorActions::copyAllTrackers(const TorrentSnapshot& torrent) {
  std::string joined;
  for (std::size_t i = 0; i < torrent.trackers.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += torrent.trackers[i].url;
  }
  if (joined.empty()) {
    root_.showToast(root_.text("No trackers to copy", "Kopyalanacak izleyici yok"), false);
    return;
  }
  putOnClipboard(joined);
  const auto n = std::to_string(torrent.trackers.size());
  root_.showToast(root_.text("Copied " + n + " tracker URL(s)", n + " izleyici adresi kopyalandı"), false);
}

void TorrentInspectorActions::setTorrentSpeedLimits(const TorrentSnapshot& torrent,
                                                    std::optional<std::int64_t> downloadBytesPerSec,
                                                    std::optional<std::int64_t> uploadBytesPerSec) {
  root_.engine()
      .call(&TorrentEngineAPI::setTorrentSpeedLimits, torrent.infoHashHex, downloadBytesPerSec, uploadBytesPerSec)
      .then([this] { afterRefresh({}); });
}

void TorrentInspectorActions::exportTorrentFile(const TorrentSnapshot& torrent) {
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
        askSavePath(title, proposed, [this, data = std::move(exported->data)](std::optional<std::filesystem::path> path) {
          if (!path || root_.isShutDown()) return;
          if (auto error = writeAtomically(*path, data)) {
            root_.showToast(*error, true);
            return;
          }
          root_.opener().showItem(*path);
          const auto file = path->filename().string();
          root_.showToast(root_.text("Exported " + file, "Dışa aktarıldı: " + file), false);
        });
      });
}

void TorrentInspectorActions::askSavePath(const QString& title, const QString& proposedName,
                                          std::function<void(std::optional<std::filesystem::path>)> chosen) {
  savePanels_.ask(title, proposedName, std::move(chosen), [this](int request, const QString& t, const QString& name) {
    emit exportSavePanelRequested(request, t, name);
  });
}

void TorrentInspectorActions::exportPathChosen(int request, const QUrl& url) { savePanels_.answer(request, url); }

std::optional<std::filesystem::path> TorrentInspectorActions::resolvedFileURL(const TorrentSnapshot& torrent,
                                                                              const TorrentFileState& file) const {
  return Logic::resolvedFilePath(torrent.saveDirectoryPath, file.pathComponents);
}

void TorrentInspectorActions::revealFileInFinder(const TorrentSnapshot& torrent, const TorrentFileState& file) {
  std::error_code ec;
  if (auto path = resolvedFileURL(torrent, file); path && std::filesystem::exists(*path, ec)) {
    root_.opener().showItem(*path);
    return;
  }
  revealInFinder(torrent);
}

void TorrentInspectorActions::openDownloadedFile(const TorrentSnapshot& torrent, const TorrentFileState& file) {
  std::error_code ec;
  if (auto path = resolvedFileURL(torrent, file); path && std::filesystem::exists(*path, ec)) {
    // Executables, scripts and desktop entries are shown, never run.
    (void)root_.opener().openFile(*path);
    return;
  }
  root_.showToast(root_.text("File not written to disk yet", "Dosya henüz diske yazılmadı"), true);
}

void TorrentInspectorActions::revealInFinder(const TorrentSnapshot& torrent) {
  const auto target = Logic::torrentRevealTarget(torrent.saveDirectoryPath, torrent.name);
  if (target.selectItem) root_.opener().showItem(target.path);
  else root_.opener().openFolder(target.path);
}

void TorrentInspectorActions::copyMagnet(const TorrentSnapshot& torrent) {
  putOnClipboard(torrent.magnetURI);
  root_.intake()->setDismissedClipboardMagnet(torrent.magnetURI);
  root_.showToast(root_.text("Magnet URI copied", "Magnet bağlantısı kopyalandı"), false);
}

void TorrentInspectorActions::copyInfoHash(const TorrentSnapshot& torrent) {
  putOnClipboard(torrent.infoHashHex);
  root_.showToast(root_.text("Info Hash copied", "Info Hash kopyalandı"), false);
}

// MARK: - QML

std::optional<TorrentSnapshot> TorrentInspectorActions::torrentByID(const QString& id) const {
  const auto key = id.toStdString();
  for (const auto& torrent : root_.telemetry().torrents) {
    if (torrent.id == key) return torrent;
  }
  return std::nullopt;
}

std::optional<TorrentFileState> TorrentInspectorActions::fileOf(const TorrentSnapshot& torrent, int fileIndex) const {
  for (const auto& file : torrent.files) {
    if (file.id == fileIndex) return file;
  }
  return std::nullopt;
}

void TorrentInspectorActions::forceRecheckID(const QString& id) {
  if (auto t = torrentByID(id)) forceRecheck(*t);
}
void TorrentInspectorActions::forceReannounceID(const QString& id) {
  if (auto t = torrentByID(id)) forceReannounce(*t);
}
void TorrentInspectorActions::boostTrackersFromCatalogID(const QString& id) {
  if (auto t = torrentByID(id)) boostTrackersFromCatalog(*t);
}
void TorrentInspectorActions::moveTorrentStorageID(const QString& id) {
  if (auto t = torrentByID(id)) moveTorrentStorage(*t);
}
void TorrentInspectorActions::streamMediaFileID(const QString& id, int fileIndex, bool openInPlayer) {
  if (auto t = torrentByID(id)) {
    if (auto f = fileOf(*t, fileIndex)) streamMediaFile(*t, *f, openInPlayer);
  }
}
void TorrentInspectorActions::addManualPeerID(const QString& id, const QString& endpointText) {
  if (auto t = torrentByID(id)) addManualPeer(*t, endpointText.toStdString());
}
void TorrentInspectorActions::setFilePriorityID(const QString& id, int fileIndex, int priority) {
  if (priority < 0 || priority > 3) return;
  if (auto t = torrentByID(id)) setFilePriority(*t, fileIndex, static_cast<FilePriority>(priority));
}
void TorrentInspectorActions::setAllFilePrioritiesID(const QString& id, int priority) {
  if (priority < 0 || priority > 3) return;
  if (auto t = torrentByID(id)) setAllFilePriorities(*t, static_cast<FilePriority>(priority));
}
void TorrentInspectorActions::addTrackerID(const QString& id, const QString& url) {
  if (auto t = torrentByID(id)) addTracker(*t, url.toStdString());
}
void TorrentInspectorActions::removeTrackerID(const QString& id, const QString& url) {
  if (auto t = torrentByID(id)) removeTracker(*t, url.toStdString());
}
void TorrentInspectorActions::copyAllTrackersID(const QString& id) {
  if (auto t = torrentByID(id)) copyAllTrackers(*t);
}
void TorrentInspectorActions::setTorrentSpeedLimitsID(const QString& id, qint64 downloadBytesPerSec,
                                                      qint64 uploadBytesPerSec) {
  auto limit = [](qint64 v) { return v < 1 ? std::nullopt : std::optional<std::int64_t>(v); };
  if (auto t = torrentByID(id)) setTorrentSpeedLimits(*t, limit(downloadBytesPerSec), limit(uploadBytesPerSec));
}
void TorrentInspectorActions::exportTorrentFileID(const QString& id) {
  if (auto t = torrentByID(id)) exportTorrentFile(*t);
}
QUrl TorrentInspectorActions::resolvedFileURLID(const QString& id, int fileIndex) const {
  auto t = torrentByID(id);
  if (!t) return {};
  auto f = fileOf(*t, fileIndex);
  if (!f) return {};
  auto path = resolvedFileURL(*t, *f);
  return path ? QUrl::fromLocalFile(QString::fromStdString(path->string())) : QUrl();
}
void TorrentInspectorActions::revealFileID(const QString& id, int fileIndex) {
  if (auto t = torrentByID(id)) {
    if (auto f = fileOf(*t, fileIndex)) revealFileInFinder(*t, *f);
    else revealInFinder(*t);
  }
}
void TorrentInspectorActions::openDownloadedFileID(const QString& id, int fileIndex) {
  if (auto t = torrentByID(id)) {
    if (auto f = fileOf(*t, fileIndex)) openDownloadedFile(*t, *f);
  }
}
void TorrentInspectorActions::revealTorrentID(const QString& id) {
  if (auto t = torrentByID(id)) revealInFinder(*t);
}
void TorrentInspectorActions::copyMagnetID(const QString& id) {
  if (auto t = torrentByID(id)) copyMagnet(*t);
}
void TorrentInspectorActions::copyInfoHashID(const QString& id) {
  if (auto t = torrentByID(id)) copyInfoHash(*t);
}

void TorrentInspectorActions::dismissFeedback(const QString& which, const QString& id) {
  auto* dictionary = which == "recheck"      ? &recheckFeedback_
                     : which == "reannounce" ? &reannounceFeedback_
                     : which == "move"       ? &storageMoveFeedback_
                                             : nullptr;
  if (dictionary && dictionary->erase(id.toStdString()) > 0) emit feedbackChanged();
}

std::optional<ActionFeedbackSnapshot> TorrentInspectorActions::recheckFeedbackFor(const std::string& id) const {
  auto found = recheckFeedback_.find(id);
  return found == recheckFeedback_.end() ? std::nullopt : std::optional(found->second);
}
std::optional<ActionFeedbackSnapshot> TorrentInspectorActions::reannounceFeedbackFor(const std::string& id) const {
  auto found = reannounceFeedback_.find(id);
  return found == reannounceFeedback_.end() ? std::nullopt : std::optional(found->second);
}
std::optional<ActionFeedbackSnapshot> TorrentInspectorActions::storageMoveFeedbackFor(const std::string& id) const {
  auto found = storageMoveFeedback_.find(id);
  return found == storageMoveFeedback_.end() ? std::nullopt : std::optional(found->second);
}

QStringList TorrentInspectorActions::recheckInFlightIDList() const { return listOf(recheckInFlight_); }
QStringList TorrentInspectorActions::reannounceInFlightIDList() const { return listOf(reannounceInFlight_); }
QStringList TorrentInspectorActions::storageMoveInFlightIDList() const { return listOf(storageMoveInFlight_); }

}  // namespace zarn
