/*
 * Feeds the Discover page from the view model. Signals from the view model and its search model
 * are gathered into one queued rebuild, which reads the current records, lets DiscoverPageLogic
 * decide what to show, and converts the answers into Qt strings, colours and keyed rows. The
 * page's actions go the other way: they call the search, transfer or intake objects and leave the
 * display to be updated by the signals that follow. setViewModel has to come first; until then the
 * lists are empty, the labels are English and the actions do nothing.
 */
#include "ZarnTorrent/Features/Discover/DiscoverPagePresenter.h"

#include <QUrl>

#include <algorithm>
#include <set>

#include "ZarnKitUI/Models/KeyedListModel.h"
#include "ZarnTorrent/Common/ActionModelValues.h"
#include "ZarnTorrent/Features/Discover/DiscoverPageLogic.h"
#include "ZarnTorrent/Common/QtThreadCheck.h"
#include "ZarnTorrent/Common/SearchActionLogic.h"
#include "ZarnTorrent/Common/TorrentIntake.h"
#include "ZarnTorrent/Common/TorrentSearchModel.h"
#include "ZarnTorrent/Common/TorrentTransferList.h"
#include "ZarnTorrent/Common/TorrentViewModel.h"
#include "ZarnTorrent/Common/WorkspaceColor.h"
#include "ZarnTorrentCore/Plugins/ExternalPluginManifest.h"

