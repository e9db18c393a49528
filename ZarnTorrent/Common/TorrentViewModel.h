#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "ZarnKit/Localization/ZarnLanguage.h"
#include "ZarnKit/System/ZarnSecurityBookmarkStore.h"
#include "ZarnTorrent/Common/SheetPresentation.h"
#include "ZarnTorrent/Common/ViewClock.h"
#include "ZarnTorrentCore/Model/EngineTelemetrySnapshot.h"
#include "ZarnTorrentCore/Model/TorrentSettings.h"

namespace zarn {

class CompletionNotifier;
class DockProgressSink;
class DesktopOpener;
class EngineGateway;
class TorrentCommands;
class TorrentIntake;
class TorrentSearchModel;
class TorrentTransferList;

// What the view models run on: the engine, the clock and the desktop around them.
struct TorrentViewModelServices {
  // Every engine operation of the view models.
  std::shared_ptr<EngineGateway> engine;
  // Reveals and opens files and addresses; none: the desktop's (FileManager1, xdg-open).
  std::shared_ptr<DesktopOpener> opener;
  std::shared_ptr<ViewClock> clock;
  // Whether a window of the program is shown and not minimised; none: Qt's top-level windows.
  std::function<bool()> windowVisible;
  std::shared_ptr<DockProgressSink> dock;
  std::shared_ptr<CompletionNotifier> notifier;
  // Where chosen folders and files are remembered; none: the user defaults' store.
  std::shared_ptr<ZarnSecurityBookmarkStore> bookmarks;
  // Observe the other program's queue notices and the system's wake (on by default).
  bool observeDataChanges = true;
  bool observeWake = true;
};

// The program's one state object: the language, the engine's telemetry and settings,
// the toast, and the start-up, poll and shut-down of the engine. The transfer list and
// intake live in child objects of their own; each feature's model is a child the program
// adds (feature<Model>() finds it), told of what it needs by the signals below.
class TorrentViewModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Made by the program")
  Q_PROPERTY(QString language READ languageCode WRITE setLanguageCode NOTIFY languageChanged)
  Q_PROPERTY(QString toastMessage READ toastMessage NOTIFY toastChanged)
  Q_PROPERTY(bool toastVisible READ toastVisible NOTIFY toastChanged)
  Q_PROPERTY(bool toastIsError READ toastIsError NOTIFY toastChanged)
  Q_PROPERTY(zarn::TorrentTransferList* transfers READ transfers CONSTANT)
  Q_PROPERTY(zarn::TorrentIntake* intake READ intake CONSTANT)
  Q_PROPERTY(zarn::TorrentSearchModel* search READ search CONSTANT)
  // The commands on one torrent, for the row cards, the menus and the inspector.
  Q_MOC_INCLUDE("ZarnTorrent/Common/TorrentCommands.h")
  Q_PROPERTY(zarn::TorrentCommands* commands READ commands CONSTANT)
  // A plug-in category the Discover page asks the Plug-ins page to open on: -1 none, else
  // a TorrentPluginCategory by its raw value.
  Q_PROPERTY(int preferredPluginCategory READ preferredPluginCategoryValue WRITE setPreferredPluginCategoryValue
                 NOTIFY preferredPluginCategoryChanged)
  // Engine-wide telemetry the shell and the status bar show.
  Q_PROPERTY(int listeningPort READ listeningPort NOTIFY telemetryChanged)
  Q_PROPERTY(double totalDownloadSpeed READ totalDownloadSpeed NOTIFY telemetryChanged)
  Q_PROPERTY(double totalUploadSpeed READ totalUploadSpeed NOTIFY telemetryChanged)
  Q_PROPERTY(int totalConnectedPeers READ totalConnectedPeers NOTIFY telemetryChanged)
  Q_PROPERTY(int dhtNodeCount READ dhtNodeCount NOTIFY telemetryChanged)
  Q_PROPERTY(bool altSpeedEnabled READ altSpeedEnabled NOTIFY settingsChanged)

 public:
  static constexpr std::chrono::milliseconds toastLifetime{3200};
  static constexpr std::chrono::milliseconds wakeSettleDelay{2500};

  explicit TorrentViewModel(TorrentViewModelServices services, QObject* parent = nullptr);
  ~TorrentViewModel() override;

