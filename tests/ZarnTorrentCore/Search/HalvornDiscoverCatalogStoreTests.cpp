// The catalogue store: address resolution, the first load, freshness, and every sync
// outcome against nginx on loopback (its own ETags and 304s, its log showing each
// request and its If-None-Match).

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "ZarnKit/Foundation/AtomicFile.h"
#include "ZarnKit/Foundation/Dates.h"
#include "ZarnKit/Runtime/BlockingPool.h"
#include "ZarnKit/Runtime/Clock.h"
#include "ZarnTorrentCore/Search/HalvornDiscoverCatalogStore.h"
#include "tests/ZarnTorrentCore/Search/CatalogServer.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using Store = HalvornDiscoverCatalogStore;

// The version is pasted in unescaped, so it must hold no quotes or backslashes. The default of 60
// seconds lies under the store's floor of 300, so a document built with it stays fresh for 300
// seconds, not 60. With one provider and one item its counts cannot be mistaken for the fallback's
// 15 and 20.
std::string catalogJSON(const std::string& version, std::int64_t ttl = 60) {
  return R"({"catalogVersion":")" + version + R"(","ttlSeconds":)" + std::to_string(ttl) +
         R"(,"providers":[{"id":"cat-feed","name":"Feed","kind":"rssFeed","endpointTemplate":"https://feeds.example/rss"}],)"
         R"("items":[{"id":"one","title":"One","downloadURL":"https://files.example/one.torrent"}]})";
}

// The result stays optional, so a comparison with expected text also fails when there is no file
// at all.
std::optional<std::string> fileText(const std::filesystem::path& path) { return readFileIfExists(path, std::size_t{64} << 20); }

// An override beats the environment and the environment beats the default. Both texts are trimmed
// first, and one that is blank after trimming counts as absent: "   " falls through to the
// environment, and " \t" there falls through to the default.
TEST(HalvornDiscoverCatalogStoreURLTests, OverrideThenEnvironmentThenDefault) {
  struct Case {
    std::optional<std::string> override;
    std::optional<std::string> environment;
    std::string expected;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::string(Store::defaultCatalogURL)},
      {"  http://a.example/c.json \n", "http://env.example/", "http://a.example/c.json"},
      {"   ", "http://env.example/", "http://env.example/"},
      {std::nullopt, " \t", std::string(Store::defaultCatalogURL)},
      {"", " http://env.example/x ", "http://env.example/x"},
  };
  for (const auto& c : cases) {
    // The variable has to be set before the call, because only the override is passed in and the
    // store reads the environment itself.
    test::ScopedEnv env(Store::urlEnvironmentVariable, c.environment);
    EXPECT_EQ(Store::resolvedCatalogURL(c.override), c.expected);
  }
}

// After a good check the period is the larger of the ttl and 300 seconds; after a failed one it is
// 300 whatever the ttl. The limit itself is already stale: with ttl 60, an age of 299 is fresh and
// 300 is not. The age counts by its size in both directions, so a clock set back by 14400 seconds
// or more also ends freshness instead of prolonging it.
TEST(HalvornDiscoverCatalogStoreFreshnessTests, PeriodFloorFailureWindowAndWrongClocks) {
  // A whole second survives the trip through the ISO text, so the ages below land exactly on the
  // limits.
  const WallTime checked{std::chrono::sys_days{std::chrono::year{2026} / 12 / 14}};
  const std::string address = "http://c.example/d.json";
  DiscoverCatalogSyncMeta ok{.lastCheckedAt = formatISO8601(checked), .sourceURL = address};
  // The copy differs in lastError alone, so the shorter window in the table can come from nothing
  // else.
  auto failed = ok;
  failed.lastError = "HTTP 503";
  struct Case {
    const DiscoverCatalogSyncMeta* meta;
    std::int64_t ttl;
    std::chrono::seconds age;
    bool fresh;
  };
  const Case cases[] = {
      {&ok, 60, 299s, true},        {&ok, 60, 300s, false},      {&ok, 14400, 14399s, true},
      {&ok, 14400, 14400s, false},  {&failed, 14400, 299s, true}, {&failed, 14400, 300s, false},
      {&ok, 14400, -14399s, true},  {&ok, 14400, -14400s, false}, {&failed, 14400, -301s, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Store::isFresh(*c.meta, c.ttl, address, checked + c.age), c.fresh)
        << "ttl " << c.ttl << " age " << c.age.count() << (c.meta->lastError ? " failed" : "");
  }
  // One second old and still not fresh, because the record belongs to another address.
  EXPECT_FALSE(Store::isFresh(ok, 14400, "http://other.example/d.json", checked + 1s));
  // A check time that cannot be read counts like a missing one: the record is stale and nothing is
  // thrown.
  auto unparsable = ok;
  unparsable.lastCheckedAt = "yesterday";
  EXPECT_FALSE(Store::isFresh(unparsable, 14400, address, checked + 1s));
  auto never = ok;
  never.lastCheckedAt.reset();
  EXPECT_FALSE(Store::isFresh(never, 14400, address, checked + 1s));
}

