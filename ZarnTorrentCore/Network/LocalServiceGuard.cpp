/*
 * Splits URLs into parts and decides which ones may reach addresses on this machine or its private
 * networks. There are two checks: vetURL judges the host as written and throws, while mayConnect
 * judges an address after resolution and returns a bool. Both fall back on the same per-role
 * exception for local targets.
 */
#include "ZarnTorrentCore/Network/LocalServiceGuard.h"

#include "ZarnKit/Foundation/CurlLibrary.h"

#include <algorithm>
#include <charconv>
#include <memory>

#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Runtime/Asio.h"
#include "ZarnTorrentCore/Metadata/TorrentError.h"

namespace zarn {

std::optional<URLParts> URLParts::parse(const std::string& url) {
  CurlURL handle;
  // The flag admits schemes curl itself cannot fetch, so that they parse too.
  if (!handle.set(CURLUPART_URL, url, CURLU_NON_SUPPORT_SCHEME)) return std::nullopt;
  URLParts parts;
  auto scheme = handle.get(CURLUPART_SCHEME);
  auto host = handle.get(CURLUPART_HOST);
  if (!scheme || !host) return std::nullopt;
  parts.scheme = asciiLowercased(*scheme);
  parts.host = asciiLowercased(*host);
  // IPv6 hosts lose their brackets and any zone: "[fe80::1%eth0]" becomes "fe80::1", which the
  // address parser can read.
  if (parts.host.size() >= 2 && parts.host.front() == '[' && parts.host.back() == ']') {
    parts.host = parts.host.substr(1, parts.host.size() - 2);
    if (auto zone = parts.host.find('%'); zone != std::string::npos) parts.host.resize(zone);
  }
  if (auto port = handle.get(CURLUPART_PORT)) {
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(port->data(), port->data() + port->size(), value);
    // The whole text must be a number, not just its start.
    if (ec != std::errc{} || end != port->data() + port->size()) return std::nullopt;
    parts.port = value;
  }
  parts.path = handle.get(CURLUPART_PATH).value_or("/");
  if (parts.path.empty()) parts.path = "/";
  parts.query = handle.get(CURLUPART_QUERY);
  return parts;
}

bool LocalServiceGuard::isLocalAddress(const asio::ip::address& address) noexcept {
  if (address.is_loopback() || address.is_unspecified()) return true;
  if (address.is_v6()) {
    auto v6 = address.to_v6();
    if (v6.is_v4_mapped()) return isLocalAddress(asio::ip::make_address_v4(asio::ip::v4_mapped, v6));
    auto b = v6.to_bytes();
    if ((b[0] & 0xFE) == 0xFC) return true;                   // fc00::/7 unique local
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return true;   // fe80::/10 link local
    return false;
  }
  auto b = address.to_v4().to_bytes();
  // The mask keeps the upper four bits, so 172.16 to 172.31 match and 172.32 does not.
  return b[0] == 0 || b[0] == 10 || b[0] == 127 || (b[0] == 172 && (b[1] & 0xF0) == 16) ||
         (b[0] == 192 && b[1] == 168) || (b[0] == 169 && b[1] == 254);
}

// No lookup is made: a name other than localhost counts as local only if it is a literal address.
// Trailing dots are dropped first, so "localhost." matches.
bool LocalServiceGuard::isLocalHost(std::string_view host) noexcept {
  std::string name = asciiLowercased(host);
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  while (!name.empty() && name.back() == '.') name.pop_back();
  if (name == "localhost" || name.ends_with(".localhost")) return true;
  asio::error_code ec;
  auto address = asio::ip::make_address(name, ec);
  return !ec && isLocalAddress(address);
}

// A local tracker needs a path ending in "/announce"; a local web seed must have no query.
bool LocalServiceGuard::allowsLocalTarget(const URLParts& url, UntrustedURLRole role) noexcept {
  switch (role) {
    case UntrustedURLRole::tracker: return url.path.ends_with("/announce");
    case UntrustedURLRole::webSeed: return !url.query.has_value();
  }
  return false;
}

void LocalServiceGuard::vetURL(const std::string& url, UntrustedURLRole role) {
  auto parts = URLParts::parse(url);
  if (!parts || !isLocalHost(parts->host) || allowsLocalTarget(*parts, role)) return;
  if (role == UntrustedURLRole::tracker) {
    throw TorrentError::trackerError("Tracker on a local address must use an /announce path: " + url);
  }
  throw TorrentError::trackerError("Web seed on a local address may not carry a query: " + url);
}

// Catches what the host's text cannot show, such as a public-looking name that resolves to
// 192.168.1.5.
bool LocalServiceGuard::mayConnect(const URLParts& url, UntrustedURLRole role,
                                   const asio::ip::address& resolved) noexcept {
  return !isLocalAddress(resolved) || allowsLocalTarget(url, role);
}

}  // namespace zarn
