/*
 * Holds the catalogue state an interface shows and refills it from the registry. The setters call
 * the observer before they assign, so an observer that reads the store during the call still sees
 * the old value. `refresh` sends its results through those setters, with the busy flag up from its
 * first step to its last.
 */
#include "ZarnKit/AI/ZarnAIModelCatalogStore.h"

#include "ZarnKit/AI/ZarnAIModelRegistry.h"

namespace zarn {

std::shared_ptr<ZarnAIModelCatalogStore> ZarnAIModelCatalogStore::shared() {
  static const auto instance = std::make_shared<ZarnAIModelCatalogStore>(ZarnAIModelRegistry::shared());
  return instance;
}

ZarnAIModelCatalogStore::ZarnAIModelCatalogStore(std::shared_ptr<ZarnAIModelRegistry> registry,
                                                 std::string ollamaBaseURL, std::string lmStudioBaseURL)
    : registry_(std::move(registry)),
      ollamaBaseURL_(std::move(ollamaBaseURL)),
      lmStudioBaseURL_(std::move(lmStudioBaseURL)),
      document_(ZarnAIModelRegistry::loadBundledFallback()),
      meta_{.sourceUrl = std::string(ZarnAIModelRegistry::defaultCatalogURL), .origin = ZarnAICatalogOrigin::bundled} {}

void ZarnAIModelCatalogStore::setDocument(ZarnAIModelCatalogDocument value) {
  willChange(Field::document);
  document_ = std::move(value);
}
void ZarnAIModelCatalogStore::setMeta(ZarnAIModelSyncMeta value) {
  willChange(Field::meta);
  meta_ = std::move(value);
}
void ZarnAIModelCatalogStore::setDiscoveredLocalModels(std::vector<ZarnAIDiscoveredLocalModel> value) {
  willChange(Field::discoveredLocalModels);
  discoveredLocalModels_ = std::move(value);
}
void ZarnAIModelCatalogStore::setIsSyncing(bool value) {
  willChange(Field::isSyncing);
  isSyncing_ = value;
}

Task<void> ZarnAIModelCatalogStore::refresh(bool force, bool discoverLocal) {
  // No suspension lies between this test and raising the flag, so on the store's one thread two
  // calls cannot both get past it.
  if (isSyncing_) co_return;
  setIsSyncing(true);
  // The registry never fails, so the flag always comes back down.
  auto current = co_await registry_->loadCurrent();
  // Published before the sync, which may wait on the network, so the cached catalogue can be shown
  // meanwhile.
  setDocument(std::move(current.document));
  setMeta(std::move(current.meta));
  auto synced = co_await registry_->syncIfNeeded(force);
  setDocument(std::move(synced.document));
  setMeta(std::move(synced.meta));
  // Without `discoverLocal` the earlier list stays as it was.
  if (discoverLocal) setDiscoveredLocalModels(co_await registry_->discoverLocalModels(ollamaBaseURL_, lmStudioBaseURL_));
  setIsSyncing(false);
}

}  // namespace zarn
