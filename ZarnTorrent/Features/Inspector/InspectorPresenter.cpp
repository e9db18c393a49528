/*
 * Turns the selected torrent's snapshot into Qt values and keyed row lists that QML can bind to.
 * Signals from the view model and the input state, and the in-flight setters, lead to refresh(),
 * which copies the selected torrent into shown_, rebuilds the tab values, publishes the rows and
 * emits shownChanged last. Action banners take a shorter path through publishFeedback(), so a
 * banner change leaves the tabs alone. The getters and invokables read what the last refresh()
 * left behind. Until a view model is set there is no torrent, and the labels fall back to English.
 */
#include "ZarnTorrent/Features/Inspector/InspectorPresenter.h"

#include "ZarnKit/Foundation/Paths.h"
#include "ZarnKit/Localization/ZarnText.h"
#include "ZarnKitUI/Models/KeyedListModel.h"
#include "ZarnTorrent/Common/TorrentTransferPalette.h"
#include "ZarnTorrent/Features/Inspector/InspectorFilesLogic.h"
#include "ZarnTorrent/Features/Inspector/InspectorInputState.h"
#include "ZarnTorrent/Features/Inspector/InspectorOverviewLogic.h"
#include "ZarnTorrent/Features/Inspector/InspectorSwarmLogic.h"
#include "ZarnTorrent/Common/TorrentCommands.h"
#include "ZarnTorrent/Features/Inspector/TorrentInspectorActions.h"
#include "ZarnTorrent/Common/QtThreadCheck.h"
#include "ZarnTorrent/Common/TorrentLabels.h"
#include "ZarnTorrent/Common/TorrentTransferList.h"
#include "ZarnTorrent/Common/TorrentViewModel.h"

namespace zarn {
namespace {

QString presenterText(const std::string& text) { return QString::fromStdString(text); }
// QColor::fromRgbF takes channels as fractions, so 0.5 is half intensity, not a value out of 255.
QColor presenterColor(const ZarnColor& c) { return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.opacity)); }

// The keys "text" and "value" are a contract with the picker that reads these maps; renaming one
// here breaks it without a compile error. The order is kept, because downloadPresetIndex and
// uploadPresetIndex travel beside these lists as positions.
QVariantList presetList(const std::vector<InspectorSpeedPreset>& presets) {
  QVariantList out;
  for (const auto& p : presets) out.push_back(QVariantMap{{"text", presenterText(p.text)}, {"value", qint64(p.bytesPerSec)}});
  return out;
}

// Copies field by field, so a field added to InspectorOverview stays at its default in the view
// until it gets a line here. The metrics are left out on purpose of this value: refresh()
// publishes them as a keyed list.
InspectorOverviewValue overviewValue(const InspectorOverview& o) {
  InspectorOverviewValue v;
  for (const auto& chip : o.chips)
    v.chips.push_back({presenterText(chip.label), presenterText(chip.value), presenterColor(chip.tint)});
  v.progressTitle = presenterText(o.progressTitle);
  v.progress = o.progress;
  v.percentText = presenterText(o.percentText);
  // The optional text is split into a flag and a string for the two properties: no share gives
  // false and an empty string, while a present but empty text still gives true.
  v.showsRemainingShare = o.remainingShareText.has_value();
  v.remainingShareText = presenterText(o.remainingShareText.value_or(""));
  v.barStart = presenterColor(o.barStart);
  v.barEnd = presenterColor(o.barEnd);
  v.throughputTitle = presenterText(o.throughputTitle);
  v.downloadRateText = presenterText(o.downloadRateText);
  v.uploadRateText = presenterText(o.uploadRateText);
  v.showsPieceMap = o.showsPieceMap;
  v.pieceMapTitle = presenterText(o.pieceMapTitle);
  v.pieceCounterText = presenterText(o.pieceCounterText);
  v.limitsTitle = presenterText(o.limitsTitle);
  v.downloadLimitLabel = presenterText(o.downloadLimitLabel);
  v.uploadLimitLabel = presenterText(o.uploadLimitLabel);
  v.downloadPresets = presetList(o.downloadPresets);
  v.uploadPresets = presetList(o.uploadPresets);
  v.downloadPresetIndex = o.downloadPresetIndex;
  v.uploadPresetIndex = o.uploadPresetIndex;
  v.sequentialLabel = presenterText(o.sequentialLabel);
  v.isSequential = o.isSequential;
  v.magnetLabel = presenterText(o.magnetLabel);
  v.exportLabel = presenterText(o.exportLabel);
  v.exportTooltip = presenterText(o.exportTooltip);
  v.exportEnabled = o.exportEnabled;
  v.recheckBusy = o.recheckBusy;
  v.recheckEnabled = o.recheckEnabled;
  v.recheckLabel = presenterText(o.recheckLabel);
  v.moveBusy = o.moveBusy;
  v.moveEnabled = o.moveEnabled;
  v.moveLabel = presenterText(o.moveLabel);
  return v;
}

}  // namespace

