#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ZarnKit/Runtime/Actor.h"
#include "ZarnKit/Runtime/Time.h"
#include "ZarnTorrentCore/Model/ActiveProxyConfig.h"
#include "ZarnTorrentCore/Search/HalvornDiscoverCatalogDocument.h"

namespace zarn {

// The discover catalogue: the cached copy or the built-in document, brought up to date
// from the catalogue endpoint under a freshness period and an entity tag. Never throws:
// every failure lands in the returned record's lastError, and the caller always gets a
// usable document. Converts nothing; the caller applies what it gets.
class HalvornDiscoverCatalogStore : public Actor {
 public:
  static constexpr std::string_view defaultCatalogURL = defaultDiscoverCatalogURL;
  static constexpr const char* urlEnvironmentVariable = "HALVORN_TORRENT_DISCOVER_URL";
  static constexpr std::size_t maxCatalogBytes = 4 * 1024 * 1024;
  static constexpr double fetchTimeout = 12;
  // The shortest freshness period, and the whole period after a failed check.
  static constexpr std::int64_t minimumFreshSeconds = 300;
  static constexpr std::string_view catalogFileName = "discover-catalog.json";
  static constexpr std::string_view metaFileName = "discover-sync-meta.json";

  struct Current {
    HalvornDiscoverCatalogDocument document;
    DiscoverCatalogSyncMeta meta;
  };
  struct SyncResult {
    HalvornDiscoverCatalogDocument document;
    DiscoverCatalogSyncMeta meta;
    bool updated = false;  // a new document was accepted
  };

  // No base directory: the engine's state folder. Reads nothing and creates no folder.
  HalvornDiscoverCatalogStore(Executor executor, std::optional<std::filesystem::path> baseDirectory,
                              std::shared_ptr<const TimeSource> clock = nullptr);

  [[nodiscard]] const std::filesystem::path& catalogFileURL() const { return catalogFileURL_; }
  [[nodiscard]] const std::filesystem::path& metaFileURL() const { return metaFileURL_; }

  // The pair in memory; the first call reads the files (the override then names the
  // address of a record it has to build). Never touches the network.
  Task<Current> loadCurrent(std::optional<std::string> urlOverride);
  Task<SyncResult> syncIfNeeded(std::optional<std::string> urlOverride, bool force,
                                std::optional<ActiveProxyConfig> proxy);

  // A non-blank override, else a non-blank HALVORN_TORRENT_DISCOVER_URL, else the
  // default; trimmed, not checked.
  static std::string resolvedCatalogURL(const std::optional<std::string>& settingsOverride);
  // What a first load finds in `directory`, without a store. Blocking.
  static Current readFromDisk(const std::filesystem::path& directory, const std::optional<std::string>& urlOverride);
  // Whether a record is recent enough to skip the network for `address`: within
  // max(ttl, 300) s of its check, or 300 s when that check failed; a check time
  // further ahead than the period (a wrong clock) is stale.
  static bool isFresh(const DiscoverCatalogSyncMeta& meta, std::int64_t ttlSeconds, const std::string& address,
                      WallTime now);

  // Six trackers, fourteen topics, fifteen providers and the twenty curated rows as
  // items; built once, the same value on every call.
  static const HalvornDiscoverCatalogDocument& bundledFallbackDocument();

 private:
  std::filesystem::path catalogFileURL_;
  std::filesystem::path metaFileURL_;
  std::shared_ptr<const TimeSource> clock_;
  std::optional<HalvornDiscoverCatalogDocument> inMemoryDocument_;
  std::optional<DiscoverCatalogSyncMeta> inMemoryMeta_;
};

}  // namespace zarn
