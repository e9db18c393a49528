#pragma once

#include <QColor>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <unordered_map>

#include "ZarnKit/Localization/ZarnLanguage.h"
#include "ZarnKitUI/Models/KeyedListModel.h"
#include "ZarnTorrent/Common/ActionFeedbackValue.h"
#include "ZarnTorrent/Features/Inspector/InspectorFilesLogic.h"
#include "ZarnTorrentCore/Model/TorrentSnapshot.h"

namespace zarn {

class InspectorInputState;
class TorrentInspectorActions;
class TorrentViewModel;

// One figure of the overview.
struct InspectorMetricLine {
  enum Role { Label = KeyedListModel::FirstRowRole, Value };
  std::string id;
  QString label;
  QString value;

  static QHash<int, QByteArray> roleNames();
  [[nodiscard]] QVariant data(int role) const;
  friend bool operator==(const InspectorMetricLine&, const InspectorMetricLine&) = default;
};

// One file of the files tab: its card, read through the roles.
struct InspectorFileRow {
  enum Role {
    FileID = KeyedListModel::FirstRowRole, Path, Symbol, SymbolColor, TextColor, PercentText, SizeText, StateText,
    StateColor, StateMonospaced, Skipped, Fraction, ShowsStream, ShowsReveal, ShowsOpen, Priority
  };
  std::string id;
  InspectorFileCard card;

  static QHash<int, QByteArray> roleNames();
  [[nodiscard]] QVariant data(int role) const;
  friend bool operator==(const InspectorFileRow&, const InspectorFileRow&) = default;
};

// One connected peer.
struct InspectorPeerRow {
  enum Role {
    Address = KeyedListModel::FirstRowRole, Host, Flags, ClientName, PercentText, DownloadText, UploadText,
    PipelineText, BanTooltip
  };
  std::string id;
  QString address;
  QString host;
  QString flags;
  QString clientName;
  QString percentText;
  QString downloadText;
  QString uploadText;
  QString pipelineText;
  QString banTooltip;

  static QHash<int, QByteArray> roleNames();
  [[nodiscard]] QVariant data(int role) const;
  friend bool operator==(const InspectorPeerRow&, const InspectorPeerRow&) = default;
};

// One tracker with its state.
struct InspectorTrackerRow {
  enum Role { Url = KeyedListModel::FirstRowRole, DotColor, CountsText, Message };
  std::string id;
  QString url;
  QColor dotColor;
  QString countsText;
  QString message;

  static QHash<int, QByteArray> roleNames();
  [[nodiscard]] QVariant data(int role) const;
  friend bool operator==(const InspectorTrackerRow&, const InspectorTrackerRow&) = default;
};

// One stat chip under the progress bar.
struct InspectorStatChipValue {
  Q_GADGET
  QML_VALUE_TYPE(inspectorStatChip)
  Q_PROPERTY(QString label MEMBER label CONSTANT)
  Q_PROPERTY(QString value MEMBER value CONSTANT)
  Q_PROPERTY(QColor tint MEMBER tint CONSTANT)