// The names are what QML delegates bind to, and the numbers are the ones data() switches on. A new
// role has to be added to the enum, here and in data().
QHash<int, QByteArray> InspectorMetricLine::roleNames() {
  return {{Label, "label"}, {Value, "value"}};
}

// A role outside the enum gives an invalid QVariant, which QML reads as undefined.
QVariant InspectorMetricLine::data(int role) const {
  switch (role) {
    case Label: return label;
    case Value: return value;
    default: return {};
  }
}

// Without an entry here a role cannot be reached by name from a delegate, even when data() answers
// it.
QHash<int, QByteArray> InspectorFileRow::roleNames() {
  return {{FileID, "fileID"},
          {Path, "path"},
          {Symbol, "symbol"},
          {SymbolColor, "symbolColor"},
          {TextColor, "textColor"},
          {PercentText, "percentText"},
          {SizeText, "sizeText"},
          {StateText, "stateText"},
          {StateColor, "stateColor"},
          {StateMonospaced, "stateMonospaced"},
          {Skipped, "skipped"},
          {Fraction, "fraction"},
          {ShowsStream, "showsStream"},
          {ShowsReveal, "showsReveal"},
          {ShowsOpen, "showsOpen"},
          {Priority, "priority"}};
}

// The row keeps the card in its core types and converts a field only when a view asks for it. The
// other rows hold ready QStrings; here a publish that reuses a remembered row converts nothing.
QVariant InspectorFileRow::data(int role) const {
  switch (role) {
    // The numeric id is what a delegate passes back to fileFillWidth(). The row's own string id is
    // the list key and has no role.
    case FileID: return qint64(card.id);
    case Path: return presenterText(card.path);
    case Symbol: return presenterText(card.symbol);
    case SymbolColor: return presenterColor(card.symbolColor);
    case TextColor: return presenterColor(card.textColor);
    case PercentText: return presenterText(card.percentText);
    case SizeText: return presenterText(card.sizeText);
    case StateText: return presenterText(card.stateText);
    case StateColor: return presenterColor(card.stateColor);
    case StateMonospaced: return card.stateMonospaced;
    case Skipped: return card.skipped;
    case Fraction: return card.fraction;
    case ShowsStream: return card.showsStream;
    case ShowsReveal: return card.showsReveal;
    case ShowsOpen: return card.showsOpen;
    case Priority: return card.priority;
    default: return {};
  }
}

QHash<int, QByteArray> InspectorPeerRow::roleNames() {
  return {{Address, "address"},
          {Host, "host"},
          {Flags, "flags"},
          {ClientName, "clientName"},
          {PercentText, "percentText"},
          {DownloadText, "downloadText"},
          {UploadText, "uploadText"},
          {PipelineText, "pipelineText"},
          {BanTooltip, "banTooltip"}};
}

// The row's id serves as the list key only and is not among the roles; delegates get the address
// and host instead.
QVariant InspectorPeerRow::data(int role) const {
  switch (role) {
    case Address: return address;
    case Host: return host;
    case Flags: return flags;
    case ClientName: return clientName;
    case PercentText: return percentText;
    case DownloadText: return downloadText;
    case UploadText: return uploadText;
    case PipelineText: return pipelineText;
    case BanTooltip: return banTooltip;
    default: return {};
  }
}

QHash<int, QByteArray> InspectorTrackerRow::roleNames() {
  return {{Url, "url"}, {DotColor, "dotColor"}, {CountsText, "countsText"}, {Message, "message"}};
}

QVariant InspectorTrackerRow::data(int role) const {
  switch (role) {
    case Url: return url;
    case DotColor: return dotColor;
    case CountsText: return countsText;
    case Message: return message;
    default: return {};
  }
}

