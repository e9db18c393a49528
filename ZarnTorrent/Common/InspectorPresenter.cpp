/*
 * Gathers what the inspector shows of the selected torrent into maps, lists and row models that
 * bind to Qt properties. Signals from the view model and the input state, and the three in-flight
 * setters, lead to refresh(), which copies the selected torrent into shown_ and rebuilds all tabs
 * from that copy. Text and state rules come from the Inspector logic classes; the code here
 * converts their results to Qt types. File rows are remembered between refreshes, since a list can
 * be long and refreshes are frequent. The small getters further down answer from the same copy, so
 * they agree with the last refresh.
 */
#include "ZarnTorrent/Common/InspectorPresenter.h"

#include "ZarnKit/Foundation/Paths.h"
#include "ZarnKit/Localization/ZarnText.h"
#include "ZarnTorrent/Shell/TorrentTransferPalette.h"
#include "ZarnTorrent/Common/InspectorFilesLogic.h"
#include "ZarnTorrent/Common/InspectorInputState.h"
#include "ZarnTorrent/Common/InspectorOverviewLogic.h"
#include "ZarnTorrent/Common/InspectorSwarmLogic.h"
#include "ZarnKitUI/Models/KeyedListModel.h"
#include "ZarnTorrent/Common/TorrentLabels.h"
#include "ZarnTorrent/Common/TorrentTransferList.h"
#include "ZarnTorrent/Common/TorrentViewModel.h"

namespace zarn {
namespace {

// fromStdString reads the bytes as UTF-8, which the Turkish texts below need.
QString presenterText(const std::string& text) { return QString::fromStdString(text); }
QColor presenterColor(const ZarnColor& c) { return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.opacity)); }

// Role names stand in the order in which refresh() lists a row's values: "label" names the first
// value and "value" the second. Change a list here and its row together, or values appear under
// the wrong role.
const QList<QByteArray> metricRoles = {"label", "value"};
// These sixteen roles match, place for place, the values that publishFiles() stores in a memo.
const QList<QByteArray> fileRoles = {"fileID",   "path",      "symbol",         "symbolColor",  "textColor",
                                     "percentText", "sizeText", "stateText",    "stateColor",   "stateMonospaced",
                                     "skipped",  "fraction",  "showsStream",    "showsReveal",  "showsOpen",
                                     "priority"};
// Matched by position with the nine values of a peer row in refresh().
const QList<QByteArray> peerRoles = {"address", "host", "flags", "clientName", "percentText",
                                     "downloadText", "uploadText", "pipelineText", "banTooltip"};
const QList<QByteArray> trackerRoles = {"url", "dotColor", "countsText", "message"};

// The value travels as a 64-bit number, the type limitsAfterChoosing() takes for a chosen rate.
QVariantList presetList(const std::vector<InspectorSpeedPreset>& presets) {
  QVariantList out;
  for (const auto& p : presets) out.push_back(QVariantMap{{"text", presenterText(p.text)}, {"value", qint64(p.bytesPerSec)}});
  return out;
}

