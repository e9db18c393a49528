#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

#include "ZarnTorrent/Features/Shell/RemainingSliderUIState.h"
#include "ZarnKit/Localization/ZarnLanguage.h"
#include "ZarnKitUI/Models/KeyedListModel.h"
#include "ZarnTorrentCore/Model/RemainingTransfersOverview.h"

namespace zarn {

class TorrentViewModel;
struct RemainingTransfersOverview;

// One entry of the program's menu, keyed by its command's number.
struct ShellMenuRow {
  enum Role { Command = KeyedListModel::FirstRowRole, Title, Shortcut, SeparatorBefore, IsLanguage };
  std::string id;
  int command = 0;
  QString title;
  QString shortcut;
  bool separatorBefore = false;
  bool isLanguage = false;

  static QHash<int, QByteArray> roleNames();
  [[nodiscard]] QVariant data(int role) const;
  friend bool operator==(const ShellMenuRow&, const ShellMenuRow&) = default;
};

// A language, keyed by its code; its name in itself.
struct ShellLanguageRow {
  enum Role { Code = KeyedListModel::FirstRowRole, DisplayName };
  std::string id;
  QString code;
  QString displayName;

  static QHash<int, QByteArray> roleNames();
  [[nodiscard]] QVariant data(int role) const;
  friend bool operator==(const ShellLanguageRow&, const ShellLanguageRow&) = default;
};

// A torrent of the tray panel.
struct TrayRow {
  enum Role {
    TorrentID = KeyedListModel::FirstRowRole, Name, PercentText, Progress, ShowsBytesLeft, ThirdLine, EtaText,
    ToggleSymbol, ToggleHelp, StartColor, EndColor
  };
  std::string id;
  QString torrentID;
  QString name;
  QString percentText;
  double progress = 0;
  bool showsBytesLeft = false;
  QString thirdLine;
  QString etaText;
  QString toggleSymbol;
  QString toggleHelp;
  QColor startColor;
  QColor endColor;

  static QHash<int, QByteArray> roleNames();
  [[nodiscard]] QVariant data(int role) const;
  friend bool operator==(const TrayRow&, const TrayRow&) = default;
};

// A remaining download of the carousel.
struct RemainingSlideRow {
  enum Role {
    TorrentID = KeyedListModel::FirstRowRole, Name, StatusLabel, ShowsStatusChip, Icon, Progress, PercentText,
    RemainingText, ThirdFigure, StartColor, EndColor
  };
  std::string id;
  QString torrentID;
  QString name;
  QString statusLabel;
  bool showsStatusChip = false;
  QString icon;
  double progress = 0;
  QString percentText;
  QString remainingText;
  QString thirdFigure;
  QColor startColor;
  QColor endColor;

  static QHash<int, QByteArray> roleNames();
  [[nodiscard]] QVariant data(int role) const;
  friend bool operator==(const RemainingSlideRow&, const RemainingSlideRow&) = default;
};

// The tray panel's summary of what is left to download.
struct TrayQueueSummary {
  Q_GADGET
  QML_VALUE_TYPE(trayQueueSummary)
  Q_PROPERTY(bool showsRemaining MEMBER showsRemaining CONSTANT)
  Q_PROPERTY(QString countText MEMBER countText CONSTANT)
  // Empty when the sizes are not known yet.
  Q_PROPERTY(QString bytesText MEMBER bytesText CONSTANT)
  Q_PROPERTY(QString percentText MEMBER percentText CONSTANT)
  Q_PROPERTY(double progress MEMBER progress CONSTANT)

 public:
  bool showsRemaining = false;
  QString countText;
  QString bytesText;
  QString percentText;
  double progress = 0;
};

// The carousel's help texts.
struct CarouselTexts {
  Q_GADGET
  QML_VALUE_TYPE(carouselHelp)
  Q_PROPERTY(QString slideHelp MEMBER slideHelp CONSTANT)
  Q_PROPERTY(QString previousHelp MEMBER previousHelp CONSTANT)
  Q_PROPERTY(QString nextHelp MEMBER nextHelp CONSTANT)

 public:
  QString slideHelp;
  QString previousHelp;
  QString nextHelp;
};

// The quit alert's texts.
struct QuitAlertTexts {
  Q_GADGET
  QML_VALUE_TYPE(quitAlert)
  Q_PROPERTY(QString message MEMBER message CONSTANT)
  Q_PROPERTY(QString informative MEMBER informative CONSTANT)
  Q_PROPERTY(QString quitButton MEMBER quitButton CONSTANT)
  Q_PROPERTY(QString cancelButton MEMBER cancelButton CONSTANT)
  Q_PROPERTY(QString suppression MEMBER suppression CONSTANT)

