/*
 * Turns the plug-in snapshots, the telemetry and the page's own state into list rows and texts for
 * QML, and hands the user's actions back to the plug-ins model. Changes to the plug-in list, the
 * language or the page state mostly go through stateChanged, which works out pills and cards
 * afresh with PluginsPageLogic and publishes them into keyed lists. The state in ui_ holds the
 * chosen category, the drafts, the expanded and testing cards and a pending uninstall. Typed text
 * is written to ui_ without a rebuild, because its input already shows it. The view model has to
 * be set first: until then the lists stay empty and the page texts fall back to English.
 */
#include "ZarnTorrent/Features/Plugins/PluginsPagePresenter.h"

#include <algorithm>

#include "ZarnKit/Foundation/Paths.h"
#include "ZarnKit/Localization/ZarnText.h"
#include "ZarnKitUI/Models/KeyedListModel.h"
#include "ZarnTorrent/Common/ActionModelValues.h"
#include "ZarnTorrent/Common/DesktopOpener.h"
#include "ZarnTorrent/Features/Plugins/PluginActionLogic.h"
#include "ZarnTorrent/Common/QtThreadCheck.h"
#include "ZarnTorrent/Features/Plugins/TorrentPluginsModel.h"
#include "ZarnTorrent/Common/TorrentViewModel.h"
#include "ZarnTorrent/Common/WorkspaceColor.h"

