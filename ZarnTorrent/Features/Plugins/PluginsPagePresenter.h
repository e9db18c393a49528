#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <map>
#include <string>

#include "ZarnKitUI/Models/KeyedListModel.h"

#include "ZarnTorrent/Features/Plugins/PluginsPageLogic.h"

namespace zarn {

class TorrentPluginsModel;
class TorrentViewModel;

// A category pill, keyed by its category ("all" for All, whose category is -1).
struct PluginPillRow {
  enum Role { Title = KeyedListModel::FirstRowRole, Category, Selected };
  std::string id;
  QString title;
  int category = 0;
  bool selected = false;

  static QHash<int, QByteArray> roleNames();
  [[nodiscard]] QVariant data(int role) const;
  friend bool operator==(const PluginPillRow&, const PluginPillRow&) = default;
};

// A permission chip of a card, keyed by the permission.
struct PluginPermissionRow {
  enum Role { Label = KeyedListModel::FirstRowRole, Tint };
  std::string id;
  QString label;
  QColor tint;

  static QHash<int, QByteArray> roleNames();
  [[nodiscard]] QVariant data(int role) const;
  friend bool operator==(const PluginPermissionRow&, const PluginPermissionRow&) = default;
};

// A field of a card's configuration form, keyed by the field's id: a change to one field,
// or a reload that changes nothing, leaves the other inputs and the focus in them alone.
struct PluginFieldRow {
  enum Role {
    Label = KeyedListModel::FirstRowRole, Kind, Prompt, Value, ToggleOn, SecretText, SecretSaved, Choices
  };
  std::string id;
  QString label;
  QString kind;
  QString prompt;
  QString value;
  bool toggleOn = false;
  QString secretText;
  bool secretSaved = false;
  QStringList choices;

  static QHash<int, QByteArray> roleNames();
  [[nodiscard]] QVariant data(int role) const;
  friend bool operator==(const PluginFieldRow&, const PluginFieldRow&) = default;
};

// A plug-in's card; its permissions and fields are keyed lists of their own, one each per
// plug-in for as long as the page shows it, so the card's role holding them never changes.
struct PluginCardRow {
  enum Role {
    Name = KeyedListModel::FirstRowRole, VersionText, KindText, KindColor, AuthorText, IsBuiltIn, IsEnabled,
    SymbolName, Description, HealthText, HealthColor, Permissions, HasFiles, TrustState, TrustTitle, LastTested,
    HasFields, Expanded, Testing, Fields, SecretsNote
  };
  std::string id;
  QString name;
  QString versionText;
  QString kindText;
  QColor kindColor;
  QString authorText;
  bool isBuiltIn = false;
  bool isEnabled = false;
  QString symbolName;
  QString description;
  QString healthText;
  QColor healthColor;
  QObject* permissions = nullptr;
  bool hasFiles = false;
  int trustState = 0;
  QString trustTitle;
  QString lastTested;
  bool hasFields = false;
  bool expanded = false;
  bool testing = false;
  QObject* fields = nullptr;
  QString secretsNote;

