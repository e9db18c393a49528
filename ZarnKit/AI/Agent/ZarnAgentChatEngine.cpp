/*
 * Runs a conversation in which a model may call tools. Each round sends the whole message list
 * through sendSingleTurn, reads tool calls from the reply (native ones first, then one written as
 * JSON in the text), runs them in order through the caller's executor and appends the results for
 * the next round. The message list lives in the loop's coroutine frame, so runs share only the
 * client. runAgentLoop wraps the loop to take over cancellation, and the free functions turn
 * replies, tool output and errors into the forms the model or the chat screen gets.
 */
#include "ZarnKit/AI/Agent/ZarnAgentChatEngine.h"

#include <algorithm>
#include <array>

#include "ZarnKit/AI/ZarnAIProvider.h"
#include "ZarnKit/Foundation/Crypto.h"
#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Localization/ZarnText.h"
#include "ZarnKit/Net/HTTPClient.h"
#include "ZarnKit/Runtime/Asio.h"

namespace zarn::agent {
namespace {

constexpr std::size_t kToolOutputLimit = 6000;
constexpr std::size_t kSummaryValueLimit = 36;

// Converts the members of a JSON object one by one; the argument must be an object, which the
// callers check first.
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
  // One entry that is not an object discards the whole list, leaving both calls and raw empty, so
  // the reply is then treated as plain text.
  if (!std::all_of(list->begin(), list->end(), [](const Json& e) { return e.is_object(); })) return out;
  out.raw.assign(list->begin(), list->end());
  // Entries without a function object or a string name are skipped here but stay in raw, so raw
  // can be longer than calls.
  for (const Json& entry : out.raw) {
    auto function = entry.find("function");
    if (function == entry.end() || !function->is_object()) continue;
    auto name = function->find("name");
    if (name == function->end() || !name->is_string()) continue;
    ZarnAgentToolCall call;
    auto id = entry.find("id");
    // Without a string id the call gets a fresh UUID, which its result message then carries.
    call.id = id != entry.end() && id->is_string() ? id->get<std::string>() : makeUUID();
    call.name = name->get<std::string>();
    auto arguments = function->find("arguments");
    if (arguments != function->end()) {
      // Arguments may arrive as JSON text or as an object. Text that does not parse to an object
      // leaves them empty, and the call is still made.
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
  // A cheap test that spares ordinary answers the parsing below.
  if (trimmed.find("\"tool\"") == std::string::npos) return std::nullopt;
  std::string candidate;
  const std::size_t open = trimmed.find("```json");
  // The 7 skips the opening fence, "```json", so that its own backticks are not taken for the
  // closing ones. Without a closing fence the text must pass the bare-object test instead.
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
  // The text form has no id, so one is made up. For example {"tool": "click", "arguments": {"ref":
  // "e1"}} becomes a call named click with the one argument ref.
  ZarnAgentToolCall call{makeUUID(), std::move(name), {}};
  auto arguments = object->find("arguments");
  // Arguments that are not an object are ignored and the call goes out with none; unlike in native
  // calls, a string is not parsed here.
  if (arguments != object->end() && arguments->is_object()) call.arguments = objectArguments(*arguments);
  return call;
}

std::string toolOutputForModel(std::string_view output) {
  std::string_view head = prefixGraphemes(output, kToolOutputLimit);
  // Equal byte sizes mean that nothing was cut. The marker comes on top of the limit: 6001
  // graphemes become 6000 plus the marker.
  if (head.size() == output.size()) return std::string(output);
  return std::string(head) + "\n…[truncated]";
}

std::string summarizeCall(const ZarnAgentToolCall& call) {
  if (call.arguments.empty()) return call.name;
  std::string summary = call.name + "(";
  int taken = 0;
  for (const auto& [name, value] : call.arguments) {  // map: ascending by name
    // Which two arguments are shown depends on their names alone: of url, focus and agentId, the
    // summary shows agentId and focus.
    if (taken == 2) break;
    // Tests the count before raising it, so the comma appears from the second argument on.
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
  // The client's own errors already have a localized text; other errors are sorted by words in
  // their message.
  if (auto* client = dynamic_cast<const ZarnAIClientError*>(&error)) return client->description(language);
  const std::string description = error.what();
  const std::string lowered = unicodeLowercased(description);
  // Tested before the authentication words, so a message that holds both kinds gets the local
  // server advice.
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

namespace zarn {
namespace {

// Stands in for asio's automatic throw, which runAgentLoop switches off, and raises the same
// operation_aborted error.
void throwIfCancelled(const asio::cancellation_state& state) {
  if (state.cancelled() != asio::cancellation_type::none) throw asio::system_error(asio::error::operation_aborted);
}

// The pointer refers into the given object, so that object must stay alive and unchanged while it
// is used.
const Json* objectAt(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_object() ? &*it : nullptr;
}

std::string messageText(const Json& message) {
  auto content = message.find("content");
  if (content == message.end()) return {};
  // Content may be one string or a list of parts. Null or any other kind gives an empty text, as
  // does a list with an entry that is not an object.
  if (content->is_string()) return content->get<std::string>();
  if (!content->is_array() ||
      !std::all_of(content->begin(), content->end(), [](const Json& p) { return p.is_object(); })) {
    return {};
  }
  std::string text;
  bool first = true;
  for (const Json& part : *content) {
    auto piece = part.find("text");
    if (piece == part.end() || !piece->is_string()) continue;
    // The flag, not an empty text, decides on the separator, so an empty first piece still gets
    // its line break. Parts without a text string add neither text nor a break: "a", an image and
    // "b" give two lines.
    if (!first) text += "\n";
    text += piece->get_ref<const std::string&>();
    first = false;
  }
  return text;
}

}  // namespace

ZarnAgentChatEngine::ZarnAgentChatEngine(std::shared_ptr<HTTPSession> session,
                                         std::shared_ptr<const ZarnAIAccountLink> account,
                                         ZarnAIClient::BillingUpdate onBillingUpdate)
    : client_(std::move(session), std::move(account), std::move(onBillingUpdate)) {}

Task<ZarnAgentSingleTurnResult> ZarnAgentChatEngine::sendSingleTurn(std::vector<Json> messages, std::vector<Json> tools,
                                                                    ZarnAIConfig config,
                                                                    std::optional<std::string> apiKey,
                                                                    bool allowTools) const {
  auto request = co_await client_.authorizedRequest(config, apiKey);
  request.idleTimeoutSeconds = requestIdleSeconds;
  request.maxBodyBytes = maxReplyBytes;
  // Streaming is off because the reply is parsed below as one JSON document. The messages are
  // copied into the body, which leaves the originals for the retry without tools.
  Json body{{"model", config.model}, {"messages", messages}, {"stream", false}};
  if (allowTools && !tools.empty()) {
    body["tools"] = tools;
    if (config.provider != ZarnAIProvider::ollamaLocal) body["tool_choice"] = "auto";
  }
  request.body = writeJSON(body, false);

  auto response = co_await HTTPClient::send(std::move(request), sessionTransport(client_.session()));
  if (response.statusCode <= 0) throw ZarnAIClientError::emptyResponse();
  if (!isSuccessStatus(response.statusCode)) {
    const auto text = asChars(response.body);
    // The retry passes allowTools as false, so this condition cannot hold a second time and the
    // recursion stops after one level.
    if (config.provider == ZarnAIProvider::ollamaLocal && allowTools && response.statusCode == 400 &&
        isValidUTF8(text) && unicodeLowercased(text).find("tool") != std::string::npos) {
      // Moving the arguments is fine here, since the function returns right after and uses none of
      // them again.
      auto retried = co_await sendSingleTurn(std::move(messages), {}, std::move(config), std::move(apiKey), false);
      co_return retried;
    }
    throw ZarnAIClient::parseHTTPError(static_cast<int>(response.statusCode), text);
  }
  auto object = parseJSONObject(asChars(response.body));
  if (!object) throw ZarnAIClientError::emptyResponse();
  // Only the credits provider reports a balance. The notice is awaited before the reply is read,
  // so it goes out even if the reply turns out to hold no answer.
  if (config.provider == ZarnAIProvider::halvornCredits) {
    auto balance = ZarnAIClient::extractBillingBalance(&response.headers, &*object);
    if (balance.any()) co_await client_.notifyBillingUpdate(balance);
  }

  // Points into the parsed object, which stays in this frame until the result is built. The first
  // choice is tried first, then a "message" at the top level, then a plain "response" string.
  const Json* message = nullptr;
  auto choices = object->find("choices");
  if (choices != object->end() && choices->is_array() && !choices->empty() &&
      std::all_of(choices->begin(), choices->end(), [](const Json& c) { return c.is_object(); })) {
    message = objectAt(choices->front(), "message");
  }
  if (!message) message = objectAt(*object, "message");
  ZarnAgentSingleTurnResult result;
  // A message object settles the turn even when its text and calls are both empty; the loop then
  // decides what to answer.
  if (message) {
    result.text = messageText(*message);
    auto calls = agent::parseNativeToolCalls(*message);
    result.toolCalls = std::move(calls.calls);
    result.rawToolCalls = std::move(calls.raw);
    co_return result;
  }
  auto generated = object->find("response");
  if (generated == object->end() || !generated->is_string()) throw ZarnAIClientError::emptyResponse();
  result.text = generated->get<std::string>();
  co_return result;
}

Task<std::string> ZarnAgentChatEngine::runAgentLoop(std::string systemPrompt, std::vector<ZarnAgentChatMessage> history,
                                                    std::string userMessage, std::vector<ZarnAgentToolDefinition> tools,
                                                    ZarnAIConfig config, std::optional<std::string> apiKey,
                                                    int maxSteps, StepCallback onToolStep,
                                                    ToolExecutor executeTool) const {
  // A cancel must not break into a running tool or the report of its step: the loop
  // checks for it itself, at its own points. The caller's setting comes back after.
  const bool throwIfCancelledBefore = co_await asio::this_coro::throw_if_cancelled();
  co_await asio::this_coro::throw_if_cancelled(false);
  // The exception is kept and thrown later because C++ forbids co_await inside a catch handler,
  // and the caller's setting has to be restored on failure as well.
  std::exception_ptr failure;
  std::string answer;
  try {
    answer =
        co_await runLoop(std::move(systemPrompt), std::move(history), std::move(userMessage), std::move(tools),
                         std::move(config), std::move(apiKey), maxSteps, std::move(onToolStep), std::move(executeTool));
  } catch (...) {
    failure = std::current_exception();
  }
  co_await asio::this_coro::throw_if_cancelled(throwIfCancelledBefore);
  if (failure) std::rethrow_exception(failure);
  co_return answer;
}

Task<std::string> ZarnAgentChatEngine::runLoop(std::string systemPrompt, std::vector<ZarnAgentChatMessage> history,
                                               std::string userMessage, std::vector<ZarnAgentToolDefinition> tools,
                                               ZarnAIConfig config, std::optional<std::string> apiKey, int maxSteps,
                                               StepCallback onToolStep, ToolExecutor executeTool) const {
  // Refers to the coroutine's live cancellation state, so a cancel that arrives later is seen by
  // the checks in the loop.
  const auto cancellation = co_await asio::this_coro::cancellation_state;
  std::vector<Json> messages;
  messages.push_back(Json{{"role", "system"}, {"content", systemPrompt}});
  // With 25 entries this starts at 15 and covers the last 10. Entries skipped below are not
  // replaced by older ones, so fewer may be sent.
  const std::size_t from = history.size() > historyWindow ? history.size() - historyWindow : 0;
  for (std::size_t i = from; i < history.size(); ++i) {
    const auto& entry = history[i];
    if (entry.isError || trimWhitespaceAndNewlines(entry.text).empty()) continue;
    messages.push_back(Json{{"role", ZarnAgentChatMessage::rawValue(entry.role)},
                            {"content", std::string(prefixGraphemes(entry.text, historyMessageGraphemes))}});
  }
  // Goes in uncut, after the history; a history that already ends with this message would send it
  // twice.
  messages.push_back(Json{{"role", "user"}, {"content", userMessage}});

  std::vector<Json> toolList;
  toolList.reserve(tools.size());
  for (const auto& tool : tools) toolList.push_back(tool.toOpenAIDictionary());

  // A limit of 0 becomes 1 and 50 becomes 14, so the model is asked at least once.
  const int limit = std::clamp(maxSteps, 1, maxStepLimit);
  for (int steps = 0;;) {
    throwIfCancelled(cancellation);
    // The list, the tools and the settings are passed as copies because the next round needs them
    // again.
    auto turn = co_await sendSingleTurn(messages, toolList, config, apiKey, true);
    auto calls = std::move(turn.toolCalls);
    // The text is searched for a call only when no native call could be read.
    if (calls.empty()) {
      if (auto fallback = agent::parseFallbackJSONToolCall(turn.text)) calls.push_back(std::move(*fallback));
    }
    if (calls.empty()) {
      auto answer = trimWhitespaceAndNewlines(turn.text);
      if (answer.empty()) answer = zarnText("Done.", "Tamamlandı.", ZarnLanguage::current());
      co_return answer;
    }

    const bool native = !turn.rawToolCalls.empty();
    Json reply{{"role", "assistant"}};
    // The assistant's reply must precede the tool results, and its call list goes back as received
    // so that the ids in it are unchanged.
    if (native) {
      reply["tool_calls"] = turn.rawToolCalls;
      if (!turn.text.empty()) reply["content"] = turn.text;
    } else {
      reply["content"] = turn.text;
    }
    messages.push_back(std::move(reply));

    std::optional<std::string> handOver;
    for (auto& call : calls) {
      throwIfCancelled(cancellation);
      // The executor gets a copy, as the call's name, id and arguments are still needed below. It
      // must be set: an empty std::function would throw here, while an empty step callback is
      // simply skipped.
      auto result = co_await executeTool(call);
      auto fedBack = agent::toolOutputForModel(result.output);
      ZarnAgentStepRecord step{makeUUID(), call.name, agent::summarizeCall(call), result.ok,
                               std::chrono::system_clock::now()};
      if (onToolStep) co_await onToolStep(std::move(step));
      if (native) {
        messages.push_back(
            Json{{"role", "tool"}, {"tool_call_id", call.id}, {"name", call.name}, {"content", std::move(fedBack)}});
      } else {
        // A call read from the text has no native counterpart in the reply, so its result goes
        // back as a user message that names the tool.
        messages.push_back(Json{{"role", "user"}, {"content", "[Tool result for " + call.name + "]:\n" + fedBack}});
      }
      // The remaining calls of this reply still run, and the last hand-over wins. The user gets
      // the full output, because fedBack already holds the shortened copy.
      if (result.requiresHumanAction) handOver = std::move(result.output);
    }
    // Comes before the limit test, so a hand-over in the last permitted round still reaches the
    // user.
    if (handOver) co_return std::move(*handOver);
    // Counts rounds, not single calls: three calls in one reply are one step. With a limit of 1
    // the tools run once and the model is not asked again about their results.
    if (++steps == limit) {
      co_return zarnText("Reached maximum tool steps for this turn. Ask a follow-up to continue.",
                         "Bu tur için maksimum araç adımına ulaşıldı. Devam etmek için yeni bir talimat "
                         "verebilirsiniz.",
                         ZarnLanguage::current());
    }
  }
}

}  // namespace zarn
