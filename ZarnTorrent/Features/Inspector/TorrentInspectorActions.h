#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "ZarnTorrent/Common/ActionFeedback.h"
#include "ZarnTorrent/Common/SavePanelRequests.h"
#include "ZarnTorrentCore/Model/FilePriority.h"
#include "ZarnTorrentCore/Model/TorrentSnapshot.h"

namespace zarn {

class DesktopOpener;
class TorrentViewModel;

// The inspector's actions on one torrent: the four long actions with their busy sets and
// step feedback (recheck, re-announce, public-tracker boost, storage move), and the
// sixteen commands of the files, peers, trackers and overview tabs. QML calls them by
// the torrent's id; a torrent the telemetry no longer holds is ignored.
class TorrentInspectorActions : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Part of the view model")
  Q_PROPERTY(QStringList recheckInFlightIDs READ recheckInFlightIDList NOTIFY busyChanged)
  Q_PROPERTY(QStringList reannounceInFlightIDs READ reannounceInFlightIDList NOTIFY busyChanged)
  Q_PROPERTY(QStringList storageMoveInFlightIDs READ storageMoveInFlightIDList NOTIFY busyChanged)

 public:
  // The message the engine records for a ban from the peers tab (never shown).
  static constexpr const char* manualBanReason = "Manually banned by user";

  explicit TorrentInspectorActions(TorrentViewModel& root);
  ~TorrentInspectorActions() override;

  // The long actions, on the snapshot the user acted on.
  void forceRecheck(const TorrentSnapshot& torrent);
  void forceReannounce(const TorrentSnapshot& torrent);
  void boostTrackersFromCatalog(const TorrentSnapshot& torrent);
  void moveTorrentStorage(const TorrentSnapshot& torrent);

  // The inspector commands.
  void streamMediaFile(const TorrentSnapshot& torrent, const TorrentFileState& file, bool openInPlayer);
  void addManualPeer(const TorrentSnapshot& torrent, const std::string& endpointText);
  void banPeerHost(const std::string& host);
  void setFilePriority(const TorrentSnapshot& torrent, std::int64_t fileIndex, FilePriority priority);
  void setAllFilePriorities(const TorrentSnapshot& torrent, FilePriority priority);
  void addTracker(const TorrentSnapshot& torrent, const std::string& url);
  void removeTracker(const TorrentSnapshot& torrent, const std::string& url);
  void copyAllTrackers(const TorrentSnapshot& torrent);
  void setTorrentSpeedLimits(const TorrentSnapshot& torrent, std::optional<std::int64_t> downloadBytesPerSec,
                             std::optional<std::int64_t> uploadBytesPerSec);
  void exportTorrentFile(const TorrentSnapshot& torrent);
  [[nodiscard]] std::optional<std::filesystem::path> resolvedFileURL(const TorrentSnapshot& torrent,
                                                                     const TorrentFileState& file) const;
  void revealFileInFinder(const TorrentSnapshot& torrent, const TorrentFileState& file);
  void openDownloadedFile(const TorrentSnapshot& torrent, const TorrentFileState& file);
  void revealInFinder(const TorrentSnapshot& torrent);
  void copyMagnet(const TorrentSnapshot& torrent);
  void copyInfoHash(const TorrentSnapshot& torrent);