 public:
  QString label;
  QString value;
  QColor tint;
};

// The Overview tab's texts, colours and conditions. The speed presets stay a list of
// {text, value} maps: the picker's text role reads maps and objects, not value types.
struct InspectorOverviewValue {
  Q_GADGET
  QML_VALUE_TYPE(inspectorOverview)
  Q_PROPERTY(QString progressTitle MEMBER progressTitle CONSTANT)
  Q_PROPERTY(double progress MEMBER progress CONSTANT)
  Q_PROPERTY(QString percentText MEMBER percentText CONSTANT)
  Q_PROPERTY(bool showsRemainingShare MEMBER showsRemainingShare CONSTANT)
  Q_PROPERTY(QString remainingShareText MEMBER remainingShareText CONSTANT)
  Q_PROPERTY(QColor barStart MEMBER barStart CONSTANT)
  Q_PROPERTY(QColor barEnd MEMBER barEnd CONSTANT)
  Q_PROPERTY(QList<zarn::InspectorStatChipValue> chips MEMBER chips CONSTANT)
  Q_PROPERTY(QString throughputTitle MEMBER throughputTitle CONSTANT)
  Q_PROPERTY(QString downloadRateText MEMBER downloadRateText CONSTANT)
  Q_PROPERTY(QString uploadRateText MEMBER uploadRateText CONSTANT)
  Q_PROPERTY(bool showsPieceMap MEMBER showsPieceMap CONSTANT)
  Q_PROPERTY(QString pieceMapTitle MEMBER pieceMapTitle CONSTANT)
  Q_PROPERTY(QString pieceCounterText MEMBER pieceCounterText CONSTANT)
  Q_PROPERTY(QString limitsTitle MEMBER limitsTitle CONSTANT)
  Q_PROPERTY(QString downloadLimitLabel MEMBER downloadLimitLabel CONSTANT)
  Q_PROPERTY(QString uploadLimitLabel MEMBER uploadLimitLabel CONSTANT)
  Q_PROPERTY(QVariantList downloadPresets MEMBER downloadPresets CONSTANT)
  Q_PROPERTY(QVariantList uploadPresets MEMBER uploadPresets CONSTANT)
  Q_PROPERTY(int downloadPresetIndex MEMBER downloadPresetIndex CONSTANT)
  Q_PROPERTY(int uploadPresetIndex MEMBER uploadPresetIndex CONSTANT)
  Q_PROPERTY(QString sequentialLabel MEMBER sequentialLabel CONSTANT)
  Q_PROPERTY(bool isSequential MEMBER isSequential CONSTANT)
  Q_PROPERTY(QString magnetLabel MEMBER magnetLabel CONSTANT)
  Q_PROPERTY(QString exportLabel MEMBER exportLabel CONSTANT)
  Q_PROPERTY(QString exportTooltip MEMBER exportTooltip CONSTANT)
  Q_PROPERTY(bool exportEnabled MEMBER exportEnabled CONSTANT)
  Q_PROPERTY(bool recheckBusy MEMBER recheckBusy CONSTANT)
  Q_PROPERTY(bool recheckEnabled MEMBER recheckEnabled CONSTANT)
  Q_PROPERTY(QString recheckLabel MEMBER recheckLabel CONSTANT)
  Q_PROPERTY(bool moveBusy MEMBER moveBusy CONSTANT)
  Q_PROPERTY(bool moveEnabled MEMBER moveEnabled CONSTANT)
  Q_PROPERTY(QString moveLabel MEMBER moveLabel CONSTANT)

 public:
  QString progressTitle;
  double progress = 0;
  QString percentText;
  bool showsRemainingShare = false;
  QString remainingShareText;
  QColor barStart = Qt::white;
  QColor barEnd = Qt::white;
  QList<InspectorStatChipValue> chips;
  QString throughputTitle;
  QString downloadRateText;
  QString uploadRateText;
  bool showsPieceMap = false;
  QString pieceMapTitle;
  QString pieceCounterText;
  QString limitsTitle;
  QString downloadLimitLabel;
  QString uploadLimitLabel;
  QVariantList downloadPresets;
  QVariantList uploadPresets;
  int downloadPresetIndex = 0;
  int uploadPresetIndex = 0;
  QString sequentialLabel;
  bool isSequential = false;
  QString magnetLabel;
  QString exportLabel;
  QString exportTooltip;
  bool exportEnabled = false;
  bool recheckBusy = false;
  bool recheckEnabled = false;
  QString recheckLabel;
  bool moveBusy = false;
  bool moveEnabled = true;
  QString moveLabel;
};

// The Files tab's heading, filter and empty texts.
struct InspectorFilesTabValue {
  Q_GADGET
  QML_VALUE_TYPE(inspectorFilesTab)
  Q_PROPERTY(bool hasFileList MEMBER hasFileList CONSTANT)
  Q_PROPERTY(QString noFileListText MEMBER noFileListText CONSTANT)
  Q_PROPERTY(bool showsSearchRow MEMBER showsSearchRow CONSTANT)
  Q_PROPERTY(bool showsClearButton MEMBER showsClearButton CONSTANT)
  Q_PROPERTY(QString searchPlaceholder MEMBER searchPlaceholder CONSTANT)
  Q_PROPERTY(QString downloadAllText MEMBER downloadAllText CONSTANT)
  Q_PROPERTY(QString skipAllText MEMBER skipAllText CONSTANT)
  Q_PROPERTY(QString allSegmentText MEMBER allSegmentText CONSTANT)
  Q_PROPERTY(QString remainingSegmentText MEMBER remainingSegmentText CONSTANT)
  Q_PROPERTY(bool remainingOnly MEMBER remainingOnly CONSTANT)
  Q_PROPERTY(QColor statusStart MEMBER statusStart CONSTANT)
  Q_PROPERTY(QColor statusColor MEMBER statusColor CONSTANT)
  Q_PROPERTY(bool showsEmptyText MEMBER showsEmptyText CONSTANT)
  Q_PROPERTY(QString emptyText MEMBER emptyText CONSTANT)
  Q_PROPERTY(QString streamTooltip MEMBER streamTooltip CONSTANT)
  Q_PROPERTY(QString revealTooltip MEMBER revealTooltip CONSTANT)
  Q_PROPERTY(QString openTooltip MEMBER openTooltip CONSTANT)

