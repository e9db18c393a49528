/*
 * Connects the transfers window's QML to the view model. WorkspacePresenter stores little itself:
 * its getters read the view model on demand, and setViewModel translates the view model's signals
 * into the presenter's own, so that bindings read again. Sidebar rows and feature chips are the
 * exception, being rebuilt and published to keyed models. Taps go the other way, into the transfer
 * list, and come back as its change signals. WorkspaceDropState passes drops through the readers
 * and on to the intake. Before a view model is set, getters return defaults and actions do
 * nothing.
 */
#include "ZarnTorrent/Features/Transfers/WorkspacePresenter.h"

#include <QQmlEngine>
#include <QTimer>
#include <QUrl>

#include <filesystem>

#include "ZarnKit/Platform/FileManager.h"
#include "ZarnKit/Versioning/ZarnAppVersion.h"
#include "ZarnKitUI/Models/KeyedListModel.h"
#include "ZarnTorrent/Common/QtThreadCheck.h"
#include "ZarnTorrent/Common/TorrentCommands.h"
#include "ZarnTorrent/Common/TorrentIntake.h"
#include "ZarnTorrent/Common/TorrentLabels.h"
#include "ZarnTorrent/Common/TorrentTransferList.h"
#include "ZarnTorrent/Common/TorrentViewModel.h"
#include "ZarnTorrent/Common/WorkspaceColor.h"
#include "ZarnTorrent/Features/Transfers/WorkspaceDropReaders.h"
#include "ZarnTorrent/Features/Transfers/WorkspaceFrame.h"
#include "ZarnTorrent/Features/Transfers/WorkspaceSidebar.h"

