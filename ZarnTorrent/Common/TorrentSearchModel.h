/*
 * Holds the search state behind the discover page and declares the calls that change it. Single
 * values such as the query, the filters and the busy flags are Qt properties, while results,
 * providers and statuses stay plain C++ records behind const accessors, with signals of their own.
 * Private publish methods take new records by value and stand between the work that makes them and
 * those signals. The filter values sit in one stored request, from which a complete request is
 * built. Featured topics take another path, as rows of a list model whose address is constant.
 */
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ZarnKitUI/Models/KeyedListModel.h"
#include "ZarnTorrent/Common/ActionFeedback.h"
#include "ZarnTorrent/Common/ActionFeedbackValue.h"
#include "ZarnTorrent/Common/ViewClock.h"
#include "ZarnTorrentCore/Model/PluginTestResult.h"
#include "ZarnTorrentCore/Search/DiscoverCatalogRecords.h"
#include "ZarnTorrentCore/Search/DynamicSearchProvider.h"
#include "ZarnTorrentCore/Search/DynamicSearchRequest.h"
#include "ZarnTorrentCore/Search/ProviderSearchStatus.h"

namespace zarn {

class TorrentViewModel;
// Passed by const reference in this header, so the declaration is enough and includers need not
// see its definition.
struct SearchStreamUpdate;

// A featured topic, its label in the current language; category -1 for none.
struct FeaturedTopicRow {
  // Numbering starts at the list model's first row role and counts up, so Symbol is FirstRowRole +
  // 3. A new role also needs a name in roleNames and a case in data.
  enum Role { Query = KeyedListModel::FirstRowRole, Label, Category, Symbol };
  // Has no role of its own, so a delegate cannot ask for it through this enum.
  std::string id;
  QString query;
  QString label;
  int category = 0;
  QString symbol;

  static QHash<int, QByteArray> roleNames();
  [[nodiscard]] QVariant data(int role) const;
  // Compares every field, the label included: a row with the same id and query but a label in
  // another language counts as changed.
  friend bool operator==(const FeaturedTopicRow&, const FeaturedTopicRow&) = default;
};

// The discover page: the streamed multi-provider search and its filters, the typing
// delay, the provider list, the history, the curated catalogue and its sync, and the
// downloads and link copies of result rows.
class TorrentSearchModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Part of the view model")
  Q_PROPERTY(QString discoverQuery READ discoverQueryText WRITE setDiscoverQueryText NOTIFY discoverQueryChanged)
  Q_PROPERTY(QStringList searchHistory READ searchHistoryList NOTIFY searchHistoryChanged)
  Q_PROPERTY(zarn::KeyedListModel* featuredTopics READ featuredTopics CONSTANT)
  Q_PROPERTY(bool isSearching READ isSearching NOTIFY isSearchingChanged)
  Q_PROPERTY(bool isSyncingCatalog READ isSyncingCatalog NOTIFY isSyncingCatalogChanged)
  Q_PROPERTY(
      zarn::ActionFeedbackValue catalogSyncFeedback READ catalogSyncFeedbackValue NOTIFY catalogSyncFeedbackChanged)
  // -1 for every category, else a TorrentTransferList.Category.
  Q_PROPERTY(int searchCategory READ searchCategoryValue WRITE setSearchCategoryValue NOTIFY filtersChanged)
  // 0 relevance, 1 seeders, 2 sizeDesc, 3 sizeAsc, 4 newest, 5 title.
  Q_PROPERTY(int searchSortBy READ searchSortByValue WRITE setSearchSortByValue NOTIFY filtersChanged)
  Q_PROPERTY(int searchMinSeeders READ searchMinSeeders WRITE setSearchMinSeeders NOTIFY filtersChanged)
  Q_PROPERTY(QString searchQualityFilter READ searchQualityFilterText WRITE setSearchQualityFilterText NOTIFY filtersChanged)
  Q_PROPERTY(bool searchMagnetOnly READ searchMagnetOnly WRITE setSearchMagnetOnly NOTIFY filtersChanged)
  Q_PROPERTY(bool searchDeduplicate READ searchDeduplicate WRITE setSearchDeduplicate NOTIFY filtersChanged)
  Q_PROPERTY(bool searchAsYouType READ searchAsYouType WRITE setSearchAsYouType NOTIFY filtersChanged)

