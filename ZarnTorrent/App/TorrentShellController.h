/*
 * Bridges the torrent engine to QML: views bind to read-mostly properties, and the inline getters
 * answer at once from members held here, without asking the engine. Properties share signals in
 * groups, so a change to a member must be followed by the signal its property names, or the
 * bindings keep the old value. Control comes back through the invokable methods, called on the
 * instance the program made, since QML can't create one. Opening the window and quitting leave as
 * signals for others to act on. The timers and launcher tile helpers belong to the controller, so
 * start() and prepareForShutdown() bracket their use.
 */
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

#include "ZarnKit/Localization/ZarnLanguage.h"
#include "ZarnTorrent/Shell/RemainingSliderUIState.h"
#include "ZarnTorrent/Shell/TorrentDockProgressController.h"
#include "ZarnTorrentCore/Engine/EngineAPI.h"

namespace zarn {

// Forward declarations are enough here because the members below hold these types only through
// unique_ptr. Code that creates or destroys them needs the full definitions.
class DockTileIcon;
class QtShellTimers;
class ZarnSuiteTelemetryBus;

// What the shell's views bind: the tray panel, the carousel, the toast, the removal and
// add dialogs, the quit alert and the menus, in the current language. It drives the
// engine through the narrow engine interface: a telemetry poll, then the launcher tile
// and the live tile, and the commands of the menus and panels.
class TorrentShellController : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the program")

  Q_PROPERTY(QString languageCode READ languageCode NOTIFY languageChanged)
  Q_PROPERTY(QVariantList menuItems READ menuItems NOTIFY languageChanged)
  Q_PROPERTY(QVariantList languageItems READ languageItems NOTIFY languageChanged)
  Q_PROPERTY(QString followSystemTitle READ followSystemTitle NOTIFY languageChanged)
  Q_PROPERTY(QString languageMenuTitle READ languageMenuTitle NOTIFY languageChanged)
  Q_PROPERTY(int selectedFilter READ selectedFilter NOTIFY selectedFilterChanged)
  Q_PROPERTY(QString selectedFilterName READ selectedFilterName NOTIFY selectedFilterChanged)

  // Tray panel.
  Q_PROPERTY(bool altSpeedEnabled READ altSpeedEnabled NOTIFY telemetryChanged)
  Q_PROPERTY(QString turtleSymbol READ turtleSymbol NOTIFY telemetryChanged)
  Q_PROPERTY(QString turtleHelp READ turtleHelp NOTIFY languageChanged)
  Q_PROPERTY(QString downloadRateText READ downloadRateText NOTIFY telemetryChanged)
  Q_PROPERTY(QString uploadRateText READ uploadRateText NOTIFY telemetryChanged)
  Q_PROPERTY(QVariant summary READ summary NOTIFY telemetryChanged)
  Q_PROPERTY(QVariantList trayRows READ trayRows NOTIFY telemetryChanged)
  Q_PROPERTY(bool queueEmpty READ queueEmpty NOTIFY telemetryChanged)
  Q_PROPERTY(bool showsScrollIndicators READ showsScrollIndicators NOTIFY telemetryChanged)
  Q_PROPERTY(QString emptyText READ emptyText NOTIFY languageChanged)
  Q_PROPERTY(QString openText READ openText NOTIFY languageChanged)
  Q_PROPERTY(QString footerSymbol READ footerSymbol NOTIFY telemetryChanged)
  Q_PROPERTY(int downloadingCount READ downloadingCount NOTIFY telemetryChanged)

  // Carousel of remaining downloads.
  Q_PROPERTY(QVariantList remainingItems READ remainingItems NOTIFY telemetryChanged)
  Q_PROPERTY(int sliderIndex READ sliderIndex NOTIFY sliderChanged)
  Q_PROPERTY(bool sliderBackward READ sliderBackward NOTIFY sliderChanged)
  Q_PROPERTY(bool sliderHovered READ sliderHovered WRITE setSliderHovered NOTIFY sliderChanged)
  Q_PROPERTY(QString sliderCounter READ sliderCounter NOTIFY sliderChanged)
  Q_PROPERTY(QString leftChipText READ leftChipText NOTIFY telemetryChanged)
  Q_PROPERTY(bool showsControls READ showsControls NOTIFY telemetryChanged)
  Q_PROPERTY(bool showsPageIndicator READ showsPageIndicator NOTIFY telemetryChanged)
  Q_PROPERTY(QVariant carouselTexts READ carouselTexts NOTIFY languageChanged)

