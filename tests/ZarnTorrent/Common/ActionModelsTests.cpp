// The action models' timing and guards over an engine whose answers the test holds and
// releases: double presses, the typing delay, a cancelled search, and settings read back
// from the engine while the user's own save is on its way.

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include <QSignalSpy>
#include <QUrl>

#include "ZarnKitUI/Models/KeyedListModel.h"
#include "ZarnTorrent/Features/Discover/DiscoverPagePresenter.h"
#include "ZarnTorrent/Common/TorrentCommands.h"
#include "ZarnTorrent/Common/TorrentIntake.h"
#include "ZarnTorrent/Features/Plugins/TorrentPluginsModel.h"
#include "ZarnTorrent/Features/RSS/TorrentRSSModel.h"
#include "ZarnTorrent/Common/TorrentSearchModel.h"
#include "tests/ZarnTorrent/Common/ViewModelTestSupport.h"
#include "ZarnTorrentCore/Engine/ProgramEngineServices.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;

// Answers are kept until the test releases them; every call is counted by name.
struct HeldEngine {
  using API = TorrentEngineAPI;
  template <typename R>
  using Answer = test::FakeEngine::Answer<R>;

  // Keys are fixed names such as "recheck", or a prefix joined to an argument: "test:" and the
  // plugin id, "add:" and the API key, "remove:" and the provider id. Reading a name through
  // operator[] creates a missing entry as 0, so a call that was not made compares equal to 0.
  std::map<std::string, int> calls;
  // Answers wait here in the order the calls came in. Searches are not among them: their callbacks
  // are kept separately below and a test calls them by index.
  std::vector<std::function<void()>> held;
  std::vector<DynamicSearchRequest> searches;
  // One search adds one entry to each of searches, searchUpdates and searchEnds, so the same index
  // reaches its request and both its callbacks. Entries stay after a cancel, which lets a test
  // deliver an update or an end that comes too late.
  std::vector<std::function<void(SearchStreamUpdate)>> searchUpdates;
  std::vector<std::function<void()>> searchEnds;
  int searchesCancelled = 0;
  TorrentSettings engineSettings = TorrentSettings::defaults();
  std::vector<DiscoverFeaturedTopic> catalogTopics;

  // Runs the answers waiting at the time of the call. The list is moved out first because an
  // answer may lead to another engine call that appends to held while the loop runs. Such a
  // follow-up waits for the next release, so a two-step action, like an RSS check followed by a
  // settings read, needs two releases with a settle between them.
  void releaseAll() {
    auto pending = std::move(held);
    held.clear();
    for (auto& answer : pending) answer();
  }

