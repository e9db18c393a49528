#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ZarnKit/Foundation/Encoding.h"
#include "ZarnKit/Runtime/Task.h"
#include "ZarnTorrentCore/Model/ActiveProxyConfig.h"
#include "ZarnTorrentCore/Plugins/PluginTestResult.h"
#include "ZarnTorrentCore/Search/DiscoverTorrentItem.h"

namespace zarn::PluginExecutors {

inline constexpr std::size_t kExitIPReplyLimit = 4 * 1024;
inline constexpr std::size_t kTorznabCapsReplyLimit = 1024 * 1024;
inline constexpr std::size_t kTorznabSearchReplyLimit = 10 * 1024 * 1024;
// Answers with the caller's public address as plain text for "format=text".
inline constexpr const char* kDefaultExitIPService = "https://api.ipify.org/";
// Points the exit check of a whole program at another service (tests use a loopback one).
inline constexpr const char* kExitIPServiceEnvironmentVariable = "HALVORN_EXIT_IP_URL";

// The environment's service when it names one (trimmed, not blank), else the default.
std::string resolvedExitIPService();

struct PublicExitIP {
  std::optional<std::string> ip;
  std::int64_t latencyMs = 0;  // 0 when no address came back
  friend bool operator==(const PublicExitIP&, const PublicExitIP&) = default;
};

// Whole milliseconds since `start` on the monotonic clock, at least 1.
std::int64_t elapsedMs(std::chrono::steady_clock::time_point start);

// Which address traffic through `viaProxy` leaves from, and how long asking took.
Task<PublicExitIP> fetchPublicExitIP(std::optional<ActiveProxyConfig> viaProxy,
                                     std::string serviceURL = kDefaultExitIPService);

// Probes a Torznab or Newznab indexer's capabilities ("t=caps").
Task<PluginTestResult> testTorznabEndpoint(std::string endpointURL, std::string apiKey,
                                           std::optional<ActiveProxyConfig> viaProxy);
// One Torznab search as rows. Throws TorrentError::trackerError for an unusable
// URL, a status outside 2xx or an answer over 10 MiB; transport errors pass through.
Task<std::vector<DiscoverTorrentItem>> searchTorznab(std::string endpointURL, std::string apiKey, std::string query,
                                                     std::string sourceLabel,
                                                     std::optional<ActiveProxyConfig> viaProxy);
// The rows of a Torznab answer; never fails (a parse error keeps the rows before it).
std::vector<DiscoverTorrentItem> parseTorznabXML(ByteView data, const std::string& sourceLabel);

}  // namespace zarn::PluginExecutors
