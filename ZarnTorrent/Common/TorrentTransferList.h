#pragma once

#include <QObject>
#include <QString>
#include <QList>
#include <QVariant>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ZarnKit/Localization/ZarnLanguage.h"
#include "ZarnKitUI/Models/KeyedListModel.h"
#include "ZarnTorrent/Common/TorrentListLogic.h"
#include "ZarnTorrent/Common/TorrentViewKinds.h"
#include "ZarnTorrent/Common/WorkspaceRowCard.h"

namespace zarn {

class TorrentViewModel;

// One torrent of the transfer list as its card shows it, in the language it was made in:
// the card binds to these roles and nothing else. The row holds the very snapshot the
// telemetry shows (shared, not copied) and makes a role's text when it is read (a view
// reads the few cards on screen); rows whose torrents read the same are equal, and the
// list's diff compares the texts read.
struct TransferRow {
  enum Role {
    Name = KeyedListModel::FirstRowRole, BadgeSymbol, StatusLabel, ProgressColor, ShowsLock, LockTooltip,
    ShowsSequential, LimitBadge, LimitTooltip, SizeSummary, RemainingPill, SwarmText, EtaText, PercentText,
    PercentLeftText, DownloadRate, DownloadMoving, UploadRate, UploadMoving, FilesToggleText, HealthScore, HealthColor,
    HealthTooltip, RatioText, CategoryLabel, StartColor, EndColor, Progress, Running
  };
  std::string id;
  std::shared_ptr<const TorrentSnapshot> torrent;  // never null
  ZarnLanguage language = ZarnLanguage::en;

  static QHash<int, QByteArray> roleNames();
  [[nodiscard]] QVariant data(int role) const;
  // The same id and language, and torrents whose names and card figures are the same.
  friend bool operator==(const TransferRow& a, const TransferRow& b);
};

// The transfer list: the sidebar's selection and counters, the filtered and sorted rows
// (one keyed list model), the selected torrent and the queue commands.
class TorrentTransferList : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Part of the view model")
  // Several enums share value names (Queued, Downloading, Seeding): QML reaches them only
  // through their enum's name, so the same names never meet at the type's level.
  Q_CLASSINFO("RegisterEnumClassesUnscoped", "false")
  Q_PROPERTY(zarn::KeyedListModel* rows READ rows CONSTANT)
  Q_PROPERTY(SidebarFilter selectedFilter READ selectedFilterKind WRITE setSelectedFilterKind NOTIFY selectedFilterChanged)
  // -1 for every category, else a Category.
  Q_PROPERTY(int selectedCategory READ selectedCategoryValue WRITE setSelectedCategoryValue NOTIFY selectedCategoryChanged)
  Q_PROPERTY(QString selectedTorrentID READ selectedTorrentIDText WRITE setSelectedTorrentIDText NOTIFY selectedTorrentIDChanged)
  Q_PROPERTY(InspectorTab inspectorTab READ inspectorTabKind WRITE setInspectorTabKind NOTIFY inspectorTabChanged)
  Q_PROPERTY(QString searchQuery READ searchQueryText WRITE setSearchQueryText NOTIFY searchQueryChanged)
  Q_PROPERTY(SortOrder sortOrder READ sortOrderKind WRITE setSortOrderKind NOTIFY sortOrderChanged)
  Q_PROPERTY(QString selectedID READ selectedIDText NOTIFY selectionChanged)
  Q_PROPERTY(bool hasPendingDelete READ hasPendingDelete NOTIFY pendingDeleteChanged)
  Q_PROPERTY(QString pendingDeleteName READ pendingDeleteName NOTIFY pendingDeleteChanged)

