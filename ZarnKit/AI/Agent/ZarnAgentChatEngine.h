#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZarnKit/AI/Agent/ZarnAgentValues.h"
#include "ZarnKit/AI/ZarnAIClient.h"
#include "ZarnKit/Foundation/JSONFwd.h"
#include "ZarnKit/Localization/ZarnLanguage.h"

namespace zarn {

// Pieces of the agent's chat engine that need no network: reading the model's tool
// calls, what goes back to the model and what the chat screen shows.
namespace agent {

// Tool calls of a reply message: those that could be read, and its "tool_calls"
// list exactly as received.
struct NativeToolCalls {
  std::vector<ZarnAgentToolCall> calls;
  std::vector<Json> raw;
};
NativeToolCalls parseNativeToolCalls(const Json& message);

// One call written as JSON in the reply text (fenced or bare), for models without
// native tool calling.
std::optional<ZarnAgentToolCall> parseFallbackJSONToolCall(std::string_view text);

// Tool output as fed back to the model: at most 6000 characters, then a marker.
std::string toolOutputForModel(std::string_view output);

// "name(a=1, token=••••)": the first two arguments by name, secrets masked, values cut.
std::string summarizeCall(const ZarnAgentToolCall& call);

// A short message for the chat screen.
std::string friendlyErrorMessage(const std::exception& error, ZarnLanguage language);

}  // namespace agent

// One exchange with the model: the reply text, the tool calls read from it and its
// "tool_calls" list as received.
struct ZarnAgentSingleTurnResult {
  std::string text;
  std::vector<ZarnAgentToolCall> toolCalls;
  std::vector<Json> rawToolCalls;
};

// Answers one user message with a tool-calling model: asks the provider, runs each
// call through the caller's executor, feeds the results back, and repeats until the
// model answers in text, a tool hands over to the user or the step limit is reached.
// Holds no state of its own; runs may overlap. Requests go through the AI client's
// credentials (the saved token to the gateway only) and its billing notice.
class ZarnAgentChatEngine {
 public:
  using StepCallback = std::function<Task<void>(ZarnAgentStepRecord)>;
  using ToolExecutor = std::function<Task<ZarnAgentToolResult>(ZarnAgentToolCall)>;

  static constexpr std::size_t historyWindow = 10;
  static constexpr std::size_t historyMessageGraphemes = 2400;
  static constexpr int maxStepLimit = 14;
  static constexpr double requestIdleSeconds = 90;
  static constexpr std::size_t maxReplyBytes = 16 * 1024 * 1024;

  // No account link: the process-wide one.
  explicit ZarnAgentChatEngine(std::shared_ptr<HTTPSession> session,
                               std::shared_ptr<const ZarnAIAccountLink> account = nullptr,
                               ZarnAIClient::BillingUpdate onBillingUpdate = nullptr);

  // The answer text. Throws what an exchange throws, or asio's operation_aborted when
  // the awaiting coroutine is cancelled (checked before each request and each tool).
  Task<std::string> runAgentLoop(std::string systemPrompt, std::vector<ZarnAgentChatMessage> history,
                                 std::string userMessage, std::vector<ZarnAgentToolDefinition> tools,
                                 ZarnAIConfig config, std::optional<std::string> apiKey, int maxSteps,
                                 StepCallback onToolStep, ToolExecutor executeTool) const;

  // A local server that answers 400 about tools is asked once more without them.
  Task<ZarnAgentSingleTurnResult> sendSingleTurn(std::vector<Json> messages, std::vector<Json> tools,
                                                 ZarnAIConfig config, std::optional<std::string> apiKey,
                                                 bool allowTools) const;

 private:
  Task<std::string> runLoop(std::string systemPrompt, std::vector<ZarnAgentChatMessage> history,
                            std::string userMessage, std::vector<ZarnAgentToolDefinition> tools, ZarnAIConfig config,
                            std::optional<std::string> apiKey, int maxSteps, StepCallback onToolStep,
                            ToolExecutor executeTool) const;

  ZarnAIClient client_;
};

}  // namespace zarn