// Flattens the overview into one map under string keys; a key renamed here must be renamed
// wherever it is read, as no compiler checks it. The optional remaining share becomes two entries,
// a flag and a text that is empty when there is no share. The metrics are left out, because
// refresh() publishes them as a list model.
QVariantMap overviewMap(const InspectorOverview& o) {
  QVariantList chips;
  for (const auto& chip : o.chips)
    chips.push_back(QVariantMap{{"label", presenterText(chip.label)}, {"value", presenterText(chip.value)}, {"tint", presenterColor(chip.tint)}});
  return {{"progressTitle", presenterText(o.progressTitle)},
          {"progress", o.progress},
          {"percentText", presenterText(o.percentText)},
          {"showsRemainingShare", o.remainingShareText.has_value()},
          {"remainingShareText", presenterText(o.remainingShareText.value_or(""))},
          {"barStart", presenterColor(o.barStart)},
          {"barEnd", presenterColor(o.barEnd)},
          {"chips", chips},
          {"throughputTitle", presenterText(o.throughputTitle)},
          {"downloadRateText", presenterText(o.downloadRateText)},
          {"uploadRateText", presenterText(o.uploadRateText)},
          {"showsPieceMap", o.showsPieceMap},
          {"pieceMapTitle", presenterText(o.pieceMapTitle)},
          {"pieceCounterText", presenterText(o.pieceCounterText)},
          {"limitsTitle", presenterText(o.limitsTitle)},
          {"downloadLimitLabel", presenterText(o.downloadLimitLabel)},
          {"uploadLimitLabel", presenterText(o.uploadLimitLabel)},
          {"downloadPresets", presetList(o.downloadPresets)},
          {"uploadPresets", presetList(o.uploadPresets)},
          {"downloadPresetIndex", o.downloadPresetIndex},
          {"uploadPresetIndex", o.uploadPresetIndex},
          {"sequentialLabel", presenterText(o.sequentialLabel)},
          {"isSequential", o.isSequential},
          {"magnetLabel", presenterText(o.magnetLabel)},
          {"exportLabel", presenterText(o.exportLabel)},
          {"exportTooltip", presenterText(o.exportTooltip)},
          {"exportEnabled", o.exportEnabled},
          {"recheckBusy", o.recheckBusy},
          {"recheckEnabled", o.recheckEnabled},
          {"recheckLabel", presenterText(o.recheckLabel)},
          {"moveBusy", o.moveBusy},
          {"moveEnabled", o.moveEnabled},
          {"moveLabel", presenterText(o.moveLabel)}};
}

}  // namespace

// The four models are children of the presenter and are deleted with it. They are made once; later
// updates only publish new rows into them.
InspectorPresenter::InspectorPresenter(QObject* parent)
    : QObject(parent),
      metrics_(new KeyedListModel(metricRoles, this)),
      files_(new KeyedListModel(fileRoles, this)),
      peers_(new KeyedListModel(peerRoles, this)),
      trackers_(new KeyedListModel(trackerRoles, this)) {}

InspectorPresenter::~InspectorPresenter() = default;

// Connections move to the new view model before refresh() reads from it. Handlers of
// viewModelChanged run before that refresh, so they still find the previous torrent in shown_,
// even when the new view model is null.
void InspectorPresenter::setViewModel(TorrentViewModel* viewModel) {
  if (viewModel_ == viewModel) return;
  viewModel_ = viewModel;
  connectViewModel();
  emit viewModelChanged();
  refresh();
}

// A null state is allowed: refresh() then works with an empty search, all files and empty entry
// fields.
void InspectorPresenter::setInputState(InspectorInputState* state) {
  if (inputState_ == state) return;
  inputState_ = state;
  connectInputState();
  emit inputStateChanged();
  refresh();
}

// The flag comes from outside; nothing here sets or clears it on its own. It reaches the overview
// through refresh(), so a caller that sets it must also reset it when the recheck ends.
void InspectorPresenter::setRecheckInFlight(bool value) {
  if (recheckInFlight_ == value) return;
  recheckInFlight_ = value;
  emit inputsChanged();
  refresh();
}

// Works as the recheck flag does, and goes into the same overview call.
void InspectorPresenter::setMoveInFlight(bool value) {
  if (moveInFlight_ == value) return;
  moveInFlight_ = value;
  emit inputsChanged();
  refresh();
}

// Unlike the two flags above, this one feeds the trackers tab.
void InspectorPresenter::setAnnouncing(bool value) {
  if (announcing_ == value) return;
  announcing_ = value;
  emit inputsChanged();
  refresh();
}

// The old connections are cut first, else a replaced view model would go on causing refreshes. The
// transfer list is taken from the view model once, at this point, and its signals are tied to that
// list object.
void InspectorPresenter::connectViewModel() {
  for (const auto& c : viewModelConnections_) disconnect(c);
  viewModelConnections_.clear();
  if (!viewModel_) return;
  auto* vm = viewModel_.data();
  auto* list = vm->transfers();
  // The lambda takes no arguments, so it fits signals with any parameters. Each connection names
  // this as its context and so ends with the presenter.
  const auto again = [this] { refresh(); };
  viewModelConnections_ = {
      connect(vm, &TorrentViewModel::telemetryChanged, this, again),
      connect(vm, &TorrentViewModel::languageChanged, this, again),
      connect(vm, &TorrentViewModel::settingsChanged, this, again),
      connect(list, &TorrentTransferList::selectionChanged, this, again),
      connect(list, &TorrentTransferList::selectedTorrentIDChanged, this, again),
      connect(list, &TorrentTransferList::selectedFilterChanged, this, again),
      connect(list, &TorrentTransferList::selectedCategoryChanged, this, again),
      connect(list, &TorrentTransferList::searchQueryChanged, this, again),
  };
}

