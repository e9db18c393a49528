/*
 * Runs one peer link from dial or accept to teardown. A lifecycle task exchanges handshakes, sends
 * the opening messages and then loops over frames, passing blocks to the piece manager in batches
 * and other messages to handleMessage. State is used on the actor's strand, but other calls can
 * interleave at each wait, so fields are changed before a wait and read again after it. A request
 * stays in inFlight_ from recordRequests until its block arrives or it is rejected, cancelled,
 * timed out or released. When the lifecycle ends, a separate cleanup task gives back what the link
 * held and tells the session.
 */
#include "ZarnTorrentCore/Wire/PeerConnection.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "ZarnKit/Runtime/Asio.h"
#include "ZarnKit/Runtime/AsyncGroup.h"
#include "ZarnTorrentCore/Metadata/PeerClientIdentifier.h"
#include "ZarnTorrentCore/Metadata/TorrentError.h"
#include "ZarnTorrentCore/Wire/ProxyTunnelTransport.h"

namespace zarn {

namespace {

using M = PeerWireMessage;

// Polls the calling task's own cancellation state, so a loop can end by returning even when a
// helper such as sendIgnoringFailure has swallowed the cancellation error.
Task<bool> isCancelled() {
  auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

double seconds(Duration d) { return std::chrono::duration<double>(d).count(); }

// Our peer id as it goes on the wire (cut or padded to 20 bytes), for the
// self-connection check.
Bytes wirePeerID(const InfoHash& infoHash, const Bytes& peerID) {
  // Going through encode applies the same cutting or padding as a real handshake, whose last 20
  // bytes are the peer id. The three flags do not touch those bytes.
  auto encoded = PeerHandshake{infoHash, peerID, false, false, false}.encode();
  return Bytes(encoded.end() - 20, encoded.end());
}

// The in-flight count at or below which more blocks are requested: three quarters of the target,
// but at least 8. A target of 40 gives 30, so about 10 requests go out together; 10 gives 8, since
// 30 is not above 31. With a target under 8 the pipeline counts as low even when full, and
// requestTopUp then finds nothing to ask for.
std::int64_t lowWaterMark(std::int64_t target) { return 3 * target <= 31 ? 8 : 3 * target / 4; }

}  // namespace

// MARK: - Construction

std::shared_ptr<PeerConnection> PeerConnection::create(
    Executor executor, std::string id, std::string host, std::uint16_t port, bool isIncoming, InfoHash infoHash,
    Bytes localPeerID, std::uint16_t listenPort, bool isPrivate, std::optional<ActiveProxyConfig> proxyConfig,
    std::shared_ptr<PieceManager> pieceManager, std::shared_ptr<DiskIOCoordinator> diskIO,
    std::shared_ptr<BandwidthThrottle> downloadThrottle, std::shared_ptr<BandwidthThrottle> uploadThrottle,
    std::weak_ptr<PeerSessionDelegate> delegate, std::shared_ptr<Clock> clock,
    std::shared_ptr<const InterfaceBinding> binding) {
  auto connection = std::make_shared<PeerConnection>(
      PrivateTag{}, std::move(executor), std::move(id), std::move(host), port, isIncoming, infoHash,
      std::move(localPeerID), listenPort, isPrivate, std::move(proxyConfig), std::move(pieceManager),
      std::move(diskIO), std::move(downloadThrottle), std::move(uploadThrottle), std::move(delegate), std::move(clock));
  // Set before the caller can start the link: both the direct and the proxied dial read it.
  connection->binding_ = std::move(binding);
  return connection;
}

// A null clock means the system clock. The timers start at the time of construction, so the first
// keep-alive, byte report and rate sample are measured from here and not from a zero time.
PeerConnection::PeerConnection(PrivateTag, Executor executor, std::string id, std::string host, std::uint16_t port,
                               bool isIncoming, InfoHash infoHash, Bytes localPeerID, std::uint16_t listenPort,
                               bool isPrivate, std::optional<ActiveProxyConfig> proxyConfig,
                               std::shared_ptr<PieceManager> pieceManager, std::shared_ptr<DiskIOCoordinator> diskIO,
                               std::shared_ptr<BandwidthThrottle> downloadThrottle,
                               std::shared_ptr<BandwidthThrottle> uploadThrottle,
                               std::weak_ptr<PeerSessionDelegate> delegate, std::shared_ptr<Clock> clock)
    : Actor(executor),
      id_(std::move(id)),
      host_(std::move(host)),
      port_(port),
      isIncoming_(isIncoming),
      infoHash_(infoHash),
      localPeerID_(std::move(localPeerID)),
      listenPort_(listenPort),
      isPrivate_(isPrivate),
      proxyConfig_(std::move(proxyConfig)),
      diskIO_(std::move(diskIO)),
      downloadThrottle_(std::move(downloadThrottle)),
      uploadThrottle_(std::move(uploadThrottle)),
      delegate_(std::move(delegate)),
      executor_(std::move(executor)),
      clock_(clock ? std::move(clock) : systemClock()),
      pieceManager_(std::move(pieceManager)) {
  const auto now = clock_->now();
  lastKeepAliveAt_ = now;
  lastByteReportAt_ = now;
  lastRateSampleAt_ = now;
}

// Tasks hold the connection weakly and end on their own.
PeerConnection::~PeerConnection() = default;

std::int64_t PeerConnection::pieceCountOf(const PieceManager& manager) const {
  return manager.metainfo()->pieceCount();
}

// Takes its own reference to the transport, because a teardown may reset transport_ during the
// wait. The catch swallows cancellation too, so a caller that loops has to check for it.
Task<void> PeerConnection::sendIgnoringFailure(std::shared_ptr<NWPeerTransport> transport, Bytes bytes) {
  try {
    co_await transport->send(std::move(bytes));
  } catch (...) {
    // Optional control messages: a broken stream ends the link through the frame loop.
  }
}

// A remote that stops reading would otherwise hold the frame loop in a send for good:
// a frame the handler must hand over gets as long to leave as a frame gets to arrive.
Task<void> PeerConnection::sendWithinFrameTimeout(std::shared_ptr<NWPeerTransport> transport, Bytes bytes) {
  // Unlike in sendIgnoringFailure, a failed send reaches the caller; from the frame loop it goes
  // on to the lifecycle's catch, which closes the link.
  co_await withTimeout(*clock_, kFrameReadTimeout, transport->send(std::move(bytes)));
}

Task<void> PeerConnection::sendReject(std::shared_ptr<NWPeerTransport> transport, PeerWireMessage::Request request) {
  Bytes frame = PeerWireCodec::encode(M::rejectRequest(request.index, request.begin, request.length));
  co_await sendIgnoringFailure(std::move(transport), std::move(frame));
}

// MARK: - Starting a link

Task<void> PeerConnection::startOutbound(std::optional<std::int64_t> metadataSize) {
  // The captured reference keeps the connection alive until the queued call has run. started_ is
  // not reset anywhere here, so one connection object serves one link.
  return onStrand([self = shared_from_this(), metadataSize]() -> Task<void> {
    if (self->started_) co_return;
    self->started_ = true;
    std::weak_ptr<PeerConnection> weak = self;
    if (self->proxyConfig_ && self->proxyConfig_->routePeers()) {
      // transport_ stays empty until the tunnel stands, so isDialling answers false during the
      // set-up.
      self->runTask_ = spawnTask(self->strand(), runProxiedOutboundLifecycle(weak, *self->proxyConfig_, metadataSize));
      co_return;
    }
    if (self->port_ == 0) {
      // Nothing can be dialled; the session still hears that the peer is gone.
      auto tell = [](std::weak_ptr<PeerSessionDelegate> delegate, std::string peerID) -> Task<void> {
        if (auto d = delegate.lock()) co_await d->peerDidDisconnect(std::move(peerID));
      };
      // The lambda captures nothing and takes its data as parameters: the closure is gone once
      // this function returns, while parameters live on in the coroutine's frame.
      spawnTask(self->strand(), tell(self->delegate_, self->id_));
      co_return;
    }
    // Stored before the task starts, so that isDialling and disconnect can reach the transport
    // while the connect is still pending.
    self->transport_ = NWPeerTransport::connecting(self->executor_, self->host_, self->port_, self->clock_,
                                                   self->binding_);
    self->runTask_ = spawnTask(self->strand(), runOutboundLifecycle(weak, self->transport_, metadataSize));
  });
}

Task<bool> PeerConnection::isDialling() {
  return onStrand([self = shared_from_this()]() -> Task<bool> {
    const auto& transport = self->transport_;
    // True only while a direct outbound TCP connect is pending. A transport that failed is closed,
    // and the handshake phase already counts as connected.
    co_return !self->isIncoming_ && transport && !transport->isClosed() && !transport->isConnected();
  });
}

Task<void> PeerConnection::startInbound(std::shared_ptr<NWPeerTransport> transport, PeerHandshake remoteHandshake,
                                        std::optional<std::int64_t> metadataSize) {
  return onStrand([self = shared_from_this(), transport = std::move(transport),
                   remoteHandshake = std::move(remoteHandshake), metadataSize]() mutable -> Task<void> {
    // Ownership of the transport passes to this call, so a surplus one is closed here. The link's
    // own transport, handed in a second time, is left running.
    if (self->started_ || !transport) {
      if (transport && transport != self->transport_) transport->close();
      co_return;
    }
    self->started_ = true;
    self->transport_ = transport;
    self->runTask_ = spawnTask(self->strand(), runInboundLifecycle(self, std::move(transport),
                                                                   std::move(remoteHandshake), metadataSize));
  });
}

Task<void> PeerConnection::runOutboundLifecycle(std::weak_ptr<PeerConnection> weak,
                                                std::shared_ptr<NWPeerTransport> transport,
                                                std::optional<std::int64_t> metadataSize) {
  // From here the running lifecycle holds the connection strongly. Dropping the other references
  // does not end the link; disconnect, a failure or the remote does.
  auto self = weak.lock();
  if (!self) co_return;
  try {
    co_await transport->waitUntilReady(kConnectTimeout);
    co_await self->completeOutboundHandshakeAndLoop(transport, metadataSize);
  } catch (...) {
    // A time-out, a wrong handshake, a protocol error and a cancellation all end here. The error
    // itself goes no further: the session hears just that the peer is gone.
    transport->close();
  }
  self->endLifecycle();
}

Task<void> PeerConnection::runProxiedOutboundLifecycle(std::weak_ptr<PeerConnection> weak, ActiveProxyConfig proxy,
                                                       std::optional<std::int64_t> metadataSize) {
  auto self = weak.lock();
  if (!self) co_return;
  try {
    std::string targetHost = self->host_;
    auto tunnel = co_await ProxyTunnelTransport::establishTunnel(std::move(proxy), std::move(targetHost),
                                                                self->port_, self->executor_,
                                                                kProxyTunnelTimeoutSeconds, self->clock_,
                                                                self->binding_);
    // Set only once the tunnel is established. A failure before this leaves transport_ empty,
    // which is why the catch tests it.
    self->transport_ = tunnel;
    co_await self->completeOutboundHandshakeAndLoop(tunnel, metadataSize);
  } catch (...) {
    if (self->transport_) self->transport_->close();
  }
  self->endLifecycle();
}

Task<void> PeerConnection::completeOutboundHandshakeAndLoop(std::shared_ptr<NWPeerTransport> transport,
                                                            std::optional<std::int64_t> metadataSize) {
  // The DHT bit is offered only for a torrent that is not private, and not when the proxy settings
  // rule out direct UDP.
  const bool dht = !isPrivate_ && (!proxyConfig_ || !proxyConfig_->strictNoDirectUDP());
  Bytes hello = PeerHandshake{infoHash_, localPeerID_, true, dht, true}.encode();
  // The dialling side speaks first and the remote answers. Bytes that arrive behind its handshake
  // stay in the transport's buffer and become the first frames of runFrameLoop.
  co_await transport->send(std::move(hello));
  Bytes reply = co_await transport->readExactly(PeerHandshake::byteLength, kHandshakeTimeout);
  auto remote = PeerHandshake::decode(reply);
  if (remote.infoHash != infoHash_) throw TorrentError::peerProtocolError("Peer info_hash mismatch");
  // The same id on both ends means we dialled our own listener, which happens when our address
  // comes back to us in a peer list.
  if (remote.peerID == wirePeerID(infoHash_, localPeerID_)) throw TorrentError::peerProtocolError("Connected to self");
  co_await postHandshakeSetup(transport, remote, metadataSize);
  co_await runFrameLoop(transport);
}

Task<void> PeerConnection::runInboundLifecycle(std::weak_ptr<PeerConnection> weak,
                                               std::shared_ptr<NWPeerTransport> transport,
                                               PeerHandshake remoteHandshake,
                                               std::optional<std::int64_t> metadataSize) {
  auto self = weak.lock();
  if (!self) co_return;
  try {
    // The remote's handshake was already read before this link was handed over, so it can be
    // judged before we send anything.
    if (remoteHandshake.peerID == wirePeerID(self->infoHash_, self->localPeerID_)) {
      throw TorrentError::peerProtocolError("Inbound self connection");
    }
    // The listener routed this link by the handshake's info hash; inbound links
    // carry the DHT bit whatever the proxy says.
    Bytes hello = PeerHandshake{self->infoHash_, self->localPeerID_, true, !self->isPrivate_, true}.encode();
    co_await transport->send(std::move(hello));
    co_await self->postHandshakeSetup(transport, remoteHandshake, metadataSize);
    co_await self->runFrameLoop(transport);
  } catch (...) {
    transport->close();
  }
  self->endLifecycle();
}

// The cleanup runs as a task of its own: the lifecycle may have been cancelled,
// and the cleanup's own waits must not see that cancellation.
void PeerConnection::endLifecycle() { spawnTask(strand(), runCleanup(weak_from_this())); }

Task<void> PeerConnection::runCleanup(std::weak_ptr<PeerConnection> weak) {
  auto self = weak.lock();
  if (!self) co_return;
  co_await self->cleanupAndNotifyDisconnect();
}

Task<void> PeerConnection::postHandshakeSetup(std::shared_ptr<NWPeerTransport> transport,
                                              const PeerHandshake& remoteHandshake,
                                              std::optional<std::int64_t> metadataSize) {
  // The frame loop starts after this method, so the remote's abilities are known before its first
  // message is handled. The client name guessed from the id is replaced if an extended handshake
  // brings one.
  remotePeerID_ = remoteHandshake.peerID;
  clientName_ = PeerClientIdentifier::identify(remotePeerID_);
  remoteSupportsExtensions_ = remoteHandshake.supportsExtensions;
  remoteSupportsFast_ = remoteHandshake.supportsFastExtension;

  // The opening messages are gathered and leave in one send: the extended handshake, then what we
  // have, then the unchoke.
  Messages batch;
  if (remoteSupportsExtensions_) {
    std::optional<std::uint16_t> advertisedPort;
    // No port is advertised when we do not listen or when the proxy settings rule out direct UDP.
    if (listenPort_ != 0 && !(proxyConfig_ && proxyConfig_->strictNoDirectUDP())) advertisedPort = listenPort_;
    batch.push_back(PeerWireCodec::makeExtendedHandshake(metadataSize, advertisedPort, !isPrivate_, kClientVersion));
  }
  if (auto manager = pieceManager_) {
    const auto n = pieceCountOf(*manager);
    if (static_cast<std::int64_t>(peerHave_.size()) != n) peerHave_.assign(static_cast<std::size_t>(n), false);
    bool sendBitfield = true;
    // HAVE ALL and HAVE NONE belong to the fast extension, so other remotes get a bitfield. The
    // test for n > 0 keeps a torrent without pieces from being announced as complete.
    if (remoteSupportsFast_) {
      if (n > 0 && co_await manager->hasAllPieces()) {
        batch.push_back(M::haveAll());
        sendBitfield = false;
      } else if (co_await manager->hasNoPieces()) {
        batch.push_back(M::haveNone());
        sendBitfield = false;
      }
    }
    if (sendBitfield) {
      Bytes bits = co_await manager->encodedBitfield();
      // A bitfield without a set bit would tell the remote nothing, so it is left out.
      if (std::any_of(bits.begin(), bits.end(), [](std::uint8_t b) { return b != 0; })) {
        batch.push_back(M::bitfield(std::move(bits)));
      }
    }
  }
  // The remote is unchoked straight away, without waiting for it to show interest, so serveRequest
  // accepts its requests from the start.
  amChoking_ = false;
  batch.push_back(M::unchoke());
  Bytes opening = PeerWireCodec::encodeBatch(batch);
  co_await transport->send(std::move(opening));

  // The opening counts as a sign of life, so the keep-alive interval starts again. The maintenance
  // task begins only now, so that none of its messages can get ahead of the opening.
  lastKeepAliveAt_ = clock_->now();
  keepAliveTask_ = spawnTask(strand(), runMaintenanceLoop(weak_from_this(), clock_));
}

Task<void> PeerConnection::runFrameLoop(std::shared_ptr<NWPeerTransport> transport) {
  // Read on this strand, within the read below.
  auto frameLimit = [this](std::uint8_t id) {
    // Looked up on each call, because attachPieceManager can supply the manager in the middle of a
    // link. The piece count matters as a bitfield grows with it; 0 stands for not yet known.
    const auto manager = pieceManager_;
    return PeerWireCodec::maxFrameLength(id, manager ? pieceCountOf(*manager) : 0);
  };
  const std::function<std::uint32_t(std::uint8_t)> limit = frameLimit;
  // The blocks of one receive, read where they lie in the transport's buffer, go to
  // the piece manager together before anything else is handled or received.
  std::vector<PieceManager::ReceivedBlock> blocks;
  for (;;) {
    auto body = transport->takeBufferedFrame(kMaxFrameLength, limit);
    // Id 7 is PIECE: one id byte, four of piece index and four of offset, so the block starts at
    // byte 9. A body of 16,393 bytes holds a block of 16,384. A shorter body goes to decodePayload
    // instead.
    if (body && body->size() >= 9 && (*body)[0] == 7) {
      blocks.push_back({PieceIndex(PeerWireCodec::readUInt32(*body, 1)), PeerWireCodec::readUInt32(*body, 5),
                        body->subspan(9)});
      continue;
    }
    // Gathering blocks changes nothing, so a cancelled link is noticed before anything is handled.
    if (co_await isCancelled()) co_return;
    // Blocks go first to keep the remote's order. If a CHOKE that followed them were handled
    // earlier, takeInFlight would empty the requests and receiveBlocks would drop the blocks as
    // never asked for.
    if (!blocks.empty()) {
      auto batch = std::move(blocks);
      blocks.clear();
      blocks.reserve(batch.size());  // the next receive likely holds as many
      co_await receiveBlocks(std::move(batch));
    }
    if (!body) {
      // No whole frame is buffered. Receiving may overwrite or move the buffer, so the gathered
      // blocks had to be dealt with above. An empty body is a keep-alive and needs no handling.
      co_await transport->receiveMore(kFrameReadTimeout);
    } else if (!body->empty()) {
      auto message = PeerWireCodec::decodePayload(*body);
      co_await handleMessage(std::move(message), transport);
    }
  }
}

Task<void> PeerConnection::attachPieceManager(std::shared_ptr<PieceManager> pieceManager) {
  // Turns what the peer announced before the metadata was known into flags for the real piece
  // count, then reports them and starts asking for blocks.
  return onStrand([self = shared_from_this(), manager = std::move(pieceManager)]() -> Task<void> {
    if (!manager) co_return;
    // Set before the first wait, so that messages handled meanwhile go to the manager and not into
    // the early list.
    self->pieceManager_ = manager;
    const auto n = static_cast<std::size_t>(self->pieceCountOf(*manager));
    std::vector<bool> flags;
    if (self->peerReportedHaveAllBeforeMetadata_) {
      flags.assign(n, true);
      self->peerReportedHaveAllBeforeMetadata_ = false;
    } else if (self->peerHave_.size() == n) {
      flags = self->peerHave_;
    } else {
      // The early list may be too long or too short. For 10 pieces, a two-byte bitfield was stored
      // as 16 flags and the first 10 are kept; a list grown by HAVE messages to 4 flags is filled
      // up with false.
      flags.assign(n, false);
      std::copy_n(self->peerHave_.begin(), std::min(n, self->peerHave_.size()), flags.begin());
    }
    co_await self->applyPeerBitfield(std::move(flags), manager);
    co_await self->updateInterestAndPipeline();
  });
}

// MARK: - Messages

Task<void> PeerConnection::handleMessage(PeerWireMessage message, std::shared_ptr<NWPeerTransport> transport) {
  if (message.is<M::Choke>()) {
    // A choke ends our requests at this peer, so they go back to the manager, where other links
    // can take them up.
    peerChoking_ = true;
    if (auto manager = pieceManager_; manager && !inFlight_.empty()) {
      // Emptied before the wait, so requests made meanwhile are not lost with them.
      auto released = takeInFlight();
      co_await manager->releaseInFlightBlocks(std::move(released));
    }
  } else if (message.is<M::Unchoke>()) {
    // The flag changes first: requestTopUp returns nothing while peerChoking_ is set.
    peerChoking_ = false;
    co_await refillPipeline();
  } else if (message.is<M::Interested>()) {
    peerInterested_ = true;
    if (amChoking_) {
      amChoking_ = false;
      Bytes unchoke = PeerWireCodec::encode(M::unchoke());
      co_await sendWithinFrameTimeout(transport, std::move(unchoke));
    }
  } else if (message.is<M::NotInterested>()) {
    peerInterested_ = false;
  } else if (auto* have = message.as<M::Have>()) {
    const auto index = static_cast<std::int64_t>(have->pieceIndex);
    if (auto manager = pieceManager_) {
      const auto n = pieceCountOf(*manager);
      // Flags of another length do not describe this torrent, so they and their count start again
      // from nothing.
      if (static_cast<std::int64_t>(peerHave_.size()) != n) {
        peerHave_.assign(static_cast<std::size_t>(n), false);
        peerHaveCount_ = 0;
      }
      // An index out of range is ignored, and so is a repeated HAVE: the count and the manager's
      // availability must take each piece of this peer once.
      if (index < n && !peerHave_[static_cast<std::size_t>(index)]) {
        peerHave_[static_cast<std::size_t>(index)] = true;
        ++peerHaveCount_;
        // Tells the teardown that the manager has counted this peer's pieces and that they must be
        // withdrawn.
        hasReportedAvailabilityToManager_ = true;
        co_await manager->peerReportedHave(PieceIndex(index));
        co_await updateInterestAndPipeline();
      }
    } else if (index < kMaxPiecesBeforeMetadata) {
      // The list grows only to the index named, and the test above caps that index, so a HAVE for
      // piece 4,294,967,295 does not claim memory for as many flags.
      if (static_cast<std::int64_t>(peerHave_.size()) <= index) peerHave_.resize(static_cast<std::size_t>(index) + 1);
      if (!peerHave_[static_cast<std::size_t>(index)]) {
        peerHave_[static_cast<std::size_t>(index)] = true;
        ++peerHaveCount_;
      }
    }
  } else if (auto* bitfield = message.as<M::Bitfield>()) {
    if (auto manager = pieceManager_) {
      // One bit a piece, padded to whole bytes: any other length is no bitfield of this
      // torrent, and a peer that sends one is not to be trusted with the rest.
      const auto pieces = pieceCountOf(*manager);
      // Rounded up to whole bytes: 10 pieces need (10 + 7) / 8 = 2 bytes. The throw below ends the
      // link.
      const auto expected = (pieces + 7) / 8;
      if (static_cast<std::int64_t>(bitfield->bits.size()) != expected)
        throw TorrentError::peerProtocolError("Invalid BITFIELD length: " + std::to_string(bitfield->bits.size()) +
                                              " bytes for " + std::to_string(pieces) + " pieces");
      auto flags = PieceManager::decodeBitfield(bitfield->bits, pieces);
      co_await applyPeerBitfield(std::move(flags), manager);
      co_await updateInterestAndPipeline();
    } else {
      // Without metadata the padding bits cannot be told from pieces, so each bit is taken as one,
      // up to the cap: two bytes give 16 flags. attachPieceManager trims them later.
      auto count = std::min<std::int64_t>(8 * static_cast<std::int64_t>(bitfield->bits.size()),
                                          kMaxPiecesBeforeMetadata);
      peerHave_ = PieceManager::decodeBitfield(bitfield->bits, count);
      peerHaveCount_ = std::count(peerHave_.begin(), peerHave_.end(), true);
    }
  } else if (message.is<M::HaveAll>()) {
    if (auto manager = pieceManager_) {
      std::vector<bool> all(static_cast<std::size_t>(pieceCountOf(*manager)), true);
      co_await applyPeerBitfield(std::move(all), manager);
      co_await updateInterestAndPipeline();
    } else {
      // There is no piece count to size the flags with, so the fact is remembered and
      // attachPieceManager expands it.
      peerReportedHaveAllBeforeMetadata_ = true;
    }
  } else if (message.is<M::HaveNone>()) {
    if (auto manager = pieceManager_) {
      std::vector<bool> none(static_cast<std::size_t>(pieceCountOf(*manager)), false);
      co_await applyPeerBitfield(std::move(none), manager);
    } else {
      peerHave_.clear();
      peerHaveCount_ = 0;
      peerReportedHaveAllBeforeMetadata_ = false;
    }
  } else if (auto* request = message.as<M::Request>()) {
    co_await serveRequest(*request, transport);
  } else if (auto* piece = message.as<M::Piece>()) {
    // The frame loop gathers PIECE frames itself; one that arrives as a decoded message is treated
    // as a batch of one.
    std::vector<PieceManager::ReceivedBlock> one{{PieceIndex(piece->index), piece->begin, piece->block}};
    co_await receiveBlocks(std::move(one));
  } else if (auto* reject = message.as<M::RejectRequest>()) {
    BlockRequest block{PieceIndex(reject->index), reject->begin, reject->length};
    // Only what we asked this peer for is handed back: a block another link is
    // fetching must not look free because this remote says so.
    const bool asked = inFlight_.erase(block);
    if (auto manager = pieceManager_; manager && asked) {
      BlockRequestSet one{block};
      co_await manager->releaseInFlightBlocks(std::move(one));
      co_await refillPipeline();
    }
  } else if (auto* extended = std::get_if<M::Extended>(&message.value)) {
    const auto extID = extended->extensionID;
    Bytes payload = std::move(extended->payload);
    co_await handleExtendedMessage(extID, std::move(payload), transport);
  }
  // Keep-alive, CANCEL, PORT, SUGGEST PIECE and ALLOWED FAST change nothing.
}

// Replaces the peer's whole piece set, in our flags and in the manager's availability. The caller
// still has to work out interest again.
Task<void> PeerConnection::applyPeerBitfield(std::vector<bool> flags, std::shared_ptr<PieceManager> manager) {
  // State first, then the waits: a call interleaving here sees the new flags.
  auto old = std::move(peerHave_);
  const bool withdraw = hasReportedAvailabilityToManager_ && !old.empty();
  peerHave_ = std::move(flags);
  peerHaveCount_ = std::count(peerHave_.begin(), peerHave_.end(), true);
  hasReportedAvailabilityToManager_ = true;
  // The old set is taken back before the new one is reported, otherwise the pieces in both would
  // count twice for this peer. Flags never reported to a manager are not withdrawn.
  if (withdraw) co_await manager->peerDisconnected(std::move(old));
  if (peerHaveCount_ > 0) {
    auto reported = peerHave_;
    co_await manager->peerReportedBitfield(std::move(reported));
  }
}

Task<void> PeerConnection::serveRequest(PeerWireMessage::Request request,
                                        std::shared_ptr<NWPeerTransport> transport) {
  auto manager = pieceManager_;
  // A request we will not serve is rejected when the remote speaks the fast
  // extension, so it does not wait on it until its own time-out.
  if (amChoking_ || !manager || request.length == 0 || request.length > kMaxServedBlockLength) {
    if (remoteSupportsFast_) co_await sendReject(transport, request);
    co_return;
  }
  // The read may wait. It gives nothing when the manager cannot supply the block, and the remote
  // is then told as above.
  auto bytes = co_await manager->readBlockForSeeding(PieceIndex(request.index), request.begin, request.length);
  if (!bytes) {
    if (remoteSupportsFast_) co_await sendReject(transport, request);
    co_return;
  }
  // The bytes are paid for before the send. The frame loop waits for this method, so requests are
  // served one at a time and a throttled upload also holds back reading from this remote.
  if (uploadThrottle_) co_await uploadThrottle_->consumeFast(request.length);
  Bytes frame = PeerWireCodec::encode(M::piece(request.index, request.begin, std::move(*bytes)));
  co_await sendWithinFrameTimeout(transport, std::move(frame));
  // Counted after the send, so a failed one adds nothing. Only the block counts, not the 13 bytes
  // of length, id, index and offset in front of it.
  totalUploaded_ += request.length;
  recentUpBytes_ += request.length;
  pendingReportedUpBytes_ += request.length;
  co_await flushByteReportsIfNeeded(false);
}

// The blocks are views into the transport's buffer, so nothing may receive on it until this
// returns; the frame loop keeps to that by waiting.
Task<void> PeerConnection::receiveBlocks(std::vector<PieceManager::ReceivedBlock> blocks) {
  std::int64_t bytes = 0;
  for (const auto& block : blocks) bytes += static_cast<std::int64_t>(block.data.size());
  // The bytes have already arrived. The limit works by delaying the next receive, so that the
  // remote's sending is slowed down in turn.
  if (downloadThrottle_) co_await downloadThrottle_->consumeFast(bytes);
  totalDownloaded_ += bytes;
  recentDownBytes_ += bytes;
  pendingReportedDownBytes_ += bytes;
  // A block we never asked for (or no longer wait for) is counted but not stored:
  // only requested blocks reach the piece manager.
  std::vector<BlockRequest> requests;
  requests.reserve(blocks.size());
  std::erase_if(blocks, [&](const PieceManager::ReceivedBlock& block) {
    // Index, offset and length must all match the request. If 16,384 bytes were asked for at
    // offset 0 and 8,192 come, the block is dropped and the request stays in flight until it times
    // out. A repeated block finds its request already erased.
    const BlockRequest request{block.pieceIndex, block.begin, static_cast<std::int64_t>(block.data.size())};
    const bool requested = inFlight_.erase(request);
    // Kept in step with the blocks that survive, because the endgame loop below pairs them by
    // position.
    if (requested) requests.push_back(request);
    return !requested;
  });

  auto manager = pieceManager_;
  if (!manager || blocks.empty()) {
    co_await flushByteReportsIfNeeded(false);
    co_return;
  }
  const auto previousTarget = currentPipelineTarget_;
  sampleRatesAndAdaptPipeline();
  // Topped up in batches of a quarter of the pipeline: each top-up costs a choice and
  // a send, a finished piece included (its room goes to the next choice). The choice
  // is made in the same call as the blocks are stored.
  std::optional<PieceManager::RequestTopUp> topUp;
  // Also topped up when the target has just risen, since the room gained should be used even
  // though the pipeline is not low yet.
  if (pipelineIsLow() || currentPipelineTarget_ > previousTarget) topUp = requestTopUp();
  auto outcome = co_await manager->ingestBlocksAndTopUp(std::move(blocks), host_, std::move(topUp));
  auto& ingestions = outcome.ingestions;
  // Verification starts before anything else is awaited: a piece handed out for
  // verification must reach it even if the link ends in between.
  bool ready = false;
  for (auto& ingestion : ingestions) {
    if (ingestion.result.kind != BlockIngestionResult::Kind::readyForVerification) continue;
    ready = true;
    spawnDetached(executor_, verifyPiece(diskIO_, manager, delegate_.lock(), id_, std::move(ingestion.result)));
  }
  if (!outcome.requests.empty()) {
    if (auto transport = transport_) {
      // A failed send leaves the requests recorded; they time out like unanswered ones.
      co_await sendIgnoringFailure(std::move(transport), recordRequests(outcome.requests));
    } else {
      // The link ended meanwhile and gave back what it had asked for: these go back too.
      BlockRequestSet unasked(outcome.requests.begin(), outcome.requests.end());
      co_await manager->releaseInFlightBlocks(std::move(unasked));
    }
  }
  for (std::size_t i = 0; i < ingestions.size(); ++i) {
    if (!ingestions[i].isEndgame) continue;
    // In endgame the same block may have been asked of several peers, so the session hears which
    // one has arrived. This relies on the manager answering in the order of the blocks.
    if (auto delegate = delegate_.lock()) co_await delegate->peerDidReceiveEndgameBlock(id_, requests[i]);
  }
  // A piece ready for verification forces the report, so byte totals do not lag behind finished
  // pieces.
  co_await flushByteReportsIfNeeded(ready);
}

bool PeerConnection::pipelineIsLow() const {
  return static_cast<std::int64_t>(inFlight_.size()) <= lowWaterMark(currentPipelineTarget_);
}

// Runs apart from the connection (it may outlive the link) and holds no reference to it.
Task<void> PeerConnection::verifyPiece(std::shared_ptr<DiskIOCoordinator> diskIO,
                                       std::shared_ptr<PieceManager> manager,
                                       std::shared_ptr<PeerSessionDelegate> delegate, std::string peerID,
                                       BlockIngestionResult ready) {
  const auto index = ready.pieceIndex;
  bool passed = false;
  // Filled by the catch blocks and acted on after them, because a co_await is not allowed inside a
  // handler.
  std::optional<std::string> writeError;
  std::string failedFile;
  try {
    auto metainfo = manager->metainfo();
    auto storage = manager->storage();
    passed = co_await diskIO->verifyAndWritePiece(std::move(ready.pieceData), ready.expectedHash, index,
                                                  std::move(metainfo), std::move(storage));
  } catch (const FileIOError& error) {
    // This error names its file; after the other kinds failedFile stays empty.
    writeError = error.errorDescription();
    failedFile = error.file().filename().string();
  } catch (const TorrentError& error) {
    // Other kinds are wrapped as fileIOFailed, so the session gets write failures in one form.
    writeError = error.kind() == TorrentError::Kind::fileIOFailed
                     ? error.errorDescription()
                     : TorrentError::fileIOFailed(error.errorDescription()).errorDescription();
  } catch (const std::exception& error) {
    writeError = TorrentError::fileIOFailed(error.what()).errorDescription();
  } catch (...) {
    writeError =
        TorrentError::fileIOFailed("unknown error writing piece #" + std::to_string(index.raw())).errorDescription();
  }
  if (writeError) {
    // Our disk failed, not the peers: the piece is simply missing again.
    co_await manager->abandonVerification(index);
    if (delegate) co_await delegate->peerDidFailToWritePiece(index, std::move(*writeError), std::move(failedFile));
    co_return;
  }
  // Called for a failed hash as well: the manager settles the piece either way, and its answer
  // selects the report below.
  auto result = co_await manager->commitVerificationResult(index, passed);
  if (!delegate) co_return;
  if (result.kind == BlockIngestionResult::Kind::pieceCompleted) {
    co_await delegate->peerDidCompletePiece(std::move(peerID), result.pieceIndex, result.pieceSize);
  } else if (result.kind == BlockIngestionResult::Kind::pieceHashFailed) {
    // Only the piece data was moved out of ready, so the hosts that supplied its blocks are still
    // there to be named.
    co_await delegate->peerDidFailPieceHash(index, std::move(ready.contributorHosts));
  }
}

// MARK: - Extension protocol

Task<void> PeerConnection::requestMetadataPieces(std::shared_ptr<NWPeerTransport> transport, std::int64_t totalSize,
                                                 std::size_t limit) {
  // The session chooses which metadata pieces to ask this peer for. What exceeds the limit is not
  // requested now; the next delivered piece or maintenance tick asks the session again.
  auto delegate = delegate_.lock();
  if (!delegate || !remoteUTMetadataID_) co_return;
  auto pieces = co_await delegate->peerDidOfferMetadata(id_, totalSize);
  delegate.reset();
  // The id is tested again after the wait: when maintenance makes this call, the frame loop can
  // handle a new extended handshake meanwhile and drop it.
  if (pieces.empty() || !remoteUTMetadataID_) co_return;
  const auto remoteID = *remoteUTMetadataID_;
  Messages requests;
  for (std::size_t i = 0; i < pieces.size() && i < limit; ++i) {
    requests.push_back(PeerWireCodec::encodeUTMetadata(UTMetadataMessage::request(pieces[i]), remoteID));
  }
  Bytes batch = PeerWireCodec::encodeBatch(requests);
  co_await sendWithinFrameTimeout(transport, std::move(batch));
}

Task<void> PeerConnection::handleExtendedMessage(std::uint8_t extID, Bytes payload,
                                                 std::shared_ptr<NWPeerTransport> transport) {
  if (extID == 0) {
    // Id 0 is the extended handshake. It may come again, and each one replaces both ids, so an
    // extension it leaves out is switched off.
    auto info = PeerWireCodec::parseExtendedHandshake(payload);
    remoteUTMetadataID_ = info.utMetadataID;
    remoteUTPexID_ = info.utPexID;
    if (info.clientVersion && !info.clientVersion->empty()) clientName_ = *info.clientVersion;
    if (info.requestQueueSize && *info.requestQueueSize >= 1) {
      // The lower bound matters as much as the upper: the pipeline target is capped by this value
      // last, so a remote that announces 1 cannot push it below kMinPipeline.
      remoteMaxReqq_ = std::clamp<std::int64_t>(*info.requestQueueSize, kMinPipeline, kMaxPipeline);
    }
    // An earlier offer is dropped first, so maintenance does not keep asking for metadata the
    // remote no longer offers or whose size is out of range.
    remoteMetadataSize_.reset();
    if (!pieceManager_ && remoteUTMetadataID_ && info.metadataSize && *info.metadataSize >= 1 &&
        *info.metadataSize <= kMaxMetadataSize) {
      remoteMetadataSize_ = *info.metadataSize;
      co_await requestMetadataPieces(transport, *info.metadataSize, kMetadataRequestsAfterHandshake);
    }
  } else if (extID == PeerWireCodec::localUTMetadataID) {
    // Incoming messages carry the id we assigned and outgoing ones the id the remote assigned, so
    // without the latter a request cannot be answered.
    auto message = PeerWireCodec::decodeUTMetadata(payload);
    if (auto* request = message.as<UTMetadataMessage::Request>()) {
      if (!remoteUTMetadataID_) co_return;
      std::optional<std::pair<std::int64_t, Bytes>> answer;
      if (auto delegate = delegate_.lock()) answer = co_await delegate->peerRequestedMetadataSlice(request->piece);
      if (!remoteUTMetadataID_) co_return;
      auto reply = answer ? UTMetadataMessage::data(request->piece, answer->first, std::move(answer->second))
                          : UTMetadataMessage::reject(request->piece);
      Bytes frame = PeerWireCodec::encode(PeerWireCodec::encodeUTMetadata(reply, *remoteUTMetadataID_));
      co_await sendWithinFrameTimeout(transport, std::move(frame));
    } else if (auto* data = std::get_if<UTMetadataMessage::Data>(&message.value)) {
      const auto piece = data->piece;
      const auto totalSize = data->totalSize;
      if (auto delegate = delegate_.lock()) {
        Bytes slice = std::move(data->payload);
        co_await delegate->peerDidDeliverMetadataPiece(id_, piece, totalSize, std::move(slice));
      }
      // A size outside 1 byte to 16 MiB is no offer, whatever the piece carried.
      if (!pieceManager_ && totalSize >= 1 && totalSize <= kMaxMetadataSize) {
        // Asked after the delivery, so the session's next choice can take the new piece into
        // account.
        co_await requestMetadataPieces(transport, totalSize, kMetadataRequestsAfterPiece);
      }
    }
  } else if (extID == PeerWireCodec::localUTPexID) {
    // Private torrents take peers from their tracker alone, so exchanged ones are ignored.
    if (isPrivate_) co_return;
    auto peers = PeerWireCodec::decodeUTPex(payload);
    if (peers.empty()) co_return;
    if (auto delegate = delegate_.lock()) co_await delegate->peerDidReceivePEX(id_, std::move(peers));
  }
}

// MARK: - Interest and the request pipeline

Task<void> PeerConnection::updateInterestAndPipeline(Bytes lead, bool onlyWhenLow) {
  // lead holds frames already encoded, which must go out whichever way this method ends; they
  // travel with the interest change or the requests when there are such. onlyWhenLow leaves a
  // pipeline that is still well filled alone.
  auto manager = pieceManager_;
  auto transport = transport_;
  if (!transport) co_return;
  if (!manager) {
    if (!lead.empty()) co_await sendIgnoringFailure(transport, std::move(lead));
    co_return;
  }
  // A copy, because peerHave_ can be replaced while the manager works out the answer.
  auto have = peerHave_;
  const bool interested = co_await manager->isInterested(std::move(have));
  if (interested != amInterested_) {
    // A change of interest goes out at once, before any request.
    amInterested_ = interested;
    PeerWireCodec::appendEncoded(interested ? M::interested() : M::notInterested(), lead);
    co_await sendIgnoringFailure(transport, std::move(lead));
    // These bytes have been sent; emptying lead keeps them from going out again with the requests.
    lead = {};
  }
  // peerChoking_ is read after the waits, since a choke may have come in between.
  if (interested && !peerChoking_ && (!onlyWhenLow || pipelineIsLow())) {
    co_await refillPipeline(std::move(lead));
  } else if (!lead.empty()) {
    co_await sendIgnoringFailure(transport, std::move(lead));
  }
}

Task<void> PeerConnection::refillPipeline(Bytes lead) {
  auto transport = transport_;
  if (!transport) co_return;
  auto requests = co_await takeRequestBatch();
  if (lead.empty()) {
    lead = std::move(requests);
  } else {
    // The frames handed in come first and the requests behind them, all in one send.
    lead.insert(lead.end(), requests.begin(), requests.end());
  }
  // A failed send leaves the requests recorded; they time out like unanswered ones.
  if (!lead.empty()) co_await sendIgnoringFailure(transport, std::move(lead));
}

std::optional<PieceManager::RequestTopUp> PeerConnection::requestTopUp() {
  if (peerChoking_ || !pieceManager_) return std::nullopt;
  // With a target of 40 and 30 in flight, 10 more are wanted. After the target has fallen this can
  // be negative, and nothing is asked for until enough requests are settled.
  const auto want = currentPipelineTarget_ - static_cast<std::int64_t>(inFlight_.size());
  if (want <= 0) return std::nullopt;
  // Finished pieces wait for the disk beyond their budget: no new blocks until they drain.
  if (diskIO_ && !diskIO_->hasWriteRoom()) {
    // One waiter is enough: while its handle is valid, further calls do not start another.
    if (!diskRoomTask_.valid()) {
      diskRoomTask_ = spawnTask(strand(), resumeWhenDiskHasRoom(weak_from_this(), diskIO_));
    }
    return std::nullopt;
  }
  return PieceManager::RequestTopUp{peerHave_, inFlight_.blocks(), want};
}

Task<Bytes> PeerConnection::takeRequestBatch() {
  auto manager = pieceManager_;
  auto topUp = requestTopUp();
  if (!topUp) co_return Bytes{};
  auto blocks = co_await manager->nextBlockRequests(std::move(topUp->peerHave), std::move(topUp->inFlight),
                                                    topUp->maxCount);
  co_return recordRequests(blocks);
}

Bytes PeerConnection::recordRequests(const std::vector<BlockRequest>& blocks) {
  Bytes batch;
  const auto now = clock_->now();
  // A request frame takes 17 bytes: four of length, one of id and three numbers of four bytes
  // each.
  batch.reserve(17 * blocks.size());
  // Recorded before the caller sends, so that a block can never arrive ahead of its entry. The
  // send time is what performPeriodicMaintenance measures the time-out from.
  inFlight_.insertOrAssign(blocks, now);
  for (const auto& block : blocks) {
    PeerWireCodec::appendEncoded(M::request(static_cast<std::uint32_t>(block.pieceIndex.raw()),
                                            static_cast<std::uint32_t>(block.begin),
                                            static_cast<std::uint32_t>(block.length)),
                                 batch);
  }
  return batch;
}

Task<void> PeerConnection::resumeWhenDiskHasRoom(std::weak_ptr<PeerConnection> weak,
                                                  std::shared_ptr<DiskIOCoordinator> diskIO) {
  co_await diskIO->waitForWriteRoom();
  // Locked after the wait, so a link that waits for the disk is not kept alive by it.
  auto self = weak.lock();
  if (!self) co_return;
  // Cleared before the refill, which has to start a new waiter if the disk is full again.
  self->diskRoomTask_ = {};
  co_await self->refillPipeline();
}

BlockRequestSet PeerConnection::takeInFlight() {
  BlockRequestSet taken;
  taken.reserve(inFlight_.size());
  // There is no wait between the copy and the clear, so a request cannot be added in between and
  // lost.
  taken.insert(inFlight_.blocks().begin(), inFlight_.blocks().end());
  inFlight_.clear();
  return taken;
}

void PeerConnection::sampleRatesAndAdaptPipeline() {
  const auto now = clock_->now();
  const auto elapsed = now - lastRateSampleAt_;
  // Too early for a sample. The byte counts are kept and go into the next one, measured over the
  // longer time.
  if (elapsed < kRateSamplePeriod) return;
  const double secs = seconds(elapsed);
  auto smooth = [](double old, double sample) {
    // The first sample is taken whole, later ones at 45 percent: 1,000,000 followed by a sample of
    // 2,000,000 gives 900,000 + 550,000 = 1,450,000. Under 10 bytes a second the rate becomes 0
    // and does not fade out endlessly.
    double value = old == 0 ? sample : 0.45 * sample + 0.55 * old;
    return value < 10 ? 0.0 : value;
  };
  ewmaDownRate_ = smooth(ewmaDownRate_, static_cast<double>(recentDownBytes_) / secs);
  ewmaUpRate_ = smooth(ewmaUpRate_, static_cast<double>(recentUpBytes_) / secs);
  recentDownBytes_ = 0;
  recentUpBytes_ = 0;
  lastRateSampleAt_ = now;
  // Enough blocks of 16 KiB for 1.5 seconds at the current rate: 1,638,400 bytes a second give
  // 150. The remote's queue limit is applied last and wins over the minimum.
  auto target = static_cast<std::int64_t>(std::trunc(ewmaDownRate_ * 1.5 / 16384.0));
  currentPipelineTarget_ = std::min(std::max(target, kMinPipeline), remoteMaxReqq_);
}

// MARK: - Operations for the session

Task<void> PeerConnection::sendHave(PieceIndex pieceIndex) {
  return onStrand([self = shared_from_this(), pieceIndex]() -> Task<void> {
    auto transport = self->transport_;
    if (!transport) co_return;
    // The have leaves in one send with the requests of a pipeline that runs low.
    Bytes frame = PeerWireCodec::encode(M::have(static_cast<std::uint32_t>(pieceIndex.raw())));
    // Interest is worked out again as well, because a piece we have just gained may be the last
    // one we wanted from this peer.
    co_await self->updateInterestAndPipeline(std::move(frame), true);
  });
}

Task<void> PeerConnection::reportPendingBytes() {
  return onStrand([self = shared_from_this()]() -> Task<void> { co_await self->flushByteReportsIfNeeded(true); });
}

Task<void> PeerConnection::cancelBlockIfInFlight(BlockRequest block) {
  return onStrand([self = shared_from_this(), block]() -> Task<void> {
    // The entry goes before the CANCEL is sent. If the block arrives all the same, receiveBlocks
    // counts its bytes and does not store it. The request is not handed back to the manager here.
    const bool wasInFlight = self->inFlight_.erase(block);
    auto transport = self->transport_;
    if (!wasInFlight || !transport) co_return;
    Bytes frame = PeerWireCodec::encode(M::cancel(static_cast<std::uint32_t>(block.pieceIndex.raw()),
                                                  static_cast<std::uint32_t>(block.begin),
                                                  static_cast<std::uint32_t>(block.length)));
    co_await sendIgnoringFailure(transport, std::move(frame));
  });
}

Task<void> PeerConnection::triggerPipelineRefresh() {
  return onStrand([self = shared_from_this()]() -> Task<void> { co_await self->updateInterestAndPipeline(); });
}

Task<void> PeerConnection::sendPEX(std::vector<DirectPeerEndpoint> peers) {
  return onStrand([self = shared_from_this(), peers = std::move(peers)]() mutable -> Task<void> {
    auto transport = self->transport_;
    // A private torrent never shares peers, and without the remote's id for the extension there is
    // no way to address the message.
    if (self->isPrivate_ || !self->remoteUTPexID_ || !transport || peers.empty()) co_return;
    if (peers.size() > kMaxPEXPeers) peers.resize(kMaxPEXPeers);
    Bytes frame = PeerWireCodec::encode(PeerWireCodec::encodeUTPex(peers, *self->remoteUTPexID_));
    co_await sendIgnoringFailure(transport, std::move(frame));
  });
}

// MARK: - Maintenance, reports and teardown

Task<void> PeerConnection::runMaintenanceLoop(std::weak_ptr<PeerConnection> weak, std::shared_ptr<Clock> clock) {
  for (;;) {
    try {
      co_await clock->sleepFor(kMaintenanceInterval);
    } catch (...) {
      co_return;  // sleeps fail only when the task is cancelled
    }
    if (co_await isCancelled()) co_return;
    // Locked for one tick at a time, so the sleeping loop does not keep the connection alive.
    auto self = weak.lock();
    if (!self) co_return;
    try {
      co_await self->performPeriodicMaintenance();
    } catch (...) {
      // A failed step is retried at the next tick; cancellation is seen above.
    }
  }
}

Task<void> PeerConnection::performPeriodicMaintenance() {
  if (!transport_) co_return;
  // Still without metadata: offer again, so a session that had nothing to ask of this
  // peer (another peer was supplying the metadata, then failed or went quiet) can.
  if (!pieceManager_ && remoteMetadataSize_) {
    co_await requestMetadataPieces(transport_, *remoteMetadataSize_, kMetadataRequestsAfterPiece);
    // The wait above may have let a teardown run, which resets transport_.
    if (!transport_) co_return;
  }
  if (auto manager = pieceManager_; manager && !inFlight_.empty()) {
    const auto now = clock_->now();
    // Collected first and erased afterwards, because the loop goes by position and erasing would
    // disturb it. A block that comes after its time-out is counted but not stored.
    BlockRequestSet expired;
    for (std::size_t i = 0; i < inFlight_.size(); ++i) {
      if (now - inFlight_.sentAt(i) >= kRequestTimeout) expired.insert(inFlight_.blocks()[i]);
    }
    if (!expired.empty()) {
      for (const auto& block : expired) inFlight_.erase(block);
      co_await manager->releaseInFlightBlocks(std::move(expired));
      if (!peerChoking_ && amInterested_) co_await refillPipeline();
    }
  }
  const auto now = clock_->now();
  // Other traffic does not move this time after the opening, so a keep-alive goes out every
  // interval even on a busy link.
  if (now - lastKeepAliveAt_ >= kKeepAliveInterval) {
    lastKeepAliveAt_ = now;
    if (auto transport = transport_) {
      // A keep-alive is a frame of length 0: the four bytes of the length prefix and nothing more.
      Bytes keepAlive(4, 0);
      co_await sendIgnoringFailure(transport, std::move(keepAlive));
    }
  }
}

Task<void> PeerConnection::flushByteReportsIfNeeded(bool force) {
  const auto now = clock_->now();
  if (!(pendingReportedDownBytes_ >= kByteReportThreshold || pendingReportedUpBytes_ >= kByteReportThreshold ||
        force || now - lastByteReportAt_ >= kByteReportInterval)) {
    co_return;
  }
  lastByteReportAt_ = now;
  if (pendingReportedDownBytes_ > 0) {
    // Set to zero before the wait, so bytes counted meanwhile stay for the next report and none
    // are reported twice. If the session is gone, the amount is dropped.
    const auto bytes = std::exchange(pendingReportedDownBytes_, 0);
    if (auto delegate = delegate_.lock()) co_await delegate->peerDidDownloadBytes(id_, bytes);
  }
  if (pendingReportedUpBytes_ > 0) {
    const auto bytes = std::exchange(pendingReportedUpBytes_, 0);
    if (auto delegate = delegate_.lock()) co_await delegate->peerDidUploadBytes(id_, bytes);
  }
}

Task<void> PeerConnection::releaseResources() {
  auto manager = pieceManager_;
  if (!manager) co_return;
  // Fields are cleared before each wait, so a second run finds nothing to release.
  if (!inFlight_.empty()) {
    auto released = takeInFlight();
    co_await manager->releaseInFlightBlocks(std::move(released));
  }
  auto old = std::move(peerHave_);
  // Announcements made before the metadata was known never reached a manager, so there is nothing
  // to withdraw for them.
  const bool withdraw = hasReportedAvailabilityToManager_ && !old.empty();
  hasReportedAvailabilityToManager_ = false;
  peerHave_.clear();
  peerHaveCount_ = 0;
  if (withdraw) co_await manager->peerDisconnected(std::move(old));
}

Task<void> PeerConnection::cleanupAndNotifyDisconnect() {
  // The helper tasks are stopped first, so they do not send or ask for blocks on a link that is
  // being closed.
  keepAliveTask_.cancel();
  keepAliveTask_ = {};
  diskRoomTask_.cancel();
  diskRoomTask_ = {};
  if (transport_) {
    transport_->close();
    transport_.reset();
  }
  // The last byte counts go out before peerDidDisconnect, while the session still knows this peer.
  co_await flushByteReportsIfNeeded(true);
  co_await releaseResources();
  if (disconnectReported_) co_return;
  // Set before the wait, so a second cleanup does not report the end again.
  disconnectReported_ = true;
  if (auto delegate = delegate_.lock()) co_await delegate->peerDidDisconnect(id_);
}

Task<void> PeerConnection::disconnect() {
  return onStrand([self = shared_from_this()]() -> Task<void> {
    // Does not tell the session itself. The cancelled lifecycle does so as it ends, through
    // endLifecycle and the cleanup, which finds the resources already released.
    self->runTask_.cancel();
    self->keepAliveTask_.cancel();
    self->diskRoomTask_.cancel();
    self->runTask_ = {};
    self->keepAliveTask_ = {};
    self->diskRoomTask_ = {};
    if (self->transport_) {
      self->transport_->close();
      self->transport_.reset();
    }
    co_await self->releaseResources();
  });
}

Task<PeerSnapshot> PeerConnection::snapshot() {
  return onStrand([self = shared_from_this()]() -> Task<PeerSnapshot> {
    auto& c = *self;
    // Sampling here as well lets the rates of a link that receives no blocks fall, since
    // receiveBlocks would otherwise be the only caller.
    c.sampleRatesAndAdaptPipeline();
    PeerSnapshot s;
    s.id = c.id_;
    s.host = c.host_;
    s.port = c.port_;
    s.clientName = c.clientName_;
    s.isIncoming = c.isIncoming_;
    if (!c.peerHave_.empty()) {
      s.progress = static_cast<double>(c.peerHaveCount_) / static_cast<double>(c.peerHave_.size());
    } else {
      // Without flags there is nothing to divide by; a HAVE ALL received before the metadata still
      // shows as complete.
      s.progress = c.peerReportedHaveAllBeforeMetadata_ ? 1.0 : 0.0;
    }
    s.downloadSpeedBytesPerSec = c.ewmaDownRate_;
    s.uploadSpeedBytesPerSec = c.ewmaUpRate_;
    s.downloadedBytes = c.totalDownloaded_;
    s.uploadedBytes = c.totalUploaded_;
    std::string flags;
    // Capital letters mean that data may flow, small ones that the other side's choke holds it
    // back. Interested and unchoked by a remote that we choke although it is interested, with the
    // fast extension, gives DuF.
    if (c.amInterested_) flags += c.peerChoking_ ? "d" : "D";
    if (c.peerInterested_) flags += c.amChoking_ ? "u" : "U";
    if (c.isIncoming_) flags += "I";
    if (c.remoteSupportsFast_) flags += "F";
    if (c.remoteUTPexID_) flags += "X";
    if (c.remoteUTMetadataID_) flags += "M";
    s.flags = flags.empty() ? std::string("\u00b7") : flags;
    s.supportsMetadata = c.remoteUTMetadataID_.has_value();
    s.supportsPEX = c.remoteUTPexID_.has_value();
    s.pipelineDepth = c.currentPipelineTarget_;
    co_return s;
  });
}

Task<bool> PeerConnection::isCompleteSeeder() {
  return onStrand([self = shared_from_this()]() -> Task<bool> {
    // The test for flags is needed because with none of them 0 == 0 would make an unknown peer a
    // seeder.
    co_return self->peerReportedHaveAllBeforeMetadata_ ||
        (!self->peerHave_.empty() && self->peerHaveCount_ == static_cast<std::int64_t>(self->peerHave_.size()));
  });
}

Task<std::int64_t> PeerConnection::inFlightRequestCount() {
  return onStrand([self = shared_from_this()]() -> Task<std::int64_t> {
    co_return static_cast<std::int64_t>(self->inFlight_.size());
  });
}

Task<std::int64_t> PeerConnection::currentPipelineTarget() {
  return onStrand([self = shared_from_this()]() -> Task<std::int64_t> { co_return self->currentPipelineTarget_; });
}

}  // namespace zarn
