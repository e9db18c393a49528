#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ZarnTorrent/Common/ActionFeedback.h"
#include "ZarnTorrent/Common/ActionFeedbackValue.h"
#include "ZarnTorrent/Common/SavePanelRequests.h"
#include "ZarnTorrent/Common/ViewClock.h"
#include "ZarnTorrentCore/Plugins/PluginRegistryFeed.h"
#include "ZarnKitUI/Models/KeyedListModel.h"
#include "ZarnTorrentCore/Plugins/PluginSnapshot.h"
#include "ZarnTorrentCore/Plugins/PluginTemplateKind.h"
#include "ZarnTorrentCore/Plugins/VPNServiceEntry.h"

namespace zarn {

class TorrentViewModel;

// A VPN service the system knows.
struct VPNServiceRow {
  enum Role { Name = KeyedListModel::FirstRowRole, Status, IsConnected };
  std::string id;
  QString name;
  QString status;
  bool isConnected = false;

  static QHash<int, QByteArray> roleNames();
  [[nodiscard]] QVariant data(int role) const;
  friend bool operator==(const VPNServiceRow&, const VPNServiceRow&) = default;
};

// The raw cases of PluginPermission for QML, in a scope of their own: a class's enums share
// one scope in QML, and the categories name a Proxy too.
namespace PluginPermissionKind {
Q_NAMESPACE
QML_ELEMENT
enum class Permission { Network, Execute, Proxy, Trackers, Keychain, Events };
Q_ENUM_NS(Permission)
}  // namespace PluginPermissionKind

// The plug-ins page and the install sheet: switching, configuring, testing, rescanning,
// installing, exporting, trusting and removing plug-ins; the system VPN services and the
// exit-IP check; the plug-in label tables.
class TorrentPluginsModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Part of the view model")
  Q_PROPERTY(zarn::KeyedListModel* vpnServices READ vpnServices CONSTANT)
  Q_PROPERTY(zarn::ActionFeedbackValue actionFeedback READ actionFeedbackValue NOTIFY actionFeedbackChanged)
  Q_PROPERTY(bool isReloadingPlugins READ isReloadingPlugins NOTIFY isReloadingPluginsChanged)
  Q_PROPERTY(bool isCheckingExitIP READ isCheckingExitIP NOTIFY isCheckingExitIPChanged)

 public:
  // Kinds for QML: the raw cases of PluginPermission, PluginTemplateKind and TorrentPluginCategory.
  using Permission = PluginPermissionKind::Permission;
  enum class TemplateKind { PythonSearch, JsonAPISearch, ShellAutomation, TrackerPack, ProxyPreset };
  Q_ENUM(TemplateKind)
  enum class Category { Vpn, Proxy, Search, Tracker, Automation };
  Q_ENUM(Category)

  static constexpr std::chrono::milliseconds vpnSettleDelay{800};
  static constexpr const char* exitIPPluginID = "vpn-shield";

  explicit TorrentPluginsModel(TorrentViewModel& root);
  ~TorrentPluginsModel() override;

  Q_INVOKABLE void setPluginEnabled(const QString& id, bool enabled);
  void updatePluginConfig(const std::string& id, std::map<std::string, std::string> values,
                          std::map<std::string, std::string> secrets);
  Q_INVOKABLE void updatePluginConfigMaps(const QString& id, const QVariantMap& values, const QVariantMap& secrets);
  void testPlugin(const std::string& id, std::function<void()> onComplete);
  Q_INVOKABLE void reloadExternalPlugins();
  void refreshPluginsAfterHotReload();
  // Publishes the engine's plug-in list, then runs `then`.
  void reloadPlugins(std::function<void()> then);
  // Asks the view for the open panel (installPanelRequested); the answer comes through installPluginFromLocalURL.
  Q_INVOKABLE void pickAndInstallLocalPlugin();
  Q_INVOKABLE void installPluginFromLocalURL(const QUrl& url);
  void installPluginFromLocalPath(const std::filesystem::path& path);
  void installPluginFromRemoteURL(const std::string& address, std::optional<std::string> expectedSHA256,
                                  std::function<void(bool, std::string)> onDone);
  void fetchPluginRegistry(const std::string& address,
                           std::function<void(std::optional<PluginRegistryFeed>, std::string error)> onDone);
  void uninstallExternalPlugin(const QString& id, const QString& name);
  Q_INVOKABLE void exportExternalPlugin(const QString& id, const QString& name, const QString& version);
  // The answer to exportSavePanelRequested: the chosen file, or an empty URL when cancelled.
  Q_INVOKABLE void exportPathChosen(int request, const QUrl& url);
  void setPluginExecutionTrust(const QString& id, bool trusted);
  Q_INVOKABLE void createTemplateExternalPlugin(zarn::TorrentPluginsModel::TemplateKind kind);
  Q_INVOKABLE void openPluginsFolderInFinder();