  // Everything but the settings read, which the view model's start-up asks the fed engine for.
  void answerOn(test::FakeEngine& f) {
    f.on(&API::forceRecheck, [this](Answer<std::optional<RecheckReport>> answer, const std::string&) {
      ++calls["recheck"];
      // The 1 and the 3s in this report come back in the banner as "1/3 pieces valid (33.3%)", so
      // changing them means changing the expected headline too.
      held.push_back([answer] { answer.reply(RecheckReport{1, 3, 3, 1, false, 5}); });
    });
    f.on(&API::forceReannounce, [this](Answer<std::optional<TrackerReannounceReport>> answer, const std::string&) {
      ++calls["reannounce"];
      held.push_back([answer] { answer.reply(TrackerReannounceReport{1, 0, 1, 2, false, false, false, 4}); });
    });
    f.on(&API::moveStorage,
         [this](Answer<StorageMoveReport> answer, const std::string&, const std::filesystem::path& to) {
           ++calls["move"];
           // The destination is captured by value because the answer runs after this handler has
           // returned. It goes back in the report, so the feedback can be checked against the
           // folder that was picked.
           held.push_back([answer, to] { answer.reply(StorageMoveReport{"/old", to.string(), 1, 10, 3}); });
         });
    f.on(&API::reloadExternalPlugins, [this](Answer<std::int64_t> answer) {
      ++calls["rescan"];
      held.push_back([answer] { answer.reply(0); });
    });
    f.on(&API::testPlugin, [this](Answer<PluginTestResult> answer, const std::string& id) {
      ++calls["test:" + id];
      // The plugin test reports a failure, and its message becomes the banner's headline. A failed
      // result still counts as an answer, so it has to lift the busy guard like a good one.
      held.push_back([answer] {
        answer.reply(PluginTestResult{false, "No active VPN interface detected", std::nullopt});
      });
    });
    // Handlers without an Answer parameter return their value at once. They are neither held nor
    // counted, so these reads cannot keep a test waiting for a release.
    f.on(&API::pluginSnapshots, [] { return std::vector<PluginSnapshot>{}; });
    f.on(&API::enabledSearchPluginStatuses, [] { return std::vector<ProviderSearchStatus>{}; });
    f.on(&ProgramEngineServices::allProviders, [] { return std::vector<DynamicSearchProvider>{}; });
    f.on(&ProgramEngineServices::searchHistory, [] { return std::vector<std::string>{}; });
    f.on(&API::discoverCatalogState, [] { return DiscoverCatalogState{}; });
    f.on(&API::syncDiscoverCatalog, [this](Answer<DiscoverCatalogSyncResult> answer, bool) {
      ++calls["sync"];
      // catalogTopics is read when the answer is released, not when the sync is asked for, so a
      // test may edit it up to that moment. The catalogue version is "3" in each reply, even when
      // the topics differ.
      held.push_back([this, answer] {
        DiscoverCatalogSyncResult result;
        result.meta.catalogVersion = "3";
        result.topics = catalogTopics;
        answer.reply(result);
      });
    });
    f.on(&ProgramEngineServices::addCustomProvider, [this](const DynamicSearchProvider&, const std::string& apiKey) {
      // The count goes by the API key, not by the provider's id. Adding a provider with the key
      // "key" counts as "add:key", and with no key as just "add:".
      ++calls["add:" + apiKey];
      return std::optional<std::string>();
    });
    f.on(&ProgramEngineServices::removeCustomProvider, [this](const std::string& id) { ++calls["remove:" + id]; });
    f.on(&API::checkRSSFeedsDetailed, [this](Answer<RSSCheckReport> answer) {
      ++calls["rss"];
      held.push_back([answer] { answer.reply(RSSCheckReport{1, 0, {}, 0, false, {}, 2}); });
    });
    f.onSearch = [this](DynamicSearchRequest request, std::function<void(SearchStreamUpdate)> update,
                        std::function<void()> finished) -> std::shared_ptr<EngineSearch> {
      searches.push_back(std::move(request));
      searchUpdates.push_back(std::move(update));
      searchEnds.push_back(std::move(finished));
      // Cancelling adds to a counter and leaves the stored callbacks usable, so the view model
      // itself has to ignore what arrives afterwards. The handle keeps a plain pointer to the
      // HeldEngine, which therefore has to outlive it.
      struct Handle final : EngineSearch {
        HeldEngine* owner;
        explicit Handle(HeldEngine* o) : owner(o) {}
        void cancel() override { ++owner->searchesCancelled; }
      };
      return std::make_shared<Handle>(this);
    };
  }
  // The settings read the actions make once the engine has started.
  void holdSettingsReadsOn(test::FakeEngine& f) {
    // Replies with engineSettings as it stands at release time. A test can so decide what the
    // engine's copy holds after the read has already been asked for.
    f.on(&API::currentSettings, [this](Answer<TorrentSettings> answer) {
      ++calls["settings"];
      held.push_back([this, answer] { answer.reply(engineSettings); });
    });
  }
};

// A started view model with one seeding torrent, "t1", whose actions are answered by a HeldEngine.
// Members are destroyed in reverse order, so vm goes before actions. The handlers capture the
// HeldEngine by plain pointer, and this order keeps it alive as long as the fixture's view model.
struct ActionModels : ::testing::Test {
  std::shared_ptr<HeldEngine> actions = std::make_shared<HeldEngine>();
  test::FedViewModel vm;
  TorrentSnapshot torrent = test::torrent("t1", TorrentStatus::seeding, "Film");