 public:
  bool hasFileList = false;
  QString noFileListText;
  bool showsSearchRow = false;
  bool showsClearButton = false;
  QString searchPlaceholder;
  QString downloadAllText;
  QString skipAllText;
  QString allSegmentText;
  QString remainingSegmentText;
  bool remainingOnly = false;
  QColor statusStart;
  QColor statusColor;
  bool showsEmptyText = false;
  QString emptyText;
  QString streamTooltip;
  QString revealTooltip;
  QString openTooltip;
};

// The Peers tab's entry and empty texts.
struct InspectorPeersTabValue {
  Q_GADGET
  QML_VALUE_TYPE(inspectorPeersTab)
  Q_PROPERTY(QString placeholder MEMBER placeholder CONSTANT)
  Q_PROPERTY(QString addTooltip MEMBER addTooltip CONSTANT)
  Q_PROPERTY(bool addEnabled MEMBER addEnabled CONSTANT)
  Q_PROPERTY(bool showsEmptyText MEMBER showsEmptyText CONSTANT)
  Q_PROPERTY(QString emptyText MEMBER emptyText CONSTANT)
  Q_PROPERTY(QString pipelineTooltip MEMBER pipelineTooltip CONSTANT)

 public:
  QString placeholder;
  QString addTooltip;
  bool addEnabled = false;
  bool showsEmptyText = false;
  QString emptyText;
  QString pipelineTooltip;
};

// A discovery source and whether it is on.
struct InspectorProtocolPillValue {
  Q_GADGET
  QML_VALUE_TYPE(inspectorProtocolPill)
  Q_PROPERTY(QString name MEMBER name CONSTANT)
  Q_PROPERTY(bool active MEMBER active CONSTANT)

 public:
  QString name;
  bool active = false;
};

// The Trackers tab's entry, pills, buttons and empty texts.
struct InspectorTrackersTabValue {
  Q_GADGET
  QML_VALUE_TYPE(inspectorTrackersTab)
  Q_PROPERTY(QString placeholder MEMBER placeholder CONSTANT)
  Q_PROPERTY(bool addEnabled MEMBER addEnabled CONSTANT)
  Q_PROPERTY(QList<zarn::InspectorProtocolPillValue> pills MEMBER pills CONSTANT)
  Q_PROPERTY(bool announcing MEMBER announcing CONSTANT)
  Q_PROPERTY(QString reannounceLabel MEMBER reannounceLabel CONSTANT)
  Q_PROPERTY(bool reannounceEnabled MEMBER reannounceEnabled CONSTANT)
  Q_PROPERTY(QString reannounceTooltip MEMBER reannounceTooltip CONSTANT)
  Q_PROPERTY(bool showsBoost MEMBER showsBoost CONSTANT)
  Q_PROPERTY(bool boostEnabled MEMBER boostEnabled CONSTANT)
  Q_PROPERTY(QString boostLabel MEMBER boostLabel CONSTANT)
  Q_PROPERTY(QString boostTooltip MEMBER boostTooltip CONSTANT)
  Q_PROPERTY(bool showsCopy MEMBER showsCopy CONSTANT)
  Q_PROPERTY(QString copyLabel MEMBER copyLabel CONSTANT)
  Q_PROPERTY(bool showsEmptyText MEMBER showsEmptyText CONSTANT)
  Q_PROPERTY(QString emptyText MEMBER emptyText CONSTANT)
  Q_PROPERTY(QString removeTooltip MEMBER removeTooltip CONSTANT)

