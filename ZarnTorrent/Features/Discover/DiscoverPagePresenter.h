/*
 * Declares the row types, the text bundle and the presenter that the Discover page binds to in
 * QML. Changing data reaches the page in two ways: single values are cached in members and
 * announced by one shared header signal, while lists live in row models whose pointers stay the
 * same and whose contents are replaced. Row types share one shape, a string key, role-named fields
 * and a defaulted comparison. The view model is held weakly and may be absent, so the methods that
 * need it check for null.
 */
#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include "ZarnKitUI/Models/KeyedListModel.h"

namespace zarn {

// Only declared here, which keeps the view model's header out of this one; Q_MOC_INCLUDE below
// gives the generated meta-object code the full type for the property.
class TorrentViewModel;

// A recent query, keyed by itself.
struct DiscoverHistoryChip {
  // Numbering starts at the base model's first row role in all three row types.
  enum Role { Query = KeyedListModel::FirstRowRole };
  // The untouched std::string serves as the key, beside the QString shown to the page.
  std::string id;
  QString query;

  static QHash<int, QByteArray> roleNames();
  [[nodiscard]] QVariant data(int role) const;
  // Defaulted, so it compares the key and each field; a member added later takes part without
  // further work.
  friend bool operator==(const DiscoverHistoryChip&, const DiscoverHistoryChip&) = default;
};

// A provider or plug-in engine of the ribbon.
struct DiscoverProviderChip {
  // A new entry also needs a name in roleNames() and a case in data(), plus a value at the
  // matching place where the presenter builds the row.
  enum Role {
    Name = KeyedListModel::FirstRowRole, IsPluginEngine, IsEnabled, IsCustom, Searching, DotColor, PhaseText,
    PhaseFailed, HelpText
  };
  std::string id;
  QString name;
  bool isPluginEngine = false;
  bool isEnabled = false;
  bool isCustom = false;
  // True only for an enabled provider whose search is running; dotColor is then transparent.
  bool searching = false;
  QColor dotColor;
  // Empty while idle or searching, "err" after a failure, otherwise count and latency.
  QString phaseText;
  bool phaseFailed = false;
  QString helpText;

  static QHash<int, QByteArray> roleNames();
  [[nodiscard]] QVariant data(int role) const;
  friend bool operator==(const DiscoverProviderChip&, const DiscoverProviderChip&) = default;
};

// A result card with its queue state; torrentID is the queued torrent's, if any.
struct DiscoverResultCard {
  enum Role {
    Title = KeyedListModel::FirstRowRole, CategorySymbol, Badges, Source, SizeText, SeedersText, SeedersColor,
    LeechersText, PublishedText, LinkKindText, ShowsOptions, ShowsStream, Queued, QueueText, QueueSymbol, QueueColor,
    TorrentID
  };
  // The search result's own id, unique within the list because later repeats are skipped;
  // addWithOptions looks the result up by it.
  std::string id;
  QString title;
  QString categorySymbol;
  QStringList badges;
  QString source;
  QString sizeText;
  QString seedersText;
  // Holds the danger colour even without a seeder count, so seedersText decides whether there is
  // anything to draw.
  QColor seedersColor;
  QString leechersText;
  QString publishedText;
  QString linkKindText;
  bool showsOptions = false;
  bool showsStream = false;
  // Tells the page to show the queue button. When false, the three queue fields are empty or
  // invalid.
  bool queued = false;
  QString queueText;
  QString queueSymbol;
  QColor queueColor;
  QString torrentID;