// Gives each test its own folder and a clock that moves when told to. Members are initialised in
// the order they are declared, and that order matters: base extends the path of scratch, and
// makeStore() reads base and clock, so store has to stay last.
class HalvornDiscoverCatalogStoreTests : public ::testing::Test {
 protected:
  // A second store on the same folder and clock stands for a restart: it shares no memory with the
  // first, so whatever it knows of earlier syncs comes from the files.
  std::unique_ptr<Store> makeStore() {
    return std::make_unique<Store>(blockingPool().get_executor(), base, clock);
  }
  // Blocks until the coroutine is done. With force the store skips the freshness check and asks
  // without an entity tag.
  Store::SyncResult sync(Store& s, std::optional<std::string> address, bool force = false) {
    return test::runAwaitable(s.syncIfNeeded(std::move(address), force, std::nullopt));
  }
  Store::Current load(Store& s, std::optional<std::string> address = std::nullopt) {
    return test::runAwaitable(s.loadCurrent(std::move(address)));
  }
  // Tests both read and plant files under these two names, so they must match the ones the store
  // uses.
  std::filesystem::path catalogFile() const { return base / "discover-catalog.json"; }
  std::filesystem::path metaFile() const { return base / "discover-sync-meta.json"; }

  // Holds for the whole test, so a value set on the developer's machine cannot replace the default
  // address that some tests expect.
  test::ScopedEnv noEnvironment{Store::urlEnvironmentVariable, std::nullopt};
  test::TempDir scratch;
  std::filesystem::path base = scratch.path() / "state";  // made by the code under test
  // Starting at midnight keeps expected times easy to read: 300 seconds later is 00:05:00.
  std::shared_ptr<ManualClock> clock =
      std::make_shared<ManualClock>(WallTime{std::chrono::sys_days{std::chrono::year{2026} / 12 / 14}});
  std::unique_ptr<Store> store = makeStore();
};