 public:
  QString placeholder;
  bool addEnabled = false;
  QList<InspectorProtocolPillValue> pills;
  bool announcing = false;
  QString reannounceLabel;
  bool reannounceEnabled = true;
  QString reannounceTooltip;
  bool showsBoost = false;
  bool boostEnabled = true;
  QString boostLabel;
  QString boostTooltip;
  bool showsCopy = false;
  QString copyLabel;
  bool showsEmptyText = false;
  QString emptyText;
  QString removeTooltip;
};

// The inspector of the selected torrent as its views show it: the header, the four tabs'
// texts, colours and conditions, and the files, peers, trackers and metric rows as keyed
// lists. Made once per inspector; it follows the view model's publishes and the inputs.
class InspectorPresenter : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_MOC_INCLUDE("ZarnTorrent/Features/Inspector/InspectorInputState.h")
  Q_MOC_INCLUDE("ZarnKitUI/Models/KeyedListModel.h")
  Q_MOC_INCLUDE("ZarnTorrent/Common/TorrentViewModel.h")
  Q_MOC_INCLUDE("ZarnTorrent/Features/Inspector/TorrentInspectorActions.h")
  Q_PROPERTY(zarn::TorrentViewModel* viewModel READ viewModel WRITE setViewModel NOTIFY viewModelChanged REQUIRED)
  // The root's inspector actions: the tabs' own commands on the shown torrent.
  Q_PROPERTY(zarn::TorrentInspectorActions* actions READ actions NOTIFY viewModelChanged)
  Q_PROPERTY(zarn::InspectorInputState* inputState READ inputState WRITE setInputState NOTIFY inputStateChanged)
  // Whether a recheck, a storage move, or a reannounce or boost of the shown torrent runs.
  Q_PROPERTY(bool recheckInFlight READ recheckInFlight WRITE setRecheckInFlight NOTIFY inputsChanged)
  Q_PROPERTY(bool moveInFlight READ moveInFlight WRITE setMoveInFlight NOTIFY inputsChanged)
  Q_PROPERTY(bool announcing READ announcing WRITE setAnnouncing NOTIFY inputsChanged)
  // The shown torrent's banners: its recheck, storage move, and re-announce or boost; not
  // present for none.
  Q_PROPERTY(zarn::ActionFeedbackValue recheckFeedback READ recheckFeedback NOTIFY feedbackChanged)
  Q_PROPERTY(zarn::ActionFeedbackValue moveFeedback READ moveFeedback NOTIFY feedbackChanged)
  Q_PROPERTY(zarn::ActionFeedbackValue reannounceFeedback READ reannounceFeedback NOTIFY feedbackChanged)

  Q_PROPERTY(bool hasTorrent READ hasTorrent NOTIFY shownChanged)
  Q_PROPERTY(QString torrentID READ torrentID NOTIFY shownChanged)
  Q_PROPERTY(QString name READ name NOTIFY shownChanged)
  Q_PROPERTY(QString shortHash READ shortHash NOTIFY shownChanged)
  Q_PROPERTY(QString statusLabel READ statusLabel NOTIFY shownChanged)
  Q_PROPERTY(QString emptyText READ emptyText NOTIFY shownChanged)
  Q_PROPERTY(QStringList tabTitles READ tabTitles NOTIFY shownChanged)

  Q_PROPERTY(zarn::InspectorOverviewValue overview READ overview NOTIFY shownChanged)
  Q_PROPERTY(QList<int> pieceCells READ pieceCells NOTIFY shownChanged)
  Q_PROPERTY(QList<qreal> downloadHistory READ downloadHistory NOTIFY shownChanged)
  Q_PROPERTY(QList<qreal> uploadHistory READ uploadHistory NOTIFY shownChanged)
  Q_PROPERTY(zarn::KeyedListModel* metrics READ metrics CONSTANT)

  Q_PROPERTY(zarn::InspectorFilesTabValue filesTab READ filesTab NOTIFY shownChanged)
  Q_PROPERTY(zarn::KeyedListModel* files READ files CONSTANT)
  // Its own signal: each shown file card's menu takes these, and they change only with the language.
  Q_PROPERTY(QStringList priorityLabels READ priorityLabels NOTIFY priorityLabelsChanged)

  Q_PROPERTY(zarn::InspectorPeersTabValue peersTab READ peersTab NOTIFY shownChanged)
  Q_PROPERTY(zarn::KeyedListModel* peers READ peers CONSTANT)