  static QHash<int, QByteArray> roleNames();
  [[nodiscard]] QVariant data(int role) const;
  friend bool operator==(const DiscoverResultCard&, const DiscoverResultCard&) = default;
};

// The Discover page's fixed texts in the current language.
struct DiscoverPageTexts {
  // Makes the struct readable from QML as a value type without being a QObject. The property names
  // double as the keys in DiscoverPageLogic's texts().
  Q_GADGET
  QML_VALUE_TYPE(discoverPageTexts)
  Q_PROPERTY(QString title MEMBER title)
  Q_PROPERTY(QString syncTooltip MEMBER syncTooltip)
  Q_PROPERTY(QString syncing MEMBER syncing)
  Q_PROPERTY(QString sync MEMBER sync)
  Q_PROPERTY(QString live MEMBER live)
  Q_PROPERTY(QString addEngine MEMBER addEngine)
  Q_PROPERTY(QString placeholder MEMBER placeholder)
  Q_PROPERTY(QString stop MEMBER stop)
  Q_PROPERTY(QString search MEMBER search)
  Q_PROPERTY(QString all MEMBER all)
  Q_PROPERTY(QString clearHistory MEMBER clearHistory)
  Q_PROPERTY(QString toggleAll MEMBER toggleAll)
  Q_PROPERTY(QString removeEngine MEMBER removeEngine)
  Q_PROPERTY(QString anyQuality MEMBER anyQuality)
  Q_PROPERTY(QString magnet MEMBER magnet)
  Q_PROPERTY(QString dedup MEMBER dedup)
  Q_PROPERTY(QString streaming MEMBER streaming)
  Q_PROPERTY(QString noMatch MEMBER noMatch)
  Q_PROPERTY(QString copy MEMBER copy)
  Q_PROPERTY(QString options MEMBER options)
  Q_PROPERTY(QString stream MEMBER stream)
  Q_PROPERTY(QString inQueue MEMBER inQueue)
  Q_PROPERTY(QString download MEMBER download)
  Q_PROPERTY(QString via MEMBER via)

 public:
  // The access label above is needed even in a struct, because Q_GADGET ends in a private section.
  QString title;
  QString syncTooltip;
  QString syncing;
  QString sync;
  QString live;
  QString addEngine;
  QString placeholder;
  QString stop;
  QString search;
  QString all;
  QString clearHistory;
  QString toggleAll;
  QString removeEngine;
  QString anyQuality;
  QString magnet;
  QString dedup;
  QString streaming;
  QString noMatch;
  QString copy;
  QString options;
  QString stream;
  QString inQueue;
  QString download;
  QString via;
};

// The Discover page's view state over the search model: the header's badge and counts,
// the provider ribbon's chips, the result cards (with their queue state) and every
// fixed text. The page makes one; the decisions are DiscoverPageLogic's.
class DiscoverPagePresenter : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_MOC_INCLUDE("ZarnTorrent/Common/TorrentViewModel.h")
  Q_PROPERTY(zarn::TorrentViewModel* viewModel READ viewModel WRITE setViewModel NOTIFY viewModelChanged REQUIRED)
  Q_PROPERTY(QColor accent READ accent CONSTANT)
  Q_PROPERTY(zarn::DiscoverPageTexts texts READ texts NOTIFY languageChanged)
  Q_PROPERTY(QStringList categoryLabels READ categoryLabels NOTIFY languageChanged)
  Q_PROPERTY(QStringList sortLabels READ sortLabels NOTIFY languageChanged)
  Q_PROPERTY(QStringList qualityChoices READ qualityChoices CONSTANT)
  Q_PROPERTY(QStringList seederChoiceLabels READ seederChoiceLabels CONSTANT)
  Q_PROPERTY(QString badgeText READ badgeText NOTIFY headerChanged)
  Q_PROPERTY(QColor badgeDotColor READ badgeDotColor NOTIFY headerChanged)
  Q_PROPERTY(QString badgeTooltip READ badgeTooltip NOTIFY headerChanged)
  // Empty: no proxy, no capsule.
  Q_PROPERTY(QString proxyText READ proxyText NOTIFY headerChanged)
  Q_PROPERTY(QString pluginsButtonText READ pluginsButtonText NOTIFY headerChanged)
  Q_PROPERTY(QString switchAllSymbol READ switchAllSymbol NOTIFY headerChanged)
  Q_PROPERTY(QString switchAllCount READ switchAllCount NOTIFY headerChanged)
  Q_PROPERTY(zarn::KeyedListModel* historyChips READ historyChips CONSTANT)
  Q_PROPERTY(QString resultCountText READ resultCountText NOTIFY headerChanged)
  Q_PROPERTY(zarn::KeyedListModel* chips READ chips CONSTANT)
  // The one list of results: made here from the search model's records.
  Q_PROPERTY(zarn::KeyedListModel* cards READ cards CONSTANT)

