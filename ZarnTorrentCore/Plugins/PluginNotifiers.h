#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "ZarnKit/Runtime/Task.h"
#include "ZarnTorrentCore/Model/ActiveProxyConfig.h"
#include "ZarnTorrentCore/Plugins/PluginTestResult.h"
#include "ZarnTorrentCore/Plugins/TorrentPluginEvent.h"

namespace zarn {

class ZarnAppLogger;

namespace PluginExecutors {

inline constexpr std::size_t kWebhookReplyLimit = 64 * 1024;
inline constexpr std::chrono::seconds kHookScriptTimeout{25};

// Posts one notification as a Discord, Slack or generic JSON body ("format" in any
// letter case). A bearer token is only ever sent over https or to this machine.
Task<PluginTestResult> sendWebhook(std::string webhookURL, std::optional<std::string> bearerToken, std::string format,
                                   std::string title, std::string message, std::map<std::string, std::string> metadata,
                                   std::optional<ActiveProxyConfig> viaProxy);

// Runs an executable hook for a torrent event, but only the file whose SHA-256 the
// user pinned: the opened descriptor is hashed and that descriptor is what runs,
// with the plug-in environment and the event variables, no input, and its whole
// process group stopped after `timeout`. Outcomes go to the log (category "plugin").
Task<void> runExternalHookScript(std::filesystem::path scriptURL, TorrentPluginEvent event,
                                 std::shared_ptr<ZarnAppLogger> logger, std::optional<std::string> trustedSHA256,
                                 std::chrono::milliseconds timeout = kHookScriptTimeout);
// The blocking form, for callers on the blocking pool.
void runExternalHookScriptBlocking(const std::filesystem::path& scriptURL, const TorrentPluginEvent& event,
                                   ZarnAppLogger& logger, const std::optional<std::string>& trustedSHA256,
                                   std::chrono::milliseconds timeout = kHookScriptTimeout);

}  // namespace PluginExecutors
}  // namespace zarn
