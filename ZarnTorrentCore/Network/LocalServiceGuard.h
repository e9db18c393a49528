#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <asio/ip/address.hpp>

#include "ZarnKit/Runtime/Task.h"

namespace zarn {

// A URL split by libcurl's parser. Scheme and host come back lower-case; the host
// of an IPv6 literal keeps no brackets.
struct URLParts {
  std::string scheme;
  std::string host;
  std::optional<std::uint32_t> port;  // as written; absent when the URL names none
  std::string path;                    // "/" when the URL has none
  std::optional<std::string> query;

  // Parses an absolute URL; nothing when it is not one. Schemes libcurl does not
  // speak (udp) are accepted too.
  static std::optional<URLParts> parse(const std::string& url);
};

// Where an untrusted URL (taken from a torrent or a tracker) came from.
enum class UntrustedURLRole { tracker, webSeed };

// Keeps URLs that arrive in torrents from being used against services on this
// machine or the local network: a tracker on such an address must use an
// ".../announce" path, a web seed there may not carry a query.
class LocalServiceGuard {
 public:
  // Loopback, unspecified, private (RFC 1918, unique-local) and link-local addresses.
  static bool isLocalAddress(const asio::ip::address& address) noexcept;
  // "localhost" names, and address literals that are local.
  static bool isLocalHost(std::string_view host) noexcept;

  // Whether `url` may be used when its host is (or resolves to) a local address.
  static bool allowsLocalTarget(const URLParts& url, UntrustedURLRole role) noexcept;

  // Throws TorrentError::trackerError when the URL's host is local and the role's rule refuses it.
  static void vetURL(const std::string& url, UntrustedURLRole role);
  // The same rule for the address the URL resolved to.
  static bool mayConnect(const URLParts& url, UntrustedURLRole role, const asio::ip::address& resolved) noexcept;
};

}  // namespace zarn
