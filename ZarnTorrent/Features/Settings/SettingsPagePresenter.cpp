/*
 * Connects the settings page to the view model: it turns settings, telemetry and catalogue state
 * into one view value and sends the page's edits back. Signals from the view model and its parts
 * lead to three rebuild functions, for texts, for the view and for the interface list. An edit
 * takes the current settings, changes them through SettingsPageLogic and goes through save, which
 * stores the record and rebuilds the view. setViewModel has to come first; until then the edit
 * methods do nothing.
 */
#include "ZarnTorrent/Features/Settings/SettingsPagePresenter.h"

#include <QColor>
#include <QLocale>
#include <QVariantList>

#include "ZarnTorrent/Common/TorrentTransferPalette.h"
#include "ZarnKitUI/Models/KeyedListModel.h"
#include "ZarnKitUI/ZarnLanguageEnvironment.h"
#include "ZarnTorrent/Common/QtThreadCheck.h"
#include "ZarnTorrent/Common/TorrentSearchModel.h"
#include "ZarnTorrent/Features/Settings/TorrentSettingsModel.h"
#include "ZarnTorrent/Common/TorrentViewModel.h"
#include "ZarnTorrentCore/Search/DiscoverCatalogRecords.h"
#include "ZarnTorrentCore/Engine/ProgramEngineServices.h"

