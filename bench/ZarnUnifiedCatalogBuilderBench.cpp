// Building the AI settings card's model rows, as every render of the card does: 2,000
// catalogue models (a tenth of them local, some with Ollama tags) and 200 models found
// on local servers (half of them matched to the catalogue). The baseline copies the
// finished rows once, the least any render that keeps rows must pay; the counter
// `ratio` is build time ÷ copy time, both measured in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "ZarnKit/AI/ZarnUnifiedCatalogBuilder.h"

namespace {

using namespace zarn;

// Generates a fixed catalogue and a list of local models, then times turning them into rows
// against copying rows that are already built. catalogue() makes the document, localModels() takes
// its matches from that same document, and BM_BuildRows hands both to the builder. The two
// generators are tied by a tag pattern and by index arithmetic, so a change to one has to be
// followed in the other. The data comes from loop indices alone, so each run works on the same
// input.
constexpr int kCatalogModels = 2000;
constexpr int kLocalModels = 200;

ZarnAIModelCatalogDocument catalogue() {
  ZarnAIModelCatalogDocument document;
  document.catalogVersion = "bench";
  const char* providers[] = {"openai", "anthropic", "google", "mistral", "ollama"};
  for (int i = 0; i < kCatalogModels; ++i) {
    ZarnAIModelSpec entry;
    const std::string provider = providers[i % 5];
    entry.id = provider + "/model-" + std::to_string(i);
    entry.providerId = provider;
    entry.apiModelId = "model-" + std::to_string(i);
    entry.aliases = {"alias-" + std::to_string(i)};
    // 7919 shares no factor with 2000, so each number from 0 to 1999 turns up once, in scattered
    // order: entry 1 gets 1919, entry 2 gets 1838. Every third name starts in lower case.
    entry.displayName = (i % 3 ? "Model " : "model ") + std::to_string((i * 7919) % kCatalogModels);
    entry.family = "family-" + std::to_string(i % 40);
    entry.vendor = provider;
    entry.deployment = i % 10 == 0 ? "local" : "cloud";
    entry.sortOrder = i % 50;
    entry.contextWindow = 128000;
    entry.capabilities.vision = i % 2 == 0;
    entry.capabilities.reasoning = i % 3 == 0;
    entry.pricing = ZarnAIModelPricing{.inputPer1M = (i % 9) * 0.5, .outputPer1M = (i % 9) * 1.5};
    entry.tags = {"chat", "tag-" + std::to_string(i % 17)};
    entry.summary = {"Türkçe özet " + std::to_string(i), "English summary " + std::to_string(i)};
    if (entry.deployment == "local") {
      entry.localSpecs = ZarnAILocalModelSpecs{};
      entry.localSpecs->minRamGb = 4 + i % 24;
      entry.localSpecs->ollamaTag = "tag-model-" + std::to_string(i) + ":8b";
    }
    document.models.push_back(std::move(entry));
  }
  return document;
}

std::vector<ZarnAIDiscoveredLocalModel> localModels(const ZarnAIModelCatalogDocument& document) {
  std::vector<ZarnAIDiscoveredLocalModel> local;
  for (int i = 0; i < kLocalModels; ++i) {
    ZarnAIDiscoveredLocalModel model;
    model.providerId = i % 4 == 0 ? "lmstudio" : "ollama";
    // Even entries land on multiples of ten, where catalogue() puts its local models: entry 6
    // becomes tag-model-60:8b, the tag of catalogue model 60.
    model.apiModelId = i % 2 == 0 ? "tag-model-" + std::to_string(i * 10) + ":8b" : "own-" + std::to_string(i);
    model.id = model.providerId + "/" + model.apiModelId;
    model.displayName = model.apiModelId;
    model.sizeBytes = 4'000'000'000LL + i;
    // The largest index is 198 * 10 = 1980, inside the 2000 models; more than 200 local models
    // would need a larger catalogue.
    if (i % 2 == 0) model.catalogMatch = document.models[static_cast<std::size_t>(i * 10)];
    local.push_back(std::move(model));
  }
  return local;
}

void BM_BuildRows(benchmark::State& state) {
  const auto document = catalogue();
  const auto local = localModels(document);
  // Built ahead of the loop, so this first build counts in neither sum.
  const auto reference = ZarnUnifiedCatalogBuilder::buildRows(document, local, ZarnLanguage::en, 16);
  double buildSeconds = 0;
  double copySeconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto rows = ZarnUnifiedCatalogBuilder::buildRows(document, local, ZarnLanguage::en, 16);
    auto middle = std::chrono::steady_clock::now();
    auto copy = reference;
    auto end = std::chrono::steady_clock::now();
    // Both results are used after the last clock reading and destroyed at the end of the pass,
    // outside either sum.
    benchmark::DoNotOptimize(rows);
    benchmark::DoNotOptimize(copy);
    buildSeconds += std::chrono::duration<double>(middle - start).count();
    copySeconds += std::chrono::duration<double>(end - middle).count();
  }
  state.counters["rows"] = static_cast<double>(reference.size());
  state.counters["build_ms"] = benchmark::Counter(buildSeconds * 1e3 / static_cast<double>(state.iterations()));
  state.counters["copy_ms"] = benchmark::Counter(copySeconds * 1e3 / static_cast<double>(state.iterations()));
  // Both sums cover the same passes, so their quotient needs no division by the pass count.
  state.counters["ratio"] = copySeconds > 0 ? buildSeconds / copySeconds : 0;
}
BENCHMARK(BM_BuildRows)->Unit(benchmark::kMillisecond);

}  // namespace
