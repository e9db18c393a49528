#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <vector>

#include "ZarnKit/AI/ZarnAIModelCatalog.h"
#include "ZarnKit/AI/ZarnAIModelSyncMeta.h"
#include "ZarnKit/Runtime/Strand.h"

namespace zarn {

class ZarnAIModelCatalogStore;

// The model catalogue store for the views: the store lives on a strand of its own and
// each published field reaches the main thread as a copy. Without a store handed in, the
// object makes one on first use over a registry from the environment (the catalogue
// address from HALVORN_AI_MODELS_URL) and the local servers named by its properties.
class ZarnAIModelCatalogModel : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(ZarnAIModelCatalog)
  Q_PROPERTY(QString catalogVersion READ catalogVersion NOTIFY catalogChanged)
  Q_PROPERTY(int discoveredCount READ discoveredCount NOTIFY catalogChanged)
  Q_PROPERTY(bool isSyncing READ isSyncing NOTIFY catalogChanged)
  // Read before first use.
  Q_PROPERTY(QString ollamaBaseURL MEMBER ollamaBaseURL_ NOTIFY serversChanged)
  Q_PROPERTY(QString lmStudioBaseURL MEMBER lmStudioBaseURL_ NOTIFY serversChanged)
  Q_PROPERTY(QString cacheDirectory MEMBER cacheDirectory_ NOTIFY serversChanged)

 public:
  explicit ZarnAIModelCatalogModel(QObject* parent = nullptr);
  ~ZarnAIModelCatalogModel() override;

  const ZarnAIModelCatalogDocument& document() const { return document_; }
  const std::vector<ZarnAIDiscoveredLocalModel>& discoveredLocalModels() const { return discovered_; }
  QString catalogVersion() const;
  int discoveredCount() const { return static_cast<int>(discovered_.size()); }
  bool isSyncing() const { return isSyncing_; }

  // Load, sync (forced when asked), then local discovery when asked; a call while one
  // runs is dropped by the store.
  Q_INVOKABLE void refresh(bool force, bool discoverLocal);

 signals:
  void catalogChanged();
  void serversChanged();
  // After each refresh the views started.
  void refreshed();

 private:
  struct Shared;
  Shared& shared();
  void receive(ZarnAIModelCatalogDocument document, std::vector<ZarnAIDiscoveredLocalModel> discovered, bool syncing);

  std::shared_ptr<Shared> shared_;
  ZarnAIModelCatalogDocument document_;
  std::vector<ZarnAIDiscoveredLocalModel> discovered_;
  bool isSyncing_ = false;
  QString ollamaBaseURL_;
  QString lmStudioBaseURL_;
  QString cacheDirectory_;
};

}  // namespace zarn