 public:
  static constexpr std::chrono::milliseconds typingDelay{380};
  static constexpr std::int64_t maxResultsPerProvider = 30;
  // The host named when the catalogue's address has none.
  static constexpr const char* makerHost = "halvorn.com";

  // The root is kept as a reference, so it must outlive this object and cannot be exchanged later.
  explicit TorrentSearchModel(TorrentViewModel& root);
  ~TorrentSearchModel() override;

  Q_INVOKABLE void loadSearchProvidersAndHistory();
  // The callback may be left out. It is then an empty std::function, which throws when called, so
  // it has to be tested first.
  void syncIdlePluginSearchStatuses(std::function<void()> then = {});
  void reapplyDynamicSearchFilters();
  Q_INVOKABLE void handleDiscoverQueryTyping();
  Q_INVOKABLE void runDiscoverSearch(bool immediate);
  Q_INVOKABLE void cancelDiscoverSearch();
  void setAllSearchProvidersEnabled(bool enabled);
  Q_INVOKABLE void toggleSearchProvider(const QString& id, bool enabled);
  void addCustomSearchProvider(DynamicSearchProvider provider, const std::string& apiKey);
  void testCustomSearchProvider(DynamicSearchProvider provider, const std::string& apiKey,
                                std::function<void(PluginTestResult)> onComplete);
  Q_INVOKABLE void removeCustomSearchProvider(const QString& id);
  Q_INVOKABLE void clearSearchHistory();
  Q_INVOKABLE void copyDiscoverLink(const QString& rowID);
  Q_INVOKABLE void downloadDiscoverItem(const QString& rowID, bool sequentialForStream);
  Q_INVOKABLE QString searchSortLabel(int order) const;
  // The sync button (force true) or a silent sync.
  Q_INVOKABLE void syncDiscoverCatalogNow(bool force);
  // The settings page's banner closed: only the snapshot goes, a running sync goes on.
  Q_INVOKABLE void dismissCatalogSyncFeedback();
  void performDiscoverCatalogSync(bool force, bool showFeedback, std::function<void()> then = {});
  // Stops the typing delay and the search for good.
  void shutDown();

  // These accessors return references to the members themselves, so the contents change under a
  // caller who keeps one. Copy a row that must outlast the next publish rather than holding a
  // pointer or iterator to it.
  [[nodiscard]] const std::vector<DiscoverTorrentItem>& discoverResults() const { return discoverResults_; }
  [[nodiscard]] const std::vector<ProviderSearchStatus>& searchProviderStatuses() const { return statuses_; }
  [[nodiscard]] const std::vector<DynamicSearchProvider>& searchProviders() const { return providerList_; }
  [[nodiscard]] const std::vector<std::string>& searchHistory() const { return history_; }
  [[nodiscard]] const std::optional<ActionFeedbackSnapshot>& catalogSyncFeedbackRecord() const { return syncFeedback_; }
  [[nodiscard]] const DiscoverCatalogSyncMeta& discoverCatalogMeta() const { return catalogMeta_; }
  [[nodiscard]] const std::string& discoverQuery() const { return query_; }
  void setDiscoverQuery(std::string query);
  // Returned by value, so a caller can alter the request without touching the stored filters.
  [[nodiscard]] DynamicSearchRequest currentDynamicSearchRequest() const;
  [[nodiscard]] int searchesStarted() const { return searchesStarted_; }