  void SetUp() override {
    // The torrent is in the telemetry before start, because the commands that take an id get
    // nothing but "t1" and still need the torrent's own data, such as the name in the folder
    // panel's title.
    vm.engine->telemetry.torrents = {torrent};
    actions->answerOn(*vm.engine->fake);
    vm.start();
    // Installed after start on purpose. Earlier, it would catch the start-up's own settings read,
    // which would then wait for a release and also count under "settings".
    actions->holdSettingsReadsOn(*vm.engine->fake);
    // The folder panel answers at once.
    QObject::connect(vm.model.get(), &TorrentViewModel::directoryPickerRequested,
                     vm.model.get(), [this](int request, const QString&) {
                       // The answer is given inside the signal, so it arrives before the request
                       // for a folder has returned. The request number ties the answer to its
                       // question.
                       vm.model->directoryPicked(request, QUrl::fromLocalFile("/srv/media/Films"));
                     });
  }
};

TEST_F(ActionModels, DoublePressesMakeOneEngineCallEach) {
  struct Case {
    const char* call;
    std::function<void()> press;
  };
  auto* inspector = vm.model->commands();
  auto* plugins = vm.model->feature<TorrentPluginsModel>();
  auto* search = vm.model->search();
  // The order of the rows matters: the exit-IP check comes after the rescan, so its result is what
  // the shared banner holds at the end. That check reaches the engine as a plugin test with the id
  // "vpn-shield", hence the key.
  const Case cases[] = {
      {"recheck", [&] { inspector->forceRecheckID("t1"); }},
      {"reannounce", [&] { inspector->forceReannounceID("t1"); }},
      {"move", [&] { inspector->moveTorrentStorageID("t1"); }},
      {"rescan", [&] { plugins->reloadExternalPlugins(); }},
      {"test:vpn-shield", [&] { plugins->checkPublicExitIPNow(); }},
      {"sync", [&] { search->syncDiscoverCatalogNow(true); }},
  };
  for (const auto& c : cases) {
    c.press();
    // No events are processed between the two presses, so the first one has to raise its guard
    // before it returns. A guard raised only when the engine call starts later would let the
    // second press through.
    c.press();
    test::settle();
    EXPECT_EQ(actions->calls[c.call], 1) << c.call;
    actions->releaseAll();
    test::settle();
    c.press();  // the guard is lifted once the answer is in
    test::settle();
    EXPECT_EQ(actions->calls[c.call], 2) << c.call;
    // The second call is released as well, so the next row starts with nothing held and the busy
    // checks after the loop find their guards down.
    actions->releaseAll();
    test::settle();
  }
  EXPECT_EQ(inspector->recheckFeedbackFor("t1")->headline, "Integrity check done — 1/3 pieces valid (33.3%)");
  EXPECT_EQ(inspector->storageMoveFeedbackFor("t1")->detail, "/srv/media/Films");
  // The file count and the 10 bytes come from the held StorageMoveReport. The headline shows the
  // last part of the picked folder, and the detail line above shows the whole path.
  EXPECT_EQ(inspector->storageMoveFeedbackFor("t1")->headline, "Moved 1 file(s) (10 B) to Films");
  EXPECT_FALSE(inspector->isRechecking("t1"));
  EXPECT_FALSE(plugins->isCheckingExitIP());
  EXPECT_FALSE(search->isSyncingCatalog());
  // The exit-IP check and the rescan share one banner: the last to finish owns it.
  EXPECT_EQ(plugins->actionFeedbackRecord()->headline, "No active VPN interface detected");
}