// Follows the four inputs that refresh() reads: two shape the file list, and the other two decide
// whether the add buttons are enabled.
void InspectorPresenter::connectInputState() {
  for (const auto& c : inputConnections_) disconnect(c);
  inputConnections_.clear();
  if (!inputState_) return;
  const auto again = [this] { refresh(); };
  inputConnections_ = {
      connect(inputState_.data(), &InspectorInputState::fileSearchQueryChanged, this, again),
      connect(inputState_.data(), &InspectorInputState::showOnlyRemainingFilesChanged, this, again),
      connect(inputState_.data(), &InspectorInputState::manualPeerEndpointChanged, this, again),
      connect(inputState_.data(), &InspectorInputState::newTrackerURLChanged, this, again),
  };
}

// Empties the rows of all four models, and the file memos with them, so that no cached row
// outlives the torrent it was made for.
void InspectorPresenter::clearLists() {
  metrics_->publish({});
  files_->publish({});
  fileRowMemos_.clear();
  fileRowContext_ = {};
  peers_->publish({});
  trackers_->publish({});
}

// Rebuilds everything from one snapshot, in a fixed order: priority labels, the snapshot, then
// overview, files, peers and trackers. Each call does the full work apart from unchanged file
// cards, and shownChanged goes out once, whichever way the call ends.
void InspectorPresenter::refresh() {
  QStringList labels;
  // Built before the torrent is looked up, so the labels exist with nothing selected; without a
  // view model they are in English.
  for (auto priority : allFilePriorities)
    labels.push_back(presenterText(TorrentLabels::priority(priority, viewModel_ ? viewModel_->language() : ZarnLanguage::en)));
  // Compared first because refresh() also runs on each telemetry change, while the labels differ
  // only after a change of language.
  if (labels != priorityLabels_) {
    priorityLabels_ = std::move(labels);
    emit priorityLabelsChanged();
  }
  shown_ = viewModel_ ? viewModel_->transfers()->selectedTorrent() : std::nullopt;
  // With no torrent, every stored map and list is emptied before the signal, so nothing of the
  // previous selection stays on show.
  if (!shown_) {
    overview_.clear();
    filesTab_.clear();
    peersTab_.clear();
    trackersTab_.clear();
    pieceCells_.clear();
    downloadHistory_.clear();
    uploadHistory_.clear();
    clearLists();
    emit shownChanged();
    return;
  }
  // A reference into shown_, which must not be reassigned while the rest of this method runs.
  // viewModel_ needs no check from here on, because shown_ can only have been filled through it.
  const auto& t = *shown_;
  const auto language = viewModel_->language();
  const auto text = [language](std::string_view en, std::string_view tr) { return presenterText(zarnText(en, tr, language)); };

  const auto o = InspectorOverviewLogic::overview(t, language, recheckInFlight_, moveInFlight_);
  overview_ = overviewMap(o);
  // Each metric carries its own id as the row key, apart from the two values that the roles name.
  std::vector<KeyedListModel::Row> metricRows;
  for (const auto& m : o.metrics) metricRows.push_back({m.id, {presenterText(m.label), presenterText(m.value)}});
  metrics_->publish(std::move(metricRows));
  // The states are stored as plain ints, so the numeric order of PieceCellState matters to whoever
  // reads this list.
  pieceCells_.clear();
  pieceCells_.reserve(qsizetype(t.pieceMapCells.size()));
  for (auto cell : t.pieceMapCells) pieceCells_.push_back(static_cast<int>(cell));
  downloadHistory_ = QList<qreal>(t.downloadHistory.begin(), t.downloadHistory.end());
  uploadHistory_ = QList<qreal>(t.uploadHistory.begin(), t.uploadHistory.end());

  const std::string query = inputState_ ? inputState_->fileSearchQuery().toStdString() : std::string();
  const bool remainingOnly = inputState_ && inputState_->showOnlyRemainingFiles();
  const auto f = InspectorFilesLogic::heading(t, query, language);
  // Holds pointers to file states, not copies. publishFiles() reads them during this call and
  // copies what it wants to keep.
  const auto shownFiles = InspectorFilesLogic::shownFiles(t, query, remainingOnly);
  // The empty text asks for a file list as well as no rows, so a magnet link still without
  // metadata does not claim that its files are complete.
  filesTab_ = {{"hasFileList", f.hasFileList},
               {"noFileListText", text("File list appears once Magnet metadata resolves.",
                                       "Magnet metadata indirildikten sonra dosya listesi görünür.")},
               {"showsSearchRow", f.showsSearchRow},
               {"showsClearButton", f.showsClearButton},
               {"searchPlaceholder", presenterText(f.searchPlaceholder)},
               {"downloadAllText", text("Download All", "Tümünü Seç")},
               {"skipAllText", text("Skip All", "Tümünü Atla")},
               {"allSegmentText", presenterText(f.allSegmentText)},
               {"remainingSegmentText", presenterText(f.remainingSegmentText)},
               {"remainingOnly", remainingOnly},
               {"statusStart", presenterColor(TorrentTransferPalette::stops(t.category, t.status).startUI)},
               {"statusColor", presenterColor(TorrentTransferPalette::stops(t.category, t.status).endUI)},
               {"showsEmptyText", f.hasFileList && shownFiles.empty()},
               {"emptyText", text("All selected files are complete!", "Seçili tüm dosyalar tamamlandı!")},
               {"streamTooltip", text("Stream immediately in mpv/VLC while downloading!", "İnerken hemen mpv/VLC'de izle!")},
               {"revealTooltip", text("Reveal file in the file manager", "Dosyayı dosya yöneticisinde göster")},
               {"openTooltip", text("Open completed file", "Tamamlanan dosyayı aç")}};
  // Runs after the filter, so cards are made for listed files only; a file hidden by the search
  // costs nothing here.
  publishFiles(t, shownFiles, language);

  // Only the entry's validity goes into the map; the typed text itself stays in the input state.
  const QString peerEntry = inputState_ ? inputState_->manualPeerEndpoint() : QString();
  peersTab_ = {{"placeholder", text("Add peer (ip:port)…", "Eş ekle (ip:port)…")},
               {"addTooltip", text("Connect directly to peer IP:Port", "Doğrudan IP:Port eşine bağlan")},
               {"addEnabled", canSubmit(peerEntry)},
               {"showsEmptyText", t.peers.empty()},
               {"emptyText", text("No connected peers yet. Announcing to trackers & DHT…",
                                  "Henüz bağlı eş yok. İzleyiciler ve DHT sorgulanıyor…")},
               {"pipelineTooltip", text("BDP-Adaptive Request Pipeline Depth", "BDP Uyarlanabilir İstek Kuyruğu Derinliği")}};
  // Peer rows are built anew each time, with no memo like that of the files.
  std::vector<KeyedListModel::Row> peerRows;
  for (const auto& peer : t.peers) {
    const auto c = InspectorSwarmLogic::peerCard(peer, language);
    peerRows.push_back({c.id,
                        {presenterText(c.address), presenterText(c.host), presenterText(c.flags), presenterText(c.clientName), presenterText(c.percentText), presenterText(c.downloadText),
                         presenterText(c.uploadText), presenterText(c.pipelineText), presenterText(c.banTooltip)}});
  }
  peers_->publish(std::move(peerRows));

  const QString trackerEntry = inputState_ ? inputState_->newTrackerURL() : QString();
  // The settings are an input here, which is why connectViewModel() listens to settingsChanged.
  const auto tr = InspectorSwarmLogic::trackersTab(t, viewModel_->settings(), announcing_, language);
  QVariantList pills;
  for (const auto& pill : tr.pills) pills.push_back(QVariantMap{{"name", presenterText(pill.name)}, {"active", pill.active}});
  trackersTab_ = {{"placeholder", text("Add tracker (udp:// or https://)…", "İzleyici ekle (udp:// veya https://)…")},
                  {"addEnabled", canSubmit(trackerEntry)},
                  {"pills", pills},
                  {"announcing", tr.announcing},
                  {"reannounceLabel", presenterText(tr.reannounceLabel)},
                  {"reannounceEnabled", tr.reannounceEnabled},
                  {"reannounceTooltip", text("Query all trackers, DHT & LSD immediately",
                                             "Tüm izleyicileri, DHT ve LSD'yi hemen sorgula")},
                  {"showsBoost", tr.showsBoost},
                  {"boostEnabled", tr.boostEnabled},
                  {"boostLabel", text("Halvorn Boost", "Halvorn Takviye")},
                  {"boostTooltip", text("Add live public trackers from Halvorn catalog",
                                        "Halvorn kataloğundan güncel açık izleyicileri ekle")},
                  {"showsCopy", tr.showsCopy},
                  {"copyLabel", text("Copy All", "Tümünü Kopyala")},
                  {"showsEmptyText", tr.showsEmptyText},
                  {"emptyText", text("Trackerless torrent — relying on DHT / PEX / LSD.",
                                     "İzleyicisiz torrent — DHT / PEX / LSD kullanılıyor.")},
                  {"removeTooltip", text("Remove tracker", "İzleyiciyi kaldır")}};
  std::vector<KeyedListModel::Row> trackerRows;
  for (const auto& tracker : t.trackers) {
    const auto c = InspectorSwarmLogic::trackerCard(tracker);
    trackerRows.push_back({c.id, {presenterText(c.url), presenterColor(c.dotColor), presenterText(c.countsText), presenterText(c.message)}});
  }
  trackers_->publish(std::move(trackerRows));
  // Sent last, so a handler that reads the maps, the lists or the getters finds them all from the
  // same snapshot.
  emit shownChanged();
}

