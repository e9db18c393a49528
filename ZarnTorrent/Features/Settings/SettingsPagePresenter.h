#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include "ZarnTorrent/Features/Settings/SettingsPageLogic.h"

namespace zarn {

class KeyedListModel;
class TorrentViewModel;

// The settings page's one state object: what its seven cards show, read from the view
// model on every change, and the writes of its controls. Each write copies the settings
// shown, changes its own field or fields, and saves once through the settings model.
class SettingsPagePresenter : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_MOC_INCLUDE("ZarnKitUI/Models/KeyedListModel.h")
  Q_MOC_INCLUDE("ZarnTorrent/Common/TorrentViewModel.h")
  Q_PROPERTY(zarn::TorrentViewModel* viewModel READ viewModel WRITE setViewModel NOTIFY viewModelChanged)
  // The page's fixed texts in the current language, by name; choice labels under
  // "choices", indexed by Choice.
  Q_PROPERTY(QVariantMap texts READ texts NOTIFY textsChanged)
  // What the controls show: "switches", "stepperValues", "stepperTitles" and
  // "choiceIndex" indexed by their kinds, and the status lines by name.
  Q_PROPERTY(QVariantMap view READ view NOTIFY viewChanged)
  // Rows: name (empty for no binding), label; "Any Interface (Off)" first.
  Q_PROPERTY(zarn::KeyedListModel* interfaceChoices READ interfaceChoices CONSTANT)
  // Rows: label, color; the launcher slider's legend.
  Q_PROPERTY(zarn::KeyedListModel* legend READ legend CONSTANT)

 public:
  // In the order of SettingsPageLogic's kinds.
  enum Switch {
    AutoSyncCatalog,
    SmartSubfolders,
    WatchFolderEnabled,
    DeleteWatchedFiles,
    NatPMP,
    UPnP,
    DHT,
    PeerExchangeAndLSD,
    AutoBoostTrackers,
    WebSeed,
    SpeedSchedule,
    PreventSleep,
    ClipboardMagnets,
    SequentialByDefault,
    LauncherProgress,
    LiveTile,
    CompletionNotice,
    ConfirmQuit,
  };
  Q_ENUM(Switch)
  enum Stepper { MaxPeers, MaxActiveDownloads, MaxActiveSeeds, ScheduleStartHour, ScheduleEndHour };
  Q_ENUM(Stepper)
  enum Choice { RamCacheSize, DownloadLimit, UploadLimit, SeedingRatio };
  Q_ENUM(Choice)
  enum PortStatus { PortNone, PortMapped, PortListening };
  Q_ENUM(PortStatus)

  explicit SettingsPagePresenter(QObject* parent = nullptr);
  ~SettingsPagePresenter() override;

  TorrentViewModel* viewModel() const { return viewModel_; }
  void setViewModel(TorrentViewModel* viewModel);
  QVariantMap texts() const { return texts_; }
  QVariantMap view() const { return view_; }
  KeyedListModel* interfaceChoices() const { return interfaceChoices_; }
  KeyedListModel* legend() const { return legend_; }

  Q_INVOKABLE void setSwitch(zarn::SettingsPagePresenter::Switch control, bool on);
  Q_INVOKABLE void setStepper(zarn::SettingsPagePresenter::Stepper control, int value);
  Q_INVOKABLE void choose(zarn::SettingsPagePresenter::Choice control, int index);
  // Every keystroke of the catalogue address.
  Q_INVOKABLE void setCatalogURL(const QString& typed);
  Q_INVOKABLE void useDefaultCatalogURL();
  Q_INVOKABLE void setBoundInterface(const QString& name);
  // The port field's committed text, read as a whole number in the user's locale; text
  // that is no number changes nothing.
  Q_INVOKABLE void commitListenPort(const QString& text);
  Q_INVOKABLE void chooseDownloadFolder();
  Q_INVOKABLE void chooseWatchFolder();
  // Registers or removes the login entry; on a refusal the switch shows what the desktop reports.
  Q_INVOKABLE void setLaunchAtLogin(bool enabled);
  // The page came on screen: the interface list is read again, without feedback.
  Q_INVOKABLE void pageShown();

 signals:
  void viewModelChanged();
  void textsChanged();
  void viewChanged();
  // The page answers with the settings model's directoryPicked(request, url).
  void folderPanelRequested(int request, const QString& title);

 private:
  void save(TorrentSettings settings);
  void rebuildTexts();
  void rebuildView();
  void rebuildInterfaceChoices();

  QPointer<TorrentViewModel> viewModel_;
  QVariantMap texts_;
  QVariantMap view_;
  KeyedListModel* interfaceChoices_;
  KeyedListModel* legend_;
};

}  // namespace zarn