  // The same for QML, by torrent id and file index.
  Q_INVOKABLE void forceRecheckID(const QString& id);
  Q_INVOKABLE void forceReannounceID(const QString& id);
  Q_INVOKABLE void boostTrackersFromCatalogID(const QString& id);
  Q_INVOKABLE void moveTorrentStorageID(const QString& id);
  Q_INVOKABLE void streamMediaFileID(const QString& id, int fileIndex, bool openInPlayer);
  Q_INVOKABLE void addManualPeerID(const QString& id, const QString& endpointText);
  Q_INVOKABLE void banPeer(const QString& host) { banPeerHost(host.toStdString()); }
  // Priority: 0 skip, 1 low, 2 normal, 3 high.
  Q_INVOKABLE void setFilePriorityID(const QString& id, int fileIndex, int priority);
  Q_INVOKABLE void setAllFilePrioritiesID(const QString& id, int priority);
  Q_INVOKABLE void addTrackerID(const QString& id, const QString& url);
  Q_INVOKABLE void removeTrackerID(const QString& id, const QString& url);
  Q_INVOKABLE void copyAllTrackersID(const QString& id);
  // Bytes per second; below 1 means unlimited.
  Q_INVOKABLE void setTorrentSpeedLimitsID(const QString& id, qint64 downloadBytesPerSec, qint64 uploadBytesPerSec);
  Q_INVOKABLE void exportTorrentFileID(const QString& id);
  // The file's location inside the save folder; empty when it would lie outside.
  Q_INVOKABLE QUrl resolvedFileURLID(const QString& id, int fileIndex) const;
  Q_INVOKABLE void revealFileID(const QString& id, int fileIndex);
  Q_INVOKABLE void openDownloadedFileID(const QString& id, int fileIndex);
  Q_INVOKABLE void revealTorrentID(const QString& id);
  Q_INVOKABLE void copyMagnetID(const QString& id);
  Q_INVOKABLE void copyInfoHashID(const QString& id);
  // The answer to exportSavePanelRequested: the chosen file, or an empty URL when cancelled.
  Q_INVOKABLE void exportPathChosen(int request, const QUrl& url);
  // The banner's dismiss: which is "recheck", "reannounce" or "move".
  Q_INVOKABLE void dismissFeedback(const QString& which, const QString& id);

  [[nodiscard]] bool isRechecking(const std::string& id) const { return recheckInFlight_.contains(id); }
  [[nodiscard]] bool isReannouncing(const std::string& id) const { return reannounceInFlight_.contains(id); }
  [[nodiscard]] bool isMoving(const std::string& id) const { return storageMoveInFlight_.contains(id); }
  [[nodiscard]] std::optional<ActionFeedbackSnapshot> recheckFeedbackFor(const std::string& id) const;
  [[nodiscard]] std::optional<ActionFeedbackSnapshot> reannounceFeedbackFor(const std::string& id) const;
  [[nodiscard]] std::optional<ActionFeedbackSnapshot> storageMoveFeedbackFor(const std::string& id) const;

  // Where the save panel's answer goes; tests answer without a view.
  void setSavePanel(SavePanelRequests::Panel panel) { savePanels_.setPanel(std::move(panel)); }

  QStringList recheckInFlightIDList() const;
  QStringList reannounceInFlightIDList() const;
  QStringList storageMoveInFlightIDList() const;

 signals:
  void busyChanged();
  void feedbackChanged();
  // The view shows a save panel and answers through exportPathChosen.
  void exportSavePanelRequested(int request, const QString& title, const QString& proposedName);
  // The view shows a folder panel starting in `startFolder` for a move and answers through
  // the settings model's directoryPicked with the same request.
  void moveFolderPanelRequested(int request, const QString& title, const QUrl& startFolder);

 private:
  using FeedbackByTorrent = std::map<std::string, ActionFeedbackSnapshot>;
  std::optional<TorrentSnapshot> torrentByID(const QString& id) const;
  std::optional<TorrentFileState> fileOf(const TorrentSnapshot& torrent, int fileIndex) const;
  void store(FeedbackByTorrent& into, const std::string& id, ActionFeedbackSnapshot snapshot);
  void setBusy(std::set<std::string>& set, const std::string& id, bool busy);
  void askSavePath(const QString& title, const QString& proposedName,
                   std::function<void(std::optional<std::filesystem::path>)> chosen);
  void afterRefresh(std::function<void()> then);

  TorrentViewModel& root_;
  std::set<std::string> recheckInFlight_;
  std::set<std::string> reannounceInFlight_;
  std::set<std::string> storageMoveInFlight_;
  FeedbackByTorrent recheckFeedback_;
  FeedbackByTorrent reannounceFeedback_;
  FeedbackByTorrent storageMoveFeedback_;
  SavePanelRequests savePanels_{{".torrent"}};
};

}  // namespace zarn