// Publishes the shown files and makes a new card only where something changed. If one file of 5000
// moves on, 4999 rows reuse their stored values and card() runs once.
void InspectorPresenter::publishFiles(const TorrentSnapshot& torrent, const std::vector<const TorrentFileState*>& shown,
                                      ZarnLanguage language) {
  // What a card depends on besides its file. card() is handed the whole torrent, but a change in
  // any other torrent field does not renew a remembered row; a card that comes to use such a field
  // needs it added here.
  FileRowContext context{torrent.id, language, torrent.category, torrent.status};
  // Memos are keyed by file id alone, and ids repeat from torrent to torrent, so a different
  // context must drop them all.
  if (!(context == fileRowContext_)) {
    fileRowMemos_.clear();
    fileRowContext_ = std::move(context);
  }
  std::vector<KeyedListModel::Row> rows;
  rows.reserve(shown.size());
  for (const auto* file : shown) {
    // Creates an empty memo for an id not met before; the reference is used up before the next
    // lookup.
    auto& memo = fileRowMemos_[file->id];
    // The test for empty values marks a new memo, whose default file could otherwise happen to
    // equal the real one.
    if (memo.values.isEmpty() || !(memo.file == *file)) {
      const auto c = InspectorFilesLogic::card(*file, torrent, language);
      memo.file = *file;
      // Keep this in the order of fileRoles; the list is untyped, so a swap would compile.
      memo.values = {qint64(c.id), presenterText(c.path), presenterText(c.symbol), presenterColor(c.symbolColor),
                     presenterColor(c.textColor), presenterText(c.percentText), presenterText(c.sizeText),
                     presenterText(c.stateText), presenterColor(c.stateColor), c.stateMonospaced, c.skipped,
                     c.fraction, c.showsStream, c.showsReveal, c.showsOpen, c.priority};
    }
    // The row gets its own copy of the values, so the pruning below can move memos about freely.
    rows.push_back({std::to_string(file->id), memo.values});
  }
  // Files gone from the torrent (a new snapshot of it may list fewer) are forgotten.
  if (fileRowMemos_.size() > torrent.files.size()) {
    // A stale memo may stay while the map is no larger than the file list. It does no harm, as a
    // memo is compared with its file before use. With 10 files listed and 12 memos, at least two
    // are stale, and the map is rebuilt from the ids still present.
    std::unordered_map<std::int64_t, FileRowMemo> kept;
    for (const auto& file : torrent.files)
      if (auto found = fileRowMemos_.find(file.id); found != fileRowMemos_.end()) kept.insert(std::move(*found));
    fileRowMemos_ = std::move(kept);
  }
  files_->publish(std::move(rows));
}

