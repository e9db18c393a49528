/*
 * Checks how a catalogue store publishes its state while it refreshes through a registry. The
 * fixture points the registry at a loopback port, queues a refresh as a coroutine and then turns
 * the event loop by hand until a condition holds. The store's observer appends to events_, so a
 * test can compare the exact order of field changes. A refresh makes no progress unless the loop
 * is being driven.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "ZarnKit/AI/ZarnAIModelCatalogStore.h"
#include "ZarnKit/AI/ZarnAIModelRegistry.h"
#include "ZarnKit/Foundation/UserDefaults.h"
#include "ZarnKit/Runtime/Asio.h"
#include "tests/ZarnKit/AI/AITestSupport.h"

namespace zarn {
namespace {

using Field = ZarnAIModelCatalogStore::Field;
using namespace std::chrono_literals;

// A store and its registry on one event loop that the test drives, as the app's main
// thread would.
class CatalogStoreTest : public ::testing::Test {
 protected:
  std::unique_ptr<ZarnAIModelCatalogStore> makeStore(std::string ollama, std::string lmStudio) {
    url_ = "http://127.0.0.1:" + std::to_string(test::freeLoopbackPort()) + "/models.json";
    registry_ = std::make_shared<ZarnAIModelRegistry>(context_.get_executor(), home_.path() / "AI", url_);
    auto store = std::make_unique<ZarnAIModelCatalogStore>(registry_, std::move(ollama), std::move(lmStudio));
    // The observer captures the fixture, so the store must not outlive it. The tests keep theirs
    // in a local, which is destroyed first.
    store->setObserver([this](Field field) { events_.push_back(field); });
    return store;
  }
  // Only queues the coroutine; it runs once runUntil turns context_. The store is taken by
  // reference, so it has to live until the future is ready.
  std::future<void> start(ZarnAIModelCatalogStore& store, bool force, bool discoverLocal) {
    return asio::co_spawn(context_, store.refresh(force, discoverLocal), asio::use_future);
  }
  template <typename Done>
  void runUntil(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      // An io_context that ran out of work stays stopped, and later run calls would return at once
      // without this restart. The 20 ms slice lets the condition and the deadline be checked even
      // when no handler is due.
      context_.restart();
      context_.run_one_for(20ms);
    }
    ASSERT_TRUE(done());
  }
  static bool ready(std::future<void>& f) { return f.wait_for(0s) == std::future_status::ready; }
  [[nodiscard]] std::string refused() const {
    return "http://127.0.0.1:" + std::to_string(test::freeLoopbackPort());
  }

  test::TempHome home_;
  // registry_ is given this context's executor, so it is declared later and destroyed earlier.
  asio::io_context context_;
  std::shared_ptr<ZarnAIModelRegistry> registry_;
  std::string url_;
  std::vector<Field> events_;
};

TEST_F(CatalogStoreTest, StartsWithTheBuiltInCatalogueAndURLWhateverIsConfigured) {
  ZarnUserDefaults::standard().set(ZarnAIModelRegistry::catalogURLDefaultsKey, "http://127.0.0.1:9/elsewhere.json");
  auto store = makeStore(refused(), refused());
  EXPECT_EQ(store->document(), ZarnAIModelRegistry::loadBundledFallback());
  EXPECT_EQ(store->meta(), (ZarnAIModelSyncMeta{.sourceUrl = std::string(ZarnAIModelRegistry::defaultCatalogURL),
                                                .origin = ZarnAICatalogOrigin::bundled}));
  EXPECT_TRUE(store->discoveredLocalModels().empty());
  EXPECT_FALSE(store->isSyncing());
  EXPECT_TRUE(events_.empty());
}

TEST_F(CatalogStoreTest, ARefreshPublishesLoadThenSyncThenDiscovery) {
  auto store = makeStore(refused(), refused() + "/v1");
  store->setDiscoveredLocalModels({{"ollama/old", "ollama", "old", "Old", std::nullopt, std::nullopt}});
  // Setting the list may itself notify the observer, so the record is emptied before the refresh.
  events_.clear();
  auto done = start(*store, false, true);
  runUntil([&] { return ready(done); });
  // Rethrows whatever the coroutine threw, since a ready future may hold an exception.
  done.get();
  // isSyncing appears at both ends, going true and then false. The first document and meta pair
  // comes from the load, the second from the sync, which publishes even though the result is still
  // the bundled catalogue.
  EXPECT_EQ(events_, (std::vector<Field>{Field::isSyncing, Field::document, Field::meta, Field::document, Field::meta,
                                         Field::discoveredLocalModels, Field::isSyncing}));
  EXPECT_FALSE(store->isSyncing());
  EXPECT_EQ(store->document(), ZarnAIModelRegistry::loadBundledFallback());
  EXPECT_EQ(store->meta().origin, ZarnAICatalogOrigin::bundled);
  EXPECT_EQ(store->meta().sourceUrl, url_);
  EXPECT_TRUE(store->discoveredLocalModels().empty());  // neither server: an empty list replaces the old one
}

TEST_F(CatalogStoreTest, WithoutDiscoveryTheListStays) {
  auto store = makeStore(refused(), refused());
  const std::vector<ZarnAIDiscoveredLocalModel> kept{{"lmstudio/x", "lmstudio", "x", "X", std::nullopt, std::nullopt}};
  store->setDiscoveredLocalModels(kept);
  events_.clear();
  auto done = start(*store, true, false);
  runUntil([&] { return ready(done); });
  EXPECT_EQ(store->discoveredLocalModels(), kept);
  // Equal contents would not reveal a list replaced by an identical one, so the missing event is
  // checked too.
  EXPECT_EQ(std::count(events_.begin(), events_.end(), Field::discoveredLocalModels), 0);
}

TEST_F(CatalogStoreTest, ARefreshAskedForDuringAnotherIsDropped) {
  test::AIServers servers;  // its "slow" Ollama holds the first refresh in discovery
  auto store = makeStore(servers.base("slow"), refused());
  auto first = start(*store, false, true);
  // The first event is isSyncing, so past this point the first refresh has raised its flag and the
  // second one really overlaps it.
  runUntil([&] { return !events_.empty(); });
  ASSERT_TRUE(store->isSyncing());
  auto second = start(*store, true, true);
  runUntil([&] { return ready(second); });
  EXPECT_FALSE(ready(first));
  EXPECT_TRUE(store->isSyncing());
  runUntil([&] { return ready(first); });
  EXPECT_FALSE(store->isSyncing());
  // One refresh's changes, none of the dropped one's.
  EXPECT_EQ(events_, (std::vector<Field>{Field::isSyncing, Field::document, Field::meta, Field::document, Field::meta,
                                         Field::discoveredLocalModels, Field::isSyncing}));
}

}  // namespace
}  // namespace zarn