TEST_F(ActionModels, FeaturedTopicsAreKeyedRowsUpdatedInPlace) {
  auto* search = vm.model->search();
  auto* topics = search->featuredTopics();
  const auto sync = [&] {
    search->syncDiscoverCatalogNow(true);
    // The release follows without a settle, so the sync must have reached the engine by the time
    // syncDiscoverCatalogNow returns. Otherwise nothing would be held yet and the wait below would
    // run out.
    actions->releaseAll();
    ASSERT_TRUE(test::processEventsUntil([&] { return !search->isSyncingCatalog(); }));
  };
  // Each topic carries its query, a Turkish and an English label, an optional category and a
  // symbol. The second has no category, which its row shows as -1, since a role read as an int
  // cannot be empty.
  actions->catalogTopics = {{"ubuntu", "ubuntu", "Ubuntu TR", "Ubuntu", TorrentCategory::linuxISO, "terminal"},
                            {"games", "open game", "Açık Oyun", "Open Game", std::nullopt, "gamecontroller"}};
  sync();
  ASSERT_EQ(topics->count(), 2);
  EXPECT_EQ(topics->valueAt(0, "label").toString(), "Ubuntu");
  EXPECT_EQ(topics->valueAt(0, "category").toInt(), static_cast<int>(TorrentCategory::linuxISO));
  EXPECT_EQ(topics->valueAt(1, "category").toInt(), -1);
  EXPECT_EQ(topics->valueAt(1, "symbol").toString(), "gamecontroller");

  // The spies are created after the first sync, so the two rows it inserts are not counted.
  // Resets, inserts and removes add up over both cases, while changes is cleared before each case.
  QSignalSpy resets(topics, &QAbstractItemModel::modelReset);
  QSignalSpy inserts(topics, &QAbstractItemModel::rowsInserted);
  QSignalSpy removes(topics, &QAbstractItemModel::rowsRemoved);
  QSignalSpy changes(topics, &QAbstractItemModel::dataChanged);
  struct Case {
    const char* what;
    std::function<void()> change;
    int changedRow;
    const char* label;
  };
  const Case cases[] = {
      {"a new document changes one topic's query",
       [&] {
         actions->catalogTopics[1].query = "open source game";
         sync();
       },
       1, "Open Game"},
      {"the language switch relabels every row", [&] { vm.model->setLanguage(ZarnLanguage::tr); }, 0, "Ubuntu TR"},
  };
  for (const auto& c : cases) {
    changes.clear();
    c.change();
    EXPECT_GE(changes.count(), 1) << c.what;
    for (const auto& args : changes) {
      // The third argument of dataChanged is the list of changed roles. Neither case touches a
      // topic's symbol, so its role must not be announced.
      const auto roles = args.at(2).value<QList<int>>();
      EXPECT_FALSE(roles.contains(topics->role("symbol"))) << c.what << ": only the changed roles";
    }
    // In the first case the query changes and the label must stay "Open Game". In the second, the
    // label itself changes from "Ubuntu" to "Ubuntu TR" while the documents stay the same.
    EXPECT_EQ(topics->valueAt(c.changedRow, "label").toString(), c.label) << c.what;
    EXPECT_EQ(topics->count(), 2) << c.what;
  }
  EXPECT_EQ(topics->valueAt(1, "query").toString(), "open source game");
  EXPECT_EQ(resets.count(), 0);
  EXPECT_EQ(inserts.count(), 0);
  EXPECT_EQ(removes.count(), 0);
  // An unchanged document announces nothing.
  changes.clear();
  sync();
  EXPECT_EQ(changes.count(), 0);
}

TEST_F(ActionModels, ABusyMarkLastsUntilTheRefreshAndTheRunningBannerShowsMeanwhile) {
  auto* inspector = vm.model->commands();
  inspector->forceReannounceID("t1");
  // Checked before any event is processed: the busy mark and the running banner are set within the
  // call itself, not when the engine takes it up.
  EXPECT_TRUE(inspector->isReannouncing("t1"));
  EXPECT_EQ(inspector->reannounceFeedbackFor("t1")->tone, ActionFeedbackTone::running);
  EXPECT_EQ(inspector->reannounceFeedbackFor("t1")->headline, "Reannouncing to 0 tracker(s) + DHT/LSD…");
  // A boost has no busy check and shares the re-announce's banner.
  inspector->boostTrackersFromCatalogID("t1");
  EXPECT_EQ(inspector->reannounceFeedbackFor("t1")->headline, "Adding live Halvorn public trackers & announcing…");
  // The held re-announce report now writes its own result into the shared banner, over the text
  // the boost put there.
  actions->releaseAll();
  ASSERT_TRUE(test::processEventsUntil([&] { return !inspector->isReannouncing("t1"); }));
  EXPECT_EQ(inspector->reannounceFeedbackFor("t1")->headline, "1/1 trackers responded · 2 peer(s) found");
  EXPECT_EQ(vm.model->toastMessage(), "1/1 trackers responded · 2 peer(s) found");
}

