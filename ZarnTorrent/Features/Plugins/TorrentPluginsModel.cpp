/*
 * Turns the commands of the plug-ins views into asynchronous engine calls and publishes the
 * answers as lists, feedback records and toasts. The steps of a command are nested callbacks, so
 * the nesting is the order of execution. After a change to the plug-in set, the list is read back
 * through reloadPlugins, search statuses and telemetry follow, and the success toast comes last,
 * when the state it speaks of is already in place. The plug-in list, the VPN services and the
 * feedback are replaced whole by their publish functions. An export goes its own way: save panel,
 * staging folder, engine, then a rename onto the chosen file.
 */
#include "ZarnTorrent/Features/Plugins/TorrentPluginsModel.h"

#include <stdlib.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "ZarnTorrent/Common/ActionFeedbackValue.h"
#include "ZarnTorrent/Common/ActionModelValues.h"
#include "ZarnTorrent/Common/DesktopOpener.h"
#include "ZarnTorrent/Common/ActionFeedback.h"
#include "ZarnKitUI/Models/KeyedListModel.h"
#include "ZarnTorrent/Features/Plugins/PluginActionLogic.h"
#include "ZarnTorrent/Features/Plugins/PluginsPageLogic.h"
#include "ZarnTorrent/Common/QtThreadCheck.h"
#include "ZarnTorrent/Common/EngineGateway.h"
#include "ZarnTorrent/Common/TorrentSearchModel.h"
#include "ZarnTorrent/Common/TorrentIntake.h"
#include "ZarnTorrent/Common/TorrentTransferList.h"
#include "ZarnTorrent/Common/TorrentViewModel.h"
#include "ZarnTorrentCore/Engine/ProgramEngineServices.h"

