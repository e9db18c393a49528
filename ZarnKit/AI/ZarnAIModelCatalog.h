/*
 * Value types for a catalogue of AI providers and models, with equality, hashing and JSON
 * conversion. A document holds two flat lists, and a model names its provider by the text in
 * `providerId`, not by a pointer, so records can be copied and stored freely. Text enters through
 * `decode` and leaves through `encode`, with a to_json/from_json pair per record. The lookups on
 * the document hand back copies that outlive it.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZarnKit/Foundation/JSONFwd.h"
#include "ZarnKit/Foundation/ValueHasher.h"
#include "ZarnKit/Localization/ZarnLanguage.h"

namespace zarn {

// The AI model catalogue: one document format for the endpoint's answer, the cached
// copy and the built-in default. Decoding is strict: a missing, null or mistyped
// required key anywhere fails the whole document (JSONDecodeError); keys not named
// are ignored; encoding leaves empty optionals out.

struct ZarnAILocalizedText {
  std::string tr{};
  std::string en{};

  // Turkish gets the Turkish side, every other language the English one; an empty
  // side gives the other.
  [[nodiscard]] std::string resolved(ZarnLanguage language) const;
  // Must feed nothing that `==` ignores, or two equal values could hash differently and a hash
  // table would lose one of them.
  void hashInto(ValueHasher& hasher) const;
  friend bool operator==(const ZarnAILocalizedText&, const ZarnAILocalizedText&) = default;
};

// Nothing ties the two sides together: they may differ in length, so an index into one need not be
// valid in the other.
struct ZarnAILocalizedList {
  std::vector<std::string> tr{};
  std::vector<std::string> en{};

  [[nodiscard]] std::vector<std::string> resolved(ZarnLanguage language) const;
  void hashInto(ValueHasher& hasher) const;
  friend bool operator==(const ZarnAILocalizedList&, const ZarnAILocalizedList&) = default;
};

// The lists compare in order: {"text", "image"} and {"image", "text"} make two unequal records.
struct ZarnAIModelModalities {
  std::vector<std::string> input{};
  std::vector<std::string> output{};

  void hashInto(ValueHasher& hasher) const;
  friend bool operator==(const ZarnAIModelModalities&, const ZarnAIModelModalities&) = default;
};

// Flags start false, so a record built in code claims no ability until it is set. The defaults do
// not excuse an absent key when decoding.
struct ZarnAIModelCapabilities {
  bool toolCalling = false;
  bool parallelToolCalling = false;
  bool vision = false;
  bool reasoning = false;
  bool structuredOutputs = false;
  bool jsonMode = false;
  bool streaming = false;
  bool systemPrompt = false;
  bool promptCaching = false;
  bool webSearch = false;
  bool computerUse = false;
  bool codeExecution = false;
  bool pdfInput = false;
  bool audioInput = false;
  bool audioOutput = false;

  void hashInto(ValueHasher& hasher) const;
  friend bool operator==(const ZarnAIModelCapabilities&, const ZarnAIModelCapabilities&) = default;
};

// An absent price and a price of 0 are different under `==`, though `isFree` treats them alike.
// With no input price and an output price of 0 the model is free; with 0 and 0.4 it is not.
struct ZarnAIModelPricing {
  std::string currency{};
  std::optional<double> inputPer1M{};
  std::optional<double> outputPer1M{};
  std::optional<double> cachedInputPer1M{};
  std::optional<double> cacheWritePer1M{};
  std::optional<double> batchInputPer1M{};
  std::optional<double> batchOutputPer1M{};
  // A separate statement from `isFree`, which looks at the input and output prices: a model can
  // have a price above zero and this flag set.
  bool freeTierAvailable = false;

  // Neither the input nor the output price is above zero (absent counts as zero).
  [[nodiscard]] bool isFree() const;
  void hashInto(ValueHasher& hasher) const;
  friend bool operator==(const ZarnAIModelPricing&, const ZarnAIModelPricing&) = default;
};

// An empty estimate or score means that none was given, which is not the same as 0; code that
// ranks models has to decide where the empty ones go.
struct ZarnAIModelPerformance {
  std::string speedTier{};
  std::optional<std::int64_t> tokensPerSecEstimate{};
  std::optional<std::int64_t> ttftMsEstimate{};
  std::optional<std::int64_t> qualityScore{};
  std::optional<std::int64_t> codingScore{};
  std::optional<std::int64_t> agenticScore{};
  std::optional<std::int64_t> visionScore{};
  std::optional<std::int64_t> reasoningScore{};

  void hashInto(ValueHasher& hasher) const;
  friend bool operator==(const ZarnAIModelPerformance&, const ZarnAIModelPerformance&) = default;
};

struct ZarnAILocalModelSpecs {
  std::optional<double> parameterSizeB{};
  std::optional<double> activeParametersB{};
  std::optional<std::string> architecture{};
  std::optional<std::string> quantizationDefault{};
  // Absent and present but empty are two states: they compare unequal, and the empty list still
  // counts as a value when encoding.
  std::optional<std::vector<std::string>> quantizations{};
  std::optional<double> minRamGb{};
  std::optional<double> recommendedRamGb{};
  std::optional<double> diskSizeGb{};
  std::optional<std::int64_t> kvCacheMbPer4k{};
  // Has three states. Testing the optional itself asks whether a value was given, and that is true
  // for a stored false as well; read the value to learn the answer.
  std::optional<bool> appleSiliconOptimized{};
  std::optional<std::string> ollamaTag{};
  std::optional<std::string> lmStudioId{};
  std::optional<std::string> mlxRepo{};
  std::optional<std::string> huggingFaceRepo{};

  void hashInto(ValueHasher& hasher) const;
  friend bool operator==(const ZarnAILocalModelSpecs&, const ZarnAILocalModelSpecs&) = default;
};

// `cloud` doubles as the answer for a local model without specs, so it does not prove that a model
// runs remotely; `isLocal` is the test for that.
enum class ZarnAIRamFit { comfortable, tight, exceeds, cloud };
std::string_view rawValue(ZarnAIRamFit fit);

// Deployment, status and the like stay plain text, so a value this code has no name for can still
// be held and written back.
struct ZarnAIProviderSpec {
  std::string id{};
  std::string name{};
  std::string shortName{};
  std::string deployment{};
  std::string apiFormat{};
  std::string defaultBaseUrl{};
  std::string chatPath{};
  std::string modelsPath{};
  std::string authType{};
  std::string authHeader{};
  bool requiresApiKey = false;
  std::string apiKeyPrefix{};
  std::string website{};
  std::string apiKeyUrl{};
  std::string docsUrl{};
  std::string status{};
  std::string accentColor{};
  // A plain number carried for whoever displays the list; lookups and filtering go by position in
  // the document.
  std::int64_t sortOrder = 0;
  ZarnAILocalizedText description{};

  // The deployment, lower-cased, is "local".
  [[nodiscard]] bool isLocal() const;
  void hashInto(ValueHasher& hasher) const;
  friend bool operator==(const ZarnAIProviderSpec&, const ZarnAIProviderSpec&) = default;
};

struct ZarnAIModelSpec {
  std::string id{};
  std::string providerId{};
  std::string apiModelId{};
  // Further names `model` accepts for this record. An earlier model in the document wins when two
  // share a name.
  std::vector<std::string> aliases{};
  std::string displayName{};
  std::string family{};
  std::string vendor{};
  std::string tier{};
  std::string deployment{};
  std::string status{};
  std::optional<std::string> releaseDate{};
  std::optional<std::string> knowledgeCutoff{};
  std::optional<std::string> license{};
  std::int64_t contextWindow = 0;
  std::int64_t maxOutputTokens = 0;
  std::int64_t defaultMaxOutputTokens = 0;
  // Not optional, so it holds a number even when `supportsTemperature` is false; look at that flag
  // first.
  double defaultTemperature = 0;
  bool supportsTemperature = false;
  bool usesMaxCompletionTokens = false;
  ZarnAIModelModalities modalities{};
  ZarnAIModelCapabilities capabilities{};
  std::vector<std::string> reasoningEffortLevels{};
  // Absent means that no prices are known, which should not be read as free.
  std::optional<ZarnAIModelPricing> pricing{};
  std::optional<ZarnAIModelPerformance> performance{};
  // `ramFit` depends on this: without it even a local model gets `cloud`.
  std::optional<ZarnAILocalModelSpecs> localSpecs{};
  std::vector<std::string> recommendedFor{};
  std::vector<std::string> tags{};
  std::int64_t sortOrder = 0;
  ZarnAILocalizedText summary{};
  ZarnAILocalizedList strengths{};
  ZarnAILocalizedList limitations{};

  // Has just the model's own fields to go on, so the answer need not agree with that of the
  // provider named in `providerId`.
  [[nodiscard]] bool isLocal() const;
  // How the model fits a host with `hostRamGB` GiB of memory; cloud models and local
  // ones without specs are `cloud`.
  [[nodiscard]] ZarnAIRamFit ramFit(double hostRamGB) const;
  void hashInto(ValueHasher& hasher) const;
  friend bool operator==(const ZarnAIModelSpec&, const ZarnAIModelSpec&) = default;
};

struct ZarnAIModelCatalogDocument {
  std::int64_t schemaVersion = 0;
  std::string catalogVersion{};
  std::string updatedAt{};
  // How long a check stays fresh, in seconds. The registry raises it to its own minimum, so 0 or a
  // negative number cannot make it ask on every call.
  std::int64_t ttlSeconds = 0;
  std::string source{};
  std::vector<ZarnAIProviderSpec> providers{};
  // An empty list can be decoded; it is the registry that then refuses the document from the cache
  // or the endpoint.
  std::vector<ZarnAIModelSpec> models{};

  // First provider whose id equals `id` ignoring case; not trimmed.
  [[nodiscard]] std::optional<ZarnAIProviderSpec> provider(std::string_view id) const;
  // The trimmed, lower-cased query against each model's id, API name and aliases, in
  // document order.
  [[nodiscard]] std::optional<ZarnAIModelSpec> model(std::string_view idOrAlias) const;
  // Document order; an empty or absent text sets no condition.
  [[nodiscard]] std::vector<ZarnAIModelSpec> filteredModels(const std::optional<std::string>& providerId,
                                                            const std::optional<std::string>& deployment,
                                                            const std::optional<std::string>& recommendedFor,
                                                            bool requiringToolCalling, bool requiringVision) const;

  // Throws JSONDecodeError for malformed text or any broken record.
  static ZarnAIModelCatalogDocument decode(std::string_view text);
  // The registry's cache file holds the endpoint's bytes, not this output, so keys that decoding
  // ignores survive there but are lost here.
  [[nodiscard]] std::string encode() const;
  friend bool operator==(const ZarnAIModelCatalogDocument&, const ZarnAIModelCatalogDocument&) = default;
};

// These pairs must stay in the namespace of their types, since the JSON library finds them by
// argument-dependent lookup.
void to_json(Json& json, const ZarnAILocalizedText& value);
void from_json(const Json& json, ZarnAILocalizedText& value);
void to_json(Json& json, const ZarnAILocalizedList& value);
void from_json(const Json& json, ZarnAILocalizedList& value);
void to_json(Json& json, const ZarnAIModelModalities& value);
void from_json(const Json& json, ZarnAIModelModalities& value);
void to_json(Json& json, const ZarnAIModelCapabilities& value);
void from_json(const Json& json, ZarnAIModelCapabilities& value);
void to_json(Json& json, const ZarnAIModelPricing& value);
void from_json(const Json& json, ZarnAIModelPricing& value);
void to_json(Json& json, const ZarnAIModelPerformance& value);
void from_json(const Json& json, ZarnAIModelPerformance& value);
void to_json(Json& json, const ZarnAILocalModelSpecs& value);
void from_json(const Json& json, ZarnAILocalModelSpecs& value);
void to_json(Json& json, const ZarnAIProviderSpec& value);
void from_json(const Json& json, ZarnAIProviderSpec& value);
void to_json(Json& json, const ZarnAIModelSpec& value);
void from_json(const Json& json, ZarnAIModelSpec& value);
void to_json(Json& json, const ZarnAIModelCatalogDocument& value);
void from_json(const Json& json, ZarnAIModelCatalogDocument& value);

// Hash of any record above that has hashInto.
template <typename Record>
struct ZarnAIRecordHash {
  // Serves as the hash argument of an unordered container keyed by a record. The whole document
  // has no `hashInto`, so using it as `Record` does not compile.
  std::size_t operator()(const Record& record) const {
    ValueHasher hasher;
    record.hashInto(hasher);
    return hasher.finalize();
  }
};

}  // namespace zarn
