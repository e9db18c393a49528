#pragma once

#include <optional>
#include <string>
#include <string_view>

// Builders of page scripts that let an agent read and operate a page in a host app's
// web view, and helpers over their replies. The bridge holds no state; each script is
// one self-invoking function whose value is a JSON text.
namespace zarn::ZarnWebPageAgentBridge {

std::string snapshotScript(int maxNodes, int maxTextChars, std::string_view mode, bool diff);
std::string extractTextScript(int maxChars);
std::string inspectTargetScript(std::string_view target);
std::string clickScript(std::string_view target, std::optional<std::string_view> label = std::nullopt);
std::string fillScript(std::string_view target, std::string_view value,
                       std::optional<std::string_view> label = std::nullopt);
std::string pressKeyScript(std::string_view key);
std::string scrollScript(std::string_view direction, int amount);

// `text` as a quoted, escaped JSON string literal; "\"\"" when it cannot be written
// (invalid UTF-8).
std::string jsonStringLiteral(std::string_view text);

// The snapshot script's reply as compact text for the model; anything that is not a
// JSON object comes back unchanged.
std::string formatCompactSnapshot(std::string_view json);

// Whether a click target looks like a consequential action (send, pay, delete…).
bool isRiskyAction(std::string_view target, std::optional<std::string_view> label = std::nullopt,
                   std::optional<std::string_view> resolvedElementText = std::nullopt);

}  // namespace zarn::ZarnWebPageAgentBridge