namespace zarn {
namespace {

namespace D = DiscoverPageLogic;
using ActionModelValues::text;

// A missing value becomes an empty string, since the row fields and header properties have no
// other way to say "nothing". The page therefore tests for emptiness.
QString optionalText(const std::optional<std::string>& value) {
  return value ? text(*value) : QString();
}

}  // namespace

// The names a QML delegate uses to reach the fields. The key id has no role of its own in any of
// the three row types.
QHash<int, QByteArray> DiscoverHistoryChip::roleNames() {
  return {{Query, "query"}};
}

// An unknown role yields an invalid QVariant, the usual model answer for data that does not exist.
QVariant DiscoverHistoryChip::data(int role) const {
  switch (role) {
    case Query: return query;
    default: return {};
  }
}

// Must stay in step with the Role enum and with data(): a role missing here cannot be reached by
// name from a delegate, and one missing there reads as undefined.
QHash<int, QByteArray> DiscoverProviderChip::roleNames() {
  return {{Name, "name"},
          {IsPluginEngine, "isPluginEngine"},
          {IsEnabled, "isEnabled"},
          {IsCustom, "isCustom"},
          {Searching, "searching"},
          {DotColor, "dotColor"},
          {PhaseText, "phaseText"},
          {PhaseFailed, "phaseFailed"},
          {HelpText, "helpText"}};
}

QVariant DiscoverProviderChip::data(int role) const {
  switch (role) {
    case Name: return name;
    case IsPluginEngine: return isPluginEngine;
    case IsEnabled: return isEnabled;
    case IsCustom: return isCustom;
    case Searching: return searching;
    case DotColor: return dotColor;
    case PhaseText: return phaseText;
    case PhaseFailed: return phaseFailed;
    case HelpText: return helpText;
    default: return {};
  }
}

QHash<int, QByteArray> DiscoverResultCard::roleNames() {
  return {{Title, "title"},
          {CategorySymbol, "categorySymbol"},
          {Badges, "badges"},
          {Source, "source"},
          {SizeText, "sizeText"},
          {SeedersText, "seedersText"},
          {SeedersColor, "seedersColor"},
          {LeechersText, "leechersText"},
          {PublishedText, "publishedText"},
          {LinkKindText, "linkKindText"},
          {ShowsOptions, "showsOptions"},
          {ShowsStream, "showsStream"},
          {Queued, "queued"},
          {QueueText, "queueText"},
          {QueueSymbol, "queueSymbol"},
          {QueueColor, "queueColor"},
          {TorrentID, "torrentID"}};
}

// Texts that do not apply are empty strings and not invalid values, so the page can bind to them
// directly; queued tells whether the queue fields mean anything.
QVariant DiscoverResultCard::data(int role) const {
  switch (role) {
    case Title: return title;
    case CategorySymbol: return categorySymbol;
    case Badges: return badges;
    case Source: return source;
    case SizeText: return sizeText;
    case SeedersText: return seedersText;
    case SeedersColor: return seedersColor;
    case LeechersText: return leechersText;
    case PublishedText: return publishedText;
    case LinkKindText: return linkKindText;
    case ShowsOptions: return showsOptions;
    case ShowsStream: return showsStream;
    case Queued: return queued;
    case QueueText: return queueText;
    case QueueSymbol: return queueSymbol;
    case QueueColor: return queueColor;
    case TorrentID: return torrentID;
    default: return {};
  }
}

// The three row models are children of the presenter, which deletes them with it. They exist
// before a view model is set, so their CONSTANT properties can be bound from the start and only
// the contents change.
DiscoverPagePresenter::DiscoverPagePresenter(QObject* parent)
    : QObject(parent),
      chips_(new KeyedRows<DiscoverProviderChip>(this)),
      cards_(new KeyedRows<DiscoverResultCard>(this)),
      historyChips_(new KeyedRows<DiscoverHistoryChip>(this)) {}

DiscoverPagePresenter::~DiscoverPagePresenter() = default;

TorrentViewModel* DiscoverPagePresenter::viewModel() const { return viewModel_; }

// Connects the signals, then fills everything at once. The first fill is direct and not queued, so
// header and rows are ready when viewModelChanged is emitted. A refused write returns before any
// connection is made, which keeps the handlers from being connected twice.
void DiscoverPagePresenter::setViewModel(TorrentViewModel* viewModel) {
  if (!setOnce(this, viewModel_, viewModel, "DiscoverPagePresenter.viewModel")) return;
  auto* search = viewModel_->search();
  auto rebuild = [this] { scheduleRebuild(); };
  // Texts and picker labels are computed on each read, so emitting the signal is enough for them.
  // The header strings, chips and cards hold text already translated and need the rebuild.
  connect(viewModel_, &TorrentViewModel::languageChanged, this, [this] {
    emit languageChanged();
    scheduleRebuild();
  });
  // Telemetry carries the proxy label. The cards' queue state is read from the transfers object,
  // which has no connection of its own here, so it is renewed whenever one of these signals causes
  // a rebuild.
  connect(viewModel_, &TorrentViewModel::telemetryChanged, this, rebuild);
  connect(search, &TorrentSearchModel::catalogChanged, this, rebuild);
  connect(search, &TorrentSearchModel::searchHistoryChanged, this, rebuild);
  // Every filter change re-filters what is held; none starts a search.
  connect(search, &TorrentSearchModel::filtersChanged, search, &TorrentSearchModel::reapplyDynamicSearchFilters);
  connect(search, &TorrentSearchModel::resultsChanged, this, rebuild);
  connect(search, &TorrentSearchModel::providersChanged, this, rebuild);
  connect(search, &TorrentSearchModel::providerStatusesChanged, this, rebuild);
  refreshHeader();
  refreshChips();
  refreshCards();
  emit viewModelChanged();
  // Before this point texts and labels fell back to English; the signal makes bindings read them
  // again in the view model's language.
  emit languageChanged();
}

// The first call queues the rebuild and the following ones return until it has run, so a burst of
// results, statuses and providers signals costs one pass. The queued call has this as its context,
// so Qt drops it if the presenter is destroyed first.
void DiscoverPagePresenter::scheduleRebuild() {
  if (rebuildPending_) return;
  rebuildPending_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared before the refreshes, so that a change signalled while they run queues another
        // rebuild and is not lost.
        rebuildPending_ = false;
        refreshHeader();
        refreshChips();
        refreshCards();
      },
      Qt::QueuedConnection);
}

QColor DiscoverPagePresenter::accent() const {
  return workspaceQColor(WorkspaceTint::accent);
}

// English is the fallback both before a view model is set and after it is destroyed, since the
// QPointer is null in both cases.
DiscoverPageTexts DiscoverPagePresenter::texts() const {
  return textsFrom<DiscoverPageTexts>(D::texts(viewModel_ ? viewModel_->language() : ZarnLanguage::en));
}

QStringList DiscoverPagePresenter::categoryLabels() const {
  QStringList out;
  for (const auto& label : D::categoryPickerLabels(viewModel_ ? viewModel_->language() : ZarnLanguage::en))
    out << text(label);
  return out;
}

