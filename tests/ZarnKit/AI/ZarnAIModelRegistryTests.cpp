/*
 * Runs the model registry against real local servers: nginx for catalogue documents, a Python
 * helper for stalls and local model servers, and closed ports for refused connections. A test
 * seeds a cache folder or a served file, builds a registry on it, awaits loadCurrent, syncIfNeeded
 * or discoverLocalModels, then compares the returned document and record with the files on disk
 * and the requests the server logged. The fixture's manual clock decides when a cached catalogue
 * counts as stale, so no test waits for time to pass. Registries made by one test share that clock
 * and, unless given a folder, one cache directory.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "ZarnKit/AI/ZarnAIModelRegistry.h"
#include "ZarnKit/Foundation/Dates.h"
#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Foundation/UserDefaults.h"
#include "ZarnKit/Runtime/Clock.h"
#include "tests/ZarnKit/AI/AITestSupport.h"
#include "tests/support/NetworkServers.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::aiDocumentJSON;
using test::aiModelJSON;
using test::readWholeFile;
using test::writeWholeFile;

// A port nothing listens on: every request to it is refused at once.
std::string refusedURL(const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(test::freeLoopbackPort()) + path;
}

// Names are sorted because directory_iterator promises no order and callers compare the result
// with a fixed list. A folder that does not exist gives an empty list instead of the exception the
// iterator would throw.
std::vector<std::string> filesIn(const fs::path& folder) {
  std::vector<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// nginx serving catalogue documents with its own ETags and 304s; its access log holds
// each request's target, its If-None-Match and the status.
class CatalogNginx {
 public:
  // One access log line split at its tabs. ifNoneMatch is empty when the request carried no such
  // header, and otherwise keeps the tag's own quotes.
  struct Logged {
    std::string target;
    std::string ifNoneMatch;
    int status = 0;
  };

  // The folders are made before the server that has them as its root is started.
  CatalogNginx() {
    fs::create_directories(root());
    fs::create_directories(root() / "noetag");
    // The log is tab-separated so that requests() can split it. With escape=none nginx writes the
    // quotes of an ETag as they are and an absent header as nothing, where its default escaping
    // would give \x22 and a hyphen. The two locations add an answer without an ETag and a plain
    // 500.
    server_ = std::make_unique<test::NginxServer>(
        root(),
        "access_log " + (dir_.path() / "access.log").string() + " zarnai;\n"
        "default_type application/json;\n"
        "location /noetag/ { etag off; }\n"
        "location /fail500 { return 500; }\n",
        "log_format zarnai escape=none '$request_uri\\t$http_if_none_match\\t$status';\n");
  }
  [[nodiscard]] std::string url(const std::string& target) const { return server_->baseURL() + target; }
  [[nodiscard]] fs::path root() const { return dir_.path() / "root"; }
  void write(const std::string& name, const std::string& bytes) const { writeWholeFile(root() / name, bytes); }
  // The requests served since the last call.
  [[nodiscard]] std::vector<Logged> requests() const {
    std::vector<Logged> out;
    // A new marker number goes out with each call, so the log can be read up to a known point
    // instead of while earlier requests are still being written.
    auto lines = test::accessLogThroughMarker(dir_.path() / "access.log", server_->baseURL(), ++markers_);
    // Drops the lines earlier calls have already returned; min keeps the erase within a log
    // shorter than expected. With seen_ at 3 and 5 lines in the log, 3 are erased, 2 remain and
    // seen_ becomes 5.
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min(seen_, lines.size())));
    seen_ += lines.size();
    for (const auto& line : lines) {
      auto tab1 = line.find('\t');
      // When the first tab is missing, tab1 + 1 wraps to 0, so this search is still valid and also
      // finds nothing. Lines without both tabs are then skipped.
      auto tab2 = line.find('\t', tab1 + 1);
      if (tab1 == std::string::npos || tab2 == std::string::npos) continue;
      out.push_back({line.substr(0, tab1), line.substr(tab1 + 1, tab2 - tab1 - 1), std::atoi(line.c_str() + tab2 + 1)});
    }
    return out;
  }

 private:
  // Declared before server_ and so destroyed after it: nginx is gone before its root and log
  // folder are removed.
  test::TempDir dir_;
  std::unique_ptr<test::NginxServer> server_;
  // Mutable, like seen_, because requests() is const for its callers yet has to remember how far
  // it has read.
  mutable int markers_ = 0;
  mutable std::size_t seen_ = 0;
};

// Fixture with a throwaway home, a cache path inside it and a clock that moves only when a test
// sets it. The cache folder is not created here, which lets a test check that nothing was written.
class ZarnAIModelRegistryTest : public ::testing::Test {
 protected:
  // Each call builds a separate instance, so calling it twice with the same folder imitates a
  // restart that has only the files to go by. Without a URL the registry has to resolve one itself
  // from the environment or the user defaults.
  std::shared_ptr<ZarnAIModelRegistry> registry(std::optional<std::string> url, std::optional<fs::path> dir = {}) {
    return std::make_shared<ZarnAIModelRegistry>(test::sharedTestContext().get_executor(), dir.value_or(cache()),
                                                 std::move(url), nullptr, clock_);
  }
  [[nodiscard]] fs::path cache() const { return home_.path() / "cache" / "AI"; }
  // Models are named m0, m1 and so on. A count of 0 gives a document that decodes but has no
  // models, which the registry treats as unusable.
  static std::string document(const std::string& version, int models = 1) {
    std::vector<Json> list;
    for (int i = 0; i < models; ++i) list.push_back(aiModelJSON("m" + std::to_string(i)));
    return aiDocumentJSON(list, {}, version).dump(2);
  }
  // Cut to whole seconds, the precision at which the registry records its check and sync times.
  [[nodiscard]] std::string nowText() const {
    return formatISO8601(std::chrono::time_point_cast<std::chrono::seconds>(clock_->wallNow()));
  }

  test::TempHome home_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
};

TEST_F(ZarnAIModelRegistryTest, WithoutCacheOrNetworkItServesTheBuiltInCatalogueAndWritesNothing) {
  const auto url = refusedURL("/api/v1/ai/models.json");
  auto r = registry(url);
  auto current = test::runAwaitable(r->loadCurrent());
  EXPECT_EQ(current.document, ZarnAIModelRegistry::loadBundledFallback());
  // Fields not named here must hold their defaults, so this also checks that the built-in
  // catalogue carries no ETag and no sync or check time.
  EXPECT_EQ(current.meta, (ZarnAIModelSyncMeta{.sourceUrl = url,
                                               .catalogVersion = current.document.catalogVersion,
                                               .origin = ZarnAICatalogOrigin::bundled}));
  // The refused connection is not reported as an error: the caller gets the same document and
  // record as before, with updated false.
  auto synced = test::runAwaitable(r->syncIfNeeded(false));
  EXPECT_FALSE(synced.updated);
  EXPECT_EQ(synced.meta, current.meta);
  // Neither the load nor the failed sync may create the folder, let alone a file in it.
  EXPECT_FALSE(fs::exists(cache()));
  EXPECT_EQ(r->modelsFileURL(), cache() / "models.json");
  EXPECT_EQ(ZarnAIModelRegistry::defaultCacheDirectory(), home_.path() / ".local/share/Halvorn/AI");
}

// The record only counts together with a usable document. Models without a readable record are
// kept under the origin localCache, while a document that is empty or does not decode sends the
// registry back to the bundled one, even with a good record beside it.
TEST_F(ZarnAIModelRegistryTest, LoadingTakesTheCacheOnlyWithModelsAndRebuildsAMissingRecord) {
  struct Case {
    const char* what;
    std::optional<std::string> models;
    std::optional<std::string> meta;
    ZarnAICatalogOrigin origin;
    std::optional<std::string> etag;
  };
  // The source differs from the URL the registry is given below, to show that a stored record is
  // taken as it stands and not rewritten on load.
  const std::string stored = R"({"etag":"\"e7\"","origin":"remote","sourceUrl":"http://elsewhere/models.json"})";
  const Case cases[] = {
      {"cache and record", document("cached"), stored, ZarnAICatalogOrigin::remote, "\"e7\""},
      {"cache without record", document("cached"), std::nullopt, ZarnAICatalogOrigin::localCache, std::nullopt},
      {"cache with a broken record", document("cached"), "{\"origin\":\"remote\"}", ZarnAICatalogOrigin::localCache,
       std::nullopt},
      {"cache without models", document("cached", 0), stored, ZarnAICatalogOrigin::bundled, std::nullopt},
      {"cache that does not decode", "{\"models\":[]", stored, ZarnAICatalogOrigin::bundled, std::nullopt},
  };
  const auto url = refusedURL("/models.json");
  for (const auto& c : cases) {
    // A folder per case, so that no file of one case is seen by the next.
    test::TempDir dir;
    if (c.models) writeWholeFile(dir / "models.json", *c.models);
    if (c.meta) writeWholeFile(dir / "sync-meta.json", *c.meta);
    auto current = test::runAwaitable(registry(url, dir.path())->loadCurrent());
    EXPECT_EQ(current.meta.origin, c.origin) << c.what;
    EXPECT_EQ(current.meta.etag, c.etag) << c.what;
    // The rebuilt record takes its source from the registry's own URL and its version from the
    // cached document. It has no ETag and no times, since nothing tells when the file was fetched.
    if (c.origin == ZarnAICatalogOrigin::localCache) {
      EXPECT_EQ(current.meta, (ZarnAIModelSyncMeta{.sourceUrl = url, .catalogVersion = "cached",
                                                   .origin = ZarnAICatalogOrigin::localCache}));
    }
    if (c.origin == ZarnAICatalogOrigin::remote) {
      EXPECT_EQ(current.meta.sourceUrl, "http://elsewhere/models.json");
    }
    // Loading never touches the files.
    if (c.models) {
      EXPECT_EQ(readWholeFile(dir / "models.json"), *c.models) << c.what;
    }
  }
}

// Follows one registry through a first download, two quiet periods, a 304 and a forced download.
// The order matters: each step starts from the clock, the record and the drained request log the
// step before it left.
TEST_F(ZarnAIModelRegistryTest, SyncsWithEntityTagsAndTheFreshnessFloor) {
  CatalogNginx nginx;
  const auto body = document("v1");
  nginx.write("models.json", body);
  auto r = registry(nginx.url("/models.json"));

  auto first = test::runAwaitable(r->syncIfNeeded(false));
  ASSERT_TRUE(first.updated);
  EXPECT_EQ(first.document.catalogVersion, "v1");
  EXPECT_EQ(readWholeFile(r->modelsFileURL()), body);  // byte for byte as received
  auto requests = nginx.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].ifNoneMatch, "");
  // A missing ETag turns into an empty string, which the next line rejects; later steps need a
  // real tag to compare with.
  const auto etag = first.meta.etag.value_or("");
  EXPECT_FALSE(etag.empty());
  const auto firstCheck = nowText();
  EXPECT_EQ(first.meta, (ZarnAIModelSyncMeta{.etag = etag, .lastSyncedAt = firstCheck, .lastCheckedAt = firstCheck,
                                             .sourceUrl = nginx.url("/models.json"), .catalogVersion = "v1",
                                             .origin = ZarnAICatalogOrigin::remote}));
  // The file on disk must be exactly the encoded record, with its keys in alphabetical order and
  // its times in UTC, marked by a closing Z.
  const std::string metaText = readWholeFile(r->metaFileURL());
  EXPECT_EQ(metaText, first.meta.encode());
  EXPECT_LT(metaText.find("\"catalogVersion\""), metaText.find("\"etag\""));
  EXPECT_LT(metaText.find("\"lastSyncedAt\""), metaText.find("\"origin\""));
  EXPECT_NE(metaText.find("Z\""), std::string::npos);

  // ttlSeconds is 60, but nothing is asked within 300 s.
  clock_->setWall(clock_->wallNow() + 100s);
  auto fresh = test::runAwaitable(r->syncIfNeeded(false));
  EXPECT_FALSE(fresh.updated);
  // Now 100 + 199 = 299 s after the first check, one second short of the floor.
  clock_->setWall(clock_->wallNow() + 199s);
  EXPECT_FALSE(test::runAwaitable(r->syncIfNeeded(false)).updated);
  // Covers both syncs above, as the log was last read before them.
  EXPECT_TRUE(nginx.requests().empty());

  clock_->setWall(clock_->wallNow() + 1s);  // exactly 300 s: stale
  auto revalidated = test::runAwaitable(r->syncIfNeeded(false));
  EXPECT_FALSE(revalidated.updated);
  requests = nginx.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].ifNoneMatch, etag);
  EXPECT_EQ(requests[0].status, 304);
  // A 304 moves only lastCheckedAt. lastSyncedAt, the ETag and the version still describe the
  // download the cached bytes came from.
  auto expected = first.meta;
  expected.lastCheckedAt = nowText();
  EXPECT_EQ(revalidated.meta, expected);
  EXPECT_EQ(revalidated.document, first.document);
  EXPECT_EQ(ZarnAIModelSyncMeta::decode(readWholeFile(r->metaFileURL())), expected);
  EXPECT_EQ(readWholeFile(r->modelsFileURL()), body);

  // Forced: no If-None-Match, so the whole document again.
  nginx.write("models.json", document("v2", 2));
  // The clock has not moved since the last check, so an unforced sync would not ask at all. Force
  // skips both the freshness check and the tag.
  auto forced = test::runAwaitable(r->syncIfNeeded(true));
  EXPECT_TRUE(forced.updated);
  EXPECT_EQ(forced.document.models.size(), 2u);
  requests = nginx.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].ifNoneMatch, "");
  EXPECT_EQ(requests[0].status, 200);

  // Another instance reads what this one left.
  auto reloaded = test::runAwaitable(registry(std::nullopt)->loadCurrent());
  EXPECT_EQ(reloaded.document, forced.document);
  EXPECT_EQ(reloaded.meta, forced.meta);
  // An exact list, so a temporary file left behind by a write would show up here.
  EXPECT_EQ(filesIn(cache()), (std::vector<std::string>{"models.json", "sync-meta.json"}));
}

// Whatever goes wrong with a source, the good document, its record and both files must stay as
// they were. The check time stays too, so a failure does not make the old catalogue count as
// fresh.
TEST_F(ZarnAIModelRegistryTest, FailedAnswersChangeNothingAndAreRetriedAtOnce) {
  CatalogNginx nginx;
  test::AIServers python;
  nginx.write("good.json", document("good"));
  nginx.write("garbage.json", "<html>maintenance</html>");
  nginx.write("nomodels.json", document("empty", 0));
  // Only the second of two models lacks its tags. The whole document must be refused; keeping just
  // the valid model would change the result compared below.
  nginx.write("broken.json", [] {
    Json doc = aiDocumentJSON({aiModelJSON("a"), aiModelJSON("b")});
    doc["models"][1].erase("tags");
    return doc.dump();
  }());
  writeWholeFile(python.workdir() / "catalog.json", document("late"));

  struct Case {
    const char* what;
    std::string url;
  };
  const Case cases[] = {
      {"garbage", nginx.url("/garbage.json")},
      {"no models", nginx.url("/nomodels.json")},
      {"one broken model", nginx.url("/broken.json")},
      {"status 500", nginx.url("/fail500")},
      {"not found", nginx.url("/missing.json")},
      {"not a URL", "::not a url"},
      {"another scheme", "ftp://127.0.0.1/models.json"},
      {"a 9-s stall", python.base("stall") + "/models.json"},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    // Fills the folder from the working source first, forced so that the network is asked in any
    // case. The registry under test then starts from these files.
    auto good = test::runAwaitable(registry(nginx.url("/good.json"), dir.path())->syncIfNeeded(true));
    ASSERT_TRUE(good.updated) << c.what;
    const auto modelsBefore = readWholeFile(dir / "models.json");
    const auto metaBefore = readWholeFile(dir / "sync-meta.json");
    (void)nginx.requests();  // only those of the broken source count below

    // A second instance on the same folder, so the good document it returns has come from disk.
    auto r = registry(c.url, dir.path());
    // The stall is tried once and the others twice; the count of 2 below relies on this.
    for (int attempt = 0; attempt < (std::string(c.what) == "a 9-s stall" ? 1 : 2); ++attempt) {
      // An hour is well past the 300 s floor, so the unforced sync has to go to the network.
      clock_->setWall(clock_->wallNow() + 1h);
      auto result = test::runAwaitable(r->syncIfNeeded(false));
      EXPECT_FALSE(result.updated) << c.what;
      EXPECT_EQ(result.document, good.document) << c.what;
      EXPECT_EQ(result.meta, good.meta) << c.what;
    }
    EXPECT_EQ(readWholeFile(dir / "models.json"), modelsBefore) << c.what;
    EXPECT_EQ(readWholeFile(dir / "sync-meta.json"), metaBefore) << c.what;
    EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"models.json", "sync-meta.json"})) << c.what;
    // Only sources on nginx can be counted in its log. The malformed URL, the ftp address and the
    // stalling server never match this prefix.
    if (c.url.starts_with(nginx.url("/"))) {
      EXPECT_EQ(nginx.requests().size(), 2u) << c.what << ": no back-off after a failure";
    }
  }
}

TEST_F(ZarnAIModelRegistryTest, EntityTagRulesOfA200Answer) {
  CatalogNginx nginx;
  nginx.write("noetag/models.json", document("plain"));
  // Both files are written by hand to give the registry an old tag. The record's source is not the
  // URL asked below, yet the tag is still sent.
  writeWholeFile(cache() / "sync-meta.json",
                 R"({"etag":"\"old\"","origin":"remote","sourceUrl":"x","lastCheckedAt":"2020-01-01T00:00:00.5Z"})");
  writeWholeFile(cache() / "models.json", document("old"));
  auto r = registry(nginx.url("/noetag/models.json"));
  // A check time with fractional seconds does not parse: stale, so asked at once.
  auto result = test::runAwaitable(r->syncIfNeeded(false));
  ASSERT_TRUE(result.updated);
  EXPECT_EQ(result.meta.etag, "\"old\"");  // no ETag header: the previous one stays
  auto requests = nginx.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].ifNoneMatch, "\"old\"");
  // With etag off nginx has nothing to compare the sent tag with, so it answers with the whole
  // document and not a 304.
  EXPECT_EQ(requests[0].status, 200);
}

// A successful download counts as an update even when it cannot be stored: the instance goes on
// serving it from memory.
TEST_F(ZarnAIModelRegistryTest, AFailedCacheWriteKeepsMemoryAndLeavesNoTemporaryFile) {
  CatalogNginx nginx;
  nginx.write("models.json", document("new"));
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> prepare;
  };
  // Each prepare step blocks the write at a different point. Folders in place of the two files
  // cannot be replaced by a file, and a plain file where the cache folder belongs means the folder
  // cannot be created.
  std::vector<Case> cases = {
      {"targets are folders",
       [](const fs::path& dir) {
         fs::create_directories(dir / "models.json" / "x");
         fs::create_directories(dir / "sync-meta.json" / "x");
       }},
      {"the cache folder is a file", [](const fs::path& dir) { writeWholeFile(dir, "not a folder"); }},
  };
  // Root ignores the permission bits, so for it mode 0555 would not stop the write and the case
  // would prove nothing.
  if (::geteuid() != 0) {
    cases.push_back({"read-only folder", [](const fs::path& dir) {
                       fs::create_directories(dir);
                       ::chmod(dir.c_str(), 0555);
                     }});
  }
  for (const auto& c : cases) {
    test::TempDir parent;
    const auto dir = parent / "AI";
    c.prepare(dir);
    auto r = registry(nginx.url("/models.json"), dir);
    auto result = test::runAwaitable(r->syncIfNeeded(false));
    EXPECT_TRUE(result.updated) << c.what;
    EXPECT_EQ(result.document.catalogVersion, "new") << c.what;
    // The disk holds no usable document in these cases, so the version "new" can only come from
    // memory.
    EXPECT_EQ(test::runAwaitable(r->loadCurrent()).document.catalogVersion, "new") << c.what;
    // In one case dir is a plain file, on which filesIn would throw. For real folders the write
    // permission is also put back before TempDir cleans up.
    if (fs::is_directory(dir)) {
      for (const auto& name : filesIn(dir)) EXPECT_FALSE(name.ends_with(".tmp")) << c.what << ": " << name;
      ::chmod(dir.c_str(), 0755);
    }
  }
}

// The order is override, environment variable, stored default, built-in URL. Each value is trimmed
// first and one that is blank is passed over: in the first case the override " \n" is skipped and
// the environment's URL wins without its spaces and newline.
TEST_F(ZarnAIModelRegistryTest, CatalogueURLResolvesFromTheFirstNonBlankSource) {
  struct Case {
    std::optional<std::string> override;
    std::optional<std::string> env;
    std::optional<std::string> stored;
    std::string expected;
  };
  const Case cases[] = {
      {" \n", "  http://env/models.json\n", "http://defaults", "http://env/models.json"},
      {"\thttp://override/ ", "http://env", "http://defaults", "http://override/"},
      {std::nullopt, " ", " http://defaults/m.json ", "http://defaults/m.json"},
      {std::nullopt, std::nullopt, "   ", std::string(ZarnAIModelRegistry::defaultCatalogURL)},
      {std::nullopt, std::nullopt, std::nullopt, std::string(ZarnAIModelRegistry::defaultCatalogURL)},
  };
  for (const auto& c : cases) {
    test::ScopedEnv env(ZarnAIModelRegistry::urlEnvironmentVariable, c.env);
    auto defaults = ZarnUserDefaults::standard();
    if (c.stored) {
      defaults.set(ZarnAIModelRegistry::catalogURLDefaultsKey, *c.stored);
    } else {
      // The defaults outlive a single case, so a value set by an earlier one has to be removed to
      // test its absence.
      defaults.remove(ZarnAIModelRegistry::catalogURLDefaultsKey);
    }
    EXPECT_EQ(ZarnAIModelRegistry::resolvedCatalogURL(c.override), c.expected);
  }
  // A stored value that is not a string counts as no setting.
  ZarnUserDefaults::standard().set(ZarnAIModelRegistry::catalogURLDefaultsKey, 42);
  EXPECT_EQ(ZarnAIModelRegistry::resolvedCatalogURL(std::nullopt), ZarnAIModelRegistry::defaultCatalogURL);
}

TEST_F(ZarnAIModelRegistryTest, ANewURLSettingWaitsForStalenessButAForcedSyncUsesIt) {
  CatalogNginx nginx;
  nginx.write("a.json", document("a"));
  nginx.write("b.json", document("b"));
  // The environment variable outranks the stored default, so it has to be out of the way for the
  // setting to take effect.
  test::ScopedEnv env(ZarnAIModelRegistry::urlEnvironmentVariable, std::nullopt);
  ZarnUserDefaults::standard().set(ZarnAIModelRegistry::catalogURLDefaultsKey, nginx.url("/a.json"));
  auto r = registry(std::nullopt);
  ASSERT_EQ(test::runAwaitable(r->syncIfNeeded(false)).document.catalogVersion, "a");
  ZarnUserDefaults::standard().set(ZarnAIModelRegistry::catalogURLDefaultsKey, nginx.url("/b.json"));
  // The clock stands still, so the catalogue from a.json is still fresh and the new address is not
  // even asked.
  EXPECT_EQ(test::runAwaitable(r->syncIfNeeded(false)).document.catalogVersion, "a");
  // The same instance picks up b.json, which shows that the URL is resolved again at the sync and
  // not fixed at construction.
  auto forced = test::runAwaitable(r->syncIfNeeded(true));
  EXPECT_EQ(forced.document.catalogVersion, "b");
  EXPECT_EQ(forced.meta.sourceUrl, nginx.url("/b.json"));
}

// Seeds the cache with three catalogue models that the servers' answers can match by id or by
// alias, and starts the Python helper that plays Ollama and LM Studio.
class LocalDiscovery : public ZarnAIModelRegistryTest {
 protected:
  LocalDiscovery() {
    Json llama = aiModelJSON("ollama/llama3.2", "ollama", {"llama3.2:latest"});
    llama["displayName"] = "Llama 3.2";
    // The id has nothing in common with the name the server reports, so only the alias "qwen2.5"
    // can lead to this entry.
    Json qwen = aiModelJSON("qwen-7b", "ollama", {"qwen2.5"});
    qwen["displayName"] = "Qwen 2.5";
    Json lms = aiModelJSON("lmstudio/phi-4", "lmstudio");
    lms["displayName"] = "Phi 4";
    writeWholeFile(cache() / "models.json", aiDocumentJSON({llama, qwen, lms}).dump());
  }
  std::vector<std::string> ids(const std::string& ollama, const std::string& lmStudio) {
    std::vector<std::string> out;
    // The catalogue URL is a closed port, so any match has to come from the cached file written by
    // the constructor.
    for (const auto& model : test::runAwaitable(registry(refusedURL("/m"))->discoverLocalModels(ollama, lmStudio))) {
      out.push_back(model.id);
    }
    return out;
  }
  test::AIServers servers_;
};

TEST_F(LocalDiscovery, ReadsEachServerAndMatchesTheCatalogue) {
  auto found = test::runAwaitable(
      registry(refusedURL("/m"))->discoverLocalModels(servers_.base("both") + "/", servers_.base("both") + "/v1//"));
  // Three from Ollama and then two from LM Studio, each group in the order tested below. ASSERT
  // stops here on a shorter list, before the indexing.
  ASSERT_EQ(found.size(), 5u);
  EXPECT_EQ(found[0].id, "ollama/llama3.2:latest");
  EXPECT_EQ(found[0].providerId, "ollama");
  EXPECT_EQ(found[0].apiModelId, "llama3.2:latest");
  EXPECT_EQ(found[0].displayName, "Llama 3.2");
  EXPECT_EQ(found[0].sizeBytes, 2019393189);
  ASSERT_TRUE(found[0].catalogMatch);
  EXPECT_EQ(found[0].catalogMatch->id, "ollama/llama3.2");
  EXPECT_EQ(found[1].id, "ollama/mystery:1b");
  // Without a catalogue match the display name is the server's own model name with the server
  // added in brackets.
  EXPECT_EQ(found[1].displayName, "mystery:1b (Ollama)");
  EXPECT_EQ(found[1].sizeBytes, std::nullopt);
  EXPECT_EQ(found[1].catalogMatch, std::nullopt);
  EXPECT_EQ(found[2].displayName, "Qwen 2.5");  // matched by its bare name, an alias
  EXPECT_EQ(found[3].id, "lmstudio/qwen2.5-7b-instruct");
  EXPECT_EQ(found[3].displayName, "qwen2.5-7b-instruct (LM Studio)");
  EXPECT_EQ(found[4].id, "lmstudio/phi-4");
  EXPECT_EQ(found[4].displayName, "Phi 4");
  EXPECT_EQ(found[4].providerId, "lmstudio");
  std::vector<std::string> paths;
  for (const auto& request : servers_.requests()) paths.push_back(request["path"]);
  // Exactly one request per server; the catalogue is not fetched during discovery.
  EXPECT_EQ(paths, (std::vector<std::string>{"/both/api/tags", "/both/v1/models"}));
}

// The two servers are judged separately: one that fails adds nothing and does not disturb the
// other's models. Within one answer it is all or nothing, so a single element that is not an
// object discards the whole list.
TEST_F(LocalDiscovery, AnAbsentSlowOrMisshapenServerAddsNothing) {
  const auto none = refusedURL("");
  struct Case {
    const char* what;
    std::string ollama, lmStudio;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"Ollama alone", servers_.base("ollama"), none, {"ollama/llama3.2:latest", "ollama/mystery:1b", "ollama/qwen2.5"}},
      {"LM Studio alone", none, servers_.base("lmstudio") + "/v1", {"lmstudio/qwen2.5-7b-instruct", "lmstudio/phi-4"}},
      {"neither", none, refusedURL("/v1"), {}},
      {"a non-object element", servers_.base("ollama-mixed"), servers_.base("lmstudio-mixed") + "/v1", {}},
      {"answers over 1 MiB", servers_.base("huge"), servers_.base("huge") + "/v1", {}},
      {"slower than 1.4 s", servers_.base("slow"), servers_.base("lmstudio") + "/v1",
       {"lmstudio/qwen2.5-7b-instruct", "lmstudio/phi-4"}},
      {"not URLs", "::", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(c.ollama, c.lmStudio), c.expected) << c.what;
}

}  // namespace
}  // namespace zarn