  static QHash<int, QByteArray> roleNames();
  [[nodiscard]] QVariant data(int role) const;
  friend bool operator==(const PluginCardRow&, const PluginCardRow&) = default;
};

// The Plugins page's fixed texts in the current language.
struct PluginsPageTexts {
  Q_GADGET
  QML_VALUE_TYPE(pluginsPageTexts)
  Q_PROPERTY(QString title MEMBER title)
  Q_PROPERTY(QString hotPlug MEMBER hotPlug)
  Q_PROPERTY(QString install MEMBER install)
  Q_PROPERTY(QString newTemplate MEMBER newTemplate)
  Q_PROPERTY(QString reload MEMBER reload)
  Q_PROPERTY(QString openFolder MEMBER openFolder)
  Q_PROPERTY(QString description MEMBER description)
  Q_PROPERTY(QString checkingIP MEMBER checkingIP)
  Q_PROPERTY(QString checkExitIP MEMBER checkExitIP)
  Q_PROPERTY(QString vpnProfiles MEMBER vpnProfiles)
  Q_PROPERTY(QString connect MEMBER connect)
  Q_PROPERTY(QString disconnect MEMBER disconnect)
  Q_PROPERTY(QString configure MEMBER configure)
  Q_PROPERTY(QString hide MEMBER hide)
  Q_PROPERTY(QString test MEMBER test)
  Q_PROPERTY(QString by MEMBER by)
  Q_PROPERTY(QString files MEMBER files)
  Q_PROPERTY(QString export MEMBER exportText)
  Q_PROPERTY(QString uninstall MEMBER uninstall)
  Q_PROPERTY(QString trustHint MEMBER trustHint)
  Q_PROPERTY(QString inspectCode MEMBER inspectCode)
  Q_PROPERTY(QString approve MEMBER approve)
  Q_PROPERTY(QString revoke MEMBER revoke)
  Q_PROPERTY(QString save MEMBER save)
  Q_PROPERTY(QString testPlugin MEMBER testPlugin)
  Q_PROPERTY(QString savedInKeyring MEMBER savedInKeyring)
  Q_PROPERTY(QString uninstallTitle MEMBER uninstallTitle)
  Q_PROPERTY(QString uninstallConfirm MEMBER uninstallConfirm)
  Q_PROPERTY(QString cancel MEMBER cancel)

 public:
  QString title;
  QString hotPlug;
  QString install;
  QString newTemplate;
  QString reload;
  QString openFolder;
  QString description;
  QString checkingIP;
  QString checkExitIP;
  QString vpnProfiles;
  QString connect;
  QString disconnect;
  QString configure;
  QString hide;
  QString test;
  QString by;
  QString files;
  QString exportText;
  QString uninstall;
  QString trustHint;
  QString inspectCode;
  QString approve;
  QString revoke;
  QString save;
  QString testPlugin;
  QString savedInKeyring;
  QString uninstallTitle;
  QString uninstallConfirm;
  QString cancel;
};

// The Plug-ins page's view state: its PluginsViewState (category, expanded card, running
// test, uninstall confirmation, drafts), the cards of the filtered plug-ins, the pills, the
// route chips and every fixed text. Made by the page and dropped with it, so an answer that
// arrives after the page was left finds nothing to write into.
class PluginsPagePresenter : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_MOC_INCLUDE("ZarnTorrent/Common/TorrentViewModel.h")
  Q_MOC_INCLUDE("ZarnTorrent/Features/Plugins/TorrentPluginsModel.h")
  Q_PROPERTY(zarn::TorrentViewModel* viewModel READ viewModel WRITE setViewModel NOTIFY viewModelChanged REQUIRED)
  // The root's plug-ins model: its commands, busy marks, feedback and VPN services.
  Q_PROPERTY(zarn::TorrentPluginsModel* plugins READ plugins NOTIFY viewModelChanged)
  Q_PROPERTY(QColor accent READ accent CONSTANT)
  Q_PROPERTY(zarn::PluginsPageTexts texts READ texts NOTIFY languageChanged)
  Q_PROPERTY(QStringList templateLabels READ templateLabels NOTIFY languageChanged)
  Q_PROPERTY(zarn::KeyedListModel* pills READ pills CONSTANT)
  Q_PROPERTY(QString externalCountText READ externalCountText NOTIFY pageChanged)
  Q_PROPERTY(QString proxyChipText READ proxyChipText NOTIFY routeChanged)
  Q_PROPERTY(bool proxyChipActive READ proxyChipActive NOTIFY routeChanged)
  Q_PROPERTY(QString vpnChipText READ vpnChipText NOTIFY routeChanged)
  Q_PROPERTY(bool vpnChipActive READ vpnChipActive NOTIFY routeChanged)
  Q_PROPERTY(QString exitIPText READ exitIPText NOTIFY routeChanged)
  Q_PROPERTY(zarn::KeyedListModel* cards READ cards CONSTANT)
  Q_PROPERTY(bool uninstallPending READ uninstallPending NOTIFY pageChanged)
  Q_PROPERTY(QString uninstallMessage READ uninstallMessage NOTIFY pageChanged)
  // Where an export's save panel opens.
  Q_PROPERTY(QUrl downloadsFolder READ downloadsFolder CONSTANT)
  // The install sheet's flag; the sheet clears it when it closes.

