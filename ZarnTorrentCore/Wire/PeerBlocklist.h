#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZarnKit/Runtime/Actor.h"

namespace zarn {

// One blocked IPv4 span, addresses as big-endian numbers so numeric order is address order.
struct IPv4BlockRange {
  std::uint32_t start = 0;
  std::uint32_t end = 0;  // inclusive
  std::string label;

  IPv4BlockRange() = default;
  IPv4BlockRange(std::uint32_t a, std::uint32_t b, std::string label = {})
      : start(a < b ? a : b), end(a < b ? b : a), label(std::move(label)) {}

  friend bool operator==(const IPv4BlockRange&, const IPv4BlockRange&) = default;
  // Order ignores the label.
  friend bool operator<(const IPv4BlockRange& a, const IPv4BlockRange& b) {
    return a.start != b.start ? a.start < b.start : a.end < b.end;
  }
};

// "::ffff:a.b.c.d" (what a dual-stack socket reports for IPv4 peers) becomes "a.b.c.d";
// brackets around an IPv6 literal are dropped; anything else is returned unchanged.
std::string normalizedPeerHost(std::string_view host);

// The process-wide rule list, ban list and strike counter. Every operation runs
// on the actor's strand without suspending.
class PeerBlocklist : public Actor {
 public:
  struct Summary {
    std::int64_t ruleCount = 0;
    std::int64_t bannedCount = 0;
    std::int64_t blockedAttempts = 0;
    friend bool operator==(const Summary&, const Summary&) = default;
  };

  explicit PeerBlocklist(Executor executor) : Actor(std::move(executor)) {}

  Task<bool> isBlocked(std::string host);
  // The answer for each host in order, in one call: a long peer list costs one hop
  // to the blocklist, not one per peer. Each true answer counts as an attempt.
  Task<std::vector<bool>> areBlocked(std::vector<std::string> hosts);
  // True when the host is banned after this strike.
  Task<bool> recordHashFailureStrike(std::string host, int threshold);
  Task<void> banHost(std::string host, std::string reason);
  Task<void> clearBannedHosts();
  Task<std::int64_t> loadRulesFromText(std::string text);
  // Throws TorrentError (fileIOFailed) and keeps the current rules when the file can't be read as UTF-8 text.
  Task<std::int64_t> loadRulesFromFile(std::filesystem::path path);
  Task<Summary> summary();

  static std::vector<IPv4BlockRange> parseRules(std::string_view text);
  static std::optional<IPv4BlockRange> parseDashRange(std::string_view text, std::string label);
  static std::optional<IPv4BlockRange> parseCIDR(std::string_view text);
  static std::vector<IPv4BlockRange> mergeRanges(std::vector<IPv4BlockRange> ranges);
  static std::optional<std::uint32_t> parseIPv4(std::string_view text);

 private:
  bool checkHost(const std::string& host);
  std::int64_t replaceRanges(std::string_view text);

  std::vector<IPv4BlockRange> sortedRanges_;
  std::map<std::string, std::string> bannedHosts_;
  std::map<std::string, std::int64_t> peerStrikes_;
  std::int64_t blockedAttempts_ = 0;
};

}  // namespace zarn