 public:
  QString message;
  QString informative;
  QString quitButton;
  QString cancelButton;
  QString suppression;
};

// The shell's own object: the menus, the tray panel, the carousel of remaining
// downloads, the add dialog and the quit alert, in the current language. Everything it
// shows comes from the view model, and every command goes through it to the engine.
class TorrentShellController : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the program")

  Q_PROPERTY(QString languageCode READ languageCode NOTIFY languageChanged)
  // Titles follow the language in place.
  Q_PROPERTY(zarn::KeyedListModel* menuItems READ menuItems CONSTANT)
  Q_PROPERTY(zarn::KeyedListModel* languageItems READ languageItems CONSTANT)
  Q_PROPERTY(QString followSystemTitle READ followSystemTitle NOTIFY languageChanged)
  Q_PROPERTY(QString languageMenuTitle READ languageMenuTitle NOTIFY languageChanged)
  Q_PROPERTY(QString quitTitle READ quitTitle NOTIFY languageChanged)

  // Tray panel.
  Q_PROPERTY(bool altSpeedEnabled READ altSpeedEnabled NOTIFY telemetryChanged)
  Q_PROPERTY(QString turtleSymbol READ turtleSymbol NOTIFY telemetryChanged)
  Q_PROPERTY(QString turtleHelp READ turtleHelp NOTIFY languageChanged)
  Q_PROPERTY(QString downloadRateText READ downloadRateText NOTIFY telemetryChanged)
  Q_PROPERTY(QString uploadRateText READ uploadRateText NOTIFY telemetryChanged)
  Q_PROPERTY(zarn::TrayQueueSummary summary READ summary NOTIFY telemetryChanged)
  Q_PROPERTY(zarn::KeyedListModel* trayRows READ trayRows CONSTANT)
  Q_PROPERTY(bool queueEmpty READ queueEmpty NOTIFY telemetryChanged)
  Q_PROPERTY(bool showsScrollIndicators READ showsScrollIndicators NOTIFY telemetryChanged)
  Q_PROPERTY(QString emptyText READ emptyText NOTIFY languageChanged)
  Q_PROPERTY(QString openText READ openText NOTIFY languageChanged)
  Q_PROPERTY(QString footerSymbol READ footerSymbol NOTIFY telemetryChanged)
  // The footer button's action in words, for screen readers.
  Q_PROPERTY(QString footerHelp READ footerHelp NOTIFY telemetryChanged)
  Q_PROPERTY(int downloadingCount READ downloadingCount NOTIFY telemetryChanged)

  // Carousel of remaining downloads.
  Q_PROPERTY(zarn::KeyedListModel* remainingItems READ remainingItems CONSTANT)
  // The slides in play, rows of the same type: the shown one and, after a move, the one
  // leaving. The carousel draws only these, so a long queue costs it nothing per tick.
  Q_PROPERTY(zarn::KeyedListModel* carouselSlides READ carouselSlides CONSTANT)
  // The slide shown: its id and its colours (none without items).
  Q_PROPERTY(QString sliderItemID READ sliderItemID NOTIFY sliderChanged)
  Q_PROPERTY(QColor sliderStartColor READ sliderStartColor NOTIFY sliderChanged)
  Q_PROPERTY(QColor sliderEndColor READ sliderEndColor NOTIFY sliderChanged)
  Q_PROPERTY(int sliderIndex READ sliderIndex NOTIFY sliderChanged)
  Q_PROPERTY(bool sliderBackward READ sliderBackward NOTIFY sliderChanged)
  Q_PROPERTY(bool sliderHovered READ sliderHovered WRITE setSliderHovered NOTIFY sliderChanged)
  Q_PROPERTY(QString sliderCounter READ sliderCounter NOTIFY sliderChanged)
  Q_PROPERTY(QString leftChipText READ leftChipText NOTIFY telemetryChanged)
  Q_PROPERTY(bool showsControls READ showsControls NOTIFY telemetryChanged)
  Q_PROPERTY(bool showsPageIndicator READ showsPageIndicator NOTIFY telemetryChanged)
  Q_PROPERTY(zarn::CarouselTexts carouselTexts READ carouselTexts NOTIFY languageChanged)

  // The quit alert.
  Q_PROPERTY(bool quitAlertVisible READ quitAlertVisible NOTIFY quitAlertChanged)
  Q_PROPERTY(zarn::QuitAlertTexts quitAlertTexts READ quitAlertTexts NOTIFY quitAlertChanged)

 public:
  explicit TorrentShellController(TorrentViewModel& viewModel, QObject* parent = nullptr);
  ~TorrentShellController() override;

  // Stops the carousel and the view model: its poll, its observers and the launcher tile.
  void prepareForShutdown();