// These getters give an empty string when no torrent is shown.
QString InspectorPresenter::torrentID() const { return shown_ ? presenterText(shown_->id) : QString(); }
QString InspectorPresenter::name() const { return shown_ ? presenterText(shown_->name) : QString(); }
QString InspectorPresenter::shortHash() const { return shown_ ? presenterText(inspectorShortHash(shown_->infoHashHex)) : QString(); }

// Both are checked because shown_ is a copy that can outlast the view model for a moment: after
// setViewModel(nullptr) it stays until refresh() clears it, while the language is already out of
// reach.
QString InspectorPresenter::statusLabel() const {
  return shown_ && viewModel_ ? presenterText(TorrentLabels::status(shown_->status, viewModel_->language())) : QString();
}

// Needed exactly when there is no torrent, perhaps no view model either, hence the fallback to
// English.
QString InspectorPresenter::emptyText() const {
  const auto language = viewModel_ ? viewModel_->language() : ZarnLanguage::en;
  return presenterText(zarnText("Select a torrent to inspect piece map, files, peers, and trackers.",
                     "Parça haritası, dosyalar, eşler ve izleyicileri incelemek için bir torrent seçin.", language));
}

// The order of the titles is the order of the tabs. They are made on each call in the current
// language and are not stored.
QStringList InspectorPresenter::tabTitles() const {
  const auto language = viewModel_ ? viewModel_->language() : ZarnLanguage::en;
  return {presenterText(zarnText("Overview", "Özet", language)), presenterText(zarnText("Files", "Dosyalar", language)),
          presenterText(zarnText("Peers", "Eşler", language)), presenterText(zarnText("Trackers", "İzleyiciler", language))};
}