  // Toast, dialogs and the quit alert.
  Q_PROPERTY(QString toastMessage READ toastMessage NOTIFY toastChanged)
  Q_PROPERTY(bool toastIsError READ toastIsError NOTIFY toastChanged)
  Q_PROPERTY(QString pendingDeleteName READ pendingDeleteName NOTIFY pendingDeleteChanged)
  Q_PROPERTY(bool addSheetVisible READ addSheetVisible NOTIFY addSheetChanged)
  Q_PROPERTY(QString addSheetMagnet READ addSheetMagnet NOTIFY addSheetChanged)
  Q_PROPERTY(QString addSheetFile READ addSheetFile NOTIFY addSheetChanged)
  Q_PROPERTY(bool quitAlertVisible READ quitAlertVisible NOTIFY quitAlertChanged)
  Q_PROPERTY(QVariant quitAlertTexts READ quitAlertTexts NOTIFY quitAlertChanged)

 public:
  // Unscoped, so a value converts to int by itself, as the int property and selectedFilter_ need.
  // Values follow the order written: All is 0 and Settings is 4, so inserting or moving an entry
  // renumbers those after it for any code that uses plain numbers.
  enum Filter { All, Discover, RSS, Plugins, Settings };
  // Registers the names with Qt's meta-object system, so QML can write them instead of bare
  // numbers.
  Q_ENUM(Filter)

  TorrentShellController(std::shared_ptr<TorrentEngineAPI> engine, Executor executor, QObject* parent = nullptr);
  // Must be defined where DockTileIcon, QtShellTimers and ZarnSuiteTelemetryBus are complete:
  // unique_ptr can't delete an incomplete type, so a destructor defaulted in this header would not
  // compile for files that see only the forward declarations.
  ~TorrentShellController() override;

  // Loads the settings, then polls telemetry until prepareForShutdown().
  void start();
  // Stops the poll and every timer, tears the launcher tile and the live tile down.
  void prepareForShutdown();

  [[nodiscard]] std::int64_t downloadingCountValue() const;
  [[nodiscard]] bool confirmQuitWithActiveTransfers() const { return settings_.confirmQuitWithActiveTransfers; }
  // Saves the settings with the quit confirmation off; `done` runs once the engine has them.
  void saveQuitConfirmationOff(std::function<void()> done);
  // The quit alert; `answer` gets (quit, remember).
  void askQuitConfirmation(std::function<void(bool quit, bool remember)> answer);

  // A link or file handed over by another program.
  void handleIncomingExternalURL(const QUrl& url);
  // The engine finished a torrent: the telemetry is refreshed, and the launcher tile
  // flashes in its category's colours when no download remains active.
  void torrentCompleted(const QString& sessionID);

  QString languageCode() const;
  QVariantList menuItems() const;
  QVariantList languageItems() const;
  QString followSystemTitle() const;
  QString languageMenuTitle() const;
  int selectedFilter() const { return selectedFilter_; }
  QString selectedFilterName() const;
  bool altSpeedEnabled() const { return settings_.altSpeedEnabled; }
  QString turtleSymbol() const;
  QString turtleHelp() const;
  QString downloadRateText() const;
  QString uploadRateText() const;
  QVariant summary() const;
  QVariantList trayRows() const;
  // Tests the torrent list itself, not the number of downloads: with one torrent listed and none
  // downloading this is still false.
  bool queueEmpty() const { return telemetry_.torrents.empty(); }
  bool showsScrollIndicators() const;
  QString emptyText() const;
  QString openText() const;
  QString footerSymbol() const;
  // Narrows the 64-bit count to the int that the QML property carries. C++ callers that need the
  // full range use downloadingCountValue().
  int downloadingCount() const { return static_cast<int>(downloadingCountValue()); }
  QVariantList remainingItems() const;
  int sliderIndex() const;
  bool sliderBackward() const { return slider_.direction == SliderDirection::backward; }
  bool sliderHovered() const { return slider_.isHovered; }
  // Not invokable: QML reaches it by assigning to sliderHovered, the only property here with a
  // WRITE accessor.
  void setSliderHovered(bool hovered);
  QString sliderCounter() const;
  QString leftChipText() const;
  bool showsControls() const;
  bool showsPageIndicator() const;
  QVariant carouselTexts() const;
  QString toastMessage() const { return toastMessage_; }
  bool toastIsError() const { return toastIsError_; }
  QString pendingDeleteName() const;
  bool addSheetVisible() const { return addSheetVisible_; }
  QString addSheetMagnet() const { return addSheetMagnet_; }
  QString addSheetFile() const { return addSheetFile_; }
  // No separate flag exists: the alert shows exactly while an answer callback is stored. Storing
  // or clearing quitAnswer_ therefore has to be followed by quitAlertChanged, and an empty
  // callback would show no alert.
  bool quitAlertVisible() const { return static_cast<bool>(quitAnswer_); }
  QVariant quitAlertTexts() const;