// Walks through the states the folder can be in: missing, a catalogue without entries, a catalogue
// with an unreadable record, and both files readable. From the second state on each step needs a
// new store, since one that has loaded keeps its answer.
TEST_F(HalvornDiscoverCatalogStoreTests, FirstLoadFallsBackCachesOrTakesTheStoredRecord) {
  auto first = load(*store, "http://o.example/c.json");
  EXPECT_EQ(first.document, Store::bundledFallbackDocument());
  EXPECT_EQ(first.meta.origin, DiscoverCatalogOrigin::bundled);
  // The address asked for is recorded although nothing has been fetched from it. A later sync to
  // the same address can therefore find a matching record.
  EXPECT_EQ(first.meta.sourceURL, "http://o.example/c.json");
  EXPECT_FALSE(first.meta.lastCheckedAt);
  EXPECT_EQ(first.meta.providerCount, 15);
  EXPECT_EQ(first.meta.itemCount, 20);
  // The second load returns what the store already holds, so the other address passed here leaves
  // no trace in the record.
  auto again = load(*store, "http://other.example/");
  EXPECT_EQ(again.meta, first.meta);
  EXPECT_FALSE(std::filesystem::exists(base)) << "loading creates nothing";

  // The store has not made the folder, so the test must do so before planting files.
  createDirectories(base);
  writeFileAtomically(catalogFile(), "{}");
  EXPECT_EQ(load(*makeStore()).meta.origin, DiscoverCatalogOrigin::bundled) << "a document without entries";

  writeFileAtomically(catalogFile(), catalogJSON("7"));
  writeFileAtomically(metaFile(), "{ broken");
  // An unreadable record does not cost the cached catalogue. A new record is built from the
  // document: its origin is the local cache, its counts are taken from the entries, and its
  // address is the default because none was passed.
  auto cached = load(*makeStore());
  EXPECT_EQ(cached.document.catalogVersion, "7");
  EXPECT_EQ(cached.meta.origin, DiscoverCatalogOrigin::localCache);
  EXPECT_EQ(cached.meta.sourceURL, Store::defaultCatalogURL);
  EXPECT_EQ(cached.meta.providerCount, 1);

  // Version 3 and nine providers contradict the file on disk, which has version 7 and one
  // provider, so equality below can hold only if the record is taken over unchanged.
  DiscoverCatalogSyncMeta stored{.etag = "\"e\"", .sourceURL = "http://s.example/", .catalogVersion = "3",
                                 .origin = DiscoverCatalogOrigin::remote, .providerCount = 9};
  writeFileAtomically(metaFile(), stored.fileText());
  EXPECT_EQ(load(*makeStore()).meta, stored) << "taken as stored, not checked against the document";
}

// Adds a web server to the store fixture. The store exists before the server does, which works
// because each sync is handed its address.
class HalvornDiscoverCatalogSyncTests : public HalvornDiscoverCatalogStoreTests {
 protected:
  void SetUp() override {
    server.write("catalog.json", catalogJSON("2026.12.14"));
    server.write("noetag/catalog.json", catalogJSON("noetag"));
    // Valid JSON without entries, unlike the next two: zero.json has no bytes at all and
    // broken.json stops inside an array.
    server.write("empty.json", "{}");
    server.write("zero.json", "");
    server.write("broken.json", "{\"providers\": [");
  }
  // A document padded with blanks to exactly `size` bytes.
  static std::string padded(std::size_t size) {
    auto text = catalogJSON("big");
    // The blanks go in just before the closing brace, where JSON allows them, so the document
    // stays valid and its size alone decides the outcome. The size must not be below the length of
    // the unpadded text, or the unsigned subtraction wraps.
    text.insert(text.size() - 1, size - text.size(), ' ');
    return text;
  }

  test::CatalogServer server;
};