// The lists are made once and stay for the presenter's life. Their properties are CONSTANT, so
// views keep these pointers and updates must replace the rows, never the list objects.
InspectorPresenter::InspectorPresenter(QObject* parent)
    : QObject(parent),
      metrics_(new KeyedRows<InspectorMetricLine>(this)),
      files_(new KeyedRows<InspectorFileRow>(this)),
      peers_(new KeyedRows<InspectorPeerRow>(this)),
      trackers_(new KeyedRows<InspectorTrackerRow>(this)) {}

InspectorPresenter::~InspectorPresenter() = default;

TorrentViewModel* InspectorPresenter::viewModel() const { return viewModel_; }

InspectorInputState* InspectorPresenter::inputState() const { return inputState_; }

// Because the view model is taken only once, connectViewModel() can connect without first
// disconnecting an earlier one. The connections are in place before the first refresh().
void InspectorPresenter::setViewModel(TorrentViewModel* viewModel) {
  if (!setOnce(this, viewModel_, viewModel, "InspectorPresenter.viewModel")) return;
  connectViewModel();
  emit viewModelChanged();
  refresh();
}

// Unlike the view model, the input state may be swapped or set to null. The member is assigned
// before connectInputState(), which reads it to know what to connect to.
void InspectorPresenter::setInputState(InspectorInputState* state) {
  if (inputState_ == state) return;
  inputState_ = state;
  connectInputState();
  emit inputStateChanged();
  refresh();
}

// The flag is an input to the overview's recheck button, so a change needs a full refresh() and
// not just its own signal. The equality check keeps a repeated write from rebuilding everything.
void InspectorPresenter::setRecheckInFlight(bool value) {
  if (recheckInFlight_ == value) return;
  recheckInFlight_ = value;
  emit inputsChanged();
  refresh();
}

void InspectorPresenter::setMoveInFlight(bool value) {
  if (moveInFlight_ == value) return;
  moveInFlight_ = value;
  emit inputsChanged();
  refresh();
}

// This flag feeds the Trackers tab through InspectorSwarmLogic::trackersTab(), while the recheck
// and move flags feed the overview.
void InspectorPresenter::setAnnouncing(bool value) {
  if (announcing_ == value) return;
  announcing_ = value;
  emit inputsChanged();
  refresh();
}

// Every signal can share one slot because refresh() reads all its state afresh and needs no word
// of what changed. Passing this as the context object lets Qt drop the connections when the
// presenter is destroyed.
void InspectorPresenter::connectViewModel() {
  auto* vm = viewModel_.data();
  auto* list = vm->transfers();
  const auto again = [this] { refresh(); };
  // The braced list deduces a single element type, so each signal in it must have the same
  // signature. One with other parameters needs its own connect call.
  for (auto signal :
       {&TorrentViewModel::telemetryChanged, &TorrentViewModel::languageChanged, &TorrentViewModel::settingsChanged})
    connect(vm, signal, this, again);
  for (auto signal : {&TorrentTransferList::selectionChanged, &TorrentTransferList::selectedTorrentIDChanged,
                      &TorrentTransferList::selectedFilterChanged, &TorrentTransferList::selectedCategoryChanged,
                      &TorrentTransferList::searchQueryChanged})
    connect(list, signal, this, again);
  // Feedback skips refresh(): a new banner has no effect on the tabs or rows, so they are not
  // rebuilt for it.
  connect(vm->commands(), &TorrentCommands::feedbackChanged, this, &InspectorPresenter::publishFeedback);
}

// Gives null before the view model is set and again after it is destroyed, since the QPointer
// clears itself.
TorrentInspectorActions* InspectorPresenter::actions() const {
  return viewModel_ ? viewModel_->feature<TorrentInspectorActions>() : nullptr;
}

// Reads the three banners for the shown torrent and remembers whose they are. refresh() compares
// that id to see whether the selection has moved to another torrent.
void InspectorPresenter::publishFeedback() {
  const auto* commands = viewModel_ ? viewModel_->commands() : nullptr;
  feedbackTorrentID_ = shown_ ? shown_->id : std::string();
  // Takes a pointer to one of the lookup methods, so the three banners share the same rule: with
  // no commands or no torrent, toValue() gets nullopt rather than a lookup with an empty id.
  const auto of = [&](auto feedbackFor) {
    return ActionFeedbackKinds::toValue(commands && shown_ ? (commands->*feedbackFor)(feedbackTorrentID_)
                                                           : std::nullopt);
  };
  recheckFeedback_ = of(&TorrentCommands::recheckFeedbackFor);
  moveFeedback_ = of(&TorrentCommands::storageMoveFeedbackFor);
  reannounceFeedback_ = of(&TorrentCommands::reannounceFeedbackFor);
  emit feedbackChanged();
}