// The order written here is the order of the picker's entries: relevance at 0, title at 5. The
// labels come from SearchActionLogic, not from this page's own logic.
QStringList DiscoverPagePresenter::sortLabels() const {
  QStringList out;
  for (auto order : {SearchSortOrder::relevance, SearchSortOrder::seeders, SearchSortOrder::sizeDesc,
                     SearchSortOrder::sizeAsc, SearchSortOrder::newest, SearchSortOrder::title})
    out << text(SearchActionLogic::sortLabel(order, viewModel_ ? viewModel_->language() : ZarnLanguage::en));
  return out;
}

QStringList DiscoverPagePresenter::qualityChoices() const {
  QStringList out;
  for (const auto& choice : D::qualityChoices()) out << text(choice);
  return out;
}

QStringList DiscoverPagePresenter::seederChoiceLabels() const {
  QStringList out;
  for (const auto& [label, value] : D::minSeederChoices()) out << text(label);
  return out;
}

// Picker position to threshold: index 2 gives 20. A position outside the list, such as the -1 of
// an empty selection, gives 0, which filters nothing out.
int DiscoverPagePresenter::seederChoiceValue(int index) const {
  const auto& choices = D::minSeederChoices();
  if (index < 0 || index >= static_cast<int>(choices.size())) return 0;
  return static_cast<int>(choices[static_cast<std::size_t>(index)].second);
}

// The reverse lookup, by exact value: 20 gives 2, while 10 is no entry and gives -1, leaving the
// picker without a selection.
int DiscoverPagePresenter::seederChoiceIndex(int value) const {
  const auto& choices = D::minSeederChoices();
  for (std::size_t i = 0; i < choices.size(); ++i)
    if (choices[i].second == value) return static_cast<int>(i);
  return -1;
}

// Recomputes the header fields together and announces them with a single signal, whether or not a
// value changed. The history chips are published here too, though they form a list model.
void DiscoverPagePresenter::refreshHeader() {
  if (!viewModel_) return;
  const auto language = viewModel_->language();
  const auto* search = viewModel_->search();
  const auto badge = D::catalogBadge(search->discoverCatalogMeta(), language);
  badgeText_ = text(badge.text);
  badgeDotColor_ = workspaceQColor(badge.dot);
  badgeTooltip_ = text(badge.tooltip);
  proxyText_ = optionalText(viewModel_->telemetry().activeProxyLabel);
  pluginsButtonText_ = text(D::pluginsButtonText(D::pluginEngineCount(search->searchProviderStatuses()), language));
  const auto all = D::switchAll(search->searchProviders());
  switchAllSymbol_ = text(all.symbol);
  switchAllCount_ = text(all.countText);
  std::vector<DiscoverHistoryChip> history;
  // The cut to six happens before repeats are dropped, so a history with an exact repeat among its
  // first six shows fewer chips, not a later entry in its place.
  for (const auto& query : D::historyChips(search->searchHistory())) {
    // The engine keeps entries apart ignoring case; an exact repeat still shows once.
    if (std::any_of(history.begin(), history.end(), [&](const auto& row) { return row.id == query; })) continue;
    // The query serves as both key and text, which is why a repeat must be skipped: two rows would
    // share one key.
    history.push_back({query, text(query)});
  }
  historyChips_->publish(std::move(history));
  resultCountText_ = text(D::resultCountText(search->discoverResults().size(), language));
  emit headerChanged();
}

// Rebuilds the whole ribbon from the current providers and statuses. The row key is the id alone,
// so it must be unique within the list.
void DiscoverPagePresenter::refreshChips() {
  if (!viewModel_) return;
  const auto* search = viewModel_->search();
  std::vector<DiscoverProviderChip> rows;
  for (const auto& chip :
       D::providerChips(search->searchProviders(), search->searchProviderStatuses(), viewModel_->language())) {
    // A plug-in engine and a provider may share an id; the first one shown keeps it.
    if (std::any_of(rows.begin(), rows.end(), [&](const auto& row) { return row.id == chip.id; })) continue;
    const auto tint = D::indicatorTint(chip.indicator);
    // Positional values in the order of DiscoverProviderChip's members; a new member has to go
    // into the same place in both. While searching, the flag is true and the dot is transparent,
    // so the spinner stands alone.
    rows.push_back({chip.id, text(chip.name), chip.isPluginEngine, chip.isEnabled, chip.isCustom,
                    chip.indicator == D::IndicatorKind::searching,
                    tint ? workspaceQColor(*tint) : QColor(Qt::transparent), optionalText(chip.phaseText),
                    chip.phaseFailed, text(chip.helpText)});
  }
  chips_->publish(std::move(rows));
}

