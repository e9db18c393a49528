/*
 * Supplies the discover catalogue from memory, from two files on disk or from a document compiled
 * into the program, and refreshes it over HTTP. A first load reads the files through readFromDisk
 * and stores the document and its sync record as a pair. A sync starts from that pair, lets
 * isFresh decide whether the network is needed, and turns the reply into either the old document
 * with an amended record or a new pair. File work runs through runBlocking on copied values, while
 * the in-memory pair is read and written on the actor's strand. The entity tag in the record must
 * describe the document beside it, which governs the order of writes.
 */
#include "ZarnTorrentCore/Search/HalvornDiscoverCatalogStore.h"

#include <cstdlib>
#include <exception>
#include <utility>

#include "ZarnKit/Foundation/AtomicFile.h"
#include "ZarnKit/Foundation/Dates.h"
#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Foundation/Paths.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Runtime/BlockingPool.h"
#include "ZarnTorrentCore/Metadata/TorrentError.h"
#include "ZarnTorrentCore/Network/ProxiedHTTPClient.h"
#include "ZarnTorrentCore/Search/TorrentDiscoveryService.h"

namespace zarn {

namespace {

// Copies the table below into topics, and the order of the rows becomes the order of the topics.
// The id and the query are separate values: the row "audiobook" searches for "LibriVox".
std::vector<DiscoverFeaturedTopic> fallbackTopics() {
  using C = TorrentCategory;
  // Rows are filled by position, and the Turkish label comes before the English one. Swapping the
  // two still compiles, since both are plain character pointers.
  struct Row {
    const char* id;
    const char* query;
    const char* labelTR;
    const char* labelEN;
    C category;
    const char* symbol;
  };
  const Row rows[] = {
      {"ubuntu", "Ubuntu", "Ubuntu LTS", "Ubuntu LTS", C::linuxISO, "opticaldisc.fill"},
      {"debian", "Debian", "Debian ARM64", "Debian ARM64", C::linuxISO, "cpu"},
      {"fedora", "Fedora", "Fedora", "Fedora", C::linuxISO, "sparkles"},
      {"blender", "Blender", "Blender Filmler", "Blender Movies", C::movies, "film.fill"},
      {"cinema", "Classic Cinema", "Klasik Sinema", "Classic Cinema", C::movies, "movieclapper.fill"},
      {"documentary", "Documentary", "Belgesel", "Documentaries", C::movies, "video.fill"},
      {"flac", "FLAC", "FLAC Konser", "FLAC Concerts", C::music, "music.note"},
      {"audiobook", "LibriVox", "Sesli Kitap", "Audiobooks", C::music, "headphones"},
      {"wikipedia", "Wikipedia", "Wikipedia ZIM", "Wikipedia ZIM", C::documents, "globe.desk.fill"},
      {"dataset", "Dataset", "AI / Bilim", "AI / Datasets", C::documents, "atom"},
      {"games", "Open Game", "Açık Oyun", "Open Games", C::games, "gamecontroller.fill"},
      {"retro", "Retro", "Retro Yazılım", "Retro Software", C::software, "arcade.stick.console.fill"},
      {"bsd", "FreeBSD", "BSD & Sunucu", "BSD & Server", C::linuxISO, "server.rack"},
      {"arm64", "ARM64", "Apple Silicon", "Apple Silicon", C::linuxISO, "laptopcomputer"},
  };
  std::vector<DiscoverFeaturedTopic> topics;
  for (const auto& row : rows) {
    topics.push_back({.id = row.id,
                      .query = row.query,
                      .labelTR = row.labelTR,
                      .labelEN = row.labelEN,
                      .category = row.category,
                      .symbol = row.symbol});
  }
  return topics;
}

// Builds the provider list that goes into the built-in document. Endpoint templates are stored
// with {query} still in them; rows without that marker are fixed addresses that do not vary with
// the search.
std::vector<RemoteDiscoverProviderEntry> fallbackProviders() {
  // Here the English description comes before the Turkish one, the reverse of the label order in
  // the topic table, so a row must not be copied over by analogy.
  struct Row {
    const char* id;
    const char* name;
    const char* kind;
    const char* endpointTemplate;
    const char* defaultCategory;
    bool defaultEnabled;
    const char* accentColor;
    const char* website;
    const char* descriptionEN;
    const char* descriptionTR;
  };
  // Two rows start disabled, the books one and the AMD64 Debian one; the rest start enabled. Text
  // inside a template is already percent-encoded, as in "audio%20OR%20etree", so it must not be
  // encoded again as a whole.
  const Row rows[] = {
      {"builtin-curated", "Halvorn Discover Hub", "curatedOpenSource", "local://curated", "linuxISO", true, "#1ad19e",
       "https://halvorn.com/", "Live-synced Halvorn curated hub", "Halvorn canlı güncellenen seçki"},
      {"builtin-archive-org", "Internet Archive (All)", "internetArchive",
       "https://archive.org/advancedsearch.php?q={query}", "general", true, "#00c7ff", "https://archive.org/",
       "All Internet Archive BitTorrent collections", "Internet Archive tüm BitTorrent koleksiyonları"},
      {"zarn-archive-movies", "Archive — Feature Films & Docs", "internetArchive",
       "archive://scope?mediatype=movies&q={query}", "movies", true, "#00c7ff", "https://archive.org/details/movies",
       "Public-domain feature films & documentaries", "Kamuya açık sinema filmleri ve belgeseller"},
      {"zarn-archive-live-music", "Archive — FLAC Concerts & Audio", "internetArchive",
       "archive://scope?mediatype=audio%20OR%20etree&q={query}", "music", true, "#ad5cff",
       "https://archive.org/details/etree", "Lossless FLAC concerts & open audio",
       "Kayıpsız FLAC konser kayıtları ve müzik"},
      {"zarn-archive-librivox", "LibriVox Audiobooks", "internetArchive",
       "archive://scope?collection=librivoxaudio&q={query}", "music", true, "#d96bff", "https://librivox.org/",
       "Free public-domain classic audiobooks", "Ücretsiz dünya klasiği sesli kitaplar"},
      {"zarn-archive-software", "Archive — Open Software & Retro", "internetArchive",
       "archive://scope?mediatype=software&q={query}", "software", true, "#14cc80",
       "https://archive.org/details/software", "Open software & retro preservation builds",
       "Açık kaynak yazılım ve retro arşivler"},
      {"zarn-archive-books", "Archive — Books & Tech Manuals", "internetArchive",
       "archive://scope?mediatype=texts&q={query}", "documents", false, "#5785ff", "https://archive.org/details/texts",
       "Open textbooks & technical manuals", "Açık ders kitapları ve teknik kılavuzlar"},
      {"zarn-kiwix-opds", "Kiwix Offline Knowledge (ZIM)", "kiwixOPDS",
       "https://library.kiwix.org/catalog/v2/entries?q={query}&count=25", "documents", true, "#5785ff",
       "https://library.kiwix.org/", "Offline Wikipedia, TED & Gutenberg .zim.torrent",
       "Çevrimdışı Wikipedia, TED, Gutenberg .zim.torrent"},
      {"zarn-distrowatch-rss", "DistroWatch Linux & BSD", "rssFeed", "https://distrowatch.com/news/torrents.xml",
       "linuxISO", true, "#fa9e1a", "https://distrowatch.com/", "Latest verified Linux & BSD release torrents",
       "En güncel Linux ve BSD resmi torrentleri"},
      {"zarn-linuxtracker-rss", "LinuxTracker Community", "linuxTracker", "https://linuxtracker.org/rss_torrents.php",
       "linuxISO", true, "#fa9e1a", "https://linuxtracker.org/", "Linux & open-source OS community tracker",
       "Linux ve açık kaynak işletim sistemi izleyicisi"},
      {"zarn-academic-torrents", "Academic Torrents (AI & Science)", "academicTorrents",
       "https://academictorrents.com/database.xml", "documents", true, "#5785ff", "https://academictorrents.com/",
       "AI/ML & scientific research datasets", "AI/ML ve bilimsel araştırma veri setleri"},
      {"zarn-fedora-mirrors", "Fedora Official Torrents", "htmlMagnetScraper", "https://torrent.fedoraproject.org/",
       "linuxISO", true, "#3c6eb4", "https://torrent.fedoraproject.org", "Official Fedora Workstation, Server & ARM64",
       "Resmi Fedora Workstation, Server ve ARM64"},
      {"zarn-ubuntu-mirrors", "Ubuntu LTS Official Mirror", "htmlMagnetScraper", "https://releases.ubuntu.com/24.04/",
       "linuxISO", true, "#e95420", "https://releases.ubuntu.com/", "Official Canonical Ubuntu 24.04 LTS index",
       "Resmi Canonical Ubuntu 24.04 LTS dizini"},
      {"zarn-debian-arm64-mirrors", "Debian ARM64 Official Mirror", "htmlMagnetScraper",
       "https://cdimage.debian.org/debian-cd/current/arm64/bt-cd/", "linuxISO", true, "#d70a53",
       "https://cdimage.debian.org/", "Official Debian ARM64 ISOs for Apple Silicon",
       "Apple Silicon ve ARM64 resmi Debian ISO'ları"},
      {"zarn-debian-amd64-mirrors", "Debian AMD64 Official Mirror", "htmlMagnetScraper",
       "https://cdimage.debian.org/debian-cd/current/amd64/bt-cd/", "linuxISO", false, "#d70a53",
       "https://cdimage.debian.org/", "Official Debian x86_64 installer torrents",
       "Resmi Debian x86_64 kurulum torrentleri"},
  };
  std::vector<RemoteDiscoverProviderEntry> providers;
  std::int64_t sortOrder = 0;
  for (const auto& row : rows) {
    // Raised before use, so the first provider gets 10, the eighth 80 and the fifteenth 150.
    // Moving a row therefore changes its sort position, and nine values stay free between
    // neighbours.
    sortOrder += 10;
    // The designated initialisers have to follow the declaration order of the struct's fields, or
    // the code does not compile. Both descriptions are stored under the keys "en" and "tr".
    providers.push_back({.id = row.id,
                         .name = row.name,
                         .kind = row.kind,
                         .endpointTemplate = row.endpointTemplate,
                         .defaultCategory = row.defaultCategory,
                         .defaultEnabled = row.defaultEnabled,
                         .isVerified = true,
                         .jsonMapping = std::nullopt,
                         .description = std::map<std::string, std::string>{{"en", row.descriptionEN},
                                                                            {"tr", row.descriptionTR}},
                         .tags = std::nullopt,
                         .website = std::string(row.website),
                         .accentColor = std::string(row.accentColor),
                         .sortOrder = sortOrder});
  }
  return providers;
}

// Derives the items from the curated catalogue instead of a second table, so a change there also
// changes the built-in document. The category enum becomes its raw text, every item is marked as
// featured, and sort order again runs 10, 20, 30.
std::vector<RemoteDiscoverItemEntry> fallbackItems() {
  std::vector<RemoteDiscoverItemEntry> items;
  std::int64_t sortOrder = 0;
  for (const auto& row : TorrentDiscoveryService::curatedCatalog()) {
    sortOrder += 10;
    items.push_back({.id = row.id(),
                     .title = row.title(),
                     .subtitle = row.subtitle(),
                     .category = std::string(rawValue(row.category())),
                     .sizeDisplay = row.sizeDisplay(),
                     .sizeBytes = row.sizeBytes(),
                     .seeders = row.seeders(),
                     .leechers = row.leechers(),
                     .publishedDisplay = row.publishedDisplay(),
                     .infoHashHex = row.infoHashHex(),
                     .source = row.source(),
                     .sourceID = row.sourceID(),
                     .downloadURL = row.downloadURL(),
                     .isMagnet = row.isMagnet(),
                     .isFeatured = true,
                     .qualityBadges = row.qualityBadges(),
                     .tags = std::nullopt,
                     .sortOrder = sortOrder});
  }
  return items;
}

// Assembles the document used when no cached one can be read. Its period of 14400 seconds is four
// hours, but it does not delay the first sync, because the record made for this document by
// builtRecord has no check time.
HalvornDiscoverCatalogDocument buildFallbackDocument() {
  return {.schemaVersion = 1,
          .catalogVersion = "2026.11.25.1",
          .updatedAt = "2026-11-25T12:35:00Z",
          .ttlSeconds = 14400,
          .source = std::string(HalvornDiscoverCatalogStore::defaultCatalogURL),
          .publicTrackers = {"udp://tracker.opentrackr.org:1337/announce", "udp://tracker.openbittorrent.com:80/announce",
                             "udp://tracker.torrent.eu.org:451/announce", "udp://exodus.desync.com:6969/announce",
                             "udp://explodie.org:6969/announce", "https://tracker.gbitt.info:443/announce"},
          .featuredTopics = fallbackTopics(),
          .providers = fallbackProviders(),
          .items = fallbackItems()};
}

}  // namespace

const HalvornDiscoverCatalogDocument& HalvornDiscoverCatalogStore::bundledFallbackDocument() {
  // A function-local static is initialised once, on the first call, even when several threads
  // arrive together. The returned reference stays valid afterwards, so callers can copy from it
  // without a lock.
  static const HalvornDiscoverCatalogDocument document = buildFallbackDocument();
  return document;
}


namespace {

// Either list is enough. The test is applied both to the cached file and to a downloaded body, so
// well-formed JSON with no providers and no items cannot displace a usable catalogue.
bool hasEntries(const HalvornDiscoverCatalogDocument& document) {
  return !document.providers.empty() || !document.items.empty();
}

// Makes a record for a document that has no stored one. With no check time isFresh returns false,
// and with no entity tag the next request is unconditional, so the server cannot answer that an
// unknown copy is still current.
DiscoverCatalogSyncMeta builtRecord(const HalvornDiscoverCatalogDocument& document, std::string sourceURL,
                                    DiscoverCatalogOrigin origin) {
  return {.etag = std::nullopt,
          .lastSyncedAt = std::nullopt,
          .lastCheckedAt = std::nullopt,
          .sourceURL = std::move(sourceURL),
          .catalogVersion = document.catalogVersion,
          .origin = origin,
          .providerCount = static_cast<std::int64_t>(document.providers.size()),
          .itemCount = static_cast<std::int64_t>(document.items.size()),
          .lastError = std::nullopt};
}

// A read that throws gives the same result as having no text, which leaves readFromDisk with a
// single fallback path for both cases.
std::optional<std::string> readQuietly(const std::filesystem::path& path) {
  try {
    // The second argument works out to 64 x 1048576 = 67108864 bytes, sixteen times the cap that a
    // sync puts on a downloaded catalogue.
    return readFileIfExists(path, std::size_t{64} << 20);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Failures are not reported: the record in memory stays, and the next sync tries again.
void persistMeta(const std::filesystem::path& metaFile, const DiscoverCatalogSyncMeta& meta) {
  try {
    // The constructor creates no folder, so each write has to make sure that its parent exists.
    createDirectories(metaFile.parent_path());
    writeFileAtomically(metaFile, meta.fileText());
  } catch (const std::exception&) {
  }
}

// The catalogue first, the record only once the catalogue is on disk.
void persistAccepted(const std::filesystem::path& catalogFile, const std::filesystem::path& metaFile,
                     const Bytes& body, const DiscoverCatalogSyncMeta& meta) {
  try {
    createDirectories(catalogFile.parent_path());
    writeFileAtomically(catalogFile, asChars(body));
  } catch (const std::exception&) {
    // Stopping here keeps the old record beside the old catalogue. A new entity tag next to an old
    // document would let the server answer 304 and hold the old document in place. The opposite
    // mismatch, a new catalogue with an old record, costs at most another full download.
    return;
  }
  persistMeta(metaFile, meta);
}

}  // namespace

// Without a clock, the shared pointer wraps the system time source with a deleter that does
// nothing, because this object does not own it and must not delete it.
HalvornDiscoverCatalogStore::HalvornDiscoverCatalogStore(Executor executor,
                                                         std::optional<std::filesystem::path> baseDirectory,
                                                         std::shared_ptr<const TimeSource> clock)
    : Actor(std::move(executor)),
      clock_(clock ? std::move(clock) : std::shared_ptr<const TimeSource>(&systemTimeSource(), [](const TimeSource*) {})) {
  // value_or evaluates its argument first, so the engine's state directory is looked up even when
  // a base directory was passed in.
  const auto root = baseDirectory.value_or(paths::engineStateDirectory());
  catalogFileURL_ = root / catalogFileName;
  metaFileURL_ = root / metaFileName;
}

// An override of three spaces trims to nothing and falls through to the environment, and a blank
// variable falls through to the default in the same way. The address is worked out anew for each
// sync, so a changed setting no longer matches the stored sourceURL and the cached record stops
// counting as fresh.
std::string HalvornDiscoverCatalogStore::resolvedCatalogURL(const std::optional<std::string>& settingsOverride) {
  if (settingsOverride) {
    auto trimmed = trimWhitespaceAndNewlines(*settingsOverride);
    if (!trimmed.empty()) return trimmed;
  }
  if (const char* environment = std::getenv(urlEnvironmentVariable)) {
    auto trimmed = trimWhitespaceAndNewlines(environment);
    if (!trimmed.empty()) return trimmed;
  }
  return std::string(defaultCatalogURL);
}

HalvornDiscoverCatalogStore::Current HalvornDiscoverCatalogStore::readFromDisk(
    const std::filesystem::path& directory, const std::optional<std::string>& urlOverride) {
  // The record is read first but used only if the catalogue turns out to be usable. One that does
  // not decode leaves this empty, and a replacement is then built from the document.
  std::optional<DiscoverCatalogSyncMeta> stored;
  if (auto text = readQuietly(directory / metaFileName)) {
    try {
      stored = DiscoverCatalogSyncMeta::decode(*text);
    } catch (const JSONDecodeError&) {
    }
  }
  if (auto text = readQuietly(directory / catalogFileName)) {
    try {
      auto document = HalvornDiscoverCatalogDocument::decode(*text);
      if (hasEntries(document)) {
        // A stored record is taken as it is, not checked against the document.
        auto meta = stored ? std::move(*stored)
                           : builtRecord(document, resolvedCatalogURL(urlOverride), DiscoverCatalogOrigin::localCache);
        return {std::move(document), std::move(meta)};
      }
    } catch (const JSONDecodeError&) {
    }
  }
  // Reached when the catalogue file is absent, unreadable, not decodable or without entries. A
  // stored record is dropped even if it decoded well, since its entity tag belongs to a document
  // that is no longer at hand; keeping it could draw a 304 and pin the built-in copy.
  const auto& fallback = bundledFallbackDocument();
  return {fallback, builtRecord(fallback, resolvedCatalogURL(urlOverride), DiscoverCatalogOrigin::bundled)};
}

bool HalvornDiscoverCatalogStore::isFresh(const DiscoverCatalogSyncMeta& meta, std::int64_t ttlSeconds,
                                          const std::string& address, WallTime now) {
  // A check made against another address says nothing about this one, so it counts as stale
  // however recent it is.
  if (!meta.lastCheckedAt || meta.sourceURL != address) return false;
  auto checked = parseISO8601(*meta.lastCheckedAt);
  if (!checked) return false;
  // After a failed check only the short period holds, so a failure at start-up does
  // not hold back the next sync for the whole period of the document.
  const auto period = meta.lastError ? minimumFreshSeconds : std::max(ttlSeconds, minimumFreshSeconds);
  const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - *checked).count();
  // Both ends are exclusive. With a period of 14400 in the document, a check 7200 seconds old is
  // fresh and one exactly 14400 seconds old is stale. If that check had failed the period would be
  // 300, and the same 7200 would be stale. A check time 100 seconds in the future still passes.
  return age < period && age > -period;
}

Task<HalvornDiscoverCatalogStore::Current> HalvornDiscoverCatalogStore::loadCurrent(
    std::optional<std::string> urlOverride) {
  return onStrand([this, urlOverride = std::move(urlOverride)]() -> Task<Current> {
    // The two optionals are set together wherever they are set, so they act as one value. The
    // caller gets copies and cannot alter the store through them.
    if (inMemoryDocument_ && inMemoryMeta_) co_return Current{*inMemoryDocument_, *inMemoryMeta_};
    // Both files sit in one folder, so the parent of the catalogue path leads back to the root, to
    // which readFromDisk adds the file names again. The closure takes copies and does not touch
    // the actor's members off the strand.
    auto directory = catalogFileURL_.parent_path();
    auto read = [directory, urlOverride] { return readFromDisk(directory, urlOverride); };
    auto loaded = co_await runBlocking(std::move(read));
    // Another call may have loaded (or synced) while the files were read.
    if (inMemoryDocument_ && inMemoryMeta_) co_return Current{*inMemoryDocument_, *inMemoryMeta_};
    inMemoryDocument_ = loaded.document;
    inMemoryMeta_ = loaded.meta;
    co_return loaded;
  });
}

// Runs in a fixed order: load the pair, test freshness, check the address, fetch, judge the reply,
// then write and publish. Forcing skips the freshness test and the entity tag, but not the address
// check or the size and content checks.
Task<HalvornDiscoverCatalogStore::SyncResult> HalvornDiscoverCatalogStore::syncIfNeeded(
    std::optional<std::string> urlOverride, bool force, std::optional<ActiveProxyConfig> proxy) {
  return onStrand([this, urlOverride = std::move(urlOverride), force,
                   proxy = std::move(proxy)]() -> Task<SyncResult> {
    auto current = co_await loadCurrent(urlOverride);
    const auto address = resolvedCatalogURL(urlOverride);
    // Common exit for outcomes that keep the old document. It puts the pair back in memory and
    // reports no update, but writes no file, so an error recorded this way lasts only as long as
    // the store object.
    auto keep = [&](DiscoverCatalogSyncMeta meta) {
      inMemoryDocument_ = current.document;
      inMemoryMeta_ = meta;
      return SyncResult{current.document, std::move(meta), false};
    };

    if (!force && isFresh(current.meta, current.document.ttlSeconds, address, clock_->wallNow())) {
      co_return SyncResult{current.document, current.meta, false};
    }
    auto parts = URLParts::parse(address);
    if (!parts || (parts->scheme != "http" && parts->scheme != "https")) {
      // No request goes out for such an address, so the time of the last check stays as it was.
      auto meta = current.meta;
      meta.lastError = "Invalid catalog URL";
      co_return keep(std::move(meta));
    }

    HTTPRequest request;
    request.url = address;
    request.setHeader("Accept", "application/json");
    request.setHeader("User-Agent", "ZarnTorrent-DiscoverCatalog/1.0");
    // An entity tag has meaning only for the address that issued it, hence the comparison. A
    // forced sync leaves it out so that the server has to send the whole document and not a 304.
    if (current.meta.etag && !current.meta.etag->empty() && !force && current.meta.sourceURL == address) {
      request.setHeader("If-None-Match", *current.meta.etag);
    }
    // One byte past the cap tells a body of exactly the cap from a longer one.
    request.maxBodyBytes = maxCatalogBytes + 1;
    request.cutAtBodyLimit = true;
    // Any other status is settled below from its code alone, so its body would have no use.
    request.wantsBody = [](long status) { return isSuccessStatus(status); };
    // Taken before the request, so the freshness period counts from the start of the check and not
    // from the arrival of the reply. Fractions of a second are dropped.
    const auto now = formatISO8601(std::chrono::time_point_cast<std::chrono::seconds>(clock_->wallNow()));

    HTTPResponse response;
    // The exception is held here and becomes a message in the record once the helper below exists,
    // so it does not leave the coroutine.
    std::exception_ptr failure;
    try {
      response = co_await ProxiedHTTPClient::data(std::move(request), proxy, fetchTimeout);
    } catch (...) {
      failure = std::current_exception();
    }
    // Stamps the check time together with the error, which makes isFresh apply the short period.
    // The sourceURL is left alone because it is paired with the old entity tag; naming the new
    // address here would send that tag to the wrong server next time.
    auto failed = [&](std::string message) {
      auto meta = current.meta;
      meta.lastCheckedAt = now;
      meta.lastError = std::move(message);
      return keep(std::move(meta));
    };
    if (failure) co_return failed(describeError(failure));
    if (response.statusCode <= 0) co_return keep(current.meta);
    // The cached document is still current, so only the record is rewritten. Clearing the error
    // brings back the document's full period, while lastSyncedAt keeps the time at which the
    // content last arrived.
    if (response.statusCode == 304) {
      auto meta = current.meta;
      meta.lastCheckedAt = now;
      meta.sourceURL = address;
      meta.lastError = std::nullopt;
      auto write = [file = metaFileURL_, meta] { persistMeta(file, meta); };
      co_await runBlocking(std::move(write));
      co_return keep(std::move(meta));
    }
    if (!isSuccessStatus(response.statusCode)) co_return failed("HTTP " + std::to_string(response.statusCode));
    // A body of 4194304 bytes passes. The request allows one byte more, so anything longer arrives
    // as 4194305 bytes and is refused here before a cut-off document reaches the decoder.
    if (response.body.empty() || response.body.size() > maxCatalogBytes) {
      co_return failed("Catalog JSON exceeded size bounds");
    }
    HalvornDiscoverCatalogDocument document;
    try {
      document = HalvornDiscoverCatalogDocument::decode(asChars(response.body));
    } catch (const JSONDecodeError& e) {
      co_return failed(e.what());
    }
    if (!hasEntries(document)) co_return keep(current.meta);

    DiscoverCatalogSyncMeta meta{.etag = response.header("ETag") ? response.header("ETag") : current.meta.etag,
                                 .lastSyncedAt = now,
                                 .lastCheckedAt = now,
                                 .sourceURL = address,
                                 .catalogVersion = document.catalogVersion,
                                 .origin = DiscoverCatalogOrigin::remote,
                                 .providerCount = static_cast<std::int64_t>(document.providers.size()),
                                 .itemCount = static_cast<std::int64_t>(document.items.size()),
                                 .lastError = std::nullopt};
    // The raw body is saved and not a re-encoded document, so the file holds just what the server
    // sent. The body is moved into the closure, so decoding has to be finished by now and nothing
    // after this may read it.
    auto write = [catalogFile = catalogFileURL_, metaFile = metaFileURL_, body = std::move(response.body), meta] {
      persistAccepted(catalogFile, metaFile, body, meta);
    };
    co_await runBlocking(std::move(write));
    // Memory takes the new pair even if the files could not be written, since persistAccepted
    // swallows those errors. This is the one path that reports an update.
    inMemoryDocument_ = document;
    inMemoryMeta_ = meta;
    co_return SyncResult{std::move(document), std::move(meta), true};
  });
}

}  // namespace zarn
