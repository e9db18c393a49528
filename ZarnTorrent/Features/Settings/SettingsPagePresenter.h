#pragma once

#include <QColor>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include "ZarnKitUI/Models/KeyedListModel.h"
#include "ZarnTorrent/Features/Settings/SettingsPageLogic.h"

namespace zarn {

class TorrentSettingsModel;
class TorrentViewModel;

// A choice of the interface binding: name empty for none.
struct InterfaceChoiceRow {
  enum Role { Name = KeyedListModel::FirstRowRole, Label };
  std::string id;
  QString name;
  QString label;

  static QHash<int, QByteArray> roleNames();
  [[nodiscard]] QVariant data(int role) const;
  friend bool operator==(const InterfaceChoiceRow&, const InterfaceChoiceRow&) = default;
};

// A dot of the launcher slider's legend.
struct LegendDotRow {
  enum Role { Label = KeyedListModel::FirstRowRole, Color };
  std::string id;
  QString label;
  QColor color;

  static QHash<int, QByteArray> roleNames();
  [[nodiscard]] QVariant data(int role) const;
  friend bool operator==(const LegendDotRow&, const LegendDotRow&) = default;
};

// A stepper's bounds and step.
struct SettingsStepperRange {
  Q_GADGET
  QML_VALUE_TYPE(settingsStepperRange)
  Q_PROPERTY(int from MEMBER from CONSTANT)
  Q_PROPERTY(int to MEMBER to CONSTANT)
  Q_PROPERTY(int step MEMBER step CONSTANT)

 public:
  int from = 0;
  int to = 0;
  int step = 1;
};

// What the settings page's controls show: the lists indexed by their kinds (Switch,
// Stepper, Choice), and the status lines.
// It has no equality on purpose, as none of these values do: every publish runs the views'
// bindings again, so a field that was typed into shows what was stored even when that did
// not change (a trimmed URL, a port out of range).
struct SettingsPageView {
  Q_GADGET
  QML_VALUE_TYPE(settingsPageView)
  Q_PROPERTY(QList<bool> switches MEMBER switches CONSTANT)
  Q_PROPERTY(QList<int> stepperValues MEMBER stepperValues CONSTANT)
  Q_PROPERTY(QStringList stepperTitles MEMBER stepperTitles CONSTANT)
  Q_PROPERTY(QList<zarn::SettingsStepperRange> stepperRanges MEMBER stepperRanges CONSTANT)
  Q_PROPERTY(QList<int> choiceIndex MEMBER choiceIndex CONSTANT)
  Q_PROPERTY(QString cacheHitLine MEMBER cacheHitLine CONSTANT)
  Q_PROPERTY(QString descriptorPoolLine MEMBER descriptorPoolLine CONSTANT)
  Q_PROPERTY(QString catalogStatusLine MEMBER catalogStatusLine CONSTANT)
  Q_PROPERTY(QString catalogNotice MEMBER catalogNotice CONSTANT)
  Q_PROPERTY(QString catalogURL MEMBER catalogURL CONSTANT)
  Q_PROPERTY(bool hasCatalogURL MEMBER hasCatalogURL CONSTANT)
  Q_PROPERTY(QString interfaceStatus MEMBER interfaceStatus CONSTANT)
  Q_PROPERTY(bool interfaceOnline MEMBER interfaceOnline CONSTANT)
  Q_PROPERTY(QString boundInterface MEMBER boundInterface CONSTANT)
  Q_PROPERTY(int boundInterfaceIndex MEMBER boundInterfaceIndex CONSTANT)
  Q_PROPERTY(QString blocklistCounts MEMBER blocklistCounts CONSTANT)
  Q_PROPERTY(bool showsClearBans MEMBER showsClearBans CONSTANT)
  Q_PROPERTY(QString downloadFolder MEMBER downloadFolder CONSTANT)
  Q_PROPERTY(QString watchFolder MEMBER watchFolder CONSTANT)
  Q_PROPERTY(QString listenPortText MEMBER listenPortText CONSTANT)
  // A PortStatus.
  Q_PROPERTY(int portStatus MEMBER portStatus CONSTANT)
  Q_PROPERTY(QString portStatusText MEMBER portStatusText CONSTANT)
  Q_PROPERTY(QString scheduleTitle MEMBER scheduleTitle CONSTANT)
  Q_PROPERTY(bool launchAtLogin MEMBER launchAtLogin CONSTANT)

