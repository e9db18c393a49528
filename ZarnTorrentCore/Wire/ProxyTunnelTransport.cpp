/*
 * Opens a connection to a proxy and asks it, by SOCKS5 or HTTP CONNECT, to relay to a target host,
 * then hands back the same transport for talking to that target. The build functions make the
 * request bytes and the check functions judge replies without doing I/O; the handshake coroutines
 * send and read in protocol order, and each step depends on the one before. Refusals and malformed
 * replies are thrown as TorrentError. Tunnel setup closes the transport before passing a failure
 * on, while the probe turns failures into a result message.
 */
#include "ZarnTorrentCore/Wire/ProxyTunnelTransport.h"

#include <charconv>
#include <cstdio>

#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Runtime/Asio.h"
#include "ZarnTorrentCore/Metadata/TorrentError.h"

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

// Both request builders call this before placing a host name in their output, so spaces and line
// breaks can't reach the HTTP header and a SOCKS5 name fits its one-byte length.
void requireValidTargetHost(const std::string& host) {
  if (!ProxyTunnelTransport::isValidTargetHost(host)) {
    throw TorrentError::peerProtocolError("Invalid proxy target host: " + printable(host));
  }
}

[[noreturn]] void fail(std::string detail) { throw TorrentError::peerProtocolError(std::move(detail)); }

// Callers pass single reply bytes, so there are at most two digits, without padding: 5 gives "5",
// 255 gives "FF".
std::string upperHex(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%X", value);
  return text;
}

// Bounds how much is collected from a proxy that keeps sending without a blank line.
constexpr std::size_t kMaxHTTPReplyHead = 8192;

// The timeout is given to each read afresh, so the whole handshake may last longer than one
// timeout.
Task<void> performSOCKS5Handshake(NWPeerTransport& transport, const std::optional<std::string>& username,
                                  const std::optional<std::string>& password, const std::string& targetHost,
                                  std::uint16_t targetPort, Duration timeout) {
  // Both values must be present; a user name alone counts as no credentials.
  const bool credentials = username && password;
  // Built before anything is sent, so an unusable target or credential never half-opens a tunnel.
  auto connectRequest = ProxyTunnelTransport::buildSOCKS5ConnectRequest(targetHost, targetPort);
  auto authPacket = credentials ? ProxyTunnelTransport::buildSOCKS5AuthPacket(*username, *password) : Bytes{};
  co_await transport.send(ProxyTunnelTransport::buildSOCKS5Greeting(credentials));
  auto method = co_await transport.readExactly(2, timeout);
  // The login packet goes out only if the proxy picked that method. With credentials on offer it
  // may still choose no authentication, and the packet is then dropped.
  if (ProxyTunnelTransport::checkSOCKS5MethodReply(method, credentials) ==
      ProxyTunnelTransport::SOCKS5MethodChoice::usernamePassword) {
    co_await transport.send(std::move(authPacket));
    ProxyTunnelTransport::checkSOCKS5AuthReply(co_await transport.readExactly(2, timeout));
  }
  co_await transport.send(std::move(connectRequest));
  // The reply's length depends on its fourth byte, the address type, so these four bytes are read
  // and checked first.
  auto head = co_await transport.readExactly(4, timeout);
  auto remainder = ProxyTunnelTransport::checkSOCKS5ConnectReply(head);
  // Zero means a domain name follows: one length byte, then the name and a two-byte port. A length
  // of 11 leaves 13 bytes to read. The address itself is not used, but it must be consumed or its
  // bytes would appear at the start of the target's stream.
  if (remainder == 0) {
    auto length = co_await transport.readExactly(1, timeout);
    remainder = static_cast<std::size_t>(length[0]) + 2;
  }
  (void)co_await transport.readExactly(remainder, timeout);
}

Task<void> performHTTPConnectHandshake(NWPeerTransport& transport, const std::optional<std::string>& username,
                                       const std::optional<std::string>& password, const std::string& targetHost,
                                       std::uint16_t targetPort, Duration timeout) {
  co_await transport.send(ProxyTunnelTransport::buildHTTPConnectRequest(targetHost, targetPort, username, password));
  // One byte at a time, so nothing after the blank line is taken from the target's stream.
  Bytes head;
  // Captures the buffer by reference, so each call sees the bytes added since. The size test comes
  // first because n - 4 would wrap around on a shorter buffer.
  auto complete = [&head] {
    auto n = head.size();
    return n >= 4 && head[n - 4] == '\r' && head[n - 3] == '\n' && head[n - 2] == '\r' && head[n - 1] == '\n';
  };
  while (!complete() && head.size() < kMaxHTTPReplyHead) {
    auto byte = co_await transport.readExactly(1, timeout);
    head.push_back(byte[0]);
  }
  ProxyTunnelTransport::checkHTTPConnectReply(head);
}

Task<void> performHandshake(NWPeerTransport& transport, const ActiveProxyConfig& proxy, const std::string& targetHost,
                            std::uint16_t targetPort, Duration timeout) {
  // Every kind other than SOCKS5 takes the HTTP CONNECT path.
  if (proxy.kind() == ProxyProtocolKind::socks5) {
    co_await performSOCKS5Handshake(transport, proxy.username(), proxy.password(), targetHost, targetPort, timeout);
  } else {
    co_await performHTTPConnectHandshake(transport, proxy.username(), proxy.password(), targetHost, targetPort, timeout);
  }
}

