/*
 * Gives each provider its stored spelling, label, endpoint and default model, and turns a provider
 * plus optional overrides into a configuration. The raw values serve as the JSON form and are read
 * back by searching allCases(), so writing and parsing share one table of spellings. The second
 * half builds the client's errors: the named factories fill in the fields that fit their kind, and
 * description() turns those fields into text for a given language.
 */
#include "ZarnKit/AI/ZarnAIProvider.h"

#include "ZarnKit/AI/ZarnAIAccountLink.h"
#include "ZarnKit/Account/ZarnCreditsGateway.h"
#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Localization/ZarnText.h"

namespace zarn {

std::string_view ZarnAIProvider::rawValue() const {
  switch (value_) {
    case ollamaLocal: return "ollamaLocal";
    case openAI: return "openAI";
    case halvornCredits: return "halvornCredits";
  }
  // For a value outside the enumerators; it matches the default constructor, which also picks
  // ollamaLocal.
  return "ollamaLocal";
}

std::string ZarnAIProvider::displayName() const { return displayName(ZarnLanguage::current()); }

std::string ZarnAIProvider::displayName(ZarnLanguage language) const {
  switch (value_) {
    case ollamaLocal: return zarnText("Local Ollama (100% Offline)", "Yerel Ollama (%100 Çevrimdışı)", language);
    case openAI: return zarnText("OpenAI-Compatible (BYO Key)", "OpenAI Uyumlu (Kendi Anahtarın)", language);
    case halvornCredits: {
      const std::string host(ZarnCreditsGateway::portalHost);
      return zarnText("Halvorn Credits (" + host + ")", "Halvorn Kredisi (" + host + ")", language);
    }
  }
  return {};
}

std::string ZarnAIProvider::defaultEndpoint() const {
  switch (value_) {
    case ollamaLocal: return "http://127.0.0.1:11434/api/chat";
    case openAI: return "https://api.openai.com/v1/chat/completions";
    // Asked afresh on each call because the gateway's base URL can change while the program runs.
    // The path is joined as plain text, so the base must come without a trailing slash to avoid a
    // doubled one.
    case halvornCredits: return ZarnAIAccountLink::shared()->resolvedGatewayURL() + "/v1/ai/chat/completions";
  }
  return {};
}

std::string_view ZarnAIProvider::defaultModel() const {
  switch (value_) {
    case ollamaLocal: return "llama3.2";
    case openAI: return "gpt-4o-mini";
    case halvornCredits: return "halvorn-auto";
  }
  return {};
}

// Compares byte for byte, with no trimming or case folding: "openAI" is found, "openai" is not.
std::optional<ZarnAIProvider> ZarnAIProvider::fromRawValue(std::string_view raw) {
  for (auto provider : allCases()) {
    if (provider.rawValue() == raw) return provider;
  }
  return std::nullopt;
}

const std::vector<ZarnAIProvider>& ZarnAIProvider::allCases() {
  // Built once, on first use, and then shared by reference. The list also feeds fromRawValue(), so
  // a provider left out of it could be written to JSON but not read back.
  static const std::vector<ZarnAIProvider> cases{ollamaLocal, openAI, halvornCredits};
  return cases;
}

void to_json(Json& json, ZarnAIProvider provider) { json = std::string(provider.rawValue()); }
void from_json(const Json& json, ZarnAIProvider& provider) {
  // A value that is not a string skips the lookup and fails with the same error as an unknown
  // name. The target is assigned only after a successful parse, so a failure leaves it unchanged.
  auto parsed = json.is_string() ? ZarnAIProvider::fromRawValue(json.get_ref<const std::string&>()) : std::nullopt;
  if (!parsed) throw JSONDecodeError("Unknown AI provider");
  provider = *parsed;
}

ZarnAIConfig ZarnAIConfig::make(ZarnAIProvider provider, std::optional<std::string> endpointURL,
                                std::optional<std::string> model) {
  // The defaults are worked out only for absent arguments, so passing an endpoint for
  // halvornCredits does not touch the account link at all.
  return {provider, endpointURL ? std::move(*endpointURL) : provider.defaultEndpoint(),
          model ? std::move(*model) : std::string(provider.defaultModel())};
}

void to_json(Json& json, const ZarnAIConfig& config) {
  json = Json{{"provider", config.provider}, {"endpointURL", config.endpointURL}, {"model", config.model}};
}
void from_json(const Json& json, ZarnAIConfig& config) {
  if (!json.is_object()) throw JSONDecodeError("Expected an object for the AI configuration");
  // Fields are assigned one after another, so a missing later key throws with the earlier fields
  // already replaced. Don't go on using a target whose decoding failed.
  config.provider = json::required<ZarnAIProvider>(json, "provider");
  config.endpointURL = json::required<std::string>(json, "endpointURL");
  config.model = json::required<std::string>(json, "model");
}

ZarnAIClientError::ZarnAIClientError(Kind kind, std::optional<std::string> app, std::optional<std::string> detail,
                                     int statusCode, std::string message)
    : std::runtime_error(""),
      kind_(kind),
      app_(std::move(app)),
      detail_(std::move(detail)),
      statusCode_(statusCode),
      message_(std::move(message)) {
  // The base class is constructed before the members that description() reads, so it starts with
  // an empty text and is replaced here, once they are set. That fixes what() in the language
  // current at construction; call description() to get the text in another language later.
  static_cast<std::runtime_error&>(*this) = std::runtime_error(description(ZarnLanguage::current()));
}

ZarnAIClientError ZarnAIClientError::appBudgetExceeded(std::optional<std::string> app,
                                                       std::optional<std::string> detail) {
  // Kinds without an HTTP status carry 0, and kinds without a server message carry an empty one.
  // Both also take part in operator==.
  return {Kind::appBudgetExceeded, std::move(app), std::move(detail), 0, {}};
}
ZarnAIClientError ZarnAIClientError::insufficientCredits(std::optional<std::string> detail) {
  return {Kind::insufficientCredits, std::nullopt, std::move(detail), 0, {}};
}
ZarnAIClientError ZarnAIClientError::httpError(int statusCode, std::string message) {
  return {Kind::httpError, std::nullopt, std::nullopt, statusCode, std::move(message)};
}
ZarnAIClientError ZarnAIClientError::invalidEndpoint() { return {Kind::invalidEndpoint, {}, {}, 0, {}}; }
ZarnAIClientError ZarnAIClientError::missingAPIKey() { return {Kind::missingAPIKey, {}, {}, 0, {}}; }
ZarnAIClientError ZarnAIClientError::emptyResponse() { return {Kind::emptyResponse, {}, {}, 0, {}}; }

std::string ZarnAIClientError::description(ZarnLanguage language) const {
  const std::string host(ZarnCreditsGateway::portalHost);
  // Appends the detail in parentheses after trimming it, so " limit 5 " becomes " (limit 5)". A
  // detail that is absent or only whitespace adds nothing, which avoids an empty pair of
  // parentheses.
  auto withDetail = [&](std::string text) {
    if (detail_) {
      auto trimmed = trimWhitespaceAndNewlines(*detail_);
      if (!trimmed.empty()) text += " (" + trimmed + ")";
    }
    return text;
  };
  switch (kind_) {
    case Kind::appBudgetExceeded: {
      // A blank app name counts as no name, so the sentence then starts with "This app" instead of
      // a bare space.
      auto app = app_ ? trimWhitespaceAndNewlines(*app_) : std::string();
      const std::string enTail = " reached its Halvorn credit spending limit. Increase or remove the limit from the "
                                 "Credits menu or " + host +
                                 "/en/usage, or switch to your own API key / local Ollama.";
      const std::string trTail = " için belirlediğiniz Halvorn kredi harcama limitine ulaşıldı. Üst çubuktaki Kredi "
                                 "menüsünden veya " + host +
                                 "/kullanim sayfasından limiti artırabilir ya da kendi API anahtarınıza / yerel "
                                 "Ollama'ya geçebilirsiniz.";
      if (app.empty()) return withDetail(zarnText("This app" + enTail, "Bu uygulama" + trTail, language));
      return withDetail(zarnText(app + enTail, app + trTail, language));
    }
    case Kind::insufficientCredits:
      return withDetail(zarnText("Insufficient Halvorn Credits. Top up at " + host +
                                     "/en/credits or switch to your own API key / local Ollama.",
                                 "Halvorn Krediniz yetersiz. " + host +
                                     "/kredi üzerinden kredi yükleyebilir veya kendi API anahtarınıza / yerel "
                                     "Ollama'ya geçebilirsiniz.",
                                 language));
    // The one kind whose text ignores the language: status and message are joined as they are, so
    // 503 with "busy" reads "HTTP 503: busy".
    case Kind::httpError: return "HTTP " + std::to_string(statusCode_) + ": " + message_;
    case Kind::invalidEndpoint: return zarnText("Invalid AI endpoint URL.", "Geçersiz AI uç noktası adresi.", language);
    case Kind::missingAPIKey:
      return zarnText("API key or Halvorn credit token is required for this provider.",
                      "Bu sağlayıcı için API anahtarı veya Halvorn kredi jetonu gereklidir.", language);
    case Kind::emptyResponse:
      return zarnText("Provider returned an empty response.", "Sağlayıcı boş yanıt döndürdü.", language);
  }
  return {};
}

}  // namespace zarn
