#pragma once

#include <QColor>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ZarnKitUI/Models/KeyedListModel.h"
#include "ZarnTorrentCore/Model/TorrentSnapshot.h"

namespace zarn {

class TorrentViewModel;
struct TorrentRowMenuEntry;

// A sidebar row: a header, a divider, a filter or a category.
struct SidebarRow {
  enum Role { Kind = KeyedListModel::FirstRowRole, Title, Symbol, Filter, Category, Count, Selected };
  std::string id;
  QString kind;
  QString title;
  QString symbol;
  int filter = 0;
  int category = 0;
  QString count;
  bool selected = false;

  static QHash<int, QByteArray> roleNames();
  [[nodiscard]] QVariant data(int role) const;
  friend bool operator==(const SidebarRow&, const SidebarRow&) = default;
};

// One chip of the empty queue, keyed by its symbol.
struct FeatureChipRow {
  enum Role { Symbol = KeyedListModel::FirstRowRole, Text };
  std::string id;
  QString symbol;
  QString text;

  static QHash<int, QByteArray> roleNames();
  [[nodiscard]] QVariant data(int role) const;
  friend bool operator==(const FeatureChipRow&, const FeatureChipRow&) = default;
};

// One button of a card's strip; command -1 opens the menu.
struct RowCardStripRow {
  enum Role { Symbol = KeyedListModel::FirstRowRole, Tooltip, Bold, Command };
  std::string id;
  QString symbol;
  QString tooltip;
  bool bold = false;
  int command = 0;

  static QHash<int, QByteArray> roleNames();
  [[nodiscard]] QVariant data(int role) const;
  friend bool operator==(const RowCardStripRow&, const RowCardStripRow&) = default;
};

// One entry of a card's menu; a submenu's entries are its own list.
struct RowCardMenuRow {
  enum Role { Kind = KeyedListModel::FirstRowRole, Command, Text, Enabled, Checked, Submenu };
  std::string id;
  QString kind;
  int command = 0;
  QString text;
  bool enabled = false;
  bool checked = false;
  QObject* submenu = nullptr;

  static QHash<int, QByteArray> roleNames();
  [[nodiscard]] QVariant data(int role) const;
  friend bool operator==(const RowCardMenuRow&, const RowCardMenuRow&) = default;
};

// One file of a card's unfolded list.
struct RowCardFileLine {
  enum Role { Name = KeyedListModel::FirstRowRole, Progress, PercentText, RemainingText };
  std::string id;
  QString name;
  double progress = 0;
  QString percentText;
  QString remainingText;

  static QHash<int, QByteArray> roleNames();
  [[nodiscard]] QVariant data(int role) const;
  friend bool operator==(const RowCardFileLine&, const RowCardFileLine&) = default;
};

// A row card's own state: whether its remaining-files list is unfolded. One per transfer
// id, kept while that id stays in the list (re-sorting and scrolling included).
class TorrentRowUIState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Kept by the workspace per transfer")
  Q_PROPERTY(bool showRemainingFiles READ showRemainingFiles WRITE setShowRemainingFiles NOTIFY showRemainingFilesChanged)

 public:
  using QObject::QObject;
  bool showRemainingFiles() const { return showRemainingFiles_; }
  void setShowRemainingFiles(bool show);

 signals:
  void showRemainingFilesChanged();

 private:
  bool showRemainingFiles_ = false;
};

