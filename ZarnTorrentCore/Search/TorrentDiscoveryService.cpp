/*
 * Supplies torrent rows from a fixed curated list and from Internet Archive searches, and
 * downloads the .torrent file behind a link. A search trims the query, builds an expression and
 * then a URL, fetches the answer under a byte cap, parses it into rows and, for a source other
 * than the built-in one, relabels them. Both network paths go through fetchCapped, which leaves
 * the status and size checks to its callers. The only state kept between calls is the curated
 * list, which is built on first use and then only read.
 */
#include "ZarnTorrentCore/Search/TorrentDiscoveryService.h"

#include <algorithm>
#include <utility>

#include "ZarnKit/Foundation/Dates.h"
#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Formatting/ZarnByteFormatter.h"
#include "ZarnTorrentCore/Metadata/TorrentError.h"
#include "ZarnTorrentCore/Network/LocalServiceGuard.h"

namespace zarn {

namespace {

// The tracker and web seed addresses are percent-encoded already and are appended as they stand,
// so an added entry must be encoded by hand.
constexpr std::string_view kMagnetTail =
    "&tr=udp%3A%2F%2Fexplodie.org%3A6969&tr=udp%3A%2F%2Ftracker.opentrackr.org%3A1337"
    "&ws=https%3A%2F%2Fwebtorrent.io%2Ftorrents%2F";

// Neither argument is encoded here. The display name has to arrive ready for a query string, as in
// "Big+Buck+Bunny", or a space or "&" in it would break the link.
std::string sampleMagnet(std::string_view hash, std::string_view displayName) {
  return "magnet:?xt=urn:btih:" + std::string(hash) + "&dn=" + std::string(displayName) + std::string(kMagnetTail);
}

// The identifier appears twice, as folder and as file name prefix: "Charade_1963" gives the path
// "/download/Charade_1963/Charade_1963_archive.torrent". The base must come without a trailing
// slash, since the path brings its own.
std::string archiveTorrentURL(const std::string& base, const std::string& identifier) {
  return base + "/download/" + identifier + "/" + identifier + "_archive.torrent";
}

// One line of the curated table. The rows are filled by position, so a field added or moved here
// means changing every row to match. The link is an owned string because some rows build it at run
// time, while the other texts point at literals.
struct CuratedRow {
  const char* id;
  const char* title;
  const char* subtitle;
  TorrentCategory category;
  const char* sizeDisplay;
  std::int64_t sizeBytes;
  std::int64_t seeders;
  std::int64_t leechers;
  const char* publishedDisplay;
  const char* source;
  const char* sourceID;
  std::string downloadURL;
  // Decides two item fields at once: a hash makes the item a magnet and becomes its infoHashHex,
  // and null leaves it a plain link with no hash. For a magnet row it must be the same hash that
  // is passed to sampleMagnet.
  const char* magnetHash;  // null for https links
  std::optional<std::vector<std::string>> badges;
};

// Turns the literal table into catalog items in table order. Size text and byte count are written
// separately in each row, so a change to one needs the same change to the other.
std::vector<DiscoverTorrentItem> buildCuratedCatalog() {
  using C = TorrentCategory;
  const std::string archive(TorrentDiscoveryService::defaultArchiveBase);
  const std::vector<std::string> pdCinema{"PD", "Cinema"};
  const CuratedRow rows[] = {
      {"ubuntu-24.04-desktop", "Ubuntu 24.04.2 LTS Desktop (amd64) ISO",
       "Official Canonical Ubuntu LTS Desktop · High-speed global swarm", C::linuxISO, "5.90 GB", 5900000000, 1850,
       120, "2026-02-20", "Open-Source Hub", "builtin-curated",
       "https://releases.ubuntu.com/24.04/ubuntu-24.04.2-desktop-amd64.iso.torrent", nullptr, std::nullopt},
      {"debian-12-netinst", "Debian 12 Bookworm NetInst (arm64) ISO", "Minimal Apple Silicon / ARM64 Debian installer",
       C::linuxISO, "630.0 MB", 630000000, 740, 45, "2026-03-15", "Open-Source Hub", "builtin-curated",
       "https://cdimage.debian.org/debian-cd/current/arm64/bt-cd/debian-12.10.0-arm64-netinst.iso.torrent", nullptr,
       std::nullopt},
      {"blender-sintel", "Sintel 1080p — Blender Open Movie (CC BY 3.0)",
       "Award-winning open-source 3D animated short · Instant streaming test", C::movies, "129.2 MB", 129241752, 320,
       22, "CC BY 3.0", "Open-Source Hub", "builtin-curated",
       sampleMagnet("08ada5a7a6183aae1e09d831df6748d566095a10", "Sintel"), "08ada5a7a6183aae1e09d831df6748d566095a10",
       std::nullopt},
      {"blender-big-buck-bunny", "Big Buck Bunny 1080p — Blender Open Movie (CC BY 3.0)",
       "Classic 1080p open-source animated film with WebSeed + DHT", C::movies, "276.1 MB", 276134947, 265, 19,
       "CC BY 3.0", "Open-Source Hub", "builtin-curated",
       sampleMagnet("dd8255ecdc7ca55fb0bbf81323d87062db1f6d1c", "Big+Buck+Bunny"),
       "dd8255ecdc7ca55fb0bbf81323d87062db1f6d1c", std::nullopt},
      {"blender-tears-of-steel", "Tears of Steel 1080p — Blender Open Sci-Fi Film (CC BY 3.0)",
       "Open-source sci-fi short film with VFX assets & live streaming", C::movies, "571.3 MB", 571346576, 195, 14,
       "CC BY 3.0", "Open-Source Hub", "builtin-curated",
       sampleMagnet("209c8226b299b308beaf2b9cd3fb49212dbd13ec", "Tears+of+Steel"),
       "209c8226b299b308beaf2b9cd3fb49212dbd13ec", std::nullopt},
      {"archlinux-latest", "Arch Linux Rolling Release (x86_64) ISO", "Minimalist rolling-release Linux distribution",
       C::linuxISO, "1.10 GB", 1100000000, 980, 64, "Rolling", "Open-Source Hub", "builtin-curated",
       "https://archlinux.org/releng/releases/latest/torrent/", nullptr, std::nullopt},
      {"fedora-workstation", "Fedora Workstation 41 Live (x86_64) ISO",
       "Cutting-edge GNOME developer workstation Linux distribution", C::linuxISO, "2.35 GB", 2350000000, 620, 38,
       "2026", "Halvorn Discover Hub", "builtin-curated",
       "https://torrent.fedoraproject.org/torrents/Fedora-Workstation-Live-x86_64-41.torrent", nullptr, std::nullopt},
      {"fedora-workstation-41-aarch64", "Fedora Workstation 41 Live (ARM64 / aarch64) ISO",
       "Official Fedora GNOME workstation for Apple Silicon & ARM64", C::linuxISO, "2.30 GB", 2300000000, 410, 28,
       "2026", "Halvorn Discover Hub", "builtin-curated",
       "https://torrent.fedoraproject.org/torrents/Fedora-Workstation-Live-aarch64-41.torrent", nullptr,
       std::vector<std::string>{"ARM64", "ISO"}},
      {"cosmos-laundromat", "Cosmos Laundromat 1080p — Blender Studio (CC BY 4.0)",
       "Blender Institute animated film · WebSeed & DHT ready", C::movies, "220.0 MB", 220000000, 145, 9, "CC BY 4.0",
       "Open-Source Hub", "builtin-curated",
       sampleMagnet("c9e15763f722f23e98a29decdfae341b98d53056", "Cosmos+Laundromat"),
       "c9e15763f722f23e98a29decdfae341b98d53056", std::nullopt},
      {"ubuntu-24.04-server-arm64", "Ubuntu 24.04.2 LTS Live Server (ARM64 / Apple Silicon) ISO",
       "Official ARM64 server image — ideal for Apple Silicon ZarnVM & UTM", C::linuxISO, "2.60 GB", 2600000000, 920,
       54, "2026-02-20", "Halvorn Discover Hub", "builtin-curated",
       "https://cdimage.ubuntu.com/releases/24.04/release/ubuntu-24.04.2-live-server-arm64.iso.torrent", nullptr,
       std::nullopt},
      {"linux-mint-22-cinnamon", "Linux Mint 22.1 Xia Cinnamon Edition (64-bit) ISO",
       "Friendly, fast Ubuntu-based desktop OS with Cinnamon", C::linuxISO, "2.80 GB", 2800000000, 1240, 92, "2026",
       "Halvorn Discover Hub", "builtin-curated",
       "https://torrents.linuxmint.com/torrents/linuxmint-22.1-cinnamon-64bit.iso.torrent", nullptr, std::nullopt},
      {"kali-linux-live-arm64", "Kali Linux Installer (ARM64 / Apple Silicon) ISO",
       "Official security auditing & penetration testing Linux distribution", C::linuxISO, "3.40 GB", 3400000000, 680,
       52, "2026", "Halvorn Discover Hub", "builtin-curated",
       "https://cdimage.kali.org/current/kali-linux-2025.1a-installer-arm64.iso.torrent", nullptr, std::nullopt},
      {"archive-night-living-dead", "Night of the Living Dead (1968) — Public Domain Classic Cinema",
       "Anselm Torvik restored public-domain feature film · Internet Archive WebSeed", C::movies, "1.65 GB",
       1650000000, 180, 12, "1968 · PD", "Internet Archive", "zarn-archive-movies",
       archiveTorrentURL(archive, "night_of_the_living_dead"), nullptr, pdCinema},
      {"archive-charade-1963", "Charade (1963) — Jory Halden & Maren Quist (Public Domain)",
       "Classic mystery thriller in public domain · Internet Archive WebSeed", C::movies, "1.90 GB", 1900000000, 150,
       11, "1963 · PD", "Internet Archive", "zarn-archive-movies", archiveTorrentURL(archive, "Charade_1963"), nullptr,
       pdCinema},
      {"wired-cd-cc-music", "The WIRED CD — Rip. Sample. Mash. Share. (CC Music Album)",
       "Landmark Creative Commons licensed music compilation · WebSeed + DHT", C::music, "56.1 MB", 56100000, 115, 6,
       "CC BY", "Halvorn Discover Hub", "builtin-curated",
       sampleMagnet("a88fda5954e89178c372716a6a78b8180ed4dad3", "The+WIRED+CD"),
       "a88fda5954e89178c372716a6a78b8180ed4dad3", std::nullopt},
      {"librivox-sherlock-holmes", "The Adventures of Sherlock Holmes — LibriVox Audiobook",
       "Complete public-domain Edric Vance Morrow audiobook collection", C::music, "410.0 MB", 410000000, 95, 7,
       "LibriVox", "LibriVox Audiobooks", "zarn-archive-librivox", archiveTorrentURL(archive, "adventures_holmes"),
       nullptr, std::nullopt},
      {"kiwix-wikipedia-en-top", "Wikipedia Top 100 (Offline ZIM Library) — Kiwix",
       "Portable offline Wikipedia knowledge pack with images · BitTorrent + WebSeed", C::documents, "2.40 GB",
       2400000000, 210, 18, "Kiwix ZIM", "Kiwix Offline Knowledge (ZIM)", "zarn-kiwix-opds",
       "https://download.kiwix.org/zim/wikipedia/wikipedia_en_top_maxi_2024-06.zim.torrent", nullptr, std::nullopt},
      {"libreoffice-macos-arm64", "LibreOffice 25.2 Office Suite (macOS Apple Silicon DMG)",
       "Official open-source Document Foundation macOS ARM64 suite", C::software, "380.0 MB", 380000000, 310, 15,
       "2026", "Halvorn Discover Hub", "builtin-curated",
       "https://download.documentfoundation.org/libreoffice/stable/25.2.1/mac/aarch64/"
       "LibreOffice_25.2.1_MacOS_aarch64.dmg.torrent",
       nullptr, std::nullopt},
      {"open-game-0ad", "0 A.D. Empires Ascendant — Open-Source Historical RTS Game",
       "Free, cross-platform 3D ancient warfare real-time strategy game (GPL/CC)", C::games, "1.45 GB", 1450000000, 165,
       14, "Open Game", "Halvorn Discover Hub", "builtin-curated",
       "https://releases.wildfiregames.com/0ad-0.27.0-macos-aarch64.dmg.torrent", nullptr,
       std::vector<std::string>{"ARM64", "Game"}},
      {"archive-nasa-apollo11", "NASA Apollo 11 Mission Audio & Film Archive (Public Domain)",
       "Historic Apollo 11 lunar landing footage & telemetry recordings", C::movies, "980.0 MB", 980000000, 140, 9,
       "NASA PD", "Internet Archive", "zarn-archive-movies", archiveTorrentURL(archive, "Apollo11"), nullptr,
       std::vector<std::string>{"NASA", "Documentary"}},
  };
  std::vector<DiscoverTorrentItem> items;
  for (const auto& row : rows) {
    // Curated items carry no publishedAt, because the published text is free wording that may be a
    // licence or "Rolling" and not a date. Rows without badges pass the absence on, which is
    // different from passing an empty list.
    items.emplace_back(DiscoverTorrentItem::Fields{
        .id = row.id,
        .title = row.title,
        .subtitle = row.subtitle,
        .category = row.category,
        .sizeDisplay = row.sizeDisplay,
        .sizeBytes = row.sizeBytes,
        .seeders = row.seeders,
        .leechers = row.leechers,
        .publishedAt = std::nullopt,
        .publishedDisplay = std::string(row.publishedDisplay),
        .infoHashHex = row.magnetHash ? std::optional<std::string>(row.magnetHash) : std::nullopt,
        .source = row.source,
        .sourceID = row.sourceID,
        .downloadURL = row.downloadURL,
        .isMagnet = row.magnetHash != nullptr,
        .qualityBadges = row.badges,
    });
  }
  return items;
}

// Treats an absent, empty or whitespace-only filter alike, so callers need a single test. What it
// returns is trimmed: " movies " becomes "movies".
std::optional<std::string> nonBlank(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto trimmed = trimWhitespaceAndNewlines(*text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// Runs the opposite way to the category switch in internetArchiveExpression, and the two should
// change together. A music search asks for audio or etree, and both come back as music here. Case
// is ignored, and an absent or unknown media type becomes general.
TorrentCategory archiveCategory(const std::optional<std::string>& mediaType) {
  if (!mediaType) return TorrentCategory::general;
  auto lower = asciiLowercased(*mediaType);
  if (lower == "movies") return TorrentCategory::movies;
  if (lower == "audio" || lower == "etree") return TorrentCategory::music;
  if (lower == "software") return TorrentCategory::software;
  if (lower == "texts") return TorrentCategory::documents;
  return TorrentCategory::general;
}

// A field of the wrong JSON type counts as absent.
template <typename T>
std::optional<T> lenientField(const Json& doc, const char* key) {
  auto it = doc.find(key);
  if (it == doc.end()) return std::nullopt;
  T value{};
  if (!json::tryGet(*it, value)) return std::nullopt;
  return value;
}

// The creator may be one string or a list. From a list only the first entry is used, and only if
// it is a string: ["A", "B"] gives "A", while an empty list or [1, "B"] gives none.
std::optional<std::string> creatorOf(const Json& doc) {
  auto it = doc.find("creator");
  if (it == doc.end()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  if (it->is_array() && !it->empty() && it->front().is_string()) return it->front().get<std::string>();
  return std::nullopt;
}

// Derives a seeder figure from the download count, as the search does not ask for a real one.
// Integer division drops the remainder: 0 downloads give 2, 10000 give 42, and from 249250 upwards
// the result stays at 999. The lower bound of 1 matters only for negative counts.
std::int64_t seedersEstimate(std::int64_t downloads) {
  return std::clamp<std::int64_t>(downloads / 250 + 2, 1, 999);
}

[[noreturn]] void failSearchOverLimit() { throw TorrentError::trackerError("Search response exceeded size limit"); }


}  // namespace

const std::vector<DiscoverTorrentItem>& TorrentDiscoveryService::curatedCatalog() {
  // The language runs this initialiser once even when several threads arrive together; the others
  // wait for it. The returned reference stays valid until static objects are destroyed at exit.
  static const std::vector<DiscoverTorrentItem> catalog = buildCuratedCatalog();
  return catalog;
}

std::string TorrentDiscoveryService::internetArchiveExpression(const std::string& trimmedQuery,
                                                               std::optional<TorrentCategory> category,
                                                               const std::optional<std::string>& mediaTypeFilter,
                                                               const std::optional<std::string>& collectionFilter) {
  // The parentheses hold the user's words together, so that an OR inside the query does not mix
  // with the AND clauses added after it. For "apollo" and the movies category the result is
  // (apollo) AND format:("Archive BitTorrent") AND mediatype:(movies).
  std::string expression = "(" + trimmedQuery + ") AND format:(\"Archive BitTorrent\")";
  if (auto collection = nonBlank(collectionFilter)) expression += " AND collection:(" + *collection + ")";
  if (auto mediaType = nonBlank(mediaTypeFilter)) {
    expression += " AND mediatype:(" + *mediaType + ")";
    // Returning here makes an explicit filter replace the category's clause. With both in the
    // expression, a filter of "texts" in a movies search would ask for two media types at once.
    return expression;
  }
  if (!category) return expression;
  switch (*category) {
    case TorrentCategory::movies: expression += " AND mediatype:(movies)"; break;
    case TorrentCategory::music: expression += " AND mediatype:(audio OR etree)"; break;
    case TorrentCategory::software: expression += " AND mediatype:(software)"; break;
    case TorrentCategory::documents: expression += " AND mediatype:(texts)"; break;
    // Categories with no matching media type, such as linuxISO or games, add no clause, so the
    // search covers all media types.
    default: break;
  }
  return expression;
}

std::optional<std::string> TorrentDiscoveryService::internetArchiveSearchURL(const std::string& expression,
                                                                             std::int64_t limit,
                                                                             const std::string& archiveBase) {
  // A list of pairs and not a map, because "fl[]" has to appear once for each requested field. A
  // field read in parseInternetArchiveResponse must be requested here too. The row count is forced
  // into range: a limit of 0 asks for 5 and a limit of 200 for 50.
  const std::pair<const char*, std::string> items[] = {
      {"q", expression},        {"fl[]", "identifier"}, {"fl[]", "title"},     {"fl[]", "mediatype"},
      {"fl[]", "item_size"},    {"fl[]", "downloads"},  {"fl[]", "publicdate"}, {"fl[]", "creator"},
      {"sort[]", "downloads desc"}, {"rows", std::to_string(std::clamp<std::int64_t>(limit, 5, 50))},
      {"output", "json"}};
  // Names and values keep only the unreserved characters: "&", "+" or "=" in a query
  // must not end its item or turn into a space.
  std::string url = archiveBase + "/advancedsearch.php";
  char separator = '?';
  for (const auto& [name, value] : items) {
    url += separator;
    url += percentEncode(name, PercentSet::unreserved) + "=" + percentEncode(value, PercentSet::unreserved);
    separator = '&';
  }
  // Parsing serves only as a check on the base that was handed in. The string built above is what
  // gets returned, so its encoding is not altered by a round trip through the parser.
  auto parts = URLParts::parse(url);
  if (!parts || (parts->scheme != "http" && parts->scheme != "https")) return std::nullopt;
  return url;
}

// Strict about the frame of the answer and lenient about the details. Broken JSON, a missing
// "response" object or a missing "docs" array gives no rows, whereas a bad optional field costs
// only that field.
std::vector<DiscoverTorrentItem> TorrentDiscoveryService::parseInternetArchiveResponse(ByteView body,
                                                                                       const std::string& archiveBase) {
  Json payload;
  try {
    payload = parseJSON(asChars(body));
  } catch (const JSONDecodeError&) {
    return {};
  }
  if (!payload.is_object()) return {};
  auto response = payload.find("response");
  if (response == payload.end() || !response->is_object()) return {};
  auto docs = response->find("docs");
  if (docs == response->end() || !docs->is_array()) return {};
  // Checks all entries before building a row, so a single one without a string identifier empties
  // the whole result instead of leaving a partial list. The loop below reads the identifier
  // unchecked and relies on this pass.
  for (const auto& doc : *docs) {
    if (!doc.is_object() || !doc.contains("identifier") || !doc["identifier"].is_string()) return {};
  }

  std::vector<DiscoverTorrentItem> rows;
  rows.reserve(docs->size());
  for (const auto& doc : *docs) {
    const auto identifier = doc["identifier"].get<std::string>();
    // Only the identifier is required, and it stands in for a missing title. The other fields stay
    // optional, so that unknown is kept apart from zero.
    const auto title = lenientField<std::string>(doc, "title").value_or(identifier);
    const auto mediaType = lenientField<std::string>(doc, "mediatype");
    const auto itemSize = lenientField<std::int64_t>(doc, "item_size");
    const auto downloads = lenientField<std::int64_t>(doc, "downloads");
    const auto publicDate = lenientField<std::string>(doc, "publicdate");
    const auto creator = creatorOf(doc);

    // An entry of type "audio" with no creator reads "Internet Archive · audio"; without a media
    // type the middle part is "public".
    std::string subtitle = "Internet Archive · " + mediaType.value_or("public");
    if (creator) subtitle += " · " + *creator;
    // An unknown size shows as "Archive" with no byte count, and an unknown download count gives
    // no seeder figure. The date text is the first ten characters of the raw value, so
    // "2019-05-01T00:00:00Z" shows as "2019-05-01", and it is kept even when the full value does
    // not parse as a date.
    rows.emplace_back(DiscoverTorrentItem::Fields{
        .id = "ia-" + identifier,
        .title = title,
        .subtitle = std::move(subtitle),
        .category = archiveCategory(mediaType),
        .sizeDisplay = itemSize ? ZarnByteFormatter::format(*itemSize) : "Archive",
        .sizeBytes = itemSize,
        .seeders = downloads ? std::optional(seedersEstimate(*downloads)) : std::nullopt,
        .leechers = std::nullopt,
        .publishedAt = publicDate ? parseISO8601(*publicDate) : std::nullopt,
        .publishedDisplay = publicDate ? std::optional(std::string(prefixCodePoints(*publicDate, 10))) : std::nullopt,
        .infoHashHex = std::nullopt,
        .source = "Internet Archive",
        .sourceID = "builtin-archive-org",
        .downloadURL = archiveTorrentURL(archiveBase, identifier),
        .isMagnet = false,
        .qualityBadges = std::nullopt,
    });
  }
  return rows;
}

// Takes its strings and proxy by value because a coroutine may outlive the caller's temporaries,
// and a reference could dangle after the first suspension. An answer over the cap does not throw
// here: with a cap of 10, a body of 11 bytes is the sign, and the caller has to compare the size.
Task<HTTPResponse> TorrentDiscoveryService::fetchCapped(std::string url, std::optional<ActiveProxyConfig> proxy,
                                                        double timeout, std::size_t maxBytes) {
  HTTPRequest request;
  request.url = std::move(url);
  // One byte past the cap tells an answer of exactly the cap from a longer one.
  request.maxBodyBytes = maxBytes + 1;
  request.cutAtBodyLimit = true;
  // The body of a failed answer is skipped, so callers must test the status first; otherwise an
  // HTTP error would look like an empty success.
  request.wantsBody = [](long status) { return isSuccessStatus(status); };
  co_return co_await ProxiedHTTPClient::data(std::move(request), std::move(proxy), timeout);
}

Task<std::vector<DiscoverTorrentItem>> TorrentDiscoveryService::searchInternetArchive(
    std::string query, std::optional<TorrentCategory> category, std::optional<std::string> mediaTypeFilter,
    std::optional<std::string> collectionFilter, std::string sourceID, std::string sourceName, std::int64_t limit,
    std::optional<ActiveProxyConfig> proxy, std::string archiveBase) {
  const auto trimmed = trimWhitespaceAndNewlines(query);
  // Answers with a copy of the whole curated list. Category, filters, limit and source name have
  // no effect on this path, and the rows keep their own source labels.
  if (trimmed.empty()) co_return curatedCatalog();
  auto url = internetArchiveSearchURL(internetArchiveExpression(trimmed, category, mediaTypeFilter, collectionFilter),
                                      limit, archiveBase);
  // A base that yields no http(s) URL counts as no results and not as an error, unlike the
  // failures after the request.
  if (!url) co_return std::vector<DiscoverTorrentItem>{};

  auto response = co_await fetchCapped(std::move(*url), std::move(proxy), archiveSearchTimeout, searchAnswerLimitBytes);
  // An outage is an error, not an empty answer.
  if (!isSuccessStatus(response.statusCode)) throw TorrentError::trackerError("HTTP " + std::to_string(response.statusCode));
  // The comparison is strict, so an answer of exactly the cap is still accepted. It comes before
  // parsing because a longer body was cut and its JSON would be incomplete.
  if (response.body.size() > searchAnswerLimitBytes) failSearchOverLimit();

  auto rows = parseInternetArchiveResponse(response.body, archiveBase);
  // Parsed rows already carry this id and name, so relabelling would only lengthen their ids. On
  // this path each row keeps the category taken from its media type, even when the caller asked
  // for another one.
  if (sourceID == "builtin-archive-org" && sourceName == "Internet Archive") co_return rows;
  co_return relabelled(rows, category, sourceID, sourceName);
}

std::vector<DiscoverTorrentItem> TorrentDiscoveryService::relabelled(const std::vector<DiscoverTorrentItem>& rows,
                                                                     std::optional<TorrentCategory> category,
                                                                     const std::string& sourceID,
                                                                     const std::string& sourceName) {
  std::vector<DiscoverTorrentItem> renamed;
  renamed.reserve(rows.size());
  for (const auto& row : rows) {
    // Ids gain a prefix, as in "zarn-archive-movies-ia-Charade_1963", so the same item found
    // through two sources keeps two distinct ids. A given category replaces the row's own even
    // when it is general. Fields are copied one by one, so a field added to the item has to be
    // added here as well or it is lost in relabelling.
    renamed.emplace_back(DiscoverTorrentItem::Fields{
        .id = sourceID + "-" + row.id(),
        .title = row.title(),
        .subtitle = row.subtitle(),
        .category = category.value_or(row.category()),
        .sizeDisplay = row.sizeDisplay(),
        .sizeBytes = row.sizeBytes(),
        .seeders = row.seeders(),
        .leechers = row.leechers(),
        .publishedAt = row.publishedAt(),
        .publishedDisplay = row.publishedDisplay(),
        .infoHashHex = row.infoHashHex(),
        .source = sourceName,
        .sourceID = sourceID,
        .downloadURL = row.downloadURL(),
        .isMagnet = row.isMagnet(),
        .qualityBadges = row.qualityBadges(),
    });
  }
  return renamed;
}

Task<Bytes> TorrentDiscoveryService::downloadTorrentFile(std::string url, std::optional<ActiveProxyConfig> proxy) {
  auto trimmed = trimWhitespaceAndNewlines(url);
  auto parts = URLParts::parse(trimmed);
  // Magnet links end here too, since only http and https can be fetched. The check runs on the
  // trimmed text, so blanks around a pasted link do no harm.
  if (!parts || (parts->scheme != "http" && parts->scheme != "https")) {
    throw TorrentError::invalidMetainfo("Invalid .torrent HTTP(S) URL");
  }
  auto response = co_await fetchCapped(std::move(trimmed), std::move(proxy), torrentDownloadTimeout,
                                       torrentFileLimitBytes);
  if (!isSuccessStatus(response.statusCode)) {
    throw TorrentError::trackerError("Failed to fetch .torrent (HTTP " + std::to_string(response.statusCode) + ")");
  }
  // A file of exactly 16 MiB passes. One byte more means the body was cut at the cap, and a
  // truncated .torrent must not reach the caller.
  if (response.body.size() > torrentFileLimitBytes) {
    throw TorrentError::invalidMetainfo("Remote .torrent exceeds 16 MiB safety limit");
  }
  // The explicit move is needed because the body is a member of a local object, and the automatic
  // move on return covers only whole local variables. Without it up to 16 MiB would be copied.
  co_return std::move(response.body);
}

}  // namespace zarn