TEST_F(ActionModels, ACancelledFolderPanelChangesNothing) {
  // With null for receiver and slot, this drops all connections of the signal, the fixture's
  // immediate answer among them. Left in place, that answer would pick a folder before the empty
  // one arrives.
  QObject::disconnect(vm.model.get(), &TorrentViewModel::directoryPickerRequested, nullptr, nullptr);
  QObject::connect(vm.model.get(), &TorrentViewModel::directoryPickerRequested,
                   vm.model.get(),
                   [this](int request, const QString& title) {
                     EXPECT_EQ(title, "Move 'Film' to Folder");
                     vm.model->directoryPicked(request, QUrl());
                   });
  // Both signals add to one counter, so 0 means that no busy mark and no banner appeared, not even
  // briefly. An empty URL is how a cancelled panel answers.
  int changes = 0;
  QObject::connect(vm.model->commands(), &TorrentCommands::busyChanged, [&] { ++changes; });
  QObject::connect(vm.model->commands(), &TorrentCommands::feedbackChanged, [&] { ++changes; });
  vm.model->commands()->moveTorrentStorageID("t1");
  test::settle();
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(actions->calls["move"], 0);
  EXPECT_FALSE(vm.model->commands()->storageMoveFeedbackFor("t1"));
}

TEST_F(ActionModels, AMoveAsksTheViewForAFolderPanelAtTheSaveFolderUnlessAnsweredAtOnce) {
  auto* inspector = vm.model->commands();
  std::vector<std::tuple<int, QString, QUrl>> panels;
  QObject::connect(inspector, &TorrentCommands::moveFolderPanelRequested,
                   [&](int request, const QString& title, const QUrl& start) { panels.emplace_back(request, title, start); });
  // The fixture's panel answers at once: nothing is left for a view.
  inspector->moveTorrentStorageID("t1");
  test::settle();
  EXPECT_TRUE(panels.empty());
  EXPECT_EQ(actions->calls["move"], 1);
  // Finishes the first move. While it was still running, its guard would turn the second move of
  // the same torrent away.
  actions->releaseAll();
  test::settle();

  // A panel that answers later: the view gets the same request, the title and the save folder.
  QObject::disconnect(vm.model.get(), &TorrentViewModel::directoryPickerRequested, nullptr, nullptr);
  int asked = -1;
  QObject::connect(vm.model.get(), &TorrentViewModel::directoryPickerRequested,
                   [&](int request, const QString&) { asked = request; });
  // A changed copy is passed to the overload that takes a snapshot. The start folder must
  // therefore come from the argument, not from the torrent the telemetry holds under the same id.
  auto shown = torrent;
  shown.saveDirectoryPath = "/srv/media/Incoming";
  inspector->moveTorrentStorage(shown);
  ASSERT_EQ(panels.size(), 1u);
  // Both signals carry the same request number, so whichever side shows the panel can answer
  // through directoryPicked.
  EXPECT_EQ(std::get<0>(panels[0]), asked);
  EXPECT_EQ(std::get<1>(panels[0]), "Move 'Film' to Folder");
  EXPECT_EQ(std::get<2>(panels[0]), QUrl::fromLocalFile("/srv/media/Incoming"));
  // Still the count from the first move: asking for a folder starts nothing, and the engine is
  // called once a folder is picked.
  EXPECT_EQ(actions->calls["move"], 1);
  vm.model->directoryPicked(asked, QUrl::fromLocalFile("/srv/media/Films"));
  test::settle();
  EXPECT_EQ(actions->calls["move"], 2);
  actions->releaseAll();
  test::settle();
}

TEST_F(ActionModels, APrivateTorrentsBoostShowsItsWarningAtOnceAndCallsNothing) {
  // This sets the flag on the fixture's copy. The telemetry keeps the copy it was given in SetUp,
  // so the snapshot itself is passed below rather than its id.
  torrent.isPrivate = true;
  vm.model->commands()->boostTrackersFromCatalog(torrent);
  EXPECT_EQ(vm.model->commands()->reannounceFeedbackFor("t1")->tone, ActionFeedbackTone::warning);
  EXPECT_FALSE(vm.model->commands()->isReannouncing("t1"));
  EXPECT_FALSE(vm.model->toastVisible());
}

