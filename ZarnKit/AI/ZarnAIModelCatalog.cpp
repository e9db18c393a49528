/*
 * Gives the model catalogue its behaviour: lookups and filters, a memory-fit grade, hashing, and
 * JSON in both directions. `decode` parses the text and fills the document through the nested
 * `from_json` overloads, while `encode` goes back through the matching `to_json` ones. Lookups
 * then scan the providers and models in document order and return copies, with no index or cache
 * to keep in step. For a hash, a record's `hashInto` passes its fields to `combineAll`, which
 * picks a `combine` overload by type and so descends into nested records. Writing, reading and
 * hashing name the fields separately, so a new field has to be added to all three; the
 * capabilities share one list for the two JSON directions.
 */
#include "ZarnKit/AI/ZarnAIModelCatalog.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Foundation/Unicode.h"

namespace zarn {
namespace {

// The `combine` overloads have to be declared above the templates that call them. Those calls see
// what is declared by that point, and argument-dependent lookup does not search an unnamed
// namespace for later ones.
void combine(ValueHasher& hasher, double value) {
  // Equal reals hash alike: 0 and -0 compare equal.
  if (value == 0) value = 0;
  // The bit pattern is hashed, so NaNs with different bits may hash differently. That breaks no
  // hashing rule, because a NaN does not compare equal even to itself.
  hasher.combine(std::bit_cast<std::uint64_t>(value));
}
void combine(ValueHasher& hasher, std::int64_t value) { hasher.combine(value); }
void combine(ValueHasher& hasher, bool value) { hasher.combine(value); }
void combine(ValueHasher& hasher, const std::string& value) { hasher.combine(std::string_view(value)); }
// The count goes in before the items so that neighbouring lists keep their boundary. Lists ["a"]
// and ["b"] feed 1, a, 1, b, while ["a", "b"] and [] feed 2, a, b, 0; without the counts both
// pairs would feed just a, b.
void combine(ValueHasher& hasher, const std::vector<std::string>& values) {
  hasher.combine(static_cast<std::uint64_t>(values.size()));
  for (const auto& value : values) hasher.combine(std::string_view(value));
}
// Takes a nested record and calls its own `hashInto`. It is an exact match for types without an
// overload of their own, so a plain `int` field would land here rather than convert to
// `std::int64_t`, and would fail to compile for lack of `hashInto`.
template <typename Record>
void combine(ValueHasher& hasher, const Record& record) {
  record.hashInto(hasher);
}
// More specialised than the record template, so optionals choose this one. The presence flag goes
// in first: an absent score feeds false, while a score of 0 feeds true and then 0, which keeps the
// two apart.
template <typename T>
void combine(ValueHasher& hasher, const std::optional<T>& value) {
  hasher.combine(value.has_value());
  if (value) combine(hasher, *value);
}
// The comma fold runs left to right, so the hasher receives the fields in the order of the
// argument list. Reordering a list changes what is fed and may change the hash.
template <typename... Fields>
void combineAll(ValueHasher& hasher, const Fields&... fields) {
  (combine(hasher, fields), ...);
}

// Picks the side for the language and falls back to the other when that side is empty. Works for
// strings and lists alike, since both have `empty()`; if both sides are empty the result is empty
// too.
template <typename Text>
Text resolvedSide(const Text& turkish, const Text& english, ZarnLanguage language) {
  // Turkish is the one language that prefers the `tr` side; other languages take English first.
  // With `tr` empty and `en` "Fast", a Turkish reader gets "Fast".
  if (language == ZarnLanguage(ZarnLanguage::Case::tr)) return turkish.empty() ? english : turkish;
  return english.empty() ? turkish : english;
}

// Ignores case but does not trim, so "Local" counts as local and " local" does not. Any other
// text, the empty string included, counts as not local.
bool isLocalDeployment(const std::string& deployment) { return unicodeLowercased(deployment) == "local"; }

}  // namespace

std::string ZarnAILocalizedText::resolved(ZarnLanguage language) const { return resolvedSide(tr, en, language); }
// The fallback works on the whole list, not item by item: a Turkish list with one entry is
// returned as it is, even when the English list has five.
std::vector<std::string> ZarnAILocalizedList::resolved(ZarnLanguage language) const {
  return resolvedSide(tr, en, language);
}

// A missing price counts as zero, so a model with neither price is free. Input 0 with no output
// price is free; input 0 with output 0.4 is not. The cached, cache-write and batch prices and
// `freeTierAvailable` play no part.
bool ZarnAIModelPricing::isFree() const {
  return (!inputPer1M || *inputPer1M == 0) && (!outputPer1M || *outputPer1M == 0);
}

std::string_view rawValue(ZarnAIRamFit fit) {
  // There is no `default` label, so compilers that check switches over enums can report an
  // enumerator added without a name here.
  switch (fit) {
    case ZarnAIRamFit::comfortable: return "comfortable";
    case ZarnAIRamFit::tight: return "tight";
    case ZarnAIRamFit::exceeds: return "exceeds";
    case ZarnAIRamFit::cloud: return "cloud";
  }
  // Reached when the value matches none of the cases, as after a cast from an out-of-range
  // integer; it also gives the function a return on its last path.
  return "cloud";
}

bool ZarnAIProviderSpec::isLocal() const { return isLocalDeployment(deployment); }
// Judges by the model's own `deployment`. The provider's field of the same name is not consulted,
// so the two can differ.
bool ZarnAIModelSpec::isLocal() const { return isLocalDeployment(deployment); }

// Grades a local model against the host's memory, both in the same unit. With a minimum of 16 and
// no recommended value, the recommended one becomes 24: a host with 32 is comfortable, one with 20
// is tight and one with 12 exceeds.
ZarnAIRamFit ZarnAIModelSpec::ramFit(double hostRamGB) const {
  // A local model without `localSpecs` is also graded `cloud`, so that result does not prove the
  // model is remote; use `isLocal()` for that question.
  if (!isLocal() || !localSpecs) return ZarnAIRamFit::cloud;
  // These defaults apply when the catalogue leaves the figures out. With both missing, the limits
  // are 8 and 12. They are used for this grade and are not stored in the specs.
  const double minimum = localSpecs->minRamGb.value_or(8);
  const double recommended = localSpecs->recommendedRamGb.value_or(minimum * 1.5);
  // A NaN host compares false both times.
  if (hostRamGB >= recommended) return ZarnAIRamFit::comfortable;
  // Both limits are inclusive: a host exactly at the minimum is tight, and one exactly at the
  // recommended value is comfortable.
  if (hostRamGB >= minimum) return ZarnAIRamFit::tight;
  // Hosts below the minimum end here, and so does a NaN host, which therefore gets the most
  // cautious grade for a local model.
  return ZarnAIRamFit::exceeds;
}

// Finds a provider by id, ignoring case, and returns a copy of the first match. Unlike `model`, it
// neither trims the id nor turns an empty one away, so surrounding spaces make the lookup miss.
std::optional<ZarnAIProviderSpec> ZarnAIModelCatalogDocument::provider(std::string_view id) const {
  const auto wanted = unicodeLowercased(id);
  for (const auto& candidate : providers) {
    if (unicodeLowercased(candidate.id) == wanted) return candidate;
  }
  return std::nullopt;
}

// Finds a model by id, API model id or alias, ignoring case and any whitespace around the query.
// The result is a copy, so changing it leaves the catalogue as it was.
std::optional<ZarnAIModelSpec> ZarnAIModelCatalogDocument::model(std::string_view idOrAlias) const {
  const auto query = unicodeLowercased(trimWhitespaceAndNewlines(idOrAlias));
  // Without this check, a blank query would match the first model that has an empty `apiModelId`
  // or an empty alias.
  if (query.empty()) return std::nullopt;
  for (const auto& candidate : models) {
    // The names of one model are all tried before the next model is looked at, so catalogue order
    // decides a clash. If the first model has the alias "x" and the second has the id "x", the
    // query "x" returns the first.
    if (unicodeLowercased(candidate.id) == query || unicodeLowercased(candidate.apiModelId) == query) return candidate;
    for (const auto& alias : candidate.aliases) {
      if (unicodeLowercased(alias) == query) return candidate;
    }
  }
  return std::nullopt;
}

// Keeps the models that pass every active condition, in catalogue order; `sortOrder` is not
// applied. With no condition active the result is a copy of the whole list, and with no match it
// is empty.
std::vector<ZarnAIModelSpec> ZarnAIModelCatalogDocument::filteredModels(const std::optional<std::string>& providerId,
                                                                const std::optional<std::string>& deployment,
                                                                const std::optional<std::string>& recommendedFor,
                                                                bool requiringToolCalling,
                                                                bool requiringVision) const {
  // An absent condition and an empty string both mean "do not filter". An empty provider id
  // therefore lets all providers through instead of asking for models whose `providerId` is empty.
  auto active = [](const std::optional<std::string>& condition) { return condition && !condition->empty(); };
  std::vector<ZarnAIModelSpec> kept;
  for (const auto& candidate : models) {
    if (active(providerId) && unicodeLowercased(candidate.providerId) != unicodeLowercased(*providerId)) continue;
    if (active(deployment) && unicodeLowercased(candidate.deployment) != unicodeLowercased(*deployment)) continue;
    // Unlike the two conditions above, this one is an exact, case-sensitive match against the
    // model's list: "Coding" does not find "coding".
    if (active(recommendedFor) && std::find(candidate.recommendedFor.begin(), candidate.recommendedFor.end(),
                                            *recommendedFor) == candidate.recommendedFor.end()) {
      continue;
    }
    // The flags only ever narrow the result. Passing false leaves tool-calling models in; it does
    // not ask for models without the capability.
    if (requiringToolCalling && !candidate.capabilities.toolCalling) continue;
    if (requiringVision && !candidate.capabilities.vision) continue;
    kept.push_back(candidate);
  }
  return kept;
}

// `get` fills a fresh document through `from_json`, so if an exception leaves that call the caller
// receives no half-filled catalogue.
ZarnAIModelCatalogDocument ZarnAIModelCatalogDocument::decode(std::string_view text) {
  return parseJSON(text).get<ZarnAIModelCatalogDocument>();
}

// Building the `Json` value calls the document's `to_json`, which converts the nested providers
// and models through their own overloads.
std::string ZarnAIModelCatalogDocument::encode() const { return writeJSON(Json(*this)); }

// Hashing, field by field in declaration order.

void ZarnAILocalizedText::hashInto(ValueHasher& hasher) const { combineAll(hasher, tr, en); }
void ZarnAILocalizedList::hashInto(ValueHasher& hasher) const { combineAll(hasher, tr, en); }
void ZarnAIModelModalities::hashInto(ValueHasher& hasher) const { combineAll(hasher, input, output); }
// This list is separate from `capabilityFields`, so a new capability goes in both. Forgetting it
// here would still leave equal values with equal hashes, but values differing only in that flag
// would collide.
void ZarnAIModelCapabilities::hashInto(ValueHasher& hasher) const {
  combineAll(hasher, toolCalling, parallelToolCalling, vision, reasoning, structuredOutputs, jsonMode, streaming,
             systemPrompt, promptCaching, webSearch, computerUse, codeExecution, pdfInput, audioInput, audioOutput);
}
void ZarnAIModelPricing::hashInto(ValueHasher& hasher) const {
  combineAll(hasher, currency, inputPer1M, outputPer1M, cachedInputPer1M, cacheWritePer1M, batchInputPer1M,
             batchOutputPer1M, freeTierAvailable);
}
void ZarnAIModelPerformance::hashInto(ValueHasher& hasher) const {
  combineAll(hasher, speedTier, tokensPerSecEstimate, ttftMsEstimate, qualityScore, codingScore, agenticScore,
             visionScore, reasoningScore);
}
void ZarnAILocalModelSpecs::hashInto(ValueHasher& hasher) const {
  combineAll(hasher, parameterSizeB, activeParametersB, architecture, quantizationDefault, quantizations, minRamGb,
             recommendedRamGb, diskSizeGb, kvCacheMbPer4k, appleSiliconOptimized, ollamaTag, lmStudioId, mlxRepo,
             huggingFaceRepo);
}
void ZarnAIProviderSpec::hashInto(ValueHasher& hasher) const {
  combineAll(hasher, id, name, shortName, deployment, apiFormat, defaultBaseUrl, chatPath, modelsPath, authType,
             authHeader, requiresApiKey, apiKeyPrefix, website, apiKeyUrl, docsUrl, status, accentColor, sortOrder,
             description);
}
// Shows all the paths at once: `aliases` goes in with its count, `modalities` through its own
// `hashInto`, and `pricing` as a presence flag followed, when set, by its own fields. Absent
// `localSpecs` therefore add just one false.
void ZarnAIModelSpec::hashInto(ValueHasher& hasher) const {
  combineAll(hasher, id, providerId, apiModelId, aliases, displayName, family, vendor, tier, deployment, status,
             releaseDate, knowledgeCutoff, license, contextWindow, maxOutputTokens, defaultMaxOutputTokens,
             defaultTemperature, supportsTemperature, usesMaxCompletionTokens, modalities, capabilities,
             reasoningEffortLevels, pricing, performance, localSpecs, recommendedFor, tags, sortOrder, summary,
             strengths, limitations);
}

// JSON.

void to_json(Json& json, const ZarnAILocalizedText& value) { json = Json{{"tr", value.tr}, {"en", value.en}}; }
// The `from_json` and `to_json` overloads must stay in the namespace of their types and outside
// the unnamed one, because the JSON conversions find them by argument-dependent lookup.
void from_json(const Json& json, ZarnAILocalizedText& value) {
  json::requireObject(json, "Expected an object for localized text");
  value.tr = json::required<std::string>(json, "tr");
  value.en = json::required<std::string>(json, "en");
}

void to_json(Json& json, const ZarnAILocalizedList& value) { json = Json{{"tr", value.tr}, {"en", value.en}}; }
void from_json(const Json& json, ZarnAILocalizedList& value) {
  json::requireObject(json, "Expected an object for localized list");
  value.tr = json::required<std::vector<std::string>>(json, "tr");
  value.en = json::required<std::vector<std::string>>(json, "en");
}

void to_json(Json& json, const ZarnAIModelModalities& value) {
  json = Json{{"input", value.input}, {"output", value.output}};
}
void from_json(const Json& json, ZarnAIModelModalities& value) {
  json::requireObject(json, "Expected an object for modalities");
  value.input = json::required<std::vector<std::string>>(json, "input");
  value.output = json::required<std::vector<std::string>>(json, "output");
}

namespace {
// The single pairing of JSON keys with capability flags, used for writing and reading so the two
// cannot drift apart. `auto&` takes the constness of the argument: the writer visits const flags,
// the reader visits flags it can assign.
template <typename Visit>
void capabilityFields(Visit&& visit, auto& value) {
  visit("toolCalling", value.toolCalling);
  visit("parallelToolCalling", value.parallelToolCalling);
  visit("vision", value.vision);
  visit("reasoning", value.reasoning);
  visit("structuredOutputs", value.structuredOutputs);
  visit("jsonMode", value.jsonMode);
  visit("streaming", value.streaming);
  visit("systemPrompt", value.systemPrompt);
  visit("promptCaching", value.promptCaching);
  visit("webSearch", value.webSearch);
  visit("computerUse", value.computerUse);
  visit("codeExecution", value.codeExecution);
  visit("pdfInput", value.pdfInput);
  visit("audioInput", value.audioInput);
  visit("audioOutput", value.audioOutput);
}
}  // namespace

void to_json(Json& json, const ZarnAIModelCapabilities& value) {
  json = Json::object();
  capabilityFields([&](const char* key, bool flag) { json[key] = flag; }, value);
}
void from_json(const Json& json, ZarnAIModelCapabilities& value) {
  json::requireObject(json, "Expected an object for capabilities");
  // The visitor takes `bool&` so the assignment reaches the member. Taking the flag by value would
  // compile, but the decoded capabilities would keep their old values.
  capabilityFields([&](const char* key, bool& flag) { flag = json::required<bool>(json, key); }, value);
}

void to_json(Json& json, const ZarnAIModelPricing& value) {
  // This assignment replaces the whole value, so it has to come before the `putOptional` calls;
  // placed after them, it would wipe out the keys they had added.
  json = Json{{"currency", value.currency}, {"freeTierAvailable", value.freeTierAvailable}};
  json::putOptional(json, "inputPer1M", value.inputPer1M);
  json::putOptional(json, "outputPer1M", value.outputPer1M);
  json::putOptional(json, "cachedInputPer1M", value.cachedInputPer1M);
  json::putOptional(json, "cacheWritePer1M", value.cacheWritePer1M);
  json::putOptional(json, "batchInputPer1M", value.batchInputPer1M);
  json::putOptional(json, "batchOutputPer1M", value.batchOutputPer1M);
}
void from_json(const Json& json, ZarnAIModelPricing& value) {
  json::requireObject(json, "Expected an object for pricing");
  value.currency = json::required<std::string>(json, "currency");
  // An unset price stays distinct from a price of 0 in the record and in its hash, although
  // `isFree` treats the two alike.
  value.inputPer1M = json::optional<double>(json, "inputPer1M");
  value.outputPer1M = json::optional<double>(json, "outputPer1M");
  value.cachedInputPer1M = json::optional<double>(json, "cachedInputPer1M");
  value.cacheWritePer1M = json::optional<double>(json, "cacheWritePer1M");
  value.batchInputPer1M = json::optional<double>(json, "batchInputPer1M");
  value.batchOutputPer1M = json::optional<double>(json, "batchOutputPer1M");
  value.freeTierAvailable = json::required<bool>(json, "freeTierAvailable");
}

void to_json(Json& json, const ZarnAIModelPerformance& value) {
  json = Json{{"speedTier", value.speedTier}};
  json::putOptional(json, "tokensPerSecEstimate", value.tokensPerSecEstimate);
  json::putOptional(json, "ttftMsEstimate", value.ttftMsEstimate);
  json::putOptional(json, "qualityScore", value.qualityScore);
  json::putOptional(json, "codingScore", value.codingScore);
  json::putOptional(json, "agenticScore", value.agenticScore);
  json::putOptional(json, "visionScore", value.visionScore);
  json::putOptional(json, "reasoningScore", value.reasoningScore);
}
void from_json(const Json& json, ZarnAIModelPerformance& value) {
  json::requireObject(json, "Expected an object for performance");
  value.speedTier = json::required<std::string>(json, "speedTier");
  value.tokensPerSecEstimate = json::optional<std::int64_t>(json, "tokensPerSecEstimate");
  value.ttftMsEstimate = json::optional<std::int64_t>(json, "ttftMsEstimate");
  value.qualityScore = json::optional<std::int64_t>(json, "qualityScore");
  value.codingScore = json::optional<std::int64_t>(json, "codingScore");
  value.agenticScore = json::optional<std::int64_t>(json, "agenticScore");
  value.visionScore = json::optional<std::int64_t>(json, "visionScore");
  value.reasoningScore = json::optional<std::int64_t>(json, "reasoningScore");
}

void to_json(Json& json, const ZarnAILocalModelSpecs& value) {
  // All fields here are optional, so there is no required key to start the object with. Starting
  // from an empty object means specs with nothing set are still written as an object, which the
  // reader checks for.
  json = Json::object();
  json::putOptional(json, "parameterSizeB", value.parameterSizeB);
  json::putOptional(json, "activeParametersB", value.activeParametersB);
  json::putOptional(json, "architecture", value.architecture);
  json::putOptional(json, "quantizationDefault", value.quantizationDefault);
  json::putOptional(json, "quantizations", value.quantizations);
  json::putOptional(json, "minRamGb", value.minRamGb);
  json::putOptional(json, "recommendedRamGb", value.recommendedRamGb);
  json::putOptional(json, "diskSizeGb", value.diskSizeGb);
  json::putOptional(json, "kvCacheMbPer4k", value.kvCacheMbPer4k);
  json::putOptional(json, "appleSiliconOptimized", value.appleSiliconOptimized);
  json::putOptional(json, "ollamaTag", value.ollamaTag);
  json::putOptional(json, "lmStudioId", value.lmStudioId);
  json::putOptional(json, "mlxRepo", value.mlxRepo);
  json::putOptional(json, "huggingFaceRepo", value.huggingFaceRepo);
}
void from_json(const Json& json, ZarnAILocalModelSpecs& value) {
  json::requireObject(json, "Expected an object for local specs");
  value.parameterSizeB = json::optional<double>(json, "parameterSizeB");
  value.activeParametersB = json::optional<double>(json, "activeParametersB");
  value.architecture = json::optional<std::string>(json, "architecture");
  value.quantizationDefault = json::optional<std::string>(json, "quantizationDefault");
  value.quantizations = json::optional<std::vector<std::string>>(json, "quantizations");
  // Stored as read, with no defaults filled in. `ramFit` supplies its own when it needs them, so
  // decoding and encoding again does not add invented memory figures.
  value.minRamGb = json::optional<double>(json, "minRamGb");
  value.recommendedRamGb = json::optional<double>(json, "recommendedRamGb");
  value.diskSizeGb = json::optional<double>(json, "diskSizeGb");
  value.kvCacheMbPer4k = json::optional<std::int64_t>(json, "kvCacheMbPer4k");
  value.appleSiliconOptimized = json::optional<bool>(json, "appleSiliconOptimized");
  value.ollamaTag = json::optional<std::string>(json, "ollamaTag");
  value.lmStudioId = json::optional<std::string>(json, "lmStudioId");
  value.mlxRepo = json::optional<std::string>(json, "mlxRepo");
  value.huggingFaceRepo = json::optional<std::string>(json, "huggingFaceRepo");
}

void to_json(Json& json, const ZarnAIProviderSpec& value) {
  json = Json{{"id", value.id},
              {"name", value.name},
              {"shortName", value.shortName},
              {"deployment", value.deployment},
              {"apiFormat", value.apiFormat},
              {"defaultBaseUrl", value.defaultBaseUrl},
              {"chatPath", value.chatPath},
              {"modelsPath", value.modelsPath},
              {"authType", value.authType},
              {"authHeader", value.authHeader},
              {"requiresApiKey", value.requiresApiKey},
              {"apiKeyPrefix", value.apiKeyPrefix},
              {"website", value.website},
              {"apiKeyUrl", value.apiKeyUrl},
              {"docsUrl", value.docsUrl},
              {"status", value.status},
              {"accentColor", value.accentColor},
              {"sortOrder", value.sortOrder},
              {"description", value.description}};
}
// Every provider field goes through `json::required`; there is no optional one. The order of reads
// does not depend on the order of keys in the text, but it does decide which problem is met first.
void from_json(const Json& json, ZarnAIProviderSpec& value) {
  json::requireObject(json, "Expected an object for provider");
  value.id = json::required<std::string>(json, "id");
  value.name = json::required<std::string>(json, "name");
  value.shortName = json::required<std::string>(json, "shortName");
  value.deployment = json::required<std::string>(json, "deployment");
  value.apiFormat = json::required<std::string>(json, "apiFormat");
  value.defaultBaseUrl = json::required<std::string>(json, "defaultBaseUrl");
  value.chatPath = json::required<std::string>(json, "chatPath");
  value.modelsPath = json::required<std::string>(json, "modelsPath");
  value.authType = json::required<std::string>(json, "authType");
  value.authHeader = json::required<std::string>(json, "authHeader");
  value.requiresApiKey = json::required<bool>(json, "requiresApiKey");
  value.apiKeyPrefix = json::required<std::string>(json, "apiKeyPrefix");
  value.website = json::required<std::string>(json, "website");
  value.apiKeyUrl = json::required<std::string>(json, "apiKeyUrl");
  value.docsUrl = json::required<std::string>(json, "docsUrl");
  value.status = json::required<std::string>(json, "status");
  value.accentColor = json::required<std::string>(json, "accentColor");
  value.sortOrder = json::required<std::int64_t>(json, "sortOrder");
  value.description = json::required<ZarnAILocalizedText>(json, "description");
}

void to_json(Json& json, const ZarnAIModelSpec& value) {
  json = Json{{"id", value.id},
              {"providerId", value.providerId},
              {"apiModelId", value.apiModelId},
              {"aliases", value.aliases},
              {"displayName", value.displayName},
              {"family", value.family},
              {"vendor", value.vendor},
              {"tier", value.tier},
              {"deployment", value.deployment},
              {"status", value.status},
              {"contextWindow", value.contextWindow},
              {"maxOutputTokens", value.maxOutputTokens},
              {"defaultMaxOutputTokens", value.defaultMaxOutputTokens},
              {"defaultTemperature", value.defaultTemperature},
              {"supportsTemperature", value.supportsTemperature},
              {"usesMaxCompletionTokens", value.usesMaxCompletionTokens},
              {"modalities", value.modalities},
              {"capabilities", value.capabilities},
              {"reasoningEffortLevels", value.reasoningEffortLevels},
              {"recommendedFor", value.recommendedFor},
              {"tags", value.tags},
              {"sortOrder", value.sortOrder},
              {"summary", value.summary},
              {"strengths", value.strengths},
              {"limitations", value.limitations}};
  // These six fields are optionals in the record and are added after the required keys are in
  // place. The reader must take the same six through `json::optional`, or a model written without
  // them might not read back.
  json::putOptional(json, "releaseDate", value.releaseDate);
  json::putOptional(json, "knowledgeCutoff", value.knowledgeCutoff);
  json::putOptional(json, "license", value.license);
  json::putOptional(json, "pricing", value.pricing);
  json::putOptional(json, "performance", value.performance);
  json::putOptional(json, "localSpecs", value.localSpecs);
}
void from_json(const Json& json, ZarnAIModelSpec& value) {
  json::requireObject(json, "Expected an object for model");
  value.id = json::required<std::string>(json, "id");
  value.providerId = json::required<std::string>(json, "providerId");
  value.apiModelId = json::required<std::string>(json, "apiModelId");
  value.aliases = json::required<std::vector<std::string>>(json, "aliases");
  value.displayName = json::required<std::string>(json, "displayName");
  value.family = json::required<std::string>(json, "family");
  value.vendor = json::required<std::string>(json, "vendor");
  value.tier = json::required<std::string>(json, "tier");
  value.deployment = json::required<std::string>(json, "deployment");
  value.status = json::required<std::string>(json, "status");
  value.releaseDate = json::optional<std::string>(json, "releaseDate");
  value.knowledgeCutoff = json::optional<std::string>(json, "knowledgeCutoff");
  value.license = json::optional<std::string>(json, "license");
  value.contextWindow = json::required<std::int64_t>(json, "contextWindow");
  value.maxOutputTokens = json::required<std::int64_t>(json, "maxOutputTokens");
  value.defaultMaxOutputTokens = json::required<std::int64_t>(json, "defaultMaxOutputTokens");
  value.defaultTemperature = json::required<double>(json, "defaultTemperature");
  value.supportsTemperature = json::required<bool>(json, "supportsTemperature");
  value.usesMaxCompletionTokens = json::required<bool>(json, "usesMaxCompletionTokens");
  // Nested records are read by their own `from_json`, each starting with its own object check, so
  // a problem inside one can be reported in terms of that part rather than the model.
  value.modalities = json::required<ZarnAIModelModalities>(json, "modalities");
  value.capabilities = json::required<ZarnAIModelCapabilities>(json, "capabilities");
  value.reasoningEffortLevels = json::required<std::vector<std::string>>(json, "reasoningEffortLevels");
  value.pricing = json::optional<ZarnAIModelPricing>(json, "pricing");
  value.performance = json::optional<ZarnAIModelPerformance>(json, "performance");
  value.localSpecs = json::optional<ZarnAILocalModelSpecs>(json, "localSpecs");
  value.recommendedFor = json::required<std::vector<std::string>>(json, "recommendedFor");
  value.tags = json::required<std::vector<std::string>>(json, "tags");
  value.sortOrder = json::required<std::int64_t>(json, "sortOrder");
  value.summary = json::required<ZarnAILocalizedText>(json, "summary");
  value.strengths = json::required<ZarnAILocalizedList>(json, "strengths");
  value.limitations = json::required<ZarnAILocalizedList>(json, "limitations");
}

void to_json(Json& json, const ZarnAIModelCatalogDocument& value) {
  json = Json{{"schemaVersion", value.schemaVersion}, {"catalogVersion", value.catalogVersion},
              {"updatedAt", value.updatedAt},         {"ttlSeconds", value.ttlSeconds},
              {"source", value.source},               {"providers", value.providers},
              {"models", value.models}};
}
// Reads the top level and, through the two lists, everything below it. `schemaVersion` and
// `ttlSeconds` are stored as plain numbers; nothing here compares the version or acts on the
// lifetime.
void from_json(const Json& json, ZarnAIModelCatalogDocument& value) {
  json::requireObject(json, "Expected an object for catalogue");
  value.schemaVersion = json::required<std::int64_t>(json, "schemaVersion");
  value.catalogVersion = json::required<std::string>(json, "catalogVersion");
  value.updatedAt = json::required<std::string>(json, "updatedAt");
  value.ttlSeconds = json::required<std::int64_t>(json, "ttlSeconds");
  value.source = json::required<std::string>(json, "source");
  value.providers = json::required<std::vector<ZarnAIProviderSpec>>(json, "providers");
  // No cross-check follows: a model's `providerId` may name a provider that is not in the list, in
  // which case `provider` returns nothing for it. Duplicate ids are kept as well, and the lookups
  // return the first.
  value.models = json::required<std::vector<ZarnAIModelSpec>>(json, "models");
}

}  // namespace zarn