  [[nodiscard]] std::int64_t downloadingCountValue() const;
  [[nodiscard]] bool confirmQuitWithActiveTransfers() const;
  // Saves the settings with the quit confirmation off; `done` runs once the engine has
  // them, or once it failed to answer within a bound (the quit never hangs on it).
  void saveQuitConfirmationOff(std::function<void()> done);
  // The quit alert; `answer` gets (quit, remember).
  void askQuitConfirmation(std::function<void(bool quit, bool remember)> answer);

  // A link or file handed over by another program.
  void handleIncomingExternalURL(const QUrl& url);

  QString languageCode() const;
  KeyedRows<ShellMenuRow>* menuItems() const { return menuItems_; }
  KeyedRows<ShellLanguageRow>* languageItems() const { return languageItems_; }
  QString followSystemTitle() const;
  QString languageMenuTitle() const;
  QString quitTitle() const;
  bool altSpeedEnabled() const;
  QString turtleSymbol() const;
  QString turtleHelp() const;
  QString downloadRateText() const;
  QString uploadRateText() const;
  TrayQueueSummary summary() const;
  KeyedRows<TrayRow>* trayRows() const { return trayRows_; }
  bool queueEmpty() const;
  bool showsScrollIndicators() const;
  QString emptyText() const;
  QString openText() const;
  QString footerSymbol() const;
  QString footerHelp() const;
  int downloadingCount() const { return static_cast<int>(downloadingCountValue()); }
  KeyedRows<RemainingSlideRow>* remainingItems() const { return remainingItems_; }
  KeyedRows<RemainingSlideRow>* carouselSlides() const { return carouselSlides_; }
  QString sliderItemID() const;
  QColor sliderStartColor() const;
  QColor sliderEndColor() const;
  int sliderIndex() const;
  bool sliderBackward() const { return slider_.direction == SliderDirection::backward; }
  bool sliderHovered() const { return slider_.isHovered; }
  void setSliderHovered(bool hovered);
  QString sliderCounter() const;
  QString leftChipText() const;
  bool showsControls() const;
  bool showsPageIndicator() const;
  CarouselTexts carouselTexts() const;
  bool quitAlertVisible() const { return static_cast<bool>(quitAnswer_); }
  QuitAlertTexts quitAlertTexts() const;

  Q_INVOKABLE void runCommand(int index);
  Q_INVOKABLE void setLanguage(const QString& code);
  Q_INVOKABLE void followSystemLanguage();
  Q_INVOKABLE void togglePauseResume(const QString& id);
  Q_INVOKABLE void pauseOrResumeAll();
  Q_INVOKABLE void toggleAltSpeedMode();
  Q_INVOKABLE void openMainWindow() { emit openMainWindowRequested(); }
  Q_INVOKABLE void quit() { emit quitRequested(); }
  Q_INVOKABLE void sliderStep(int delta);
  Q_INVOKABLE void sliderSelect(int index);
  Q_INVOKABLE void focusTorrent(const QString& id);
  Q_INVOKABLE void answerQuit(bool quit, bool remember);
  // The window's workspace (its list among it) is made after the window's first frame;
  // until then the window shows no torrent.
  Q_INVOKABLE void markWorkspaceMade() { workspaceMade_ = true; }
  [[nodiscard]] bool workspaceMade() const { return workspaceMade_; }

 signals:
  void languageChanged();
  void telemetryChanged();
  void sliderChanged();
  void quitAlertChanged();
  void openMainWindowRequested();
  void quitRequested();

 private:
  void telemetryPublished();
  // Both lists again from the latest snapshot, in the current language.
  void publishLists();
  void publishCarouselSlides();
  void publishMenuItems();
  [[nodiscard]] const RemainingTransfersOverview& overview() const;
  [[nodiscard]] std::int64_t activeCount() const;
  QString text(const char* en, const char* tr) const;

  TorrentViewModel& viewModel_;
  KeyedRows<TrayRow>* trayRows_;
  KeyedRows<RemainingSlideRow>* remainingItems_;
  KeyedRows<RemainingSlideRow>* carouselSlides_;
  // The remaining downloads' rows as last made, by id: an item unchanged since keeps its row.
  struct RemainingRow {
    RemainingTransferItem item;
    RemainingSlideRow row;
  };
  std::unordered_map<std::string, RemainingRow> remainingRows_;
  ZarnLanguage remainingRowsLanguage_ = ZarnLanguage::en;
  bool workspaceMade_ = false;
  std::string carouselShownID_;
  std::string carouselLeavingID_;
  KeyedRows<ShellMenuRow>* menuItems_;
  KeyedRows<ShellLanguageRow>* languageItems_;
  RemainingSliderUIState slider_;
  std::int64_t sliderItemCount_ = 0;
  QTimer sliderTimer_;
  bool shutDown_ = false;
  std::function<void(bool, bool)> quitAnswer_;
  std::int64_t quitCount_ = 0;
};

}  // namespace zarn
