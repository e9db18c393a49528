/*
 * Carries out the inspector's commands on a torrent's files, peers and trackers. Calls from QML
 * arrive with a torrent id, which is looked up to get a snapshot before the matching typed method
 * runs. Most of those methods start an engine call, and its continuation refreshes the telemetry
 * and, where there is something to say, shows a toast. Streaming goes from the engine to the
 * clipboard and a player without that refresh, and file lookups on disk run off the Qt thread. The
 * view model supplies the engine, opener, commands, language and toasts to all of them.
 */
#include "ZarnTorrent/Features/Inspector/TorrentInspectorActions.h"

#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnTorrent/Common/ActionModelValues.h"
#include "ZarnTorrent/Common/DesktopOpener.h"
#include "ZarnTorrent/Features/Inspector/InspectorActionLogic.h"
#include "ZarnTorrent/Common/EngineGateway.h"
#include "ZarnTorrent/Common/TorrentCommandLogic.h"
#include "ZarnTorrent/Common/TorrentCommands.h"
#include "ZarnTorrent/Common/TorrentViewModel.h"

namespace zarn {
namespace Logic = InspectorActionLogic;

namespace {

using ActionModelValues::putOnClipboard;

}  // namespace

// The view model is the QObject parent as well as the target of root_, so this object must not
// outlive it.
TorrentInspectorActions::TorrentInspectorActions(TorrentViewModel& root) : QObject(&root), root_(root) {}
TorrentInspectorActions::~TorrentInspectorActions() = default;

// Engine continuations end here, handing their toast to the refresh instead of showing it
// directly. After shutdown the callback is dropped, so neither a refresh nor a toast follows.
void TorrentInspectorActions::afterRefresh(std::function<void()> then) {
  if (root_.isShutDown()) return;
  root_.refreshTelemetryNow(std::move(then));
}

// MARK: - Commands

void TorrentInspectorActions::streamMediaFile(const TorrentSnapshot& torrent, const TorrentFileState& file,
                                              bool openInPlayer) {
  // Copied because the continuations run later, when the caller's snapshot may be gone. The file
  // is captured by value for the same reason.
  const auto hash = torrent.infoHashHex;
  // The two engine calls are chained: sequential mode is set first, and the stream address is
  // requested only in its continuation.
  root_.engine().call(&TorrentEngineAPI::setSequentialMode, hash, true).then([this, hash, file, openInPlayer] {
    root_.engine()
        .call(&TorrentEngineAPI::mediaStreamURL, hash, file.id, file.fileName())
        .then([this, openInPlayer](std::optional<std::string> url) {
          // Without an address nothing is copied or opened, and the clipboard keeps what it had.
          if (!url) {
            root_.showToast(root_.text("Local stream server not ready", "Yerel yayın sunucusu hazır değil"), true);
            return;
          }
          // Copied before the branches below, since each of their toasts tells the user that the
          // address is on the clipboard.
          putOnClipboard(*url);
          if (!openInPlayer) {
            root_.showToast(root_.text("Local Stream URL copied (paste into mpv / VLC)",
                                       "Yerel Akış URL'si kopyalandı (mpv / VLC'ye yapıştırın)"),
                            false);
            return;
          }
          auto& opener = root_.opener();
          // A player found on the system comes first; otherwise the address goes to the opener's
          // general handler.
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
  // A rejected address never reaches the engine. A problem with an empty text is dropped silently,
  // without a toast.
  if (!parsed.address) {
    const auto message = Logic::peerAddressProblemText(parsed.problem, root_.language());
    if (!message.empty()) root_.showToast(message, true);
    return;
  }
  const auto peer = *parsed.address;
  root_.engine()
      .call(&TorrentEngineAPI::injectDirectPeer, torrent.infoHashHex, DirectPeerEndpoint{peer.host, peer.port})
      .then([this, peer] {
        // The toast says "connecting" because the engine call only hands over the endpoint; it
        // does not report here whether the peer answered.
        afterRefresh([this, peer] {
          const auto endpoint = peer.host + ":" + std::to_string(peer.port);
          root_.showToast(
              root_.text("Connecting to peer " + endpoint + "\u2026", endpoint + " eşine bağlanılıyor\u2026"), false);
        });
      });
}

// The ban names only the host, with no torrent hash or port, unlike the other engine commands
// here.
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
    // The empty function means a refresh without a toast.
    afterRefresh({});
  });
}

void TorrentInspectorActions::setAllFilePriorities(const TorrentSnapshot& torrent, FilePriority priority) {
  root_.engine().call(&TorrentEngineAPI::setAllFilePriorities, torrent.infoHashHex, priority).then([this] {
    afterRefresh({});
  });
}

void TorrentInspectorActions::addTracker(const TorrentSnapshot& torrent, const std::string& url) {
  // The same trimming as in canSubmitEntry, so text that leaves the add button disabled is also
  // ignored here.
  auto trimmedURL = trimWhitespaceAndNewlines(url);
  if (trimmedURL.empty()) return;
  // trimmedURL is moved into the call and must not be read after this line.
  root_.engine().call(&TorrentEngineAPI::addTracker, torrent.infoHashHex, std::move(trimmedURL)).then([this] {
    afterRefresh([this] { root_.showToast(root_.text("Tracker added", "İzleyici eklendi"), false); });
  });
}

void TorrentInspectorActions::removeTracker(const TorrentSnapshot& torrent, const std::string& url) {
  root_.engine().call(&TorrentEngineAPI::removeTracker, torrent.infoHashHex, url).then([this](bool removed) {
    // The telemetry is refreshed in both cases, but a false result from the engine shows no toast.
    afterRefresh([this, removed] {
      if (removed) root_.showToast(root_.text("Tracker removed", "İzleyici kaldırıldı"), false);
    });
  });
}

void TorrentInspectorActions::copyAllTrackers(const TorrentSnapshot& torrent) {
  std::string joined;
  for (std::size_t i = 0; i < torrent.trackers.size(); ++i) {
    // The separator goes before every address but the first, so two trackers give "a\nb" with no
    // newline at the end.
    if (i > 0) joined += '\n';
    joined += torrent.trackers[i].url;
  }
  // Returning early leaves the clipboard untouched instead of overwriting it with an empty text.
  if (joined.empty()) {
    root_.showToast(root_.text("No trackers to copy", "Kopyalanacak izleyici yok"), false);
    return;
  }
  putOnClipboard(joined);
  const auto n = std::to_string(torrent.trackers.size());
  root_.showToast(root_.text("Copied " + n + " tracker URL(s)", n + " izleyici adresi kopyalandı"), false);
}

// An empty optional stands for no limit in that direction; the two directions are independent.
void TorrentInspectorActions::setTorrentSpeedLimits(const TorrentSnapshot& torrent,
                                                    std::optional<std::int64_t> downloadBytesPerSec,
                                                    std::optional<std::int64_t> uploadBytesPerSec) {
  root_.engine()
      .call(&TorrentEngineAPI::setTorrentSpeedLimits, torrent.infoHashHex, downloadBytesPerSec, uploadBytesPerSec)
      .then([this] { afterRefresh({}); });
}

std::optional<std::filesystem::path> TorrentInspectorActions::resolvedFileURL(const TorrentSnapshot& torrent,
                                                                              const TorrentFileState& file) const {
  return TorrentCommandLogic::resolvedFilePath(torrent.saveDirectoryPath, file.pathComponents);
}

void TorrentInspectorActions::whenFileOnDisk(const TorrentSnapshot& torrent, const TorrentFileState& file,
                                             std::function<void(std::optional<std::filesystem::path>)> then) {
  // The path is worked out while the lambda is built, before the work leaves this thread, so the
  // worker uses only its own copy and never the snapshot or this object.
  root_.engine()
      .offQt(this,
             [path = resolvedFileURL(torrent, file)]() -> std::optional<std::filesystem::path> {
               // With an error code exists() does not throw on a file system error; it returns
               // false, and the file counts as not on disk.
               std::error_code ec;
               if (path && std::filesystem::exists(*path, ec)) return path;
               return std::nullopt;
             })
      .then(std::move(then));
}

void TorrentInspectorActions::revealFileInFinder(const TorrentSnapshot& torrent, const TorrentFileState& file) {
  // The torrent is captured by value because the disk check finishes later. If the file is not
  // there, the torrent itself is revealed instead.
  whenFileOnDisk(torrent, file, [this, torrent](std::optional<std::filesystem::path> path) {
    if (path)
      root_.opener().showItem(*path);
    else
      root_.commands()->revealInFinder(torrent);
  });
}

void TorrentInspectorActions::openDownloadedFile(const TorrentSnapshot& torrent, const TorrentFileState& file) {
  // Unlike revealing, opening has no fallback: a file not on disk yet gives an error toast.
  whenFileOnDisk(torrent, file, [this](std::optional<std::filesystem::path> path) {
    // Executables, scripts and desktop entries are shown, never run.
    if (path)
      (void)root_.opener().openFile(*path);
    else
      root_.showToast(root_.text("File not written to disk yet", "Dosya henüz diske yazılmadı"), true);
  });
}

// MARK: - QML

std::optional<TorrentFileState> TorrentInspectorActions::fileOf(const TorrentSnapshot& torrent, int fileIndex) const {
  // Matches the file's id, not its position in the list, so a reordered or partial list still
  // finds the right file.
  for (const auto& file : torrent.files) {
    if (file.id == fileIndex) return file;
  }
  return std::nullopt;
}

void TorrentInspectorActions::streamMediaFileID(const QString& id, int fileIndex, bool openInPlayer) {
  if (auto t = root_.commands()->torrentOrSaySo(id)) {
    // A known torrent with an unknown file index does nothing and shows no toast.
    if (auto f = fileOf(*t, fileIndex)) streamMediaFile(*t, *f, openInPlayer);
  }
}
void TorrentInspectorActions::addManualPeerID(const QString& id, const QString& endpointText) {
  if (auto t = root_.commands()->torrentOrSaySo(id)) addManualPeer(*t, endpointText.toStdString());
}
void TorrentInspectorActions::setFilePriorityID(const QString& id, int fileIndex, int priority) {
  // Checked before the cast so that only 0 to 3 becomes a FilePriority; -1 or 4 is ignored before
  // the torrent is even looked up.
  if (priority < 0 || priority > 3) return;
  if (auto t = root_.commands()->torrentOrSaySo(id))
    setFilePriority(*t, fileIndex, static_cast<FilePriority>(priority));
}
void TorrentInspectorActions::setAllFilePrioritiesID(const QString& id, int priority) {
  // The same range check as for a single file.
  if (priority < 0 || priority > 3) return;
  if (auto t = root_.commands()->torrentOrSaySo(id)) setAllFilePriorities(*t, static_cast<FilePriority>(priority));
}
void TorrentInspectorActions::addTrackerID(const QString& id, const QString& url) {
  if (auto t = root_.commands()->torrentOrSaySo(id)) addTracker(*t, url.toStdString());
}
void TorrentInspectorActions::removeTrackerID(const QString& id, const QString& url) {
  if (auto t = root_.commands()->torrentOrSaySo(id)) removeTracker(*t, url.toStdString());
}
void TorrentInspectorActions::copyAllTrackersID(const QString& id) {
  if (auto t = root_.commands()->torrentOrSaySo(id)) copyAllTrackers(*t);
}
void TorrentInspectorActions::setTorrentSpeedLimitsID(const QString& id, qint64 downloadBytesPerSec,
                                                      qint64 uploadBytesPerSec) {
  // QML passes plain numbers, so 0 and -5 become an empty optional while 1 stays a limit of one
  // byte per second.
  auto limit = [](qint64 v) { return v < 1 ? std::nullopt : std::optional<std::int64_t>(v); };
  if (auto t = root_.commands()->torrentOrSaySo(id))
    setTorrentSpeedLimits(*t, limit(downloadBytesPerSec), limit(uploadBytesPerSec));
}
void TorrentInspectorActions::revealFileID(const QString& id, int fileIndex) {
  if (auto t = root_.commands()->torrentOrSaySo(id)) {
    // An index that matches no file still reveals the torrent, where streaming and opening would
    // do nothing.
    if (auto f = fileOf(*t, fileIndex)) revealFileInFinder(*t, *f);
    else root_.commands()->revealInFinder(*t);
  }
}
void TorrentInspectorActions::openDownloadedFileID(const QString& id, int fileIndex) {
  if (auto t = root_.commands()->torrentOrSaySo(id)) {
    if (auto f = fileOf(*t, fileIndex)) openDownloadedFile(*t, *f);
  }
}

}  // namespace zarn
