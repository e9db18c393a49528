/*
 * Connects the view model to the shell's views: it turns core texts, colours and lists into Qt
 * values and row models, and passes user actions back. A new snapshot enters through
 * telemetryPublished, which adjusts the carousel timer and publishes the lists before it announces
 * the change, so a listener reads matching data. Figures are read from the view model on each
 * call; what is kept here is the carousel position, a cache of finished rows and the pending quit
 * answer. A quit runs from askQuitConfirmation to answerQuit, and saveQuitConfirmationOff stores a
 * choice not to be asked again.
 */
#include "ZarnTorrent/Features/Shell/TorrentShellController.h"

#include <algorithm>
#include <utility>

#include "ZarnKit/Formatting/ZarnByteFormatter.h"
#include "ZarnKit/Localization/ZarnText.h"
#include "ZarnTorrent/Features/Shell/QtColor.h"
#include "ZarnTorrent/Features/Shell/MenuBarTorrentRows.h"
#include "ZarnTorrent/Features/Shell/RemainingTransfersPanelTexts.h"
#include "ZarnTorrent/Features/Shell/ShellCommands.h"
#include "ZarnTorrent/Common/TorrentTransferPalette.h"
#include "ZarnTorrent/Common/EngineGateway.h"
#include "ZarnTorrent/Common/TorrentCommands.h"
#include "ZarnTorrent/Common/TorrentIntake.h"
#include "ZarnTorrent/Common/TorrentLabels.h"
#include "ZarnTorrent/Common/TorrentTransferList.h"
#include "ZarnTorrent/Common/TorrentViewModel.h"

namespace zarn {
namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// How long a quit waits for its "Remember my choice" save when the engine never answers.
constexpr int rememberedChoiceSaveBoundMs = 5000;

}  // namespace

// Views look these names up as strings at run time, so a renamed one breaks its bindings without a
// compile error.
QHash<int, QByteArray> ShellMenuRow::roleNames() {
  return {{Command, "command"},
          {Title, "title"},
          {Shortcut, "shortcut"},
          {SeparatorBefore, "separatorBefore"},
          {IsLanguage, "isLanguage"}};
}

// A role without a case gives an invalid QVariant, which is how Qt models say that there is no
// data.
QVariant ShellMenuRow::data(int role) const {
  switch (role) {
    case Command: return command;
    case Title: return title;
    case Shortcut: return shortcut;
    case SeparatorBefore: return separatorBefore;
    case IsLanguage: return isLanguage;
    default: return {};
  }
}

QHash<int, QByteArray> ShellLanguageRow::roleNames() {
  return {{Code, "code"}, {DisplayName, "displayName"}};
}

QVariant ShellLanguageRow::data(int role) const {
  switch (role) {
    case Code: return code;
    case DisplayName: return displayName;
    default: return {};
  }
}

// Each role named here needs its own case in data; without one the view reads an invalid value
// under a name that exists.
QHash<int, QByteArray> TrayRow::roleNames() {
  return {{TorrentID, "torrentID"},
          {Name, "name"},
          {PercentText, "percentText"},
          {Progress, "progress"},
          {ShowsBytesLeft, "showsBytesLeft"},
          {ThirdLine, "thirdLine"},
          {EtaText, "etaText"},
          {ToggleSymbol, "toggleSymbol"},
          {ToggleHelp, "toggleHelp"},
          {StartColor, "startColor"},
          {EndColor, "endColor"}};
}

QVariant TrayRow::data(int role) const {
  switch (role) {
    case TorrentID: return torrentID;
    case Name: return name;
    case PercentText: return percentText;
    case Progress: return progress;
    case ShowsBytesLeft: return showsBytesLeft;
    case ThirdLine: return thirdLine;
    case EtaText: return etaText;
    case ToggleSymbol: return toggleSymbol;
    case ToggleHelp: return toggleHelp;
    case StartColor: return startColor;
    case EndColor: return endColor;
    default: return {};
  }
}

// This row type serves two models, the list of remaining items and the carousel's slides, so a
// change of roles reaches both.
QHash<int, QByteArray> RemainingSlideRow::roleNames() {
  return {{TorrentID, "torrentID"},
          {Name, "name"},
          {StatusLabel, "statusLabel"},
          {ShowsStatusChip, "showsStatusChip"},
          {Icon, "icon"},
          {Progress, "progress"},
          {PercentText, "percentText"},
          {RemainingText, "remainingText"},
          {ThirdFigure, "thirdFigure"},
          {StartColor, "startColor"},
          {EndColor, "endColor"}};
}