// The steps build on each other: the first sync yields the entity tag, the wait makes the record
// stale, and the second sync sends that tag back.
TEST_F(HalvornDiscoverCatalogSyncTests, AcceptedDocumentWritesBothFilesThenAStaleRecordGetsARealNotModified) {
  const auto address = server.url("/catalog.json");
  auto first = sync(*store, address);
  EXPECT_TRUE(first.updated);
  EXPECT_EQ(first.document.catalogVersion, "2026.12.14");
  EXPECT_EQ(first.meta.origin, DiscoverCatalogOrigin::remote);
  EXPECT_EQ(first.meta.lastSyncedAt, "2026-12-14T00:00:00Z");
  EXPECT_EQ(first.meta.lastCheckedAt, first.meta.lastSyncedAt);
  ASSERT_TRUE(first.meta.etag);
  EXPECT_EQ(fileText(catalogFile()), catalogJSON("2026.12.14")) << "the bytes as served";
  EXPECT_EQ(fileText(metaFile()), first.meta.fileText());

  // The document's own ttl is 60 seconds, yet 299 seconds later it is still fresh because of the
  // 300 second floor. The one second added further down reaches the limit.
  clock->advance(299s);
  EXPECT_FALSE(sync(*store, address).updated);
  EXPECT_EQ(server.requests().size(), 1u) << "fresh: no request";

  clock->advance(1s);
  auto second = sync(*store, address);
  EXPECT_FALSE(second.updated);
  // A 304 moves the check time on but leaves the sync time at the last real download, and the tag
  // is kept for the next conditional request.
  EXPECT_EQ(second.meta.lastCheckedAt, "2026-12-14T00:05:00Z");
  EXPECT_EQ(second.meta.lastSyncedAt, "2026-12-14T00:00:00Z");
  EXPECT_EQ(second.meta.etag, first.meta.etag);
  EXPECT_EQ(fileText(metaFile()), second.meta.fileText()) << "a 304 writes the record";
  auto logged = server.requests();
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[1].ifNoneMatch, *first.meta.etag);
  EXPECT_EQ(logged[1].status, 304);

  // The clock has not moved since the last check, so an unforced sync would stay silent. Force
  // sends a request without If-None-Match, which gets a full 200 and counts as an update although
  // the bytes are the same.
  auto forced = sync(*store, address, true);
  EXPECT_TRUE(forced.updated);
  logged = server.requests();
  ASSERT_EQ(logged.size(), 3u);
  EXPECT_EQ(logged[2].ifNoneMatch, "");
  EXPECT_EQ(logged[2].status, 200);

  // A new address is never fresh and sends no entity tag of the old one.
  auto moved = sync(*store, server.url("/noetag/catalog.json"));
  EXPECT_TRUE(moved.updated);
  EXPECT_EQ(moved.meta.etag, first.meta.etag) << "no ETag in the answer keeps the old one";
  EXPECT_EQ(server.requests().back().ifNoneMatch, "");
}

TEST_F(HalvornDiscoverCatalogSyncTests, FailuresLeaveBothFilesAloneAndReportInTheRecord) {
  // A good sync has to come first: it provides the files and the document that the failures below
  // must leave untouched.
  ASSERT_TRUE(sync(*store, server.url("/catalog.json")).updated);
  const auto catalogBefore = fileText(catalogFile());
  const auto metaBefore = fileText(metaFile());
  // Nothing listens on this port, so the connection itself fails. The wording of that error is not
  // fixed, which is why its case has an empty text and is checked only for having some error.
  const auto deadPort = test::freeLoopbackPort();
  struct Case {
    std::string target;
    std::string error;
  };
  const Case cases[] = {
      {server.url("/missing.json"), "HTTP 404"},
      {server.url("/fail500"), "HTTP 500"},
      {server.url("/zero.json"), "Catalog JSON exceeded size bounds"},
      {server.url("/over.json"), "Catalog JSON exceeded size bounds"},
      {"http://127.0.0.1:" + std::to_string(deadPort) + "/c.json", ""},
  };
  // One byte over the cap. The table above holds only addresses, so the file may be written after
  // it, as long as that is before the requests.
  server.write("over.json", padded(Store::maxCatalogBytes + 1));
  for (const auto& c : cases) {
    // Moving the clock for each case gives each failure a check time of its own, which shows that
    // the record is updated anew.
    clock->advance(1s);
    auto result = sync(*store, c.target, true);
    EXPECT_FALSE(result.updated) << c.target;
    EXPECT_EQ(result.document.catalogVersion, "2026.12.14");
    ASSERT_TRUE(result.meta.lastError) << c.target;
    if (!c.error.empty()) {
      EXPECT_EQ(*result.meta.lastError, c.error);
    }
    // The new check time and the error are in the returned record, while the file compared below
    // keeps its old text: a failure is held in memory only.
    EXPECT_EQ(result.meta.lastCheckedAt, formatISO8601(std::chrono::time_point_cast<std::chrono::seconds>(clock->wallNow())));
    EXPECT_EQ(result.meta.sourceURL, server.url("/catalog.json")) << "the address stays the old one";
    EXPECT_EQ(fileText(catalogFile()), catalogBefore);
    EXPECT_EQ(fileText(metaFile()), metaBefore);
  }
  // The decoder words this error itself, so the test asks only for some text.
  auto broken = sync(*store, server.url("/broken.json"), true);
  EXPECT_TRUE(broken.meta.lastError && !broken.meta.lastError->empty());

  // After a restart the stored record is back, without the failure.
  auto restarted = load(*makeStore());
  EXPECT_FALSE(restarted.meta.lastError);
  EXPECT_EQ(restarted.document.catalogVersion, "2026.12.14");
}