 public:
  // The same cases as TorrentSidebarFilter, TorrentInspectorTab, TorrentStatus,
  // TorrentCategory, TorrentSortOrder and TorrentQueueMoveDirection, for QML.
  enum class SidebarFilter {
    All, Downloading, Queued, Seeding, Active, Paused, Completed, Errors, Discover, Rss, Plugins, Settings, VersionLogs
  };
  Q_ENUM(SidebarFilter)
  enum class InspectorTab { Overview, Files, Peers, Trackers };
  Q_ENUM(InspectorTab)
  enum class Status { Queued, Checking, FetchingMetadata, Downloading, Seeding, Paused, Completed, Error };
  Q_ENUM(Status)
  enum class Category { General, Movies, Music, Software, LinuxISO, Documents, Games };
  Q_ENUM(Category)
  enum class SortOrder { DateAdded, QueueOrder, Progress, DownloadSpeed, UploadSpeed, Name, Size, Ratio, Health };
  Q_ENUM(SortOrder)
  enum class MoveDirection { Top, Up, Down, Bottom };
  Q_ENUM(MoveDirection)

  explicit TorrentTransferList(TorrentViewModel& root);
  ~TorrentTransferList() override;

  // From a new telemetry, before it is published.
  void recomputeSidebarCounts(const TorrentRows& torrents);
  // After the published telemetry, the language or a list input changed: shows the rows.
  void telemetryPublished();

  [[nodiscard]] const TorrentListCounts& counts() const { return counts_; }
  [[nodiscard]] std::vector<TorrentSnapshot> filteredTorrents() const;
  [[nodiscard]] std::optional<TorrentSnapshot> selectedTorrent() const;
  // The listed torrent of this id in the telemetry shown (a row's torrent); null when none is.
  [[nodiscard]] const TorrentSnapshot* listedTorrent(const std::string& id) const;
  [[nodiscard]] std::optional<TorrentSnapshot> matchingTorrent(const std::optional<std::string>& infoHashHex,
                                                               bool isMagnet, const std::string& downloadURL) const;
  void focusTorrent(const std::string& id);

  [[nodiscard]] TorrentSidebarFilter selectedFilter() const { return selectedFilter_; }
  void setSelectedFilter(TorrentSidebarFilter filter);
  [[nodiscard]] const std::optional<TorrentCategory>& selectedCategory() const { return selectedCategory_; }
  void setSelectedCategory(std::optional<TorrentCategory> category);
  [[nodiscard]] const std::optional<std::string>& selectedTorrentID() const { return selectedTorrentID_; }
  void setSelectedTorrentID(std::optional<std::string> id);
  [[nodiscard]] TorrentInspectorTab inspectorTab() const { return inspectorTab_; }
  void setInspectorTab(TorrentInspectorTab tab);
  [[nodiscard]] const std::string& searchQuery() const { return searchQuery_; }
  void setSearchQuery(std::string query);
  [[nodiscard]] TorrentSortOrder sortOrder() const { return sortOrder_; }
  void setSortOrder(TorrentSortOrder order);
  [[nodiscard]] const std::optional<TorrentSnapshot>& pendingDeleteTorrent() const { return pendingDelete_; }
  void setPendingDeleteTorrent(std::optional<TorrentSnapshot> torrent);

  // Queue commands, each on the snapshot the user acted on.
  void togglePauseResume(const TorrentSnapshot& torrent);
  void pauseAll();
  void resumeAll();
  void forceStart(const TorrentSnapshot& torrent);
  void setSequential(const TorrentSnapshot& torrent, bool enabled);
  void setCategory(const TorrentSnapshot& torrent, TorrentCategory category);
  void moveTorrentInQueue(const TorrentSnapshot& torrent, TorrentQueueMoveDirection direction);
  void clearCompletedTorrents();
  void removeTorrent(const TorrentSnapshot& torrent, bool deleteData);

