#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ZarnKit/AI/ZarnAIModelCatalog.h"
#include "ZarnKit/AI/ZarnAIModelSyncMeta.h"
#include "ZarnKit/Runtime/Task.h"

namespace zarn {

class ZarnAIModelRegistry;

// The settings interface's face of the registry. Lives on one thread (the main one in
// the app): every member is touched and every refresh awaited there. Each assignment
// tells the observer first, also when the value does not change.
class ZarnAIModelCatalogStore {
 public:
  enum class Field { document, meta, discoveredLocalModels, isSyncing };

  static constexpr const char* defaultOllamaBaseURL = "http://127.0.0.1:11434";
  static constexpr const char* defaultLMStudioBaseURL = "http://127.0.0.1:1234/v1";

  // Starts with the built-in catalogue and a `bundled` record naming the built-in URL;
  // reads no cache file and starts nothing.
  explicit ZarnAIModelCatalogStore(std::shared_ptr<ZarnAIModelRegistry> registry,
                                   std::string ollamaBaseURL = defaultOllamaBaseURL,
                                   std::string lmStudioBaseURL = defaultLMStudioBaseURL);

  // The process-wide store over the shared registry, created on first use; like any
  // store it belongs to the thread that uses it (the main one in the app).
  static std::shared_ptr<ZarnAIModelCatalogStore> shared();

  [[nodiscard]] const ZarnAIModelCatalogDocument& document() const { return document_; }
  [[nodiscard]] const ZarnAIModelSyncMeta& meta() const { return meta_; }
  [[nodiscard]] const std::vector<ZarnAIDiscoveredLocalModel>& discoveredLocalModels() const {
    return discoveredLocalModels_;
  }
  [[nodiscard]] bool isSyncing() const { return isSyncing_; }
  void setDocument(ZarnAIModelCatalogDocument value);
  void setMeta(ZarnAIModelSyncMeta value);
  void setDiscoveredLocalModels(std::vector<ZarnAIDiscoveredLocalModel> value);
  void setIsSyncing(bool value);

  // Called before each change of a field.
  void setObserver(std::function<void(Field)> observer) { observer_ = std::move(observer); }

  // Load, sync, then (when asked) local discovery, publishing each result as it comes.
  // A call while one runs returns at once: it is dropped, not queued.
  Task<void> refresh(bool force, bool discoverLocal);

 private:
  void willChange(Field field) const {
    if (observer_) observer_(field);
  }

  std::shared_ptr<ZarnAIModelRegistry> registry_;
  std::string ollamaBaseURL_;
  std::string lmStudioBaseURL_;
  ZarnAIModelCatalogDocument document_;
  ZarnAIModelSyncMeta meta_;
  std::vector<ZarnAIDiscoveredLocalModel> discoveredLocalModels_;
  bool isSyncing_ = false;
  std::function<void(Field)> observer_;
};

}  // namespace zarn
