/*
 * Gives page tests a started view model over a fake engine whose answers they can change while
 * running. Plain data fields hold what the engine returns, and the registered handlers read them
 * at each call, so a test edits a field and triggers a refresh to see the new state. Plug-in tests
 * and configuration saves work the other way round: they collect in lists for the test to release
 * or inspect. The fixture fills the data and registers the handlers before it starts the view
 * model, because starting already loads the plug-in list.
 */
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ZarnTorrent/Common/EngineGateway.h"
#include "ZarnTorrentCore/Engine/ProgramEngineServices.h"
#include "tests/ZarnTorrent/support/FakeEngine.h"
#include "tests/ZarnTorrent/Common/ViewModelTestSupport.h"

// An engine for the Discover and Plug-ins pages: the loads answer, plug-in tests are held
// until the test releases them, configuration saves are recorded.
namespace zarn::test {

struct PagesEngine {
  using API = TorrentEngineAPI;
  std::vector<PluginSnapshot> plugins;
  std::vector<DynamicSearchProvider> providers;
  std::vector<ProviderSearchStatus> pluginStatuses;
  DiscoverCatalogState catalog;
  // One closure per requested plug-in test, in order of request. The page's test stays pending
  // until the closure is called, which then replies with success.
  std::vector<std::function<void()>> heldTests;
  // Seven entries, one more than the six chips the Discover page shows, so the cut-off is visible:
  // "g" is left out.
  std::vector<std::string> history{"a", "b", "c", "d", "e", "f", "g"};
  // Set to false to make saves that carry secrets fail.
  bool keyringAvailable = true;
  std::vector<std::pair<std::map<std::string, std::string>, std::map<std::string, std::string>>> saves;

  // The handlers capture this object by raw pointer, so it has to outlive every call the engine
  // makes.
  void answerOn(FakeEngine& f) {
    f.on(&API::pluginSnapshots, [this] { return plugins; });
    f.on(&API::enabledSearchPluginStatuses, [this] { return pluginStatuses; });
    f.on(&ProgramEngineServices::allProviders, [this] { return providers; });
    f.on(&ProgramEngineServices::searchHistory, [this] { return history; });
    f.on(&API::discoverCatalogState, [this] { return catalog; });
    // Ignores its argument and returns the same catalogue as the state call, so a sync brings
    // nothing new unless the test changes the field.
    f.on(&API::syncDiscoverCatalog, [this](bool) {
      return DiscoverCatalogSyncResult{catalog.items, catalog.topics, catalog.meta, false};
    });
    f.on(&ProgramEngineServices::listVPNServices,
         [](const std::vector<std::filesystem::path>&) { return std::vector<VPNServiceEntry>{}; });
    f.on(&API::testPlugin, [this](FakeEngine::Answer<PluginTestResult> answer, const std::string&) {
      heldTests.push_back([answer] { answer.reply(PluginTestResult{true, "ok", std::nullopt}); });
    });
    f.on(&API::updatePluginConfig, [this](const std::string&, const std::map<std::string, std::string>& values,
                                          const std::map<std::string, std::string>& secrets) {
      // Recorded before the result is decided, so refused saves appear in the list too.
      saves.emplace_back(values, secrets);
      // With the keyring off, a save of only {"host": "h"} still succeeds, while one with a
      // "token" secret returns false.
      return saves.back().second.empty() || keyringAvailable;
    });
  }
};

inline PluginSnapshot pagesPlugin(std::string id, TorrentPluginCategory category) {
  PluginSnapshot p;
  p.id = std::move(id);
  // Tags make the name differ from the id: "py" is named "<b>py</b>".
  p.name = "<b>" + p.id + "</b>";
  p.version = "2.1";
  p.category = category;
  PluginConfigField secret;
  secret.id = "token";
  secret.kind = PluginFieldKind::secret;
  p.fields = {secret};
  // Holds only the plain value; the secret "token" field is declared above but has no entry here.
  p.values = {{"host", "h"}};
  return p;
}

// Two plug-ins (the proxy and a search script), one switched-off provider, one plug-in
// engine and a remote catalogue of one magnet film.
inline void fillPages(PagesEngine& a) {
  a.plugins = {pagesPlugin("socks5-http-proxy", TorrentPluginCategory::proxy),
               pagesPlugin("py", TorrentPluginCategory::search)};
  DynamicSearchProvider p;
  p.id = "tz";
  p.name = "Torznab";
  p.isEnabled = false;
  a.providers = {p};
  a.pluginStatuses = {{"py", "Py Engine", SearchProviderKind::pluginEngine, true, ProviderRunPhase::idle()}};
  a.catalog.meta.origin = DiscoverCatalogOrigin::remote;
  a.catalog.meta.catalogVersion = "7";
  // The hash is 39 zeros and a "1", the 40 hex digits a magnet link's info hash needs.
  a.catalog.items = {DiscoverTorrentItem({.id = "m1",
                                          .title = "Movie",
                                          .category = TorrentCategory::movies,
                                          .seeders = 25,
                                          .downloadURL = "magnet:?xt=urn:btih:" + std::string(39, '0') + "1",
                                          .isMagnet = true})};
}

// A started view model whose engine answers with fillPages' plug-ins, providers and
// catalogue, and no torrents.
struct PagePresenters : ::testing::Test {
  // Declared before vm and therefore destroyed after it, which keeps the handlers' pointer valid
  // while the view model shuts down.
  std::shared_ptr<test::PagesEngine> actions = std::make_shared<test::PagesEngine>();
  test::FedViewModel vm;

  void SetUp() override {
    test::fillPages(*actions);
    actions->answerOn(*vm.engine->fake);
    vm.engine->telemetry.torrents = {};
    vm.start();
  }
};

}  // namespace zarn::test