// Negative values become zero, and fractions are kept as far as Duration's tick allows.
Duration seconds(double value) {
  return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(std::max(0.0, value)));
}

}  // namespace

ProxyTunnelTransport::SOCKS5MethodChoice ProxyTunnelTransport::checkSOCKS5MethodReply(ByteView reply,
                                                                                      bool hasCredentials) {
  if (reply.size() < 2 || reply[0] != kSOCKSVersion) {
    // An empty reply is reported as version 0, which avoids reading a byte that isn't there.
    fail("SOCKS5 invalid version " + std::to_string(reply.empty() ? 0 : reply[0]));
  }
  switch (reply[1]) {
    case 0x00: return SOCKS5MethodChoice::noAuthentication;
    case 0x02:
      // Method 0x02 was not offered in this case, and there is nothing to log in with.
      if (!hasCredentials) fail("SOCKS5 proxy requires username/password authentication");
      return SOCKS5MethodChoice::usernamePassword;
    default: fail("SOCKS5 no acceptable auth method (0x" + upperHex(reply[1]) + ")");
  }
}

void ProxyTunnelTransport::checkSOCKS5AuthReply(ByteView reply) {
  if (reply.size() < 2 || reply[1] != 0) fail("SOCKS5 authentication rejected");
}

// Returns how many bytes of the reply are still unread, or 0 when a length byte must be read
// first. The status is tested before the address type, so a refusal is reported with its own code.
std::size_t ProxyTunnelTransport::checkSOCKS5ConnectReply(ByteView head) {
  if (head.size() < 4 || head[0] != kSOCKSVersion) fail("SOCKS5 malformed connect reply");
  if (head[1] != 0) fail("SOCKS5 CONNECT failed with code 0x" + upperHex(head[1]));
  switch (head[3]) {
    // Address plus two port bytes: 4 + 2 for IPv4, and 16 + 2 for IPv6 below.
    case 0x01: return 6;
    case 0x04: return 18;
    case 0x03: return 0;
    default: fail("SOCKS5 unknown ATYP " + std::to_string(head[3]));
  }
}

void ProxyTunnelTransport::checkHTTPConnectReply(ByteView head) {
  auto text = asChars(head);
  if (!isValidUTF8(text)) fail("HTTP proxy returned invalid response");
  // Without a line break, find returns npos and the whole text is taken as the status line.
  auto statusLine = text.substr(0, text.find("\r\n"));
  std::vector<std::string_view> pieces;
  std::size_t at = 0;
  // Splits on spaces and drops empty pieces, so repeated spaces do no harm. "HTTP/1.1 200 OK"
  // gives "200" as the second piece. After a trailing space, `at` equals the size, which substr
  // still accepts.
  while (at <= statusLine.size()) {
    auto space = statusLine.find(' ', at);
    auto piece = statusLine.substr(at, space == std::string_view::npos ? std::string_view::npos : space - at);
    if (!piece.empty()) pieces.push_back(piece);
    if (space == std::string_view::npos) break;
    at = space + 1;
  }
  if (pieces.size() >= 2) {
    int code = 0;
    auto [end, ec] = std::from_chars(pieces[1].data(), pieces[1].data() + pieces[1].size(), code);
    // The number must fill the whole piece, so "200x" is refused, as is any code outside 200 to
    // 299.
    if (ec == std::errc{} && end == pieces[1].data() + pieces[1].size() && code >= 200 && code <= 299) return;
  }
  fail("HTTP CONNECT rejected: " + std::string(statusLine));
}

// Parameters are taken by value so that they live in the coroutine frame; the handshake coroutines
// hold references to them across their suspensions.
Task<std::shared_ptr<NWPeerTransport>> ProxyTunnelTransport::establishTunnel(ActiveProxyConfig proxy,
                                                                             std::string targetHost,
                                                                             std::uint16_t targetPort,
                                                                             Executor executor, double timeoutSeconds,
                                                                             std::shared_ptr<Clock> clock,
                                                                             std::shared_ptr<const InterfaceBinding> binding) {
  if (proxy.port() == 0) fail("Invalid proxy port " + std::to_string(proxy.port()));
  auto transport = NWPeerTransport::connecting(executor, proxy.host(), proxy.port(), std::move(clock),
                                               std::move(binding));
  std::exception_ptr failure;
  // Waiting for the connection and each later read get the full timeout separately. Any exception,
  // whatever its type, leads to the close below before it reaches the caller.
  try {
    co_await transport->waitUntilReady(seconds(timeoutSeconds));
    co_await performHandshake(*transport, proxy, targetHost, targetPort, seconds(timeoutSeconds));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    transport->close();
    std::rethrow_exception(failure);
  }
  co_return transport;
}