TEST_F(ActionModels, TypingSearchesOnceForTheLastTextAfterTheDelay) {
  auto* search = vm.model->search();
  search->setDiscoverQuery("u");
  search->handleDiscoverQueryTyping();
  vm.advance(1s);
  EXPECT_TRUE(actions->searches.empty()) << "one character starts no search";

  search->setDiscoverQuery("ub");
  search->handleDiscoverQueryTyping();
  vm.advance(200ms);
  search->setDiscoverQuery("ubu");
  search->handleDiscoverQueryTyping();
  // The delay is 380 ms from the last keystroke. "ub" is typed at 0 ms and "ubu" at 200 ms, so
  // this step reaches 579 ms, well past 380 ms after the first. No search yet shows that the
  // second keystroke restarted the wait; 1 ms more starts it.
  vm.advance(379ms);
  EXPECT_TRUE(actions->searches.empty());
  vm.advance(1ms);
  ASSERT_EQ(actions->searches.size(), 1u);
  EXPECT_EQ(actions->searches[0].query, "ubu");
  EXPECT_EQ(actions->searches[0].maxResultsPerProvider, 30);
  EXPECT_TRUE(actions->searches[0].deduplicateByInfoHash);
  EXPECT_TRUE(search->isSearching());

  search->setDiscoverQuery("");
  search->handleDiscoverQueryTyping();
  // The clock is not advanced here, so this search did not wait for the typing delay. The "ubu"
  // search was still running and is cancelled in its favour.
  ASSERT_EQ(actions->searches.size(), 2u) << "a cleared field shows the catalogue at once";
  EXPECT_EQ(actions->searchesCancelled, 1);

  search->setSearchAsYouType(false);
  search->setDiscoverQuery("debian");
  search->handleDiscoverQueryTyping();
  vm.advance(1s);
  EXPECT_EQ(actions->searches.size(), 2u);
}

TEST_F(ActionModels, ACancelledSearchPublishesNothingMore) {
  auto* search = vm.model->search();
  search->setDiscoverQuery("ubuntu");
  search->runDiscoverSearch(true);
  ASSERT_EQ(actions->searchUpdates.size(), 1u);
  SearchStreamUpdate first;
  first.query = "ubuntu";
  first.providerStatuses = {{"tz", "Indexer", SearchProviderKind::torznab, true, ProviderRunPhase::searching()}};
  actions->searchUpdates[0](first);
  EXPECT_EQ(search->searchProviderStatuses().size(), 1u);
  search->cancelDiscoverSearch();
  EXPECT_FALSE(search->isSearching());
  EXPECT_EQ(actions->searchesCancelled, 1);
  // The late update differs from the first in its phase and in being complete. If it were let
  // through, the status would change from searching to done, and the check below would see it.
  first.providerStatuses[0].phase = ProviderRunPhase::done(4, 10);
  first.isComplete = true;
  actions->searchUpdates[0](first);
  actions->searchEnds[0]();
  EXPECT_EQ(search->searchProviderStatuses()[0].phase, ProviderRunPhase::searching());
  EXPECT_FALSE(search->isSearching());

  // A new search replaces the running one; the old one's end does not stop the new one.
  search->runDiscoverSearch(true);
  search->runDiscoverSearch(true);
  // Index 0 is the cancelled search, 1 the one just replaced and 2 the one now running. Ending 1
  // must leave the searching mark alone.
  actions->searchEnds[1]();
  EXPECT_TRUE(search->isSearching());
  // The update still has isComplete set from above, so it finishes search 2 on its own, without a
  // call to searchEnds[2].
  actions->searchUpdates[2](first);
  EXPECT_FALSE(search->isSearching());
}