void InspectorPresenter::connectInputState() {
  // Drops the old state's connections first. Otherwise an input state that was replaced but is
  // still alive would go on triggering refresh().
  for (const auto& c : inputConnections_) disconnect(c);
  inputConnections_.clear();
  if (!inputState_) return;
  const auto again = [this] { refresh(); };
  // The connections are stored so that the next swap can undo them. A further signal belongs in
  // this list too, or it would outlive the swap.
  inputConnections_ = {
      connect(inputState_.data(), &InspectorInputState::fileSearchQueryChanged, this, again),
      connect(inputState_.data(), &InspectorInputState::showOnlyRemainingFilesChanged, this, again),
      connect(inputState_.data(), &InspectorInputState::manualPeerEndpointChanged, this, again),
      connect(inputState_.data(), &InspectorInputState::newTrackerURLChanged, this, again),
  };
}

void InspectorPresenter::clearLists() {
  metrics_->publish({});
  files_->publish({});
  // The memos hold a full copy of each file and are keyed by file id alone, so they are dropped
  // together with the context that says which torrent they belong to.
  fileRowMemos_.clear();
  fileRowContext_ = {};
  peers_->publish({});
  trackers_->publish({});
}

// Recomputes everything from the view model and the inputs. The order matters: shown_ is replaced
// first, because feedback, tabs and rows are derived from it, and shownChanged comes last, so its
// handlers find all the values already updated.
void InspectorPresenter::refresh() {
  // Built before the torrent is looked up, so a language change reaches the labels even when
  // nothing is selected.
  QStringList labels;
  for (auto priority : allFilePriorities)
    labels.push_back(presenterText(TorrentLabels::priority(priority, viewModel_ ? viewModel_->language() : ZarnLanguage::en)));
  // Telemetry brings refresh() here often, while the labels change only with the language. The
  // comparison spares the file cards' menus a rebuild on each pass.
  if (labels != priorityLabels_) {
    priorityLabels_ = std::move(labels);
    emit priorityLabelsChanged();
  }
  shown_ = viewModel_ ? viewModel_->transfers()->selectedTorrent() : std::nullopt;
  // Covers a change of selection only. Moving from torrent "a" to "b" finds "b" != "a" and fetches
  // new banners; a refresh of the same torrent skips this, as feedbackChanged already reports its
  // news. With no torrent before or after, both sides are empty and nothing is sent.
  if ((shown_ ? shown_->id : std::string()) != feedbackTorrentID_) publishFeedback();
  // Resets all that was derived from the last torrent, so none of its texts, charts or rows stay
  // visible, and still emits shownChanged so that emptyText and tabTitles follow the language.
  if (!shown_) {
    overview_ = {};
    filesTab_ = {};
    peersTab_ = {};
    trackersTab_ = {};
    pieceCells_.clear();
    downloadHistory_.clear();
    uploadHistory_.clear();
    clearLists();
    emit shownChanged();
    return;
  }
  // A reference into shown_, not a copy, so shown_ must not be reassigned while the rest of this
  // method runs.
  const auto& t = *shown_;
  // Needs no null check: shown_ has a value here only if the view model was there to supply it.
  const auto language = viewModel_->language();
  const auto text = [language](std::string_view en, std::string_view tr) { return presenterText(zarnText(en, tr, language)); };

  const auto o = InspectorOverviewLogic::overview(t, language, recheckInFlight_, moveInFlight_);
  overview_ = overviewValue(o);
  std::vector<InspectorMetricLine> metricRows;
  // Filled by position as id, label, value; label and value are both QStrings, so swapping them
  // would still compile.
  for (const auto& m : o.metrics) metricRows.push_back({m.id, presenterText(m.label), presenterText(m.value)});
  metrics_->publish(std::move(metricRows));
  pieceCells_.clear();
  pieceCells_.reserve(qsizetype(t.pieceMapCells.size()));
  for (auto cell : t.pieceMapCells) pieceCells_.push_back(static_cast<int>(cell));
  // The charted samples are held in a local because both iterators must come from the same
  // container; calling chartedHistory() twice would give two.
  const auto charted = [](const std::vector<double>& history) {
    const auto samples = TorrentSnapshot::chartedHistory(history);
    return QList<qreal>(samples.begin(), samples.end());
  };
  downloadHistory_ = charted(t.extras().downloadHistory);
  uploadHistory_ = charted(t.extras().uploadHistory);

  // Without an input state the tab shows the unfiltered list. The same query goes to heading() and
  // shownFiles(), which keeps the heading in step with the rows.
  const std::string query = inputState_ ? inputState_->fileSearchQuery().toStdString() : std::string();
  const bool remainingOnly = inputState_ && inputState_->showOnlyRemainingFiles();
  const auto f = InspectorFilesLogic::heading(t, query, language);
  const auto shownFiles = InspectorFilesLogic::shownFiles(t, query, remainingOnly);
  // Starts from defaults, so nothing from the previous torrent survives in a field that is not set
  // below.
  filesTab_ = {};
  filesTab_.hasFileList = f.hasFileList;
  filesTab_.noFileListText = text("File list appears once Magnet metadata resolves.",
                                  "Magnet metadata indirildikten sonra dosya listesi görünür.");
  filesTab_.showsSearchRow = f.showsSearchRow;
  filesTab_.showsClearButton = f.showsClearButton;
  filesTab_.searchPlaceholder = presenterText(f.searchPlaceholder);
  filesTab_.downloadAllText = text("Download All", "Tümünü Seç");
  filesTab_.skipAllText = text("Skip All", "Tümünü Atla");
  filesTab_.allSegmentText = presenterText(f.allSegmentText);
  filesTab_.remainingSegmentText = presenterText(f.remainingSegmentText);
  filesTab_.remainingOnly = remainingOnly;
  filesTab_.statusStart = presenterColor(TorrentTransferPalette::stops(t.category, t.status).startUI);
  filesTab_.statusColor = presenterColor(TorrentTransferPalette::stops(t.category, t.status).endUI);
  // Separates two kinds of empty. With five files and none left after filtering, hasFileList is
  // true and this text shows; before the metadata arrives hasFileList is false and noFileListText
  // is the one that applies.
  filesTab_.showsEmptyText = f.hasFileList && shownFiles.empty();
  filesTab_.emptyText = text("All selected files are complete!", "Seçili tüm dosyalar tamamlandı!");
  filesTab_.streamTooltip = text("Stream immediately in mpv/VLC while downloading!", "İnerken hemen mpv/VLC'de izle!");
  filesTab_.revealTooltip = text("Reveal file in the file manager", "Dosyayı dosya yöneticisinde göster");
  filesTab_.openTooltip = text("Open completed file", "Tamamlanan dosyayı aç");
  publishFiles(t, shownFiles, language);

  const QString peerEntry = inputState_ ? inputState_->manualPeerEndpoint() : QString();
  peersTab_ = {};
  peersTab_.placeholder = text("Add peer (ip:port)…", "Eş ekle (ip:port)…");
  peersTab_.addTooltip = text("Connect directly to peer IP:Port", "Doğrudan IP:Port eşine bağlan");
  // Typing in the field reaches this line through manualPeerEndpointChanged, which is how the add
  // button follows the entry.
  peersTab_.addEnabled = canSubmit(peerEntry);
  peersTab_.showsEmptyText = t.extras().peers.empty();
  peersTab_.emptyText = text("No connected peers yet. Announcing to trackers & DHT…",
                             "Henüz bağlı eş yok. İzleyiciler ve DHT sorgulanıyor…");
  peersTab_.pipelineTooltip = text("BDP-Adaptive Request Pipeline Depth", "BDP Uyarlanabilir İstek Kuyruğu Derinliği");
  std::vector<InspectorPeerRow> peerRows;
  for (const auto& peer : t.extras().peers) {
    const auto c = InspectorSwarmLogic::peerCard(peer, language);
    // Filled by position, and all members after the id are QStrings. The order must match
    // InspectorPeerRow exactly, since a swapped pair would compile and show the wrong text.
    peerRows.push_back({c.id, presenterText(c.address), presenterText(c.host), presenterText(c.flags),
                        presenterText(c.clientName), presenterText(c.percentText), presenterText(c.downloadText),
                        presenterText(c.uploadText), presenterText(c.pipelineText), presenterText(c.banTooltip)});
  }
  peers_->publish(std::move(peerRows));

  const QString trackerEntry = inputState_ ? inputState_->newTrackerURL() : QString();
  // Takes the settings as well as the torrent, which is why settingsChanged is among the signals
  // that trigger a refresh.
  const auto tr = InspectorSwarmLogic::trackersTab(t, viewModel_->settings(), announcing_, language);
  trackersTab_ = {};
  trackersTab_.placeholder = text("Add tracker (udp:// or https://)…", "İzleyici ekle (udp:// veya https://)…");
  trackersTab_.addEnabled = canSubmit(trackerEntry);
  for (const auto& pill : tr.pills) trackersTab_.pills.push_back({presenterText(pill.name), pill.active});
  trackersTab_.announcing = tr.announcing;
  trackersTab_.reannounceLabel = presenterText(tr.reannounceLabel);
  trackersTab_.reannounceEnabled = tr.reannounceEnabled;
  trackersTab_.reannounceTooltip =
      text("Query all trackers, DHT & LSD immediately", "Tüm izleyicileri, DHT ve LSD'yi hemen sorgula");
  trackersTab_.showsBoost = tr.showsBoost;
  trackersTab_.boostEnabled = tr.boostEnabled;
  trackersTab_.boostLabel = text("Halvorn Boost", "Halvorn Takviye");
  trackersTab_.boostTooltip =
      text("Add live public trackers from Halvorn catalog", "Halvorn kataloğundan güncel açık izleyicileri ekle");
  trackersTab_.showsCopy = tr.showsCopy;
  trackersTab_.copyLabel = text("Copy All", "Tümünü Kopyala");
  trackersTab_.showsEmptyText = tr.showsEmptyText;
  trackersTab_.emptyText =
      text("Trackerless torrent — relying on DHT / PEX / LSD.", "İzleyicisiz torrent — DHT / PEX / LSD kullanılıyor.");
  trackersTab_.removeTooltip = text("Remove tracker", "İzleyiciyi kaldır");
  std::vector<InspectorTrackerRow> trackerRows;
  for (const auto& tracker : t.trackers) {
    const auto c = InspectorSwarmLogic::trackerCard(tracker);
    // Positional again: id, url, dot colour, counts, message, in the order InspectorTrackerRow
    // declares them.
    trackerRows.push_back(
        {c.id, presenterText(c.url), presenterColor(c.dotColor), presenterText(c.countsText), presenterText(c.message)});
  }
  trackers_->publish(std::move(trackerRows));
  emit shownChanged();
}