 public:
  QList<bool> switches;
  QList<int> stepperValues;
  QStringList stepperTitles;
  QList<SettingsStepperRange> stepperRanges;
  QList<int> choiceIndex;
  QString cacheHitLine;
  QString descriptorPoolLine;
  QString catalogStatusLine;
  QString catalogNotice;
  QString catalogURL;
  bool hasCatalogURL = false;
  QString interfaceStatus;
  bool interfaceOnline = false;
  QString boundInterface;
  int boundInterfaceIndex = -1;
  QString blocklistCounts;
  bool showsClearBans = false;
  QString downloadFolder;
  QString watchFolder;
  QString listenPortText;
  int portStatus = 0;
  QString portStatusText;
  QString scheduleTitle;
  bool launchAtLogin = false;
};

// The settings page's fixed texts in the current language.
struct SettingsPageTexts {
  Q_GADGET
  QML_VALUE_TYPE(settingsPageTexts)
  Q_PROPERTY(QString performanceTitle MEMBER performanceTitle)
  Q_PROPERTY(QString performanceDescription MEMBER performanceDescription)
  Q_PROPERTY(QString ramCache MEMBER ramCache)
  Q_PROPERTY(QString catalogTitle MEMBER catalogTitle)
  Q_PROPERTY(QString catalogDescription MEMBER catalogDescription)
  Q_PROPERTY(QString autoSyncCatalog MEMBER autoSyncCatalog)
  Q_PROPERTY(QString catalogDefault MEMBER catalogDefault)
  Q_PROPERTY(QString syncNow MEMBER syncNow)
  Q_PROPERTY(QString syncing MEMBER syncing)
  Q_PROPERTY(QString vpnTitle MEMBER vpnTitle)
  Q_PROPERTY(QString bindInterface MEMBER bindInterface)
  Q_PROPERTY(QString refreshInterfacesHelp MEMBER refreshInterfacesHelp)
  Q_PROPERTY(QString blocklistTitle MEMBER blocklistTitle)
  Q_PROPERTY(QString importBlocklist MEMBER importBlocklist)
  Q_PROPERTY(QString clearBans MEMBER clearBans)
  Q_PROPERTY(QString storageTitle MEMBER storageTitle)
  Q_PROPERTY(QString downloadFolder MEMBER downloadFolder)
  Q_PROPERTY(QString choose MEMBER choose)
  Q_PROPERTY(QString downloadFolderPanel MEMBER downloadFolderPanel)
  Q_PROPERTY(QString smartSubfolders MEMBER smartSubfolders)
  Q_PROPERTY(QString watchFolderEnabled MEMBER watchFolderEnabled)
  Q_PROPERTY(QString selectWatchFolder MEMBER selectWatchFolder)
  Q_PROPERTY(QString watchFolderPanel MEMBER watchFolderPanel)
  Q_PROPERTY(QString deleteWatchedFiles MEMBER deleteWatchedFiles)
  Q_PROPERTY(QString networkTitle MEMBER networkTitle)
  Q_PROPERTY(QString listenPort MEMBER listenPort)
  Q_PROPERTY(QString mapPortNow MEMBER mapPortNow)
  Q_PROPERTY(QString probing MEMBER probing)
  Q_PROPERTY(QString natPMP MEMBER natPMP)
  Q_PROPERTY(QString upnp MEMBER upnp)
  Q_PROPERTY(QString dht MEMBER dht)
  Q_PROPERTY(QString peerExchange MEMBER peerExchange)
  Q_PROPERTY(QString autoBoost MEMBER autoBoost)
  Q_PROPERTY(QString webSeed MEMBER webSeed)
  Q_PROPERTY(QString bandwidthTitle MEMBER bandwidthTitle)
  Q_PROPERTY(QString downloadLimit MEMBER downloadLimit)
  Q_PROPERTY(QString uploadLimit MEMBER uploadLimit)
  Q_PROPERTY(QString seedingRatio MEMBER seedingRatio)
  Q_PROPERTY(QString automationTitle MEMBER automationTitle)
  Q_PROPERTY(QString preventSleep MEMBER preventSleep)
  Q_PROPERTY(QString clipboardMagnets MEMBER clipboardMagnets)
  Q_PROPERTY(QString sequentialByDefault MEMBER sequentialByDefault)
  Q_PROPERTY(QString launcherProgress MEMBER launcherProgress)
  Q_PROPERTY(QString liveTile MEMBER liveTile)
  Q_PROPERTY(QString completionNotice MEMBER completionNotice)
  Q_PROPERTY(QString confirmQuit MEMBER confirmQuit)
  Q_PROPERTY(QString launchAtLogin MEMBER launchAtLogin)
  // Each choice's option labels (string lists), indexed by Choice.
  Q_PROPERTY(QVariantList choices MEMBER choices)
  Q_PROPERTY(QString catalogPlaceholder MEMBER catalogPlaceholder)