// The Discover page's cards are the one list of results: a streamed update changes them
// in place, announcing only the roles that changed.
TEST_F(ActionModels, StreamedResultsChangeTheDiscoverCardsInPlace) {
  DiscoverPagePresenter page;
  page.setViewModel(vm.model.get());
  auto* search = vm.model->search();
  search->setDiscoverQuery("debian");
  search->runDiscoverSearch(true);
  ASSERT_EQ(actions->searchUpdates.size(), 1u);
  const auto item = [](const std::string& id, const std::string& title) {
    // The hash is the id's first letter repeated 40 times. "a" and "b" are both hex digits, so
    // each link has a well-formed hash, and the two differ.
    return DiscoverTorrentItem(
        {.id = id, .title = title, .downloadURL = "magnet:?xt=urn:btih:" + std::string(40, id[0]), .isMagnet = true});
  };
  SearchStreamUpdate update;
  update.query = "debian";
  update.items = {item("a", "debian netinst"), item("b", "debian dvd")};
  actions->searchUpdates[0](update);
  auto* cards = page.cards();
  // The cards follow the search through the event loop, so the test waits for both rows before
  // attaching its spies. Otherwise the first inserts would be counted as changes to the list's
  // structure.
  ASSERT_TRUE(test::processEventsUntil([&] { return cards->count() == 2; }));

  QSignalSpy structural(cards, &QAbstractItemModel::rowsInserted);
  QSignalSpy resets(cards, &QAbstractItemModel::modelReset);
  QSignalSpy changes(cards, &QAbstractItemModel::dataChanged);
  update.items = {item("a", "debian netinst 12"), item("b", "debian dvd")};
  actions->searchUpdates[0](update);
  ASSERT_TRUE(test::processEventsUntil([&] { return !changes.isEmpty(); }));
  // The wait above ends at the first change. Settling lets any further one arrive, so that the
  // count of exactly 1 means something.
  test::settle();
  EXPECT_EQ(resets.count() + structural.count(), 0);
  ASSERT_EQ(changes.count(), 1);
  EXPECT_EQ(changes.at(0).at(0).toModelIndex().row(), cards->indexOf("a"));
  // Item "b" is sent again unchanged and is not announced. For "a" the title alone differs, so the
  // list of roles holds that one entry.
  EXPECT_EQ(changes.at(0).at(2).value<QList<int>>(), QList<int>{cards->role("title")});
  EXPECT_EQ(cards->valueAt(cards->indexOf("a"), "title").toString(), "debian netinst 12");
}

TEST_F(ActionModels, ProviderEditsAndRowCommands) {
  auto* search = vm.model->search();
  DynamicSearchProvider provider;
  provider.id = "mine";
  provider.name = "My Indexer";
  search->addCustomSearchProvider(provider, "key");
  test::settle();
  EXPECT_EQ(vm.model->toastMessage(), "Added search engine: My Indexer");
  EXPECT_TRUE(actions->searches.empty()) << "no query: no search";

  search->setDiscoverQuery("debian");
  search->addCustomSearchProvider(provider, "");
  test::settle();
  EXPECT_EQ(actions->searches.size(), 1u) << "with a query, adding a provider searches again";
  search->removeCustomSearchProvider("mine");
  test::settle();
  EXPECT_EQ(actions->calls["remove:mine"], 1);
  EXPECT_EQ(vm.model->toastMessage(), "Removed custom search engine");
  EXPECT_EQ(actions->searches.size(), 1u) << "removing one does not";

  const auto link = "magnet:?xt=urn:btih:" + std::string(40, 'e') + "&dn=debian";
  SearchStreamUpdate update;
  update.query = "debian";
  update.items = {DiscoverTorrentItem({.id = "row1", .title = "debian netinst", .downloadURL = link, .isMagnet = true}),
                  DiscoverTorrentItem({.id = "row2", .title = "debian dvd",
                                       .downloadURL = "https://cdimage.example/debian.torrent"})};
  update.isComplete = true;
  // The latest search is the one started by adding the provider with a query set. Completing it
  // gives the rows that the commands below look up by id.
  actions->searchUpdates.back()(update);
  EXPECT_FALSE(search->isSearching());
  ASSERT_EQ(search->discoverResults().size(), 2u);
  search->copyDiscoverLink("row1");
  EXPECT_EQ(vm.model->toastMessage(), "Magnet link copied");
  EXPECT_EQ(vm.model->intake()->dismissedClipboardMagnet(), link) << "the clipboard watch does not offer it back";
  // The switch comes between the two copies, so the second toast also shows that texts are built
  // in the current language. The second row is a file address, not a magnet, and gets its own
  // wording.
  vm.model->setLanguage(ZarnLanguage::tr);
  search->copyDiscoverLink("row2");
  EXPECT_EQ(vm.model->toastMessage(), ".torrent adresi kopyalandı");
  EXPECT_EQ(search->searchSortLabel(5), "Ada Göre");

  search->downloadDiscoverItem("row1", true);
  test::settle();
  ASSERT_EQ(vm.engine->requests.size(), 1u);
  EXPECT_EQ(vm.engine->requests[0].magnetURI, link);
  // The second argument of downloadDiscoverItem arrives as the request's sequentialDownload.
  EXPECT_TRUE(vm.engine->requests[0].sequentialDownload);
}