namespace zarn {
namespace {

// page() converts between the two enums by number. Comparing the last values makes the build fail
// when a page is added to just one of them; the order of the pages in between must be kept equal
// by hand.
static_assert(static_cast<int>(WorkspacePresenter::Page::VersionLogs) == static_cast<int>(WorkspacePage::versionLogs));

}  // namespace

// MARK: - Row state

void TorrentRowUIState::setShowRemainingFiles(bool show) {
  // Writing the value already held must not signal, or bindings would be evaluated again for
  // nothing.
  if (show == showRemainingFiles_) return;
  showRemainingFiles_ = show;
  emit showRemainingFilesChanged();
}

// These are the names QML delegates use for the roles. A new role needs an entry here and a case
// in data(), otherwise it cannot be reached or reads as an invalid value. The other row types
// below follow the same pattern.
QHash<int, QByteArray> SidebarRow::roleNames() {
  return {{Kind, "kind"},
          {Title, "title"},
          {Symbol, "symbol"},
          {Filter, "filter"},
          {Category, "category"},
          {Count, "count"},
          {Selected, "selected"}};
}

// The count is text, not a number: refreshSidebar leaves it empty for zero, so a delegate can show
// it as it is.
QVariant SidebarRow::data(int role) const {
  switch (role) {
    case Kind: return kind;
    case Title: return title;
    case Symbol: return symbol;
    case Filter: return filter;
    case Category: return category;
    case Count: return count;
    case Selected: return selected;
    default: return {};
  }
}

QHash<int, QByteArray> FeatureChipRow::roleNames() {
  return {{Symbol, "symbol"}, {Text, "text"}};
}

QVariant FeatureChipRow::data(int role) const {
  switch (role) {
    case Symbol: return symbol;
    case Text: return text;
    default: return {};
  }
}

QHash<int, QByteArray> RowCardStripRow::roleNames() {
  return {{Symbol, "symbol"}, {Tooltip, "tooltip"}, {Bold, "bold"}, {Command, "command"}};
}

QVariant RowCardStripRow::data(int role) const {
  switch (role) {
    case Symbol: return symbol;
    case Tooltip: return tooltip;
    case Bold: return bold;
    case Command: return command;
    default: return {};
  }
}

QHash<int, QByteArray> RowCardMenuRow::roleNames() {
  return {{Kind, "kind"},
          {Command, "command"},
          {Text, "text"},
          {Enabled, "enabled"},
          {Checked, "checked"},
          {Submenu, "submenu"}};
}

QVariant RowCardMenuRow::data(int role) const {
  switch (role) {
    case Kind: return kind;
    case Command: return command;
    case Text: return text;
    case Enabled: return enabled;
    case Checked: return checked;
    // The pointer is stored as a plain QObject*, which QML receives as an object, or as null for
    // an entry without a submenu.
    case Submenu: return QVariant::fromValue<QObject*>(submenu);
    default: return {};
  }
}

QHash<int, QByteArray> RowCardFileLine::roleNames() {
  return {{Name, "name"}, {Progress, "progress"}, {PercentText, "percentText"}, {RemainingText, "remainingText"}};
}

QVariant RowCardFileLine::data(int role) const {
  switch (role) {
    case Name: return name;
    case Progress: return progress;
    case PercentText: return percentText;
    case RemainingText: return remainingText;
    default: return {};
  }
}

// MARK: - Frame

WorkspacePresenter::WorkspacePresenter(QObject* parent)
    : QObject(parent),
      sidebarRows_(new KeyedRows<SidebarRow>(this)),
      featureChips_(new KeyedRows<FeatureChipRow>(this)) {
  // Fills the chips with their English texts, as no view model is known yet. The sidebar stays
  // empty until setViewModel.
  refreshFeatureChips();
}

WorkspacePresenter::~WorkspacePresenter() = default;

TorrentViewModel* WorkspacePresenter::viewModel() const { return viewModel_; }

void WorkspacePresenter::setViewModel(TorrentViewModel* vm) {
  // A refused write must leave before the connections below, or each signal would be handled
  // twice.
  if (!setOnce(this, viewModel_, vm, "WorkspacePresenter.viewModel")) return;
  auto* transfers = vm->transfers();
  auto* intake = vm->intake();
  // A language change reaches chips, fixed texts, sort labels, the kill-switch message, the
  // toggle's text and the sidebar titles, so all of them are renewed.
  const auto all = [this] {
    refreshFeatureChips();
    emit languageChanged();
    emit bannersChanged();
    emit toolbarChanged();
    refreshSidebar();
  };
  connect(vm, &TorrentViewModel::languageChanged, this, all);
  // Telemetry supplies the VPN state, the torrent list and the plugin count, which feed the
  // banners, "Clear Done" and the sidebar.
  connect(vm, &TorrentViewModel::telemetryChanged, this, [this] {
    emit bannersChanged();
    emit telemetryChanged();
    refreshSidebar();
  });
  // Two settings matter here: altSpeedEnabled for the toolbar and the RSS rules for the sidebar's
  // count.
  connect(vm, &TorrentViewModel::settingsChanged, this, [this] {
    emit toolbarChanged();
    refreshSidebar();
  });
  connect(transfers, &TorrentTransferList::selectedFilterChanged, this, [this] {
    emit pageChanged();
    refreshSidebar();
  });
  connect(transfers, &TorrentTransferList::selectedCategoryChanged, this, &WorkspacePresenter::refreshSidebar);
  // remainingPanelVisible reads these counts but announces itself through telemetryChanged, so
  // that signal is needed here too.
  connect(transfers, &TorrentTransferList::countsChanged, this, [this] {
    refreshSidebar();
    emit telemetryChanged();
  });
  connect(intake, &TorrentIntake::quickInputChanged, this, &WorkspacePresenter::quickInputChanged);
  connect(intake, &TorrentIntake::detectedClipboardMagnetChanged, this, &WorkspacePresenter::bannersChanged);
  // Qt sends rowsRemoved after the rows have gone, so pruneRowStates already sees the shortened
  // list. A reset can drop rows without that signal and needs its own connection.
  connect(transfers->rows(), &QAbstractItemModel::rowsRemoved, this, &WorkspacePresenter::pruneRowStates);
  connect(transfers->rows(), &QAbstractItemModel::modelReset, this, &WorkspacePresenter::pruneRowStates);
  // Bindings may have read the defaults used without a view model, so every group of properties is
  // announced once the connections stand.
  emit viewModelChanged();
  refreshFeatureChips();
  emit languageChanged();
  emit pageChanged();
  emit bannersChanged();
  emit toolbarChanged();
  emit quickInputChanged();
  emit telemetryChanged();
  refreshSidebar();
}

QColor WorkspacePresenter::accent() const { return workspaceQColor(workspaceAccentColour()); }

// The whole set is built anew on each read, in English until a view model is set.
WorkspaceTexts WorkspacePresenter::texts() const {
  return textsFrom<WorkspaceTexts>(WorkspaceFrame::texts(viewModel_ ? viewModel_->language() : ZarnLanguage::en));
}

// Labels keep the order of allTorrentSortOrders, so an index in this list is also the index of its
// sort order there.
QStringList WorkspacePresenter::sortLabels() const {
  QStringList labels;
  const auto language = viewModel_ ? viewModel_->language() : ZarnLanguage::en;
  for (const auto order : allTorrentSortOrders) labels << qs(TorrentLabels::sort(order, language));
  return labels;
}

void WorkspacePresenter::refreshFeatureChips() {
  std::vector<FeatureChipRow> chips;
  const auto language = viewModel_ ? viewModel_->language() : ZarnLanguage::en;
  // The symbol serves as key and as icon. A language change therefore keeps the keys and alters
  // just the text of the translated chip.
  for (const auto& [symbol, text] : WorkspaceFrame::featureChips(language)) chips.push_back({symbol, qs(symbol), qs(text)});
  featureChips_->publish(std::move(chips));
}

WorkspacePresenter::Page WorkspacePresenter::page() const {
  if (!viewModel_) return Page::Queue;
  // The cast relies on both page enums having the same numbering.
  return static_cast<Page>(WorkspaceFrame::page(viewModel_->transfers()->selectedFilter()));
}

bool WorkspacePresenter::killSwitchVisible() const {
  if (!viewModel_) return false;
  const auto& t = viewModel_->telemetry();
  return WorkspaceFrame::showsKillSwitchBanner(t.vpnBoundInterface, t.vpnInterfaceOnline);
}

// An unbound interface becomes an empty name instead of an access to an empty optional;
// killSwitchVisible is false then.
QString WorkspacePresenter::killSwitchMessage() const {
  if (!viewModel_) return {};
  return qs(WorkspaceFrame::killSwitchMessage(viewModel_->telemetry().vpnBoundInterface.value_or(""),
                                              viewModel_->language()));
}

bool WorkspacePresenter::clipboardVisible() const {
  return viewModel_ && WorkspaceFrame::showsClipboardBanner(viewModel_->intake()->detectedClipboardMagnet());
}

QString WorkspacePresenter::clipboardLink() const {
  return viewModel_ ? viewModel_->intake()->detectedClipboardMagnetText() : QString();
}

bool WorkspacePresenter::turtleActive() const { return viewModel_ && viewModel_->settings().altSpeedEnabled; }

// The symbol is the same in each language, so English is passed and no view model is needed.
// turtleColor does the same.
QString WorkspacePresenter::turtleSymbol() const {
  return qs(WorkspaceFrame::turtleLook(turtleActive(), ZarnLanguage::en).symbol);
}

QColor WorkspacePresenter::turtleColor() const {
  return workspaceQColor(WorkspaceFrame::turtleLook(turtleActive(), ZarnLanguage::en).tint);
}

QString WorkspacePresenter::turtleText() const {
  return qs(WorkspaceFrame::turtleLook(turtleActive(), viewModel_ ? viewModel_->language() : ZarnLanguage::en).text);
}

bool WorkspacePresenter::startEnabled() const {
  return viewModel_ && WorkspaceFrame::startEnabled(viewModel_->intake()->quickInput());
}

bool WorkspacePresenter::clearInputVisible() const {
  return viewModel_ && WorkspaceFrame::showsClearInput(viewModel_->intake()->quickInput());
}

bool WorkspacePresenter::clearDoneVisible() const {
  return viewModel_ && WorkspaceFrame::showsClearDone(viewModel_->telemetry().torrents);
}

// Reads the transfer list's own counts, not the telemetry that clearDoneVisible uses.
bool WorkspacePresenter::remainingPanelVisible() const {
  return viewModel_ && !viewModel_->transfers()->counts().remaining.items.empty();
}

// Collects the current state into one input, lets WorkspaceSidebar decide the rows, then gives
// each a key and publishes the full list. Since it starts from scratch each time, any signal may
// call it in any order.
void WorkspacePresenter::refreshSidebar() {
  std::vector<SidebarRow> out;
  if (!viewModel_) return sidebarRows_->publish({});
  const auto* transfers = viewModel_->transfers();
  WorkspaceSidebarInput input;
  input.counts = transfers->counts();
  input.torrentCount = static_cast<std::int64_t>(viewModel_->telemetry().torrents.size());
  input.activePlugins = viewModel_->telemetry().activePluginsCount;
  // Disabled rules add nothing: three rules with one switched off count as 2.
  for (const auto& rule : viewModel_->settings().rssRules) input.enabledRSSRules += rule.isEnabled ? 1 : 0;
  input.selectedFilter = transfers->selectedFilter();
  input.selectedCategory = transfers->selectedCategory();
  input.language = viewModel_->language();
  // Indexed by the number of the row's kind, so the order must match WorkspaceSidebarRow::Kind.
  static const char* kinds[] = {"header", "divider", "filter", "category"};
  // Headers and dividers carry no value to build a key from, so they are numbered as they come:
  // "header-0", "header-1". Inserting one shifts the keys of those after it.
  int headers = 0;
  int dividers = 0;
  for (const auto& row : WorkspaceSidebar::rows(input)) {
    std::string key;
    switch (row.kind) {
      case WorkspaceSidebarRow::Kind::header: key = "header-" + std::to_string(headers++); break;
      case WorkspaceSidebarRow::Kind::divider: key = "divider-" + std::to_string(dividers++); break;
      case WorkspaceSidebarRow::Kind::filter: key = "filter-" + std::to_string(static_cast<int>(*row.filter)); break;
      case WorkspaceSidebarRow::Kind::category:
        // The row without a category stands for all of them and needs a key that no number can
        // produce.
        key = row.category ? "category-" + std::to_string(static_cast<int>(*row.category)) : "category-all";
        break;
    }
    // A missing filter or category becomes -1, which tapCategory takes as "all" and tapFilter
    // ignores. A count of 5 becomes "5"; zero or no count becomes an empty text.
    out.push_back({std::move(key), QString::fromLatin1(kinds[static_cast<int>(row.kind)]), qs(row.title),
                   qs(row.symbol), row.filter ? static_cast<int>(*row.filter) : -1,
                   row.category ? static_cast<int>(*row.category) : -1,
                   row.count && *row.count > 0 ? QString::number(*row.count) : QString(), row.selected});
  }
  sidebarRows_->publish(std::move(out));
}

QString WorkspacePresenter::shortVersion() const { return qs(ZarnAppVersion::current().shortVersion); }

QString WorkspacePresenter::buildNumber() const { return qs(ZarnAppVersion::current().buildNumber); }

void WorkspacePresenter::tapFilter(int filter) {
  // The number comes from QML, so its range is checked before the cast. versionLogs is the upper
  // bound, so a filter placed after it would be ignored.
  if (!viewModel_ || filter < 0 || filter > static_cast<int>(TorrentSidebarFilter::versionLogs)) return;
  auto* transfers = viewModel_->transfers();
  const auto next = WorkspaceSidebar::tapFilter({transfers->selectedFilter(), transfers->selectedCategory()},
                                                static_cast<TorrentSidebarFilter>(filter));
  transfers->setSelectedFilter(next.filter);
}

void WorkspacePresenter::tapCategory(int category) {
  if (!viewModel_) return;
  auto* transfers = viewModel_->transfers();
  // Numbers outside the range select all categories instead of being dropped as in tapFilter: -1
  // gives no category, 0 the first one.
  const auto chosen = category < 0 || category > static_cast<int>(TorrentCategory::games)
                          ? std::nullopt
                          : std::optional(static_cast<TorrentCategory>(category));
  // The result is worked out from the old pair before either setter runs, because the setters'
  // signals lead back into this presenter.
  const auto next = WorkspaceSidebar::tapCategory({transfers->selectedFilter(), transfers->selectedCategory()}, chosen);
  // The category is set before the filter, so it is already in place when the filter's change
  // announces a new page.
  transfers->setSelectedCategory(next.category);
  transfers->setSelectedFilter(next.filter);
}

void WorkspacePresenter::showSettings() {
  // Settings is a sidebar filter like the others, so the page follows through
  // selectedFilterChanged.
  if (viewModel_) viewModel_->transfers()->setSelectedFilter(TorrentSidebarFilter::settings);
}

void WorkspacePresenter::chooseLanguage(const QString& code) {
  if (!viewModel_) return;
  const auto language = ZarnLanguage::fromRawValue(code.toStdString());
  // An unknown code leaves both the view model and the stored preference as they were.
  if (!language) return;
  viewModel_->setLanguage(*language);
  ZarnLanguage::setCurrent(*language);
}

void WorkspacePresenter::selectRow(const QString& id) {
  if (viewModel_) viewModel_->transfers()->setSelectedTorrentIDText(id);
}

void WorkspacePresenter::revealRow(const QString& id) {
  if (!viewModel_) return;
  // The row is selected first and stays selected even if the lookup below finds no torrent to
  // reveal.
  selectRow(id);
  auto* commands = viewModel_->commands();
  if (auto torrent = commands->torrentOrSaySo(id)) commands->revealInFinder(*torrent);
}

TorrentRowUIState* WorkspacePresenter::rowState(const QString& id) {
  // The lookup inserts a null pointer for a new id, and the reference lets the code below fill
  // that same entry. Later calls with the id return the same object.
  auto*& state = rowStates_[id];
  if (!state) {
    state = new TorrentRowUIState(this);
    // Explicit C++ ownership keeps QML's garbage collector from deleting an object that the hash
    // still points to.
    QQmlEngine::setObjectOwnership(state, QQmlEngine::CppOwnership);
  }
  return state;
}

// Drops the states of ids that have left the list, so a transfer that is removed and added again
// starts folded. Moved rows keep theirs, as the test is by id and not by position.
void WorkspacePresenter::pruneRowStates() {
  if (!viewModel_) return;
  const auto* rows = viewModel_->transfers()->rows();
  for (auto it = rowStates_.begin(); it != rowStates_.end();) {
    if (rows->indexOf(it.key()) < 0) {
      // Deletion waits for the event loop because a card being taken down may still be bound to
      // the state.
      it.value()->deleteLater();
      // erase returns the next entry, so the iterator advances by itself here and by ++ only in
      // the other branch.
      it = rowStates_.erase(it);
    } else {
      ++it;
    }
  }
}

// MARK: - Drops

TorrentViewModel* WorkspaceDropState::viewModel() const { return viewModel_; }

void WorkspaceDropState::setViewModel(TorrentViewModel* vm) {
  if (!setOnce(this, viewModel_, vm, "WorkspaceDropState.viewModel")) return;
  emit viewModelChanged();
}

void WorkspaceDropState::setDropTargeted(bool targeted) {
  // Repeated reports of the same hover state send no signal.
  if (targeted == isDropTargeted_) return;
  isDropTargeted_ = targeted;
  emit isDropTargetedChanged();
}

bool WorkspaceDropState::accepts(const QStringList& formats) const {
  std::vector<std::string> list;
  for (const auto& f : formats) list.push_back(f.toStdString());
  return WorkspaceDropReaders::accepts(list);
}

// Converts the data to plain strings, has the readers split and read it at once, and queues one
// call per resulting action. Two file entries that can be read give two separate calls.
bool WorkspaceDropState::handleDrop(const QVariantMap& data) {
  std::map<std::string, std::string> mime;
  for (auto it = data.begin(); it != data.end(); ++it) {
    // A text value turns into its UTF-8 bytes; a value that cannot be converted gives an empty
    // string.
    const auto bytes = it.value().toByteArray();
    mime[it.key().toStdString()] = bytes.toStdString();
  }
  const auto outcome = WorkspaceDropReaders::handle(WorkspaceDropReaders::providers(mime));
  for (const auto& action : outcome.actions) {
    // Each item reaches the view model on its own pass of the event loop, as a finished load would.
    QTimer::singleShot(0, this, [this, action] {
      // Checked when the timer fires, as the view model may have gone since the drop. The action
      // is captured by copy because the outcome no longer exists by then, and having this object
      // as context cancels the call if it is destroyed first.
      if (!viewModel_) return;
      if (action.kind == DropAction::Kind::fileURL) {
        viewModel_->intake()->handleDroppedFileURLs({QUrl(qs(action.value))});
      } else {
        viewModel_->intake()->handleDroppedTextOrURL(qs(action.value));
      }
    });
  }
  // Reports whether an accepted type was offered, not whether anything was read: it can be true
  // with no actions, and it returns before any queued call has run.
  return outcome.accepted;
}

}  // namespace zarn