  // System VPN services and the exit IP.
  Q_INVOKABLE void refreshPluginsAndVPNs();
  Q_INVOKABLE void toggleMacOSVPN(const QString& serviceName, bool connect);
  Q_INVOKABLE void checkPublicExitIPNow();
  Q_INVOKABLE void dismissActionFeedback();

  [[nodiscard]] const std::vector<PluginSnapshot>& pluginList() const { return plugins_; }
  [[nodiscard]] const std::vector<VPNServiceEntry>& vpnServiceList() const { return vpnServices_; }
  [[nodiscard]] const std::optional<ActionFeedbackSnapshot>& actionFeedbackRecord() const { return feedback_; }

  // Where the save panel's answer goes; tests answer without a view.
  void setSavePanel(SavePanelRequests::Panel panel) { savePanels_.setPanel(std::move(panel)); }

  KeyedRows<VPNServiceRow>* vpnServices() const { return vpnModel_; }
  ActionFeedbackValue actionFeedbackValue() const;
  bool isReloadingPlugins() const { return isReloadingPlugins_; }
  bool isCheckingExitIP() const { return isCheckingExitIP_; }
  // False once a save found no system keyring to keep its secrets in.
  [[nodiscard]] bool keyringAvailable() const { return keyringAvailable_; }

 signals:
  void actionFeedbackChanged();
  void isReloadingPluginsChanged();
  void isCheckingExitIPChanged();
  void pluginsChanged();
  void installPanelRequested(const QString& title);
  void exportSavePanelRequested(int request, const QString& title, const QString& proposedName);

 private:
  // The engine writes the package into `staging`; it is then moved onto `target`.
  void exportPluginThrough(const std::string& pluginID, const std::filesystem::path& staging,
                           const std::filesystem::path& target);
  void publishPlugins(std::vector<PluginSnapshot> plugins);
  void publishVPNServices(std::vector<VPNServiceEntry> services);
  void publishFeedback(std::optional<ActionFeedbackSnapshot> snapshot);
  void publishEngineSettings(std::function<void()> then);
  void afterPluginSetChanged(std::function<void()> then);
  void errorToast(const std::string& message);

  TorrentViewModel& root_;
  KeyedRows<VPNServiceRow>* vpnModel_;
  std::vector<PluginSnapshot> plugins_;
  std::vector<VPNServiceEntry> vpnServices_;
  std::optional<ActionFeedbackSnapshot> feedback_;
  bool isReloadingPlugins_ = false;
  bool isCheckingExitIP_ = false;
  // The package manager's own rule: a ".zip" name stays a zip.
  SavePanelRequests savePanels_{{".zarnplugin", ".zip"}};
  std::vector<ViewTimer> vpnTimers_;
  bool keyringAvailable_ = true;
};

// QML's way to the root's plug-ins model where no presenter of the feature is at hand
// (the install sheet's open panel, which outlives the sheet).
class PluginsFeature : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_MOC_INCLUDE("ZarnTorrent/Common/TorrentViewModel.h")

 public:
  using QObject::QObject;
  Q_INVOKABLE zarn::TorrentPluginsModel* model(zarn::TorrentViewModel* root) const;
};

}  // namespace zarn
