#pragma once

#include <QColor>
#include <QPointer>
#include <QString>
#include <QtQml/qqml.h>
#include <QtQml/qqmlregistration.h>

#include <vector>

#include "ZarnKit/AI/ZarnUnifiedCatalogBuilder.h"
#include "ZarnKitUI/AI/ZarnAIConfigObject.h"
#include "ZarnKitUI/AI/ZarnAIModelCatalogModel.h"
#include "ZarnKitUI/Account/ZarnCreditsAccountModel.h"
#include "ZarnKitUI/Account/ZarnLanguageAwareUIState.h"
#include "ZarnKitUI/Models/KeyedListModel.h"

namespace zarn {

// A quick-pick tile, keyed by its slot; badgeTint is a Tint.
struct ZarnAIQuickPickRow {
  enum Role {
    Slot = KeyedListModel::FirstRowRole, Title, Badge, BadgeTint, Description, Selected, DisplayName, RowId
  };
  std::string id;
  int slot = 0;
  QString title;
  QString badge;
  int badgeTint = 0;
  QString description;
  bool selected = false;
  QString displayName;
  QString rowId;

  static QHash<int, QByteArray> roleNames();
  [[nodiscard]] QVariant data(int role) const;
  friend bool operator==(const ZarnAIQuickPickRow&, const ZarnAIQuickPickRow&) = default;
};

// A catalogue row that passes the category and the search; tints are Tints.
struct ZarnAIModelRow {
  enum Role {
    DisplayName = KeyedListModel::FirstRowRole, Vendor, Summary, IsManagedAutoRouter, IsInstalledLocally, Selected,
    PriceText, PriceTint, RamText, RamTint, CapabilityText, CapabilityTint
  };
  std::string id;
  QString displayName;
  QString vendor;
  QString summary;
  bool isManagedAutoRouter = false;
  bool isInstalledLocally = false;
  bool selected = false;
  QString priceText;
  int priceTint = 0;
  QString ramText;
  int ramTint = 0;
  QString capabilityText;
  int capabilityTint = 0;

  static QHash<int, QByteArray> roleNames();
  [[nodiscard]] QVariant data(int role) const;
  friend bool operator==(const ZarnAIModelRow&, const ZarnAIModelRow&) = default;
};

// A category chip, keyed by the category's raw value.
struct ZarnAICategoryChip {
  enum Role { Title = KeyedListModel::FirstRowRole, Selected };
  std::string id;
  QString title;
  bool selected = false;

  static QHash<int, QByteArray> roleNames();
  [[nodiscard]] QVariant data(int role) const;
  friend bool operator==(const ZarnAICategoryChip&, const ZarnAICategoryChip&) = default;
};

// The AI settings card's state: what the user typed and opened, and the card's lists
// (quick picks, the filtered model rows, the category chips) rebuilt from the catalogue,
// the configuration and the language whenever one of them changes.
class ZarnAIUnifiedSettingsUIState : public zarn::ZarnLanguageAwareUIState {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(zarn::ZarnAIConfigObject* config READ config WRITE setConfig NOTIFY inputsChanged)
  Q_PROPERTY(zarn::ZarnAIModelCatalogModel* catalog READ catalog WRITE setCatalog NOTIFY inputsChanged)
  Q_PROPERTY(zarn::ZarnCreditsAccountModel* account READ account WRITE setAccount NOTIFY inputsChanged)

  Q_PROPERTY(QString searchQuery READ searchQuery WRITE setSearchQuery NOTIFY searchQueryChanged)
  Q_PROPERTY(QString selectedCategory READ selectedCategory WRITE setSelectedCategory NOTIFY selectedCategoryChanged)
  Q_PROPERTY(QString apiKeyInput READ apiKeyInput WRITE setAPIKeyInput NOTIFY apiKeyChanged)
  Q_PROPERTY(QString apiKeyFeedback READ apiKeyFeedback NOTIFY apiKeyChanged)
  Q_PROPERTY(bool hasAPIKeyFeedback READ hasAPIKeyFeedback NOTIFY apiKeyChanged)
  Q_PROPERTY(bool canSaveAPIKey READ canSaveAPIKey NOTIFY apiKeyChanged)
  Q_PROPERTY(bool showBudgetEditor MEMBER showBudgetEditor_ NOTIFY sectionsChanged)
  Q_PROPERTY(bool showAllModels MEMBER showAllModels_ NOTIFY sectionsChanged)
  Q_PROPERTY(bool showOwnKeySection MEMBER showOwnKeySection_ NOTIFY sectionsChanged)
  Q_PROPERTY(bool showAdvancedSettings MEMBER showAdvancedSettings_ NOTIFY sectionsChanged)
  Q_PROPERTY(bool shown READ isShown WRITE setShown NOTIFY shownChanged)
  // The catalogue refresh waits for the account's.
  Q_PROPERTY(bool refreshPending READ refreshPending NOTIFY refreshPendingChanged)