QVariant RemainingSlideRow::data(int role) const {
  switch (role) {
    case TorrentID: return torrentID;
    case Name: return name;
    case StatusLabel: return statusLabel;
    case ShowsStatusChip: return showsStatusChip;
    case Icon: return icon;
    case Progress: return progress;
    case PercentText: return percentText;
    case RemainingText: return remainingText;
    case ThirdFigure: return thirdFigure;
    case StartColor: return startColor;
    case EndColor: return endColor;
    default: return {};
  }
}

TorrentShellController::TorrentShellController(TorrentViewModel& viewModel, QObject* parent)
    : QObject(parent),
      viewModel_(viewModel),
      trayRows_(new KeyedRows<TrayRow>(this)),
      remainingItems_(new KeyedRows<RemainingSlideRow>(this)),
      carouselSlides_(new KeyedRows<RemainingSlideRow>(this)),
      menuItems_(new KeyedRows<ShellMenuRow>(this)),
      languageItems_(new KeyedRows<ShellLanguageRow>(this)) {
  // Published before any signal is connected, so the menu is filled from the start and not just
  // after the first language change.
  publishMenuItems();
  // Filled once: the display names are asked for without a language, so a language change has
  // nothing to update here. The code doubles as the row's key.
  std::vector<ShellLanguageRow> languages;
  for (const auto& language : ZarnLanguage::sortedCases()) {
    const auto code = std::string(language.code());
    languages.push_back({code, q(code), q(language.displayName())});
  }
  languageItems_->publish(std::move(languages));
  // The timer is set up but not started; telemetryPublished starts it once there are two items to
  // move between.
  sliderTimer_.setInterval(3500);
  // sliderChanged goes out on each tick, whether or not the index moved.
  connect(&sliderTimer_, &QTimer::timeout, this, [this] {
    slider_.autoAdvance(overview().totalCount());
    emit sliderChanged();
  });
  // Made before any view connects, so the slides in play are published before a view hears of the move.
  connect(this, &TorrentShellController::sliderChanged, this, &TorrentShellController::publishCarouselSlides);
  connect(&viewModel_, &TorrentViewModel::telemetryChanged, this, &TorrentShellController::telemetryPublished);
  // A settings change is passed on as telemetryChanged because values such as altSpeedEnabled and
  // turtleSymbol are read from the settings.
  connect(&viewModel_, &TorrentViewModel::settingsChanged, this, &TorrentShellController::telemetryChanged);
  // The row models get their new texts before the signals go out, so a view that reads them in
  // response does not find the old language. quitAlertChanged is included because an open alert
  // builds its texts on demand.
  connect(&viewModel_, &TorrentViewModel::languageChanged, this, [this] {
    publishMenuItems();
    publishLists();
    emit languageChanged();
    emit telemetryChanged();
    emit quitAlertChanged();
  });
}

TorrentShellController::~TorrentShellController() = default;

void TorrentShellController::prepareForShutdown() {
  // Set before the view model shuts down, so telemetry it may still signal on the way is ignored
  // and cannot start the timer again.
  shutDown_ = true;
  sliderTimer_.stop();
  viewModel_.prepareForShutdown();
}

// The reference reaches into the transfer list's counts. The methods here take it afresh and use
// it within one call; storing it could leave it pointing at outdated or released data.
const RemainingTransfersOverview& TorrentShellController::overview() const {
  return viewModel_.transfers()->counts().remaining;
}

std::int64_t TorrentShellController::activeCount() const { return viewModel_.transfers()->counts().active; }

void TorrentShellController::telemetryPublished() {
  if (shutDown_) return;
  const std::int64_t count = overview().totalCount();
  if (count != sliderItemCount_) {
    sliderItemCount_ = count;
    // The advance restarts whenever the number of items changes.
    if (count >= 2) sliderTimer_.start();
    else {
      sliderTimer_.stop();
      // With fewer than two items there is nothing to step through, and a later longer list begins
      // at its first slide.
      slider_.currentIndex = 0;
    }
  }
  // Comes before both signals, since the carousel slides are picked out of the list published
  // here. publishLists also publishes those slides; the repeat caused by sliderChanged finds the
  // same slide shown and changes no stored id.
  publishLists();
  // The slide shown may be another torrent, or show other colours, after any snapshot.
  emit sliderChanged();
  emit telemetryChanged();
}