 public:
  QString performanceTitle;
  QString performanceDescription;
  QString ramCache;
  QString catalogTitle;
  QString catalogDescription;
  QString autoSyncCatalog;
  QString catalogDefault;
  QString syncNow;
  QString syncing;
  QString vpnTitle;
  QString bindInterface;
  QString refreshInterfacesHelp;
  QString blocklistTitle;
  QString importBlocklist;
  QString clearBans;
  QString storageTitle;
  QString downloadFolder;
  QString choose;
  QString downloadFolderPanel;
  QString smartSubfolders;
  QString watchFolderEnabled;
  QString selectWatchFolder;
  QString watchFolderPanel;
  QString deleteWatchedFiles;
  QString networkTitle;
  QString listenPort;
  QString mapPortNow;
  QString probing;
  QString natPMP;
  QString upnp;
  QString dht;
  QString peerExchange;
  QString autoBoost;
  QString webSeed;
  QString bandwidthTitle;
  QString downloadLimit;
  QString uploadLimit;
  QString seedingRatio;
  QString automationTitle;
  QString preventSleep;
  QString clipboardMagnets;
  QString sequentialByDefault;
  QString launcherProgress;
  QString liveTile;
  QString completionNotice;
  QString confirmQuit;
  QString launchAtLogin;
  QVariantList choices;
  QString catalogPlaceholder;
};

// The settings page's one state object: what its seven cards show, read from the view
// model on every change, and the writes of its controls. Each write copies the settings
// shown, changes its own field or fields, and saves once through the view model.
class SettingsPagePresenter : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_MOC_INCLUDE("ZarnKitUI/Models/KeyedListModel.h")
  Q_MOC_INCLUDE("ZarnTorrent/Common/TorrentViewModel.h")
  Q_MOC_INCLUDE("ZarnTorrent/Features/Settings/TorrentSettingsModel.h")
  Q_PROPERTY(zarn::TorrentViewModel* viewModel READ viewModel WRITE setViewModel NOTIFY viewModelChanged REQUIRED)
  // The root's settings model: the network actions' busy marks and feedback.
  Q_PROPERTY(zarn::TorrentSettingsModel* settingsModel READ settingsModel NOTIFY viewModelChanged)
  Q_PROPERTY(zarn::SettingsPageTexts texts READ texts NOTIFY textsChanged)
  Q_PROPERTY(zarn::SettingsPageView view READ view NOTIFY viewChanged)
  // "Any Interface (Off)" first.
  Q_PROPERTY(zarn::KeyedListModel* interfaceChoices READ interfaceChoices CONSTANT)
  // The launcher slider's legend.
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

  TorrentViewModel* viewModel() const;
  // Taken once, as the view is made; a later write is refused.
  void setViewModel(TorrentViewModel* viewModel);
  TorrentSettingsModel* settingsModel() const;
  SettingsPageTexts texts() const { return texts_; }
  SettingsPageView view() const { return view_; }
  KeyedRows<InterfaceChoiceRow>* interfaceChoices() const { return interfaceChoices_; }
  KeyedRows<LegendDotRow>* legend() const { return legend_; }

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
  SettingsPageTexts texts_;
  SettingsPageView view_;
  KeyedRows<InterfaceChoiceRow>* interfaceChoices_;
  KeyedRows<LegendDotRow>* legend_;
};

}  // namespace zarn