// Makes one row per distinct result id, in the order of the search results, and looks up the
// matching torrent in the transfer list for each, so that the card shows progress in place of the
// download button.
void DiscoverPagePresenter::refreshCards() {
  if (!viewModel_) return;
  const auto language = viewModel_->language();
  const auto* transfers = viewModel_->transfers();
  std::vector<DiscoverResultCard> rows;
  // An upper bound: skipped duplicates leave some of it unused.
  rows.reserve(viewModel_->search()->discoverResults().size());
  std::set<std::string> seen;
  for (const auto& item : viewModel_->search()->discoverResults()) {
    // Two results with one id show once: the first, the better ranked.
    if (!seen.insert(item.id()).second) continue;
    // Matched by what the item links to and not by its title or row id. No match leaves the queue
    // fields empty, the colour invalid and torrentID blank.
    const auto queued = transfers->matchingTorrent(item.infoHashHex(), item.isMagnet(), item.downloadURL());
    const auto look = D::resultCard(item, queued, language);
    QStringList badges;
    for (const auto& badge : item.qualityBadges()) badges << text(badge);
    // Filled by position, and many neighbouring fields are QStrings, so a changed order would
    // compile and put texts in the wrong place.
    rows.push_back({item.id(), text(item.title()), text(look.categorySymbol), badges, text(item.source()),
                    text(look.sizeText), optionalText(look.seedersText), workspaceQColor(look.seedersTint),
                    optionalText(look.leechersText), optionalText(look.publishedText), text(look.linkKindText),
                    look.showsOptions, look.showsStream, look.queue.has_value(),
                    look.queue ? text(look.queue->text) : QString(), look.queue ? text(look.queue->symbol) : QString(),
                    look.queue ? workspaceQColor(look.queue->tint) : QColor(), queued ? text(queued->id) : QString()});
  }
  cards_->publish(std::move(rows));
}


void DiscoverPagePresenter::appeared() {
  if (viewModel_) viewModel_->search()->loadSearchProvidersAndHistory();
}

// Decides from the providers as they are now, not from the cached header strings, which can lag
// behind until the queued rebuild has run. With 3 of 5 enabled the press enables all; with all
// enabled it disables them.
void DiscoverPagePresenter::switchAllProviders() {
  if (!viewModel_) return;
  viewModel_->search()->setAllSearchProvidersEnabled(D::switchAll(viewModel_->search()->searchProviders()).enableAll);
}

void DiscoverPagePresenter::openPluginsHub() {
  if (!viewModel_) return;
  // The category is stored before the filter switches, so it is already in place when the plugins
  // filter is selected.
  viewModel_->setPreferredPluginCategoryValue(static_cast<int>(TorrentPluginCategory::search));
  viewModel_->transfers()->setSelectedFilter(TorrentSidebarFilter::plugins);
}

// Re-filters the results already held and starts no search. The call is made directly, so the new
// category takes effect without waiting for a filter signal.
void DiscoverPagePresenter::selectCategory(int category) {
  if (!viewModel_) return;
  viewModel_->search()->setSearchCategoryValue(category);
  viewModel_->search()->reapplyDynamicSearchFilters();
}

// The category and query are set before the run, so the search starts with both in place. Passing
// -1 clears the category; without clearsCategory the chosen one stays.
void DiscoverPagePresenter::searchChip(const QString& query, bool clearsCategory) {
  if (!viewModel_) return;
  auto* search = viewModel_->search();
  if (clearsCategory) search->setSearchCategoryValue(-1);
  search->setDiscoverQueryText(query);
  search->runDiscoverSearch(true);
}

// Runs the search again with an empty query, so the list does not keep showing results for the old
// one. The category is left as it is.
void DiscoverPagePresenter::clearQuery() {
  if (!viewModel_) return;
  viewModel_->search()->setDiscoverQueryText(QString());
  viewModel_->search()->runDiscoverSearch(true);
}

// Finds the result again by its id, because the row holds no download URL. It takes the first
// match, the same one refreshCards shows for a repeated id. If the results have changed and the id
// is gone, nothing opens.
void DiscoverPagePresenter::addWithOptions(const QString& rowID) {
  if (!viewModel_) return;
  const auto key = rowID.toStdString();
  for (const auto& item : viewModel_->search()->discoverResults()) {
    if (item.id() != key) continue;
    viewModel_->intake()->openAddSheet(text(item.downloadURL()), QUrl());
    return;
  }
}

}  // namespace zarn
