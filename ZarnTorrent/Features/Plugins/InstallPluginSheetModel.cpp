/*
 * Backs the install sheet's QML with an InstallPluginSheetState, hands the work to the shared
 * TorrentPluginsModel and publishes feed entries as list rows. An install or load runs in a fixed
 * order: check the state, mark it busy, emit stateChanged, call the plug-ins model, then record
 * the result and notify again in the callback. Rows are built copies, so a change to the feed, the
 * busy entry, the language or the installed plug-ins shows up once publishEntries has run.
 * Callbacks hold the sheet through a QPointer, since it can be destroyed before they run.
 */
#include "ZarnTorrent/Features/Plugins/InstallPluginSheetModel.h"

#include <algorithm>
#include <filesystem>

#include "ZarnTorrent/Common/ActionModelValues.h"
#include "ZarnTorrent/Features/Plugins/PluginActionLogic.h"
#include "ZarnTorrent/Common/QtThreadCheck.h"
#include "ZarnTorrent/Features/Plugins/TorrentPluginsModel.h"
#include "ZarnTorrentCore/Plugins/PluginTemplateKind.h"

namespace zarn {

using ActionModelValues::text;

namespace {

// Converts to the Q_ENUM type that QML can compare with a row's action number. Install sits after
// the switch, so a value outside the listed cases also ends up as Install.
InstallPluginSheetModel::EntryAction entryActionFor(RegistryEntryAction action) {
  switch (action) {
    case RegistryEntryAction::update: return InstallPluginSheetModel::EntryAction::Update;
    case RegistryEntryAction::reinstall: return InstallPluginSheetModel::EntryAction::Reinstall;
    case RegistryEntryAction::install: break;
  }
  return InstallPluginSheetModel::EntryAction::Install;
}

}  // namespace

// The names under which a delegate reads a row; renaming one breaks the QML that uses it. The
// std::string id has no role, as it is the list key and entryID carries the same text.
QHash<int, QByteArray> RegistryEntryRow::roleNames() {
  return {{EntryID, "entryID"},
          {Name, "name"},
          {Version, "version"},
          {Author, "author"},
          {KindBadge, "kindBadge"},
          {HasSHA256, "hasSHA256"},
          {Description, "description"},
          {Action, "action"},
          {ActionLabel, "actionLabel"},
          {IsBusy, "isBusy"}};
}

QVariant RegistryEntryRow::data(int role) const {
  switch (role) {
    case EntryID: return entryID;
    case Name: return name;
    case Version: return version;
    case Author: return author;
    case KindBadge: return kindBadge;
    case HasSHA256: return hasSHA256;
    case Description: return description;
    case Action: return action;
    case ActionLabel: return actionLabel;
    case IsBusy: return isBusy;
    default: return {};
  }
}

InstallPluginSheetModel::InstallPluginSheetModel(QObject* parent)
    : QObject(parent),
      state_(std::make_unique<InstallPluginSheetState>()),
      entries_(new KeyedRows<RegistryEntryRow>(this)) {}

InstallPluginSheetModel::~InstallPluginSheetModel() = default;

// root_ is a QPointer, so this gives null before setViewModel and after the view model is
// destroyed.
TorrentPluginsModel* InstallPluginSheetModel::plugins() const {
  return root_ ? root_->feature<TorrentPluginsModel>() : nullptr;
}

void InstallPluginSheetModel::setViewModel(TorrentViewModel* root) {
  if (!setOnce(this, root_, root, "InstallPluginSheetModel.viewModel")) return;
  // Row labels follow the language and the installed versions.
  connect(root, &TorrentViewModel::languageChanged, this, [this] {
    publishEntries();
    emit textsChanged();
  });
  // An install or removal can change a row's action, for example from Install to Reinstall, so the
  // rows are rebuilt.
  connect(plugins(), &TorrentPluginsModel::pluginsChanged, this, &InstallPluginSheetModel::publishEntries);
  emit viewModelChanged();
  emit textsChanged();
  publishEntries();
}

void InstallPluginSheetModel::installFromURL() {
  requireOwnThread(this, "InstallPluginSheetModel.installFromURL");
  if (!root_ || !state_->canInstallDirect()) return;
  // Marked busy before the call, so canInstallDirect turns false and a second press does nothing
  // until finishDirectInstall.
  state_->beginDirectInstall();
  emit stateChanged();
  QPointer<InstallPluginSheetModel> self(this);
  plugins()->installPluginFromRemoteURL(state_->remoteURL, state_->directDigest(),
                                               [self](bool success, std::string message) {
                                                 if (!self) return;
                                                 const bool closes =
                                                     self->state_->finishDirectInstall(success, std::move(message));
                                                 // Listeners see the result before the sheet is told
                                                 // to close; a failure leaves it open with the
                                                 // message.
                                                 emit self->stateChanged();
                                                 if (closes) emit self->dismissRequested();
                                               });
}

void InstallPluginSheetModel::loadFeed() {
  requireOwnThread(this, "InstallPluginSheetModel.loadFeed");
  if (!root_ || !state_->canLoadFeed()) return;
  state_->beginRegistryLoad();
  emit stateChanged();
  QPointer<InstallPluginSheetModel> self(this);
  plugins()->fetchPluginRegistry(
      state_->registryURL, [self](std::optional<PluginRegistryFeed> feed, std::string error) {
        // root_ is checked as well, because the success text needs its language.
        if (!self || !self->root_) return;
        if (feed) {
          self->state_->finishRegistryLoad(std::move(*feed), self->root_->language());
        } else {
          self->state_->failRegistryLoad(std::move(error));
        }
        self->publishEntries();
        emit self->stateChanged();
      });
}

void InstallPluginSheetModel::installEntry(const QString& id) {
  requireOwnThread(this, "InstallPluginSheetModel.installEntry");
  if (!root_ || !state_->loadedFeed) return;
  const auto key = id.toStdString();
  const auto& entries = state_->loadedFeed->plugins;
  // Takes the first entry with this id, the same one publishEntries shows when a feed repeats an
  // id.
  const auto entry = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.id == key; });
  if (entry == entries.end() || state_->isEntryBusy(key)) return;
  // Copies, so the request does not lean on an entry inside loadedFeed, which a later load
  // replaces.
  const auto address = entry->downloadURL;
  auto digest = entry->sha256;
  state_->beginEntryInstall(key);
  // Rows hold their own isBusy, so they are rebuilt here and again when the install ends;
  // stateChanged alone would not update them.
  publishEntries();
  emit stateChanged();
  QPointer<InstallPluginSheetModel> self(this);
  plugins()->installPluginFromRemoteURL(address, std::move(digest), [self](bool success, std::string message) {
    if (!self) return;
    self->state_->finishEntryInstall(success, std::move(message));
    self->publishEntries();
    emit self->stateChanged();
  });
}