  Q_PROPERTY(zarn::InspectorTrackersTabValue trackersTab READ trackersTab NOTIFY shownChanged)
  Q_PROPERTY(zarn::KeyedListModel* trackers READ trackers CONSTANT)
  // Where the save panel of an export starts.
  Q_PROPERTY(QUrl downloadsFolder READ downloadsFolder CONSTANT)

 public:
  explicit InspectorPresenter(QObject* parent = nullptr);
  ~InspectorPresenter() override;

  TorrentViewModel* viewModel() const;
  // Taken once, as the view is made; a later write is refused.
  void setViewModel(TorrentViewModel* viewModel);
  TorrentInspectorActions* actions() const;
  InspectorInputState* inputState() const;
  void setInputState(InspectorInputState* state);
  bool recheckInFlight() const { return recheckInFlight_; }
  void setRecheckInFlight(bool value);
  bool moveInFlight() const { return moveInFlight_; }
  void setMoveInFlight(bool value);
  bool announcing() const { return announcing_; }
  void setAnnouncing(bool value);
  ActionFeedbackValue recheckFeedback() const { return recheckFeedback_; }
  ActionFeedbackValue moveFeedback() const { return moveFeedback_; }
  ActionFeedbackValue reannounceFeedback() const { return reannounceFeedback_; }

  [[nodiscard]] const std::optional<TorrentSnapshot>& shown() const { return shown_; }
  bool hasTorrent() const { return shown_.has_value(); }
  QString torrentID() const;
  QString name() const;
  QString shortHash() const;
  QString statusLabel() const;
  QString emptyText() const;
  QStringList tabTitles() const;
  InspectorOverviewValue overview() const { return overview_; }
  QList<int> pieceCells() const { return pieceCells_; }
  QList<qreal> downloadHistory() const { return downloadHistory_; }
  QList<qreal> uploadHistory() const { return uploadHistory_; }
  KeyedRows<InspectorMetricLine>* metrics() const { return metrics_; }
  InspectorFilesTabValue filesTab() const { return filesTab_; }
  KeyedRows<InspectorFileRow>* files() const { return files_; }
  QStringList priorityLabels() const { return priorityLabels_; }
  InspectorPeersTabValue peersTab() const { return peersTab_; }
  KeyedRows<InspectorPeerRow>* peers() const { return peers_; }
  InspectorTrackersTabValue trackersTab() const { return trackersTab_; }
  KeyedRows<InspectorTrackerRow>* trackers() const { return trackers_; }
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
  void feedbackChanged();
  void priorityLabelsChanged();

 private:
  void connectViewModel();
  void connectInputState();
  void clearLists();
  // Takes the shown torrent's feedback from the inspector's actions.
  void publishFeedback();
  void publishFiles(const TorrentSnapshot& torrent, const std::vector<const TorrentFileState*>& shown,
                    ZarnLanguage language);

  // A file's row as last published with the file it was made from. A file equal to it
  // (same torrent, status, category and language) hands back the same values, which the
  // list model sees as unchanged without comparing them: a publish of a large torrent
  // formats only the files that changed.
  struct FileRowMemo {
    TorrentFileState file;
    std::optional<InspectorFileRow> row;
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
  InspectorOverviewValue overview_;
  InspectorFilesTabValue filesTab_;
  InspectorPeersTabValue peersTab_;
  InspectorTrackersTabValue trackersTab_;
  // The torrent the feedback below was taken for (empty: none).
  std::string feedbackTorrentID_;
  ActionFeedbackValue recheckFeedback_;
  ActionFeedbackValue moveFeedback_;
  ActionFeedbackValue reannounceFeedback_;
  QList<int> pieceCells_;
  QList<qreal> downloadHistory_;
  QList<qreal> uploadHistory_;
  QStringList priorityLabels_;
  FileRowContext fileRowContext_;
  std::unordered_map<std::int64_t, FileRowMemo> fileRowMemos_;
  KeyedRows<InspectorMetricLine>* metrics_;
  KeyedRows<InspectorFileRow>* files_;
  KeyedRows<InspectorPeerRow>* peers_;
  KeyedRows<InspectorTrackerRow>* trackers_;
  QList<QMetaObject::Connection> inputConnections_;
};

}  // namespace zarn
