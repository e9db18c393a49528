/*
 * Connects a catalogue store, which works on its own strand over the blocking pool, to a QML
 * object on the main thread. The first refresh builds the store and reads the server addresses and
 * the cache directory, so later changes to those properties do not reach it. From then on the
 * store's observer has the current state copied on the strand and passed through the Qt dispatcher
 * to receive, which replaces the fields the getters read. Before the first copy arrives, the
 * document is the bundled fallback.
 */
#include "ZarnKitUI/AI/ZarnAIModelCatalogModel.h"

#include "ZarnKit/AI/ZarnAIModelCatalogStore.h"
#include "ZarnKit/AI/ZarnAIModelRegistry.h"
#include "ZarnKit/Runtime/Asio.h"
#include "ZarnKit/Runtime/BlockingPool.h"
#include "ZarnKitUI/Bridge/QtDispatcher.h"
#include "ZarnKitUI/Bridge/QtTask.h"
#include "ZarnKitUI/ZarnQtSupport.h"

#include <filesystem>
#include <optional>

namespace zarn {

struct ZarnAIModelCatalogModel::Shared {
  Strand strand;
  std::shared_ptr<ZarnAIModelCatalogStore> store;
};

namespace {

// The store's task, kept with what it needs until it ends.
Task<void> refreshHeld(std::shared_ptr<ZarnAIModelCatalogStore> store, bool force, bool discoverLocal) {
  // The by-value parameter lives in the coroutine frame, so the store survives the suspension even
  // if the model object is destroyed meanwhile.
  co_await store->refresh(force, discoverLocal);
}

}  // namespace

ZarnAIModelCatalogModel::ZarnAIModelCatalogModel(QObject* parent)
    : QObject(parent),
      document_(ZarnAIModelRegistry::loadBundledFallback()),
      ollamaBaseURL_(ZarnAIModelCatalogStore::defaultOllamaBaseURL),
      lmStudioBaseURL_(ZarnAIModelCatalogStore::defaultLMStudioBaseURL) {}

ZarnAIModelCatalogModel::~ZarnAIModelCatalogModel() {
  // Without a refresh there is no store to detach from. Otherwise the posted job holds its own
  // reference to Shared, keeping strand and store alive until the observer is cleared.
  if (!shared_) return;
  // The observer is dropped on the store's strand, where it is called.
  asio::post(shared_->strand, [shared = shared_] { shared->store->setObserver({}); });
}

ZarnAIModelCatalogModel::Shared& ZarnAIModelCatalogModel::shared() {
  if (!shared_) {
    Strand strand = asio::make_strand(Executor(blockingPool().get_executor()));
    std::optional<std::filesystem::path> cache;
    if (!cacheDirectory_.isEmpty()) cache = std::filesystem::path(cacheDirectory_.toStdString());
    auto registry = std::make_shared<ZarnAIModelRegistry>(blockingPool().get_executor(), cache, std::nullopt);
    auto store = std::make_shared<ZarnAIModelCatalogStore>(registry, ollamaBaseURL_.toStdString(),
                                                           lmStudioBaseURL_.toStdString());
    shared_ = std::make_shared<Shared>(Shared{strand, store});
    // The observer runs before each change on the strand: the copy is taken by a job
    // queued behind the change. The dispatcher drops it once this object is gone.
    Dispatcher mainThread = qtDispatcherFor(this);
    // Weak because the store holds the observer: a shared pointer captured there would form a
    // cycle and keep the store alive.
    std::weak_ptr<ZarnAIModelCatalogStore> weak = store;
    Strand storeStrand = shared_->strand;
    store->setObserver([weak, storeStrand, mainThread, self = this](ZarnAIModelCatalogStore::Field) {
      asio::post(storeStrand, [weak, mainThread, self] {
        auto store = weak.lock();
        if (!store) return;
        // All three values are read in one job on the strand, so they belong to the same moment.
        mainThread([self, document = store->document(), discovered = store->discoveredLocalModels(),
                    syncing = store->isSyncing()]() mutable {
          self->receive(std::move(document), std::move(discovered), syncing);
        });
      });
    });
  }
  return *shared_;
}

void ZarnAIModelCatalogModel::receive(ZarnAIModelCatalogDocument document,
                                      std::vector<ZarnAIDiscoveredLocalModel> discovered, bool syncing) {
  document_ = std::move(document);
  discovered_ = std::move(discovered);
  isSyncing_ = syncing;
  emit catalogChanged();
}

QString ZarnAIModelCatalogModel::catalogVersion() const { return toQString(document_.catalogVersion); }

void ZarnAIModelCatalogModel::refresh(bool force, bool discoverLocal) {
  auto& s = shared();
  startOnExecutor(this, s.strand, refreshHeld(s.store, force, discoverLocal), [this] { emit refreshed(); });
}

}  // namespace zarn
