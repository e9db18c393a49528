/*
 * Exposes the add-provider form to QML and passes finished definitions to the search model reached
 * through root_. Setters write into form_ and emit formChanged, which also refreshes values
 * derived from it, such as canTest and the placeholder. A live test goes out through runLiveTest
 * and comes back in a callback that stores the result; add sends the provider and asks the sheet
 * to close. Both need the view model to be set first and do nothing without it.
 */
#include "ZarnTorrent/Features/Discover/AddSearchProviderSheetModel.h"

#include "ZarnTorrent/Common/ActionModelValues.h"
#include "ZarnTorrent/Common/QtThreadCheck.h"
#include "ZarnTorrent/Common/TorrentLabels.h"
#include "ZarnTorrent/Common/TorrentSearchModel.h"

namespace zarn {

using ActionModelValues::text;

namespace {

// Kind values are positions in userCreatableProviderKinds, so the enum and that array must keep
// the same order: JsonAPI is 1 and picks the second entry. A value out of range, negative ones
// included since the cast makes them huge, becomes torznab.
SearchProviderKind kindOf(AddSearchProviderSheetModel::Kind kind) {
  const auto index = static_cast<std::size_t>(kind);
  return index < userCreatableProviderKinds.size() ? userCreatableProviderKinds[index] : SearchProviderKind::torznab;
}

}  // namespace

AddSearchProviderSheetModel::AddSearchProviderSheetModel(QObject* parent)
    : QObject(parent), form_(std::make_unique<AddSearchProviderFormState>()) {}

AddSearchProviderSheetModel::~AddSearchProviderSheetModel() = default;

void AddSearchProviderSheetModel::setViewModel(TorrentViewModel* root) {
  if (!setOnce(this, root_, root, "AddSearchProviderSheetModel.viewModel")) return;
  // Only the category labels are translated, so a language change announces textsChanged and
  // leaves the form alone.
  connect(root, &TorrentViewModel::languageChanged, this, &AddSearchProviderSheetModel::textsChanged);
  emit viewModelChanged();
  emit textsChanged();
}

void AddSearchProviderSheetModel::runLiveTest() {
  requireOwnThread(this, "AddSearchProviderSheetModel.runLiveTest");
  // canTest refuses a second test while one runs. It does not ask for a name, so an unnamed
  // provider can be tried.
  if (!root_ || !form_->canTest()) return;
  // Must come before the request: it clears the result, and would wipe an answer delivered during
  // the call.
  form_->beginTest();
  emit formChanged();
  // The callback may run after the sheet is destroyed; the QPointer is null by then, where a
  // captured `this` would dangle.
  QPointer<AddSearchProviderSheetModel> self(this);
  root_->search()->testCustomSearchProvider(form_->buildProvider(), form_->apiKey, [self](PluginTestResult result) {
    if (!self) return;
    self->form_->finishTest(std::move(result));
    emit self->formChanged();
  });
}

void AddSearchProviderSheetModel::add() {
  requireOwnThread(this, "AddSearchProviderSheetModel.add");
  if (!root_ || !form_->canAdd()) return;
  // Builds the provider anew, so its id differs from the one used in a test. No test is required
  // first, and the key goes as typed.
  root_->search()->addCustomSearchProvider(form_->buildProvider(), form_->apiKey);
  emit dismissRequested();
}

// Shared by the text setters: the member pointer names the field to write. Equal text returns
// early, so formChanged is emitted only for a real change.
void AddSearchProviderSheetModel::setText(std::string AddSearchProviderFormState::*field, const QString& value) {
  auto typed = value.toStdString();
  if ((*form_).*field == typed) return;
  (*form_).*field = std::move(typed);
  emit formChanged();
}

QString AddSearchProviderSheetModel::name() const { return text(form_->name); }
void AddSearchProviderSheetModel::setName(const QString& value) { setText(&AddSearchProviderFormState::name, value); }

// The reverse of kindOf: the position of the stored kind becomes the enum value, so rssFeed, at
// position 2, gives RssFeed.
AddSearchProviderSheetModel::Kind AddSearchProviderSheetModel::kind() const {
  for (std::size_t i = 0; i < userCreatableProviderKinds.size(); ++i)
    if (userCreatableProviderKinds[i] == form_->kind) return static_cast<Kind>(i);
  return Kind::Torznab;
}

void AddSearchProviderSheetModel::setKind(Kind value) {
  const auto kind = kindOf(value);
  if (kind == form_->kind) return;
  // Only the kind changes. Mapping texts and key stay in the form, so switching away and back
  // loses nothing.
  form_->kind = kind;
  emit formChanged();
}

QString AddSearchProviderSheetModel::endpointTemplate() const { return text(form_->endpointTemplate); }
void AddSearchProviderSheetModel::setEndpointTemplate(const QString& value) {
  setText(&AddSearchProviderFormState::endpointTemplate, value);
}
QString AddSearchProviderSheetModel::apiKey() const { return text(form_->apiKey); }
void AddSearchProviderSheetModel::setAPIKey(const QString& value) { setText(&AddSearchProviderFormState::apiKey, value); }

void AddSearchProviderSheetModel::setDefaultCategory(int index) {
  // An index outside the category list leaves the choice as it was. The getter returns the enum's
  // own number, so the list must follow declaration order for both to agree.
  if (index < 0 || index >= static_cast<int>(allTorrentCategories.size())) return;
  const auto category = allTorrentCategories[static_cast<std::size_t>(index)];
  if (category == form_->defaultCategory) return;
  form_->defaultCategory = category;
  emit formChanged();
}

QString AddSearchProviderSheetModel::itemsPath() const { return text(form_->itemsPath); }
void AddSearchProviderSheetModel::setItemsPath(const QString& value) {
  setText(&AddSearchProviderFormState::itemsPath, value);
}
QString AddSearchProviderSheetModel::titleKey() const { return text(form_->titleKey); }
void AddSearchProviderSheetModel::setTitleKey(const QString& value) {
  setText(&AddSearchProviderFormState::titleKey, value);
}
QString AddSearchProviderSheetModel::downloadURLKey() const { return text(form_->downloadURLKey); }
void AddSearchProviderSheetModel::setDownloadURLKey(const QString& value) {
  setText(&AddSearchProviderFormState::downloadURLKey, value);
}
QString AddSearchProviderSheetModel::infoHashKey() const { return text(form_->infoHashKey); }
void AddSearchProviderSheetModel::setInfoHashKey(const QString& value) {
  setText(&AddSearchProviderFormState::infoHashKey, value);
}
QString AddSearchProviderSheetModel::sizeBytesKey() const { return text(form_->sizeBytesKey); }
void AddSearchProviderSheetModel::setSizeBytesKey(const QString& value) {
  setText(&AddSearchProviderFormState::sizeBytesKey, value);
}
QString AddSearchProviderSheetModel::seedersKey() const { return text(form_->seedersKey); }
void AddSearchProviderSheetModel::setSeedersKey(const QString& value) {
  setText(&AddSearchProviderFormState::seedersKey, value);
}
QString AddSearchProviderSheetModel::leechersKey() const { return text(form_->leechersKey); }
void AddSearchProviderSheetModel::setLeechersKey(const QString& value) {
  setText(&AddSearchProviderFormState::leechersKey, value);
}

QString AddSearchProviderSheetModel::testSummary() const {
  return form_->testResult ? text(form_->testResult->summary) : QString();
}

bool AddSearchProviderSheetModel::showsAPIKey() const { return kindTakesAPIKey(form_->kind); }

QString AddSearchProviderSheetModel::urlPlaceholder() const {
  const auto placeholder = endpointPlaceholder(form_->kind);
  // The view carries its own length, so it is passed along; UTF-8 decoding matters for the "…" in
  // the default placeholder.
  return QString::fromUtf8(placeholder.data(), static_cast<qsizetype>(placeholder.size()));
}

QStringList AddSearchProviderSheetModel::kindLabels() const {
  // The order must match Kind, because the picker's position is used as the kind.
  return {"Torznab (Jackett / Prowlarr)", "Custom JSON API", "RSS / Atom Search Feed", "HTML Magnet Extractor"};
}

QStringList AddSearchProviderSheetModel::categoryLabels() const {
  QStringList labels;
  for (auto c : allTorrentCategories)
    labels << text(TorrentLabels::category(c, root_ ? root_->language() : ZarnLanguage::en));
  return labels;
}

}  // namespace zarn
