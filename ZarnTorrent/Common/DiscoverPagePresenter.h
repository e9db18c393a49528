#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "ZarnTorrent/Common/KeyedListModel.h"

namespace zarn {

class TorrentViewModel;

// The Discover page's view state over the search model: the header's badge and counts,
// the provider ribbon's chips, the result cards (with their queue state) and every
// fixed text. The page makes one; the decisions are DiscoverPageLogic's.
class DiscoverPagePresenter : public QObject {
  Q_OBJECT
  Q_PROPERTY(zarn::TorrentViewModel* viewModel READ viewModel WRITE setViewModel NOTIFY viewModelChanged)
  Q_PROPERTY(QColor accent READ accent CONSTANT)
  Q_PROPERTY(QVariantMap texts READ texts NOTIFY languageChanged)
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
  // Rows (keyed by the query): query.
  Q_PROPERTY(zarn::KeyedListModel* historyChips READ historyChips CONSTANT)
  Q_PROPERTY(QString resultCountText READ resultCountText NOTIFY headerChanged)
  // Rows: name, isPluginEngine, isEnabled, isCustom, searching, dotColor, phaseText, phaseFailed, helpText.
  Q_PROPERTY(zarn::KeyedListModel* chips READ chips CONSTANT)
  // Rows: title, categorySymbol, badges, source, sizeText, seedersText, seedersColor, leechersText,
  // publishedText, linkKindText, showsOptions, showsStream, queued, queueText, queueSymbol, queueColor, torrentID.
  Q_PROPERTY(zarn::KeyedListModel* cards READ cards CONSTANT)

 public:
  explicit DiscoverPagePresenter(QObject* parent = nullptr);
  ~DiscoverPagePresenter() override;

  TorrentViewModel* viewModel() const { return viewModel_; }
  void setViewModel(TorrentViewModel* viewModel);
  QColor accent() const;
  QVariantMap texts() const;
  QStringList categoryLabels() const;
  QStringList qualityChoices() const;
  QStringList sortLabels() const;
  QStringList seederChoiceLabels() const;
  QString badgeText() const { return badgeText_; }
  QColor badgeDotColor() const { return badgeDotColor_; }
  QString badgeTooltip() const { return badgeTooltip_; }
  QString proxyText() const { return proxyText_; }
  QString pluginsButtonText() const { return pluginsButtonText_; }
  QString switchAllSymbol() const { return switchAllSymbol_; }
  QString switchAllCount() const { return switchAllCount_; }
  KeyedListModel* historyChips() const { return historyChips_; }
  QString resultCountText() const { return resultCountText_; }
  KeyedListModel* chips() const { return chips_; }
  KeyedListModel* cards() const { return cards_; }

  // The page's actions.
  Q_INVOKABLE void appeared();
  Q_INVOKABLE void switchAllProviders();
  Q_INVOKABLE void openPluginsHub();
  Q_INVOKABLE void selectCategory(int category);
  Q_INVOKABLE void searchChip(const QString& query, bool clearsCategory);
  Q_INVOKABLE void clearQuery();
  Q_INVOKABLE void addWithOptions(const QString& rowID);
  Q_INVOKABLE int seederChoiceValue(int index) const;
  Q_INVOKABLE int seederChoiceIndex(int value) const;

 signals:
  void viewModelChanged();
  void languageChanged();
  void headerChanged();

 private:
  void refreshHeader();
  void refreshChips();
  void refreshCards();
  // Several model signals of one publish become one rebuild.
  void scheduleRebuild();

  QPointer<TorrentViewModel> viewModel_;
  KeyedListModel* chips_;
  KeyedListModel* cards_;
  KeyedListModel* historyChips_;
  QString badgeText_;
  QColor badgeDotColor_;
  QString badgeTooltip_;
  QString proxyText_;
  QString pluginsButtonText_;
  QString switchAllSymbol_;
  QString switchAllCount_;
  QString resultCountText_;
  bool rebuildPending_ = false;
  QList<QMetaObject::Connection> connections_;
};

}  // namespace zarn