  // The account portal's host: the credits tile's subtitle.
  Q_PROPERTY(QString portalHost READ portalHost CONSTANT)
  Q_PROPERTY(int allRowCount READ allRowCount NOTIFY rowsChanged)
  Q_PROPERTY(QString allModelsTitle READ allModelsTitle NOTIFY rowsChanged)
  Q_PROPERTY(QString catalogSummaryLine READ catalogSummaryLine NOTIFY rowsChanged)
  Q_PROPERTY(QString activeModelBadge READ activeModelBadge NOTIFY rowsChanged)
  Q_PROPERTY(zarn::KeyedListModel* quickPicks READ quickPicks CONSTANT)
  // The rows that pass the category and the search, keyed by row id.
  Q_PROPERTY(zarn::KeyedListModel* modelRows READ modelRows CONSTANT)
  Q_PROPERTY(zarn::KeyedListModel* categories READ categories CONSTANT)

 public:
  // The design colours the rows and tiles pick from; Accent is the host's accent.
  enum class Tint { Success, Warning, Danger, AccentCyan, Accent, TextSecondary };
  Q_ENUM(Tint)

  explicit ZarnAIUnifiedSettingsUIState(QObject* parent = nullptr);

  ZarnAIConfigObject* config() const { return config_; }
  void setConfig(ZarnAIConfigObject* config);
  ZarnAIModelCatalogModel* catalog() const { return catalog_; }
  void setCatalog(ZarnAIModelCatalogModel* catalog);
  ZarnCreditsAccountModel* account() const { return account_; }
  void setAccount(ZarnCreditsAccountModel* account);

  QString searchQuery() const { return searchQuery_; }
  void setSearchQuery(const QString& text);
  QString selectedCategory() const;
  void setSelectedCategory(const QString& raw);
  QString apiKeyInput() const { return apiKeyInput_; }
  void setAPIKeyInput(const QString& text);
  QString apiKeyFeedback() const { return apiKeyFeedback_; }
  bool hasAPIKeyFeedback() const { return !apiKeyFeedback_.isNull(); }
  bool canSaveAPIKey() const;

  QString portalHost() const;
  int allRowCount() const { return static_cast<int>(rows_.size()); }
  QString allModelsTitle() const;
  QString catalogSummaryLine() const;
  QString activeModelBadge() const;
  KeyedRows<ZarnAIQuickPickRow>* quickPicks() const { return quickPicks_; }
  KeyedRows<ZarnAIModelRow>* modelRows() const { return modelRows_; }
  KeyedRows<ZarnAICategoryChip>* categories() const { return categories_; }
  const std::vector<ZarnUnifiedModelRowItem>& rows() const { return rows_; }

  // The card came on screen: the account when stale, then the catalogue with local
  // discovery. Going off screen drops the catalogue step still waiting for the account.
  Q_INVOKABLE void appear();
  Q_INVOKABLE void disappear();
  bool isShown() const { return shown_; }
  // Each change to shown appears or disappears; the card follows its visibility.
  void setShown(bool shown);
  bool refreshPending() const { return static_cast<bool>(pendingCatalogStep_); }
  Q_INVOKABLE void applyModelSelection(const QString& rowId);
  Q_INVOKABLE void selectProvider(int provider);
  // Save: the trimmed key goes to `saveAPIKeyRequested`; a blank field does nothing.
  Q_INVOKABLE void saveAPIKey();
  Q_INVOKABLE void clearAPIKey();
  // The colour of a tint, `accent` standing for the host's accent.
  Q_INVOKABLE QColor tintColor(int tint, const QColor& accent) const;

 signals:
  void inputsChanged();
  void searchQueryChanged();
  void selectedCategoryChanged();
  void apiKeyChanged();
  void sectionsChanged();
  void rowsChanged();
  void saveAPIKeyRequested(const QString& key);
  void clearAPIKeyRequested();
  void shownChanged();
  void refreshPendingChanged();

 private:
  void rebuild();
  void publishFiltered();
  void setFeedback(const QString& text);

  QPointer<ZarnAIConfigObject> config_;
  QPointer<ZarnAIModelCatalogModel> catalog_;
  QPointer<ZarnCreditsAccountModel> account_;
  QString searchQuery_;
  ZarnAIModelFilterCategory category_ = ZarnAIModelFilterCategory::all;
  QString apiKeyInput_;
  QString apiKeyFeedback_;  // null: absent
  bool showBudgetEditor_ = false;
  bool showAllModels_ = false;
  bool showOwnKeySection_ = false;
  bool showAdvancedSettings_ = false;
  bool shown_ = false;
  QMetaObject::Connection pendingCatalogStep_;
  std::vector<ZarnUnifiedModelRowItem> rows_;
  KeyedRows<ZarnAIQuickPickRow>* quickPicks_;
  KeyedRows<ZarnAIModelRow>* modelRows_;
  KeyedRows<ZarnAICategoryChip>* categories_;
};

}  // namespace zarn
