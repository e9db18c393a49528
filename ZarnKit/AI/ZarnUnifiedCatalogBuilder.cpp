/*
 * Merges three model sources into one sorted list of rows and tests those rows against a filter
 * category and a search text. buildRows adds the managed gateway models first, then installed
 * local models without a catalogue match, then the catalogue entries. A shared set of lower-cased
 * keys is filled along the way, so an earlier source keeps its row when a later one names the same
 * model. Each row gets a numeric priority by source, and the final sort uses that number before
 * the localized name. The category functions work on finished rows and don't depend on how a row
 * was built.
 */
#include "ZarnKit/AI/ZarnUnifiedCatalogBuilder.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Localization/ZarnNameOrder.h"
#include "ZarnKit/Localization/ZarnText.h"

namespace zarn {

namespace {

// The tags array has six fixed slots, and tagCount says how many are filled. The third record
// below uses five, so its last slot is an empty view that must not reach a row.
struct ManagedModel {
  std::string_view apiId;
  std::string_view nameEN;
  std::string_view nameTR;
  bool autoRouter;
  std::int64_t context;
  bool vision;
  bool reasoning;
  std::string_view summaryEN;
  std::string_view summaryTR;
  std::array<std::string_view, 6> tags;
  std::size_t tagCount;
  std::int64_t order;
};

// The apiId values must stay lower-case: buildRows compares them with lower-cased catalogue text
// and puts them into its key set unchanged. The orders 0 to 2 lie below 10, where the priorities
// of local models begin, so these rows lead the list.
constexpr std::array<ManagedModel, 3> kManagedModels{{
    {"halvorn-auto", "Halvorn Auto (Smart Cost Router)", "Halvorn Auto (Akıllı Maliyet Yönlendirici)", true, 200'000,
     true, true,
     "Automatically routes each prompt to the best price/quality model on your shared Halvorn Credits.",
     "Her istemi görev zorluğuna göre en verimli fiyat/kalite modeline otomatik yönlendirir.",
     {"halvorn", "auto", "router", "smart", "credits", "recommended"}, 6, 0},
    {"halvorn-agent-pro", "Halvorn Agent Pro", "Halvorn Agent Pro", false, 200'000, true, true,
     "High-capability managed model for complex reasoning, coding, and multi-step agent tasks.",
     "Karmaşık akıl yürütme, kodlama ve çok adımlı ajan görevleri için üst seviye yönetilen model.",
     {"halvorn", "agent", "pro", "coding", "vision", "tools"}, 6, 1},
    {"halvorn-doc-fast", "Halvorn Doc Fast", "Halvorn Doc Fast", false, 128'000, true, false,
     "Ultra-fast, low-cost managed model tuned for summaries, translations, email drafts, and documents.",
     "Özetleme, çeviri, e-posta taslakları ve belge iş akışları için çok hızlı ve ekonomik yönetilen model.",
     {"halvorn", "fast", "doc", "summary", "cheap"}, 5, 2},
}};

// base + sortOrder without overflow: a huge order sorts last in its band's direction.
std::int64_t saturatingAdd(std::int64_t base, std::int64_t order) {
  std::int64_t sum = 0;
  // With base 100 and the largest 64-bit order the sum overflows, and the result is that largest
  // value instead of a wrapped negative one that would sort first.
  if (__builtin_add_overflow(base, order, &sum)) {
    return order > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return sum;
}

const ZarnNameOrder& nameOrder() {
  // Each thread builds its own instance on first use and keeps it until the thread ends, so the
  // reference shouldn't be handed to another thread.
  thread_local const ZarnNameOrder order;
  return order;
}

// Only the text is lower-cased here. The query must arrive lower-cased already, or a capital
// letter in it would never match.
bool containsLowered(std::string_view text, std::string_view query) {
  return unicodeLowercased(text).find(query) != std::string::npos;
}

}  // namespace

// modelFilterCategoryFromRawValue searches this list, so a category added to the enum but not here
// could not be read back from its raw value.
const std::vector<ZarnAIModelFilterCategory>& allModelFilterCategories() {
  using C = ZarnAIModelFilterCategory;
  static const std::vector<C> cases{C::all, C::halvorn, C::cloud, C::local, C::installed, C::reasoning, C::vision};
  return cases;
}

std::string_view rawValue(ZarnAIModelFilterCategory category) {
  using C = ZarnAIModelFilterCategory;
  switch (category) {
    case C::all: return "all";
    case C::halvorn: return "halvorn";
    case C::cloud: return "cloud";
    case C::local: return "local";
    case C::installed: return "installed";
    case C::reasoning: return "reasoning";
    case C::vision: return "vision";
  }
  return "all";
}

// The comparison is exact and case-sensitive: "cloud" is found, while "Cloud" or " cloud" gives
// nullopt.
std::optional<ZarnAIModelFilterCategory> modelFilterCategoryFromRawValue(std::string_view raw) {
  for (auto category : allModelFilterCategories()) {
    if (rawValue(category) == raw) return category;
  }
  return std::nullopt;
}

std::string modelFilterCategoryTitle(ZarnAIModelFilterCategory category, ZarnLanguage language) {
  using C = ZarnAIModelFilterCategory;
  switch (category) {
    case C::all: return zarnText("All", "Tümü", language);
    case C::halvorn: return "Halvorn";  // the brand, in every language
    case C::cloud: return zarnText("Cloud", "Bulut", language);
    case C::local: return zarnText("Local", "Yerel", language);
    case C::installed: return zarnText("Installed", "Yüklü", language);
    case C::reasoning: return zarnText("Reasoning", "Akıl Yürütme", language);
    case C::vision: return zarnText("Vision", "Görsel", language);
  }
  return {};
}

bool passesCategory(const ZarnUnifiedModelRowItem& row, ZarnAIModelFilterCategory category) {
  using C = ZarnAIModelFilterCategory;
  switch (category) {
    case C::all: return true;
    case C::halvorn: return row.isHalvornManaged;
    // Cloud is simply the opposite of local, so the managed gateway rows pass this filter too.
    case C::cloud: return !row.isLocal;
    case C::local: return row.isLocal;
    case C::installed: return row.isInstalledLocally;
    case C::reasoning: return row.supportsReasoning;
    case C::vision: return row.supportsVision;
  }
  return false;
}

// The query is searched as one piece, not word by word. For the Halvorn Doc Fast row, "doc fast"
// is found in the name, but "fast doc" matches nothing, because each tag is tested separately.
bool matches(const ZarnUnifiedModelRowItem& row, ZarnAIModelFilterCategory category, std::string_view query) {
  if (!passesCategory(row, category)) return false;
  const auto q = unicodeLowercased(trimWhitespaceAndNewlines(query));
  if (q.empty()) return true;
  for (std::string_view text : {std::string_view(row.displayName), std::string_view(row.apiModelId),
                                std::string_view(row.vendor), std::string_view(row.providerId),
                                std::string_view(row.summaryText)}) {
    if (containsLowered(text, q)) return true;
  }
  return std::any_of(row.tags.begin(), row.tags.end(), [&](const std::string& tag) { return containsLowered(tag, q); });
}

namespace ZarnUnifiedCatalogBuilder {

double hostMemoryGiB() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  // Both factors become double before the multiplication, so the product can't overflow a long.
  // For example, 4,194,304 pages of 4,096 bytes give 16. A failed sysconf returns -1 and ends as 0
  // above.
  return static_cast<double>(pages) * static_cast<double>(pageSize) / 1073741824.0;
}

std::vector<ZarnUnifiedModelRowItem> buildRows(const ZarnAIModelCatalogDocument& document,
                                               const std::vector<ZarnAIDiscoveredLocalModel>& discoveredLocal,
                                               ZarnLanguage language) {
  return buildRows(document, discoveredLocal, language, hostMemoryGiB());
}

std::vector<ZarnUnifiedModelRowItem> buildRows(const ZarnAIModelCatalogDocument& document,
                                               const std::vector<ZarnAIDiscoveredLocalModel>& discoveredLocal,
                                               ZarnLanguage language, double hostRamGB) {
  std::vector<ZarnUnifiedModelRowItem> rows;
  rows.reserve(kManagedModels.size() + discoveredLocal.size() + document.models.size());
  // Holds two shapes of key: the bare API id and the "halvorn/" row id for managed models, and
  // "provider:api id" for everything else.
  std::unordered_set<std::string> used;
  used.reserve(rows.capacity() * 2);

  // The catalogue entry of each managed model, as model(idOrAlias:) finds it, in one pass.
  std::array<const ZarnAIModelSpec*, kManagedModels.size()> managedEntries{};
  {
    std::size_t found = 0;
    auto claim = [&](const std::string& lowered, const auto& listed) {
      for (std::size_t i = 0; i < kManagedModels.size(); ++i) {
        // The first catalogue entry that names a managed model by id, API id or alias keeps it,
        // and later ones are ignored. The stored pointer refers into the document, which has to
        // stay unchanged during the call.
        if (!managedEntries[i] && lowered == kManagedModels[i].apiId) {
          managedEntries[i] = &listed;
          ++found;
        }
      }
    };
    for (const auto& listed : document.models) {
      // Once every managed model has its entry, the rest of the catalogue needn't be lower-cased
      // and compared.
      if (found == kManagedModels.size()) break;
      claim(unicodeLowercased(listed.id), listed);
      claim(unicodeLowercased(listed.apiModelId), listed);
      for (const auto& alias : listed.aliases) claim(unicodeLowercased(alias), listed);
    }
  }

  for (std::size_t i = 0; i < kManagedModels.size(); ++i) {
    const auto& record = kManagedModels[i];
    const ZarnAIModelSpec* entry = managedEntries[i];
    ZarnUnifiedModelRowItem row;
    row.id = "halvorn/" + std::string(record.apiId);
    row.apiModelId = record.apiId;
    row.displayName = record.autoRouter ? zarnText(record.nameEN, record.nameTR, language) : std::string(record.nameEN);
    row.providerId = "halvorn";
    row.vendor = "Halvorn";
    row.isHalvornManaged = true;
    row.isManagedAutoRouter = record.autoRouter;
    // Where a catalogue entry exists, its context window and capabilities replace the table's
    // values. Name, summary and tags still come from the table.
    row.contextWindow = entry ? entry->contextWindow : record.context;
    // The auto router's price stays empty even if the catalogue lists one, since the model that
    // answers varies by prompt.
    if (!record.autoRouter && entry) row.pricing = entry->pricing;
    row.ramFit = ZarnAIRamFit::cloud;
    row.supportsVision = entry ? entry->capabilities.vision : record.vision;
    row.supportsReasoning = entry ? entry->capabilities.reasoning : record.reasoning;
    row.supportsTools = entry ? entry->capabilities.toolCalling : true;
    row.summaryText = zarnText(record.summaryEN, record.summaryTR, language);
    row.tags.assign(record.tags.begin(), record.tags.begin() + static_cast<std::ptrdiff_t>(record.tagCount));
    row.sortPriority = record.order;
    // The catalogue pass looks up this bare id to skip entries that already have a managed row.
    used.insert(std::string(record.apiId));
    used.insert(unicodeLowercased(row.id));
    rows.push_back(std::move(row));
  }

  std::unordered_map<std::string, const ZarnAIDiscoveredLocalModel*> byCatalogID;
  std::unordered_map<std::string, const ZarnAIDiscoveredLocalModel*> byAPI;
  byAPI.reserve(discoveredLocal.size() * 2);
  for (const auto& model : discoveredLocal) {
    // Assignment overwrites, so if two installed models share a key, the last one in the list is
    // the one found later. Each model is stored with and without its provider, such as
    // "ollama:name" and "name".
    if (model.catalogMatch) byCatalogID[unicodeLowercased(model.catalogMatch->id)] = &model;
    byAPI[unicodeLowercased(model.providerId + ":" + model.apiModelId)] = &model;
    byAPI[unicodeLowercased(model.apiModelId)] = &model;
  }

  for (std::size_t i = 0; i < discoveredLocal.size(); ++i) {
    const auto& model = discoveredLocal[i];
    // A model with a catalogue match gets no row here. The catalogue pass finds it through
    // byCatalogID and marks that entry as installed.
    if (model.catalogMatch) continue;
    if (!used.insert(unicodeLowercased(model.providerId + ":" + model.apiModelId)).second) continue;
    const bool ollama = model.providerId == "ollama";
    ZarnUnifiedModelRowItem row;
    row.id = model.id;
    row.apiModelId = model.apiModelId;
    row.displayName = model.displayName;
    row.providerId = model.providerId;
    row.vendor = ollama ? "Ollama" : "LM Studio";
    row.isLocal = row.isInstalledLocally = true;
    row.localSizeBytes = model.sizeBytes;
    row.ramFit = ZarnAIRamFit::comfortable;
    row.supportsTools = true;
    row.summaryText = zarnText("Installed locally on this computer (" + model.providerId + "). 100% offline.",
                               "Bu bilgisayarda yerel olarak kurulu (" + model.providerId + "). %100 çevrimdışı.",
                               language);
    row.tags = {"local", "installed", model.providerId};
    // The position counts matched models as well: if the first discovered model has a match and
    // the second doesn't, the second gets 11. The clamp keeps the cast to a signed number in
    // range.
    row.sortPriority = saturatingAdd(10, static_cast<std::int64_t>(std::min<std::size_t>(
                                             i, static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max()))));
    if (ollama) row.ollamaTag = model.apiModelId;
    rows.push_back(std::move(row));
  }

