/*
 * Drives torrent discovery: it holds the query and filters, runs streamed searches, and publishes
 * results, providers, history and the curated catalogue to the view. Commands go to the engine,
 * and the replies come back through callbacks that store the data and emit a change signal.
 * Unfiltered rows stay in rawSearchResults_, from which the visible list is ranked and filtered
 * again as needed. One search is current at a time; starting another cancels the one before. After
 * shutDown neither a search nor a catalogue sync starts.
 */
#include "ZarnTorrent/Common/TorrentSearchModel.h"

#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnTorrent/Common/ActionFeedbackValue.h"
#include "ZarnTorrent/Common/ActionModelValues.h"
#include "ZarnKitUI/Models/KeyedListModel.h"
#include "ZarnTorrent/Common/QtThreadCheck.h"
#include "ZarnTorrent/Common/SearchActionLogic.h"
#include "ZarnTorrent/Common/EngineGateway.h"
#include "ZarnTorrent/Common/TorrentIntake.h"
#include "ZarnTorrent/Common/TorrentViewModel.h"
#include "ZarnTorrentCore/Engine/ProgramEngineServices.h"

namespace zarn {
namespace {

using ActionModelValues::text;

// Builds one row per item and keeps the first row for each id, in the original order. For ids a,
// b, a the result is a, b.
template <typename Item, typename Make>
auto uniqueSearchRows(const std::vector<Item>& items, Make make) {
  // The call inside decltype is never executed, so an empty `items` is fine here.
  std::vector<decltype(make(items.front()))> rows;
  std::set<std::string> seen;
  for (const auto& item : items) {
    auto row = make(item);
    // insert copies the id into the set, so the row is still whole when it is moved afterwards.
    if (seen.insert(row.id).second) rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

QHash<int, QByteArray> FeaturedTopicRow::roleNames() {
  return {{Query, "query"}, {Label, "label"}, {Category, "category"}, {Symbol, "symbol"}};
}

// The roles must match those named in roleNames. An unknown role gives an invalid QVariant.
QVariant FeaturedTopicRow::data(int role) const {
  switch (role) {
    case Query: return query;
    case Label: return label;
    case Category: return category;
    case Symbol: return symbol;
    default: return {};
  }
}

// One streamed search: cancelled, it publishes nothing more.
class TorrentSearchModel::SearchRun {
 public:
  // Null until the engine's search call has returned, hence the test in cancel.
  std::shared_ptr<EngineSearch> handle;
  bool cancelled = false;
  // Sets the flag before telling the engine, so a callback that runs during or after the cancel
  // already sees it and publishes nothing.
  void cancel() {
    cancelled = true;
    if (handle) handle->cancel();
  }
};

// The root is also the QObject parent, so it deletes this model. Topic rows hold text in a single
// language and are therefore built again on each language change.
TorrentSearchModel::TorrentSearchModel(TorrentViewModel& root)
    : QObject(&root),
      root_(root),
      topicsModel_(new KeyedRows<FeaturedTopicRow>(this)),
      catalogMeta_(ProgramEngineServices::builtInCatalogMeta()) {
  request_.deduplicateByInfoHash = true;
  connect(&root_, &TorrentViewModel::languageChanged, this, &TorrentSearchModel::publishTopics);
}

// The search callbacks hold a plain `this`. Cancelling sets the flag they check first, and they
// share ownership of the run, so the flag outlives this model.
TorrentSearchModel::~TorrentSearchModel() {
  if (activeSearch_) activeSearch_->cancel();
}

// Sets the flag first, so nothing later can start a new search. The pending typing timer goes too,
// as it would otherwise still fire.
void TorrentSearchModel::shutDown() {
  shutDown_ = true;
  debounce_.cancel();
  if (activeSearch_) activeSearch_->cancel();
  activeSearch_.reset();
}

// request_ carries the filters; the query text and the result limit are added here, so every
// search and every re-filtering uses their current values.
DynamicSearchRequest TorrentSearchModel::currentDynamicSearchRequest() const {
  auto request = request_;
  request.query = query_;
  request.maxResultsPerProvider = maxResultsPerProvider;
  return request;
}

// Only stores the text. Starting a search is left to handleDiscoverQueryTyping or
// runDiscoverSearch.
void TorrentSearchModel::setDiscoverQuery(std::string query) {
  requireOwnThread(this, "discoverQuery");
  if (query == query_) return;
  query_ = std::move(query);
  emit discoverQueryChanged();
}

// MARK: - Rows

void TorrentSearchModel::reapplyDynamicSearchFilters() {
  const auto request = currentDynamicSearchRequest();
  // A query of blanks counts as none, so "  " shows the catalogue and not search results.
  const bool queried = !trimWhitespaceAndNewlines(query_).empty();
  // With a query the raw results are used even when empty, so a search without hits shows no
  // catalogue rows. Without one, the synced catalogue comes before the built-in one.
  const auto& source = queried                    ? rawSearchResults_
                       : !curatedCatalog_.empty() ? curatedCatalog_
                                                  : ProgramEngineServices::builtInCuratedCatalog();
  publishResults(ProgramEngineServices::rankFilterAndDeduplicate(source, request));
}

void TorrentSearchModel::publishResults(std::vector<DiscoverTorrentItem> rows) {
  requireOwnThread(this, "discoverResults");
  discoverResults_ = std::move(rows);
  emit resultsChanged();
}

void TorrentSearchModel::publishStatuses(std::vector<ProviderSearchStatus> statuses) {
  requireOwnThread(this, "searchProviderStatuses");
  statuses_ = std::move(statuses);
  emit providerStatusesChanged();
}

void TorrentSearchModel::publishProviders(std::vector<DynamicSearchProvider> providers) {
  requireOwnThread(this, "searchProviders");
  providerList_ = std::move(providers);
  emit providersChanged();
}

// An unchanged history emits nothing, which spares the view a rebuild after each search.
void TorrentSearchModel::publishHistory(std::vector<std::string> history) {
  requireOwnThread(this, "searchHistory");
  if (history == history_) return;
  history_ = std::move(history);
  emit searchHistoryChanged();
}

// All three parts are stored before anything is emitted, so a listener never sees new items beside
// old topics or old counts.
void TorrentSearchModel::publishCatalog(std::vector<DiscoverTorrentItem> items, std::vector<DiscoverFeaturedTopic> topics,
                                        DiscoverCatalogSyncMeta meta) {
  requireOwnThread(this, "discoverCuratedCatalog");
  curatedCatalog_ = std::move(items);
  featuredTopics_ = std::move(topics);
  catalogMeta_ = std::move(meta);
  publishTopics();
  emit catalogChanged();
}

void TorrentSearchModel::publishTopics() {
  const bool turkish = root_.language() == ZarnLanguage::tr;
  topicsModel_->publish(uniqueSearchRows(featuredTopics_, [turkish](const DiscoverFeaturedTopic& topic) {
    // -1 stands for a topic without a category, as in searchCategoryValue.
    return FeaturedTopicRow{topic.id, text(topic.query), text(turkish ? topic.labelTR : topic.labelEN),
                            topic.category ? static_cast<int>(*topic.category) : -1, text(topic.symbol)};
  }));
}

void TorrentSearchModel::setSearching(bool searching) {
  requireOwnThread(this, "isSearchingDiscover");
  if (searching == isSearching_) return;
  isSearching_ = searching;
  emit isSearchingChanged();
}

void TorrentSearchModel::dismissCatalogSyncFeedback() { setSyncFeedback(std::nullopt); }

void TorrentSearchModel::setSyncFeedback(std::optional<ActionFeedbackSnapshot> snapshot) {
  requireOwnThread(this, "catalogSyncFeedback");
  syncFeedback_ = std::move(snapshot);
  emit catalogSyncFeedbackChanged();
}

// MARK: - Search

void TorrentSearchModel::runDiscoverSearch(bool immediate) {
  if (shutDown_) return;
  if (immediate) debounce_.cancel();
  // Cancelled before the new run takes its place, so late updates of the old search cannot
  // overwrite the new rows.
  if (activeSearch_) activeSearch_->cancel();
  const auto request = currentDynamicSearchRequest();
  setSearching(true);
  auto run = std::make_shared<SearchRun>();
  activeSearch_ = run;
  ++searchesStarted_;
  run->handle = root_.engine().search(
      request,
      [this, run](SearchStreamUpdate update) {
        if (run->cancelled) return;
        // Each update replaces the raw rows, so it must carry the whole list so far. They are set
        // before the filters run, since those read rawSearchResults_.
        rawSearchResults_ = std::move(update.items);
        publishStatuses(std::move(update.providerStatuses));
        reapplyDynamicSearchFilters();
        // Partial updates end here and leave the busy state on.
        if (!update.isComplete) return;
        setSearching(false);
        // The history is read again once the search is complete. The run is checked a second time
        // because another search may have started while the reply was on its way.
        root_.engine().call(&ProgramEngineServices::searchHistory).then([this, run](std::vector<std::string> history) {
          if (!run->cancelled) publishHistory(std::move(history));
        });
      },
      [this, run] {
        // Ends the busy state and leaves the rows received so far. A cancelled run must not do
        // this, as a newer search may be busy.
        if (!run->cancelled) setSearching(false);
      });
}

// A cancelled run no longer clears the busy state itself, so it is cleared here. Rows already
// shown stay.
void TorrentSearchModel::cancelDiscoverSearch() {
  debounce_.cancel();
  if (activeSearch_) activeSearch_->cancel();
  activeSearch_.reset();
  setSearching(false);
}

// Called after the query text has changed; typingAction decides between no search, one now and one
// after a pause.
void TorrentSearchModel::handleDiscoverQueryTyping() {
  const auto action = SearchActionLogic::typingAction(searchAsYouType_, query_);
  if (action == SearchActionLogic::TypingAction::nothing && !searchAsYouType_) return;
  // Each further keystroke drops the waiting timer, so a burst of typing leads to one search after
  // the last pause. With search-as-you-type on, this also happens when the action is nothing.
  debounce_.cancel();
  switch (action) {
    case SearchActionLogic::TypingAction::nothing:
      return;
    case SearchActionLogic::TypingAction::searchNow:
      runDiscoverSearch(true);
      return;
    case SearchActionLogic::TypingAction::searchAfterDelay:
      // The search reads query_ when the timer fires, not the text at the time it was set.
      debounce_ = root_.clock().after(this, typingDelay, [this] { runDiscoverSearch(false); });
      return;
  }
}

void TorrentSearchModel::searchAgainWhenQueried() {
  if (!trimWhitespaceAndNewlines(query_).empty()) runDiscoverSearch(true);
}

// MARK: - Load, providers, history

void TorrentSearchModel::syncIdlePluginSearchStatuses(std::function<void()> then) {
  root_.engine()
      .call(&TorrentEngineAPI::enabledSearchPluginStatuses)
      .then([this, then = std::move(then)](std::vector<ProviderSearchStatus> idle) {
        // Merges into the statuses held when the reply arrives, so those a search published in the
        // meantime are taken into account.
        publishStatuses(SearchActionLogic::mergeIdlePluginStatuses(statuses_, idle));
        if (then) then();
      });
}

// The steps are nested because each relies on the one before: catalogue, providers, history,
// plug-in statuses, then the first rows and an optional sync.
void TorrentSearchModel::loadSearchProvidersAndHistory() {
  root_.engine().call(&TorrentEngineAPI::discoverCatalogState).then([this](DiscoverCatalogState state) {
    // An empty tracker list leaves the trackers already set in place.
    if (!state.publicTrackers.empty()) root_.setDynamicPublicTrackers(std::move(state.publicTrackers));
    publishCatalog(std::move(state.items), std::move(state.topics), std::move(state.meta));
    root_.engine()
        .call(&ProgramEngineServices::allProviders)
        .then([this](std::vector<DynamicSearchProvider> providers) {
          publishProviders(std::move(providers));
          root_.engine().call(&ProgramEngineServices::searchHistory).then([this](std::vector<std::string> history) {
            publishHistory(std::move(history));
            syncIdlePluginSearchStatuses([this] {
              // Without a query, a catalogue longer than the raw rows replaces them: 0 raw rows
              // against 40 catalogue items gives the 40. If both are empty and nothing is shown,
              // the branch below lets the filters fall back to the built-in catalogue.
              if (query_.empty() && rawSearchResults_.size() < curatedCatalog_.size()) {
                rawSearchResults_ = curatedCatalog_;
                reapplyDynamicSearchFilters();
              } else if (query_.empty() && discoverResults_.empty()) {
                reapplyDynamicSearchFilters();
              }
              // The automatic sync is neither forced nor announced, and it comes last so the
              // stored catalogue is shown first.
              if (root_.settings().autoSyncDiscoverCatalog) performDiscoverCatalogSync(false, false);
            });
          });
        });
  });
}

// Reads the provider list back from the engine after the change, so the view shows what was
// stored. The search is then repeated, because its results depend on which providers are on.
void TorrentSearchModel::setAllSearchProvidersEnabled(bool enabled) {
  root_.engine().call(&ProgramEngineServices::setAllProvidersEnabled, enabled).then([this] {
    root_.engine()
        .call(&ProgramEngineServices::allProviders)
        .then([this](std::vector<DynamicSearchProvider> providers) {
          publishProviders(std::move(providers));
          searchAgainWhenQueried();
        });
  });
}

void TorrentSearchModel::toggleSearchProvider(const QString& id, bool enabled) {
  root_.engine().call(&ProgramEngineServices::setProviderEnabled, id.toStdString(), enabled).then([this] {
    root_.engine()
        .call(&ProgramEngineServices::allProviders)
        .then([this](std::vector<DynamicSearchProvider> providers) {
          publishProviders(std::move(providers));
          searchAgainWhenQueried();
        });
  });
}

void TorrentSearchModel::addCustomSearchProvider(DynamicSearchProvider provider, const std::string& apiKey) {
  // Copied before the provider is moved into the call; the toast needs it later.
  const auto name = provider.name;
  root_.engine()
      .call(&ProgramEngineServices::addCustomProvider, std::move(provider), apiKey)
      .then([this, name](std::optional<std::string> keyRefused) {
        root_.engine()
            .call(&ProgramEngineServices::allProviders)
            .then([this, name, keyNotSaved = keyRefused.has_value()](std::vector<DynamicSearchProvider> providers) {
              publishProviders(std::move(providers));
              root_.showToast(SearchActionLogic::addedProviderToast(name, keyNotSaved, root_.language()), false);
              searchAgainWhenQueried();
            });
      });
}

// Unlike switching a provider, this does not search again, so rows already found remain until the
// next search.
void TorrentSearchModel::removeCustomSearchProvider(const QString& id) {
  root_.engine().call(&ProgramEngineServices::removeCustomProvider, id.toStdString()).then([this] {
    root_.engine()
        .call(&ProgramEngineServices::allProviders)
        .then([this](std::vector<DynamicSearchProvider> providers) {
          publishProviders(std::move(providers));
          root_.showToast(root_.text("Removed custom search engine", "Özel arama motoru kaldırıldı"), false);
        });
  });
}

// Tries the provider with a fixed sample query and hands the result straight to the caller. No
// state of this model changes.
void TorrentSearchModel::testCustomSearchProvider(DynamicSearchProvider provider, const std::string& apiKey,
                                                  std::function<void(PluginTestResult)> onComplete) {
  root_.engine()
      .call(&ProgramEngineServices::testProvider, std::move(provider), "ubuntu", apiKey)
      .then(std::move(onComplete));
}

// The shown history is emptied only once the engine has replied.
void TorrentSearchModel::clearSearchHistory() {
  root_.engine().call(&ProgramEngineServices::clearSearchHistory).then([this] { publishHistory({}); });
}

// MARK: - Rows' commands

std::optional<DiscoverTorrentItem> TorrentSearchModel::rowByID(const QString& id) const {
  // Searches the visible rows only, so an id from an older list may find nothing, and the row
  // commands then do nothing. The row is returned as a copy, which a later publish cannot change.
  const auto key = id.toStdString();
  for (const auto& item : discoverResults_) {
    if (item.id() == key) return item;
  }
  return std::nullopt;
}

void TorrentSearchModel::copyDiscoverLink(const QString& rowID) {
  auto row = rowByID(rowID);
  if (!row) return;
  root_.intake()->copyOwnLink(row->downloadURL());
  root_.showToast(row->isMagnet() ? root_.text("Magnet link copied", "Magnet bağlantısı kopyalandı")
                                  : root_.text(".torrent URL copied", ".torrent adresi kopyalandı"),
                  false);
}

void TorrentSearchModel::downloadDiscoverItem(const QString& rowID, bool sequentialForStream) {
  auto row = rowByID(rowID);
  if (!row) return;
  const auto& settings = root_.settings();
  // Either the stream request or the user's default is enough to turn sequential download on.
  const bool sequential = sequentialForStream || settings.defaultSequentialDownload;
  // A magnet link can be submitted as it stands; any other address goes to the intake as a remote
  // .torrent file. The final `true` in both calls keeps the user on the current tab.
  if (row->isMagnet()) {
    AddTorrentRequest request;
    request.magnetURI = row->downloadURL();
    request.saveDirectory = settings.defaultSaveDirectoryPath;
    request.category = row->category();
    request.sequentialDownload = sequential;
    request.startImmediately = true;
    root_.intake()->submitAddRequest(std::move(request), true);
    return;
  }
  root_.intake()->addRemoteTorrentURL(row->downloadURL(), row->category(), sequential, true);
}

QString TorrentSearchModel::searchSortLabel(int order) const {
  // `order` is a position in allSearchSortOrders, as in searchSortByValue, and not the enum's own
  // value. Positions outside the list give an empty label.
  if (order < 0 || order >= static_cast<int>(allSearchSortOrders.size())) return {};
  return text(SearchActionLogic::sortLabel(allSearchSortOrders[order], root_.language()));
}

// MARK: - Catalogue sync

void TorrentSearchModel::syncDiscoverCatalogNow(bool force) { performDiscoverCatalogSync(force, force); }

// Fetches the catalogue, then reads back the trackers and providers, and reports on the whole run
// at the end. With `showFeedback` off, it shows no progress and no toast.
void TorrentSearchModel::performDiscoverCatalogSync(bool force, bool showFeedback, std::function<void()> then) {
  // One sync runs at a time. A call turned away here does not run `then`.
  if (isSyncingCatalog_ || shutDown_) return;
  isSyncingCatalog_ = true;
  emit isSyncingCatalogChanged();
  const auto start = root_.clock().now();
  // Both counts are taken now because publishCatalog overwrites catalogMeta_ before the closing
  // message needs the old numbers.
  const auto previousProviders = catalogMeta_.providerCount;
  const auto previousItems = catalogMeta_.itemCount;
  const auto address = root_.settings().discoverCatalogURL.value_or(ProgramEngineServices::defaultDiscoverCatalogURL());
  const auto host = SearchActionLogic::catalogHost(address, makerHost);
  const auto language = root_.language();
  if (showFeedback) setSyncFeedback(SearchActionLogic::syncStarted(host, language));
  // Captures by copy, since these locals are gone when the replies arrive. The language is asked
  // for again at each later message, so a change during the sync is respected.
  root_.engine().call(&TorrentEngineAPI::syncDiscoverCatalog, force).then([=, this](DiscoverCatalogSyncResult result) {
    const auto fetchMs = elapsedMsAtLeastOne(root_.clock().now() - start);
    if (showFeedback) setSyncFeedback(SearchActionLogic::syncFetched(result.meta, fetchMs, root_.language()));
    // Passed as copies: the items and the whole result are needed again further down.
    publishCatalog(result.items, result.topics, result.meta);
    root_.engine().call(&TorrentEngineAPI::discoverCatalogState).then([=, this](DiscoverCatalogState state) {
      if (!state.publicTrackers.empty()) root_.setDynamicPublicTrackers(std::move(state.publicTrackers));
      root_.engine()
          .call(&ProgramEngineServices::allProviders)
          .then([=, this](std::vector<DynamicSearchProvider> providers) {
            publishProviders(std::move(providers));
            // Judged when the reply arrives, so the results of a query typed during the sync are
            // not replaced by the catalogue.
            if (trimWhitespaceAndNewlines(query_).empty()) {
              rawSearchResults_ = result.items;
              reapplyDynamicSearchFilters();
            }
            if (showFeedback) {
              // Covers the whole run, while fetchMs stopped at the first reply.
              const auto totalMs = elapsedMsAtLeastOne(root_.clock().now() - start);
              auto outcome = SearchActionLogic::syncFinished(result, host, fetchMs, totalMs, previousProviders,
                                                             previousItems, root_.clock().wallNow(), root_.language());
              setSyncFeedback(std::move(outcome.feedback));
              root_.showToast(outcome.toast, outcome.toastIsError);
            }
            // Cleared after everything is published and before `then` runs, so `then` may start
            // another sync.
            isSyncingCatalog_ = false;
            emit isSyncingCatalogChanged();
            if (then) then();
          });
    });
  });
}

// MARK: - Properties

QStringList TorrentSearchModel::searchHistoryList() const {
  QStringList out;
  for (const auto& query : history_) out << text(query);
  return out;
}

ActionFeedbackValue TorrentSearchModel::catalogSyncFeedbackValue() const {
  return ActionFeedbackKinds::toValue(syncFeedback_);
}

int TorrentSearchModel::searchCategoryValue() const {
  return request_.category ? static_cast<int>(*request_.category) : -1;
}

// Takes 0 up to the value of games; anything else, such as -1, means no category. Like the setters
// below, it stores the choice and emits filtersChanged without re-filtering the rows itself.
void TorrentSearchModel::setSearchCategoryValue(int value) {
  std::optional<TorrentCategory> category;
  if (value >= 0 && value <= static_cast<int>(TorrentCategory::games)) category = static_cast<TorrentCategory>(value);
  if (category == request_.category) return;
  request_.category = category;
  emit filtersChanged();
}

int TorrentSearchModel::searchSortByValue() const {
  const auto found = std::find(allSearchSortOrders.begin(), allSearchSortOrders.end(), request_.sortBy);
  // The position in the list; a sort order missing from it gives the list's size, for which
  // searchSortLabel returns an empty text.
  return static_cast<int>(found - allSearchSortOrders.begin());
}

void TorrentSearchModel::setSearchSortByValue(int value) {
  // A position outside the list is ignored and the current order stays.
  if (value < 0 || value >= static_cast<int>(allSearchSortOrders.size())) return;
  if (allSearchSortOrders[value] == request_.sortBy) return;
  request_.sortBy = allSearchSortOrders[value];
  emit filtersChanged();
}

void TorrentSearchModel::setSearchMinSeeders(int value) {
  if (value == request_.minSeeders) return;
  // Negative input becomes 0: with 3 set, -5 stores 0.
  request_.minSeeders = std::max(0, value);
  emit filtersChanged();
}

QString TorrentSearchModel::searchQualityFilterText() const { return text(request_.qualityFilter.value_or("")); }

void TorrentSearchModel::setSearchQualityFilterText(const QString& text) {
  std::optional<std::string> filter;
  // Empty text is stored as no filter, so clearing the field equals never having set one.
  if (!text.isEmpty()) filter = text.toStdString();
  if (filter == request_.qualityFilter) return;
  request_.qualityFilter = std::move(filter);
  emit filtersChanged();
}

void TorrentSearchModel::setSearchMagnetOnly(bool on) {
  if (on == request_.magnetOnly) return;
  request_.magnetOnly = on;
  emit filtersChanged();
}

void TorrentSearchModel::setSearchDeduplicate(bool on) {
  if (on == request_.deduplicateByInfoHash) return;
  request_.deduplicateByInfoHash = on;
  emit filtersChanged();
}

// Shares filtersChanged with the filters although it is not part of the search request. It takes
// effect at the next keystroke.
void TorrentSearchModel::setSearchAsYouType(bool on) {
  if (on == searchAsYouType_) return;
  searchAsYouType_ = on;
  emit filtersChanged();
}

}  // namespace zarn
