// The feed cache on a hand-driven clock: strict expiry, replacing stores, clearAll.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "ZarnKit/Runtime/BlockingPool.h"
#include "ZarnKit/Runtime/Clock.h"
#include "ZarnTorrentCore/Search/SearchFeedCache.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;

// Every field comes from the id, so rows with equal ids compare equal and whole lists can be
// checked at once.
DiscoverTorrentItem row(const std::string& id) {
  return DiscoverTorrentItem({.id = id, .title = id, .downloadURL = "https://example.org/" + id + ".torrent"});
}

// GoogleTest builds a new fixture for each test, so no entry or clock position carries over. The
// cache shares the clock, and advancing it is what ages the entries.
class SearchFeedCacheTests : public ::testing::Test {
 protected:
  std::optional<std::vector<DiscoverTorrentItem>> lookup(const std::string& key) {
    return test::runAwaitable(cache->cachedItems(key));
  }
  void put(std::vector<DiscoverTorrentItem> items, const std::string& key, double ttl) {
    test::runAwaitable(cache->store(std::move(items), key, ttl));
  }

  // Must stay above the cache, whose initialiser takes it.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::unique_ptr<SearchFeedCache> cache = std::make_unique<SearchFeedCache>(blockingPool().get_executor(), clock);
};

// Stored for 300 s: at 299 s the rows are still there, at 300 s they are gone, so the expiry
// instant itself already counts as expired.
TEST_F(SearchFeedCacheTests, AnEntryAnswersStrictlyBeforeItsExpiry) {
  put({row("a"), row("b")}, "dynamic-rss-p", 300);
  clock->advance(299s);
  auto hit = lookup("dynamic-rss-p");
  ASSERT_TRUE(hit);
  EXPECT_EQ(*hit, (std::vector{row("a"), row("b")}));
  clock->advance(1s);  // exactly the expiry instant
  EXPECT_FALSE(lookup("dynamic-rss-p"));
  clock->advance(1s);
  EXPECT_FALSE(lookup("dynamic-rss-p"));
  EXPECT_FALSE(lookup("dynamic-rss-p")) << "reading an expired entry keeps answering nothing";
}

TEST_F(SearchFeedCacheTests, ZeroOrNegativeLifetimesAreExpiredAtOnce) {
  put({row("a")}, "zero", 0);
  put({row("a")}, "negative", -5);
  EXPECT_FALSE(lookup("zero"));
  EXPECT_FALSE(lookup("negative"));
}

// At 11 s the first store would have had 589 s left, so a miss proves that its expiry was not
// kept.
TEST_F(SearchFeedCacheTests, AStoreReplacesRowsAndExpiryEvenBeforeExpiry) {
  put({row("a")}, "k", 600);
  put({row("b")}, "k", 10);
  EXPECT_EQ(*lookup("k"), std::vector{row("b")});
  clock->advance(11s);
  EXPECT_FALSE(lookup("k")) << "the second store's shorter lifetime counts";
  put({row("c")}, "k", 10);  // an expired entry is replaced by the next store
  EXPECT_EQ(*lookup("k"), std::vector{row("c")});
}

// A cached empty feed is an optional holding an empty list; an unknown or cleared key is an empty
// optional.
TEST_F(SearchFeedCacheTests, UnknownKeysAndClearAllAnswerNothing) {
  EXPECT_FALSE(lookup("never-stored"));
  put({row("a")}, "one", 300);
  put({}, "two", 300);
  ASSERT_TRUE(lookup("two"));
  EXPECT_TRUE(lookup("two")->empty()) << "an empty feed is cached as such";
  test::runAwaitable(cache->clearAll());
  EXPECT_FALSE(lookup("one"));
  EXPECT_FALSE(lookup("two"));
}

// The shared cache outlives this test, hence a key no other test here uses.
TEST_F(SearchFeedCacheTests, TheSharedInstanceIsOneObject) {
  EXPECT_EQ(&SearchFeedCache::shared(), &SearchFeedCache::shared());
  test::runAwaitable(SearchFeedCache::shared().store({row("s")}, "shared-test-key", 300));
  EXPECT_TRUE(test::runAwaitable(SearchFeedCache::shared().cachedItems("shared-test-key")));
}

}  // namespace
}  // namespace zarn