  for (const auto& listed : document.models) {
    const auto provider = unicodeLowercased(listed.providerId);
    const auto api = unicodeLowercased(listed.apiModelId);
    // Only entries that already have a managed row are dropped. Other entries of this provider
    // continue and are flagged as managed below.
    if (provider == "halvorn" && used.contains(api)) continue;
    const auto key = unicodeLowercased(listed.providerId + ":" + listed.apiModelId);
    // An installed model listed above under the same provider and API id has taken this key, so
    // its row stays and the catalogue entry is skipped.
    if (!used.insert(key).second) continue;

    const ZarnAIDiscoveredLocalModel* installed = nullptr;
    // The lookups run from the most to the least specific: catalogue id, provider with API id,
    // then the Ollama tag. The tag is tried against bare API ids as well, so it can match a model
    // from any local provider.
    if (auto it = byCatalogID.find(unicodeLowercased(listed.id)); it != byCatalogID.end()) {
      installed = it->second;
    } else if (auto byKey = byAPI.find(key); byKey != byAPI.end()) {
      installed = byKey->second;
    } else if (listed.localSpecs && listed.localSpecs->ollamaTag) {
      if (auto byTag = byAPI.find(unicodeLowercased(*listed.localSpecs->ollamaTag)); byTag != byAPI.end()) {
        installed = byTag->second;
      }
    }
    const bool isLocal = unicodeLowercased(listed.deployment) == "local";

    ZarnUnifiedModelRowItem row;
    row.id = listed.id;
    row.apiModelId = listed.apiModelId;
    row.displayName = listed.displayName;
    row.providerId = listed.providerId;
    row.vendor = listed.vendor;
    row.isHalvornManaged = provider == "halvorn";
    row.isLocal = isLocal;
    row.isInstalledLocally = installed != nullptr;
    row.contextWindow = listed.contextWindow;
    row.pricing = listed.pricing;
    if (listed.localSpecs) {
      row.minRamGb = listed.localSpecs->minRamGb;
      row.recommendedRamGb = listed.localSpecs->recommendedRamGb;
      row.ollamaTag = listed.localSpecs->ollamaTag;
    }
    if (installed) row.localSizeBytes = installed->sizeBytes;
    row.ramFit = listed.ramFit(hostRamGB);
    row.supportsVision = listed.capabilities.vision;
    row.supportsReasoning = listed.capabilities.reasoning;
    row.supportsTools = listed.capabilities.toolCalling;
    row.summaryText = listed.summary.resolved(language);
    row.tags = listed.tags;
    // Adding the family as a tag lets the search find it. The tags are the row's own copy, so the
    // document isn't changed.
    row.tags.push_back(listed.family);
    // The base is a starting point, not a wall. With sortOrder 5 an installed entry gets 25, a
    // cloud entry 105 and a local one not yet installed 205, but an installed entry with sortOrder
    // 90 gets 110 and falls behind that cloud entry.
    row.sortPriority = saturatingAdd(installed ? 20 : (isLocal ? 200 : 100), listed.sortOrder);
    rows.push_back(std::move(row));
  }

  // Sort keys once per row; the stable sort keeps the append order of equal rows.
  const auto& order = nameOrder();
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) keys.emplace_back(order.sortKey(rows[i].displayName), i);
  std::vector<std::size_t> index(rows.size());
  for (std::size_t i = 0; i < index.size(); ++i) index[i] = i;
  // Positions are sorted instead of rows, so rows and keys stay aligned while the comparison reads
  // them.
  std::stable_sort(index.begin(), index.end(), [&](std::size_t a, std::size_t b) {
    if (rows[a].sortPriority != rows[b].sortPriority) return rows[a].sortPriority < rows[b].sortPriority;
    return keys[a].first < keys[b].first;
  });
  std::vector<ZarnUnifiedModelRowItem> sorted;
  sorted.reserve(rows.size());
  // The index holds each position once, so no row is moved from twice.
  for (auto i : index) sorted.push_back(std::move(rows[i]));
  return sorted;
}

}  // namespace ZarnUnifiedCatalogBuilder

}  // namespace zarn
