// The settings and RSS pages over a fed view model, drawn under a virtual X server. Any
// QML warning fails the run; the suites' grabs go to the gallery.
#include <QDir>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlError>
#include <QStringList>
#include <QtQml/QQmlExtensionPlugin>


#include <atomic>
#include <cstdio>
#include <memory>
#include <set>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnTorrent/Features/Plugins/TorrentPluginsModel.h"
#include "tests/ZarnTorrent/Features/Settings/SettingsPageTestSupport.h"
#include "tests/ZarnTorrent/Common/ViewModelTestSupport.h"
#include "tests/ZarnTorrent/quick-support/QuickFixtureSetup.h"
#include "tests/support/TestSupport.h"
#include "ZarnTorrentCore/Engine/ProgramEngineServices.h"

Q_IMPORT_QML_PLUGIN(ZarnKitUIPlugin)
Q_IMPORT_QML_PLUGIN(ZarnTorrentPlugin)

namespace zarn {
namespace {


// Answers the RSS check with the items the suite set, and the read-back with the engine's
// copy (the last save it received) with every rule marked checked; holds the check back while told.
struct PagesEngine {
  using API = TorrentEngineAPI;
  template <typename R>
  using Answer = test::FakeEngine::Answer<R>;

  RSSCheckReport report;
  std::function<TorrentSettings()> engineCopy;
  bool hold = false;
  std::function<void()> held;
  bool holdReadBack = false;
  std::function<void()> heldReadBack;
  // A catalogue sync held until released, answering an empty catalogue.
  std::function<void()> heldSync;

  void answerOn(test::FakeEngine& f) {
    f.on(&API::checkRSSFeedsDetailed, [this](Answer<RSSCheckReport> reply) {
      auto answer = [this, reply] { reply.reply(report); };
      if (hold)
        held = answer;
      else
        answer();
    });
    // A plug-in enable the engine takes at once, with no plug-ins to list.
    f.on(&API::setPluginEnabled, [](const std::string&, bool) {});
    f.on(&API::pluginSnapshots, [] { return std::vector<PluginSnapshot>{}; });
    f.on(&API::syncDiscoverCatalog, [this](Answer<DiscoverCatalogSyncResult> reply, bool) {
      heldSync = [reply] { reply.reply(DiscoverCatalogSyncResult{}); };
    });
    f.on(&API::discoverCatalogState, [] { return DiscoverCatalogState{}; });
    f.on(&ProgramEngineServices::allProviders, [] { return std::vector<DynamicSearchProvider>{}; });
  }
  // The settings read back after an action, once the engine has started.
  void answerReadBacksOn(test::FakeEngine& f) {
    f.on(&API::currentSettings, [this](Answer<TorrentSettings> reply) {
      auto settings = engineCopy();
      for (auto& rule : settings.rssRules) {
        rule.lastCheckedAt = Date{};
        rule.lastItemCount = static_cast<std::int64_t>(report.matchedItems.size());
      }
      // The copy is the engine's as the read reached it; held, it arrives after later saves.
      auto answer = [reply, settings = std::move(settings)] { reply.reply(settings); };
      if (holdReadBack)
        heldReadBack = answer;
      else
        answer();
    });
  }
};

// The fed view model and what the suites check of the saves it sent.
class PagesFixture : public QObject {
  Q_OBJECT
  Q_PROPERTY(zarn::TorrentViewModel* viewModel READ viewModel CONSTANT)
  Q_PROPERTY(zarn::TorrentPluginsModel* plugins READ plugins CONSTANT)
  Q_PROPERTY(QString galleryDir MEMBER galleryDir_ CONSTANT)

 public:
  explicit PagesFixture(QString galleryDir) : galleryDir_(std::move(galleryDir)) {
    QDir().mkpath(galleryDir_);
    actions_->engineCopy = [this] {
      const auto& edits = vm_.engine->settingsEdits;
      return edits.empty() ? vm_.engine->settings : edits.back().second;
    };
    actions_->answerOn(*vm_.engine->fake);
    vm_.start();
    actions_->answerReadBacksOn(*vm_.engine->fake);
    QObject::connect(vm_.model.get(), &TorrentViewModel::directoryPickerRequested, this,
                     [this](int request, const QString&) { pendingPick_ = request; });
  }
  TorrentViewModel* viewModel() const { return vm_.model.get(); }
  TorrentPluginsModel* plugins() const { return vm_.model->feature<TorrentPluginsModel>(); }