namespace zarn {
namespace {

namespace P = PluginsPageLogic;
using ActionModelValues::text;

// templateLabels walks this array, so its order is the order of the labels, and a kind left out
// here gets no label.
constexpr PluginTemplateKind templateKinds[] = {PluginTemplateKind::pythonSearch, PluginTemplateKind::jsonAPISearch,
                                                PluginTemplateKind::shellAutomation, PluginTemplateKind::trackerPack,
                                                PluginTemplateKind::proxyPreset};

// Whether `rows` hold one with that id (a keyed list shows each id once).
template <typename Row>
bool holdsKey(const std::vector<Row>& rows, const std::string& id) {
  // A linear search that is false for an empty list. The row type only needs an id that compares
  // with a string, so the same helper serves rows being built and the installed snapshots.
  return std::any_of(rows.begin(), rows.end(), [&](const Row& row) { return row.id == id; });
}

}  // namespace

// QML delegates bind to these names as text, so a rename here must be matched there; the C++
// compiler will not notice a mismatch.
QHash<int, QByteArray> PluginPillRow::roleNames() {
  return {{Title, "title"}, {Category, "category"}, {Selected, "selected"}};
}

QVariant PluginPillRow::data(int role) const {
  switch (role) {
    case Title: return title;
    case Category: return category;
    case Selected: return selected;
    // An unknown role gives an invalid QVariant, which QML sees as undefined.
    default: return {};
  }
}

QHash<int, QByteArray> PluginPermissionRow::roleNames() { return {{Label, "label"}, {Tint, "tint"}}; }

QVariant PluginPermissionRow::data(int role) const {
  switch (role) {
    case Label: return label;
    case Tint: return tint;
    default: return {};
  }
}

QHash<int, QByteArray> PluginFieldRow::roleNames() {
  return {{Label, "label"},           {Kind, "kind"},
          {Prompt, "prompt"},         {Value, "value"},
          {ToggleOn, "toggleOn"},     {SecretText, "secretText"},
          {SecretSaved, "secretSaved"}, {Choices, "choices"}};
}

// Value is empty for a secret field. Its typed text comes through SecretText alone, and
// SecretSaved tells whether the snapshot lists the field among its set secrets.
QVariant PluginFieldRow::data(int role) const {
  switch (role) {
    case Label: return label;
    case Kind: return kind;
    case Prompt: return prompt;
    case Value: return value;
    case ToggleOn: return toggleOn;
    case SecretText: return secretText;
    case SecretSaved: return secretSaved;
    case Choices: return choices;
    default: return {};
  }
}

QHash<int, QByteArray> PluginCardRow::roleNames() {
  return {{Name, "name"},
          {VersionText, "versionText"},
          {KindText, "kindText"},
          {KindColor, "kindColor"},
          {AuthorText, "authorText"},
          {IsBuiltIn, "isBuiltIn"},
          {IsEnabled, "isEnabled"},
          {SymbolName, "symbolName"},
          {Description, "description"},
          {HealthText, "healthText"},
          {HealthColor, "healthColor"},
          {Permissions, "permissions"},
          {HasFiles, "hasFiles"},
          {TrustState, "trustState"},
          {TrustTitle, "trustTitle"},
          {LastTested, "lastTested"},
          {HasFields, "hasFields"},
          {Expanded, "expanded"},
          {Testing, "testing"},
          {Fields, "fields"},
          {SecretsNote, "secretsNote"}};
}

QVariant PluginCardRow::data(int role) const {
  switch (role) {
    case Name: return name;
    case VersionText: return versionText;
    case KindText: return kindText;
    case KindColor: return kindColor;
    case AuthorText: return authorText;
    case IsBuiltIn: return isBuiltIn;
    case IsEnabled: return isEnabled;
    case SymbolName: return symbolName;
    case Description: return description;
    case HealthText: return healthText;
    case HealthColor: return healthColor;
    // Hands out the pointer to a nested list, not its rows. The presenter owns that list and keeps
    // it between refreshes, so the row must not delete it.
    case Permissions: return QVariant::fromValue(permissions);
    case HasFiles: return hasFiles;
    case TrustState: return trustState;
    case TrustTitle: return trustTitle;
    case LastTested: return lastTested;
    case HasFields: return hasFields;
    case Expanded: return expanded;
    case Testing: return testing;
    case Fields: return QVariant::fromValue(fields);
    case SecretsNote: return secretsNote;
    default: return {};
  }
}

// Both lists are children of the presenter, so Qt deletes them with it.
PluginsPagePresenter::PluginsPagePresenter(QObject* parent)
    : QObject(parent),
      cards_(new KeyedRows<PluginCardRow>(this)),
      pills_(new KeyedRows<PluginPillRow>(this)) {}

PluginsPagePresenter::~PluginsPagePresenter() = default;

// Null until the view model is set. Callers test viewModel_ first, or hold a result from plugin(),
// and then use this pointer without another test.
TorrentPluginsModel* PluginsPagePresenter::plugins() const {
  return viewModel_ ? viewModel_->feature<TorrentPluginsModel>() : nullptr;
}

TorrentViewModel* PluginsPagePresenter::viewModel() const { return viewModel_; }

void PluginsPagePresenter::setViewModel(TorrentViewModel* viewModel) {
  // When setOnce returns false nothing is connected or emitted, so a refused call cannot wire the
  // signals twice.
  if (!setOnce(this, viewModel_, viewModel, "PluginsPagePresenter.viewModel")) return;
  // Row texts are built in the current language, so the rows must be rebuilt, not just the fixed
  // texts. The route chips have translated labels too, hence routeChanged.
  connect(viewModel_, &TorrentViewModel::languageChanged, this, [this] {
    emit languageChanged();
    stateChanged();
    emit routeChanged();
  });
  // Telemetry feeds the route chips and the exit IP but no row, so the cards are not rebuilt for
  // it.
  connect(viewModel_, &TorrentViewModel::telemetryChanged, this, &PluginsPagePresenter::routeChanged);
  connect(plugins(), &TorrentPluginsModel::pluginsChanged, this, &PluginsPagePresenter::stateChanged);
  // Fills the lists before the signals below, so whoever reacts to them finds the rows in place.
  stateChanged();
  emit viewModelChanged();
  emit languageChanged();
  emit routeChanged();
}

QColor PluginsPagePresenter::accent() const {
  return workspaceQColor(WorkspaceTint::accent);
}

PluginsPageTexts PluginsPagePresenter::texts() const {
  return textsFrom<PluginsPageTexts>(P::texts(viewModel_ ? viewModel_->language() : ZarnLanguage::en));
}

QStringList PluginsPagePresenter::templateLabels() const {
  QStringList out;
  for (auto kind : templateKinds)
    out << text(PluginActionLogic::templateLabel(kind, viewModel_ ? viewModel_->language() : ZarnLanguage::en));
  return out;
}

void PluginsPagePresenter::refreshPills() {
  if (!viewModel_) return;
  std::vector<PluginPillRow> rows;
  for (const auto& pill :
       P::categoryPills(plugins()->pluginList(), ui_.selectedCategory, viewModel_->language())) {
    // The number serves as both the role value and the key: category 2 gives key "2" and value 2,
    // while the pill without a category gives key "all" and value -1. selectCategory turns -1 back
    // into no category.
    const int category = pill.category ? static_cast<int>(*pill.category) : -1;
    rows.push_back({pill.category ? std::to_string(category) : std::string("all"), text(pill.title), category,
                    pill.selected});
  }
  pills_->publish(std::move(rows));
}

QString PluginsPagePresenter::externalCountText() const {
  if (!viewModel_) return {};
  const auto count = P::externalCountText(plugins()->pluginList(), viewModel_->language());
  return count ? text(*count) : QString();
}

// The chip getters store nothing and work the chip out on each read; routeChanged is what tells
// QML to read them again.
QString PluginsPagePresenter::proxyChipText() const {
  return viewModel_ ? text(P::proxyChip(viewModel_->telemetry(), viewModel_->language()).label) : QString();
}
bool PluginsPagePresenter::proxyChipActive() const {
  return viewModel_ && P::proxyChip(viewModel_->telemetry(), viewModel_->language()).active;
}
QString PluginsPagePresenter::vpnChipText() const {
  return viewModel_ ? text(P::vpnChip(viewModel_->telemetry(), viewModel_->language()).label) : QString();
}
bool PluginsPagePresenter::vpnChipActive() const {
  return viewModel_ && P::vpnChip(viewModel_->telemetry(), viewModel_->language()).active;
}
QString PluginsPagePresenter::exitIPText() const {
  if (!viewModel_) return {};
  const auto exit = P::exitIPText(viewModel_->telemetry());
  return exit ? text(*exit) : QString();
}

// Reads the snapshot copied by requestUninstall, so the text holds even if the plug-in leaves the
// list meanwhile. Name "Demo" and version "1.2" give "Demo v1.2".
QString PluginsPagePresenter::uninstallMessage() const {
  if (!ui_.pendingUninstallPlugin) return {};
  return text(ui_.pendingUninstallPlugin->name + " v" + ui_.pendingUninstallPlugin->version);
}


// Returns a copy, so callers can keep using it while the model changes its list. An unknown id or
// an unset view model gives none, and actions built on this then do nothing.
std::optional<PluginSnapshot> PluginsPagePresenter::plugin(const QString& id) const {
  if (!viewModel_) return std::nullopt;
  const auto key = id.toStdString();
  for (const auto& p : plugins()->pluginList())
    if (p.id == key) return p;
  return std::nullopt;
}

// Both lists are published before pageChanged, so bindings read again by that signal meet the new
// rows.
void PluginsPagePresenter::stateChanged() {
  refreshPills();
  refreshCards();
  emit pageChanged();
}

template <typename Row>
KeyedRows<Row>* PluginsPagePresenter::cardList(std::map<std::string, KeyedRows<Row>*>& lists,
                                               const std::string& pluginID) {
  // The first lookup inserts a null entry, and the reference lets the new list be stored in it.
  // Later refreshes get the same list back, so a card's nested model keeps its identity and only
  // its rows change.
  auto*& list = lists[pluginID];
  if (!list) list = new KeyedRows<Row>(this);
  return list;
}

void PluginsPagePresenter::dropCardListsOfRemovedPlugins() {
  // Compared with the whole installed list, not the filtered one: a plug-in hidden by the category
  // pill keeps its lists for when it is shown again.
  const auto& installed = plugins()->pluginList();
  auto drop = [&](auto& lists) {
    std::erase_if(lists, [&](const auto& entry) {
      if (holdsKey(installed, entry.first)) return false;
      // Its card has just been removed; QML lets go of the list after this returns.
      entry.second->deleteLater();
      return true;
    });
  };
  drop(permissionLists_);
  drop(fieldLists_);
}

void PluginsPagePresenter::refreshCards() {
  if (!viewModel_) return;
  const auto language = viewModel_->language();
  const bool keyring = plugins()->keyringAvailable();
  std::vector<PluginCardRow> rows;
  for (const auto& p : P::filteredPlugins(plugins()->pluginList(), ui_.selectedCategory)) {
    // The first of two equal ids wins. The second would share the nested lists and overwrite the
    // first one's rows.
    if (holdsKey(rows, p.id)) continue;
    const auto kind = P::kindBadge(p, language);
    const auto health = P::healthBadge(p.health);
    // Stays empty for a built-in plug-in, but the list is still created and published, so the
    // card's pointer is never null.
    std::vector<PluginPermissionRow> permissions;
    if (!p.isBuiltIn)
      for (auto permission : p.permissions) {
        // The permission's number is its key, so a permission named twice in the snapshot shows
        // once.
        auto key = std::to_string(static_cast<int>(permission));
        if (holdsKey(permissions, key)) continue;
        permissions.push_back({std::move(key), text(PluginActionLogic::permissionLabel(permission, language)),
                               workspaceQColor(P::permissionTint(permission))});
      }
    auto* permissionList = cardList(permissionLists_, p.id);
    permissionList->publish(std::move(permissions));
    std::vector<PluginFieldRow> fields;
    for (const auto& f : p.fields) {
      if (holdsKey(fields, f.id)) continue;
      // A secret field never asks for its effective value, so that value cannot reach the Value
      // role.
      const auto value = f.kind == PluginFieldKind::secret ? std::string() : P::effectiveValue(ui_, p, f);
      QStringList choices;
      for (const auto& choice : f.choices) choices << text(choice);
      fields.push_back({f.id,
                        text(zarnText(f.labelEN, f.labelTR, language)),
                        text(std::string(rawValue(f.kind))),
                        text(f.kind == PluginFieldKind::secret ? P::secretPrompt(p, f, language) : f.placeholder),
                        text(value),
                        P::toggleIsOn(value),
                        text(P::secretDraft(ui_, p.id, f.id)),
                        p.setSecretFieldIDs.contains(f.id),
                        choices});
    }
    auto* fieldList = cardList(fieldLists_, p.id);
    fieldList->publish(std::move(fields));
    const auto trust = P::trustBanner(p);
    const auto note = P::secretsNote(p, keyring, language);
    // Values go by position, and neighbours often share a type, so two swapped strings or bools
    // would still compile. Keep the order in step with the row type. An empty expandedPluginID or
    // testingPluginID equals no id, so both flags are then false.
    rows.push_back({p.id,
                    text(p.name),
                     text("v" + p.version),
                     text(kind.text),
                     workspaceQColor(kind.tint),
                     p.isBuiltIn ? QString() : text("by " + p.author),
                     p.isBuiltIn,
                     p.isEnabled,
                     text(p.symbolName),
                     text(zarnText(p.descriptionEN, p.descriptionTR, language)),
                     health ? text(health->text) : QString(),
                     health ? workspaceQColor(health->tint) : QColor(),
                     permissionList,
                     !p.isBuiltIn && p.installFolderPath.has_value(),
                     static_cast<int>(trust),
                     text(P::trustTitle(trust, language)),
                     p.lastTestedMessage ? text(*p.lastTestedMessage) : QString(),
                     !p.fields.empty(),
                     ui_.expandedPluginID == p.id,
                     ui_.testingPluginID == p.id,
                     fieldList,
                     note ? text(*note) : QString()});
  }
  cards_->publish(std::move(rows));
  // Must follow the publish above: until then the old cards still point at the lists dropped here.
  dropCardListsOfRemovedPlugins();
}

void PluginsPagePresenter::appeared() {
  if (!viewModel_) return;
  std::optional<TorrentPluginCategory> preferred;
  // A negative number means that no category was asked for.
  if (const int value = viewModel_->preferredPluginCategoryValue(); value >= 0)
    preferred = static_cast<TorrentPluginCategory>(value);
  P::adoptPreferredCategory(ui_, preferred);
  // adoptPreferredCategory consumes only the local copy, so the request is cleared in the view
  // model here; otherwise the next visit would force the same category again.
  viewModel_->setPreferredPluginCategoryValue(-1);
  // Shows what is already known before asking for a refresh; a later pluginsChanged brings the
  // page up to date.
  stateChanged();
  plugins()->refreshPluginsAndVPNs();
}

void PluginsPagePresenter::selectCategory(int category) {
  // Takes automation as the last category. A category added after it in the enum would clear the
  // filter until this bound is moved; -1 from the "all" pill clears it on purpose.
  if (category >= 0 && category <= static_cast<int>(TorrentPluginCategory::automation))
    ui_.selectedCategory = static_cast<TorrentPluginCategory>(category);
  else
    ui_.selectedCategory.reset();
  stateChanged();
}

void PluginsPagePresenter::toggleConfigure(const QString& pluginID) {
  if (const auto p = plugin(pluginID)) {
    P::toggleExpanded(ui_, *p);
    stateChanged();
  }
}

void PluginsPagePresenter::testPlugin(const QString& pluginID) {
  if (!viewModel_ || !plugin(pluginID)) return;
  // The slot is set before the test begins. Were it set afterwards, a callback run straight from
  // the call would clear it too early and the card would stay in testing.
  P::testStarted(ui_, pluginID.toStdString());
  stateChanged();
  // The page may be gone when the test ends: then its state is too, and nothing is written.
  QPointer<PluginsPagePresenter> self(this);
  plugins()->testPlugin(pluginID.toStdString(), [self] {
    if (!self) return;
    P::testFinished(self->ui_);
    self->stateChanged();
  });
}

// Nothing is kept in ui_; the card shows the snapshot's isEnabled and follows when the model emits
// pluginsChanged.
void PluginsPagePresenter::setEnabled(const QString& pluginID, bool enabled) {
  if (viewModel_) plugins()->setPluginEnabled(pluginID, enabled);
}

void PluginsPagePresenter::revealManifest(const QString& pluginID) {
  // A result also proves that viewModel_ is set, which is why it is used below without a test.
  const auto p = plugin(pluginID);
  if (!p) return;
  // Shown in the file manager, never opened: the manifest names a script.
  if (const auto path = P::manifestPath(*p)) viewModel_->opener().showItem(*path);
}

QUrl PluginsPagePresenter::downloadsFolder() const {
  return QUrl::fromLocalFile(QString::fromStdString(paths::downloadsDirectory().string()));
}

void PluginsPagePresenter::exportPlugin(const QString& pluginID) {
  if (const auto p = plugin(pluginID))
    plugins()->exportExternalPlugin(pluginID, text(p->name), text(p->version));
}

void PluginsPagePresenter::requestUninstall(const QString& pluginID) {
  if (const auto p = plugin(pluginID)) {
    ui_.pendingUninstallPlugin = *p;
    // No row shows the pending uninstall, so the lists are left alone.
    emit pageChanged();
  }
}

void PluginsPagePresenter::confirmUninstall() {
  if (!ui_.pendingUninstallPlugin) return;
  // A copy of its own, so the id and name stay valid even if the call leads back here and clears
  // the pending entry.
  const auto p = *ui_.pendingUninstallPlugin;
  if (viewModel_) plugins()->uninstallExternalPlugin(text(p.id), text(p.name));
  ui_.pendingUninstallPlugin.reset();
  emit pageChanged();
}

void PluginsPagePresenter::cancelUninstall() {
  // Makes a late cancel harmless: after confirmUninstall nothing is pending, so no signal goes
  // out.
  if (!ui_.pendingUninstallPlugin) return;
  ui_.pendingUninstallPlugin.reset();
  emit pageChanged();
}

// Trust is not kept in ui_ either; the banner is worked out from the snapshot at the next rebuild.
void PluginsPagePresenter::setTrust(const QString& pluginID, bool trusted) {
  if (viewModel_) plugins()->setPluginExecutionTrust(pluginID, trusted);
}

void PluginsPagePresenter::setFieldValue(const QString& pluginID, const QString& fieldID, const QString& value) {
  const auto p = plugin(pluginID);
  if (!p) return;
  const auto id = fieldID.toStdString();
  P::writeValue(ui_, *p, id, value.toStdString());
  // A typed value shows in its own input already, and nothing else on the card follows it.
  const auto field = std::find_if(p->fields.begin(), p->fields.end(), [&](const auto& f) { return f.id == id; });
  if (field != p->fields.end() && (field->kind == PluginFieldKind::text || field->kind == PluginFieldKind::number))
    return;
  // Other kinds draw their state from the row: the new draft passes through effectiveValue and
  // toggleIsOn, and without this rebuild a toggle's row would keep its old state. An unknown field
  // id ends up here as well.
  refreshCards();
}

// The row's secretText keeps its last published value until the next refreshCards reads the draft.
void PluginsPagePresenter::setSecretValue(const QString& pluginID, const QString& fieldID, const QString& value) {
  // Typed into its own input, like a text value: nothing else on the card shows it.
  P::writeSecret(ui_, pluginID.toStdString(), fieldID.toStdString(), value.toStdString());
}

void PluginsPagePresenter::saveConfiguration(const QString& pluginID) {
  const auto p = plugin(pluginID);
  if (!p) return;
  // Returns the secrets and empties their drafts in one step, so call it once per save; a second
  // call would find no typed secrets.
  auto save = P::saveDrafts(ui_, *p);
  plugins()->updatePluginConfig(p->id, std::move(save.values), std::move(save.secrets));
  refreshCards();
  // The rows alone may not clear the input. If "abc" was typed with no rebuild since, secretText
  // was empty before the save and is empty after it, so the list has no change to report.
  emit draftSecretsCleared(pluginID);
}

// The save comes first, so the model is handed the new settings before it is asked to test. For an
// unknown id both steps do nothing.
void PluginsPagePresenter::saveAndTest(const QString& pluginID) {
  saveConfiguration(pluginID);
  testPlugin(pluginID);
}

}  // namespace zarn