// The list's own count: checking and fetching metadata are downloads too.
std::int64_t TorrentShellController::downloadingCountValue() const {
  return viewModel_.transfers()->counts().downloading;
}

bool TorrentShellController::confirmQuitWithActiveTransfers() const {
  return viewModel_.settings().confirmQuitWithActiveTransfers;
}

void TorrentShellController::saveQuitConfirmationOff(std::function<void()> done) {
  // A copy taken before publishSettings replaces the settings, so the engine receives both the old
  // and the new values. The new ones are published at once, without waiting for the engine.
  const TorrentSettings before = viewModel_.settings();
  TorrentSettings after = before;
  after.confirmQuitWithActiveTransfers = false;
  viewModel_.publishSettings(after);
  // The quit waits for the save: the program never ends without it. An engine that
  // never answers holds it only for a bounded time.
  auto once = std::make_shared<std::function<void()>>(std::move(done));
  // The engine's reply and the timer both call this, and whichever comes first takes the callback
  // out of the shared holder. The other finds it empty, so done runs at most once.
  auto finish = [once] {
    if (auto run = std::exchange(*once, nullptr)) run();
  };
  // With this as context, Qt drops the timer when the controller is destroyed.
  QTimer::singleShot(rememberedChoiceSaveBoundMs, this, finish);
  // The continuation holds the shared callback and not the controller, so a late reply does not
  // reach into a destroyed object.
  viewModel_.engine()
      .call(&TorrentEngineAPI::applySettingsChanges, before, std::move(after))
      .then([finish](TorrentSettings) { finish(); });
}

void TorrentShellController::askQuitConfirmation(std::function<void(bool, bool)> answer) {
  // The count is fixed when the question is asked, so the alert's wording stays the same while
  // downloads finish behind it.
  quitCount_ = downloadingCountValue();
  quitAnswer_ = std::move(answer);
  emit openMainWindowRequested();
  emit quitAlertChanged();
}

void TorrentShellController::answerQuit(bool quit, bool remember) {
  // Taken out before anything is signalled, so a second click finds no callback and the answer is
  // given once. It runs last, from a local variable, because answering may begin the quit.
  auto answer = std::exchange(quitAnswer_, nullptr);
  emit quitAlertChanged();
  if (answer) answer(quit, remember);
}

QuitAlertTexts TorrentShellController::quitAlertTexts() const {
  // Built from the stored count and the current language on each call, which lets an open alert
  // change language without being asked again.
  const auto t = QuitConfirmationTexts::make(quitCount_, viewModel_.language());
  return {q(t.message), q(t.informative), q(t.quitButton), q(t.cancelButton), q(t.suppression)};
}

void TorrentShellController::handleIncomingExternalURL(const QUrl& url) {
  viewModel_.intake()->handleIncomingExternalURL(url);
}

