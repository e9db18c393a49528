#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZarnKit/AI/ZarnAIModelCatalog.h"
#include "ZarnKit/Foundation/JSONFwd.h"

namespace zarn {

// Where the current catalogue came from.
enum class ZarnAICatalogOrigin { remote, localCache, bundled };
std::string_view rawValue(ZarnAICatalogOrigin origin);
// Exactly one of the three strings; nothing otherwise.
std::optional<ZarnAICatalogOrigin> catalogOriginFromRawValue(std::string_view raw);

// The content of "sync-meta.json": when the endpoint was last asked and answered.
struct ZarnAIModelSyncMeta {
  std::optional<std::string> etag{};
  std::optional<std::string> lastSyncedAt{};
  std::optional<std::string> lastCheckedAt{};
  std::string sourceUrl{};
  std::optional<std::string> catalogVersion{};
  ZarnAICatalogOrigin origin = ZarnAICatalogOrigin::bundled;

  // Throws JSONDecodeError: "sourceUrl" and "origin" are required.
  static ZarnAIModelSyncMeta decode(std::string_view text);
  // Pretty-printed, keys sorted, empty optionals left out.
  [[nodiscard]] std::string encode() const;
  friend bool operator==(const ZarnAIModelSyncMeta&, const ZarnAIModelSyncMeta&) = default;
};

void to_json(Json& json, const ZarnAIModelSyncMeta& value);
void from_json(const Json& json, ZarnAIModelSyncMeta& value);
void to_json(Json& json, ZarnAICatalogOrigin value);
void from_json(const Json& json, ZarnAICatalogOrigin& value);

// A model found on a local Ollama or LM Studio server; never stored.
struct ZarnAIDiscoveredLocalModel {
  std::string id{};  // "ollama/<name>" or "lmstudio/<id>"
  std::string providerId{};
  std::string apiModelId{};
  std::string displayName{};
  std::optional<std::int64_t> sizeBytes{};
  std::optional<ZarnAIModelSpec> catalogMatch{};

  friend bool operator==(const ZarnAIDiscoveredLocalModel&, const ZarnAIDiscoveredLocalModel&) = default;
};

struct ZarnAIModelCatalogSnapshot {
  ZarnAIModelCatalogDocument document{};
  ZarnAIModelSyncMeta meta{};
  std::vector<ZarnAIDiscoveredLocalModel> discoveredLocalModels{};

  friend bool operator==(const ZarnAIModelCatalogSnapshot&, const ZarnAIModelCatalogSnapshot&) = default;
};

}  // namespace zarn
