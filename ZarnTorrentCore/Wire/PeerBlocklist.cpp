/*
 * Decides whether a peer's host is blocked, from IPv4 rules and a list of banned hosts. Rule text
 * is parsed line by line, then sorted and merged into disjoint ranges that checkHost searches by
 * halves; bans are looked up by exact text. Hosts are brought into one spelling first, so that a
 * ban and a later lookup use the same key, and the shared lists are then touched on the actor's
 * strand. Loading rules replaces the ranges and leaves bans and strikes alone.
 */
#include "ZarnTorrentCore/Wire/PeerBlocklist.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>

#include "ZarnKit/Foundation/AtomicFile.h"
#include "ZarnKit/Foundation/TextViews.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Runtime/BlockingPool.h"
#include "ZarnTorrentCore/Metadata/TorrentError.h"

namespace zarn {

std::string normalizedPeerHost(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string text(host);
  in6_addr v6{};
  if (text.find(':') != std::string::npos && inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
      char out[INET_ADDRSTRLEN] = {};
      if (inet_ntop(AF_INET, &v6.s6_addr[12], out, sizeof out)) return out;
    }
  }
  return text;
}

std::optional<std::uint32_t> PeerBlocklist::parseIPv4(std::string_view text) {
  if (text.empty() || text.size() > 15) return std::nullopt;
  const std::string s(text);
  in_addr addr{};
  if (inet_pton(AF_INET, s.c_str(), &addr) != 1) return std::nullopt;
  return ntohl(addr.s_addr);
}

std::optional<IPv4BlockRange> PeerBlocklist::parseDashRange(std::string_view text, std::string label) {
  const auto dash = text.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto first = text.substr(0, dash);
  const auto second = text.substr(dash + 1);
  // Exactly two non-empty pieces: a second dash makes the line invalid.
  if (first.empty() || second.empty() || second.find('-') != std::string_view::npos) return std::nullopt;
  const auto a = parseIPv4(trimmedASCII(first, " \t"));
  const auto b = parseIPv4(trimmedASCII(second, " \t"));
  if (!a || !b) return std::nullopt;
  // The ends may come in either order, since the constructor swaps them.
  return IPv4BlockRange(*a, *b, std::move(label));
}

