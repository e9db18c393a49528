#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZarnKit/AI/Agent/ZarnAgentValues.h"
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
}  // namespace zarn