  QString discoverQueryText() const { return QString::fromStdString(query_); }
  // Goes through setDiscoverQuery, so QML and C++ writers share one path. Both conversions use
  // UTF-8.
  void setDiscoverQueryText(const QString& text) { setDiscoverQuery(text.toStdString()); }
  QStringList searchHistoryList() const;
  // The property is declared CONSTANT, so QML reads this pointer once and does not look for a new
  // one. Change the rows inside the model and leave the pointer alone.
  KeyedRows<FeaturedTopicRow>* featuredTopics() const { return topicsModel_; }
  bool isSearching() const { return isSearching_; }
  bool isSyncingCatalog() const { return isSyncingCatalog_; }
  ActionFeedbackValue catalogSyncFeedbackValue() const;
  int searchCategoryValue() const;
  void setSearchCategoryValue(int value);
  int searchSortByValue() const;
  void setSearchSortByValue(int value);
  // Read straight from the stored request, as are the magnet and duplicate filters below, so there
  // is no second copy to keep in step.
  int searchMinSeeders() const { return static_cast<int>(request_.minSeeders); }
  void setSearchMinSeeders(int value);
  QString searchQualityFilterText() const;
  void setSearchQualityFilterText(const QString& text);
  bool searchMagnetOnly() const { return request_.magnetOnly; }
  void setSearchMagnetOnly(bool on);
  bool searchDeduplicate() const { return request_.deduplicateByInfoHash; }
  void setSearchDeduplicate(bool on);
  // Not part of the search request, though it shares the filters' change signal.
  bool searchAsYouType() const { return searchAsYouType_; }
  void setSearchAsYouType(bool on);

 signals:
  void discoverQueryChanged();
  // The page's lists are made from these records (discoverResults, searchProviders,
  // searchProviderStatuses); each publish of one emits its signal.
  void resultsChanged();
  void providersChanged();
  void providerStatusesChanged();
  void searchHistoryChanged();
  // No property names this signal, nor the three for results, providers and statuses, so bindings
  // do not follow them by themselves. A listener has to connect and read the records again.
  void catalogChanged();
  void isSearchingChanged();
  void isSyncingCatalogChanged();
  void catalogSyncFeedbackChanged();
  // Shared by seven properties: a change to one makes QML read the bindings on all seven again.
  void filtersChanged();

 private:
  // Nested, so a run can reach private members of the model such as applyUpdate. Only a pointer to
  // it is held here, which keeps its definition out of the header.
  class SearchRun;
  void applyUpdate(const SearchStreamUpdate& update);
  // Takes its rows by value, like the other publish methods with lists, so a caller that is done
  // with them can move them in.
  void publishResults(std::vector<DiscoverTorrentItem> rows);
  void publishStatuses(std::vector<ProviderSearchStatus> statuses);
  void publishProviders(std::vector<DynamicSearchProvider> providers);
  void publishHistory(std::vector<std::string> history);
  // Takes no rows, unlike its neighbours: the topics it needs are already held by the model.
  void publishTopics();
  void publishCatalog(std::vector<DiscoverTorrentItem> items, std::vector<DiscoverFeaturedTopic> topics,
                      DiscoverCatalogSyncMeta meta);
  void setSearching(bool searching);
  void setSyncFeedback(std::optional<ActionFeedbackSnapshot> snapshot);
  std::optional<DiscoverTorrentItem> rowByID(const QString& id) const;
  void searchAgainWhenQueried();

  TorrentViewModel& root_;
  KeyedRows<FeaturedTopicRow>* topicsModel_;
  std::string query_;
  DynamicSearchRequest request_;  // the filter fields; query and cap are filled in when built
  bool searchAsYouType_ = true;
  // Has no accessor, unlike discoverResults_, which is the list that callers see.
  std::vector<DiscoverTorrentItem> rawSearchResults_;
  std::vector<DiscoverTorrentItem> discoverResults_;
  std::vector<DiscoverTorrentItem> curatedCatalog_;
  std::vector<DiscoverFeaturedTopic> featuredTopics_;
  DiscoverCatalogSyncMeta catalogMeta_;
  std::vector<ProviderSearchStatus> statuses_;
  std::vector<DynamicSearchProvider> providerList_;
  std::vector<std::string> history_;
  bool isSearching_ = false;
  bool isSyncingCatalog_ = false;
  std::optional<ActionFeedbackSnapshot> syncFeedback_;
  // A shared_ptr may hold a type that is incomplete here, because its deleter is fixed where the
  // run is created.
  std::shared_ptr<SearchRun> activeSearch_;
  ViewTimer debounce_;
  int searchesStarted_ = 0;
  bool shutDown_ = false;
};

}  // namespace zarn