  // Asks for the settings and the catalogue's trackers and starts the engine; once the
  // engine has started and the settings are shown, the poll and both observers.
  void start();
  // Fetches one telemetry snapshot and publishes it unless a refresh started later has
  // already published; `then` runs after it either way.
  void refreshTelemetryNow(std::function<void()> then = {});
  void startTelemetryPolling();
  void showToast(const std::string& message, bool isError);
  // Stops the poll, the pending toast and wake work, the observers and the launcher tile;
  // no answer of the engine reaches the view models afterwards. The caller shuts the engine down.
  void prepareForShutdown();
  [[nodiscard]] bool isShutDown() const { return shutDown_; }

  // The system woke (logind's PrepareForSleep(false)): recovers once things settled.
  void handleDidWake();
  // The other program changed the queue.
  void handleExternalDataChange();
  // The wake watch is in place on the system bus.
  [[nodiscard]] bool observingWake() const;

  [[nodiscard]] ZarnLanguage language() const { return language_; }
  void setLanguage(ZarnLanguage language);
  QString languageCode() const;
  void setLanguageCode(const QString& code);
  [[nodiscard]] std::string text(std::string_view en, std::string_view tr) const;

  [[nodiscard]] const EngineTelemetrySnapshot& telemetry() const { return telemetry_; }
  [[nodiscard]] const TorrentSettings& settings() const { return settings_; }
  void publishSettings(TorrentSettings settings);
  // Publishes `settings` at once and sends the edit (the fields changed from the settings
  // shown) to the engine; the engine's result is published unless a newer save began.
  void saveSettings(TorrentSettings settings);
  // Settings read back from the engine (after an RSS check or a plug-in change): take a
  // ticket before the read and publish its answer through publishSettingsReadBack, which
  // drops it when a save began since or is still on its way (that save's answer is published instead).
  [[nodiscard]] std::uint64_t settingsReadBackTicket() const { return savesStarted_; }
  void publishSettingsReadBack(std::uint64_t ticket, TorrentSettings settings);
  // The turtle switch, from the toolbar, the menu and the keyboard.
  Q_INVOKABLE void toggleAltSpeedMode();
  // Asks for the create sheet, from the menu bar and the toolbar (createSheetRequested;
  // the create feature shows it).
  Q_INVOKABLE void openCreateSheet();
  // Asks a view for a folder panel (directoryPickerRequested); `chosen` gets the folder,
  // or nothing when the user cancels. Returns the request's number.
  int pickDirectory(const QString& title, std::function<void(std::optional<std::filesystem::path>)> chosen);
  // A folder panel's answer: an empty URL when cancelled.
  Q_INVOKABLE void directoryPicked(int request, const QUrl& url);
  [[nodiscard]] const std::vector<std::string>& dynamicPublicTrackers() const { return dynamicPublicTrackers_; }
  // The catalogue's public trackers (an empty list keeps the ones there).
  void setDynamicPublicTrackers(std::vector<std::string> trackers);

  QString toastMessage() const { return toastMessage_ ? QString::fromStdString(*toastMessage_) : QString(); }
  bool toastVisible() const { return toastMessage_.has_value(); }
  bool toastIsError() const { return toastIsError_; }
  // The sheets over the window: the add and create sheets' presentations come from their
  // features (addSheet), the Plug-ins page's install sheet and the Discover page's
  // add-engine sheet need nothing beyond whether they show and are the root's own.
  enum Sheet { AddTorrentSheet, CreateTorrentSheet, InstallPluginSheet, AddSearchProviderSheet };
  Q_ENUM(Sheet)
  Q_INVOKABLE zarn::SheetPresentation* sheet(zarn::TorrentViewModel::Sheet which) const {
    return which >= 0 && static_cast<std::size_t>(which) < sheets_.size() ? sheets_[which] : nullptr;
  }
  void addSheet(Sheet which, SheetPresentation& presentation) { sheets_.at(which) = &presentation; }

  int listeningPort() const { return telemetry_.listeningPort; }
  double totalDownloadSpeed() const { return telemetry_.totalDownloadSpeedBytesPerSec; }
  double totalUploadSpeed() const { return telemetry_.totalUploadSpeedBytesPerSec; }
  int totalConnectedPeers() const { return static_cast<int>(telemetry_.totalConnectedPeers); }
  int dhtNodeCount() const { return static_cast<int>(telemetry_.dhtNodeCount); }
  bool altSpeedEnabled() const { return settings_.altSpeedEnabled; }

  int preferredPluginCategoryValue() const { return preferredPluginCategory_; }
  // A value naming no category clears it.
  void setPreferredPluginCategoryValue(int value);

