#include "ZarnKit/AI/Agent/ZarnAgentChatEngine.h"

#include <algorithm>
#include <array>

#include "ZarnKit/AI/ZarnAIProvider.h"
#include "ZarnKit/Foundation/Crypto.h"
#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Localization/ZarnText.h"

namespace zarn::agent {
namespace {

constexpr std::size_t kToolOutputLimit = 6000;
constexpr std::size_t kSummaryValueLimit = 36;

AnySendableObject objectArguments(const Json& object) {
  AnySendableObject out;
  for (const auto& [key, value] : object.items()) out.emplace(key, AnySendableValue::fromFoundation(value));
  return out;
}

bool containsAny(std::string_view text, std::initializer_list<std::string_view> parts) {
  return std::any_of(parts.begin(), parts.end(), [&](std::string_view p) { return text.find(p) != std::string_view::npos; });
}

}  // namespace

NativeToolCalls parseNativeToolCalls(const Json& message) {
  NativeToolCalls out;
  if (!message.is_object()) return out;
  auto list = message.find("tool_calls");
  if (list == message.end() || !list->is_array()) return out;
  if (!std::all_of(list->begin(), list->end(), [](const Json& e) { return e.is_object(); })) return out;
  out.raw.assign(list->begin(), list->end());
  for (const Json& entry : out.raw) {
    auto function = entry.find("function");
    if (function == entry.end() || !function->is_object()) continue;
    auto name = function->find("name");
    if (name == function->end() || !name->is_string()) continue;
    ZarnAgentToolCall call;
    auto id = entry.find("id");
    call.id = id != entry.end() && id->is_string() ? id->get<std::string>() : makeUUID();
    call.name = name->get<std::string>();
    auto arguments = function->find("arguments");
    if (arguments != function->end()) {
      if (arguments->is_string()) {
        if (auto parsed = parseJSONObject(arguments->get<std::string>())) call.arguments = objectArguments(*parsed);
      } else if (arguments->is_object()) {
        call.arguments = objectArguments(*arguments);
      }
    }
    out.calls.push_back(std::move(call));
  }
  return out;
}

std::optional<ZarnAgentToolCall> parseFallbackJSONToolCall(std::string_view text) {
  const std::string trimmed = trimWhitespaceAndNewlines(text);
  if (trimmed.find("\"tool\"") == std::string::npos) return std::nullopt;
  std::string candidate;
  const std::size_t open = trimmed.find("```json");
  const std::size_t close = open == std::string::npos ? std::string::npos : trimmed.find("```", open + 7);
  if (close != std::string::npos) {
    candidate = trimWhitespaceAndNewlines(std::string_view(trimmed).substr(open + 7, close - open - 7));
  } else if (trimmed.starts_with('{') && trimmed.ends_with('}')) {
    candidate = trimmed;
  } else {
    return std::nullopt;
  }
  auto object = parseJSONObject(candidate);
  if (!object) return std::nullopt;
  auto tool = object->find("tool");
  if (tool == object->end() || !tool->is_string()) return std::nullopt;
  std::string name = trimWhitespaceAndNewlines(tool->get<std::string>());
  if (name.empty()) return std::nullopt;
  ZarnAgentToolCall call{makeUUID(), std::move(name), {}};
  auto arguments = object->find("arguments");
  if (arguments != object->end() && arguments->is_object()) call.arguments = objectArguments(*arguments);
  return call;
}

std::string toolOutputForModel(std::string_view output) {
  std::string_view head = prefixGraphemes(output, kToolOutputLimit);
  if (head.size() == output.size()) return std::string(output);
  return std::string(head) + "\n…[truncated]";
}

std::string summarizeCall(const ZarnAgentToolCall& call) {
  if (call.arguments.empty()) return call.name;
  std::string summary = call.name + "(";
  int taken = 0;
  for (const auto& [name, value] : call.arguments) {  // map: ascending by name
    if (taken == 2) break;
    if (taken++) summary += ", ";
    const std::string lowered = unicodeLowercased(name);
    std::string rendered;
    // Secrets never reach the step list a chat screen shows and keeps.
    if (containsAny(lowered, {"password", "secret", "token", "apikey", "api_key", "authorization", "credential",
                              "cookie"})) {
      rendered = "••••";
    } else if (auto text = value.stringValue()) {
      std::string_view head = prefixGraphemes(*text, kSummaryValueLimit);
      rendered = head.size() == text->size() ? *text : std::string(head) + "…";
    } else {
      rendered = "…";
    }
    summary += name + "=" + rendered;
  }
  return summary + ")";
}

std::string friendlyErrorMessage(const std::exception& error, ZarnLanguage language) {
  if (auto* client = dynamic_cast<const ZarnAIClientError*>(&error)) return client->description(language);
  const std::string description = error.what();
  const std::string lowered = unicodeLowercased(description);
  if (containsAny(lowered, {"11434", "1234", "could not connect", "connection refused"})) {
    return zarnText("Could not reach your local AI server (Ollama / LM Studio). Start it or switch to Halvorn Credits "
                    "in AI Settings.",
                    "Yerel AI motoruna (Ollama / LM Studio) ulaşılamadı. Uygulamanın açık olduğundan emin olun veya AI "
                    "Ayarları'ndan Halvorn Kredisi seçin.",
                    language);
  }
  if (containsAny(lowered, {"401", "unauthorized", "invalid_api_key"})) {
    return zarnText("Authentication failed. Check your Halvorn sign-in or API key in Settings → AI Assistant.",
                    "Kimlik doğrulama başarısız. Ayarlar → AI Asistan bölümünden Halvorn oturumunuzu veya API "
                    "anahtarınızı kontrol edin.",
                    language);
  }
  return description;
}

}  // namespace zarn::agent
