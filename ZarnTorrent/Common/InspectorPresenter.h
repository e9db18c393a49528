#pragma once

#include <QColor>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <optional>
#include <unordered_map>

#include "ZarnKit/Localization/ZarnLanguage.h"
#include "ZarnTorrentCore/Model/TorrentSnapshot.h"

namespace zarn {

class InspectorInputState;
class KeyedListModel;
class TorrentViewModel;

// The inspector of the selected torrent as its views show it: the header, the four tabs'
// texts, colours and conditions, and the files, peers, trackers and metric rows as keyed
// lists. Made once per inspector; it follows the view model's publishes and the inputs.
class InspectorPresenter : public QObject {
  Q_OBJECT
  Q_MOC_INCLUDE("ZarnTorrent/Common/InspectorInputState.h")
  Q_MOC_INCLUDE("ZarnKitUI/Models/KeyedListModel.h")
  Q_MOC_INCLUDE("ZarnTorrent/Common/TorrentViewModel.h")
  Q_PROPERTY(zarn::TorrentViewModel* viewModel READ viewModel WRITE setViewModel NOTIFY viewModelChanged)
  Q_PROPERTY(zarn::InspectorInputState* inputState READ inputState WRITE setInputState NOTIFY inputStateChanged)
  // Whether a recheck, a storage move, or a reannounce or boost of the shown torrent runs.
  Q_PROPERTY(bool recheckInFlight READ recheckInFlight WRITE setRecheckInFlight NOTIFY inputsChanged)
  Q_PROPERTY(bool moveInFlight READ moveInFlight WRITE setMoveInFlight NOTIFY inputsChanged)
  Q_PROPERTY(bool announcing READ announcing WRITE setAnnouncing NOTIFY inputsChanged)

  Q_PROPERTY(bool hasTorrent READ hasTorrent NOTIFY shownChanged)
  Q_PROPERTY(QString torrentID READ torrentID NOTIFY shownChanged)
  Q_PROPERTY(QString name READ name NOTIFY shownChanged)
  Q_PROPERTY(QString shortHash READ shortHash NOTIFY shownChanged)
  Q_PROPERTY(QString statusLabel READ statusLabel NOTIFY shownChanged)
  Q_PROPERTY(QString emptyText READ emptyText NOTIFY shownChanged)
  Q_PROPERTY(QStringList tabTitles READ tabTitles NOTIFY shownChanged)

  Q_PROPERTY(QVariantMap overview READ overview NOTIFY shownChanged)
  Q_PROPERTY(QList<int> pieceCells READ pieceCells NOTIFY shownChanged)
  Q_PROPERTY(QList<qreal> downloadHistory READ downloadHistory NOTIFY shownChanged)
  Q_PROPERTY(QList<qreal> uploadHistory READ uploadHistory NOTIFY shownChanged)
  Q_PROPERTY(zarn::KeyedListModel* metrics READ metrics CONSTANT)

  Q_PROPERTY(QVariantMap filesTab READ filesTab NOTIFY shownChanged)
  Q_PROPERTY(zarn::KeyedListModel* files READ files CONSTANT)
  // Its own signal: each shown file card's menu takes these, and they change only with the language.
  Q_PROPERTY(QStringList priorityLabels READ priorityLabels NOTIFY priorityLabelsChanged)

  Q_PROPERTY(QVariantMap peersTab READ peersTab NOTIFY shownChanged)
  Q_PROPERTY(zarn::KeyedListModel* peers READ peers CONSTANT)

  Q_PROPERTY(QVariantMap trackersTab READ trackersTab NOTIFY shownChanged)
  Q_PROPERTY(zarn::KeyedListModel* trackers READ trackers CONSTANT)
  // Where the save panel of an export starts.
  Q_PROPERTY(QUrl downloadsFolder READ downloadsFolder CONSTANT)

 public:
  explicit InspectorPresenter(QObject* parent = nullptr);
  ~InspectorPresenter() override;