namespace zarn {
namespace {

using ActionModelValues::text;

// Flattens QML values to the text the engine takes: a bool becomes "true" or "false", the number
// 42 becomes "42". A value QVariant cannot turn into a string, such as a nested map, arrives as an
// empty string under its key.
std::map<std::string, std::string> stringMap(const QVariantMap& map) {
  std::map<std::string, std::string> out;
  for (auto it = map.begin(); it != map.end(); ++it) out[it.key().toStdString()] = it.value().toString().toStdString();
  return out;
}

// The fields are filled by position, so this order must match that of InstallOutcome: approval
// needed, upgrade, name, version. The first two are both flags, and swapping them would still
// compile.
PluginActionLogic::InstallOutcome outcomeOf(const PluginInstallResult& result) {
  return {result.requiresTrustApproval, result.wasUpgrade, result.manifest.name, result.manifest.version};
}

// Moves `from` onto `to` in one step: both lie in the same folder, so rename is atomic.
std::optional<std::string> moveInto(const std::filesystem::path& from, const std::filesystem::path& to) {
  // A file already at the target is replaced. The error_code overload returns the failure as a
  // value instead of throwing, so the caller still gets to remove its staging folder; nullopt
  // means success.
  std::error_code ec;
  std::filesystem::rename(from, to, ec);
  if (ec) return ec.message();
  return std::nullopt;
}

// A private folder beside `target`'s: the engine writes "<id>.zarnplugin" there, so the
// finished archive is renamed into place in one step. Throws the system's reason.
std::filesystem::path makeExportStaging(const std::filesystem::path& target) {
  // mkdtemp overwrites the six X in place, so the string must be writable and afterwards holds the
  // real name: a target Downloads/a.zarnplugin gives Downloads/.zarnplugin-export- plus six
  // generated characters. errno is read at once, before another call can change it.
  auto pattern = (target.parent_path() / ".zarnplugin-export-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error(std::error_code(errno, std::generic_category()).message());
  return pattern;
}

// The error is dropped on purpose of the signature: cleanup reports nothing, so a folder that
// cannot be removed does not change the outcome of the export it belonged to.
void removeStaging(const std::filesystem::path& staging) {
  std::error_code ec;
  std::filesystem::remove_all(staging, ec);
}

}  // namespace

// QML delegates bind to these names as strings, so a renamed one breaks them without a compile
// error. The row's id has no role name here.
QHash<int, QByteArray> VPNServiceRow::roleNames() {
  return {{Name, "name"}, {Status, "status"}, {IsConnected, "isConnected"}};
}

// A role outside the three gives an invalid QVariant, which QML sees as undefined. A new role
// needs a case here as well as a name in roleNames.
QVariant VPNServiceRow::data(int role) const {
  switch (role) {
    case Name: return name;
    case Status: return status;
    case IsConnected: return isConnected;
    default: return {};
  }
}

// The root is also the QObject parent, so it deletes this model, and the connections below end
// with it because `this` is their context object.
TorrentPluginsModel::TorrentPluginsModel(TorrentViewModel& root)
    : QObject(&root),
      root_(root),
      vpnModel_(new KeyedRows<VPNServiceRow>(this)) {
  // The list itself has not changed; publishing it again makes listeners of pluginsChanged rebuild
  // their texts in the new language. The argument is a copy, so the member is not moved onto
  // itself.
  connect(&root_, &TorrentViewModel::languageChanged, this, [this] { publishPlugins(plugins_); });
  // The plug-in list is the views' from the start, not only once the plug-ins page has asked for it.
  connect(&root_, &TorrentViewModel::settingsLoaded, this, [this] { reloadPlugins({}); });
  // A change on disk takes the same read-back path as a command, but ends without a toast.
  connect(&root_, &TorrentViewModel::pluginsChangedOnDisk, this, &TorrentPluginsModel::refreshPluginsAfterHotReload);
  // A dropped package, or one another program opened that the user confirmed.
  connect(root_.intake(), &TorrentIntake::installPluginRequested, this,
          [this](const QString& path) { installPluginFromLocalPath(path.toStdString()); });
}

TorrentPluginsModel::~TorrentPluginsModel() = default;

// A null root, as QML may pass before its view model is set, gives null rather than a crash;
// callers must expect that answer.
TorrentPluginsModel* PluginsFeature::model(TorrentViewModel* root) const {
  return root ? root->feature<TorrentPluginsModel>() : nullptr;
}

// MARK: - Publishing

void TorrentPluginsModel::publishPlugins(std::vector<PluginSnapshot> plugins) {
  // The own-thread check stands before the member is touched, because views read the list by
  // reference through pluginList. A reference or iterator into the old list does not survive this
  // call.
  requireOwnThread(this, "plugins");
  plugins_ = std::move(plugins);
  emit pluginsChanged();
}

// Keeps two forms of the answer: the full list for C++ callers and rows for QML. Nothing is
// signalled here beyond the row model, so callers that need the network state redrawn emit
// networkChanged afterwards.
void TorrentPluginsModel::publishVPNServices(std::vector<VPNServiceEntry> services) {
  requireOwnThread(this, "macosVPNServices");
  vpnServices_ = std::move(services);
  std::vector<VPNServiceRow> rows;
  for (const auto& s : vpnServices_) {
    // Row ids must be unique because the model is keyed by them, and the first entry wins.
    // Services with ids a, b, a give two rows, while vpnServices_ keeps all three entries.
    if (std::any_of(rows.begin(), rows.end(), [&](const auto& row) { return row.id == s.id; })) continue;
    rows.push_back({s.id, text(s.name), text(s.status), s.isConnected});
  }
  vpnModel_->publish(std::move(rows));
}

// nullopt takes the feedback away. A running record is later replaced by the finished one, since
// there is a single slot shared by the rescan and the exit-IP check.
void TorrentPluginsModel::publishFeedback(std::optional<ActionFeedbackSnapshot> snapshot) {
  requireOwnThread(this, "pluginsActionFeedback");
  feedback_ = std::move(snapshot);
  emit actionFeedbackChanged();
}

// The new list is published before `then` runs, so a continuation can read plugins_ and find the
// engine's current answer. An empty `then` is allowed and just ends the chain.
void TorrentPluginsModel::reloadPlugins(std::function<void()> then) {
  root_.engine()
      .call(&TorrentEngineAPI::pluginSnapshots)
      .then([this, then = std::move(then)](std::vector<PluginSnapshot> plugins) {
        publishPlugins(std::move(plugins));
        if (then) then();
      });
}

// The engine may adopt a plug-in's VPN interface into its settings: read them back, unless
// the user's own save is on its way.
void TorrentPluginsModel::publishEngineSettings(std::function<void()> then) {
  // The ticket is taken before the engine is asked, so it dates from before the read. Taken in the
  // reply, it could not tell that a save had started while the settings were on their way.
  const auto ticket = root_.settingsReadBackTicket();
  root_.engine()
      .call(&TorrentEngineAPI::currentSettings)
      .then([this, ticket, then = std::move(then)](TorrentSettings settings) {
        root_.publishSettingsReadBack(ticket, std::move(settings));
        if (then) then();
      });
}

// Search statuses come before telemetry, and `then` is handed on to the telemetry refresh. Once
// the root is shut down the chain stops here, so `then` is not run; callers must not rely on it
// for cleanup.
void TorrentPluginsModel::afterPluginSetChanged(std::function<void()> then) {
  root_.search()->syncIdlePluginSearchStatuses([this, then = std::move(then)] {
    if (root_.isShutDown()) return;
    root_.refreshTelemetryNow(then);
  });
}

void TorrentPluginsModel::errorToast(const std::string& message) { root_.showToast(message, true); }

// MARK: - Commands

void TorrentPluginsModel::refreshPluginsAfterHotReload() {
  // The list has to be read back first, so that the status sync that follows works with the
  // changed set already published.
  reloadPlugins([this] { afterPluginSetChanged({}); });
}

// Settings are read back between the list and the status sync because switching a plug-in can
// change what the engine has in its settings. The toast waits for the whole chain.
void TorrentPluginsModel::setPluginEnabled(const QString& id, bool enabled) {
  root_.engine().call(&TorrentEngineAPI::setPluginEnabled, id.toStdString(), enabled).then([this, enabled] {
    reloadPlugins([this, enabled] {
      publishEngineSettings([this, enabled] {
        afterPluginSetChanged([this, enabled] {
          root_.showToast(enabled ? root_.text("Plugin enabled", "Eklenti etkinleştirildi")
                                  : root_.text("Plugin disabled", "Eklenti devre dışı"),
                          false);
        });
      });
    });
  });
}

void TorrentPluginsModel::updatePluginConfig(const std::string& id, std::map<std::string, std::string> values,
                                             std::map<std::string, std::string> secrets) {
  // Must be worked out before the call below, which moves the map away; asked in the reply, it
  // would no longer tell what was sent.
  const bool sentSecrets = !secrets.empty();
  root_.engine()
      .call(&TorrentEngineAPI::updatePluginConfig, id, std::move(values), std::move(secrets))
      .then([this, sentSecrets](bool inKeyring) {
        // Only a save that sent secrets learns whether a keyring is there.
        if (sentSecrets) keyringAvailable_ = inKeyring;
        // The reply's keyring flag travels down the chain to choose the toast's wording,
        // independently of keyringAvailable_, which a save without secrets leaves as it was.
        reloadPlugins([this, inKeyring] {
          publishEngineSettings([this, inKeyring] {
            afterPluginSetChanged([this, inKeyring] {
              root_.showToast(PluginsPageLogic::savedToast(inKeyring, root_.language()), false);
            });
          });
        });
      });
}

void TorrentPluginsModel::updatePluginConfigMaps(const QString& id, const QVariantMap& values,
                                                 const QVariantMap& secrets) {
  // Both maps go through the same text conversion and then the shared save path, so a save from
  // QML and one from C++ end alike.
  updatePluginConfig(id.toStdString(), stringMap(values), stringMap(secrets));
}

// A test that fails is still an ordinary result: it takes the same path and is shown as an error
// toast. onComplete runs after the toast and may be empty, but it is not called when the root has
// shut down in between.
void TorrentPluginsModel::testPlugin(const std::string& id, std::function<void()> onComplete) {
  root_.engine()
      .call(&TorrentEngineAPI::testPlugin, id)
      .then([this, onComplete = std::move(onComplete)](PluginTestResult result) {
        reloadPlugins([this, result, onComplete] {
          if (root_.isShutDown()) return;
          root_.refreshTelemetryNow([this, result, onComplete] {
            root_.showToast(result.summary, !result.success);
            if (onComplete) onComplete();
          });
        });
      });
}

void TorrentPluginsModel::reloadExternalPlugins() {
  // One rescan at a time: a second request while the flag is set is dropped, not queued. The flag
  // stays up through the reload, the status sync and the telemetry refresh.
  if (isReloadingPlugins_) return;
  isReloadingPlugins_ = true;
  emit isReloadingPluginsChanged();
  const auto start = root_.clock().now();
  publishFeedback(PluginActionLogic::rescanRunning(root_.language()));
  root_.engine().call(&TorrentEngineAPI::reloadExternalPlugins).then([this, start](std::int64_t loaded) {
    reloadPlugins([this, start, loaded] {
      afterPluginSetChanged([this, start, loaded] {
        isReloadingPlugins_ = false;
        emit isReloadingPluginsChanged();
        const auto elapsed = elapsedMsAtLeastOne(root_.clock().now() - start);
        // plugins_ was republished earlier in this chain, so its size is the total after the
        // rescan, while `loaded` is the engine's own count.
        publishFeedback(PluginActionLogic::rescanFinished(loaded, plugins_.size(), elapsed, root_.clock().wallNow(),
                                                          root_.language()));
        root_.showToast(PluginActionLogic::rescanToast(loaded, root_.language()), false);
      });
    });
  });
}

// Only asks the view for a panel and returns; nothing is installed until the view comes back with
// a URL.
void TorrentPluginsModel::pickAndInstallLocalPlugin() {
  emit installPanelRequested(
      text(root_.text("Install Plugin (.zarnplugin, .zip, qBittorrent .py, folder, or plugin.json)",
                   "Eklenti Kur (.zarnplugin, .zip, qBittorrent .py, klasör veya plugin.json)")));
}

void TorrentPluginsModel::installPluginFromLocalURL(const QUrl& url) {
  // Drops anything that is not a file URL, including the empty URL, so only local paths get to the
  // engine.
  if (!url.isLocalFile()) return;
  installPluginFromLocalPath(std::filesystem::path(url.toLocalFile().toStdString()));
}

// Shared end of the panel, a dropped package and one opened from another program. A failed install
// shows only its error and leaves the list and the sidebar filter untouched.
void TorrentPluginsModel::installPluginFromLocalPath(const std::filesystem::path& path) {
  root_.engine()
      .call(&TorrentEngineAPI::installPlugin, path)
      .then(
          [this](PluginInstallResult result) {
            reloadPlugins([this, result] {
              root_.transfers()->setSelectedFilter(TorrentSidebarFilter::plugins);
              afterPluginSetChanged([this, result] {
                root_.showToast(PluginActionLogic::localInstallToast(outcomeOf(result), root_.language()), false);
              });
            });
          },
          [this](std::string message) { errorToast(message); });
}

// On success onDone gets the same message as the toast, after the list and telemetry are up to
// date; on failure it gets the engine's message at once. It may be empty, and a shutdown midway
// means it is not called.
void TorrentPluginsModel::installPluginFromRemoteURL(const std::string& address,
                                                     std::optional<std::string> expectedSHA256,
                                                     std::function<void(bool, std::string)> onDone) {
  root_.engine()
      .call(&TorrentEngineAPI::installPluginFromRemoteURL, address, std::move(expectedSHA256))
      .then(
          [this, onDone](PluginInstallResult result) {
            reloadPlugins([this, result, onDone] {
              root_.transfers()->setSelectedFilter(TorrentSidebarFilter::plugins);
              afterPluginSetChanged([this, result, onDone] {
                const auto message = PluginActionLogic::remoteInstallMessage(outcomeOf(result), root_.language());
                root_.showToast(message, false);
                if (onDone) onDone(true, message);
              });
            });
          },
          [this, onDone](std::string message) {
            errorToast(message);
            if (onDone) onDone(false, message);
          });
}

// A pass-through that publishes nothing and shows no toast. onDone gets either a feed with an
// empty error or nullopt with a message, and it must be callable, since it is invoked without a
// check.
void TorrentPluginsModel::fetchPluginRegistry(
    const std::string& address, std::function<void(std::optional<PluginRegistryFeed>, std::string)> onDone) {
  root_.engine()
      .call(&TorrentEngineAPI::fetchPluginRegistry, address)
      .then([onDone](PluginRegistryFeed feed) { onDone(std::move(feed), {}); },
            [onDone](std::string message) { onDone(std::nullopt, std::move(message)); });
}

void TorrentPluginsModel::uninstallExternalPlugin(const QString& id, const QString& name) {
  // The name is copied up front because the plug-in is gone from the list by the time the toast
  // needs it.
  const auto shown = name.toStdString();
  root_.engine()
      .call(&TorrentEngineAPI::uninstallPlugin, id.toStdString())
      .then(
          [this, shown] {
            reloadPlugins([this, shown] {
              afterPluginSetChanged([this, shown] {
                root_.showToast(root_.text("Uninstalled plugin: " + shown, "Eklenti kaldırıldı: " + shown), false);
              });
            });
          },
          [this](std::string message) { errorToast(message); });
}

void TorrentPluginsModel::exportExternalPlugin(const QString& id, const QString& name, const QString& version) {
  (void)name;
  const auto title = text(root_.text("Export Shareable .zarnplugin Package",
                                  "Paylaşılabilir .zarnplugin Paketi Dışa Aktar"));
  const auto proposed = text(PluginActionLogic::exportFileName(id.toStdString(), version.toStdString()));
  // Runs when the panel is answered, which may be long after this method returned, so it owns its
  // copy of the id. No target means the panel was cancelled, and then nothing has been created
  // yet.
  auto chosen = [this, pluginID = id.toStdString()](std::optional<std::filesystem::path> target) {
    if (!target || root_.isShutDown()) return;
    // The staging folder is made off the Qt thread, and a failure there, such as an unwritable
    // folder, ends the export with the system's message before the engine is involved.
    root_.engine()
        .offQt(this, [target = *target] { return makeExportStaging(target); })
        .then([this, pluginID, target = *target](
                  std::filesystem::path staging) { exportPluginThrough(pluginID, staging, target); },
              [this](std::string message) { errorToast(message); });
  };
  savePanels_.ask(title, proposed, std::move(chosen), [this](int request, const QString& t, const QString& name) {
    emit exportSavePanelRequested(request, t, name);
  });
}

// The target is not touched until the engine has finished the archive, so an export that fails
// while being written leaves an existing file there as it was.
void TorrentPluginsModel::exportPluginThrough(const std::string& pluginID, const std::filesystem::path& staging,
                                              const std::filesystem::path& target) {
  root_.engine()
      .call(&TorrentEngineAPI::exportPlugin, pluginID, staging)
      .then(
          [this, staging, target](std::filesystem::path archive) {
            root_.engine()
                .offQt(this,
                       [archive, staging, target] {
                         // The order matters: the archive lies inside the staging folder, and
                         // removing that first would delete it. moveInto returns its failure
                         // instead of throwing, so the folder is removed whether or not the rename
                         // worked.
                         auto failure = moveInto(archive, target);
                         removeStaging(staging);
                         return failure;
                       })
                .then(
                    [this, target](std::optional<std::string> failure) {
                      if (failure) {
                        errorToast(*failure);
                        return;
                      }
                      root_.opener().showItem(target);
                      const auto file = target.filename().string();
                      root_.showToast(root_.text("Exported " + file, "Dışa aktarıldı: " + file), false);
                    },
                    [this](std::string message) { errorToast(message); });
          },
          [this, staging](std::string message) {
            // The engine wrote no usable archive, so only the staging folder is left to clear.
            // Both continuations show the engine's message; an error from the cleanup itself is
            // ignored, as it would hide the real cause.
            root_.engine()
                .offQt(this, [staging] { removeStaging(staging); })
                .then([this, message] { errorToast(message); }, [this, message](std::string) { errorToast(message); });
          });
}

// The request number pairs this answer with the question that exportSavePanelRequested carried,
// which is how it finds its `chosen` callback.
void TorrentPluginsModel::exportPathChosen(int request, const QUrl& url) { savePanels_.answer(request, url); }

void TorrentPluginsModel::setPluginExecutionTrust(const QString& id, bool trusted) {
  const auto key = id.toStdString();
  // Shared ending of both directions, kept in a variable because approval reaches it after one
  // more engine call than revocation does.
  auto finish = [this, trusted] {
    reloadPlugins([this, trusted] {
      afterPluginSetChanged([this, trusted] {
        root_.showToast(trusted ? root_.text("Script SHA-256 approved & plugin enabled",
                                             "Betik SHA-256 onaylandı ve eklenti etkinleştirildi")
                                : root_.text("Script execution trust revoked", "Betik çalıştırma onayı iptal edildi"),
                        false);
      });
    });
  };
  root_.engine()
      .call(&TorrentEngineAPI::trustPluginExecution, key, trusted)
      .then(
          [this, key, trusted, finish] {
            // Approval also switches the plug-in on, and only after the engine has accepted the
            // trust. Revoking makes no enable or disable call here; the reload picks up whatever
            // state the engine then reports.
            if (trusted)
              root_.engine().call(&TorrentEngineAPI::setPluginEnabled, key, true).then(finish);
            else
              finish();
          },
          [this](std::string message) { errorToast(message); });
}

void TorrentPluginsModel::createTemplateExternalPlugin(TemplateKind kind) {
  // The cast goes by number, so TemplateKind and PluginTemplateKind must list their cases in the
  // same order: TrackerPack is 3 here and has to be 3 there.
  root_.engine()
      .call(&TorrentEngineAPI::generateTemplatePlugin, static_cast<PluginTemplateKind>(kind))
      .then(
          [this](GeneratedPluginTemplate generated) {
            reloadPlugins([this, generated] {
              // Calls the status sync directly instead of afterPluginSetChanged, so a new template
              // causes no telemetry refresh. The template's plugin.json is shown to the user just
              // before the toast.
              root_.search()->syncIdlePluginSearchStatuses([this, generated] {
                root_.opener().showItem(generated.folderURL / "plugin.json");
                const auto& name = generated.manifest.name;
                root_.showToast(root_.text("Created template '" + name + "' in Plugins folder",
                                           "Eklenti klasöründe '" + name + "' şablonu oluşturuldu"),
                                false);
              });
            });
          },
          [this](std::string message) { errorToast(message); });
}

void TorrentPluginsModel::openPluginsFolderInFinder() {
  const auto folder = root_.engine().pluginsDirectory();
  // An empty path means there is no folder to open, and creating one from it would make no sense.
  if (folder.empty()) return;
  root_.engine()
      .offQt(this,
             [folder] {
               // The folder may not exist before the first plug-in; an existing one is no error
               // for create_directories. The result is not passed on, and the folder is opened in
               // either case.
               std::error_code ec;
               std::filesystem::create_directories(folder, ec);
             })
      .then([this, folder] { root_.opener().openFolder(folder); });
}

// MARK: - System VPN and exit IP

void TorrentPluginsModel::refreshPluginsAndVPNs() {
  // The services are asked for after the plug-in list is published, and networkChanged is emitted
  // after both, so its listeners read the new list and the new services together.
  reloadPlugins([this] {
    root_.engine()
        .call(&ProgramEngineServices::listVPNServices, root_.engine().vpnToolFolders())
        .then([this](std::vector<VPNServiceEntry> services) {
          publishVPNServices(std::move(services));
          emit root_.networkChanged();
          root_.search()->syncIdlePluginSearchStatuses();
        });
  });
}

// The tool's answer only says whether the command succeeded, so the connection state is read again
// after a delay of 800 ms, then the engine's runtime is synced and telemetry refreshed before the
// toast. A failed toggle takes the same path, since the state may still differ from what is shown.
void TorrentPluginsModel::toggleMacOSVPN(const QString& serviceName, bool connect) {
  const auto name = serviceName.toStdString();
  root_.engine()
      .call(&ProgramEngineServices::toggleVPN, name, connect, root_.engine().vpnToolFolders())
      .then([this, name, connect](bool succeeded) {
        if (root_.isShutDown()) return;
        // Timers that have fired are dropped before a new one is added, so the vector holds only
        // waits still running. Two toggles within 800 ms keep a timer each, and neither replaces
        // the other.
        std::erase_if(vpnTimers_, [](const ViewTimer& t) { return !t.pending(); });
        vpnTimers_.push_back(root_.clock().after(this, vpnSettleDelay, [this, name, connect, succeeded] {
          root_.engine()
              .call(&ProgramEngineServices::listVPNServices, root_.engine().vpnToolFolders())
              .then([this, name, connect, succeeded](std::vector<VPNServiceEntry> services) {
                publishVPNServices(std::move(services));
                emit root_.networkChanged();
                root_.engine().call(&TorrentEngineAPI::syncRuntimeWithPlugins).then([this, name, connect, succeeded] {
                  if (root_.isShutDown()) return;
                  root_.refreshTelemetryNow([this, name, connect, succeeded] {
                    root_.showToast(PluginActionLogic::vpnToggleToast(name, connect, succeeded, root_.language()),
                                    !succeeded);
                  });
                });
              });
        }));
      });
}

void TorrentPluginsModel::checkPublicExitIPNow() {
  // One check at a time, by the same scheme as the rescan: the flag goes up before the engine call
  // and down only in `finish`.
  if (isCheckingExitIP_) return;
  isCheckingExitIP_ = true;
  emit isCheckingExitIPChanged();
  const auto start = root_.clock().now();
  publishFeedback(PluginActionLogic::exitIPRunning(root_.telemetry(), root_.language()));
  root_.engine().call(&TorrentEngineAPI::testPlugin, exitIPPluginID).then([this, start](PluginTestResult result) {
    reloadPlugins([this, start, result] {
      // Runs after the telemetry refresh, because the finished feedback is built from the
      // telemetry as well as the test result and would otherwise describe the route from before
      // the check.
      auto finish = [this, start, result] {
        isCheckingExitIP_ = false;
        emit isCheckingExitIPChanged();
        const auto elapsed = elapsedMsAtLeastOne(root_.clock().now() - start);
        publishFeedback(PluginActionLogic::exitIPFinished(result, root_.telemetry(), elapsed, root_.clock().wallNow(),
                                                          root_.language()));
        root_.showToast(result.summary, !result.success);
      };
      if (root_.isShutDown()) return;
      root_.refreshTelemetryNow(finish);
    });
  });
}

// Clears the shown record only; a rescan or check still running goes on and publishes its finished
// record later.
void TorrentPluginsModel::dismissActionFeedback() { publishFeedback(std::nullopt); }

// Built anew at each read, so QML gets a value of its own and not a reference into feedback_.
ActionFeedbackValue TorrentPluginsModel::actionFeedbackValue() const {
  return ActionFeedbackKinds::toValue(feedback_);
}

}  // namespace zarn
