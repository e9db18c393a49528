// Reads arbitrary bytes as an AI model catalogue and as its sync record. A document
// that decodes encodes back to itself, and its lookups and memory fit never fail.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ZarnKit/AI/ZarnAIModelCatalog.h"
#include "ZarnKit/AI/ZarnAIModelSyncMeta.h"
#include "ZarnKit/Foundation/JSON.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zarn;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    auto meta = ZarnAIModelSyncMeta::decode(text);
    if (ZarnAIModelSyncMeta::decode(meta.encode()) != meta) std::abort();
  } catch (const JSONDecodeError&) {
  }
  ZarnAIModelCatalogDocument document;
  try {
    document = ZarnAIModelCatalogDocument::decode(text);
  } catch (const JSONDecodeError&) {
    return 0;
  }
  if (ZarnAIModelCatalogDocument::decode(document.encode()) != document) std::abort();
  for (const auto& model : document.models) {
    auto found = document.model(model.id);
    if (!found) std::abort();
    (void)model.ramFit(16);
    (void)document.provider(model.providerId);
    (void)document.filteredModels(model.providerId, model.deployment, std::nullopt, false, false);
  }
  return 0;
}