TEST_F(HalvornDiscoverCatalogSyncTests, ExactlyTheCapIsAcceptedAndAnEmptyDocumentChangesNothing) {
  server.write("exact.json", padded(Store::maxCatalogBytes));
  auto exact = sync(*store, server.url("/exact.json"));
  EXPECT_TRUE(exact.updated);
  // The blanks were stored too: the file holds the answer as received, not a rewritten document.
  EXPECT_EQ(std::filesystem::file_size(catalogFile()), Store::maxCatalogBytes);

  // Without this second an updated check time would look the same as an untouched one, and the
  // comparison of the records would prove nothing.
  clock->advance(1s);
  auto empty = sync(*store, server.url("/empty.json"), true);
  EXPECT_FALSE(empty.updated);
  EXPECT_EQ(empty.meta, exact.meta) << "no error and no new check time";
}

TEST_F(HalvornDiscoverCatalogSyncTests, AnAddressThatIsNoHTTPURLSendsNothing) {
  for (const std::string address : {"ftp://127.0.0.1/c.json", "not a url"}) {
    auto result = sync(*store, address, true);
    EXPECT_EQ(result.meta.lastError, "Invalid catalog URL");
    // A rejected address does not count as a check, so no time is set that could hold back a later
    // sync.
    EXPECT_FALSE(result.meta.lastCheckedAt);
    EXPECT_EQ(result.meta.origin, DiscoverCatalogOrigin::bundled);
  }
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(std::filesystem::exists(metaFile()));
}

TEST_F(HalvornDiscoverCatalogSyncTests, AFailedCheckHoldsBackSilentSyncsForFiveMinutesOnly) {
  // No catalogue has been stored, so the bundled fallback is in use, and its record takes this
  // address on the first load. That match matters: with a different address in the record the
  // second sync would not be held back.
  const auto dead = "http://127.0.0.1:" + std::to_string(test::freeLoopbackPort()) + "/c.json";
  EXPECT_TRUE(sync(*store, dead).meta.lastError);
  // The fallback's period is four hours; a failed check counts for 300 s.
  clock->advance(299s);
  auto held = sync(*store, dead);
  // A dead port keeps no request log, so the unchanged check time is the sign that nothing was
  // tried.
  EXPECT_EQ(held.meta.lastCheckedAt, "2026-12-14T00:00:00Z");
  clock->advance(1s);
  auto retried = sync(*store, dead);
  EXPECT_EQ(retried.meta.lastCheckedAt, "2026-12-14T00:05:00Z");
}

TEST_F(HalvornDiscoverCatalogSyncTests, AFailedCatalogueWriteKeepsTheRecordFileButReturnsTheDocument) {
  createDirectories(catalogFile());  // a folder where the file should go
  auto result = sync(*store, server.url("/catalog.json"));
  EXPECT_TRUE(result.updated);
  // The same store answers from memory here; the disk holds no catalogue that a new store could
  // load.
  EXPECT_EQ(load(*store).document.catalogVersion, "2026.12.14");
  EXPECT_FALSE(std::filesystem::exists(metaFile())) << "no record without its catalogue";
}

}  // namespace
}  // namespace zarn