// Builds the file rows, formatting a card only where the file or its surroundings changed. If 3 of
// 1,000 shown files moved on since the last publish, card() runs 3 times and the other 997 rows
// come from the memos.
void InspectorPresenter::publishFiles(const TorrentSnapshot& torrent, const std::vector<const TorrentFileState*>& shown,
                                      ZarnLanguage language) {
  // Holds what a card depends on besides its own file. card() receives the whole torrent, so if it
  // comes to use another torrent field, that field has to be added here, or remembered rows would
  // go stale.
  FileRowContext context{torrent.id, language, torrent.category, torrent.status};
  if (!(context == fileRowContext_)) {
    fileRowMemos_.clear();
    fileRowContext_ = std::move(context);
  }
  std::vector<InspectorFileRow> rows;
  rows.reserve(shown.size());
  for (const auto* file : shown) {
    // operator[] creates an empty memo for an id not seen before; its missing row sends it through
    // the formatting below.
    auto& memo = fileRowMemos_[file->id];
    // The row is tested first because a new memo holds a default file, which says nothing about
    // whether a row was ever made.
    if (!memo.row || !(memo.file == *file)) {
      memo.file = *file;
      // The list key is the file id as a string, so a row keeps its identity when filtering or
      // searching moves it.
      memo.row = InspectorFileRow{std::to_string(file->id), InspectorFilesLogic::card(*file, torrent, language)};
    }
    rows.push_back(*memo.row);
  }
  // Files gone from the torrent (a new snapshot of it may list fewer) are forgotten.
  if (fileRowMemos_.size() > torrent.files.size()) {
    // Walks the torrent's files and not the shown ones, so files hidden by a filter keep their
    // memos and need no formatting when they return. With 10 memos and 8 files, at most 8 are
    // kept. The count is the trigger, so after each call the map is no larger than the file list.
    std::unordered_map<std::int64_t, FileRowMemo> kept;
    for (const auto& file : torrent.files)
      if (auto found = fileRowMemos_.find(file.id); found != fileRowMemos_.end()) kept.insert(std::move(*found));
    fileRowMemos_ = std::move(kept);
  }
  files_->publish(std::move(rows));
}