TEST_F(ActionModels, SettingsReadBackNeverOverwriteASaveOnItsWay) {
  auto& rss = *vm.model->feature<TorrentRSSModel>();
  auto settings = vm.model->settings();
  RSSFeedRule rule;
  rule.id = "r1";
  rule.name = "Shows";
  rule.feedURL = "http://127.0.0.1:9/feed.xml";
  settings.rssRules = {rule};
  vm.model->saveSettings(settings);
  test::settle();
  // Taken after the save has settled, so the engine's copy and the model's start out equal, both
  // with the rule switched on.
  actions->engineSettings = vm.model->settings();

  rss.checkRSSFeedsNow();
  EXPECT_TRUE(rss.isCheckingRSS());
  actions->releaseAll();  // the report; the settings read is now out
  test::settle();
  ASSERT_EQ(actions->calls["settings"], 1);
  // The user switches the rule off while the engine's copy (still on) is on its way.
  rss.toggleRSSRule("r1", false);
  test::settle();
  actions->releaseAll();
  test::settle();
  // The released read carried the rule as still on. The toggle made after that read was asked for
  // has to win, so the read's result is not published over it.
  EXPECT_FALSE(vm.model->settings().rssRules.at(0).isEnabled);
  EXPECT_FALSE(rss.isCheckingRSS());
  EXPECT_EQ(rss.rssCheckFeedback()->headline, "Scanned 1 feed(s) — 0 matching items right now");

  // With no save in between, the engine's copy is published.
  actions->engineSettings.rssRules.at(0).lastItemCount = 4;
  actions->engineSettings.rssRules.at(0).isEnabled = false;
  // The toggle settles before the next check begins, so no save falls between the settings read
  // and its answer this time.
  rss.toggleRSSRule("r1", true);
  test::settle();
  actions->engineSettings.rssRules.at(0).isEnabled = true;
  rss.checkRSSFeedsNow();
  actions->releaseAll();
  test::settle();
  // The first release delivers the report, which leads to the settings read; this one delivers the
  // settings. The count of 4 was set only in the engine's copy, so finding it in the model shows
  // that the copy was published.
  actions->releaseAll();
  test::settle();
  EXPECT_EQ(vm.model->settings().rssRules.at(0).lastItemCount, 4);
}

TEST_F(ActionModels, RSSGuardsStartNothing) {
  auto& rss = *vm.model->feature<TorrentRSSModel>();
  rss.checkRSSFeedsNow();
  EXPECT_EQ(rss.rssCheckFeedback()->headline, "No RSS feeds configured yet — add a feed URL above first");
  EXPECT_FALSE(rss.isCheckingRSS());
  EXPECT_EQ(actions->calls["rss"], 0);
  EXPECT_FALSE(vm.model->toastVisible());
  rss.toggleRSSRule("missing", true);
  rss.deleteRSSRule("missing");
  test::settle();
  EXPECT_EQ(vm.engine->settingsEdits.size(), 1u) << "deleting an unknown rule still saves; toggling one does not";
}

}  // namespace
}  // namespace zarn