// With no view model or no feed, rows stays empty and publishing it clears the list.
void InstallPluginSheetModel::publishEntries() {
  std::vector<RegistryEntryRow> rows;
  if (root_ && state_->loadedFeed) {
    const auto language = root_->language();
    const auto& installed = plugins()->pluginList();
    for (const auto& e : state_->loadedFeed->plugins) {
      // Rows are keyed by id: a feed naming an id twice shows its first entry.
      if (std::any_of(rows.begin(), rows.end(), [&](const auto& row) { return row.id == e.id; })) continue;
      const auto action = registryEntryAction(e, installed);
      // Aggregate initialisation goes by position: these values must keep the member order of
      // RegistryEntryRow. hasSHA256 is false for an absent digest and for an empty one alike.
      rows.push_back({e.id, text(e.id), text(e.name), text(e.version), text(e.author),
                      text(std::string(displayBadge(e.kind))), e.sha256.has_value() && !e.sha256->empty(),
                      text(registryEntryDescription(e, language)), static_cast<int>(entryActionFor(action)),
                      text(registryEntryActionLabel(action, language)), state_->isEntryBusy(e.id)});
    }
  }
  entries_->publish(std::move(rows));
}

InstallPluginSheetModel::Tab InstallPluginSheetModel::selectedTab() const {
  return state_->selectedTab == InstallPluginTab::registry ? Tab::Registry : Tab::Direct;
}

void InstallPluginSheetModel::setSelectedTab(Tab tab) {
  const auto value = tab == Tab::Registry ? InstallPluginTab::registry : InstallPluginTab::direct;
  if (value == state_->selectedTab) return;
  state_->selectedTab = value;
  emit stateChanged();
}

QString InstallPluginSheetModel::remoteURL() const { return text(state_->remoteURL); }

// Stored as typed, so the field reads back what the user wrote. An equal value returns early,
// which stops a two-way binding from signalling in a loop.
void InstallPluginSheetModel::setRemoteURL(const QString& value) {
  auto typed = value.toStdString();
  if (typed == state_->remoteURL) return;
  state_->remoteURL = std::move(typed);
  emit stateChanged();
}

QString InstallPluginSheetModel::expectedSHA256() const { return text(state_->expectedSHA256); }

void InstallPluginSheetModel::setExpectedSHA256(const QString& value) {
  auto typed = value.toStdString();
  if (typed == state_->expectedSHA256) return;
  state_->expectedSHA256 = std::move(typed);
  emit stateChanged();
}

// An absent and an empty message both read as an empty string here; hasStatus tells them apart.
QString InstallPluginSheetModel::statusMessage() const {
  return state_->statusMessage ? text(*state_->statusMessage) : QString();
}

QString InstallPluginSheetModel::registryURL() const { return text(state_->registryURL); }

void InstallPluginSheetModel::setRegistryURL(const QString& value) {
  auto typed = value.toStdString();
  if (typed == state_->registryURL) return;
  state_->registryURL = std::move(typed);
  emit stateChanged();
}

QString InstallPluginSheetModel::installingEntryID() const {
  return state_->installingEntryID ? text(*state_->installingEntryID) : QString();
}

void InstallPluginSheetModel::setPendingPackage(const QString& path) {
  if (path == pendingPackage_) return;
  pendingPackage_ = path;
  emit pendingPackageChanged();
}

// For example /tmp/foo/plugin.json gives foo/plugin.json, /tmp/foo.zarnplugin gives
// foo.zarnplugin, and a bare plugin.json with no parent stays plugin.json.
QString InstallPluginSheetModel::pendingPackageName() const {
  if (pendingPackage_.isEmpty()) return {};
  const std::filesystem::path path(pendingPackage_.toStdString());
  // A plugin.json names its folder; a package or script names itself.
  if (path.filename() == "plugin.json" && path.has_parent_path())
    return text(path.parent_path().filename().string() + "/" + path.filename().string());
  return text(path.filename().string());
}

QStringList InstallPluginSheetModel::templateLabels() const {
  QStringList labels;
  // English stands in until the view model is set; setViewModel then emits textsChanged so the
  // labels are read again.
  const auto language = root_ ? root_->language() : ZarnLanguage::en;
  for (auto kind : allPluginTemplateKinds)
    labels << text(PluginActionLogic::templateLabel(kind, language));
  return labels;
}

}  // namespace zarn