std::optional<IPv4BlockRange> PeerBlocklist::parseCIDR(std::string_view text) {
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto addressText = text.substr(0, slash);
  const auto prefixText = text.substr(slash + 1);
  if (addressText.empty() || prefixText.empty() || prefixText.find('/') != std::string_view::npos) return std::nullopt;
  if (prefixText.size() > 2 || !std::all_of(prefixText.begin(), prefixText.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  // At most two digits get this far, so stoi cannot throw and the value is 0 to 99.
  const int prefix = std::stoi(std::string(prefixText));
  if (prefix > 32) return std::nullopt;
  const auto address = parseIPv4(addressText);
  if (!address) return std::nullopt;
  const std::uint32_t mask = prefix == 0 ? 0u : ~std::uint32_t{0} << (32 - prefix);
  return IPv4BlockRange(*address & mask, *address | ~mask, std::string(text));
}

std::vector<IPv4BlockRange> PeerBlocklist::parseRules(std::string_view text) {
  std::vector<IPv4BlockRange> ranges;
  for (const auto raw : splitLines(text)) {
    const std::string line = trimWhitespaceAndNewlines(raw);
    if (line.empty() || line.starts_with("#") || line.starts_with("//")) continue;
    const std::string_view view(line);
    if (const auto colon = view.rfind(':'); colon != std::string_view::npos) {
      if (auto range = parseDashRange(trimmedASCII(view.substr(colon + 1), " \t"),
                                      std::string(trimmedASCII(view.substr(0, colon), " \t")))) {
        ranges.push_back(std::move(*range));
        continue;
      }
    }
    if (auto range = parseDashRange(view, {})) {
      ranges.push_back(std::move(*range));
    } else if (auto block = parseCIDR(view)) {
      ranges.push_back(std::move(*block));
    } else if (const auto single = parseIPv4(view)) {
      ranges.emplace_back(*single, *single);
    }
  }
  return ranges;
}

std::vector<IPv4BlockRange> PeerBlocklist::mergeRanges(std::vector<IPv4BlockRange> ranges) {
  if (ranges.empty()) return ranges;
  std::stable_sort(ranges.begin(), ranges.end());
  std::vector<IPv4BlockRange> merged;
  merged.push_back(std::move(ranges.front()));
  for (std::size_t i = 1; i < ranges.size(); ++i) {
    auto& last = merged.back();
    // 64-bit so that a range ending at 255.255.255.255 does not wrap.
    if (std::uint64_t{ranges[i].start} <= std::uint64_t{last.end} + 1) {
      // A range that lies inside the last one must not shorten it.
      last.end = std::max(last.end, ranges[i].end);
    } else {
      merged.push_back(std::move(ranges[i]));
    }
  }
  return merged;
}

// Expects a normalized host and runs on the strand. Rules cover IPv4 only: a host name or an IPv6
// address fails parseIPv4 and can be blocked just by a ban.
bool PeerBlocklist::checkHost(const std::string& host) {
  bool blocked = bannedHosts_.contains(host);
  if (!blocked && !sortedRanges_.empty()) {
    if (const auto address = parseIPv4(host)) {
      std::size_t low = 0;
      std::size_t high = sortedRanges_.size();
      // A match, if there is one, lies in [low, high); one hit settles it because the ranges are
      // disjoint.
      while (low < high) {
        const std::size_t mid = low + (high - low) / 2;
        const auto& range = sortedRanges_[mid];
        if (*address < range.start) {
          high = mid;
        } else if (*address <= range.end) {
          blocked = true;
          break;
        } else {
          low = mid + 1;
        }
      }
    }
  }
  if (blocked) ++blockedAttempts_;
  return blocked;
}

std::int64_t PeerBlocklist::replaceRanges(std::string_view text) {
  sortedRanges_ = mergeRanges(parseRules(text));
  // Counts ranges after merging, so the number can be lower than that of the rules in the text.
  return static_cast<std::int64_t>(sortedRanges_.size());
}

Task<bool> PeerBlocklist::isBlocked(std::string host) {
  return onStrand([this, host = normalizedPeerHost(host)]() -> Task<bool> { co_return checkHost(host); });
}

Task<std::vector<bool>> PeerBlocklist::areBlocked(std::vector<std::string> hosts) {
  return onStrand([this, hosts = std::move(hosts)]() -> Task<std::vector<bool>> {
    std::vector<bool> answers;
    answers.reserve(hosts.size());
    for (const auto& host : hosts) answers.push_back(checkHost(normalizedPeerHost(host)));
    co_return answers;
  });
}

Task<bool> PeerBlocklist::recordHashFailureStrike(std::string host, int threshold) {
  return onStrand([this, host = normalizedPeerHost(host), threshold]() -> Task<bool> {
    // With a threshold of 3, the third strike bans. The count is kept after that, so a further
    // strike bans again and rewrites the reason.
    const auto count = ++peerStrikes_[host];
    const bool banned = count >= threshold;
    if (banned) bannedHosts_[host] = "Auto-banned after " + std::to_string(count) + " corrupt SHA-1 pieces";
    co_return banned;
  });
}

Task<void> PeerBlocklist::banHost(std::string host, std::string reason) {
  return onStrand([this, host = normalizedPeerHost(host), reason = std::move(reason)]() -> Task<void> {
    bannedHosts_[host] = reason;
    co_return;
  });
}

Task<void> PeerBlocklist::clearBannedHosts() {
  return onStrand([this]() -> Task<void> {
    bannedHosts_.clear();
    // Strikes left behind would ban a cleared host again at its next bad piece.
    peerStrikes_.clear();
    co_return;
  });
}

Task<std::int64_t> PeerBlocklist::loadRulesFromText(std::string text) {
  return onStrand([this, text = std::move(text)]() -> Task<std::int64_t> { co_return replaceRanges(text); });
}

Task<std::int64_t> PeerBlocklist::loadRulesFromFile(std::filesystem::path path) {
  // Read off the strand; a failed read leaves the rules as they are.
  auto read = [path]() -> std::optional<std::string> {
    try {
      // The user's own pick, so a link is followed; the largest public lists are far smaller.
      return readFileIfExists(path, std::size_t{512} << 20, FileLinks::follow);
    } catch (const std::exception&) {
      // Dropped here and reported below as fileIOFailed, the error callers are promised.
      return std::nullopt;
    }
  };
  auto contents = co_await runBlocking(std::move(read));
  if (!contents) throw TorrentError::fileIOFailed("Could not read the blocklist file " + path.string());
  if (!isValidUTF8(*contents)) throw TorrentError::fileIOFailed("The blocklist file is not UTF-8 text: " + path.string());
  co_return co_await loadRulesFromText(std::move(*contents));
}

Task<PeerBlocklist::Summary> PeerBlocklist::summary() {
  return onStrand([this]() -> Task<Summary> {
    co_return Summary{static_cast<std::int64_t>(sortedRanges_.size()), static_cast<std::int64_t>(bannedHosts_.size()),
                      blockedAttempts_};
  });
}

}  // namespace zarn
