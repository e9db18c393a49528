#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "ZarnTorrentCore/Model/FilePriority.h"
#include "ZarnTorrentCore/Model/TorrentSnapshot.h"

namespace zarn {

class TorrentViewModel;

// The commands of the inspector's files, peers, trackers and overview tabs (the commands
// every view of a torrent offers live in TorrentCommands). QML calls them by the torrent's
// id; a torrent the telemetry no longer holds gets the toast that says so.
class TorrentInspectorActions : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Part of the view model")

 public:
  // The message the engine records for a ban from the peers tab (never shown).
  static constexpr const char* manualBanReason = "Manually banned by user";

  explicit TorrentInspectorActions(TorrentViewModel& root);
  ~TorrentInspectorActions() override;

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
  [[nodiscard]] std::optional<std::filesystem::path> resolvedFileURL(const TorrentSnapshot& torrent,
                                                                     const TorrentFileState& file) const;
  void revealFileInFinder(const TorrentSnapshot& torrent, const TorrentFileState& file);
  void openDownloadedFile(const TorrentSnapshot& torrent, const TorrentFileState& file);

  // The same for QML, by torrent id and file index.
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
  Q_INVOKABLE void revealFileID(const QString& id, int fileIndex);
  Q_INVOKABLE void openDownloadedFileID(const QString& id, int fileIndex);

 private:
  std::optional<TorrentFileState> fileOf(const TorrentSnapshot& torrent, int fileIndex) const;
  void afterRefresh(std::function<void()> then);
  // `then` gets the file's path once it is found on disk (looked at off the Qt thread), else nothing.
  void whenFileOnDisk(const TorrentSnapshot& torrent, const TorrentFileState& file,
                      std::function<void(std::optional<std::filesystem::path>)> then);

  TorrentViewModel& root_;
};

}  // namespace zarn
