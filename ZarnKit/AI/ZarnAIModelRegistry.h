#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZarnKit/AI/ZarnAIModelCatalog.h"
#include "ZarnKit/AI/ZarnAIModelSyncMeta.h"
#include "ZarnKit/Runtime/Actor.h"
#include "ZarnKit/Runtime/Time.h"

namespace zarn {

class HTTPSession;

// The one owner of the AI model catalogue: the copy in memory, the cache files
// ("models.json" as received, "sync-meta.json"), revalidation against the catalogue
// endpoint with an entity tag and a 300-s floor, the built-in resource as fallback,
// and discovery of the models on local Ollama and LM Studio servers. Never fails:
// every network or file problem only means less is updated.
class ZarnAIModelRegistry : public Actor {
 public:
  static constexpr std::string_view defaultCatalogURL = "https://halvorn.com/api/v1/ai/models.json";
  static constexpr std::string_view catalogURLDefaultsKey = "com.halvorn.aiModelsURL";
  static constexpr const char* urlEnvironmentVariable = "HALVORN_AI_MODELS_URL";
  static constexpr std::string_view modelsFileName = "models.json";
  static constexpr std::string_view metaFileName = "sync-meta.json";
  // Bodies over these fail like a transport error.
  static constexpr std::size_t maxCatalogBytes = 16 * 1024 * 1024;
  static constexpr std::size_t maxProbeBytes = 1024 * 1024;
  static constexpr double catalogTimeoutSeconds = 8;
  static constexpr double probeTimeoutSeconds = 1.4;
  static constexpr std::int64_t minimumFreshSeconds = 300;

  struct Current {
    ZarnAIModelCatalogDocument document;
    ZarnAIModelSyncMeta meta;
  };
  struct SyncResult {
    ZarnAIModelCatalogDocument document;
    ZarnAIModelSyncMeta meta;
    bool updated = false;  // a new document was accepted
  };

  // No cache folder: $XDG_DATA_HOME/Halvorn/AI. Reads and creates nothing.
  ZarnAIModelRegistry(Executor executor, std::optional<std::filesystem::path> cacheDirectory,
                      std::optional<std::string> remoteURLOverride, std::shared_ptr<HTTPSession> session = nullptr,
                      std::shared_ptr<const TimeSource> clock = nullptr);

  // The process-wide registry, created on first use: the default cache folder and URL,
  // its strand on the blocking pool.
  static std::shared_ptr<ZarnAIModelRegistry> shared();

  [[nodiscard]] std::filesystem::path modelsFileURL() const { return cacheDirectory_ / modelsFileName; }
  [[nodiscard]] std::filesystem::path metaFileURL() const { return cacheDirectory_ / metaFileName; }
  [[nodiscard]] const std::filesystem::path& cacheDirectory() const { return cacheDirectory_; }

  // The current catalogue without the network; the first call reads the cache.
  Task<Current> loadCurrent();
  // Asks the endpoint when the copy is stale or `force`; `updated` only for a new document.
  Task<SyncResult> syncIfNeeded(bool force);
  // Ollama's models, then LM Studio's, matched against the current catalogue; a server
  // that is absent, slow or answers in another shape adds nothing.
  Task<std::vector<ZarnAIDiscoveredLocalModel>> discoverLocalModels(std::string ollamaBaseURL,
                                                                    std::string lmStudioBaseURL);

  // The override, HALVORN_AI_MODELS_URL, the user default, the built-in URL: the first
  // that is not blank, trimmed.
  static std::string resolvedCatalogURL(const std::optional<std::string>& override);
  // The built-in resource catalogue, else the last-resort one (no providers, no models).
  static ZarnAIModelCatalogDocument loadBundledFallback();
  static std::filesystem::path defaultCacheDirectory();
  // The bytes of the built-in resource "ai-models-default.json".
  static std::string_view bundledCatalogText();

 private:
  Current readFromDisk() const;
  void persistMeta(const ZarnAIModelSyncMeta& meta) const;
  void persistAtomic(std::string_view data, const std::filesystem::path& target) const;

  std::filesystem::path cacheDirectory_;
  std::optional<std::string> remoteURLOverride_;
  std::shared_ptr<HTTPSession> session_;
  std::shared_ptr<const TimeSource> clock_;
  std::optional<ZarnAIModelCatalogDocument> inMemoryDocument_;
  std::optional<ZarnAIModelSyncMeta> inMemoryMeta_;
};

}  // namespace zarn