void TorrentShellController::runCommand(int index) {
  const auto items = ShellCommands::items();
  // The index is a position in ShellCommands::items(), not a ShellCommand value. One outside the
  // list does nothing; the check for a negative comes first because the cast to an unsigned type
  // would turn it into a huge number.
  if (index < 0 || static_cast<std::size_t>(index) >= items.size()) return;
  const ShellCommand command = items[static_cast<std::size_t>(index)].command;
  auto* transfers = viewModel_.transfers();
  const auto selected = transfers->selectedTorrent();
  // The cases below that dereference selected have no check of their own: they rely on actsOn to
  // refuse them when no torrent is selected.
  if (!ShellCommands::actsOn(command, selected ? &*selected : nullptr)) return;
  switch (command) {
    case ShellCommand::settings: transfers->setSelectedFilter(TorrentSidebarFilter::settings); break;
    case ShellCommand::addMagnetOrTorrent: viewModel_.intake()->openAddSheet({}, {}); break;
    case ShellCommand::openTorrentFile: viewModel_.intake()->openTorrentFilePicker(); break;
    case ShellCommand::createTorrentFile: viewModel_.openCreateSheet(); break;
    case ShellCommand::pauseAll: transfers->pauseAll(); break;
    case ShellCommand::resumeAll: transfers->resumeAll(); break;
    case ShellCommand::toggleTurtleMode: toggleAltSpeedMode(); break;
    // As the row card's menu and the inspector's buttons: the busy guard, the banner and the toast.
    case ShellCommand::forceReannounceSelected: viewModel_.commands()->forceReannounce(*selected); break;
    case ShellCommand::forceRecheckSelected: viewModel_.commands()->forceRecheck(*selected); break;
    // Nothing is deleted here. The torrent is marked as pending and the main window is asked for,
    // which leaves the removal itself to a later step.
    case ShellCommand::removeSelected:
      transfers->setPendingDeleteTorrent(*selected);
      emit openMainWindowRequested();
      break;
    case ShellCommand::showAllTorrents: transfers->setSelectedFilter(TorrentSidebarFilter::all); break;
    case ShellCommand::showDiscover: transfers->setSelectedFilter(TorrentSidebarFilter::discover); break;
    case ShellCommand::showRSS: transfers->setSelectedFilter(TorrentSidebarFilter::rss); break;
    case ShellCommand::showPlugins: transfers->setSelectedFilter(TorrentSidebarFilter::plugins); break;
    // The language row has no action of its own; its choices arrive through setLanguage or
    // followSystemLanguage.
    case ShellCommand::language: break;
  }
}

void TorrentShellController::togglePauseResume(const QString& id) { viewModel_.transfers()->togglePauseResumeID(id); }

void TorrentShellController::pauseOrResumeAll() {
  // Decided from the same active count as footerSymbol and footerHelp, so the button's icon, its
  // help text and its action rest on one figure.
  if (MenuBarTorrentRows::footerPausesAll(activeCount())) viewModel_.transfers()->pauseAll();
  else viewModel_.transfers()->resumeAll();
}

void TorrentShellController::toggleAltSpeedMode() { viewModel_.toggleAltSpeedMode(); }

QString TorrentShellController::text(const char* en, const char* tr) const { return q(viewModel_.text(en, tr)); }

void TorrentShellController::setLanguage(const QString& code) {
  const auto language = ZarnLanguage::fromRawValue(code.toStdString());
  // An unknown code changes nothing. A known one goes both to the view model and to ZarnLanguage's
  // current value, which have to agree because texts can be built from either.
  if (!language) return;
  viewModel_.setLanguage(*language);
  ZarnLanguage::setCurrent(*language);
}

void TorrentShellController::followSystemLanguage() {
  // The system language is resolved inside the callback, so it is read when the callback runs and
  // not when the menu item was chosen.
  ZarnLanguage::applyFollowSystem([this] {
    const ZarnLanguage system = ZarnLanguage::systemResolved();
    viewModel_.setLanguage(system);
    ZarnLanguage::setCurrent(system);
  });
}

QString TorrentShellController::languageCode() const { return viewModel_.languageCode(); }

void TorrentShellController::publishMenuItems() {
  std::vector<ShellMenuRow> rows;
  for (const auto& item : ShellCommands::items()) {
    const int command = static_cast<int>(item.command);
    // The key is the command's number and not its title, so a row keeps its identity when the
    // language changes. The last value marks the row that stands for the language choice.
    rows.push_back({std::to_string(command), command, q(zarnText(item.en, item.tr, viewModel_.language())),
                    q(std::string(item.shortcut)), item.separatorBefore, item.command == ShellCommand::language});
  }
  menuItems_->publish(std::move(rows));
}

QString TorrentShellController::followSystemTitle() const {
  return q(ShellCommands::followSystemTitle(viewModel_.language(), ZarnLanguage::systemResolved()));
}

QString TorrentShellController::quitTitle() const { return q(ShellCommands::quitTitle(viewModel_.language())); }

QString TorrentShellController::languageMenuTitle() const { return q(ShellCommands::title(ShellCommand::language, viewModel_.language())); }

