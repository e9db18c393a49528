/*
 * Supplies the model catalogue from memory, the cache files, the endpoint or the built-in text,
 * and finds models on local servers. The first load reads the disk and fills the in-memory
 * document and record, which later calls share. A sync starts from that pair and replaces it after
 * a good answer; discovery uses it to recognise the models it finds. State is touched on the
 * actor's strand while file work goes to the blocking pool, so state must be looked at again after
 * an await. Failures to read, fetch or write are absorbed, and callers get the best catalogue at
 * hand.
 */
#include "ZarnKit/AI/ZarnAIModelRegistry.h"

#include <chrono>
#include <cmath>
#include <limits>

#include "ZarnKit/Foundation/AtomicFile.h"
#include "ZarnKit/Foundation/Crypto.h"
#include "ZarnKit/Foundation/Dates.h"
#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Foundation/Paths.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Foundation/UserDefaults.h"
#include "ZarnKit/Net/HTTPClient.h"
#include "ZarnKit/Runtime/BlockingPool.h"

namespace zarn {
namespace {

// Only a document with models is taken from the cache or the endpoint.
std::optional<ZarnAIModelCatalogDocument> usableDocument(std::string_view text) {
  try {
    auto document = ZarnAIModelCatalogDocument::decode(text);
    // Without this an endpoint answering with a well-formed but empty list would replace a working
    // catalogue.
    if (document.models.empty()) return std::nullopt;
    return document;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// A read that throws counts as no file, so the caller moves on to its next source.
std::optional<std::string> readCacheFile(const std::filesystem::path& path) {
  try {
    return readFileIfExists(path, ZarnAIModelRegistry::maxCatalogBytes);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Lets callers append a path that begins with a slash without doubling it: "host/v1//" becomes
// "host/v1", and with "/models" gives "host/v1/models".
std::string trimmedSlashes(std::string_view text) {
  while (!text.empty() && text.front() == '/') text.remove_prefix(1);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

// The JSON object a local server answered with, or nothing for any other answer.
Task<std::optional<Json>> probe(std::string url, std::shared_ptr<HTTPSession> session) {
  HTTPRequest request;
  request.url = std::move(url);
  // The total limit is needed beside the idle one: a server sending a few bytes at a time would
  // keep resetting the idle limit and hold up discovery.
  request.idleTimeoutSeconds = ZarnAIModelRegistry::probeTimeoutSeconds;
  request.totalTimeoutSeconds = ZarnAIModelRegistry::probeTimeoutSeconds;
  request.maxBodyBytes = ZarnAIModelRegistry::maxProbeBytes;
  request.wantsBody = [](long status) { return isSuccessStatus(status); };
  HTTPResponse response;
  try {
    response = co_await HTTPClient::send(std::move(request), sessionTransport(std::move(session)));
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
  if (!isSuccessStatus(response.statusCode)) co_return std::nullopt;
  try {
    auto json = parseJSON(asChars(response.body));
    // Valid JSON of another kind, such as an array or a bare string, falls through to the empty
    // result below, as does text that does not parse.
    if (json.is_object()) co_return json;
  } catch (const std::exception&) {
  }
  co_return std::nullopt;
}

// The objects of `object[key]`, or nothing unless it is an array of objects only.
const Json* objectArray(const Json& object, const char* key) {
  // The pointer returned leads into `object`, so it is good only while the caller keeps that value
  // alive and unchanged. One element of another type voids the whole list instead of being
  // skipped.
  auto it = object.find(key);
  if (it == object.end() || !it->is_array()) return nullptr;
  for (const auto& element : *it) {
    if (!element.is_object()) return nullptr;
  }
  return &*it;
}

std::optional<std::string> nonEmptyString(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::int64_t> sizeInBytes(const Json& object) {
  auto it = object.find("size");
  if (it == object.end()) return std::nullopt;
  // The parser stores non-negative integers as unsigned, and `is_number_integer` is true for those
  // too, hence the second test. This branch therefore takes negative integers from parsed text; an
  // ordinary size goes through the double below.
  if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<std::int64_t>();
  if (it->is_number()) {
    double value = it->get<double>();
    // The limits lie just inside the 64-bit range, about 9.22e18, because casting a double outside
    // it is undefined. A size of 4000000000 comes back exactly, 12.9 becomes 12, and 9.3e18 gives
    // nothing. Integers above 2^53 may be rounded on the way.
    if (std::isfinite(value) && value >= -9.2e18 && value <= 9.2e18) return static_cast<std::int64_t>(value);
  }
  return std::nullopt;
}

std::optional<ZarnAIModelSpec> match(const ZarnAIModelCatalogDocument& document, const std::string& prefix,
                                     const std::string& name) {
  // The prefixed name goes first so that a server's own entry wins: "llama3" from Ollama is tried
  // as "ollama/llama3". The bare name may then match an API name or alias of a model from another
  // provider.
  if (auto found = document.model(prefix + name)) return found;
  return document.model(name);
}

}  // namespace

std::shared_ptr<ZarnAIModelRegistry> ZarnAIModelRegistry::shared() {
  static const auto instance =
      std::make_shared<ZarnAIModelRegistry>(blockingPool().get_executor(), std::nullopt, std::nullopt);
  return instance;
}

// Without a clock the system one is wrapped in a shared_ptr whose deleter does nothing, since that
// object is not owned here.
ZarnAIModelRegistry::ZarnAIModelRegistry(Executor executor, std::optional<std::filesystem::path> cacheDirectory,
                                         std::optional<std::string> remoteURLOverride,
                                         std::shared_ptr<HTTPSession> session,
                                         std::shared_ptr<const TimeSource> clock)
    : Actor(std::move(executor)),
      cacheDirectory_(cacheDirectory ? std::move(*cacheDirectory) : defaultCacheDirectory()),
      remoteURLOverride_(std::move(remoteURLOverride)),
      session_(std::move(session)),
      clock_(clock ? std::move(clock)
                   : std::shared_ptr<const TimeSource>(&systemTimeSource(), [](const TimeSource*) {})) {}

std::filesystem::path ZarnAIModelRegistry::defaultCacheDirectory() { return paths::suiteDataDirectory() / "AI"; }

// Tries the override, the environment variable, the stored setting and the built-in URL, in that
// order. A blank value counts as unset: an override of two spaces is trimmed to nothing and the
// environment is asked next. It is worked out anew on each call, so a changed setting is picked up
// by the next sync.
std::string ZarnAIModelRegistry::resolvedCatalogURL(const std::optional<std::string>& override) {
  auto pick = [](std::string_view candidate) { return trimWhitespaceAndNewlines(candidate); };
  if (override) {
    if (auto url = pick(*override); !url.empty()) return url;
  }
  if (const char* env = std::getenv(urlEnvironmentVariable)) {
    if (auto url = pick(env); !url.empty()) return url;
  }
  try {
    if (auto stored = ZarnUserDefaults::standard().string(catalogURLDefaultsKey)) {
      if (auto url = pick(*stored); !url.empty()) return url;
    }
  } catch (const std::exception&) {
    // An unreadable defaults file counts as no setting.
  }
  return std::string(defaultCatalogURL);
}

ZarnAIModelCatalogDocument ZarnAIModelRegistry::loadBundledFallback() {
  try {
    return ZarnAIModelCatalogDocument::decode(bundledCatalogText());
  } catch (const std::exception&) {
    // Reached when the built-in text does not decode. The result has no models, so callers must
    // cope with an empty list.
    ZarnAIModelCatalogDocument lastResort;
    lastResort.schemaVersion = 1;
    lastResort.catalogVersion = "fallback";
    // This function is static and cannot reach the injected `clock_`, so it takes the system time.
    lastResort.updatedAt = formatISO8601(std::chrono::time_point_cast<std::chrono::seconds>(
        std::chrono::system_clock::now()));
    // Six hours.
    lastResort.ttlSeconds = 21600;
    lastResort.source = std::string(defaultCatalogURL);
    return lastResort;
  }
}

// Leaves the in-memory state alone, so it can run on the blocking pool while the strand serves
// other calls.
ZarnAIModelRegistry::Current ZarnAIModelRegistry::readFromDisk() const {
  std::optional<ZarnAIModelSyncMeta> meta;
  if (auto text = readCacheFile(metaFileURL())) {
    try {
      meta = ZarnAIModelSyncMeta::decode(*text);
    } catch (const std::exception&) {
    }
  }
  std::optional<ZarnAIModelCatalogDocument> cached;
  if (auto text = readCacheFile(modelsFileURL())) cached = usableDocument(*text);
  if (cached) {
    // The models are still good when their record is lost. The new record has no ETag and no check
    // time, so the next sync asks the endpoint and gets a full answer.
    if (!meta) {
      meta = ZarnAIModelSyncMeta{.sourceUrl = resolvedCatalogURL(remoteURLOverride_),
                                 .catalogVersion = cached->catalogVersion,
                                 .origin = ZarnAICatalogOrigin::localCache};
    }
    return {std::move(*cached), std::move(*meta)};
  }
  // A record read above is dropped here on purpose. Its ETag belongs to a document that is gone;
  // sending it could bring a 304, which would leave the built-in catalogue in place.
  auto fallback = loadBundledFallback();
  ZarnAIModelSyncMeta fallbackMeta{.sourceUrl = resolvedCatalogURL(remoteURLOverride_),
                                   .catalogVersion = fallback.catalogVersion,
                                   .origin = ZarnAICatalogOrigin::bundled};
  return {std::move(fallback), std::move(fallbackMeta)};
}

void ZarnAIModelRegistry::persistAtomic(std::string_view data, const std::filesystem::path& target) const {
  try {
    createDirectories(cacheDirectory_);
    // The unique part keeps two writers of the same target, even in different processes, from
    // sharing a temporary file.
    auto temporary = "." + target.filename().string() + "." + makeUUID() + ".tmp";
    writeFileAtomically(target, data, std::nullopt, temporary);
  } catch (const std::exception&) {
    // The old file stays; the caller goes on as if the write had succeeded.
  }
}

void ZarnAIModelRegistry::persistMeta(const ZarnAIModelSyncMeta& meta) const {
  std::string bytes;
  try {
    bytes = meta.encode();
  } catch (const std::exception&) {
    // Nothing has been written yet, so the earlier record stays on disk.
    return;
  }
  persistAtomic(bytes, metaFileURL());
}

Task<ZarnAIModelRegistry::Current> ZarnAIModelRegistry::loadCurrent() {
  return onStrand([this]() -> Task<Current> {
    // Once both halves are set the disk is not read again, so later changes to the cache files go
    // unnoticed by this instance.
    if (inMemoryDocument_ && inMemoryMeta_) co_return Current{*inMemoryDocument_, *inMemoryMeta_};
    auto read = [this] { return readFromDisk(); };
    auto loaded = co_await runBlocking(std::move(read));
    // Another call may have loaded or synced while the files were read.
    if (inMemoryDocument_ && inMemoryMeta_) co_return Current{*inMemoryDocument_, *inMemoryMeta_};
    inMemoryDocument_ = loaded.document;
    inMemoryMeta_ = loaded.meta;
    co_return loaded;
  });
}

Task<ZarnAIModelRegistry::SyncResult> ZarnAIModelRegistry::syncIfNeeded(bool force) {
  return onStrand([this, force]() -> Task<SyncResult> {
    auto current = co_await loadCurrent();
    const auto url = resolvedCatalogURL(remoteURLOverride_);
    // The answer for a fresh catalogue and for every failed attempt below. A failure leaves the
    // check time alone, so the next call tries again without waiting for the interval to pass.
    SyncResult unchanged{current.document, current.meta, false};

    if (!force && current.meta.lastCheckedAt) {
      if (auto checked = parseISO8601(*current.meta.lastCheckedAt)) {
        const auto age = std::chrono::duration_cast<std::chrono::seconds>(clock_->wallNow() - *checked).count();
        // Checked three hours ago with a `ttlSeconds` of 21600: 10800 is below the limit, so no
        // request is made. A missing or unreadable check time skips this test and leads to a
        // request.
        if (age < std::max(current.document.ttlSeconds, minimumFreshSeconds)) co_return unchanged;
      }
    }

    HTTPRequest request;
    request.url = url;
    request.idleTimeoutSeconds = catalogTimeoutSeconds;
    request.setHeader("Accept", "application/json");
    request.setHeader("User-Agent", "ZarnKit-AICatalog/1.0");
    // A forced sync leaves the ETag out, so the server has to send the whole document even when it
    // has not changed.
    if (!force && current.meta.etag && !current.meta.etag->empty()) {
      request.setHeader("If-None-Match", *current.meta.etag);
    }
    request.maxBodyBytes = maxCatalogBytes;
    request.wantsBody = [](long status) { return isSuccessStatus(status); };
    // Taken before the request goes out, so the stamps below mark when the check began, in whole
    // seconds.
    const auto now = formatISO8601(std::chrono::time_point_cast<std::chrono::seconds>(clock_->wallNow()));

    HTTPResponse response;
    try {
      response = co_await HTTPClient::send(std::move(request), sessionTransport(session_));
    } catch (const std::exception&) {
      co_return unchanged;  // also a URL that does not parse, and a body over the cap
    }

    // The server confirms the document we hold. Only the check time and URL move; the ETag, the
    // last sync time and the origin stay, and the result reports no update.
    if (response.statusCode == 304) {
      auto meta = current.meta;
      meta.lastCheckedAt = now;
      meta.sourceUrl = url;
      auto write = [this, meta] { persistMeta(meta); };
      co_await runBlocking(std::move(write));
      inMemoryMeta_ = meta;
      co_return SyncResult{current.document, std::move(meta), false};
    }
    if (!isSuccessStatus(response.statusCode)) co_return unchanged;
    auto document = usableDocument(asChars(response.body));
    // A page that is not a catalogue, or one without models, must not reach the cache or memory.
    if (!document) co_return unchanged;

    ZarnAIModelSyncMeta meta{.etag = response.header("ETag") ? response.header("ETag") : current.meta.etag,
                             .lastSyncedAt = now,
                             .lastCheckedAt = now,
                             .sourceUrl = url,
                             .catalogVersion = document->catalogVersion,
                             .origin = ZarnAICatalogOrigin::remote};
    // The models are written before the record. If the process stops in between, the old ETag sits
    // beside the new models and at worst the document is fetched again; the other order could pair
    // a new ETag with old models, and a 304 would then keep them. The body is stored as received,
    // not encoded anew.
    auto write = [this, body = std::move(response.body), meta] {
      persistAtomic(asChars(body), modelsFileURL());
      persistMeta(meta);
    };
    co_await runBlocking(std::move(write));
    // Both halves change with no await between them, so another call on the strand cannot see a
    // new document with an old record.
    inMemoryDocument_ = *document;
    inMemoryMeta_ = meta;
    co_return SyncResult{std::move(*document), std::move(meta), true};
  });
}

Task<std::vector<ZarnAIDiscoveredLocalModel>> ZarnAIModelRegistry::discoverLocalModels(std::string ollamaBaseURL,
                                                                                      std::string lmStudioBaseURL) {
  return onStrand([this, ollamaBaseURL = std::move(ollamaBaseURL),
                   lmStudioBaseURL = std::move(lmStudioBaseURL)]() -> Task<std::vector<ZarnAIDiscoveredLocalModel>> {
    // One copy serves both probes, so a sync that finishes meanwhile cannot make the two halves of
    // the list match against different catalogues.
    const auto document = (co_await loadCurrent()).document;
    std::vector<ZarnAIDiscoveredLocalModel> found;

    // The servers are asked one after the other, Ollama first, and the result keeps that order.
    // One that does not answer adds nothing and does not stop the other.
    if (auto answer = co_await probe(trimmedSlashes(ollamaBaseURL) + "/api/tags", session_)) {
      if (const Json* models = objectArray(*answer, "models")) {
        for (const auto& element : *models) {
          auto name = nonEmptyString(element, "name");
          if (!name) continue;
          auto matched = match(document, "ollama/", *name);
          // Initialisers run in the order written, so `displayName` must read `matched` before
          // `catalogMatch` moves it away. An unmatched "llama3:8b" gets the id "ollama/llama3:8b"
          // and the name "llama3:8b (Ollama)".
          found.push_back({.id = "ollama/" + *name,
                           .providerId = "ollama",
                           .apiModelId = *name,
                           .displayName = matched ? matched->displayName : *name + " (Ollama)",
                           .sizeBytes = sizeInBytes(element),
                           .catalogMatch = std::move(matched)});
        }
      }
    }

    // The default base URL for this server already ends in "/v1", whereas Ollama's is the bare
    // host, so the path added here is shorter.
    if (auto answer = co_await probe(trimmedSlashes(lmStudioBaseURL) + "/models", session_)) {
      if (const Json* models = objectArray(*answer, "data")) {
        for (const auto& element : *models) {
          auto id = nonEmptyString(element, "id");
          if (!id) continue;
          auto matched = match(document, "lmstudio/", *id);
          // The same evaluation order matters here. No size is read from this answer, so it stays
          // empty instead of showing 0.
          found.push_back({.id = "lmstudio/" + *id,
                           .providerId = "lmstudio",
                           .apiModelId = *id,
                           .displayName = matched ? matched->displayName : *id + " (LM Studio)",
                           .sizeBytes = std::nullopt,
                           .catalogMatch = std::move(matched)});
        }
      }
    }
    co_return found;
  });
}

}  // namespace zarn