  // The same commands for QML, by torrent id (a torrent the telemetry no longer holds is ignored).
  Q_INVOKABLE void togglePauseResumeID(const QString& id);
  Q_INVOKABLE void forceStartID(const QString& id);
  Q_INVOKABLE void setSequentialID(const QString& id, bool enabled);
  Q_INVOKABLE void setCategoryID(const QString& id, zarn::TorrentTransferList::Category category);
  Q_INVOKABLE void moveInQueueID(const QString& id, zarn::TorrentTransferList::MoveDirection direction);
  Q_INVOKABLE void removeID(const QString& id, bool deleteData);
  Q_INVOKABLE void requestDeleteID(const QString& id);
  // The confirmation's three answers.
  Q_INVOKABLE void confirmPendingDelete(bool deleteData);
  Q_INVOKABLE void cancelPendingDelete();
  Q_INVOKABLE void focusTorrentID(const QString& id) { focusTorrent(id.toStdString()); }
  Q_INVOKABLE QString statusLabel(zarn::TorrentTransferList::Status status) const;
  Q_INVOKABLE QString categoryLabel(zarn::TorrentTransferList::Category category) const;
  Q_INVOKABLE QString sortLabel(zarn::TorrentTransferList::SortOrder order) const;
  Q_INVOKABLE QString priorityLabel(int priority) const;
  Q_INVOKABLE void pauseAllTorrents() { pauseAll(); }
  Q_INVOKABLE void resumeAllTorrents() { resumeAll(); }
  Q_INVOKABLE void clearCompleted() { clearCompletedTorrents(); }

  KeyedRows<TransferRow>* rows() const { return rows_; }
  SidebarFilter selectedFilterKind() const { return static_cast<SidebarFilter>(selectedFilter_); }
  void setSelectedFilterKind(SidebarFilter filter) { setSelectedFilter(static_cast<TorrentSidebarFilter>(filter)); }
  int selectedCategoryValue() const { return selectedCategory_ ? static_cast<int>(*selectedCategory_) : -1; }
  void setSelectedCategoryValue(int value);
  QString selectedTorrentIDText() const;
  void setSelectedTorrentIDText(const QString& id);
  InspectorTab inspectorTabKind() const { return static_cast<InspectorTab>(inspectorTab_); }
  void setInspectorTabKind(InspectorTab tab) { setInspectorTab(static_cast<TorrentInspectorTab>(tab)); }
  QString searchQueryText() const { return QString::fromStdString(searchQuery_); }
  void setSearchQueryText(const QString& text) { setSearchQuery(text.toStdString()); }
  SortOrder sortOrderKind() const { return static_cast<SortOrder>(sortOrder_); }
  void setSortOrderKind(SortOrder order) { setSortOrder(static_cast<TorrentSortOrder>(order)); }
  QString selectedIDText() const;
  bool hasPendingDelete() const { return pendingDelete_.has_value(); }
  QString pendingDeleteName() const;

 signals:
  void selectedFilterChanged();
  void selectedCategoryChanged();
  void selectedTorrentIDChanged();
  void inspectorTabChanged();
  void searchQueryChanged();
  void sortOrderChanged();
  void countsChanged();
  void selectionChanged();
  void pendingDeleteChanged();

 private:
  // Where a listed torrent's row was last published.
  struct ShownRow {
    std::size_t at = 0;  // the torrent's place in the telemetry shown
  };
  std::optional<TorrentSnapshot> torrentByID(const QString& id) const;
  // Awaits the engine's `call`, then `beforeRefresh`, a refresh, and the toast when one is given.
  void runCommand(std::function<void(std::function<void()>)> call, std::function<void()> beforeRefresh,
                  std::function<std::string()> toast);

  TorrentViewModel& root_;
  KeyedRows<TransferRow>* rows_;
  TorrentListCounts counts_;
  // Made on the first lookup after a snapshot, so a tick that looks nothing up pays nothing.
  mutable std::optional<TorrentHashIndex> hashIndex_;
  TorrentSidebarFilter selectedFilter_ = TorrentSidebarFilter::all;
  std::optional<TorrentCategory> selectedCategory_;
  std::optional<std::string> selectedTorrentID_;
  TorrentInspectorTab inspectorTab_ = TorrentInspectorTab::overview;
  std::string searchQuery_;
  TorrentSortOrder sortOrder_ = TorrentSortOrder::dateAdded;
  std::optional<TorrentSnapshot> pendingDelete_;
  std::string shownSelectedID_;
  // The rows last published, by torrent id.
  std::unordered_map<std::string, ShownRow> shownRows_;
};

}  // namespace zarn
