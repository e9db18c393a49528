/*
 * Turns the torrents of the current telemetry snapshot into list rows for QML, and keeps the
 * filter, category, search text, sort order and selection that decide what is shown. A change to
 * any of these runs telemetryPublished, which filters again, publishes the rows and settles which
 * torrent counts as selected. Commands travel the other way: to the engine, then through a
 * telemetry refresh, then to an optional toast. Stored positions and the hash index belong to one
 * snapshot, so they are rebuilt or checked against the current one. The state setters must run on
 * the object's own thread.
 */
#include "ZarnTorrent/Common/TorrentTransferList.h"

#include <QCollator>

#include <algorithm>

#include "ZarnKit/Formatting/ZarnByteFormatter.h"
#include "ZarnKitUI/Models/KeyedListModel.h"
#include "ZarnTorrent/Common/QtThreadCheck.h"
#include "ZarnTorrent/Common/EngineGateway.h"
#include "ZarnTorrent/Common/TorrentLabels.h"
#include "ZarnTorrent/Common/TorrentTransferPalette.h"
#include "ZarnTorrent/Common/TorrentViewModel.h"
#include "ZarnTorrent/Common/WorkspaceColor.h"
#include "ZarnTorrent/Common/WorkspaceRowCard.h"

namespace zarn {
namespace {


// The enums shown to QML are cast to the core enums by number in the methods below, so both must
// list their values in the same order. A value inserted on one side ahead of the one compared
// shifts its number and stops the build.
static_assert(static_cast<int>(TorrentTransferList::SidebarFilter::VersionLogs) ==
              static_cast<int>(TorrentSidebarFilter::versionLogs));
static_assert(static_cast<int>(TorrentTransferList::InspectorTab::Trackers) ==
              static_cast<int>(TorrentInspectorTab::trackers));
static_assert(static_cast<int>(TorrentTransferList::Status::Error) == static_cast<int>(TorrentStatus::error));
// Games is also the upper bound in setSelectedCategoryValue, so a category added after it needs
// that range widened as well.
static_assert(static_cast<int>(TorrentTransferList::Category::Games) == static_cast<int>(TorrentCategory::games));
static_assert(static_cast<int>(TorrentTransferList::SortOrder::Health) == static_cast<int>(TorrentSortOrder::health));
static_assert(static_cast<int>(TorrentTransferList::MoveDirection::Bottom) ==
              static_cast<int>(TorrentQueueMoveDirection::bottom));

// Builds a strict "comes before" test on names, using the collation rules of the default locale.
// Copies of the returned function share one collator through the shared_ptr. Case is ignored, so
// "abc" and "ABC" are neither before the other and rank as equals.
TorrentNameOrder localizedNameOrder() {
  auto collator = std::make_shared<QCollator>();
  collator->setCaseSensitivity(Qt::CaseInsensitive);
  return [collator](const std::string& a, const std::string& b) {
    return collator->compare(QString::fromStdString(a), QString::fromStdString(b)) < 0;
  };
}

}  // namespace

// Tells whether two rows would look the same, not whether their snapshots are identical. It must
// cover what data() reads, which is the name, the card figures and the language. A role that reads
// another torrent field needs that field here too, or a change in it passes as no change.
bool operator==(const TransferRow& a, const TransferRow& b) {
  if (a.id != b.id || a.language != b.language) return false;
  // Compares the pointers, not the torrents: rows that share one snapshot object are equal without
  // working out any figures.
  if (a.torrent == b.torrent) return true;
  return a.torrent->name == b.torrent->name &&
         TorrentRowCardFigures::of(*a.torrent) == TorrentRowCardFigures::of(*b.torrent);
}

// These strings are the names a delegate uses. A new role needs an entry here and a case in
// data().
QHash<int, QByteArray> TransferRow::roleNames() {
  return {{Name, "name"},
          {BadgeSymbol, "badgeSymbol"},
          {StatusLabel, "statusLabel"},
          {ProgressColor, "progressColor"},
          {ShowsLock, "showsLock"},
          {LockTooltip, "lockTooltip"},
          {ShowsSequential, "showsSequential"},
          {LimitBadge, "limitBadge"},
          {LimitTooltip, "limitTooltip"},
          {SizeSummary, "sizeSummary"},
          {RemainingPill, "remainingPill"},
          {SwarmText, "swarmText"},
          {EtaText, "etaText"},
          {PercentText, "percentText"},
          {PercentLeftText, "percentLeftText"},
          {DownloadRate, "downloadRate"},
          {DownloadMoving, "downloadMoving"},
          {UploadRate, "uploadRate"},
          {UploadMoving, "uploadMoving"},
          {FilesToggleText, "filesToggleText"},
          {HealthScore, "healthScore"},
          {HealthColor, "healthColor"},
          {HealthTooltip, "healthTooltip"},
          {RatioText, "ratioText"},
          {CategoryLabel, "categoryLabel"},
          {StartColor, "startColor"},
          {EndColor, "endColor"},
          {Progress, "progress"},
          {Running, "running"}};
}

// Works the figures out afresh on each call and stores none, so a role's value follows the
// snapshot and the language held by the row.
QVariant TransferRow::data(int role) const {
  namespace card = TorrentRowCard;
  const auto f = TorrentRowCardFigures::of(*torrent);
  // Turns a missing text into an empty string, so a delegate tests for emptiness rather than for
  // undefined.
  const auto text = [](const std::optional<std::string>& text) { return text ? qs(*text) : QString(); };
  switch (role) {
    case Name: return qs(torrent->name);
    case BadgeSymbol: return qs(card::badgeSymbol(f.status));
    case StatusLabel: return qs(TorrentLabels::status(f.status, language));
    case ProgressColor: return workspaceQColor(card::progressTint(f.status));
    case ShowsLock: return f.isPrivate;
    case LockTooltip: return qs(card::lockTooltip(language));
    case ShowsSequential: return f.isSequential;
    case LimitBadge: return text(card::limitBadge(f));
    case LimitTooltip: return qs(card::limitTooltip(language));
    case SizeSummary: return qs(card::sizeSummary(f, language));
    case RemainingPill: return text(card::remainingPill(f, language));
    case SwarmText: return qs(card::swarmText(f, language));
    case EtaText: return text(card::etaText(f));
    case PercentText: return qs(card::percentText(f));
    case PercentLeftText: return text(card::percentLeftText(f, language));
    case DownloadRate: return qs(ZarnByteFormatter::formatRate(f.downloadSpeed));
    // The flag is separate from the rate text because a speed of 0 still has a text: the rate is
    // then formatted as usual while this is false.
    case DownloadMoving: return f.downloadSpeed > 0;
    case UploadRate: return qs(ZarnByteFormatter::formatRate(f.uploadSpeed));
    case UploadMoving: return f.uploadSpeed > 0;
    case FilesToggleText: return text(card::filesToggleText(f, language));
    // Handed over as text, whereas Progress below stays a number that a delegate can calculate
    // with.
    case HealthScore: return QString::number(f.healthScore);
    case HealthColor: return workspaceQColor(card::healthTint(f.healthScore));
    case HealthTooltip: return qs(card::healthTooltip(f, language));
    case RatioText: return qs(card::ratioText(f, language));
    case CategoryLabel: return qs(TorrentLabels::category(f.category, language));
    case StartColor: return workspaceQColor(TorrentTransferPalette::stops(f.category, f.status).startUI);
    case EndColor: return workspaceQColor(TorrentTransferPalette::stops(f.category, f.status).endUI);
    case Progress: return f.progress;
    case Running: return card::isRunning(f.status);
    // An unknown role gives an invalid QVariant, which QML sees as undefined.
    default: return {};
  }
}

// The row model is a child of this object, so Qt deletes it along with the list and no delete is
// needed.
TorrentTransferList::TorrentTransferList(TorrentViewModel& root)
    : QObject(&root), root_(root), rows_(new KeyedRows<TransferRow>(this)) {}

TorrentTransferList::~TorrentTransferList() = default;

// Counts the torrents it is given, whatever filter is set. It also drops the hash index, which may
// point into an older snapshot, and signals even when the counts come out the same.
void TorrentTransferList::recomputeSidebarCounts(const TorrentRows& torrents) {
  requireOwnThread(this, "counts");
  counts_ = TorrentListCounts::count(torrents);
  hashIndex_.reset();
  emit countsChanged();
}

// Returns copies, so the result stays valid after the telemetry is replaced. telemetryPublished
// runs the same query on pointers to avoid that cost.
std::vector<TorrentSnapshot> TorrentTransferList::filteredTorrents() const {
  TorrentListQuery query{selectedFilter_, selectedCategory_, searchQuery_, sortOrder_};
  return TorrentListLogic::filtered(root_.telemetry().torrents, query, localizedNameOrder());
}

// A chosen torrent is looked up in the whole snapshot, so it stays selected while the filter hides
// it. If "a" is chosen and hidden, "a" is returned; if "a" has left the snapshot, the first listed
// torrent is; if nothing is listed, the result is empty.
std::optional<TorrentSnapshot> TorrentTransferList::selectedTorrent() const {
  // As TorrentListLogic::selected, copying only the torrent found.
  const auto& torrents = root_.telemetry().torrents;
  if (selectedTorrentID_) {
    const auto found = std::find_if(torrents.begin(), torrents.end(),
                                    [&](const TorrentSnapshot& t) { return t.id == *selectedTorrentID_; });
    if (found != torrents.end()) return *found;
  }
  TorrentListQuery query{selectedFilter_, selectedCategory_, searchQuery_, sortOrder_};
  if (const auto* first = TorrentListLogic::firstListed(torrents, query, localizedNameOrder())) return *first;
  return std::nullopt;
}

std::optional<TorrentSnapshot> TorrentTransferList::matchingTorrent(const std::optional<std::string>& infoHashHex,
                                                                    bool isMagnet, const std::string& downloadURL) const {
  // Built on the first lookup after a reset and reused until the next one, so checking many search
  // results against one snapshot indexes the torrents once.
  if (!hashIndex_) hashIndex_.emplace(root_.telemetry().torrents);
  return TorrentListLogic::matching(*hashIndex_, infoHashHex, isMagnet, downloadURL);
}

// Rebuilds all that depends on the snapshot or the query. It reads the telemetry from root_, so a
// new snapshot must be in place there before the call. The setters call it too, with the snapshot
// unchanged.
void TorrentTransferList::telemetryPublished() {
  hashIndex_.reset();  // it points into the snapshot just replaced
  // Pointers into the snapshot: a tick copies no torrent.
  const auto& torrents = root_.telemetry().torrents;
  TorrentListQuery query{selectedFilter_, selectedCategory_, searchQuery_, sortOrder_};
  // Pairs a pointer with the torrent's position in the unfiltered snapshot. Both are good only
  // while that snapshot stays in place.
  const auto listed = TorrentListLogic::filteredInPlace(torrents, query, localizedNameOrder());
  // Each row shares its torrent's snapshot: a tick copies no torrent, and a row holds no
  // older snapshot than the one shown.
  const auto language = root_.language();
  std::unordered_map<std::string, ShownRow> kept;
  kept.reserve(listed.size());
  std::vector<TransferRow> rows;
  rows.reserve(listed.size());
  for (const auto& [torrent, at] : listed) {
    // The language travels with the row, so after a language change the rows compare unequal even
    // where no torrent has changed.
    rows.push_back(TransferRow{torrent->id, torrents.shared(at), language});
    // The last publish's entries are reused rather than allocated again.
    auto node = shownRows_.extract(torrent->id);
    // An empty node means that the torrent was not listed last time, or that its id came up
    // earlier in this pass.
    if (node.empty()) {
      // If two listed torrents share an id, the first takes the old node and the second lands
      // here, overwriting the position. The map then holds one entry, with the later position,
      // while rows has both.
      kept.insert_or_assign(torrent->id, ShownRow{at});
      continue;
    }
    // The position has to be refreshed even for a torrent that was already listed: when the
    // torrent at 2 is removed, the one at 5 moves to 4.
    node.mapped().at = at;
    kept.insert(std::move(node));
  }
  // Entries left in the old map belong to torrents no longer listed, and go with it. The swap
  // comes before the publish, so code that reacts to the new rows finds their positions through
  // listedTorrent.
  shownRows_ = std::move(kept);
  rows_->publish(std::move(rows));
  // As TorrentListLogic::selected: the selected one in the whole list, else the first listed.
  const TorrentSnapshot* selected = nullptr;
  if (selectedTorrentID_) {
    const auto found = std::find_if(torrents.begin(), torrents.end(),
                                    [&](const TorrentSnapshot& t) { return t.id == *selectedTorrentID_; });
    if (found != torrents.end()) selected = &*found;
  }
  // Falls back to the first row when nothing is chosen or the chosen torrent has gone. The choice
  // itself is left as it was, so it takes effect again if that torrent returns.
  if (!selected && !listed.empty()) selected = listed.front().torrent;
  const auto id = selected ? selected->id : std::string();
  // Compares the torrent shown as selected, not the user's choice. With no choice made, a new sort
  // order that brings "b" to the top in place of "a" emits once, and later ticks with "b" on top
  // stay silent. An empty id means that there is nothing to show.
  if (id != shownSelectedID_) {
    shownSelectedID_ = id;
    emit selectionChanged();
  }
}

// Finds a listed torrent by its stored position instead of scanning the snapshot. The pointer is
// good until the snapshot is replaced, and a torrent hidden by the filter gives null.
const TorrentSnapshot* TorrentTransferList::listedTorrent(const std::string& id) const {
  const auto found = shownRows_.find(id);
  if (found == shownRows_.end()) return nullptr;
  const auto& torrents = root_.telemetry().torrents;
  const auto at = found->second.at;
  // The telemetry may be newer than the positions, so both range and id are checked. A stored
  // position of 3 in a snapshot cut to 3 torrents is out of range and gives null, as does a
  // position now taken by another torrent.
  return at < torrents.size() && torrents[at].id == id ? &torrents[at] : nullptr;
}

// Sets the selection first and then lets the list logic pick the filter from the present one. Each
// setter publishes if its value changes, so one call can publish twice.
void TorrentTransferList::focusTorrent(const std::string& id) {
  setSelectedTorrentID(id);
  setSelectedFilter(TorrentListLogic::filterAfterFocus(selectedFilter_));
}

void TorrentTransferList::setSelectedFilter(TorrentSidebarFilter filter) {
  requireOwnThread(this, "selectedFilter");
  if (filter == selectedFilter_) return;
  selectedFilter_ = filter;
  // Emitted before the rows are rebuilt, here and in the other setters that republish, so a
  // listener already reads the new value but still finds the old rows.
  emit selectedFilterChanged();
  telemetryPublished();
}

// An empty category means that torrents are not narrowed by category.
void TorrentTransferList::setSelectedCategory(std::optional<TorrentCategory> category) {
  requireOwnThread(this, "selectedCategory");
  if (category == selectedCategory_) return;
  selectedCategory_ = category;
  emit selectedCategoryChanged();
  telemetryPublished();
}

// The id is not checked against the snapshot. It may name a torrent that has yet to appear, which
// becomes the selected one on the publish that first contains it.
void TorrentTransferList::setSelectedTorrentID(std::optional<std::string> id) {
  requireOwnThread(this, "selectedTorrentID");
  if (id == selectedTorrentID_) return;
  selectedTorrentID_ = std::move(id);
  emit selectedTorrentIDChanged();
  telemetryPublished();
}

// Does not republish, because the tab has no part in which rows are listed or selected.
void TorrentTransferList::setInspectorTab(TorrentInspectorTab tab) {
  requireOwnThread(this, "inspectorTab");
  if (tab == inspectorTab_) return;
  inspectorTab_ = tab;
  emit inspectorTabChanged();
}

void TorrentTransferList::setSearchQuery(std::string query) {
  requireOwnThread(this, "searchQuery");
  if (query == searchQuery_) return;
  searchQuery_ = std::move(query);
  emit searchQueryChanged();
  telemetryPublished();
}

void TorrentTransferList::setSortOrder(TorrentSortOrder order) {
  requireOwnThread(this, "sortOrder");
  if (order == sortOrder_) return;
  sortOrder_ = order;
  emit sortOrderChanged();
  telemetryPublished();
}

// Keeps a copy of the torrent, so its name can still be shown if it leaves the telemetry while the
// question is open. There is no test for an unchanged value, so each call signals.
void TorrentTransferList::setPendingDeleteTorrent(std::optional<TorrentSnapshot> torrent) {
  requireOwnThread(this, "pendingDeleteTorrent");
  pendingDelete_ = std::move(torrent);
  emit pendingDeleteChanged();
}

void TorrentTransferList::setSelectedCategoryValue(int value) {
  // The range is tested before the cast, so a number with no category does not become one. -1, and
  // anything above games, clears the category.
  if (value < 0 || value > static_cast<int>(TorrentCategory::games)) setSelectedCategory(std::nullopt);
  else setSelectedCategory(static_cast<TorrentCategory>(value));
}

// The user's own choice, empty when none was made. selectedIDText below can name the first listed
// torrent at the same moment.
QString TorrentTransferList::selectedTorrentIDText() const {
  return selectedTorrentID_ ? qs(*selectedTorrentID_) : QString();
}

void TorrentTransferList::setSelectedTorrentIDText(const QString& id) {
  // An empty text clears the choice rather than choosing a torrent with an empty id.
  setSelectedTorrentID(id.isEmpty() ? std::nullopt : std::optional<std::string>(id.toStdString()));
}

QString TorrentTransferList::selectedIDText() const { return qs(shownSelectedID_); }

QString TorrentTransferList::pendingDeleteName() const { return pendingDelete_ ? qs(pendingDelete_->name) : QString(); }

// MARK: - Queue commands

void TorrentTransferList::runCommand(std::function<void(std::function<void()>)> call,
                                     std::function<void()> beforeRefresh, std::function<std::string()> toast) {
  // Runs the steps in a fixed order: engine call, beforeRefresh, telemetry refresh, toast. The
  // rest hangs on the callback handed to call, so a command that does not run it gets neither
  // refresh nor toast. Either of the other two functions may be empty, and its step is then
  // skipped.
  call([this, beforeRefresh = std::move(beforeRefresh), toast = std::move(toast)] {
    if (beforeRefresh) beforeRefresh();
    root_.refreshTelemetryNow([this, toast] {
      // The text is made here, after the refresh, so it follows the language in use when the toast
      // appears.
      if (toast) root_.showToast(toast(), false);
    });
  });
}

void TorrentTransferList::togglePauseResume(const TorrentSnapshot& torrent) {
  // Decided from the snapshot passed in, before the engine is called, so the command matches the
  // state the caller saw even if the status changes meanwhile.
  const bool pause = isActive(torrent.status);
  runCommand(
      [this, hash = torrent.infoHashHex, pause](auto done) {
        if (pause) root_.engine().call(&TorrentEngineAPI::pauseTorrent, hash).then(std::move(done));
        else root_.engine().call(&TorrentEngineAPI::resumeTorrent, hash).then(std::move(done));
      },
      {}, {});
}

void TorrentTransferList::pauseAll() {
  runCommand([this](auto done) { root_.engine().call(&TorrentEngineAPI::pauseAll).then(std::move(done)); }, {},
             [this] { return root_.text("All torrents paused", "Tüm torrentler duraklatıldı"); });
}

void TorrentTransferList::resumeAll() {
  runCommand([this](auto done) { root_.engine().call(&TorrentEngineAPI::resumeAll).then(std::move(done)); }, {},
             [this] { return root_.text("Resumed torrents", "Torrentler devam ettiriliyor"); });
}

void TorrentTransferList::forceStart(const TorrentSnapshot& torrent) {
  runCommand(
      [this, hash = torrent.infoHashHex](auto done) {
        root_.engine().call(&TorrentEngineAPI::forceStartTorrent, hash).then(std::move(done));
      },
      {}, [this, name = torrent.name] { return root_.text("Force started: " + name, "Zorla başlatıldı: " + name); });
}

void TorrentTransferList::setSequential(const TorrentSnapshot& torrent, bool enabled) {
  runCommand(
      [this, hash = torrent.infoHashHex, enabled](auto done) {
        root_.engine().call(&TorrentEngineAPI::setSequentialMode, hash, enabled).then(std::move(done));
      },
      {}, {});
}

void TorrentTransferList::setCategory(const TorrentSnapshot& torrent, TorrentCategory category) {
  runCommand(
      [this, hash = torrent.infoHashHex, category](auto done) {
        root_.engine().call(&TorrentEngineAPI::setCategory, hash, category).then(std::move(done));
      },
      {}, {});
}

void TorrentTransferList::moveTorrentInQueue(const TorrentSnapshot& torrent, TorrentQueueMoveDirection direction) {
  runCommand(
      [this, hash = torrent.infoHashHex, direction](auto done) {
        root_.engine().call(&TorrentEngineAPI::moveTorrentInQueue, hash, direction).then(std::move(done));
      },
      {},
      [this, name = torrent.name, direction] {
        // Stays empty for a value outside the four directions. For a torrent named Foo moved up,
        // the toast reads "Foo: Moved up in queue".
        std::string text;
        switch (direction) {
          case TorrentQueueMoveDirection::top: text = root_.text("Moved to top of queue", "Kuyruğun en başına alındı"); break;
          case TorrentQueueMoveDirection::up: text = root_.text("Moved up in queue", "Kuyrukta yukarı taşındı"); break;
          case TorrentQueueMoveDirection::down: text = root_.text("Moved down in queue", "Kuyrukta aşağı taşındı"); break;
          case TorrentQueueMoveDirection::bottom:
            text = root_.text("Moved to bottom of queue", "Kuyruğun en sonuna alındı");
            break;
        }
        return name + ": " + text;
      });
}

void TorrentTransferList::clearCompletedTorrents() {
  // Does not use runCommand, whose callback takes no argument, because the toast needs the number
  // that the engine returns.
  root_.engine().call(&TorrentEngineAPI::removeCompletedTorrents).then([this](std::int64_t removed) {
    root_.refreshTelemetryNow([this, removed] {
      const auto n = std::to_string(removed);
      // A count of 2 gives "Cleared 2 completed torrent(s)...", while 0 gives the text that there
      // was nothing to clear.
      root_.showToast(removed > 0 ? root_.text("Cleared " + n + " completed torrent(s) from queue (files kept on disk)",
                                               n + " tamamlanmış torrent kuyruktan temizlendi (dosyalar diskte korundu)")
                                  : root_.text("No completed-only torrents to clear", "Temizlenecek tamamlanmış torrent yok"),
                      false);
    });
  });
}

void TorrentTransferList::removeTorrent(const TorrentSnapshot& torrent, bool deleteData) {
  runCommand(
      [this, hash = torrent.infoHashHex, deleteData](auto done) {
        root_.engine().call(&TorrentEngineAPI::removeTorrent, hash, deleteData).then(std::move(done));
      },
      [this, id = torrent.id] {
        // Tested when the engine has answered, not when the command was given, so a torrent the
        // user picked in the meantime stays selected. Without this the stored choice would go on
        // naming the removed torrent and select it again if the same id came back.
        if (selectedTorrentID_ && *selectedTorrentID_ == id) setSelectedTorrentID(std::nullopt);
      },
      [this, deleteData] {
        return deleteData ? root_.text("Removed torrent and deleted files", "Torrent ve indirilen dosyalar silindi")
                          : root_.text("Removed from queue", "Kuyruktan kaldırıldı");
      });
}

// Searches the whole snapshot, so a torrent hidden by the filter is found too. The copy stays
// valid when the telemetry is replaced.
std::optional<TorrentSnapshot> TorrentTransferList::torrentByID(const QString& id) const {
  const auto key = id.toStdString();
  for (const auto& torrent : root_.telemetry().torrents) {
    if (torrent.id == key) return torrent;
  }
  return std::nullopt;
}

void TorrentTransferList::togglePauseResumeID(const QString& id) {
  // An id that is no longer in the snapshot does nothing, here and in the ID methods below, as
  // when a row is clicked just after its torrent has gone.
  if (auto t = torrentByID(id)) togglePauseResume(*t);
}
void TorrentTransferList::forceStartID(const QString& id) {
  if (auto t = torrentByID(id)) forceStart(*t);
}
void TorrentTransferList::setSequentialID(const QString& id, bool enabled) {
  if (auto t = torrentByID(id)) setSequential(*t, enabled);
}
void TorrentTransferList::setCategoryID(const QString& id, Category category) {
  // The cast keeps the number and changes the type, which is correct while the static_assert on
  // Games holds. moveInQueueID depends on the one for Bottom in the same way.
  if (auto t = torrentByID(id)) setCategory(*t, static_cast<TorrentCategory>(category));
}
void TorrentTransferList::moveInQueueID(const QString& id, MoveDirection direction) {
  if (auto t = torrentByID(id)) moveTorrentInQueue(*t, static_cast<TorrentQueueMoveDirection>(direction));
}
void TorrentTransferList::removeID(const QString& id, bool deleteData) {
  if (auto t = torrentByID(id)) removeTorrent(*t, deleteData);
}
void TorrentTransferList::requestDeleteID(const QString& id) {
  if (auto t = torrentByID(id)) setPendingDeleteTorrent(*t);
}

void TorrentTransferList::confirmPendingDelete(bool deleteData) {
  // The pending torrent is cleared below, so a second confirmation of the same question ends here.
  if (!pendingDelete_) return;
  auto torrent = *pendingDelete_;
  removeTorrent(torrent, deleteData);
  setPendingDeleteTorrent(std::nullopt);
}

void TorrentTransferList::cancelPendingDelete() { setPendingDeleteTorrent(std::nullopt); }

QString TorrentTransferList::statusLabel(Status status) const {
  // The language is read on each call, here and in the other label methods, so a text fetched
  // earlier stays in the old language until it is asked for again.
  return qs(TorrentLabels::status(static_cast<TorrentStatus>(status), root_.language()));
}
QString TorrentTransferList::categoryLabel(Category category) const {
  return qs(TorrentLabels::category(static_cast<TorrentCategory>(category), root_.language()));
}
QString TorrentTransferList::sortLabel(SortOrder order) const {
  return qs(TorrentLabels::sort(static_cast<TorrentSortOrder>(order), root_.language()));
}
QString TorrentTransferList::priorityLabel(int priority) const {
  // Priorities run from 0 to 3. Anything else, such as 4 or -1, gives an empty text instead of
  // being cast to a priority that does not exist.
  if (priority < 0 || priority > 3) return {};
  return qs(TorrentLabels::priority(static_cast<FilePriority>(priority), root_.language()));
}

}  // namespace zarn
