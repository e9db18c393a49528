#include "ZarnTorrent/Features/Settings/SettingsPagePresenter.h"

#include <QColor>
#include <QLocale>
#include <QVariantList>

#include "ZarnKit/System/ZarnLaunchAtLogin.h"
#include "ZarnTorrent/Shell/TorrentTransferPalette.h"
#include "ZarnTorrent/Common/KeyedListModel.h"
#include "ZarnTorrent/Common/QtThreadCheck.h"
#include "ZarnTorrent/Common/TorrentSearchModel.h"
#include "ZarnTorrent/Common/TorrentSettingsModel.h"
#include "ZarnTorrent/Common/TorrentViewModel.h"
#include "ZarnTorrentCore/Search/DiscoverCatalogRecords.h"
#include "ZarnTorrentCore/Engine/ProgramEngineServices.h"

namespace zarn {
namespace SPL = SettingsPageLogic;

namespace {

constexpr int switchCount = static_cast<int>(SettingsPagePresenter::ConfirmQuit) + 1;
constexpr int stepperCount = static_cast<int>(SettingsPagePresenter::ScheduleEndHour) + 1;
constexpr int choiceCount = static_cast<int>(SettingsPagePresenter::SeedingRatio) + 1;

QStringList qstrings(const std::vector<std::string>& values) {
  QStringList out;
  for (const auto& v : values) out << qs(v);
  return out;
}

}  // namespace

SettingsPagePresenter::SettingsPagePresenter(QObject* parent)
    : QObject(parent),
      interfaceChoices_(new KeyedListModel({"name", "label"}, this)),
      legend_(new KeyedListModel({"label", "color"}, this)) {}

SettingsPagePresenter::~SettingsPagePresenter() = default;

void SettingsPagePresenter::setViewModel(TorrentViewModel* vm) {
  if (vm == viewModel_) return;
  if (viewModel_) {
    disconnect(viewModel_, nullptr, this, nullptr);
    disconnect(viewModel_->settingsModel(), nullptr, this, nullptr);
    disconnect(viewModel_->search(), nullptr, this, nullptr);
    disconnect(viewModel_->settingsModel()->networkInterfaces(), nullptr, this, nullptr);
  }
  viewModel_ = vm;
  if (vm) {
    connect(vm, &TorrentViewModel::languageChanged, this, [this] {
      rebuildTexts();
      rebuildView();
      rebuildInterfaceChoices();
    });
    connect(vm, &TorrentViewModel::settingsChanged, this, &SettingsPagePresenter::rebuildView);
    connect(vm, &TorrentViewModel::telemetryChanged, this, &SettingsPagePresenter::rebuildView);
    connect(vm->settingsModel(), &TorrentSettingsModel::launchAtLoginChanged, this, &SettingsPagePresenter::rebuildView);
    connect(vm->search(), &TorrentSearchModel::catalogChanged, this, &SettingsPagePresenter::rebuildView);
    auto* interfaces = vm->settingsModel()->networkInterfaces();
    // Any change of the list the rows are made from.
    connect(interfaces, &QAbstractItemModel::rowsInserted, this, &SettingsPagePresenter::rebuildInterfaceChoices);
    connect(interfaces, &QAbstractItemModel::rowsRemoved, this, &SettingsPagePresenter::rebuildInterfaceChoices);
    connect(interfaces, &QAbstractItemModel::rowsMoved, this, &SettingsPagePresenter::rebuildInterfaceChoices);
    connect(interfaces, &QAbstractItemModel::dataChanged, this, &SettingsPagePresenter::rebuildInterfaceChoices);
  }
  rebuildTexts();
  rebuildView();
  rebuildInterfaceChoices();
  emit viewModelChanged();
}

void SettingsPagePresenter::rebuildTexts() {
  QVariantMap texts;
  const auto language = viewModel_ ? viewModel_->language() : ZarnLanguage::en;
  for (const auto& [name, text] : SPL::texts(language)) texts.insert(qs(name), qs(text));
  QVariantList choices;
  for (int i = 0; i < choiceCount; ++i) choices << qstrings(SPL::choiceLabels(static_cast<SPL::Choice>(i), language));
  texts.insert("choices", choices);
  texts.insert("catalogPlaceholder", qs(ProgramEngineServices::defaultDiscoverCatalogURL()));
  texts_ = std::move(texts);
  std::vector<KeyedListModel::Row> dots;
  for (const auto& dot : SPL::launcherLegend(language)) {
    const auto c = TorrentTransferPalette::categoryStops(dot.category).startUI;
    dots.push_back({std::to_string(static_cast<int>(dot.category)),
                    {qs(dot.label), QColor::fromRgbF(c.red, c.green, c.blue, c.opacity)}});
  }
  legend_->publish(std::move(dots));
  emit textsChanged();
}

void SettingsPagePresenter::rebuildView() {
  if (!viewModel_) {
    view_.clear();
    emit viewChanged();
    return;
  }
  const auto& s = viewModel_->settings();
  const auto& t = viewModel_->telemetry();
  const auto language = viewModel_->language();
  QVariantMap v;
  QVariantList switches;
  for (int i = 0; i < switchCount; ++i) switches << SPL::isOn(s, static_cast<SPL::Switch>(i));
  v.insert("switches", switches);
  QVariantList stepperValues;
  QVariantList stepperTitles;
  QVariantList stepperRanges;
  for (int i = 0; i < stepperCount; ++i) {
    const auto kind = static_cast<SPL::Stepper>(i);
    stepperValues << static_cast<int>(SPL::value(s, kind));
    stepperTitles << qs(SPL::stepperTitle(s, kind, language));
    const auto r = SPL::range(kind);
    stepperRanges << QVariantMap{{"from", static_cast<int>(r.minimum)}, {"to", static_cast<int>(r.maximum)},
                                 {"step", static_cast<int>(r.step)}};
  }
  v.insert("stepperValues", stepperValues);
  v.insert("stepperTitles", stepperTitles);
  v.insert("stepperRanges", stepperRanges);
  QVariantList choiceIndex;
  for (int i = 0; i < choiceCount; ++i) choiceIndex << SPL::selectedIndex(s, static_cast<SPL::Choice>(i));
  v.insert("choiceIndex", choiceIndex);

  v.insert("cacheHitLine", qs(SPL::cacheHitLine(t.diskCacheStats, s.ramCacheSizeMB)));
  v.insert("descriptorPoolLine", qs(SPL::descriptorPoolLine(t.diskCacheStats)));

  const auto& meta = viewModel_->search()->discoverCatalogMeta();
  v.insert("catalogStatusLine", qs(SPL::catalogStatusLine(meta, language)));
  v.insert("catalogNotice", qs(SPL::catalogNotice(meta, language).value_or("")));
  v.insert("catalogURL", qs(s.discoverCatalogURL.value_or("")));
  v.insert("hasCatalogURL", s.discoverCatalogURL.has_value());

  const auto status = SPL::interfaceStatus(t);
  v.insert("interfaceStatus", status ? qs(status->text) : QString());
  v.insert("interfaceOnline", status && status->online);
  v.insert("boundInterface", qs(s.boundNetworkInterface.value_or("")));
  v.insert("boundInterfaceIndex", interfaceChoices_->indexOf(qs(s.boundNetworkInterface.value_or(""))));
  v.insert("blocklistCounts", qs(SPL::blocklistCountsLine(t, language)));
  v.insert("showsClearBans", t.autoBannedPeersCount >= 1);

  v.insert("downloadFolder", qs(s.defaultSaveDirectoryPath));
  v.insert("watchFolder", qs(SPL::watchFolderLine(s, language)));

  v.insert("listenPortText", QLocale().toString(static_cast<qlonglong>(s.listenPort)));
  const auto port = SPL::portStatus(t);
  v.insert("portStatus", static_cast<int>(port.kind));
  v.insert("portStatusText", qs(port.text));

  v.insert("scheduleTitle", qs(SPL::scheduleSwitchTitle(s, language)));
  v.insert("launchAtLogin", viewModel_->settingsModel()->launchAtLogin());
  view_ = std::move(v);
  emit viewChanged();
}

void SettingsPagePresenter::rebuildInterfaceChoices() {
  if (!viewModel_) return;
  const auto language = viewModel_->language();
  std::vector<KeyedListModel::Row> rows;
  rows.push_back({"", {QString(), qs(SPL::anyInterfaceLabel(language))}});
  auto* interfaces = viewModel_->settingsModel()->networkInterfaces();
  const int nameRole = interfaces->role("name");
  const int labelRole = interfaces->role("displayLabel");
  for (const auto& row : interfaces->rows()) {
    const auto index = interfaces->index(interfaces->indexOf(qs(row.id)));
    rows.push_back({row.id, {interfaces->data(index, nameRole), interfaces->data(index, labelRole)}});
  }
  interfaceChoices_->publish(std::move(rows));
  rebuildView();
}

void SettingsPagePresenter::save(TorrentSettings settings) {
  if (!viewModel_) return;
  viewModel_->settingsModel()->saveSettings(std::move(settings));
  // A control whose write changed nothing shown still returns to the stored value.
  rebuildView();
}

void SettingsPagePresenter::setSwitch(Switch control, bool on) {
  if (!viewModel_ || control < 0 || control >= switchCount) return;
  save(SPL::withSwitch(viewModel_->settings(), static_cast<SPL::Switch>(control), on));
}

void SettingsPagePresenter::setStepper(Stepper control, int value) {
  if (!viewModel_ || control < 0 || control >= stepperCount) return;
  save(SPL::withStepper(viewModel_->settings(), static_cast<SPL::Stepper>(control), value));
}

void SettingsPagePresenter::choose(Choice control, int index) {
  if (!viewModel_ || control < 0 || control >= choiceCount) return;
  const auto kind = static_cast<SPL::Choice>(control);
  if (index < 0 || index >= static_cast<int>(SPL::choiceLabels(kind, ZarnLanguage::en).size())) return;
  save(SPL::withChoice(viewModel_->settings(), kind, index));
}

void SettingsPagePresenter::setCatalogURL(const QString& typed) {
  if (!viewModel_) return;
  save(SPL::withCatalogURL(viewModel_->settings(), typed.toStdString()));
}

void SettingsPagePresenter::useDefaultCatalogURL() { setCatalogURL(QString()); }

void SettingsPagePresenter::setBoundInterface(const QString& name) {
  if (!viewModel_) return;
  save(SPL::withBoundInterface(viewModel_->settings(), name.toStdString()));
}

void SettingsPagePresenter::commitListenPort(const QString& text) {
  if (!viewModel_) return;
  bool ok = false;
  const auto entered = QLocale().toLongLong(text.trimmed(), &ok);
  if (!ok) {
    rebuildView();
    return;
  }
  save(SPL::withListenPort(viewModel_->settings(), entered));
}

void SettingsPagePresenter::chooseDownloadFolder() {
  if (!viewModel_) return;
  const auto title = qs(viewModel_->text("Default Save Folder", "Varsayılan İndirme Klasörü"));
  const int request = viewModel_->settingsModel()->pickDirectory(title, [this](auto folder) {
    if (folder && viewModel_) save(SPL::withDownloadFolder(viewModel_->settings(), *folder));
  });
  emit folderPanelRequested(request, title);
}

void SettingsPagePresenter::chooseWatchFolder() {
  if (!viewModel_) return;
  const auto title = qs(viewModel_->text("Select Watch Folder", "İzleme Klasörü Seç"));
  const int request = viewModel_->settingsModel()->pickDirectory(title, [this](auto folder) {
    if (folder && viewModel_) save(SPL::withWatchFolder(viewModel_->settings(), *folder));
  });
  emit folderPanelRequested(request, title);
}

void SettingsPagePresenter::setLaunchAtLogin(bool enabled) {
  if (!viewModel_) return;
  const bool registered = ZarnLaunchAtLogin::setEnabled(enabled);
  viewModel_->settingsModel()->setLaunchAtLogin(registered ? enabled : ZarnLaunchAtLogin::isEnabled());
  rebuildView();
}

void SettingsPagePresenter::pageShown() {
  if (viewModel_) viewModel_->settingsModel()->refreshNetworkInterfaces(false);
}

}  // namespace zarn