// These header texts are empty strings when no torrent is shown, so bindings need no check of
// their own.
QString InspectorPresenter::torrentID() const { return shown_ ? presenterText(shown_->id) : QString(); }
QString InspectorPresenter::name() const { return shown_ ? presenterText(shown_->name) : QString(); }
QString InspectorPresenter::shortHash() const { return shown_ ? presenterText(inspectorShortHash(shown_->infoHashHex)) : QString(); }

// Checks the view model as well, because shown_ is a copy and can outlast it, while the language
// is read live.
QString InspectorPresenter::statusLabel() const {
  return shown_ && viewModel_ ? presenterText(TorrentLabels::status(shown_->status, viewModel_->language())) : QString();
}

QString InspectorPresenter::emptyText() const {
  const auto language = viewModel_ ? viewModel_->language() : ZarnLanguage::en;
  return presenterText(zarnText("Select a torrent to inspect piece map, files, peers, and trackers.",
                     "Parça haritası, dosyalar, eşler ve izleyicileri incelemek için bir torrent seçin.", language));
}

// The order is the tab order: Overview, Files, Peers, Trackers. The titles are notified by
// shownChanged, which refresh() emits with or without a torrent, so they follow a language change.
QStringList InspectorPresenter::tabTitles() const {
  const auto language = viewModel_ ? viewModel_->language() : ZarnLanguage::en;
  return {presenterText(zarnText("Overview", "Özet", language)), presenterText(zarnText("Files", "Dosyalar", language)),
          presenterText(zarnText("Peers", "Eşler", language)), presenterText(zarnText("Trackers", "İzleyiciler", language))};
}