namespace zarn {
namespace SPL = SettingsPageLogic;

namespace {

// Each count is the last enumerator plus one, which holds while that enumerator stays last and the
// numbering has no gaps. The enums must also match those in SettingsPageLogic position by
// position, because values are cast from one to the other.
constexpr int switchCount = static_cast<int>(SettingsPagePresenter::ConfirmQuit) + 1;
constexpr int stepperCount = static_cast<int>(SettingsPagePresenter::ScheduleEndHour) + 1;
constexpr int choiceCount = static_cast<int>(SettingsPagePresenter::SeedingRatio) + 1;

// Keeps the order, since a label's position is its choice index.
QStringList qstrings(const std::vector<std::string>& values) {
  QStringList out;
  for (const auto& v : values) out << qs(v);
  return out;
}

}  // namespace

QHash<int, QByteArray> InterfaceChoiceRow::roleNames() {
  return {{Name, "name"}, {Label, "label"}};
}

QVariant InterfaceChoiceRow::data(int role) const {
  switch (role) {
    case Name: return name;
    case Label: return label;
    default: return {};
  }
}

QHash<int, QByteArray> LegendDotRow::roleNames() {
  return {{Label, "label"}, {Color, "color"}};
}

QVariant LegendDotRow::data(int role) const {
  switch (role) {
    case Label: return label;
    case Color: return color;
    default: return {};
  }
}

// Both row models exist from construction, so the rebuild functions can publish into them without
// a null check.
SettingsPagePresenter::SettingsPagePresenter(QObject* parent)
    : QObject(parent),
      interfaceChoices_(new KeyedRows<InterfaceChoiceRow>(this)),
      legend_(new KeyedRows<LegendDotRow>(this)) {}

SettingsPagePresenter::~SettingsPagePresenter() = default;

// Null until a view model is set. Callers here test viewModel_ first and then use the result
// directly.
TorrentSettingsModel* SettingsPagePresenter::settingsModel() const {
  return viewModel_ ? viewModel_->feature<TorrentSettingsModel>() : nullptr;
}

TorrentViewModel* SettingsPagePresenter::viewModel() const { return viewModel_; }

void SettingsPagePresenter::setViewModel(TorrentViewModel* vm) {
  // The connections below are made only when setOnce returns true, so a refused view model leaves
  // none behind.
  if (!setOnce(this, viewModel_, vm, "SettingsPagePresenter.viewModel")) return;
  // A new language affects all three parts, including the interface list, whose first row has a
  // translated label.
  connect(vm, &TorrentViewModel::languageChanged, this, [this] {
    rebuildTexts();
    rebuildView();
    rebuildInterfaceChoices();
  });
  // Settings and telemetry changes need just the view; neither the fixed texts nor the interface
  // rows are built from them.
  connect(vm, &TorrentViewModel::settingsChanged, this, &SettingsPagePresenter::rebuildView);
  connect(vm, &TorrentViewModel::telemetryChanged, this, &SettingsPagePresenter::rebuildView);
  connect(settingsModel(), &TorrentSettingsModel::launchAtLoginChanged, this, &SettingsPagePresenter::rebuildView);
  connect(vm->search(), &TorrentSearchModel::catalogChanged, this, &SettingsPagePresenter::rebuildView);
  connect(settingsModel(), &TorrentSettingsModel::networkInterfacesChanged, this,
          &SettingsPagePresenter::rebuildInterfaceChoices);
  // Fills everything by hand, as no signal has arrived yet. viewModelChanged comes last, so its
  // listeners find texts, view and rows in place.
  rebuildTexts();
  rebuildView();
  rebuildInterfaceChoices();
  emit viewModelChanged();
}

void SettingsPagePresenter::rebuildTexts() {
  const auto language = viewModel_ ? viewModel_->language() : ZarnLanguage::en;
  auto texts = textsFrom<SettingsPageTexts>(SPL::texts(language));
  // Label lists go in by enum order, the same order as choiceIndex in rebuildView.
  for (int i = 0; i < choiceCount; ++i)
    texts.choices << qstrings(SPL::choiceLabels(static_cast<SPL::Choice>(i), language));
  texts.catalogPlaceholder = qs(ProgramEngineServices::defaultDiscoverCatalogURL());
  texts_ = std::move(texts);
  std::vector<LegendDotRow> dots;
  for (const auto& dot : SPL::launcherLegend(language)) {
    const auto c = TorrentTransferPalette::categoryStops(dot.category).startUI;
    // The row id is the category's number and not its label, so it stays the same when the
    // language changes.
    dots.push_back({std::to_string(static_cast<int>(dot.category)), qs(dot.label),
                    QColor::fromRgbF(c.red, c.green, c.blue, c.opacity)});
  }
  legend_->publish(std::move(dots));
  emit textsChanged();
}

// Builds a complete new view in a local value, then replaces view_ and emits once, so a reader
// does not meet a half-updated page. Positions in the switch, stepper and choice lists are the
// enum numbers.
void SettingsPagePresenter::rebuildView() {
  if (!viewModel_) {
    view_ = {};
    emit viewChanged();
    return;
  }
  const auto& s = viewModel_->settings();
  const auto& t = viewModel_->telemetry();
  const auto language = viewModel_->language();
  SettingsPageView v;
  for (int i = 0; i < switchCount; ++i) v.switches << SPL::isOn(s, static_cast<SPL::Switch>(i));
  for (int i = 0; i < stepperCount; ++i) {
    const auto kind = static_cast<SPL::Stepper>(i);
    v.stepperValues << static_cast<int>(SPL::value(s, kind));
    v.stepperTitles << qs(SPL::stepperTitle(s, kind, language));
    const auto r = SPL::range(kind);
    v.stepperRanges << SettingsStepperRange{static_cast<int>(r.minimum), static_cast<int>(r.maximum),
                                            static_cast<int>(r.step)};
  }
  for (int i = 0; i < choiceCount; ++i) v.choiceIndex << SPL::selectedIndex(s, static_cast<SPL::Choice>(i));

  v.cacheHitLine = qs(SPL::cacheHitLine(t.diskCacheStats, s.ramCacheSizeMB));
  v.descriptorPoolLine = qs(SPL::descriptorPoolLine(t.diskCacheStats));

  const auto& meta = viewModel_->search()->discoverCatalogMeta();
  v.catalogStatusLine = qs(SPL::catalogStatusLine(meta, language));
  v.catalogNotice = qs(SPL::catalogNotice(meta, language).value_or(""));
  v.catalogURL = qs(s.discoverCatalogURL.value_or(""));
  v.hasCatalogURL = s.discoverCatalogURL.has_value();

  const auto status = SPL::interfaceStatus(t);
  v.interfaceStatus = status ? qs(status->text) : QString();
  v.interfaceOnline = status && status->online;
  v.boundInterface = qs(s.boundNetworkInterface.value_or(""));
  // Searches the rows already published, so the index is right only after the interface list is up
  // to date; rebuildInterfaceChoices therefore calls this function again at its end.
  v.boundInterfaceIndex = interfaceChoices_->indexOf(qs(s.boundNetworkInterface.value_or("")));
  v.blocklistCounts = qs(SPL::blocklistCountsLine(t, language));
  v.showsClearBans = t.autoBannedPeersCount >= 1;

  v.downloadFolder = qs(s.defaultSaveDirectoryPath);
  v.watchFolder = qs(SPL::watchFolderLine(s, language));

  // Uses the language's own number format, such as "51,413" in English. commitListenPort reads the
  // text back with the same locale, so the two must stay in step.
  v.listenPortText = zarnLocale(language).toString(static_cast<qlonglong>(s.listenPort));
  const auto port = SPL::portStatus(t);
  v.portStatus = static_cast<int>(port.kind);
  v.portStatusText = qs(port.text);

  v.scheduleTitle = qs(SPL::scheduleSwitchTitle(s, language));
  // Comes from the settings model and not from the settings record, which is why
  // launchAtLoginChanged has its own connection.
  v.launchAtLogin = settingsModel()->launchAtLogin();
  view_ = std::move(v);
  emit viewChanged();
}

void SettingsPagePresenter::rebuildInterfaceChoices() {
  if (!viewModel_) return;
  const auto language = viewModel_->language();
  std::vector<InterfaceChoiceRow> rows;
  // The row that removes the binding goes first and has no interface name; setBoundInterface with
  // that empty name clears the setting.
  rows.push_back({"", QString(), qs(SPL::anyInterfaceLabel(language))});
  for (const auto& entry : settingsModel()->networkInterfaceList()) {
    // Keyed by id: an id seen twice shows once.
    if (std::any_of(rows.begin(), rows.end(), [&](const auto& row) { return row.id == entry.id; })) continue;
    rows.push_back({entry.id, qs(entry.name), qs(entry.displayLabel)});
  }
  interfaceChoices_->publish(std::move(rows));
  rebuildView();
}

// Common last step for edits of the settings record. Launch at login does not pass through here.
void SettingsPagePresenter::save(TorrentSettings settings) {
  if (!viewModel_) return;
  viewModel_->saveSettings(std::move(settings));
  // A control whose write changed nothing shown still returns to the stored value.
  rebuildView();
}

void SettingsPagePresenter::setSwitch(Switch control, bool on) {
  // The range test comes before the cast, because an unknown number such as 18 would reach the
  // fallback in field and write PEX.
  if (!viewModel_ || control < 0 || control >= switchCount) return;
  save(SPL::withSwitch(viewModel_->settings(), static_cast<SPL::Switch>(control), on));
}

void SettingsPagePresenter::setStepper(Stepper control, int value) {
  // Guards the control number only; a value outside the range is clamped by withStepper.
  if (!viewModel_ || control < 0 || control >= stepperCount) return;
  save(SPL::withStepper(viewModel_->settings(), static_cast<SPL::Stepper>(control), value));
}

void SettingsPagePresenter::choose(Choice control, int index) {
  if (!viewModel_ || control < 0 || control >= choiceCount) return;
  const auto kind = static_cast<SPL::Choice>(control);
  // withChoice would ignore a bad index too, but returning here also avoids a needless save, for
  // example for -1 when nothing is selected. The English list serves for the length in any
  // language.
  if (index < 0 || index >= static_cast<int>(SPL::choiceLabels(kind, ZarnLanguage::en).size())) return;
  save(SPL::withChoice(viewModel_->settings(), kind, index));
}

void SettingsPagePresenter::setCatalogURL(const QString& typed) {
  if (!viewModel_) return;
  save(SPL::withCatalogURL(viewModel_->settings(), typed.toStdString()));
}

// Clears the stored URL instead of copying the default into the settings; the default appears only
// as the placeholder text.
void SettingsPagePresenter::useDefaultCatalogURL() { setCatalogURL(QString()); }

void SettingsPagePresenter::setBoundInterface(const QString& name) {
  if (!viewModel_) return;
  save(SPL::withBoundInterface(viewModel_->settings(), name.toStdString()));
}

void SettingsPagePresenter::commitListenPort(const QString& text) {
  if (!viewModel_) return;
  bool ok = false;
  // As shown, in the language's grouping and digits; plain ASCII digits read in every language.
  const auto entered = zarnLocale(viewModel_->language()).toLongLong(text.trimmed(), &ok);
  // Text that is not a whole number, such as "12ab", saves nothing, and the rebuild announces the
  // stored port again. A number out of range does pass and is clamped by withListenPort.
  if (!ok) {
    rebuildView();
    return;
  }
  save(SPL::withListenPort(viewModel_->settings(), entered));
}

void SettingsPagePresenter::chooseDownloadFolder() {
  if (!viewModel_) return;
  const auto title = qs(viewModel_->text("Default Save Folder", "Varsayılan İndirme Klasörü"));
  // The callback reads the settings when the answer arrives, not when the panel was requested, so
  // edits made in between are kept. An empty result saves nothing.
  const int request = viewModel_->pickDirectory(title, [this](auto folder) {
    if (folder && viewModel_) save(SPL::withDownloadFolder(viewModel_->settings(), *folder));
  });
  emit folderPanelRequested(request, title);
}

void SettingsPagePresenter::chooseWatchFolder() {
  if (!viewModel_) return;
  const auto title = qs(viewModel_->text("Select Watch Folder", "İzleme Klasörü Seç"));
  const int request = viewModel_->pickDirectory(title, [this](auto folder) {
    if (folder && viewModel_) save(SPL::withWatchFolder(viewModel_->settings(), *folder));
  });
  // The request number comes from pickDirectory, so the signal has to follow that call; it lets
  // the page's answer be matched to this request.
  emit folderPanelRequested(request, title);
}

void SettingsPagePresenter::setLaunchAtLogin(bool enabled) {
  if (!viewModel_) return;
  // Neither saves nor rebuilds; the shown state follows when launchAtLoginChanged arrives.
  settingsModel()->requestLaunchAtLogin(enabled);
}

void SettingsPagePresenter::pageShown() {
  // A changed list comes back through networkInterfacesChanged, which rebuilds the rows.
  if (viewModel_) settingsModel()->refreshNetworkInterfaces(false);
}

}  // namespace zarn