  Q_INVOKABLE void runCommand(int index);
  Q_INVOKABLE void setLanguage(const QString& code);
  Q_INVOKABLE void followSystemLanguage();
  Q_INVOKABLE void togglePauseResume(const QString& id);
  Q_INVOKABLE void pauseOrResumeAll();
  Q_INVOKABLE void toggleAltSpeedMode();
  Q_INVOKABLE void openMainWindow() { emit openMainWindowRequested(); }
  // Only announces the wish to quit; the program goes on until a listener of quitRequested ends
  // it.
  Q_INVOKABLE void quit() { emit quitRequested(); }
  Q_INVOKABLE void sliderStep(int delta);
  Q_INVOKABLE void sliderSelect(int index);
  Q_INVOKABLE void focusTorrent(const QString& id);
  // Gets no torrent ID, only the choice about the data, so the target has to come from state held
  // before the call, such as pendingDeleteID_.
  Q_INVOKABLE void confirmRemove(bool deleteData);
  Q_INVOKABLE void cancelRemove();
  Q_INVOKABLE void confirmAdd(const QString& magnet);
  Q_INVOKABLE void cancelAdd();
  // Same argument order as the callback given to askQuitConfirmation(): answerQuit(true, false)
  // means quit without remembering. Both are bools, so swapping them compiles without an error.
  Q_INVOKABLE void answerQuit(bool quit, bool remember);
  Q_INVOKABLE void dismissToast();

 signals:
  void languageChanged();
  void selectedFilterChanged();
  // Also the notifier for altSpeedEnabled, which reads settings_ rather than telemetry_, so a
  // change of that setting needs this signal too.
  void telemetryChanged();
  // Index, direction, hover and counter share this signal, so one emission refreshes all four;
  // update slider_ completely before emitting, or views read a half-changed state.
  void sliderChanged();
  void toastChanged();
  void pendingDeleteChanged();
  void addSheetChanged();
  void quitAlertChanged();
  void openMainWindowRequested();
  void quitRequested();

 private:
  void poll();
  // `then` defaults to an empty std::function, and calling an empty one throws
  // std::bad_function_call, so it has to be tested before it is run.
  void refreshTelemetryNow(std::function<void()> then = {});
  void publish(EngineTelemetrySnapshot snapshot);
  void showToast(const QString& message, bool isError);
  void runEngine(Task<void> task, QString success);
  const TorrentSnapshot* selectedTorrent() const;
  // Hands out a raw pointer and no ownership. Look the torrent up again by ID after a publish()
  // instead of keeping the pointer across it.
  const TorrentSnapshot* torrentByID(const QString& id) const;
  QString text(const char* en, const char* tr) const;
  void setFilter(Filter filter);
  void applyLanguage(ZarnLanguage language);
  void openAddSheet(const QString& magnet, const QString& file);

  std::shared_ptr<TorrentEngineAPI> engine_;
  Executor executor_;
  ZarnLanguage language_;
  // Local copy behind altSpeedEnabled() and confirmQuitWithActiveTransfers(). Both answer from it
  // without a round trip to the engine, so it has to be kept in step with what is saved there.
  TorrentSettings settings_;
  EngineTelemetrySnapshot telemetry_;
  RemainingTransfersOverview overview_;
  int selectedFilter_ = All;
  QString selectedTorrentID_;
  RemainingSliderUIState slider_;
  // The timers are plain members and end with the controller. A QTimer must be started and stopped
  // on the thread it lives in, so engine work finishing elsewhere can't touch them directly.
  QTimer pollTimer_;
  QTimer sliderTimer_;
  QTimer toastTimer_;
  bool shutDown_ = false;
  QString toastMessage_;
  bool toastIsError_ = false;
  QString pendingDeleteID_;
  bool addSheetVisible_ = false;
  QString addSheetMagnet_;
  QString addSheetFile_;
  std::function<void(bool, bool)> quitAnswer_;
  std::int64_t quitCount_ = 0;

  // Members are destroyed in reverse order of declaration: dock_ goes first, then tile_, bus_ and
  // timers_. Keep dock_ last, so that the tile, the bus and the timers are still alive while it is
  // torn down.
  std::unique_ptr<QtShellTimers> timers_;
  std::unique_ptr<ZarnSuiteTelemetryBus> bus_;
  std::unique_ptr<DockTileIcon> tile_;
  std::unique_ptr<TorrentDockProgressController> dock_;
};

}  // namespace zarn