double InspectorPresenter::progressFillWidth(double width, double progress) const {
  return InspectorOverviewLogic::progressFillWidth(width, progress);
}

double InspectorPresenter::fileFillWidth(qint64 fileID, double width) const {
  if (!shown_) return 0;
  const auto& files = shown_->files;
  // Files are listed by id: look there first, so each card's bar costs no walk of the list.
  if (fileID >= 0 && static_cast<std::size_t>(fileID) < files.size() && files[static_cast<std::size_t>(fileID)].id == fileID)
    return InspectorFilesLogic::fillWidth(files[static_cast<std::size_t>(fileID)], width);
  // Reached when an id is not its file's position. With id 7 stored at index 2, files[7] is out of
  // range or another file, so the list is searched. An id that is not found gives a width of 0.
  for (const auto& file : files)
    if (file.id == fileID) return InspectorFilesLogic::fillWidth(file, width);
  return 0;
}

// Starts from the shown torrent's current limits, so the direction not chosen can be passed on.
// With no torrent the map is empty and has neither key.
QVariantMap InspectorPresenter::limitsAfterChoosing(bool download, qint64 bytesPerSec) const {
  if (!shown_) return {};
  const auto limits = InspectorOverviewLogic::limitsAfterChoosing(
      *shown_, download ? InspectorLimitDirection::download : InspectorLimitDirection::upload, bytesPerSec);
  // An empty optional becomes an invalid QVariant, which QML sees as undefined, so unlimited stays
  // distinct from a rate of 0. The qint64 cast gives QVariant a type it can hold where
  // std::int64_t is a plain long.
  const auto value = [](const std::optional<std::int64_t>& v) { return v ? QVariant(qint64(*v)) : QVariant(); };
  return {{"download", value(limits.downloadBytesPerSec)}, {"upload", value(limits.uploadBytesPerSec)}};
}

QUrl InspectorPresenter::downloadsFolder() const {
  return QUrl::fromLocalFile(QString::fromStdString(paths::downloadsDirectory().string()));
}

// refresh() uses this same check for both addEnabled values, so a view that calls it before
// submitting agrees with the state of the button.
bool InspectorPresenter::canSubmit(const QString& text) const {
  return InspectorSwarmLogic::canSubmitEntry(text.toStdString());
}

}  // namespace zarn
