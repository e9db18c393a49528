#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "ZarnTorrent/Common/ActionFeedback.h"
#include "ZarnTorrent/Common/SavePanelRequests.h"
#include "ZarnTorrentCore/Model/TorrentSnapshot.h"

namespace zarn {

class TorrentViewModel;

// The commands on one torrent that the row card's menu, the menu bar and the inspector
// all offer: the four long actions with their busy sets and step feedback (recheck,
// re-announce, public-tracker boost, storage move), the .torrent export, the copies and
// the reveal. Each caller hands the snapshot the user acted on; a command that cannot run
// says so in a toast.
class TorrentCommands : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Part of the view model")
  Q_PROPERTY(QStringList recheckInFlightIDs READ recheckInFlightIDList NOTIFY busyChanged)
  Q_PROPERTY(QStringList reannounceInFlightIDs READ reannounceInFlightIDList NOTIFY busyChanged)
  Q_PROPERTY(QStringList storageMoveInFlightIDs READ storageMoveInFlightIDList NOTIFY busyChanged)

 public:
  // The long actions whose step feedback a banner shows.
  enum class Feedback { Recheck, Reannounce, Move };
  Q_ENUM(Feedback)

  explicit TorrentCommands(TorrentViewModel& root);
  ~TorrentCommands() override;

  void forceRecheck(const TorrentSnapshot& torrent);
  void forceReannounce(const TorrentSnapshot& torrent);
  void boostTrackersFromCatalog(const TorrentSnapshot& torrent);
  // Asks for the new folder first; a cancelled panel does nothing.
  void moveTorrentStorage(const TorrentSnapshot& torrent);
  // Asks where to save first; a cancelled panel does nothing.
  void exportTorrentFile(const TorrentSnapshot& torrent);
  void revealInFinder(const TorrentSnapshot& torrent);
  void copyMagnet(const TorrentSnapshot& torrent);
  void copyInfoHash(const TorrentSnapshot& torrent);

  // The torrent of that id in the latest telemetry; when there is none, the toast says the
  // torrent is gone and the result is empty.
  [[nodiscard]] std::optional<TorrentSnapshot> torrentOrSaySo(const QString& id);

  // The same for QML, by torrent id.
  Q_INVOKABLE void forceRecheckID(const QString& id);
  Q_INVOKABLE void forceReannounceID(const QString& id);
  Q_INVOKABLE void boostTrackersFromCatalogID(const QString& id);
  Q_INVOKABLE void moveTorrentStorageID(const QString& id);
  Q_INVOKABLE void exportTorrentFileID(const QString& id);
  Q_INVOKABLE void copyMagnetID(const QString& id);
  Q_INVOKABLE void copyInfoHashID(const QString& id);
  // The answer to exportSavePanelRequested: the chosen file, or an empty URL when cancelled.
  Q_INVOKABLE void exportPathChosen(int request, const QUrl& url);
  // The banner's dismiss.
  Q_INVOKABLE void dismissFeedback(zarn::TorrentCommands::Feedback which, const QString& id);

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
  // the view model's directoryPicked with the same request.
  void moveFolderPanelRequested(int request, const QString& title, const QUrl& startFolder);

 private:
  using FeedbackByTorrent = std::map<std::string, ActionFeedbackSnapshot>;
  void store(FeedbackByTorrent& into, const std::string& id, ActionFeedbackSnapshot snapshot);
  void setBusy(std::set<std::string>& set, const std::string& id, bool busy);
  // True (and the toast says so) when `id` is in `set`.
  bool alreadyRunning(const std::set<std::string>& set, const std::string& id);
  void sayTorrentGone();
  // A long action the engine failed: its running banner goes, the toast gives the reason.
  std::function<void(std::string)> failedAction(std::set<std::string>& busy, FeedbackByTorrent& feedback,
                                                const std::string& id);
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
