/*
 * Keeps the AI settings card's state and turns catalogue, configuration and language into three
 * keyed lists. A change to one of those inputs calls rebuild, which recomputes rows_ and the quick
 * picks and then calls publishFiltered; a new search text or category calls publishFiltered alone,
 * which filters the rows_ already there. Choices flow the other way: they are written to the
 * configuration object, whose configChanged signal brings them back through rebuild. appear and
 * disappear manage a two-step refresh, account first and catalogue second, with
 * pendingCatalogStep_ holding the wait between them.
 */
#include "ZarnKitUI/AI/ZarnAIUnifiedSettingsUIState.h"

#include "ZarnKit/AI/ZarnAISettingsCardLogic.h"
#include "ZarnKit/Account/ZarnCreditsGateway.h"
#include "ZarnKit/Localization/ZarnText.h"
#include "ZarnKitUI/ZarnDesignTokens.h"
#include "ZarnKitUI/ZarnQtSupport.h"

#include <memory>
#include <unordered_set>

namespace zarn {

namespace {

using Logic = ZarnAISettingsCardLogic::Tint;

// Maps case by case instead of casting, so the two enums need not share an order. The return after
// the switch catches a value outside the enum.
int tintOf(Logic tint) {
  using T = ZarnAIUnifiedSettingsUIState::Tint;
  switch (tint) {
    case Logic::success: return int(T::Success);
    case Logic::warning: return int(T::Warning);
    case Logic::danger: return int(T::Danger);
    case Logic::accentCyan: return int(T::AccentCyan);
    case Logic::accent: return int(T::Accent);
    case Logic::textSecondary: return int(T::TextSecondary);
  }
  return int(T::TextSecondary);
}

// Without a configuration the model is an empty string, so callers need no null check of their
// own.
std::string configuredModel(const ZarnAIConfigObject* config) { return config ? config->config().model : std::string(); }

}  // namespace

QHash<int, QByteArray> ZarnAIQuickPickRow::roleNames() {
  return {{Slot, "slot"},
          {Title, "title"},
          {Badge, "badge"},
          {BadgeTint, "badgeTint"},
          {Description, "description"},
          {Selected, "selected"},
          {DisplayName, "displayName"},
          {RowId, "rowId"}};
}

// Each role named in roleNames needs a case here; a role without one reads as an invalid QVariant.
QVariant ZarnAIQuickPickRow::data(int role) const {
  switch (role) {
    case Slot: return slot;
    case Title: return title;
    case Badge: return badge;
    case BadgeTint: return badgeTint;
    case Description: return description;
    case Selected: return selected;
    case DisplayName: return displayName;
    case RowId: return rowId;
    default: return {};
  }
}

QHash<int, QByteArray> ZarnAIModelRow::roleNames() {
  return {{DisplayName, "displayName"},
          {Vendor, "vendor"},
          {Summary, "summary"},
          {IsManagedAutoRouter, "isManagedAutoRouter"},
          {IsInstalledLocally, "isInstalledLocally"},
          {Selected, "selected"},
          {PriceText, "priceText"},
          {PriceTint, "priceTint"},
          {RamText, "ramText"},
          {RamTint, "ramTint"},
          {CapabilityText, "capabilityText"},
          {CapabilityTint, "capabilityTint"}};
}

QVariant ZarnAIModelRow::data(int role) const {
  switch (role) {
    case DisplayName: return displayName;
    case Vendor: return vendor;
    case Summary: return summary;
    case IsManagedAutoRouter: return isManagedAutoRouter;
    case IsInstalledLocally: return isInstalledLocally;
    case Selected: return selected;
    case PriceText: return priceText;
    case PriceTint: return priceTint;
    case RamText: return ramText;
    case RamTint: return ramTint;
    case CapabilityText: return capabilityText;
    case CapabilityTint: return capabilityTint;
    default: return {};
  }
}

QHash<int, QByteArray> ZarnAICategoryChip::roleNames() {
  return {{Title, "title"}, {Selected, "selected"}};
}

QVariant ZarnAICategoryChip::data(int role) const {
  switch (role) {
    case Title: return title;
    case Selected: return selected;
    default: return {};
  }
}

ZarnAIUnifiedSettingsUIState::ZarnAIUnifiedSettingsUIState(QObject* parent)
    : ZarnLanguageAwareUIState(parent),
      quickPicks_(new KeyedRows<ZarnAIQuickPickRow>(this)),
      modelRows_(new KeyedRows<ZarnAIModelRow>(this)),
      categories_(new KeyedRows<ZarnAICategoryChip>(this)) {
  connect(this, &ZarnLanguageAwareUIState::languageChanged, this, &ZarnAIUnifiedSettingsUIState::rebuild);
  // Fills the lists once before an input is set, so the category chips exist even without a
  // catalogue or configuration.
  rebuild();
}

void ZarnAIUnifiedSettingsUIState::setConfig(ZarnAIConfigObject* config) {
  if (config_ == config) return;
  // Drops every connection from the old object to this one; otherwise its changes would go on
  // triggering rebuilds here.
  if (config_) disconnect(config_, nullptr, this, nullptr);
  config_ = config;
  if (config_) connect(config_, &ZarnAIConfigObject::configChanged, this, &ZarnAIUnifiedSettingsUIState::rebuild);
  emit inputsChanged();
  rebuild();
}

void ZarnAIUnifiedSettingsUIState::setCatalog(ZarnAIModelCatalogModel* catalog) {
  if (catalog_ == catalog) return;
  if (catalog_) disconnect(catalog_, nullptr, this, nullptr);
  catalog_ = catalog;
  if (catalog_) {
    connect(catalog_, &ZarnAIModelCatalogModel::catalogChanged, this, &ZarnAIUnifiedSettingsUIState::rebuild);
  }
  emit inputsChanged();
  rebuild();
}

void ZarnAIUnifiedSettingsUIState::setAccount(ZarnCreditsAccountModel* account) {
  if (account_ == account) return;
  // The lists do not read the account, so no rebuild follows.
  account_ = account;
  emit inputsChanged();
}

void ZarnAIUnifiedSettingsUIState::setSearchQuery(const QString& text) {
  if (searchQuery_ == text) return;
  searchQuery_ = text;
  emit searchQueryChanged();
  // Typing changes neither rows_ nor the quick picks, so filtering again is enough.
  publishFiltered();
}

QString ZarnAIUnifiedSettingsUIState::selectedCategory() const { return toQString(rawValue(category_)); }

void ZarnAIUnifiedSettingsUIState::setSelectedCategory(const QString& raw) {
  // A text that names no category changes nothing.
  auto category = modelFilterCategoryFromRawValue(raw.toStdString());
  if (!category) return;
  category_ = *category;
  emit selectedCategoryChanged();
  publishFiltered();
}

void ZarnAIUnifiedSettingsUIState::setAPIKeyInput(const QString& text) {
  if (apiKeyInput_ == text) return;
  apiKeyInput_ = text;
  emit apiKeyChanged();
}

bool ZarnAIUnifiedSettingsUIState::canSaveAPIKey() const {
  // Uses the same check as saveAPIKey, so the property is true exactly when saving would send a
  // key.
  return ZarnAISettingsCardLogic::keyToSave(apiKeyInput_.toStdString()).has_value();
}

void ZarnAIUnifiedSettingsUIState::setFeedback(const QString& text) {
  apiKeyFeedback_ = text;
  emit apiKeyChanged();
}

QString ZarnAIUnifiedSettingsUIState::portalHost() const { return toQString(ZarnCreditsGateway::portalHost); }

QString ZarnAIUnifiedSettingsUIState::allModelsTitle() const {
  // Counts rows_ before filtering, so the title does not change with the search or the category.
  return toQString(ZarnAISettingsCardLogic::allModelsTitle(rows_.size(), resolvedLanguage()));
}

QString ZarnAIUnifiedSettingsUIState::catalogSummaryLine() const {
  if (!catalog_) return {};
  return toQString(ZarnAISettingsCardLogic::catalogSummaryLine(catalog_->document().catalogVersion, rows_.size(),
                                                               catalog_->discoveredLocalModels().size(),
                                                               resolvedLanguage()));
}

QString ZarnAIUnifiedSettingsUIState::activeModelBadge() const {
  return toQString(ZarnAISettingsCardLogic::activeModelBadge(rows_, configuredModel(config_), resolvedLanguage()));
}

void ZarnAIUnifiedSettingsUIState::rebuild() {
  const auto language = resolvedLanguage();
  if (catalog_) {
    rows_ = ZarnUnifiedCatalogBuilder::buildRows(catalog_->document(), catalog_->discoveredLocalModels(), language);
  } else {
    rows_ = ZarnUnifiedCatalogBuilder::buildRows({}, {}, language);
  }
  const auto model = configuredModel(config_);
  std::vector<ZarnAIQuickPickRow> tiles;
  for (const auto& tile : ZarnAISettingsCardLogic::quickPickTiles(rows_, model, language)) {
    // The slot number as text is the tile's key, so slot 2 has the key "2". rowIndex points into
    // rows_, so the tiles must be built from the same rows_ that quickPickTiles received.
    tiles.push_back({std::to_string(int(tile.slot)), int(tile.slot), toQString(tile.title), toQString(tile.badge),
                     tintOf(tile.badgeTint), toQString(tile.description), tile.selected,
                     toQString(rows_[tile.rowIndex].displayName), toQString(rows_[tile.rowIndex].id)});
  }
  quickPicks_->publish(std::move(tiles));
  publishFiltered();
  // Sent last, so a handler that reads the titles, the counts or the lists finds them all updated.
  emit rowsChanged();
}

void ZarnAIUnifiedSettingsUIState::publishFiltered() {
  const auto language = resolvedLanguage();
  const auto model = configuredModel(config_);
  const auto query = searchQuery_.toStdString();
  std::vector<ZarnAIModelRow> shown;
  // Ids already shown. With ids a, b, a that all match, the third insert fails and two rows are
  // published. A row that does not match never enters the set, so a later one with the same id can
  // still appear.
  std::unordered_set<std::string> ids;
  for (const auto& row : rows_) {
    // Row ids are unique by construction except in a catalogue that repeats one.
    if (!matches(row, category_, query) || !ids.insert(row.id).second) continue;
    const auto price = ZarnAISettingsCardLogic::priceChip(row, language);
    const auto ram = ZarnAISettingsCardLogic::ramChip(row);
    const auto capability = ZarnAISettingsCardLogic::capabilityChip(row, language);
    // A missing RAM or capability chip becomes an empty text with tint 0. Since 0 is also
    // Tint::Success, the text and not the tint tells whether there is a chip.
    shown.push_back({row.id, toQString(row.displayName), toQString(row.vendor), toQString(row.summaryText),
                     row.isManagedAutoRouter, row.isInstalledLocally, ZarnAISettingsCardLogic::isRowSelected(row, model),
                     toQString(price.text), tintOf(price.tint), ram ? toQString(ram->text) : QString(),
                     ram ? tintOf(ram->tint) : 0, capability ? toQString(capability->text) : QString(),
                     capability ? tintOf(capability->tint) : 0});
  }
  modelRows_->publish(std::move(shown));
  std::vector<ZarnAICategoryChip> chips;
  for (auto category : allModelFilterCategories()) {
    chips.push_back(
        {std::string(rawValue(category)), toQString(modelFilterCategoryTitle(category, language)), category == category_});
  }
  categories_->publish(std::move(chips));
}

void ZarnAIUnifiedSettingsUIState::appear() {
  // Drops a wait left by an earlier call, so at most one catalogue step is pending however often
  // the card appears.
  disappear();
  // Captures the guarded pointer, not a raw one: if the catalogue is destroyed while the account
  // refreshes, the step does nothing.
  auto refreshCatalog = [catalog = catalog_] {
    if (catalog) catalog->refresh(false, true);
  };
  if (!account_) {
    refreshCatalog();
    return;
  }
  // One after the other: the catalogue once the account's refresh has ended.
  pendingCatalogStep_ = connect(account_, &ZarnCreditsAccountModel::refreshed, this, [this, refreshCatalog] {
    // Disconnects first, so the step runs once and later account refreshes do not start the
    // catalogue again.
    disappear();
    refreshCatalog();
  });
  emit refreshPendingChanged();
  // Called after connecting, so a refreshed signal emitted during the call itself is still caught.
  account_->refreshIfStale(300);
}

void ZarnAIUnifiedSettingsUIState::disappear() {
  if (!pendingCatalogStep_) return;
  disconnect(pendingCatalogStep_);
  // Reset before the signal, because refreshPending is computed from this handle.
  pendingCatalogStep_ = {};
  emit refreshPendingChanged();
}

void ZarnAIUnifiedSettingsUIState::setShown(bool shown) {
  // Repeating the same visibility must not start another refresh.
  if (shown_ == shown) return;
  shown_ = shown;
  emit shownChanged();
  if (shown) appear();
  else disappear();
}

void ZarnAIUnifiedSettingsUIState::applyModelSelection(const QString& rowId) {
  if (!config_) return;
  const auto id = rowId.toStdString();
  for (const auto& row : rows_) {
    if (row.id != id) continue;
    const ZarnAIModelCatalogDocument empty;
    config_->setConfig(
        ZarnAISettingsCardLogic::applyModelSelection(row, config_->config(), catalog_ ? catalog_->document() : empty));
    // setConfig emits configChanged, and the rebuild it triggers replaces rows_. Both row and the
    // loop's iterators are then invalid, so the loop has to end here.
    return;
  }
}

void ZarnAIUnifiedSettingsUIState::selectProvider(int provider) {
  // The number comes from QML, so it is checked before the cast: -1, or a value above
  // halvornCredits, changes nothing.
  if (provider < 0 || provider > int(ZarnAIProvider::halvornCredits)) return;
  const bool hasLocal = catalog_ && !catalog_->discoveredLocalModels().empty();
  auto choice = ZarnAISettingsCardLogic::selectProvider(ZarnAIProvider(ZarnAIProvider::Case(provider)), hasLocal);
  // A null string makes hasAPIKeyFeedback false; an empty but non-null one would still count as
  // feedback.
  apiKeyFeedback_ = QString();
  emit apiKeyChanged();
  // Set before the configuration, so the rebuild that setConfig triggers already filters by the
  // new category.
  category_ = choice.category;
  emit selectedCategoryChanged();
  if (config_) config_->setConfig(std::move(choice.config));  // rebuilds
  else publishFiltered();
}

void ZarnAIUnifiedSettingsUIState::saveAPIKey() {
  auto key = ZarnAISettingsCardLogic::keyToSave(apiKeyInput_.toStdString());
  if (!key) return;
  emit saveAPIKeyRequested(toQString(*key));
  // Needs no signal here: setFeedback emits apiKeyChanged, which also covers the input and
  // canSaveAPIKey.
  apiKeyInput_.clear();
  setFeedback(toQString(zarnText("API key saved.", "API anahtarı kaydedildi.", resolvedLanguage())));
}

void ZarnAIUnifiedSettingsUIState::clearAPIKey() {
  emit clearAPIKeyRequested();
  apiKeyInput_.clear();
  setFeedback(toQString(zarnText("API key removed.", "API anahtarı silindi.", resolvedLanguage())));
}

QColor ZarnAIUnifiedSettingsUIState::tintColor(int tint, const QColor& accent) const {
  ZarnGlassTokensObject tokens;
  // The tint arrives as a plain int from a row or from QML. 4 is Accent and returns the caller's
  // colour instead of a token, while a number outside the enum, such as 9, matches no case and
  // gets the secondary text colour.
  switch (static_cast<Tint>(tint)) {
    case Tint::Success: return tokens.success();
    case Tint::Warning: return tokens.warning();
    case Tint::Danger: return tokens.danger();
    case Tint::AccentCyan: return tokens.accentCyan();
    case Tint::Accent: return accent;
    case Tint::TextSecondary: return tokens.textSecondary();
  }
  return tokens.textSecondary();
}

}  // namespace zarn
