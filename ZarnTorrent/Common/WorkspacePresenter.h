#pragma once

#include <QColor>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ZarnKit/Design/ZarnColor.h"
#include "ZarnTorrent/Common/WorkspaceTint.h"
#include "ZarnTorrentCore/Model/TorrentSnapshot.h"

namespace zarn {

class KeyedListModel;
class TorrentViewModel;
struct TorrentRowMenuEntry;

QColor workspaceQColor(const ZarnColor& colour);
// A tint with the program's accent (deepEmerald).
QColor workspaceQColor(WorkspaceTint tint);

// A row card's own state: whether its remaining-files list is unfolded. One per transfer
// id, kept while that id stays in the list (re-sorting and scrolling included).
class TorrentRowUIState : public QObject {
  Q_OBJECT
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

// The main window's frame: which page shows, the banners, the toolbar's and the quick
// capture bar's states, the queue column's header, the sidebar's rows and every fixed text.
class WorkspacePresenter : public QObject {
  Q_OBJECT
  Q_MOC_INCLUDE("ZarnTorrent/Common/KeyedListModel.h")
  Q_PROPERTY(zarn::TorrentViewModel* viewModel READ viewModel WRITE setViewModel NOTIFY viewModelChanged)
  Q_PROPERTY(QColor accent READ accent CONSTANT)
  Q_PROPERTY(QVariantMap texts READ texts NOTIFY languageChanged)
  Q_PROPERTY(QStringList sortLabels READ sortLabels NOTIFY languageChanged)
  // The empty queue's chips, keyed by symbol: "symbol", "text".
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

  TorrentViewModel* viewModel() const { return viewModel_; }
  void setViewModel(TorrentViewModel* viewModel);
  QColor accent() const;
  QVariantMap texts() const;
  QStringList sortLabels() const;
  KeyedListModel* featureChips() const { return featureChips_; }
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
  KeyedListModel* sidebarRows() const { return sidebarRows_; }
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
  KeyedListModel* sidebarRows_;
  KeyedListModel* featureChips_;
  QHash<QString, TorrentRowUIState*> rowStates_;
};

// Shows a transfer's item in the file manager: the save folder joined with the name as one
// plain component when it is there, else the save folder. A name that is no plain file
// name ("..", "a/b") never leaves the save folder.
void revealTorrentInFileManager(const TorrentSnapshot& torrent);

// The window's drop target: the hover flag and the drop's readers.
class WorkspaceDropState : public QObject {
  Q_OBJECT
  Q_PROPERTY(zarn::TorrentViewModel* viewModel READ viewModel WRITE setViewModel NOTIFY viewModelChanged)
  Q_PROPERTY(bool isDropTargeted READ isDropTargeted WRITE setDropTargeted NOTIFY isDropTargetedChanged)

 public:
  using QObject::QObject;
  TorrentViewModel* viewModel() const { return viewModel_; }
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

// One queue card: its snapshot's look, strip, menus and file list, and its commands.
// The strip, both menus and the file lines are keyed lists updated in place, so a progress
// tick never rebuilds an open menu or a strip button. Menu rows are keyed "command-N",
// "divider-N" and "submenu-N"; a submenu row's `submenu` role is its own keyed list. The
// menus' rows are kept current only while `menusShown` (a card's menu is asked for or open):
// a long queue's ticks build no menus nobody sees.
class TorrentRowCardPresenter : public QObject {
  Q_OBJECT
  Q_MOC_INCLUDE("ZarnTorrent/Common/KeyedListModel.h")
  Q_PROPERTY(zarn::TorrentViewModel* viewModel READ viewModel WRITE setViewModel NOTIFY viewModelChanged)
  Q_PROPERTY(QString torrentID READ torrentID WRITE setTorrentID NOTIFY torrentIDChanged)
  Q_PROPERTY(QVariantMap card READ card NOTIFY cardChanged)
  Q_PROPERTY(zarn::KeyedListModel* strip READ strip CONSTANT)
  Q_PROPERTY(zarn::KeyedListModel* menu READ menu CONSTANT)
  Q_PROPERTY(zarn::KeyedListModel* contextMenu READ contextMenu CONSTANT)
  Q_PROPERTY(bool menusShown READ menusShown WRITE setMenusShown NOTIFY menusShownChanged)
  Q_PROPERTY(zarn::KeyedListModel* fileLines READ fileLines CONSTANT)
  Q_PROPERTY(QString overflowLinkText READ overflowLinkText NOTIFY cardChanged)

 public:
  explicit TorrentRowCardPresenter(QObject* parent = nullptr);
  ~TorrentRowCardPresenter() override;
  TorrentViewModel* viewModel() const { return viewModel_; }
  void setViewModel(TorrentViewModel* viewModel);
  QString torrentID() const { return torrentID_; }
  void setTorrentID(const QString& id);
  QVariantMap card() const { return card_; }
  KeyedListModel* strip() const { return strip_; }
  KeyedListModel* menu() const { return menu_; }
  KeyedListModel* contextMenu() const { return contextMenu_; }
  bool menusShown() const { return menusShown_; }
  // Turned on, the menus' rows are brought to the snapshot last shown before this returns.
  void setMenusShown(bool shown);
  KeyedListModel* fileLines() const { return fileLines_; }
  QString overflowLinkText() const { return overflowLinkText_; }

  // A TorrentRowCommand of the strip or a menu, on the snapshot last shown.
  Q_INVOKABLE void run(int command);
  // The overflow link: select this transfer and show the inspector's files tab.
  Q_INVOKABLE void openFilesTab();
  // Width of a bar's fill: min(max(m, width × progress), width), m for a begun transfer.
  Q_INVOKABLE static double fillWidth(double width, double progress, double minimum);

 signals:
  void viewModelChanged();
  void torrentIDChanged();
  void cardChanged();
  void menusShownChanged();

 private:
  void refresh();
  void publishMenus();
  void publishMenu(KeyedListModel* model, const std::string& name, const std::vector<TorrentRowMenuEntry>& entries);

  QPointer<TorrentViewModel> viewModel_;
  QString torrentID_;
  std::optional<TorrentSnapshot> snapshot_;
  std::string languageShown_;
  QVariantMap card_;
  KeyedListModel* strip_;
  KeyedListModel* menu_;
  KeyedListModel* contextMenu_;
  bool menusShown_ = false;
  KeyedListModel* fileLines_;
  // A submenu's entries by menu and row key, made once and kept.
  std::map<std::string, KeyedListModel*> submenus_;
  QString overflowLinkText_;
};

}  // namespace zarn
