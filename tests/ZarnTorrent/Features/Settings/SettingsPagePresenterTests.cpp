// The settings page's state object over a fed view model: every control's write is one
// save differing only in its fields, the free-text commits, the folder and login-entry
// actions and the texts in both languages.

#include <gtest/gtest.h>

#include <QLocale>
#include <QTest>
#include <QUrl>

#include <fstream>
#include <set>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/System/ZarnLaunchAtLogin.h"
#include "ZarnKitUI/Models/KeyedListModel.h"
#include "ZarnTorrent/Features/Settings/SettingsPagePresenter.h"
#include "tests/ZarnTorrent/Features/RSS/RSSPageTestSupport.h"
#include "tests/ZarnTorrent/Features/Settings/SettingsPageTestSupport.h"
#include "tests/ZarnTorrent/Common/ViewModelTestSupport.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

using SPP = SettingsPagePresenter;
using PresenterKeys = std::set<std::string>;

using test::RSSPageEngine;

// Members are built from top to bottom and destroyed in reverse. The presenter therefore goes
// before the view model it points to, and the temporary home goes last; keep this order when
// adding members.
struct SettingsPagePresenterFixture : ::testing::Test {
  test::TempHome home;
  std::shared_ptr<RSSPageEngine> actions = std::make_shared<RSSPageEngine>();
  test::FedViewModel vm;
  SPP presenter;

  // The answers are in place before the model starts, and those for read-backs are added after it.
  // The presenter gets its model last, and it accepts one only once, so a test cannot swap in
  // another afterwards.
  void SetUp() override {
    actions->answerOn(*vm.engine->fake);
    vm.start();
    actions->answerReadBacksOn(*vm.engine->fake);
    presenter.setViewModel(vm.model.get());
  }
  // The one save the action made: its fields that differ from the settings before it.
  PresenterKeys oneSave(const std::function<void()>& action) { return test::oneSettingsSave(vm, action); }
};