 public:
  explicit DiscoverPagePresenter(QObject* parent = nullptr);
  ~DiscoverPagePresenter() override;

  TorrentViewModel* viewModel() const;
  // Taken once, as the view is made; a later write is refused.
  void setViewModel(TorrentViewModel* viewModel);
  QColor accent() const;
  // Built anew on each read and never cached, so languageChanged is all that is needed to renew
  // it.
  DiscoverPageTexts texts() const;
  QStringList categoryLabels() const;
  QStringList qualityChoices() const;
  QStringList sortLabels() const;
  QStringList seederChoiceLabels() const;
  // This and the other header getters return what refreshHeader last stored; they are empty until
  // a view model is set.
  QString badgeText() const { return badgeText_; }
  QColor badgeDotColor() const { return badgeDotColor_; }
  QString badgeTooltip() const { return badgeTooltip_; }
  QString proxyText() const { return proxyText_; }
  QString pluginsButtonText() const { return pluginsButtonText_; }
  QString switchAllSymbol() const { return switchAllSymbol_; }
  QString switchAllCount() const { return switchAllCount_; }
  // The pointer is fixed for the presenter's lifetime, which is what allows CONSTANT on the
  // property; the rows inside change.
  KeyedRows<DiscoverHistoryChip>* historyChips() const { return historyChips_; }
  QString resultCountText() const { return resultCountText_; }
  KeyedRows<DiscoverProviderChip>* chips() const { return chips_; }
  KeyedRows<DiscoverResultCard>* cards() const { return cards_; }

  // The page's actions.
  Q_INVOKABLE void appeared();
  Q_INVOKABLE void switchAllProviders();
  Q_INVOKABLE void openPluginsHub();
  // The number is passed on unchanged; -1 stands for no category, as in searchChip.
  Q_INVOKABLE void selectCategory(int category);
  Q_INVOKABLE void searchChip(const QString& query, bool clearsCategory);
  Q_INVOKABLE void clearQuery();
  // Expects a card's id, not its position, so a reordered list does not pick the wrong result.
  Q_INVOKABLE void addWithOptions(const QString& rowID);
  // A pair with seederChoiceIndex: this one falls back to 0 for a bad position, the other to -1
  // for a value that is not listed.
  Q_INVOKABLE int seederChoiceValue(int index) const;
  Q_INVOKABLE int seederChoiceIndex(int value) const;

 signals:
  void viewModelChanged();
  // Also emitted when the view model is first set, because the language may then differ from the
  // English fallback.
  void languageChanged();
  void headerChanged();

 private:
  // These three read the current model state in full and return early without a view model, so
  // they can run in any order and be repeated.
  void refreshHeader();
  void refreshChips();
  void refreshCards();
  // Several model signals of one publish become one rebuild.
  void scheduleRebuild();

  // Does not own the view model and turns null if it is destroyed, which the null checks in the
  // methods rely on.
  QPointer<TorrentViewModel> viewModel_;
  // Raw pointers, but owned: the presenter is their QObject parent.
  KeyedRows<DiscoverProviderChip>* chips_;
  KeyedRows<DiscoverResultCard>* cards_;
  KeyedRows<DiscoverHistoryChip>* historyChips_;
  QString badgeText_;
  QColor badgeDotColor_;
  QString badgeTooltip_;
  QString proxyText_;
  QString pluginsButtonText_;
  QString switchAllSymbol_;
  QString switchAllCount_;
  QString resultCountText_;
  // True from the moment a rebuild is queued until it starts. It is a plain bool without locking,
  // so scheduleRebuild has to be called on the presenter's own thread.
  bool rebuildPending_ = false;
};

}  // namespace zarn
