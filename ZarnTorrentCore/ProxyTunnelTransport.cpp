/*
 * Builds the bytes a client sends to a proxy to open a tunnel; nothing here touches a socket or
 * keeps state. For SOCKS5 the greeting goes first, the user name and password packet follows if
 * the proxy picks that method, and the connect request comes last; HTTP needs a single CONNECT
 * request. Host names pass one shared check before they are written into either kind of request,
 * and a bad host or overlong credential throws a TorrentError.
 */
#include "ZarnTorrentCore/ProxyTunnelTransport.h"

#include "ZarnTorrentCore/TorrentError.h"

namespace zarn {

namespace {

constexpr std::uint8_t kSOCKSVersion = 0x05;

void appendText(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// Hosts in messages are shown with control bytes replaced, since they came from outside.
std::string printable(const std::string& text) {
  std::string out = text;
  for (auto& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return out;
}

void requireValidTargetHost(const std::string& host) {
  if (!ProxyTunnelTransport::isValidTargetHost(host)) {
    throw TorrentError::peerProtocolError("Invalid proxy target host: " + printable(host));
  }
}

}  // namespace

// The error_code overload reports a failed parse without throwing, so a host that is no address
// literal simply goes on to the name rules.
bool ProxyTunnelTransport::isValidTargetHost(const std::string& host) {
  asio::error_code ec;
  (void)asio::ip::make_address(host, ec);
  if (!ec) return true;
  std::string_view name = host;
  // One trailing dot, as in "example.com.", is allowed and not counted toward the 253 bytes.
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  if (name.empty() || name.size() > 253) return false;
  std::size_t labelLength = 0;
  for (char c : name) {
    if (c == '.') {
      // An empty label is refused here for "a..b" or a leading dot; the final return catches one
      // at the end, as in "a..".
      if (labelLength == 0) return false;
      labelLength = 0;
      continue;
    }
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok || ++labelLength > 63) return false;
  }
  return labelLength > 0;
}

Bytes ProxyTunnelTransport::buildSOCKS5Greeting(bool hasAuth) {
  // The second byte counts the methods that follow: 0x00 is no authentication and 0x02 is user
  // name and password, so with credentials the proxy may still choose either.
  if (hasAuth) return {kSOCKSVersion, 0x02, 0x00, 0x02};
  return {kSOCKSVersion, 0x01, 0x00};
}

Bytes ProxyTunnelTransport::buildSOCKS5AuthPacket(const std::string& username, const std::string& password) {
  if (username.size() > 255) throw TorrentError::peerProtocolError("SOCKS5 user name longer than 255 bytes");
  if (password.size() > 255) throw TorrentError::peerProtocolError("SOCKS5 password longer than 255 bytes");
  // The leading 0x01 is the version of the password exchange, not of SOCKS itself. "bob" with "pw"
  // becomes 01 03 62 6F 62 02 70 77; the length checks above keep each size within its one byte.
  Bytes packet{0x01, static_cast<std::uint8_t>(username.size())};
  appendText(packet, username);
  packet.push_back(static_cast<std::uint8_t>(password.size()));
  appendText(packet, password);
  return packet;
}

Bytes ProxyTunnelTransport::buildSOCKS5ConnectRequest(const std::string& targetHost, std::uint16_t targetPort) {
  Bytes packet{kSOCKSVersion, 0x01, 0x00};
  asio::error_code ec;
  auto address = asio::ip::make_address(targetHost, ec);
  if (!ec && address.is_v4()) {
    packet.push_back(0x01);
    auto bytes = address.to_v4().to_bytes();
    packet.insert(packet.end(), bytes.begin(), bytes.end());
  } else if (!ec && address.is_v6()) {
    packet.push_back(0x04);
    auto bytes = address.to_v6().to_bytes();
    packet.insert(packet.end(), bytes.begin(), bytes.end());
  } else {
    requireValidTargetHost(targetHost);
    packet.push_back(0x03);
    // The check above has to run first: it caps a name at 253 bytes plus a trailing dot, so the
    // length is at most 254 and the cast loses nothing.
    packet.push_back(static_cast<std::uint8_t>(targetHost.size()));
    appendText(packet, targetHost);
  }
  // The port goes high byte first: 443 is sent as 0x01 0xBB.
  packet.push_back(static_cast<std::uint8_t>(targetPort >> 8));
  packet.push_back(static_cast<std::uint8_t>(targetPort & 0xFF));
  return packet;
}

Bytes ProxyTunnelTransport::buildHTTPConnectRequest(const std::string& targetHost, std::uint16_t targetPort,
                                                    const std::optional<std::string>& username,
                                                    const std::optional<std::string>& password) {
  requireValidTargetHost(targetHost);
  // A valid host name cannot hold a colon, so one here means an IPv6 literal, which needs brackets
  // to set it apart from the port: "::1" gives "[::1]:443".
  std::string authority = targetHost.find(':') != std::string::npos
                               ? "[" + targetHost + "]:" + std::to_string(targetPort)
                               : targetHost + ":" + std::to_string(targetPort);
  std::string request = "CONNECT " + authority + " HTTP/1.1\r\n";
  request += "Host: " + authority + "\r\n";
  request += "User-Agent: ZarnTorrent/1.1.0\r\n";
  request += "Proxy-Connection: Keep-Alive\r\n";
  // Both parts must be present, though either may be empty; with one missing, no authorization
  // header is sent.
  if (username && password) {
    request += "Proxy-Authorization: Basic " + base64Encode(asBytes(*username + ":" + *password)) + "\r\n";
  }
  request += "\r\n";
  return Bytes(request.begin(), request.end());
}

}  // namespace zarn
