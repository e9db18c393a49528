#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <memory>

#include "ZarnKitUI/Models/KeyedListModel.h"
#include "ZarnTorrent/Features/Plugins/InstallPluginSheetState.h"
#include "ZarnTorrent/Common/TorrentViewModel.h"

namespace zarn {

class TorrentPluginsModel;

// A feed's entry; action is an InstallPluginSheetModel::EntryAction.
struct RegistryEntryRow {
  enum Role {
    EntryID = KeyedListModel::FirstRowRole, Name, Version, Author, KindBadge, HasSHA256, Description, Action,
    ActionLabel, IsBusy
  };
  std::string id;
  QString entryID;
  QString name;
  QString version;
  QString author;
  QString kindBadge;
  bool hasSHA256 = false;
  QString description;
  int action = 0;
  QString actionLabel;
  bool isBusy = false;

  static QHash<int, QByteArray> roleNames();
  [[nodiscard]] QVariant data(int role) const;
  friend bool operator==(const RegistryEntryRow&, const RegistryEntryRow&) = default;
};

// The install-plug-in sheet's state for one presentation: the package tab's direct-URL
// install, the registry tab's feed and its rows, and a package another program opened,
// waiting for the user's yes. The work runs in the plug-ins view model; an answer that
// arrives after the sheet closed is dropped.
class InstallPluginSheetModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_MOC_INCLUDE("ZarnTorrent/Features/Plugins/TorrentPluginsModel.h")
  Q_PROPERTY(zarn::TorrentViewModel* viewModel READ viewModel WRITE setViewModel NOTIFY viewModelChanged REQUIRED)
  // The root's plug-ins model, which runs the sheet's work.
  Q_PROPERTY(zarn::TorrentPluginsModel* plugins READ plugins NOTIFY viewModelChanged)
  Q_PROPERTY(zarn::InstallPluginSheetModel::Tab selectedTab READ selectedTab WRITE setSelectedTab NOTIFY stateChanged)
  Q_PROPERTY(QString remoteURL READ remoteURL WRITE setRemoteURL NOTIFY stateChanged)
  Q_PROPERTY(QString expectedSHA256 READ expectedSHA256 WRITE setExpectedSHA256 NOTIFY stateChanged)
  Q_PROPERTY(bool isInstalling READ isInstalling NOTIFY stateChanged)
  Q_PROPERTY(bool canInstallDirect READ canInstallDirect NOTIFY stateChanged)
  // The last install's or load's result; empty while there is none.
  Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY stateChanged)
  Q_PROPERTY(bool hasStatus READ hasStatus NOTIFY stateChanged)
  Q_PROPERTY(bool isError READ isError NOTIFY stateChanged)
  Q_PROPERTY(QString registryURL READ registryURL WRITE setRegistryURL NOTIFY stateChanged)
  Q_PROPERTY(bool isFetchingRegistry READ isFetchingRegistry NOTIFY stateChanged)
  Q_PROPERTY(bool canLoadFeed READ canLoadFeed NOTIFY stateChanged)
  Q_PROPERTY(bool hasFeed READ hasFeed NOTIFY stateChanged)
  Q_PROPERTY(QString installingEntryID READ installingEntryID NOTIFY stateChanged)
  // The loaded feed's entries in document order.
  Q_PROPERTY(zarn::KeyedListModel* entries READ entries CONSTANT)
  // A package another program opened, shown for confirmation; empty when none.
  Q_PROPERTY(QString pendingPackage READ pendingPackage WRITE setPendingPackage NOTIFY pendingPackageChanged)
  Q_PROPERTY(QString pendingPackageName READ pendingPackageName NOTIFY pendingPackageChanged)
  // The starter templates' labels, in the order of TorrentPluginsModel.TemplateKind.
  Q_PROPERTY(QStringList templateLabels READ templateLabels NOTIFY textsChanged)

 public:
  enum class Tab { Direct, Registry };
  Q_ENUM(Tab)
  enum class EntryAction { Install, Update, Reinstall };
  Q_ENUM(EntryAction)

  explicit InstallPluginSheetModel(QObject* parent = nullptr);
  ~InstallPluginSheetModel() override;

  TorrentViewModel* viewModel() const { return root_; }
  // Taken once, as the view is made; a later write is refused.
  void setViewModel(TorrentViewModel* root);
  TorrentPluginsModel* plugins() const;

  // The Install button of the direct-URL card: the sheet closes (dismissRequested) on success.
  Q_INVOKABLE void installFromURL();
  Q_INVOKABLE void loadFeed();
  // A registry row's Install, Update or Reinstall.
  Q_INVOKABLE void installEntry(const QString& id);

  Tab selectedTab() const;
  void setSelectedTab(Tab tab);
  QString remoteURL() const;
  void setRemoteURL(const QString& text);
  QString expectedSHA256() const;
  void setExpectedSHA256(const QString& text);
  bool isInstalling() const { return state_->isInstalling; }
  bool canInstallDirect() const { return state_->canInstallDirect(); }
  QString statusMessage() const;
  bool hasStatus() const { return state_->statusMessage.has_value(); }
  bool isError() const { return state_->isError; }
  QString registryURL() const;
  void setRegistryURL(const QString& text);
  bool isFetchingRegistry() const { return state_->isFetchingRegistry; }
  bool canLoadFeed() const { return state_->canLoadFeed(); }
  bool hasFeed() const { return state_->loadedFeed.has_value(); }
  QString installingEntryID() const;
  KeyedRows<RegistryEntryRow>* entries() const { return entries_; }
  QString pendingPackage() const { return pendingPackage_; }
  void setPendingPackage(const QString& path);
  QString pendingPackageName() const;
  QStringList templateLabels() const;

  [[nodiscard]] const InstallPluginSheetState& state() const { return *state_; }

 signals:
  void viewModelChanged();
  void stateChanged();
  void pendingPackageChanged();
  void textsChanged();
  // A direct-URL install succeeded: the sheet closes.
  void dismissRequested();

 private:
  void publishEntries();

  QPointer<TorrentViewModel> root_;
  std::unique_ptr<InstallPluginSheetState> state_;
  KeyedRows<RegistryEntryRow>* entries_;
  QString pendingPackage_;
};

}  // namespace zarn
