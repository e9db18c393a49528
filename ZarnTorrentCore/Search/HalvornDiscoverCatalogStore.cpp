#include "ZarnTorrentCore/Search/HalvornDiscoverCatalogStore.h"

#include <utility>

#include "ZarnTorrentCore/Search/TorrentDiscoveryService.h"

namespace zarn {

namespace {

std::vector<DiscoverFeaturedTopic> fallbackTopics() {
  using C = TorrentCategory;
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

std::vector<RemoteDiscoverProviderEntry> fallbackProviders() {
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
    sortOrder += 10;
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
  static const HalvornDiscoverCatalogDocument document = buildFallbackDocument();
  return document;
}

}  // namespace zarn