// The workspace's fixed texts in the current language.
struct WorkspaceTexts {
  Q_GADGET
  QML_VALUE_TYPE(workspaceTexts)
  Q_PROPERTY(QString removeTitle MEMBER removeTitle)
  Q_PROPERTY(QString removeDelete MEMBER removeDelete)
  Q_PROPERTY(QString removeQueueOnly MEMBER removeQueueOnly)
  Q_PROPERTY(QString cancel MEMBER cancel)
  Q_PROPERTY(QString dropHint MEMBER dropHint)
  Q_PROPERTY(QString killSwitchSettings MEMBER killSwitchSettings)
  Q_PROPERTY(QString clipboardLabel MEMBER clipboardLabel)
  Q_PROPERTY(QString clipboardAdd MEMBER clipboardAdd)
  Q_PROPERTY(QString clipboardDismiss MEMBER clipboardDismiss)
  Q_PROPERTY(QString tagline MEMBER tagline)
  Q_PROPERTY(QString turtleTooltip MEMBER turtleTooltip)
  Q_PROPERTY(QString pauseAllTooltip MEMBER pauseAllTooltip)
  Q_PROPERTY(QString resumeAllTooltip MEMBER resumeAllTooltip)
  Q_PROPERTY(QString create MEMBER create)
  Q_PROPERTY(QString createTooltip MEMBER createTooltip)
  Q_PROPERTY(QString addTorrent MEMBER addTorrent)
  Q_PROPERTY(QString language MEMBER language)
  Q_PROPERTY(QString quickPlaceholder MEMBER quickPlaceholder)
  Q_PROPERTY(QString quickClear MEMBER quickClear)
  Q_PROPERTY(QString start MEMBER start)
  Q_PROPERTY(QString openTorrent MEMBER openTorrent)
  Q_PROPERTY(QString openTorrentTooltip MEMBER openTorrentTooltip)
  Q_PROPERTY(QString filterPlaceholder MEMBER filterPlaceholder)
  Q_PROPERTY(QString sortOrder MEMBER sortOrder)
  Q_PROPERTY(QString clearDone MEMBER clearDone)
  Q_PROPERTY(QString clearDoneTooltip MEMBER clearDoneTooltip)
  Q_PROPERTY(QString heroTitle MEMBER heroTitle)
  Q_PROPERTY(QString heroDescription MEMBER heroDescription)
  Q_PROPERTY(QString cardActions MEMBER cardActions)
  Q_PROPERTY(QString sequentialBadgeTooltip MEMBER sequentialBadgeTooltip)

 public:
  QString removeTitle;
  QString removeDelete;
  QString removeQueueOnly;
  QString cancel;
  QString dropHint;
  QString killSwitchSettings;
  QString clipboardLabel;
  QString clipboardAdd;
  QString clipboardDismiss;
  QString tagline;
  QString turtleTooltip;
  QString pauseAllTooltip;
  QString resumeAllTooltip;
  QString create;
  QString createTooltip;
  QString addTorrent;
  QString language;
  QString quickPlaceholder;
  QString quickClear;
  QString start;
  QString openTorrent;
  QString openTorrentTooltip;
  QString filterPlaceholder;
  QString sortOrder;
  QString clearDone;
  QString clearDoneTooltip;
  QString heroTitle;
  QString heroDescription;
  QString cardActions;
  QString sequentialBadgeTooltip;
};

