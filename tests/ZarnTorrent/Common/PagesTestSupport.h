#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ZarnTorrent/Common/RuntimeEngineActions.h"
#include "tests/ZarnTorrent/Common/ViewModelTestSupport.h"

// An engine for the Discover and Plug-ins pages: the loads answer at once, plug-in tests
// are held until the test releases them, configuration saves are recorded.
namespace zarn::test {

class PagesEngineActions final : public SilentEngineActions {
 public:
  std::vector<PluginSnapshot> plugins;
  std::vector<DynamicSearchProvider> providers;
  std::vector<ProviderSearchStatus> pluginStatuses;
  DiscoverCatalogState catalog;
  std::vector<std::function<void()>> heldTests;
  std::vector<std::string> history{"a", "b", "c", "d", "e", "f", "g"};
  bool keyringAvailable = true;
  std::vector<std::pair<std::map<std::string, std::string>, std::map<std::string, std::string>>> saves;

  void pluginSnapshots(Reply<std::vector<PluginSnapshot>> reply) override { reply(plugins); }
  void enabledSearchPluginStatuses(Reply<std::vector<ProviderSearchStatus>> reply) override { reply(pluginStatuses); }
  void allProviders(Reply<std::vector<DynamicSearchProvider>> reply) override { reply(providers); }
  void searchHistory(Reply<std::vector<std::string>> reply) override { reply(history); }
  void discoverCatalogState(Reply<DiscoverCatalogState> reply) override { reply(catalog); }
  void currentSettings(Reply<TorrentSettings> reply) override { reply(TorrentSettings::defaults()); }
  void syncDiscoverCatalog(bool, Reply<DiscoverCatalogSyncResult> reply) override {
    reply(DiscoverCatalogSyncResult{catalog.items, catalog.topics, catalog.meta, false});
  }
  void listVPNServices(Reply<std::vector<VPNServiceEntry>> reply) override { reply({}); }
  void testPlugin(std::string, Reply<PluginTestResult> reply) override {
    heldTests.push_back([reply] { reply(PluginTestResult{true, "ok", std::nullopt}); });
  }
  void updatePluginConfig(std::string, std::map<std::string, std::string> values,
                          std::map<std::string, std::string> secrets, Reply<bool> reply) override {
    saves.emplace_back(std::move(values), std::move(secrets));
    reply(saves.back().second.empty() || keyringAvailable);
  }
};

inline PluginSnapshot pagesPlugin(std::string id, TorrentPluginCategory category) {
  PluginSnapshot p;
  p.id = std::move(id);
  p.name = "<b>" + p.id + "</b>";
  p.version = "2.1";
  p.category = category;
  PluginConfigField secret;
  secret.id = "token";
  secret.kind = PluginFieldKind::secret;
  p.fields = {secret};
  p.values = {{"host", "h"}};
  return p;
}

// Two plug-ins (the proxy and a search script), one switched-off provider, one plug-in
// engine and a remote catalogue of one magnet film.
inline void fillPages(PagesEngineActions& a) {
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
  std::shared_ptr<test::PagesEngineActions> actions = std::make_shared<test::PagesEngineActions>();
  test::FedViewModel vm{[this](TorrentViewModelServices& s) { s.actions = actions; }};

  void SetUp() override {
    test::fillPages(*actions);
    vm.engine->telemetry.torrents = {};
    vm.start();
  }
};

}  // namespace zarn::test
