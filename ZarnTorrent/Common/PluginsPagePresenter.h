#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include "ZarnTorrent/Common/KeyedListModel.h"

#include "ZarnTorrent/Common/PluginsPageLogic.h"

namespace zarn {

class TorrentViewModel;

// The Plug-ins page's view state: its PluginsViewState (category, expanded card, running
// test, uninstall confirmation, drafts), the cards of the filtered plug-ins, the pills, the
// route chips and every fixed text. Made by the page and dropped with it, so an answer that
// arrives after the page was left finds nothing to write into.
class PluginsPagePresenter : public QObject {
  Q_OBJECT
  Q_PROPERTY(zarn::TorrentViewModel* viewModel READ viewModel WRITE setViewModel NOTIFY viewModelChanged)
  Q_PROPERTY(QColor accent READ accent CONSTANT)
  Q_PROPERTY(QVariantMap texts READ texts NOTIFY languageChanged)
  Q_PROPERTY(QStringList templateLabels READ templateLabels NOTIFY languageChanged)
  // Rows (keyed by category, "all" for All): title, category (-1 for All), selected.
  Q_PROPERTY(zarn::KeyedListModel* pills READ pills CONSTANT)
  Q_PROPERTY(QString externalCountText READ externalCountText NOTIFY pageChanged)
  Q_PROPERTY(QString proxyChipText READ proxyChipText NOTIFY routeChanged)
  Q_PROPERTY(bool proxyChipActive READ proxyChipActive NOTIFY routeChanged)
  Q_PROPERTY(QString vpnChipText READ vpnChipText NOTIFY routeChanged)
  Q_PROPERTY(bool vpnChipActive READ vpnChipActive NOTIFY routeChanged)
  Q_PROPERTY(QString exitIPText READ exitIPText NOTIFY routeChanged)
  // Rows: see pluginCardRoles in the source.
  Q_PROPERTY(zarn::KeyedListModel* cards READ cards CONSTANT)
  Q_PROPERTY(bool uninstallPending READ uninstallPending NOTIFY pageChanged)
  Q_PROPERTY(QString uninstallMessage READ uninstallMessage NOTIFY pageChanged)
  // Where an export's save panel opens.
  Q_PROPERTY(QUrl downloadsFolder READ downloadsFolder CONSTANT)
  // The install sheet's flag; the sheet clears it when it closes.

 public:
  explicit PluginsPagePresenter(QObject* parent = nullptr);
  ~PluginsPagePresenter() override;

  TorrentViewModel* viewModel() const { return viewModel_; }
  void setViewModel(TorrentViewModel* viewModel);
  QColor accent() const;
  QVariantMap texts() const;
  QStringList templateLabels() const;
  KeyedListModel* pills() const { return pills_; }
  QString externalCountText() const;
  QString proxyChipText() const;
  bool proxyChipActive() const;
  QString vpnChipText() const;
  bool vpnChipActive() const;
  QString exitIPText() const;
  KeyedListModel* cards() const { return cards_; }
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
  // A save emptied the plug-in's typed secrets. Their inputs are not republished while
  // typing (that would drop their focus), so the cards hear of it here.
  void draftSecretsCleared(const QString& pluginID);

 private:
  [[nodiscard]] std::optional<PluginSnapshot> plugin(const QString& id) const;
  void refreshCards();
  void refreshPills();
  void stateChanged();

  QPointer<TorrentViewModel> viewModel_;
  PluginsViewState ui_;
  KeyedListModel* cards_;
  KeyedListModel* pills_;
  QList<QMetaObject::Connection> connections_;
};

}  // namespace zarn