  TorrentTransferList* transfers() const { return transfers_; }
  TorrentIntake* intake() const { return intake_; }
  TorrentSearchModel* search() const { return search_; }
  TorrentCommands* commands() const { return commands_; }
  // A feature's model, made by the program as a child of this object; null when the
  // program made none (a test or a benchmark of other parts).
  template <class Model>
  [[nodiscard]] Model* feature() const {
    return findChild<Model*>(QString(), Qt::FindDirectChildrenOnly);
  }
  [[nodiscard]] EngineGateway& engine() const { return *services_.engine; }
  [[nodiscard]] DesktopOpener& opener() const { return *services_.opener; }
  [[nodiscard]] ViewClock& clock() const { return *services_.clock; }
  [[nodiscard]] DockProgressSink* dock() const { return services_.dock.get(); }
  // Remembers a folder or file the user chose, so it stays reachable (a failure is ignored).
  void rememberChosenPath(const std::filesystem::path& path);
  [[nodiscard]] bool windowVisible() const;

  // Counters for tests and the benchmark: snapshots published, refreshes in flight (the
  // poll's read, which waits for a change, aside).
  [[nodiscard]] std::int64_t publishedTelemetryCount() const { return publishedTelemetry_; }
  [[nodiscard]] int refreshesInFlight() const { return refreshesInFlight_; }
  // The poll's read is out, waiting for the engine to show something new.
  [[nodiscard]] bool telemetryPollWaiting() const { return pollWaiting_; }
  [[nodiscard]] bool pollingBegun() const { return pollingBegun_; }
  [[nodiscard]] int wakeNoticesReceived() const { return wakeNotices_; }

 signals:
  void languageChanged();
  void telemetryChanged();
  void settingsChanged();
  void toastChanged();
  void preferredPluginCategoryChanged();
  void createSheetRequested();
  // The engine's settings were read at start-up.
  void settingsLoaded();
  // The engine found the plug-ins folder changed.
  void pluginsChangedOnDisk();
  // The network may have changed (start-up, wake, a VPN switched): its interfaces are read again.
  void networkChanged();
  // A folder panel is wanted; the view answers through directoryPicked.
  void directoryPickerRequested(int request, const QString& title);

 private:
  void notifyDownloadCompleted(const std::string& id, const std::string& name);
  void pollPass(std::uint64_t generation);
  // One read of the telemetry; with `recheck`, the engine answers once it shows something
  // new, looking again at that pace.
  void readTelemetry(std::optional<std::chrono::milliseconds> recheck, std::function<void()> then);
  // Patches the telemetry held with what the engine read since; false when it did not fit.
  bool applyTelemetry(TelemetryReading reading);
  void feedDock(const TorrentRows& torrents, bool torrentsChanged = true);
  void startObservers();
  void startPollingOnceReady();

  TorrentViewModelServices services_;
  ZarnLanguage language_;
  EngineTelemetrySnapshot telemetry_ = EngineTelemetrySnapshot::empty;
  TorrentSettings settings_ = TorrentSettings::defaults();
  std::vector<std::string> dynamicPublicTrackers_;
  std::optional<std::string> toastMessage_;
  bool toastIsError_ = false;
  std::array<SheetPresentation*, 4> sheets_{};

  int preferredPluginCategory_ = -1;

  TorrentTransferList* transfers_ = nullptr;
  TorrentIntake* intake_ = nullptr;
  TorrentSearchModel* search_ = nullptr;
  TorrentCommands* commands_ = nullptr;

  ViewTimer pollTimer_;
  ViewTimer toastTimer_;
  ViewTimer wakeTimer_;
  std::uint64_t pollGeneration_ = 0;
  std::uint64_t refreshesStarted_ = 0;
  std::uint64_t refreshApplied_ = 0;
  // The engine's revision of the telemetry last applied (0: none).
  std::uint64_t telemetryRevision_ = 0;
  std::optional<bool> dockFedEnabled_;  // the badge setting last fed to the dock
  std::uint64_t savesStarted_ = 0;
  std::uint64_t savesAnswered_ = 0;
  int nextPickRequest_ = 1;
  std::map<int, std::function<void(std::optional<std::filesystem::path>)>> pickRequests_;
  int refreshesInFlight_ = 0;
  int wakeNotices_ = 0;
  std::int64_t publishedTelemetry_ = 0;
  bool shutDown_ = false;
  bool engineStarted_ = false;
  bool settingsPublished_ = false;
  bool pollingBegun_ = false;
  bool pollWaiting_ = false;
  // The telemetry the start answered with, held until the settings are shown.
  std::optional<TelemetryReading> firstReading_;
  struct Observers;
  std::unique_ptr<Observers> observers_;
};

}  // namespace zarn