  TorrentViewModel* viewModel() const { return viewModel_; }
  void setViewModel(TorrentViewModel* viewModel);
  InspectorInputState* inputState() const { return inputState_; }
  void setInputState(InspectorInputState* state);
  bool recheckInFlight() const { return recheckInFlight_; }
  void setRecheckInFlight(bool value);
  bool moveInFlight() const { return moveInFlight_; }
  void setMoveInFlight(bool value);
  bool announcing() const { return announcing_; }
  void setAnnouncing(bool value);

  [[nodiscard]] const std::optional<TorrentSnapshot>& shown() const { return shown_; }
  bool hasTorrent() const { return shown_.has_value(); }
  QString torrentID() const;
  QString name() const;
  QString shortHash() const;
  QString statusLabel() const;
  QString emptyText() const;
  QStringList tabTitles() const;
  QVariantMap overview() const { return overview_; }
  QList<int> pieceCells() const { return pieceCells_; }
  QList<qreal> downloadHistory() const { return downloadHistory_; }
  QList<qreal> uploadHistory() const { return uploadHistory_; }
  KeyedListModel* metrics() const { return metrics_; }
  QVariantMap filesTab() const { return filesTab_; }
  KeyedListModel* files() const { return files_; }
  QStringList priorityLabels() const { return priorityLabels_; }
  QVariantMap peersTab() const { return peersTab_; }
  KeyedListModel* peers() const { return peers_; }
  QVariantMap trackersTab() const { return trackersTab_; }
  KeyedListModel* trackers() const { return trackers_; }
  QUrl downloadsFolder() const;

  // The progress bar's fill in a bar `width` wide (a started torrent shows 6 points).
  // The progress is the overview's "progress": a binding that passes it is run again with it.
  Q_INVOKABLE double progressFillWidth(double width, double progress) const;
  // A file bar's fill (4 points for a started file, a skipped file's plain share).
  Q_INVOKABLE double fileFillWidth(qint64 fileID, double width) const;
  // The limits to send when a preset is chosen, as {download, upload}: each a rate in
  // bytes per second, or undefined for unlimited; the other direction is kept.
  Q_INVOKABLE QVariantMap limitsAfterChoosing(bool download, qint64 bytesPerSec) const;
  // Whether an entry's text, trimmed, is not empty (the add buttons).
  Q_INVOKABLE bool canSubmit(const QString& text) const;
  // Recomputes from the view model now (the publishes already do).
  Q_INVOKABLE void refresh();

 signals:
  void viewModelChanged();
  void inputStateChanged();
  void inputsChanged();
  void shownChanged();
  void priorityLabelsChanged();

 private:
  void connectViewModel();
  void connectInputState();
  void clearLists();
  void publishFiles(const TorrentSnapshot& torrent, const std::vector<const TorrentFileState*>& shown,
                    ZarnLanguage language);

  // A file's row as last published with the file it was made from. A file equal to it
  // (same torrent, status, category and language) hands back the same values, which the
  // list model sees as unchanged without comparing them: a publish of a large torrent
  // formats only the files that changed.
  struct FileRowMemo {
    TorrentFileState file;
    QList<QVariant> values;
  };
  struct FileRowContext {
    std::string torrentID;
    ZarnLanguage language = ZarnLanguage::en;
    TorrentCategory category = TorrentCategory::general;
    TorrentStatus status = TorrentStatus::queued;
    friend bool operator==(const FileRowContext&, const FileRowContext&) = default;
  };

  QPointer<TorrentViewModel> viewModel_;
  QPointer<InspectorInputState> inputState_;
  bool recheckInFlight_ = false;
  bool moveInFlight_ = false;
  bool announcing_ = false;
  std::optional<TorrentSnapshot> shown_;
  QVariantMap overview_;
  QVariantMap filesTab_;
  QVariantMap peersTab_;
  QVariantMap trackersTab_;
  QList<int> pieceCells_;
  QList<qreal> downloadHistory_;
  QList<qreal> uploadHistory_;
  QStringList priorityLabels_;
  FileRowContext fileRowContext_;
  std::unordered_map<std::int64_t, FileRowMemo> fileRowMemos_;
  KeyedListModel* metrics_;
  KeyedListModel* files_;
  KeyedListModel* peers_;
  KeyedListModel* trackers_;
  QList<QMetaObject::Connection> viewModelConnections_;
  QList<QMetaObject::Connection> inputConnections_;
};

}  // namespace zarn