  Q_INVOKABLE void setLanguage(const QString& code) { vm_.model->setLanguageCode(code); }
  Q_INVOKABLE int saveCount() const { return static_cast<int>(vm_.engine->settingsEdits.size()); }
  // The stored keys the last save changed, sorted.
  Q_INVOKABLE QStringList lastSaveKeys() const {
    if (vm_.engine->settingsEdits.empty()) return {};
    const auto& [before, after] = vm_.engine->settingsEdits.back();
    const auto keys = test::settingsKeysChanged(before, after);
    QStringList out;
    for (const auto& k : keys) out << QString::fromStdString(k);
    return out;
  }
  // The settings shown, as their stored JSON text.
  Q_INVOKABLE QString settingsJSON() const { return QString::fromStdString(Json(vm_.model->settings()).dump()); }
  Q_INVOKABLE void resetSettings() {
    auto s = TorrentSettings::defaults();
    s.defaultSaveDirectoryPath = "/home/tester/Downloads";
    vm_.model->saveSettings(s);
    test::settle();
  }
  // "idle", "bound-offline", "mapped", "bans".
  Q_INVOKABLE void feedTelemetry(const QString& scene) {
    auto& t = vm_.engine->telemetry;
    t = EngineTelemetrySnapshot::empty;
    if (scene == "bound-offline") {
      t.vpnBoundInterface = "veth-zt0";
      t.vpnInterfaceOnline = false;
      t.listeningPort = 51413;
    } else if (scene == "mapped") {
      t.listeningPort = 51413;
      t.mappedExternalPort = 51413;
      t.portMappingMethod = "UPnP IGD";
    } else if (scene == "bans") {
      t.autoBannedPeersCount = 3;
      t.blockedIPRulesCount = 2;
    }
    bool done = false;
    vm_.model->refreshTelemetryNow([&] { done = true; });
    test::processEventsUntil([&] { return done; });
  }
  // Answers the folder panel the page asked for; an empty path cancels.
  Q_INVOKABLE bool answerFolderPanel(const QString& path) {
    if (pendingPick_ == 0) return false;
    const int request = std::exchange(pendingPick_, 0);
    vm_.model->directoryPicked(request, path.isEmpty() ? QUrl() : QUrl::fromLocalFile(path));
    return true;
  }
  // The next check matches `count` items; `hold` keeps it running until releaseCheck.
  Q_INVOKABLE void prepareCheck(int count, bool hold) {
    actions_->report = {};
    actions_->report.feedsChecked = 1;
    for (int i = 0; i < count; ++i) {
      RSSFeedItem item;
      item.id = "item-" + std::to_string(i);
      item.title = "<b>Item</b> " + std::to_string(i);
      item.feedName = "Distros";
      item.isMagnet = i % 2 == 0;
      item.downloadURL = "magnet:?xt=urn:btih:" + std::string(40, 'a');
      actions_->report.matchedItems.push_back(item);
    }
    actions_->hold = hold;
  }
  Q_INVOKABLE void releaseCheck() {
    actions_->hold = false;
    if (auto answer = std::exchange(actions_->held, {})) answer();
    test::settle();
  }
  // Holds the settings read back after an action until releaseReadBack.
  Q_INVOKABLE void holdReadBack() { actions_->holdReadBack = true; }
  Q_INVOKABLE bool releaseReadBack() {
    actions_->holdReadBack = false;
    auto answer = std::exchange(actions_->heldReadBack, {});
    if (answer) answer();
    test::settle();
    return static_cast<bool>(answer);
  }
  Q_INVOKABLE bool releaseSync() {
    auto answer = std::exchange(actions_->heldSync, {});
    if (answer) answer();
    test::settle();
    return static_cast<bool>(answer);
  }
  Q_INVOKABLE void settle() { test::settle(); }

 private:
  QString galleryDir_;
  std::shared_ptr<PagesEngine> actions_ = std::make_shared<PagesEngine>();
  test::FedViewModel vm_;
  int pendingPick_ = 0;
};

}  // namespace
}  // namespace zarn

int main(int argc, char** argv) {
  return zarn::test::runQuickFixtureTests<zarn::PagesFixture>(argc, argv, "ZarnTorrentPages", "pagesFixture",
                                                   ZARN_GALLERY_DEFAULT);
}

#include "PagesQuickTestMain.moc"