Task<ProxyTunnelTransport::ProbeResult> ProxyTunnelTransport::probeProxy(ActiveProxyConfig proxy, ProbeTarget target,
                                                                         std::shared_ptr<Clock> clock) {
  // Taken before connecting, so the latency covers both the connection and the proxy handshake.
  const auto started = clock->now();
  constexpr double kProbeTimeout = 6;
  ProbeResult result;
  try {
    auto executor = co_await asio::this_coro::executor;
    // The probe's own strand stands in for its private queue.
    auto transport = co_await establishTunnel(proxy, target.ipv4Literal, target.port, asio::make_strand(executor),
                                              kProbeTimeout, clock);
    // Reaching this point proves the proxy accepted the target; no data is exchanged with it.
    transport->close();
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock->now() - started).count();
    result.ok = true;
    // A tunnel opened in under a millisecond is reported as 1 ms, not 0.
    result.latencyMs = std::max<std::int64_t>(elapsed, 1);
    result.message = std::string(displayName(proxy.kind())) + " tunnel OK (" + std::to_string(result.latencyMs) + " ms)";
  } catch (const TorrentError& e) {
    result.message = e.errorDescription();
  } catch (const std::exception& e) {
    result.message = e.what();
  }
  co_return result;
}

bool ProxyTunnelTransport::isValidTargetHost(const std::string& host) {
  asio::error_code ec;
  (void)asio::ip::make_address(host, ec);
  // IPv4 and IPv6 literals both pass here; the label rules below apply only to names.
  if (!ec) return true;
  std::string_view name = host;
  // One trailing dot is allowed, as in "example.com.". A second one leaves an empty last label,
  // which the final test refuses.
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  if (name.empty() || name.size() > 253) return false;
  std::size_t labelLength = 0;
  for (char c : name) {
    if (c == '.') {
      // Catches a leading dot and doubled dots, as in "a..b".
      if (labelLength == 0) return false;
      labelLength = 0;
      continue;
    }
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    // The length grows only for permitted characters, and the 64th in a label fails. Non-ASCII
    // bytes are refused, so international names must come in their ASCII form.
    if (!ok || ++labelLength > 63) return false;
  }
  return labelLength > 0;
}

Bytes ProxyTunnelTransport::buildSOCKS5Greeting(bool hasAuth) {
  // The second byte counts the methods that follow: here no authentication (0x00) and user name
  // with password (0x02).
  if (hasAuth) return {kSOCKSVersion, 0x02, 0x00, 0x02};
  return {kSOCKSVersion, 0x01, 0x00};
}

Bytes ProxyTunnelTransport::buildSOCKS5AuthPacket(const std::string& username, const std::string& password) {
  // Each length travels in a single byte, so a longer value would be cut by the cast below and
  // shift the fields after it.
  if (username.size() > 255) throw TorrentError::peerProtocolError("SOCKS5 user name longer than 255 bytes");
  if (password.size() > 255) throw TorrentError::peerProtocolError("SOCKS5 password longer than 255 bytes");
  // The login exchange has its own version number, 0x01, apart from the SOCKS version. "ab" and
  // "xyz" give 01 02 61 62 03 78 79 7A.
  Bytes packet{0x01, static_cast<std::uint8_t>(username.size())};
  appendText(packet, username);
  packet.push_back(static_cast<std::uint8_t>(password.size()));
  appendText(packet, password);
  return packet;
}

// IP literals are sent as raw address bytes; a name is sent as text for the proxy to resolve.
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
    // Must precede the length cast: a valid name has at most 253 bytes, or 254 with its trailing
    // dot.
    requireValidTargetHost(targetHost);
    packet.push_back(0x03);
    packet.push_back(static_cast<std::uint8_t>(targetHost.size()));
    appendText(packet, targetHost);
  }
  // The port is sent high byte first: 6881 (0x1AE1) becomes 1A E1.
  packet.push_back(static_cast<std::uint8_t>(targetPort >> 8));
  packet.push_back(static_cast<std::uint8_t>(targetPort & 0xFF));
  return packet;
}

Bytes ProxyTunnelTransport::buildHTTPConnectRequest(const std::string& targetHost, std::uint16_t targetPort,
                                                    const std::optional<std::string>& username,
                                                    const std::optional<std::string>& password) {
  requireValidTargetHost(targetHost);
  // After the check above only an IPv6 literal can contain a colon. The brackets keep its colons
  // apart from the port's, as in "[::1]:6881".
  std::string authority = targetHost.find(':') != std::string::npos
                               ? "[" + targetHost + "]:" + std::to_string(targetPort)
                               : targetHost + ":" + std::to_string(targetPort);
  std::string request = "CONNECT " + authority + " HTTP/1.1\r\n";
  request += "Host: " + authority + "\r\n";
  request += "User-Agent: ZarnTorrent/1.1.0\r\n";
  request += "Proxy-Connection: Keep-Alive\r\n";
  if (username && password) {
    request += "Proxy-Authorization: Basic " + base64Encode(asBytes(*username + ":" + *password)) + "\r\n";
  }
  // The empty line ends the request head; without it the proxy would go on waiting for headers.
  request += "\r\n";
  return Bytes(request.begin(), request.end());
}

}  // namespace zarn
