/*
 * Announces a torrent to a UDP tracker in two exchanges over one connected socket. announce checks
 * the URL, resolves the host, checks the resolved address as well, and then opens, binds and
 * connects the socket. The connect reply supplies the connection ID that the announce packet must
 * carry, so the second exchange cannot start before the first has ended. Both run through
 * sendAndReceive, and each gets the full time-out to itself. Problems found here are thrown
 * through fail as tracker errors.
 */
#include "ZarnTorrentCore/Network/UDPTrackerClient.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ZarnKit/Foundation/Crypto.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Runtime/Asio.h"
#include "ZarnTorrentCore/Metadata/TorrentError.h"
#include "ZarnTorrentCore/Network/LocalServiceGuard.h"
#include "ZarnTorrentCore/Wire/PeerWireCodec.h"

namespace zarn {

namespace {

using udp = asio::ip::udp;
constexpr std::uint32_t kActionConnect = 0;
constexpr std::uint32_t kActionAnnounce = 1;
constexpr std::uint32_t kActionError = 3;

[[noreturn]] void fail(std::string detail) { throw TorrentError::trackerError(std::move(detail)); }

// Uniform in 1…4294967295.
std::uint32_t randomNonZero() {
  // Drawing again on zero, instead of replacing it with a fixed number, keeps the other values
  // equally likely.
  for (;;) {
    std::uint32_t value = 0;
    fillSecureRandom(reinterpret_cast<std::uint8_t*>(&value), sizeof value);
    if (value != 0) return value;
  }
}

template <std::size_t N>
void append(Bytes& out, const std::array<std::uint8_t, N>& bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// One request datagram, one reply datagram, with one resend when time allows.
Task<Bytes> sendAndReceive(udp::socket& socket, const Bytes& packet, std::int64_t timeoutMs, Clock& clock) {
  using namespace asio::experimental::awaitable_operators;
  auto waits = UDPTrackerClient::attemptWaitsMs(timeoutMs);
  // 65535 is the largest length a UDP header can state, so a reply is not cut short.
  Bytes buffer(65535);
  for (std::size_t attempt = 0; attempt < waits.size(); ++attempt) {
    asio::error_code sendError;
    auto sent = co_await socket.async_send(asio::buffer(packet),
                                           asio::redirect_error(asio::use_awaitable_t<Executor>{}, sendError));
    // A partial send counts as a failure too and is reported with errno 0.
    if (sendError || sent != packet.size()) {
      fail("UDP sendto failed (errno " + std::to_string(sendError ? sendError.value() : 0) + ")");
    }
    asio::error_code receiveError;
    // Whichever finishes first cancels the other: index 0 is the receive, index 1 the wait.
    // redirect_error lets a failed receive complete normally, so it also ends as index 0 and
    // throws below without using the resend. When the wait wins, the next round sends the same
    // packet with the same transaction ID, so a late answer to the first send still counts.
    auto outcome = co_await (socket.async_receive(asio::buffer(buffer),
                                                  asio::redirect_error(asio::use_awaitable_t<Executor>{}, receiveError)) ||
                             clock.sleepFor(std::chrono::milliseconds(waits[attempt])));
    if (outcome.index() == 0) {
      auto length = std::get<0>(outcome);
      if (receiveError || length == 0) fail("UDP recvfrom failed");
      buffer.resize(length);
      co_return buffer;
    }
  }
  fail("UDP tracker timed out");
}

}  // namespace

std::vector<std::int64_t> UDPTrackerClient::attemptWaitsMs(std::int64_t timeoutMs) {
  // For example, 15000 gives two waits of 7500, 900 gives one of 900, and 100 or 0 gives one of
  // 250.
  std::int64_t attempts = timeoutMs >= 1000 ? 2 : 1;
  return std::vector<std::int64_t>(static_cast<std::size_t>(attempts), std::max<std::int64_t>(timeoutMs / attempts, 250));
}

Bytes UDPTrackerClient::buildConnectRequest(std::uint32_t transactionID) {
  Bytes packet;
  packet.reserve(16);
  // The protocol ID fills the eight bytes in which the announce packet carries its connection ID.
  append(packet, PeerWireCodec::encodeUInt64(protocolID));
  append(packet, PeerWireCodec::encodeUInt32(kActionConnect));
  append(packet, PeerWireCodec::encodeUInt32(transactionID));
  return packet;
}

Bytes UDPTrackerClient::buildAnnounceRequest(std::uint64_t connectionID, std::uint32_t transactionID,
                                             std::uint32_t key, const TrackerAnnounceRequest& request) {
  Bytes packet;
  // The layout is positional, so the order of the appends is the format: 16 bytes of header, 20 of
  // info hash, 20 of peer ID, 24 of counters, four 4-byte fields and a 2-byte port make 98.
  packet.reserve(98);
  append(packet, PeerWireCodec::encodeUInt64(connectionID));
  append(packet, PeerWireCodec::encodeUInt32(kActionAnnounce));
  append(packet, PeerWireCodec::encodeUInt32(transactionID));
  append(packet, request.infoHash.bytes());
  // A longer peer ID is cut and a shorter one padded with zeros, so the fields after it keep their
  // offsets; 18 bytes gain two zeros.
  Bytes peerID(request.peerID.begin(), request.peerID.begin() + std::min<std::size_t>(request.peerID.size(), 20));
  peerID.resize(20, 0);
  packet.insert(packet.end(), peerID.begin(), peerID.end());
  // Negative counters go out as 0; without the clamp, -1 would turn into 18446744073709551615.
  auto counter = [](std::int64_t v) { return PeerWireCodec::encodeUInt64(static_cast<std::uint64_t>(std::max<std::int64_t>(v, 0))); };
  append(packet, counter(request.downloaded));
  append(packet, counter(request.left));
  append(packet, counter(request.uploaded));
  append(packet, PeerWireCodec::encodeUInt32(udpEventCode(request.event)));
  append(packet, PeerWireCodec::encodeUInt32(0));  // the tracker takes the sender's address
  append(packet, PeerWireCodec::encodeUInt32(key));
  // A negative count keeps its two's complement form: -1 is sent as 0xFFFFFFFF, the protocol's way
  // to ask for the tracker's default.
  append(packet, PeerWireCodec::encodeUInt32(static_cast<std::uint32_t>(static_cast<std::int32_t>(request.numWant))));
  append(packet, PeerWireCodec::encodeUInt16(request.listenPort));
  return packet;
}

TrackerAnnounceResponse UDPTrackerClient::parseAnnounceReply(ByteView reply, std::uint32_t expectedTransactionID) {
  if (reply.size() < 8) fail("UDP announce reply truncated");
  // The ID is compared before the action is looked at, so a reply to some other request cannot
  // supply peers or an error text.
  if (PeerWireCodec::readUInt32(reply, 4) != expectedTransactionID) fail("UDP announce transaction ID mismatch");
  auto action = PeerWireCodec::readUInt32(reply, 0);
  if (action == kActionAnnounce && reply.size() >= 20) {
    TrackerAnnounceResponse response;
    // A tracker that asks for 10 seconds is held to 30. On the wire leechers come before seeders.
    response.interval = std::max<std::int64_t>(PeerWireCodec::readUInt32(reply, 8), TrackerAnnounceResponse::minimumInterval);
    response.leechers = PeerWireCodec::readUInt32(reply, 12);
    response.seeders = PeerWireCodec::readUInt32(reply, 16);
    response.peers = PeerWireCodec::decodeCompactIPv4Peers(reply.subspan(20));
    return response;
  }
  if (action == kActionError) {
    auto message = asChars(reply.subspan(8));
    fail(isValidUTF8(message) ? std::string(message) : std::string("UDP tracker error"));
  }
  fail("Unexpected UDP announce action " + std::to_string(action));
}

Task<TrackerAnnounceResponse> UDPTrackerClient::announce(TrackerAnnounceRequest request, double timeoutSeconds) const {
  // These copies live in the coroutine's frame and keep the clock and the binding alive while it
  // is suspended.
  auto clock = clock_;
  auto binding = binding_;
  auto parts = URLParts::parse(request.trackerURL);
  // The range is checked before the port is narrowed to 16 bits, where 65537 would become 1.
  if (!parts || parts->host.empty() || parts->port.value_or(80) > 65535) {
    fail("Invalid UDP tracker URL: " + request.trackerURL);
  }
  // This judges the URL as written, before any lookup; the check after the lookup covers the
  // address the name turned out to have.
  LocalServiceGuard::vetURL(request.trackerURL, UntrustedURLRole::tracker);
  auto port = static_cast<std::uint16_t>(parts->port.value_or(80));
  double ms = std::floor(timeoutSeconds * 1000.0);
  // The clamp comes before the cast because converting a double that does not fit the integer type
  // is undefined. Negative time-outs become 0, which still gives one wait of 250 ms.
  auto timeoutMs = static_cast<std::int64_t>(std::clamp(ms, 0.0, static_cast<double>(std::numeric_limits<std::int32_t>::max())));

  auto executor = co_await asio::this_coro::executor;
  auto lookup = lookup_;
  const auto address = co_await lookup->lookUp(parts->host);
  if (!address) fail("DNS lookup failed for " + parts->host);
  const udp::endpoint target(*address, port);
  if (!LocalServiceGuard::mayConnect(*parts, UntrustedURLRole::tracker, target.address())) {
    fail("Tracker on a local address must use an /announce path: " + request.trackerURL);
  }

  udp::socket socket(executor);
  asio::error_code socketError;
  socket.open(target.protocol(), socketError);
  // The interface is bound before connecting, since connecting a UDP socket already settles its
  // route and local address. Each step runs only if the earlier ones succeeded.
  if (!socketError) socketError = InterfaceBinding::bind(binding.get(), socket.native_handle(), target.data());
  if (!socketError) socket.connect(target, socketError);
  if (socketError) fail("Unable to create UDP socket");

  auto connectTransaction = randomNonZero();
  auto connectReply = co_await sendAndReceive(socket, buildConnectRequest(connectTransaction), timeoutMs, *clock);
  if (connectReply.size() < 16) fail("UDP connect response too short");
  if (PeerWireCodec::readUInt32(connectReply, 0) != kActionConnect ||
      PeerWireCodec::readUInt32(connectReply, 4) != connectTransaction) {
    fail("UDP connect action/tx mismatch");
  }
  auto connectionID = PeerWireCodec::readUInt64(connectReply, 8);

  // With a fresh ID, a late copy of the connect reply cannot pass for the announce reply.
  auto announceTransaction = randomNonZero();
  auto packet = buildAnnounceRequest(connectionID, announceTransaction, randomNonZero(), request);
  auto reply = co_await sendAndReceive(socket, packet, timeoutMs, *clock);
  co_return parseAnnounceReply(reply, announceTransaction);
}

}  // namespace zarn