// The main window's frame: which page shows, the banners, the toolbar's and the quick
// capture bar's states, the queue column's header, the sidebar's rows and every fixed text.
class WorkspacePresenter : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_MOC_INCLUDE("ZarnKitUI/Models/KeyedListModel.h")
  Q_MOC_INCLUDE("ZarnTorrent/Common/TorrentViewModel.h")
  Q_PROPERTY(zarn::TorrentViewModel* viewModel READ viewModel WRITE setViewModel NOTIFY viewModelChanged REQUIRED)
  Q_PROPERTY(QColor accent READ accent CONSTANT)
  Q_PROPERTY(zarn::WorkspaceTexts texts READ texts NOTIFY languageChanged)
  Q_PROPERTY(QStringList sortLabels READ sortLabels NOTIFY languageChanged)
  // The empty queue's chips.
  Q_PROPERTY(zarn::KeyedListModel* featureChips READ featureChips CONSTANT)
  Q_PROPERTY(Page page READ page NOTIFY pageChanged)
  Q_PROPERTY(bool killSwitchVisible READ killSwitchVisible NOTIFY bannersChanged)
  Q_PROPERTY(QString killSwitchMessage READ killSwitchMessage NOTIFY bannersChanged)
  Q_PROPERTY(bool clipboardVisible READ clipboardVisible NOTIFY bannersChanged)
  Q_PROPERTY(QString clipboardLink READ clipboardLink NOTIFY bannersChanged)
  Q_PROPERTY(bool turtleActive READ turtleActive NOTIFY toolbarChanged)
  Q_PROPERTY(QString turtleSymbol READ turtleSymbol NOTIFY toolbarChanged)
  Q_PROPERTY(QColor turtleColor READ turtleColor NOTIFY toolbarChanged)
  Q_PROPERTY(QString turtleText READ turtleText NOTIFY toolbarChanged)
  Q_PROPERTY(bool startEnabled READ startEnabled NOTIFY quickInputChanged)
  Q_PROPERTY(bool clearInputVisible READ clearInputVisible NOTIFY quickInputChanged)
  Q_PROPERTY(bool clearDoneVisible READ clearDoneVisible NOTIFY telemetryChanged)
  Q_PROPERTY(bool remainingPanelVisible READ remainingPanelVisible NOTIFY telemetryChanged)
  // Rows keyed "filter-N", "category-N" / "category-all", "header-N" and "divider-N".
  Q_PROPERTY(zarn::KeyedListModel* sidebarRows READ sidebarRows CONSTANT)
  // The program's version, "1.0.0" and "100" when the build carries none.
  Q_PROPERTY(QString shortVersion READ shortVersion CONSTANT)
  Q_PROPERTY(QString buildNumber READ buildNumber CONSTANT)

 public:
  enum class Page { Queue, Discover, Rss, Plugins, Settings, VersionLogs };
  Q_ENUM(Page)

  explicit WorkspacePresenter(QObject* parent = nullptr);
  ~WorkspacePresenter() override;

  TorrentViewModel* viewModel() const;
  // Taken once, as the view is made; a later write is refused.
  void setViewModel(TorrentViewModel* viewModel);
  QColor accent() const;
  WorkspaceTexts texts() const;
  QStringList sortLabels() const;
  KeyedRows<FeatureChipRow>* featureChips() const { return featureChips_; }
  Page page() const;
  bool killSwitchVisible() const;
  QString killSwitchMessage() const;
  bool clipboardVisible() const;
  QString clipboardLink() const;
  bool turtleActive() const;
  QString turtleSymbol() const;
  QColor turtleColor() const;
  QString turtleText() const;
  bool startEnabled() const;
  bool clearInputVisible() const;
  bool clearDoneVisible() const;
  bool remainingPanelVisible() const;
  KeyedRows<SidebarRow>* sidebarRows() const { return sidebarRows_; }
  QString shortVersion() const;
  QString buildNumber() const;

  // The sidebar's taps: a filter (TorrentTransferList::SidebarFilter) or a category (-1: all).
  Q_INVOKABLE void tapFilter(int filter);
  Q_INVOKABLE void tapCategory(int category);
  // The kill-switch banner's "Settings".
  Q_INVOKABLE void showSettings();
  // The language menu: the view model's language first, then the stored preference.
  Q_INVOKABLE void chooseLanguage(const QString& code);
  // Row gestures: a click selects, a double click selects and reveals.
  Q_INVOKABLE void selectRow(const QString& id);
  Q_INVOKABLE void revealRow(const QString& id);
  // The card state of a listed transfer, made on first use.
  Q_INVOKABLE zarn::TorrentRowUIState* rowState(const QString& id);
  [[nodiscard]] int rowStateCount() const { return static_cast<int>(rowStates_.size()); }

 signals:
  void viewModelChanged();
  void languageChanged();
  void pageChanged();
  void bannersChanged();
  void toolbarChanged();
  void quickInputChanged();
  void telemetryChanged();

 private:
  void pruneRowStates();
  void refreshSidebar();
  void refreshFeatureChips();

  QPointer<TorrentViewModel> viewModel_;
  KeyedRows<SidebarRow>* sidebarRows_;
  KeyedRows<FeatureChipRow>* featureChips_;
  QHash<QString, TorrentRowUIState*> rowStates_;
};

// The window's drop target: the hover flag and the drop's readers.
class WorkspaceDropState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(zarn::TorrentViewModel* viewModel READ viewModel WRITE setViewModel NOTIFY viewModelChanged REQUIRED)
  Q_PROPERTY(bool isDropTargeted READ isDropTargeted WRITE setDropTargeted NOTIFY isDropTargetedChanged)

 public:
  using QObject::QObject;
  TorrentViewModel* viewModel() const;
  // Taken once, as the view is made; a later write is refused.
  void setViewModel(TorrentViewModel* viewModel);
  bool isDropTargeted() const { return isDropTargeted_; }
  void setDropTargeted(bool targeted);

  // Whether a drag carrying these MIME formats is taken.
  Q_INVOKABLE bool accepts(const QStringList& formats) const;
  // The drop's data by MIME format; true when a reader was started for some item. The
  // view model hears of each item afterwards, on the event loop.
  Q_INVOKABLE bool handleDrop(const QVariantMap& data);

 signals:
  void viewModelChanged();
  void isDropTargetedChanged();

 private:
  QPointer<TorrentViewModel> viewModel_;
  bool isDropTargeted_ = false;
};

