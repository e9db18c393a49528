#include "ZarnTorrent/Features/Transfers/WorkspacePresenter.h"

#include <QMetaMethod>

#include <algorithm>

#include "ZarnKitUI/Models/KeyedListModel.h"
#include "ZarnTorrent/Common/QtThreadCheck.h"
#include "ZarnTorrent/Common/TorrentTransferList.h"
#include "ZarnTorrent/Common/TorrentViewModel.h"
#include "ZarnTorrent/Common/WorkspaceColor.h"
#include "ZarnTorrent/Features/Transfers/WorkspaceRowCard.h"

namespace zarn {
namespace {

QString rowCardOptionalText(const std::optional<std::string>& value) {
  return value ? qs(*value) : QString();
}

// Commands that belong to the inspector's actions object, by its invokable's name.
const char* rowCardInspectorMethod(TorrentRowCommand command) {
  switch (command) {
    case TorrentRowCommand::forceReannounce: return "forceReannounceID";
    case TorrentRowCommand::moveStorage: return "moveTorrentStorageID";
    case TorrentRowCommand::exportTorrent: return "exportTorrentFileID";
    case TorrentRowCommand::copyMagnet: return "copyMagnetID";
    case TorrentRowCommand::copyInfoHash: return "copyInfoHashID";
    case TorrentRowCommand::forceRecheck: return "forceRecheckID";
    default: return nullptr;
  }
}

}  // namespace

TorrentRowCardPresenter::TorrentRowCardPresenter(QObject* parent)
    : QObject(parent),
      strip_(new KeyedRows<RowCardStripRow>(this)),
      menu_(new KeyedRows<RowCardMenuRow>(this)),
      contextMenu_(new KeyedRows<RowCardMenuRow>(this)),
      fileLines_(new KeyedRows<RowCardFileLine>(this)) {}

TorrentRowCardPresenter::~TorrentRowCardPresenter() = default;

TorrentViewModel* TorrentRowCardPresenter::viewModel() const { return viewModel_; }

void TorrentRowCardPresenter::setViewModel(TorrentViewModel* vm) {
  if (!setOnce(this, viewModel_, vm, "TorrentRowCardPresenter.viewModel")) return;
  connect(vm, &TorrentViewModel::telemetryChanged, this, &TorrentRowCardPresenter::refresh);
  connect(vm, &TorrentViewModel::languageChanged, this, &TorrentRowCardPresenter::refresh);
  emit viewModelChanged();
  refresh();
}

void TorrentRowCardPresenter::setTorrentID(const QString& id) {
  if (id == torrentID_) return;
  torrentID_ = id;
  emit torrentIDChanged();
  refresh();
}

double TorrentRowCardPresenter::fillWidth(double width, double progress, double minimum) {
  return TorrentRowCard::fillWidth(width, progress, minimum);
}

void TorrentRowCardPresenter::refresh() {
  if (!viewModel_ || torrentID_.isEmpty()) return;
  const auto id = torrentID_.toStdString();
  const auto& torrents = viewModel_->telemetry().torrents;
  const auto found = std::find_if(torrents.begin(), torrents.end(), [&](const auto& t) { return t.id == id; });
  if (found == torrents.end()) return;  // the row is on its way out
  const auto language = viewModel_->language();
  const std::string code(language.code());
  if (snapshot_ && *snapshot_ == *found && code == languageShown_) return;
  snapshot_ = *found;
  languageShown_ = code;

  const auto& t = *snapshot_;
  const auto look = TorrentRowCard::look(t, language);
  card_ = {};
  card_.present = true;
  card_.name = qs(t.name);
  card_.badgeSymbol = qs(look.badgeSymbol);
  card_.statusLabel = qs(look.statusLabel);
  card_.progressColor = workspaceQColor(look.progressTint);
  card_.showsLock = look.showsLock;
  card_.lockTooltip = qs(look.lockTooltip);
  card_.showsSequential = look.showsSequential;
  card_.limitBadge = rowCardOptionalText(look.limitBadge);
  card_.limitTooltip = qs(look.limitTooltip);
  card_.sizeSummary = qs(look.sizeSummary);
  card_.remainingPill = rowCardOptionalText(look.remainingPill);
  card_.swarmText = qs(look.swarmText);
  card_.etaText = rowCardOptionalText(look.etaText);
  card_.percentText = qs(look.percentText);
  card_.percentLeftText = rowCardOptionalText(look.percentLeftText);
  card_.downloadRate = qs(look.downloadRate);
  card_.downloadMoving = look.downloadMoving;
  card_.uploadRate = qs(look.uploadRate);
  card_.uploadMoving = look.uploadMoving;
  card_.filesToggleText = rowCardOptionalText(look.filesToggleText);
  card_.healthScore = QString::number(look.healthScore);
  card_.healthColor = workspaceQColor(look.healthTint);
  card_.healthTooltip = qs(look.healthTooltip);
  card_.ratioText = qs(look.ratioText);
  card_.categoryLabel = qs(look.categoryLabel);
  card_.startColor = workspaceQColor(look.startColor);
  card_.endColor = workspaceQColor(look.endColor);
  card_.progress = look.progress;
  std::vector<RowCardStripRow> strip;
  for (const auto& b : TorrentRowCard::actionButtons(t, language)) {
    strip.push_back({b.command ? "command-" + std::to_string(static_cast<int>(*b.command)) : "menu", qs(b.symbol),
                     qs(b.tooltip), b.bold, b.command ? static_cast<int>(*b.command) : -1});
  }
  strip_->publish(std::move(strip));
  if (menusShown_) publishMenus();
  const auto files = TorrentRowCard::filesBreakdown(t, language);
  std::vector<RowCardFileLine> lines;
  for (const auto& line : files.lines) {
    lines.push_back({std::to_string(line.id), qs(line.name), line.progress, qs(line.percentText),
                     qs(line.remainingText)});
  }
  fileLines_->publish(std::move(lines));
  overflowLinkText_ = files.overflowLinkText ? qs(*files.overflowLinkText) : QString();
  emit cardChanged();
}

void TorrentRowCardPresenter::setMenusShown(bool shown) {
  if (shown == menusShown_) return;
  menusShown_ = shown;
  if (shown) publishMenus();
  emit menusShownChanged();
}

void TorrentRowCardPresenter::publishMenus() {
  if (!viewModel_ || !snapshot_) return;
  const auto language = viewModel_->language();
  publishMenu(menu_, "menu", TorrentRowCard::menuItems(*snapshot_, language));
  publishMenu(contextMenu_, "context", TorrentRowCard::contextMenu(*snapshot_, language));
}

void TorrentRowCardPresenter::publishMenu(KeyedRows<RowCardMenuRow>* model, const std::string& name,
                                          const std::vector<TorrentRowMenuEntry>& entries) {
  static const char* kinds[] = {"button", "destructive", "toggle", "submenu", "divider"};
  std::vector<RowCardMenuRow> rows;
  int dividers = 0;
  int submenus = 0;
  for (const auto& entry : entries) {
    std::string key;
    QObject* children = nullptr;
    if (entry.kind == TorrentRowMenuEntry::Kind::divider) {
      key = "divider-" + std::to_string(dividers++);
    } else if (entry.kind == TorrentRowMenuEntry::Kind::submenu) {
      key = "submenu-" + std::to_string(submenus++);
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
  if (!viewModel_ || !snapshot_ || value < 0 || value > static_cast<int>(TorrentRowCommand::categoryGames)) return;
  const auto command = static_cast<TorrentRowCommand>(value);
  auto* transfers = viewModel_->transfers();
  const auto& t = *snapshot_;
  if (const auto* method = rowCardInspectorMethod(command)) {
    // Reannounce, recheck, storage moves, export and the copies live with the inspector's actions.
    auto* inspector = viewModel_->property("inspector").value<QObject*>();
    if (inspector && inspector->metaObject()->indexOfMethod(QByteArray(method) + "(QString)") >= 0) {
      QMetaObject::invokeMethod(inspector, method, Q_ARG(QString, qs(t.id)));
    }
    return;
  }
  switch (command) {
    case TorrentRowCommand::togglePause: return transfers->togglePauseResume(t);
    case TorrentRowCommand::reveal: return revealTorrentInFileManager(t);
    case TorrentRowCommand::forceStart: return transfers->forceStart(t);
    case TorrentRowCommand::setSequential: return transfers->setSequential(t, !t.isSequential);
    case TorrentRowCommand::removeFromQueue: return transfers->removeTorrent(t, false);
    case TorrentRowCommand::removeAndDelete: return transfers->setPendingDeleteTorrent(t);
    case TorrentRowCommand::moveTop: return transfers->moveTorrentInQueue(t, TorrentQueueMoveDirection::top);
    case TorrentRowCommand::moveUp: return transfers->moveTorrentInQueue(t, TorrentQueueMoveDirection::up);
    case TorrentRowCommand::moveDown: return transfers->moveTorrentInQueue(t, TorrentQueueMoveDirection::down);
    case TorrentRowCommand::moveBottom: return transfers->moveTorrentInQueue(t, TorrentQueueMoveDirection::bottom);
    default: break;
  }
  if (command >= TorrentRowCommand::categoryGeneral) {
    transfers->setCategory(t, static_cast<TorrentCategory>(static_cast<int>(command) -
                                                           static_cast<int>(TorrentRowCommand::categoryGeneral)));
  }
}

void TorrentRowCardPresenter::openFilesTab() {
  if (!viewModel_) return;
  viewModel_->transfers()->setSelectedTorrentIDText(torrentID_);
  viewModel_->transfers()->setInspectorTab(TorrentInspectorTab::files);
}

}  // namespace zarn