 public:
  explicit PluginsPagePresenter(QObject* parent = nullptr);
  ~PluginsPagePresenter() override;

  TorrentViewModel* viewModel() const;
  // Taken once, as the view is made; a later write is refused.
  void setViewModel(TorrentViewModel* viewModel);
  TorrentPluginsModel* plugins() const;
  QColor accent() const;
  PluginsPageTexts texts() const;
  QStringList templateLabels() const;
  KeyedRows<PluginPillRow>* pills() const { return pills_; }
  QString externalCountText() const;
  QString proxyChipText() const;
  bool proxyChipActive() const;
  QString vpnChipText() const;
  bool vpnChipActive() const;
  QString exitIPText() const;
  KeyedRows<PluginCardRow>* cards() const { return cards_; }
  bool uninstallPending() const { return ui_.pendingUninstallPlugin.has_value(); }
  QString uninstallMessage() const;
  QUrl downloadsFolder() const;
  [[nodiscard]] const PluginsViewState& state() const { return ui_; }

  Q_INVOKABLE void appeared();
  Q_INVOKABLE void selectCategory(int category);
  Q_INVOKABLE void toggleConfigure(const QString& pluginID);
  Q_INVOKABLE void testPlugin(const QString& pluginID);
  Q_INVOKABLE void setEnabled(const QString& pluginID, bool enabled);
  Q_INVOKABLE void revealManifest(const QString& pluginID);
  Q_INVOKABLE void exportPlugin(const QString& pluginID);
  Q_INVOKABLE void requestUninstall(const QString& pluginID);
  Q_INVOKABLE void confirmUninstall();
  Q_INVOKABLE void cancelUninstall();
  Q_INVOKABLE void setTrust(const QString& pluginID, bool trusted);
  Q_INVOKABLE void setFieldValue(const QString& pluginID, const QString& fieldID, const QString& value);
  Q_INVOKABLE void setSecretValue(const QString& pluginID, const QString& fieldID, const QString& value);
  Q_INVOKABLE void saveConfiguration(const QString& pluginID);
  // Saves first, then tests.
  Q_INVOKABLE void saveAndTest(const QString& pluginID);

 signals:
  void viewModelChanged();
  void languageChanged();
  void pageChanged();
  void routeChanged();
  // A save emptied the plug-in's typed secrets. Keys typed are not published one by one,
  // so a field's published draft may read empty before and after: the cards hear of it here.
  void draftSecretsCleared(const QString& pluginID);

 private:
  [[nodiscard]] std::optional<PluginSnapshot> plugin(const QString& id) const;
  void refreshCards();
  void refreshPills();
  void stateChanged();
  // The lists of a plug-in's card, made on its first showing and kept while it is installed.
  template <typename Row>
  KeyedRows<Row>* cardList(std::map<std::string, KeyedRows<Row>*>& lists, const std::string& pluginID);
  void dropCardListsOfRemovedPlugins();

  QPointer<TorrentViewModel> viewModel_;
  PluginsViewState ui_;
  KeyedRows<PluginCardRow>* cards_;
  KeyedRows<PluginPillRow>* pills_;
  std::map<std::string, KeyedRows<PluginPermissionRow>*> permissionLists_;
  std::map<std::string, KeyedRows<PluginFieldRow>*> fieldLists_;
};

}  // namespace zarn