double InspectorPresenter::progressFillWidth(double width, double progress) const {
  return InspectorOverviewLogic::progressFillWidth(width, progress);
}

// Takes the file from shown_ by id, not by its row, since search and filter shift the rows. With
// ids 0, 1 and 5, id 1 is found at index 1, while id 5 lies past the three entries and is found by
// the walk. An unknown id gives 0.
double InspectorPresenter::fileFillWidth(qint64 fileID, double width) const {
  if (!shown_) return 0;
  const auto& files = shown_->files;
  // Files are listed by id: look there first, so each card's bar costs no walk of the list.
  if (fileID >= 0 && static_cast<std::size_t>(fileID) < files.size() && files[static_cast<std::size_t>(fileID)].id == fileID)
    return InspectorFilesLogic::fillWidth(files[static_cast<std::size_t>(fileID)], width);
  for (const auto& file : files)
    if (file.id == fileID) return InspectorFilesLogic::fillWidth(file, width);
  return 0;
}

// Works out both limits after one of them is chosen and returns them together; it applies nothing
// itself. Without a torrent the map is empty.
QVariantMap InspectorPresenter::limitsAfterChoosing(bool download, qint64 bytesPerSec) const {
  if (!shown_) return {};
  const auto limits = InspectorOverviewLogic::limitsAfterChoosing(
      *shown_, download ? InspectorLimitDirection::download : InspectorLimitDirection::upload, bytesPerSec);
  // A limit that is not set becomes an invalid QVariant, which keeps it distinct from a limit of
  // 0.
  const auto value = [](const std::optional<std::int64_t>& v) { return v ? QVariant(qint64(*v)) : QVariant(); };
  return {{"download", value(limits.downloadBytesPerSec)}, {"upload", value(limits.uploadBytesPerSec)}};
}

// fromLocalFile treats the text as a path, so a folder name with "#" or "?" in it stays whole,
// where parsing it as a URL would cut it.
QUrl InspectorPresenter::downloadsFolder() const {
  return QUrl::fromLocalFile(QString::fromStdString(paths::downloadsDirectory().string()));
}

// refresh() uses this same test for both add buttons, so a button and a direct call judge an entry
// alike.
bool InspectorPresenter::canSubmit(const QString& text) const {
  return InspectorSwarmLogic::canSubmitEntry(text.toStdString());
}

}  // namespace zarn