// The rows share one presenter and one model and build on each other. "unlimited" has a limit to
// remove because the row before it set one, and "any interface" follows "interface" for the same
// reason, so they cannot be reordered freely.
TEST_F(SettingsPagePresenterFixture, EachControlIsOneSaveOfItsOwnFields) {
  struct Case {
    const char* what;
    std::function<void(SPP&)> act;
    // Keys are compared at the top level here: a change to one hour of the schedule appears as the
    // whole speedSchedule, without a dotted path.
    PresenterKeys keys;
  };
  const Case cases[] = {
      {"pex", [](SPP& p) { p.setSwitch(SPP::PeerExchangeAndLSD, false); }, {"enablePEX", "enableLSD"}},
      {"dht", [](SPP& p) { p.setSwitch(SPP::DHT, false); }, {"enableDHT"}},
      {"schedule", [](SPP& p) { p.setSwitch(SPP::SpeedSchedule, true); }, {"speedSchedule"}},
      {"start hour", [](SPP& p) { p.setStepper(SPP::ScheduleStartHour, 10); }, {"speedSchedule"}},
      {"peers", [](SPP& p) { p.setStepper(SPP::MaxPeers, 70); }, {"maxPeersPerTorrent"}},
      {"cache", [](SPP& p) { p.choose(SPP::RamCacheSize, 4); }, {"ramCacheSizeMB"}},
      {"download limit", [](SPP& p) { p.choose(SPP::DownloadLimit, 2); }, {"globalDownloadLimitBytesPerSec"}},
      {"unlimited", [](SPP& p) { p.choose(SPP::DownloadLimit, 0); }, {"globalDownloadLimitBytesPerSec"}},
      {"ratio", [](SPP& p) { p.choose(SPP::SeedingRatio, 0); }, {"stopSeedingAtRatio"}},
      {"catalogue", [](SPP& p) { p.setCatalogURL(" http://127.0.0.1:9/c.json "); }, {"discoverCatalogURL"}},
      {"default catalogue", [](SPP& p) { p.useDefaultCatalogURL(); }, {"discoverCatalogURL"}},
      {"interface", [](SPP& p) { p.setBoundInterface("lo"); }, {"boundNetworkInterface"}},
      {"any interface", [](SPP& p) { p.setBoundInterface(""); }, {"boundNetworkInterface"}},
      {"port", [](SPP& p) { p.commitListenPort("80"); }, {"listenPort"}},
      {"launcher", [](SPP& p) { p.setSwitch(SPP::LauncherProgress, false); }, {"enableDockProgressBadge"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each action has to produce one save of its own. A control that wrote its two fields in two
    // saves would fail, even if the final settings were right.
    EXPECT_EQ(oneSave([&] { c.act(presenter); }), c.keys);
  }
  // These checks see the result of all rows together, so where two rows write the same field the
  // later one counts: the download limit ends as absent, not as option 2.
  const auto& s = vm.model->settings();
  EXPECT_FALSE(s.enablePEX || s.enableLSD);
  // The typed 80 was raised to the lowest allowed port before it was saved.
  EXPECT_EQ(s.listenPort, 1024);
  EXPECT_EQ(s.globalDownloadLimitBytesPerSec, std::nullopt);
  EXPECT_EQ(s.stopSeedingAtRatio, std::nullopt);
  EXPECT_EQ(s.discoverCatalogURL, std::nullopt);
  EXPECT_EQ(s.boundNetworkInterface, std::nullopt);
  EXPECT_EQ(s.maxPeersPerTorrent, 70);
  EXPECT_EQ(s.speedSchedule.turtleStartHour, 10);
  // What the page shows follows at once.
  EXPECT_EQ(presenter.view().switches.value(SPP::PeerExchangeAndLSD), false);
  EXPECT_EQ(presenter.view().choiceIndex.value(SPP::DownloadLimit), 0);
  EXPECT_EQ(presenter.view().stepperTitles.value(SPP::ScheduleStartHour), "Turtle Start: 10:00");
  // The start hour comes from the row above, while 18:00 is the end hour that no row touched.
  EXPECT_TRUE(presenter.view().scheduleTitle.endsWith(QString::fromUtf8("10:00–18:00")));
}

// The port shows and reads in the chosen language's locale, whatever the process's locale;
// plain digits are taken in every language.
TEST_F(SettingsPagePresenterFixture, PortTextIsReadInTheLanguagesLocaleAndNonNumbersChangeNothing) {
  // The default locale belongs to the whole process, so it is kept here and put back on the last
  // line. An ASSERT that returned early from this test would leave the C locale to the tests that
  // follow.
  const auto previous = QLocale();
  QLocale::setDefault(QLocale::c());
  vm.model->setLanguage(ZarnLanguage::en);
  // The comma is read as the English group separator, so the text means 6881 and not a number that
  // ends at the comma.
  EXPECT_EQ(oneSave([&] { presenter.commitListenPort("6,881"); }), PresenterKeys{"listenPort"});
  EXPECT_EQ(vm.model->settings().listenPort, 6881);
  EXPECT_EQ(presenter.view().listenPortText, "6,881");
  // A language change alone shows the port again in the new form.
  vm.model->setLanguage(ZarnLanguage::de);
  // German groups with a point. The same stored port changes its look without a save, and the text
  // on display must be readable again when it is committed.
  EXPECT_EQ(presenter.view().listenPortText, "6.881");
  vm.model->setLanguage(ZarnLanguage::ar);
  EXPECT_EQ(presenter.view().listenPortText, QString::fromUtf8("٦٬٨٨١"));
  struct Case {
    ZarnLanguage language;
    // Each row types a port different from the last one. A repeated number would leave listenPort
    // unchanged and the expected set of one key would not match.
    const char* typed;
    const char* shown;
  };
  const Case cases[] = {
      {ZarnLanguage::de, "51.413", "51.413"},
      {ZarnLanguage::de, "51414", "51.414"},
      {ZarnLanguage::ar, "٥١٤١٦", "٥١٬٤١٦"},
      {ZarnLanguage::ar, "51417", "٥١٬٤١٧"},
      {ZarnLanguage::en, "51,418", "51,418"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    // Set outside the counted action, so that the save that is checked belongs to the port alone.
    vm.model->setLanguage(c.language);
    EXPECT_EQ(oneSave([&] { presenter.commitListenPort(QString::fromUtf8(c.typed)); }), PresenterKeys{"listenPort"});
    EXPECT_EQ(presenter.view().listenPortText, QString::fromUtf8(c.shown));
  }
  EXPECT_EQ(vm.model->settings().listenPort, 51418);
  // A number that is too large is still a number: it is lowered to 65535 and saved, unlike the
  // texts below, which are dropped.
  EXPECT_EQ(oneSave([&] { presenter.commitListenPort("70000"); }), PresenterKeys{"listenPort"});
  EXPECT_EQ(vm.model->settings().listenPort, 65535);
  const auto saves = vm.engine->settingsEdits.size();
  // "12a" shows that the whole text has to be a number; its leading digits are not taken. Blank
  // text leaves the port as it was and does not clear it.
  for (const char* text : {"", "abc", "12a", "  "}) {
    presenter.commitListenPort(text);
    // Settling after each text gives a save still on its way the chance to be counted below.
    test::settle();
  }
  EXPECT_EQ(vm.engine->settingsEdits.size(), saves);
  EXPECT_EQ(vm.model->settings().listenPort, 65535);
  QLocale::setDefault(previous);
}

// The page's model is the one it was made with: a later write, null or another model, is
// refused with a warning, and the page keeps following the first.
TEST_F(SettingsPagePresenterFixture, ViewModelIsTakenOnce) {
  test::FedViewModel other;
  other.start();
  // Has to come before the call that warns, with the exact text. One call covers one message, so
  // it is repeated for the second refused write.
  QTest::ignoreMessage(QtWarningMsg, "SettingsPagePresenter.viewModel is set once; the later value is ignored");
  presenter.setViewModel(nullptr);
  QTest::ignoreMessage(QtWarningMsg, "SettingsPagePresenter.viewModel is set once; the later value is ignored");
  presenter.setViewModel(other.model.get());
  EXPECT_EQ(presenter.viewModel(), vm.model.get());
  // No message is announced here because setting the same model again gives no warning.
  presenter.setViewModel(vm.model.get());  // the same model again is no change
  // The port is saved through the first model, and the empty list of edits on the other engine
  // shows that nothing went there.
  EXPECT_EQ(oneSave([&] { presenter.commitListenPort("7001"); }), PresenterKeys{"listenPort"});
  EXPECT_EQ(presenter.view().listenPortText, "7,001");
  EXPECT_TRUE(other.engine->settingsEdits.empty());
}

TEST_F(SettingsPagePresenterFixture, FolderPicksSaveOnceAndCancelsSaveNothing) {
  // The handler below captures this by reference, so assigning a new value decides what the next
  // folder request is answered with.
  QUrl answer = QUrl::fromLocalFile("/srv/watch");
  // Plays the part of the folder dialog. The presenter asks by signal, and the answer goes back to
  // the model with the same request number, which is how a pick finds the action that asked for
  // it.
  QObject::connect(&presenter, &SPP::folderPanelRequested, &presenter, [&](int request, const QString&) {
    vm.model->directoryPicked(request, answer);
  });
  // Path and switch arrive in one save, so there is no moment at which watching is on without its
  // folder.
  EXPECT_EQ(oneSave([&] { presenter.chooseWatchFolder(); }), (PresenterKeys{"watchFolderEnabled", "watchFolderPath"}));
  EXPECT_EQ(vm.model->settings().watchFolderPath, "/srv/watch");
  EXPECT_EQ(presenter.view().watchFolder, "/srv/watch");
  answer = QUrl::fromLocalFile("/srv/films");
  EXPECT_EQ(oneSave([&] { presenter.chooseDownloadFolder(); }), PresenterKeys{"defaultSaveDirectoryPath"});
  EXPECT_EQ(presenter.view().downloadFolder, "/srv/films");
  answer = QUrl();  // cancelled
  // Counted before both cancelled picks. An empty URL must neither clear the stored folder nor
  // save the old one again.
  const auto saves = vm.engine->settingsEdits.size();
  presenter.chooseWatchFolder();
  presenter.chooseDownloadFolder();
  test::settle();
  EXPECT_EQ(vm.engine->settingsEdits.size(), saves);
}

// The autostart entry on disk holds this state, not the settings. The test therefore looks at the
// file and the view, and at the end expects the number of settings saves to be unchanged.
TEST_F(SettingsPagePresenterFixture, LaunchAtLoginWritesTheAutostartEntryAndFollowsARefusal) {
  const auto entry = ZarnLaunchAtLogin::entryPath(ZarnLaunchAtLogin::mainApplication());
  const auto saves = vm.engine->settingsEdits.size();
  // The entry is written off the Qt thread.
  auto* settings = vm.model->feature<TorrentSettingsModel>();
  // Runs the event loop until the model has finished with the system. Looking at the file sooner
  // could find the state from before the write; the result is false if the wait runs out.
  const auto written = [&] { return test::processEventsUntil([&] { return !settings->isLookingAtTheSystem(); }); };
  presenter.setLaunchAtLogin(true);
  ASSERT_TRUE(written());
  EXPECT_TRUE(std::filesystem::exists(entry));
  EXPECT_TRUE(presenter.view().launchAtLogin);
  presenter.setLaunchAtLogin(false);
  ASSERT_TRUE(written());
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_FALSE(presenter.view().launchAtLogin);
  // Flipped on, off and on again before the first write answers: written in that order.
  presenter.setLaunchAtLogin(true);
  presenter.setLaunchAtLogin(false);
  presenter.setLaunchAtLogin(true);
  // One wait covers all three requests. The last one asked for on, so a write finishing out of
  // order could leave the entry missing.
  ASSERT_TRUE(written());
  EXPECT_TRUE(std::filesystem::exists(entry));
  EXPECT_TRUE(presenter.view().launchAtLogin);
  // The autostart folder cannot be made: the switch shows what the desktop reports.
  std::filesystem::remove_all(entry.parent_path());
  // A plain file now has the folder's name, so the folder cannot be created. The temporary stream
  // is closed at the end of this statement, which puts the file in place before the switch is
  // tried.
  std::ofstream(entry.parent_path()) << "not a folder";
  presenter.setLaunchAtLogin(true);
  ASSERT_TRUE(written());
  // The view showed on before this attempt and on was asked for again, so false can only come from
  // reading the real state after the failed write.
  EXPECT_FALSE(presenter.view().launchAtLogin);
  test::settle();
  EXPECT_EQ(vm.engine->settingsEdits.size(), saves);  // no settings write either way
}

// Changing the engine's telemetry shows nothing by itself. The page follows when the model has
// fetched it, so each step refreshes and waits for the callback before it looks at the view.
TEST_F(SettingsPagePresenterFixture, TelemetryLinesAndLanguage) {
  vm.engine->telemetry.vpnBoundInterface = "veth-zt0";
  vm.engine->telemetry.vpnInterfaceOnline = false;
  vm.engine->telemetry.autoBannedPeersCount = 0;
  vm.engine->telemetry.listeningPort = 51413;
  bool done = false;
  vm.model->refreshTelemetryNow([&] { done = true; });
  ASSERT_TRUE(test::processEventsUntil([&] { return done; }));
  EXPECT_EQ(presenter.view().interfaceStatus, QString::fromUtf8("veth-zt0 OFFLINE — PAUSED"));
  EXPECT_FALSE(presenter.view().interfaceOnline);
  // The button for clearing bans depends on the count: hidden at 0 here, shown once the second
  // refresh brings 2.
  EXPECT_FALSE(presenter.view().showsClearBans);
  EXPECT_EQ(presenter.view().portStatus, SPP::PortListening);
  EXPECT_EQ(presenter.view().portStatusText, "Listening :51413");

  vm.engine->telemetry.autoBannedPeersCount = 2;
  vm.engine->telemetry.mappedExternalPort = 51413;
  vm.engine->telemetry.portMappingMethod = "UPnP IGD";
  // Reset before the second refresh. Left at true, the wait would end at once and the checks could
  // still see the first telemetry.
  done = false;
  vm.model->refreshTelemetryNow([&] { done = true; });
  ASSERT_TRUE(test::processEventsUntil([&] { return done; }));
  EXPECT_TRUE(presenter.view().showsClearBans);
  // The engine is still listening on 51413, but a mapped port with a method takes its place in the
  // status.
  EXPECT_EQ(presenter.view().portStatus, SPP::PortMapped);
  EXPECT_EQ(presenter.view().portStatusText, "UPnP IGD :51413");

  EXPECT_EQ(presenter.texts().mapPortNow, "Map Port Now");
  EXPECT_EQ(presenter.interfaceChoices()->valueAt(0, "label").toString(), "Any Interface (Off)");
  vm.model->setLanguage(ZarnLanguage::tr);
  // Nothing is refreshed after the change of language, so texts, option labels, interface rows and
  // legend have to be rebuilt by that change alone.
  EXPECT_EQ(presenter.texts().mapPortNow, "Portu Eşle");
  EXPECT_EQ(presenter.texts().choices.value(SPP::DownloadLimit).toStringList().value(0), "Sınırsız");
  EXPECT_EQ(presenter.interfaceChoices()->valueAt(0, "label").toString(), "Tüm Arayüzler (Kapalı)");
  EXPECT_EQ(presenter.legend()->valueAt(0, "label").toString(), "Film");
  EXPECT_EQ(presenter.view().stepperTitles.value(SPP::MaxActiveDownloads), "Maks. Aktif İndirme: 5");
  // Fixed-pattern lines keep their wording.
  EXPECT_EQ(presenter.view().portStatusText, "UPnP IGD :51413");
}

// The interfaces are those of the machine the test runs on, so it relies only on the first row and
// on a name that is not expected to exist.
TEST_F(SettingsPagePresenterFixture, ShowingThePageReadsTheInterfacesAgain) {
  presenter.pageShown();
  const auto* choices = presenter.interfaceChoices();
  // Stops the test if the list is empty, since row 0 is read next. That row is the choice of any
  // interface and has the empty name.
  ASSERT_GE(choices->count(), 1);
  EXPECT_EQ(choices->valueAt(0, "name").toString(), "");
  // The stored interface that is not up matches no option.
  EXPECT_EQ(oneSave([&] { presenter.setBoundInterface("tun-gone"); }), PresenterKeys{"boundNetworkInterface"});
  // The missing interface is still saved, and the page selects nothing, with -1 as in the other
  // lists, instead of falling back to the first row.
  EXPECT_EQ(presenter.view().boundInterfaceIndex, -1);
  EXPECT_EQ(oneSave([&] { presenter.setBoundInterface(""); }), PresenterKeys{"boundNetworkInterface"});
  // With the setting cleared, the row with the empty name matches again.
  EXPECT_EQ(presenter.view().boundInterfaceIndex, 0);
}

}  // namespace
}  // namespace zarn