bool TorrentShellController::altSpeedEnabled() const { return viewModel_.settings().altSpeedEnabled; }
bool TorrentShellController::queueEmpty() const { return viewModel_.telemetry().torrents.empty(); }
QString TorrentShellController::turtleSymbol() const { return q(MenuBarTorrentRows::turtleSymbol(viewModel_.settings().altSpeedEnabled)); }
QString TorrentShellController::turtleHelp() const { return text("Toggle Turtle Mode", "Kaplumbağa Modu"); }
QString TorrentShellController::downloadRateText() const {
  return q(ZarnByteFormatter::formatRate(viewModel_.telemetry().totalDownloadSpeedBytesPerSec));
}
QString TorrentShellController::uploadRateText() const {
  return q(ZarnByteFormatter::formatRate(viewModel_.telemetry().totalUploadSpeedBytesPerSec));
}

TrayQueueSummary TorrentShellController::summary() const {
  const auto s = MenuBarTorrentRows::summary(overview(), viewModel_.language());
  // A missing text for the remaining bytes becomes an empty string, so the view tests for empty
  // and not for null.
  return {s.showsRemaining, q(s.remainingCountText), s.remainingBytesText ? q(*s.remainingBytesText) : QString(),
          q(s.percentText), s.progress};
}

bool TorrentShellController::showsScrollIndicators() const {
  return MenuBarTorrentRows::showsScrollIndicators(viewModel_.telemetry().torrents.size());
}
QString TorrentShellController::emptyText() const { return text("No torrents in queue.", "Kuyrukta torrent yok."); }
QString TorrentShellController::openText() const { return text("Open Studio", "Stüdyoyu Aç"); }
QString TorrentShellController::footerSymbol() const {
  return q(MenuBarTorrentRows::footerSymbol(activeCount()));
}
QString TorrentShellController::footerHelp() const {
  return q(MenuBarTorrentRows::footerHelp(activeCount(), viewModel_.language()));
}

void TorrentShellController::publishLists() {
  const auto language = viewModel_.language();
  std::vector<TrayRow> tray;
  // Tray rows are built anew on each call, unlike the remaining items below. Each one carries its
  // id twice, as the model's key and as a QString for the view.
  for (const auto& row : MenuBarTorrentRows::rows(viewModel_.telemetry().torrents, language,
                                                  [language](TorrentStatus s) { return TorrentLabels::status(s, language); })) {
    const auto stops = TorrentTransferPalette::stops(row.category, row.status);
    tray.push_back({row.id, q(row.id), q(row.name), q(row.percentText), row.progress, row.showsBytesLeft,
                    q(row.thirdLine), row.etaText ? q(*row.etaText) : QString(), q(row.toggleSymbol),
                    q(row.toggleHelp), toQColor(stops.startUI), toQColor(stops.endUI)});
  }
  trayRows_->publish(std::move(tray));

  // Cached rows hold finished texts such as the status label, so a change of language makes them
  // all stale even though their items are equal.
  if (language != remainingRowsLanguage_) remainingRows_.clear();
  remainingRowsLanguage_ = language;
  std::unordered_map<std::string, RemainingRow> made;
  made.reserve(overview().items.size());
  std::vector<RemainingSlideRow> remaining;
  remaining.reserve(overview().items.size());
  for (const auto& item : overview().items) {
    // Takes the row out of the old cache, and it is reused if the item is unchanged, which saves
    // the colour and text work. If an id occurs twice, the second finds nothing and is built anew;
    // both rows are listed and the cache keeps the later one.
    auto known = remainingRows_.extract(item.id);
    if (known.empty() || !(known.mapped().item == item)) {
      const auto stops = TorrentTransferPalette::stops(item.category, item.status);
      // The progress is clamped for the bar alone; percentText receives the value as it came.
      RemainingRow row{item,
                       {item.id, q(item.id), q(item.name), q(TorrentLabels::status(item.status, language)),
                        RemainingTransfersPanelTexts::showsStatusChip(item.status),
                        q(RemainingTransfersPanelTexts::iconSymbol(item)), std::clamp(item.progress, 0.0, 1.0),
                        q(RemainingTransfersPanelTexts::percentText(item.progress)),
                        q(RemainingTransfersPanelTexts::remainingLabel(item, language)),
                        q(RemainingTransfersPanelTexts::thirdFigure(item)), toQColor(stops.startUI),
                        toQColor(stops.endUI)}};
      // Copied into the list before the row is moved into the cache on the next line.
      remaining.push_back(row.row);
      made.insert_or_assign(item.id, std::move(row));
    } else {
      remaining.push_back(known.mapped().row);
      // The map node itself changes hands, so neither the key nor the row is copied. It has to
      // follow the push above, because the handle is empty afterwards.
      made.insert(std::move(known));
    }
  }
  // Rows still in the old map belong to torrents no longer listed, and they go with it.
  remainingRows_ = std::move(made);
  // publishCarouselSlides filters the rows of this model, so they have to be in place first.
  remainingItems_->publish(std::move(remaining));
  publishCarouselSlides();
}