// One queue card's strip, menus and file list, and its commands; the card's texts and
// colours are its row's roles (TransferRow), bound by the card itself. The strip, both
// menus and the file lines are keyed lists updated in place, so a progress tick never
// rebuilds an open menu or a strip button. Menu rows are keyed "command-N", "divider-N" and
// "submenu-N"; a submenu row's `submenu` role is its own keyed list. The menus' rows are
// kept current only while `menusShown` (a card's menu is asked for or open), the file lines
// only while `filesShown`: a long queue's ticks build nothing nobody sees.
class TorrentRowCardPresenter : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_MOC_INCLUDE("ZarnKitUI/Models/KeyedListModel.h")
  Q_PROPERTY(zarn::TorrentViewModel* viewModel READ viewModel WRITE setViewModel NOTIFY viewModelChanged REQUIRED)
  Q_PROPERTY(QString torrentID READ torrentID WRITE setTorrentID NOTIFY torrentIDChanged)
  // The row's `running`: the strip offers pause, else resume.
  Q_PROPERTY(bool running READ running WRITE setRunning NOTIFY runningChanged)
  Q_PROPERTY(zarn::KeyedListModel* strip READ strip CONSTANT)
  Q_PROPERTY(zarn::KeyedListModel* menu READ menu CONSTANT)
  Q_PROPERTY(zarn::KeyedListModel* contextMenu READ contextMenu CONSTANT)
  Q_PROPERTY(bool menusShown READ menusShown WRITE setMenusShown NOTIFY menusShownChanged)
  Q_PROPERTY(zarn::KeyedListModel* fileLines READ fileLines CONSTANT)
  Q_PROPERTY(bool filesShown READ filesShown WRITE setFilesShown NOTIFY filesShownChanged)
  Q_PROPERTY(QString overflowLinkText READ overflowLinkText NOTIFY overflowLinkTextChanged)

 public:
  explicit TorrentRowCardPresenter(QObject* parent = nullptr);
  ~TorrentRowCardPresenter() override;
  TorrentViewModel* viewModel() const;
  // Taken once, as the view is made; a later write is refused.
  void setViewModel(TorrentViewModel* viewModel);
  QString torrentID() const { return torrentID_; }
  void setTorrentID(const QString& id);
  bool running() const { return running_; }
  void setRunning(bool running);
  KeyedRows<RowCardStripRow>* strip() const { return strip_; }
  KeyedRows<RowCardMenuRow>* menu() const { return menu_; }
  KeyedRows<RowCardMenuRow>* contextMenu() const { return contextMenu_; }
  bool menusShown() const { return menusShown_; }
  // Turned on, the menus' rows are brought to the row's torrent before this returns.
  void setMenusShown(bool shown);
  KeyedRows<RowCardFileLine>* fileLines() const { return fileLines_; }
  bool filesShown() const { return filesShown_; }
  // Turned on, the file lines are brought to the row's torrent before this returns.
  void setFilesShown(bool shown);
  QString overflowLinkText() const { return overflowLinkText_; }

  // A TorrentRowCommand of the strip or a menu, on the row's torrent.
  Q_INVOKABLE void run(int command);
  // The overflow link: select this transfer and show the inspector's files tab.
  Q_INVOKABLE void openFilesTab();
  // Width of a bar's fill: min(max(m, width × progress), width), m for a begun transfer.
  Q_INVOKABLE static double fillWidth(double width, double progress, double minimum);

 signals:
  void viewModelChanged();
  void torrentIDChanged();
  void runningChanged();
  void menusShownChanged();
  void filesShownChanged();
  void overflowLinkTextChanged();

 private:
  // The row's torrent in the telemetry shown; null when the list no longer holds it.
  const TorrentSnapshot* torrent() const;
  void publishStrip();
  // The menus and the file lines that are shown, from the row's torrent.
  void publishShown();
  void publishMenus(const TorrentSnapshot& torrent);
  void publishFiles(const TorrentSnapshot& torrent);
  void publishMenu(KeyedRows<RowCardMenuRow>* model, const std::string& name, const std::vector<TorrentRowMenuEntry>& entries);

  QPointer<TorrentViewModel> viewModel_;
  QString torrentID_;
  bool running_ = false;
  KeyedRows<RowCardStripRow>* strip_;
  KeyedRows<RowCardMenuRow>* menu_;
  KeyedRows<RowCardMenuRow>* contextMenu_;
  bool menusShown_ = false;
  KeyedRows<RowCardFileLine>* fileLines_;
  bool filesShown_ = false;
  // A submenu's entries by menu and row key, made once and kept.
  std::map<std::string, KeyedRows<RowCardMenuRow>*> submenus_;
  QString overflowLinkText_;
};

}  // namespace zarn
