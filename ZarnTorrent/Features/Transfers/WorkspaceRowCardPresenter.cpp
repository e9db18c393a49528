/*
 * Turns one torrent's state into the rows shown by a card's button strip, menus and file list, and
 * sends a chosen command back to the view model. Input arrives through the setters and the view
 * model's signals; the publish methods then rebuild their rows and hand them to keyed models. The
 * strip depends only on the running flag and the language, so it is published whether or not a
 * menu is open, while menus and files are built only while shown. A command looks its torrent up
 * again by id instead of relying on the published rows.
 */
#include "ZarnTorrent/Features/Transfers/WorkspacePresenter.h"

#include "ZarnKitUI/Models/KeyedListModel.h"
#include "ZarnTorrent/Common/QtThreadCheck.h"
#include "ZarnTorrent/Common/TorrentCommands.h"
#include "ZarnTorrent/Common/TorrentTransferList.h"
#include "ZarnTorrent/Common/TorrentViewModel.h"
#include "ZarnTorrent/Common/WorkspaceRowCard.h"

namespace zarn {

// The models are children of the presenter, so Qt deletes them with it, and their addresses stay
// the same while their rows are replaced.
TorrentRowCardPresenter::TorrentRowCardPresenter(QObject* parent)
    : QObject(parent),
      strip_(new KeyedRows<RowCardStripRow>(this)),
      menu_(new KeyedRows<RowCardMenuRow>(this)),
      contextMenu_(new KeyedRows<RowCardMenuRow>(this)),
      fileLines_(new KeyedRows<RowCardFileLine>(this)) {}

TorrentRowCardPresenter::~TorrentRowCardPresenter() = default;

TorrentViewModel* TorrentRowCardPresenter::viewModel() const { return viewModel_; }

void TorrentRowCardPresenter::setViewModel(TorrentViewModel* vm) {
  // When setOnce returns false nothing is connected or published; going on would connect the
  // signals again and publish more than once per change.
  if (!setOnce(this, viewModel_, vm, "TorrentRowCardPresenter.viewModel")) return;
  // The card's own texts follow its row; only what is shown of the menus and files is made here.
  connect(vm, &TorrentViewModel::telemetryChanged, this, &TorrentRowCardPresenter::publishShown);
  // The strip is rebuilt here but not on telemetry: its tooltips depend on the language, and
  // nothing in it is read from the torrent.
  connect(vm, &TorrentViewModel::languageChanged, this, [this] {
    publishStrip();
    publishShown();
  });
  emit viewModelChanged();
  publishStrip();
  publishShown();
}

void TorrentRowCardPresenter::setTorrentID(const QString& id) {
  if (id == torrentID_) return;
  torrentID_ = id;
  emit torrentIDChanged();
  publishShown();
}

void TorrentRowCardPresenter::setRunning(bool running) {
  if (running == running_) return;
  running_ = running;
  emit runningChanged();
  publishStrip();
}

double TorrentRowCardPresenter::fillWidth(double width, double progress, double minimum) {
  return TorrentRowCard::fillWidth(width, progress, minimum);
}

// Null without a view model, with an empty id, or when the list does not have the torrent. Callers
// use the pointer at once and do not store it.
const TorrentSnapshot* TorrentRowCardPresenter::torrent() const {
  if (!viewModel_ || torrentID_.isEmpty()) return nullptr;
  return viewModel_->transfers()->listedTorrent(torrentID_.toStdString());
}

void TorrentRowCardPresenter::publishStrip() {
  if (!viewModel_) return;
  std::vector<RowCardStripRow> strip;
  for (const auto& b : TorrentRowCard::actionButtons(running_, viewModel_->language())) {
    // A button whose command has the value 3 gets the key "command-3". One without a command gets
    // "menu" and the value -1, which run() refuses.
    strip.push_back({b.command ? "command-" + std::to_string(static_cast<int>(*b.command)) : "menu", qs(b.symbol),
                     qs(b.tooltip), b.bold, b.command ? static_cast<int>(*b.command) : -1});
  }
  strip_->publish(std::move(strip));
}

void TorrentRowCardPresenter::publishShown() {
  if (!menusShown_ && !filesShown_) return;
  const auto* t = torrent();
  if (!t) return;  // the row is on its way out
  if (menusShown_) publishMenus(*t);
  if (filesShown_) publishFiles(*t);
}

// Rows are published before the signal, so a handler of menusShownChanged finds them filled. If
// the torrent is not listed, the flag is still set and a later publishShown() can fill the rows.
// Hiding leaves the last rows in the models.
void TorrentRowCardPresenter::setMenusShown(bool shown) {
  if (shown == menusShown_) return;
  menusShown_ = shown;
  if (const auto* t = shown ? torrent() : nullptr) publishMenus(*t);
  emit menusShownChanged();
}

void TorrentRowCardPresenter::setFilesShown(bool shown) {
  if (shown == filesShown_) return;
  filesShown_ = shown;
  if (const auto* t = shown ? torrent() : nullptr) publishFiles(*t);
  emit filesShownChanged();
}

// Needs a view model, which holds because t comes from torrent(). The names "menu" and "context"
// keep the submenus of the two menus apart in submenus_.
void TorrentRowCardPresenter::publishMenus(const TorrentSnapshot& t) {
  const auto language = viewModel_->language();
  publishMenu(menu_, "menu", TorrentRowCard::menuItems(t, language));
  publishMenu(contextMenu_, "context", TorrentRowCard::contextMenu(t, language));
}

void TorrentRowCardPresenter::publishFiles(const TorrentSnapshot& t) {
  const auto files = TorrentRowCard::filesBreakdown(t, viewModel_->language());
  std::vector<RowCardFileLine> lines;
  for (const auto& line : files.lines) {
    lines.push_back({std::to_string(line.id), qs(line.name), line.progress, qs(line.percentText),
                     qs(line.remainingText)});
  }
  fileLines_->publish(std::move(lines));
  // No overflow link becomes an empty string. The signal goes out only when the text differs, so
  // telemetry that moves progress alone does not raise it.
  const auto overflow = files.overflowLinkText ? qs(*files.overflowLinkText) : QString();
  if (overflow != overflowLinkText_) {
    overflowLinkText_ = overflow;
    emit overflowLinkTextChanged();
  }
}

// Fills one menu level and calls itself for each submenu, passing the longer path as the name.
void TorrentRowCardPresenter::publishMenu(KeyedRows<RowCardMenuRow>* model, const std::string& name,
                                          const std::vector<TorrentRowMenuEntry>& entries) {
  // Indexed by the enum's value, so the order must match TorrentRowMenuEntry::Kind and a new kind
  // needs its word here.
  static const char* kinds[] = {"button", "destructive", "toggle", "submenu", "divider"};
  std::vector<RowCardMenuRow> rows;
  int dividers = 0;
  int submenus = 0;
  for (const auto& entry : entries) {
    std::string key;
    QObject* children = nullptr;
    if (entry.kind == TorrentRowMenuEntry::Kind::divider) {
      // Dividers are numbered within their level, so the second one is "divider-1" however many
      // commands stand between.
      key = "divider-" + std::to_string(dividers++);
    } else if (entry.kind == TorrentRowMenuEntry::Kind::submenu) {
      key = "submenu-" + std::to_string(submenus++);
      // A submenu's model is found by its path, such as "menu/submenu-0", and reused on the next
      // publish, so its parent row keeps pointing at the same object. It stays in the map even if
      // that submenu is no longer in the entries.
      auto*& sub = submenus_[name + "/" + key];
      if (!sub) sub = new KeyedRows<RowCardMenuRow>(this);
      publishMenu(sub, name + "/" + key, entry.children);
      children = sub;
    } else {
      key = "command-" + std::to_string(entry.command ? static_cast<int>(*entry.command) : -1);
    }
    rows.push_back({std::move(key), QString::fromLatin1(kinds[static_cast<int>(entry.kind)]),
                    entry.command ? static_cast<int>(*entry.command) : -1, qs(entry.text), entry.enabled, entry.checked,
                    children});
  }
  model->publish(std::move(rows));
}

void TorrentRowCardPresenter::run(int value) {
  // The range is checked before the cast to the enum. The upper bound holds only while
  // categoryGames is the last command.
  if (!viewModel_ || value < 0 || value > static_cast<int>(TorrentRowCommand::categoryGames)) return;
  auto* commands = viewModel_->commands();
  // Found in the whole queue, not only among the rows the filter shows: a torrent that
  // left the filter while its menu was open is still there to act on. One that left the
  // queue is not, and the toast says so. The copy stays valid if the command changes the
  // telemetry before it returns.
  const auto torrent = commands->torrentOrSaySo(torrentID_);
  if (!torrent) return;
  const auto command = static_cast<TorrentRowCommand>(value);
  auto* transfers = viewModel_->transfers();
  const auto& t = *torrent;
  switch (command) {
    case TorrentRowCommand::togglePause: return transfers->togglePauseResume(t);
    case TorrentRowCommand::reveal: return commands->revealInFinder(t);
    case TorrentRowCommand::forceStart: return transfers->forceStart(t);
    case TorrentRowCommand::forceReannounce: return commands->forceReannounce(t);
    case TorrentRowCommand::moveStorage: return commands->moveTorrentStorage(t);
    case TorrentRowCommand::exportTorrent: return commands->exportTorrentFile(t);
    case TorrentRowCommand::copyMagnet: return commands->copyMagnet(t);
    case TorrentRowCommand::copyInfoHash: return commands->copyInfoHash(t);
    case TorrentRowCommand::forceRecheck: return commands->forceRecheck(t);
    // Flips the flag as it stands in the copy just fetched, not as the menu showed it when it was
    // opened.
    case TorrentRowCommand::setSequential: return transfers->setSequential(t, !t.isSequential);
    case TorrentRowCommand::removeFromQueue: return transfers->removeTorrent(t, false);
    case TorrentRowCommand::removeAndDelete: return transfers->setPendingDeleteTorrent(t);
    case TorrentRowCommand::moveTop: return transfers->moveTorrentInQueue(t, TorrentQueueMoveDirection::top);
    case TorrentRowCommand::moveUp: return transfers->moveTorrentInQueue(t, TorrentQueueMoveDirection::up);
    case TorrentRowCommand::moveDown: return transfers->moveTorrentInQueue(t, TorrentQueueMoveDirection::down);
    case TorrentRowCommand::moveBottom: return transfers->moveTorrentInQueue(t, TorrentQueueMoveDirection::bottom);
    case TorrentRowCommand::categoryGeneral:
    case TorrentRowCommand::categoryMovies:
    case TorrentRowCommand::categoryMusic:
    case TorrentRowCommand::categorySoftware:
    case TorrentRowCommand::categoryLinuxISO:
    case TorrentRowCommand::categoryDocuments:
    case TorrentRowCommand::categoryGames:
      // categoryGeneral gives 0 and the others their distance from it, so the category commands
      // must be consecutive and in the order of TorrentCategory.
      return transfers->setCategory(t, static_cast<TorrentCategory>(
                                           value - static_cast<int>(TorrentRowCommand::categoryGeneral)));
  }
}

// Selects by id without looking the torrent up first, unlike run().
void TorrentRowCardPresenter::openFilesTab() {
  if (!viewModel_) return;
  viewModel_->transfers()->setSelectedTorrentIDText(torrentID_);
  viewModel_->transfers()->setInspectorTab(TorrentInspectorTab::files);
}

}  // namespace zarn