void TorrentShellController::publishCarouselSlides() {
  // Keeps two slides in play, the one shown and the one before it, so the view still has the
  // outgoing slide during a move. Going from A to B publishes A and B; going on to C publishes B
  // and C, and A drops out. A call without a move keeps the pair and just refreshes its rows.
  const auto shown = sliderItemID().toStdString();
  if (shown != carouselShownID_) {
    carouselLeavingID_ = std::exchange(carouselShownID_, shown);
  }
  std::vector<RemainingSlideRow> slides;
  // The slides come out in the list's order, not in the order of the move.
  for (const auto& row : remainingItems_->rows()) {
    if (row.id == carouselShownID_ || row.id == carouselLeavingID_) slides.push_back(row);
  }
  carouselSlides_->publish(std::move(slides));
}

QString TorrentShellController::sliderItemID() const {
  const auto& items = overview().items;
  // The index is clamped against totalCount() but used on items, so the two must agree. The empty
  // case is handled first, because with no items even index 0 is out of range.
  return items.empty() ? QString() : q(items[static_cast<std::size_t>(sliderIndex())].id);
}

QColor TorrentShellController::sliderStartColor() const {
  const auto& items = overview().items;
  // With no items the result is an invalid QColor, which the view has to expect.
  if (items.empty()) return {};
  const auto& item = items[static_cast<std::size_t>(sliderIndex())];
  return toQColor(TorrentTransferPalette::stops(item.category, item.status).startUI);
}

QColor TorrentShellController::sliderEndColor() const {
  const auto& items = overview().items;
  if (items.empty()) return {};
  const auto& item = items[static_cast<std::size_t>(sliderIndex())];
  return toQColor(TorrentTransferPalette::stops(item.category, item.status).endUI);
}

int TorrentShellController::sliderIndex() const { return static_cast<int>(slider_.clampedIndex(overview().totalCount())); }
void TorrentShellController::setSliderHovered(bool hovered) {
  // Pointer events that repeat the same state are dropped, so they do not publish the carousel
  // again.
  if (slider_.isHovered == hovered) return;
  slider_.isHovered = hovered;
  emit sliderChanged();
}
void TorrentShellController::sliderStep(int delta) {
  // The slider gets the current total with each step, because the number of items may have changed
  // since the last one. The signal follows even if the index stayed, and it also publishes the new
  // pair of slides.
  slider_.step(delta, overview().totalCount());
  emit sliderChanged();
}
void TorrentShellController::sliderSelect(int index) {
  slider_.select(index, overview().totalCount());
  emit sliderChanged();
}
QString TorrentShellController::sliderCounter() const {
  // Uses the clamped index, so the counter does not run past a list that has just become shorter.
  return q(RemainingTransfersPanelTexts::counter(sliderIndex(), overview().totalCount()));
}
QString TorrentShellController::leftChipText() const { return q(RemainingTransfersPanelTexts::leftChip(overview(), viewModel_.language())); }
bool TorrentShellController::showsControls() const {
  return RemainingTransfersPanelTexts::showsControls(overview().totalCount());
}
bool TorrentShellController::showsPageIndicator() const {
  return RemainingTransfersPanelTexts::showsPageIndicator(overview().totalCount());
}
CarouselTexts TorrentShellController::carouselTexts() const {
  const auto language = viewModel_.language();
  return {q(RemainingTransfersPanelTexts::slideHelp(language)), q(RemainingTransfersPanelTexts::previousHelp(language)),
          q(RemainingTransfersPanelTexts::nextHelp(language))};
}

void TorrentShellController::focusTorrent(const QString& id) {
  viewModel_.transfers()->focusTorrentID(id);
}

}  // namespace zarn
