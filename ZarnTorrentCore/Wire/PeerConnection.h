#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "ZarnKit/Foundation/Encoding.h"
#include "ZarnKit/Runtime/Actor.h"
#include "ZarnKit/Runtime/Async.h"
#include "ZarnKit/Runtime/Clock.h"
#include "ZarnTorrentCore/Model/ActiveProxyConfig.h"
#include "ZarnTorrentCore/Wire/BandwidthThrottle.h"
#include "ZarnTorrentCore/Storage/BlockRequest.h"
#include "ZarnTorrentCore/Metadata/DirectPeerEndpoint.h"
#include "ZarnTorrentCore/Storage/DiskIOCoordinator.h"
#include "ZarnTorrentCore/Metadata/InfoHash.h"
#include "ZarnTorrentCore/Wire/NWPeerTransport.h"
#include "ZarnTorrentCore/Wire/PeerHandshake.h"
#include "ZarnTorrentCore/Wire/PeerWireCodec.h"
#include "ZarnTorrentCore/Storage/PieceManager.h"
#include "ZarnTorrentCore/Model/TorrentSnapshot.h"

namespace zarn {

// What a peer connection tells its session. The connection holds the session
// weakly and calls these from its own strand (or, for piece results, from the
// verification task): an implementation hops onto its own strand itself. Arguments
// are taken by value so they live in the coroutine frame.
class PeerSessionDelegate {
 public:
  virtual ~PeerSessionDelegate() = default;

  // A piece whose last block came from this peer verified and was stored.
  virtual Task<void> peerDidCompletePiece(std::string peerID, PieceIndex pieceIndex, std::int64_t pieceSize) = 0;
  // Such a piece failed its SHA-1 check; the hosts that supplied its blocks.
  virtual Task<void> peerDidFailPieceHash(PieceIndex pieceIndex, std::vector<std::string> contributorHosts) = 0;
  // Such a piece verified but could not be written: our disk failed, no peer is to
  // blame. The piece is missing again; `errorDescription` is the text to show, and
  // `fileName` the file it concerned when known (for the log), else empty.
  virtual Task<void> peerDidFailToWritePiece(PieceIndex pieceIndex, std::string errorDescription,
                                             std::string fileName) = 0;
  // A block arrived while only 1 to 4 wanted pieces were unfinished.
  virtual Task<void> peerDidReceiveEndgameBlock(std::string senderPeerID, BlockRequest block) = 0;
  virtual Task<void> peerDidUploadBytes(std::string peerID, std::int64_t bytes) = 0;
  virtual Task<void> peerDidDownloadBytes(std::string peerID, std::int64_t bytes) = 0;
  // A non-empty peer-exchange list on a public torrent.
  virtual Task<void> peerDidReceivePEX(std::string peerID, std::vector<DirectPeerEndpoint> peers) = 0;
  // No piece manager yet and the remote offers metadata: the metadata pieces to ask it for.
  virtual Task<std::vector<std::int64_t>> peerDidOfferMetadata(std::string peerID, std::int64_t totalSize) = 0;
  virtual Task<void> peerDidDeliverMetadataPiece(std::string peerID, std::int64_t piece, std::int64_t totalSize,
                                                 Bytes data) = 0;
  // (total size, slice) to answer a remote's metadata request; nothing rejects it.
  virtual Task<std::optional<std::pair<std::int64_t, Bytes>>> peerRequestedMetadataSlice(std::int64_t piece) = 0;
  // The link ended and the connection has cleaned up; called once per connection.
  virtual Task<void> peerDidDisconnect(std::string peerID) = 0;
};

// One BitTorrent link to one peer of one torrent: handshakes, the opening batch,
// the frame loop, an adaptive request pipeline, serving blocks, verification of
// completed pieces, the extension protocol (metadata and peer exchange), request
// time-outs, keep-alives and batched byte reports.
//
// The connection never chokes: it unchokes the remote at once, and uploads are
// bounded only by the upload throttle. All state lives on the actor's strand; the
// background tasks (lifecycle, maintenance, end-of-link cleanup) hold the object
// weakly. Every time stamp comes from the injected monotonic clock.
class PeerConnection : public Actor, public std::enable_shared_from_this<PeerConnection> {
  struct PrivateTag {};

 public:
  static constexpr Duration kConnectTimeout = std::chrono::seconds(8);
  static constexpr double kProxyTunnelTimeoutSeconds = 10.0;
  static constexpr Duration kHandshakeTimeout = std::chrono::seconds(10);
  static constexpr Duration kFrameReadTimeout = std::chrono::seconds(120);
  static constexpr std::uint32_t kMaxFrameLength = 4'194'304;
  static constexpr Duration kMaintenanceInterval = std::chrono::seconds(8);
  static constexpr Duration kRequestTimeout = std::chrono::seconds(15);
  static constexpr Duration kKeepAliveInterval = std::chrono::seconds(75);
  static constexpr std::int64_t kByteReportThreshold = 262'144;
  static constexpr Duration kByteReportInterval = std::chrono::milliseconds(200);
  static constexpr Duration kRateSamplePeriod = std::chrono::milliseconds(400);
  static constexpr std::int64_t kMaxServedBlockLength = 131'072;
  static constexpr std::int64_t kMaxPiecesBeforeMetadata = 262'144;
  static constexpr std::int64_t kMinPipeline = 16;
  static constexpr std::int64_t kMaxPipeline = 250;
  static constexpr std::int64_t kDefaultRemoteMaxReqq = 128;
  static constexpr std::int64_t kInitialPipelineTarget = 32;
  static constexpr std::int64_t kMaxMetadataSize = 16'777'216;
  static constexpr std::size_t kMetadataRequestsAfterHandshake = 16;
  static constexpr std::size_t kMetadataRequestsAfterPiece = 8;
  static constexpr std::size_t kMaxPEXPeers = 30;
  static constexpr const char* kClientVersion = "ZarnTorrent 1.1.0";
  static constexpr const char* kConnectingName = "Connecting\u2026";

  // Stores its arguments; nothing is opened and no task starts. `pieceManager` is
  // absent for a magnet torrent until its metadata is known.
  static std::shared_ptr<PeerConnection> create(
      Executor executor, std::string id, std::string host, std::uint16_t port, bool isIncoming, InfoHash infoHash,
      Bytes localPeerID, std::uint16_t listenPort, bool isPrivate, std::optional<ActiveProxyConfig> proxyConfig,
      std::shared_ptr<PieceManager> pieceManager, std::shared_ptr<DiskIOCoordinator> diskIO,
      std::shared_ptr<BandwidthThrottle> downloadThrottle, std::shared_ptr<BandwidthThrottle> uploadThrottle,
      std::weak_ptr<PeerSessionDelegate> delegate, std::shared_ptr<Clock> clock = systemClock(),
      std::shared_ptr<const InterfaceBinding> binding = nullptr);

  PeerConnection(PrivateTag, Executor executor, std::string id, std::string host, std::uint16_t port,
                 bool isIncoming, InfoHash infoHash, Bytes localPeerID, std::uint16_t listenPort, bool isPrivate,
                 std::optional<ActiveProxyConfig> proxyConfig, std::shared_ptr<PieceManager> pieceManager,
                 std::shared_ptr<DiskIOCoordinator> diskIO, std::shared_ptr<BandwidthThrottle> downloadThrottle,
                 std::shared_ptr<BandwidthThrottle> uploadThrottle, std::weak_ptr<PeerSessionDelegate> delegate,
                 std::shared_ptr<Clock> clock);
  ~PeerConnection() override;

  // Immutable; readable from any thread.
  [[nodiscard]] const std::string& id() const noexcept { return id_; }
  [[nodiscard]] const std::string& host() const noexcept { return host_; }
  [[nodiscard]] std::uint16_t port() const noexcept { return port_; }
  [[nodiscard]] bool isIncoming() const noexcept { return isIncoming_; }

  // Dials the peer (through the proxy when it routes peers) and returns at once;
  // the link runs in the background. `metadataSize` is the info dictionary's size
  // when known, advertised in our extended handshake. Only the first start counts.
  Task<void> startOutbound(std::optional<std::int64_t> metadataSize);
  // Runs a link the listener accepted; the remote's handshake was already read from
  // `transport`. Returns at once. Only the first start counts.
  Task<void> startInbound(std::shared_ptr<NWPeerTransport> transport, PeerHandshake remoteHandshake,
                          std::optional<std::int64_t> metadataSize);
  // Gives a magnet connection its piece manager once the metadata is resolved.
  Task<void> attachPieceManager(std::shared_ptr<PieceManager> pieceManager);

  Task<void> sendHave(PieceIndex pieceIndex);
  // Withdraws one of our requests (endgame: another peer delivered the block).
  Task<void> cancelBlockIfInFlight(BlockRequest block);
  // Re-evaluates interest and tops up requests.
  Task<void> triggerPipelineRefresh();
  // At most the first 30 peers, only on a public torrent to a remote that speaks ut_pex.
  Task<void> sendPEX(std::vector<DirectPeerEndpoint> peers);
  // Hands the delegate the byte counts still held back for batching.
  Task<void> reportPendingBytes();

  // Ends the link from the session's side. The delegate hears of it once, from the
  // end-of-link cleanup of the cancelled lifecycle.
  Task<void> disconnect();
  Task<PeerSnapshot> snapshot();
  // An outbound link whose TCP connect has not completed yet.
  Task<bool> isDialling();
  Task<bool> isCompleteSeeder();

  // For tests and diagnostics.
  Task<std::int64_t> inFlightRequestCount();
  Task<std::int64_t> currentPipelineTarget();

 private:
  using Messages = std::vector<PeerWireMessage>;

  static Task<void> runOutboundLifecycle(std::weak_ptr<PeerConnection> weak,
                                         std::shared_ptr<NWPeerTransport> transport,
                                         std::optional<std::int64_t> metadataSize);
  static Task<void> runProxiedOutboundLifecycle(std::weak_ptr<PeerConnection> weak, ActiveProxyConfig proxy,
                                                std::optional<std::int64_t> metadataSize);
  static Task<void> runInboundLifecycle(std::weak_ptr<PeerConnection> weak,
                                        std::shared_ptr<NWPeerTransport> transport, PeerHandshake remoteHandshake,
                                        std::optional<std::int64_t> metadataSize);
  static Task<void> runMaintenanceLoop(std::weak_ptr<PeerConnection> weak, std::shared_ptr<Clock> clock);
  static Task<void> runCleanup(std::weak_ptr<PeerConnection> weak);
  static Task<void> resumeWhenDiskHasRoom(std::weak_ptr<PeerConnection> weak,
                                          std::shared_ptr<DiskIOCoordinator> diskIO);
  static Task<void> verifyPiece(std::shared_ptr<DiskIOCoordinator> diskIO, std::shared_ptr<PieceManager> manager,
                                std::shared_ptr<PeerSessionDelegate> delegate, std::string peerID,
                                BlockIngestionResult ready);

  Task<void> completeOutboundHandshakeAndLoop(std::shared_ptr<NWPeerTransport> transport,
                                              std::optional<std::int64_t> metadataSize);
  Task<void> postHandshakeSetup(std::shared_ptr<NWPeerTransport> transport, const PeerHandshake& remoteHandshake,
                                std::optional<std::int64_t> metadataSize);
  Task<void> runFrameLoop(std::shared_ptr<NWPeerTransport> transport);
  void endLifecycle();

  Task<void> handleMessage(PeerWireMessage message, std::shared_ptr<NWPeerTransport> transport);
  Task<void> handleExtendedMessage(std::uint8_t extID, Bytes payload, std::shared_ptr<NWPeerTransport> transport);
  Task<void> serveRequest(PeerWireMessage::Request request, std::shared_ptr<NWPeerTransport> transport);
  // The blocks of one receive in their order; their bytes stay put until it returns.
  Task<void> receiveBlocks(std::vector<PieceManager::ReceivedBlock> blocks);
  Task<void> requestMetadataPieces(std::shared_ptr<NWPeerTransport> transport, std::int64_t totalSize,
                                   std::size_t limit);
  // `lead`: frames to send first, in the same send as whatever follows them.
  // `onlyWhenLow`: requests go with them only when the pipeline is down to its low-water
  // mark, as after a receive; a fuller one is topped up by the blocks still due.
  Task<void> updateInterestAndPipeline(Bytes lead = {}, bool onlyWhenLow = false);
  Task<void> refillPipeline(Bytes lead = {});
  // Asks the piece manager for blocks to top up the pipeline, records them as in
  // flight and returns their encoded requests (nothing when none are due).
  Task<Bytes> takeRequestBatch();
  // What to ask the piece manager for when the pipeline has room and the disk keeps up;
  // nothing otherwise (a full disk arranges a top-up once it drains).
  std::optional<PieceManager::RequestTopUp> requestTopUp();
  // Records the chosen blocks as in flight and returns their encoded requests.
  Bytes recordRequests(const std::vector<BlockRequest>& blocks);
  Task<void> applyPeerBitfield(std::vector<bool> flags, std::shared_ptr<PieceManager> manager);
  void sampleRatesAndAdaptPipeline();
  [[nodiscard]] bool pipelineIsLow() const;
  // Empties the outstanding requests and returns them, for release to the piece manager.
  BlockRequestSet takeInFlight();

  Task<void> performPeriodicMaintenance();
  Task<void> flushByteReportsIfNeeded(bool force);
  Task<void> releaseResources();
  Task<void> cleanupAndNotifyDisconnect();

  // Sends and swallows a failure: for optional control messages.
  static Task<void> sendIgnoringFailure(std::shared_ptr<NWPeerTransport> transport, Bytes bytes);
  // Sends a frame the handler must hand over, failing after the frame time-out.
  Task<void> sendWithinFrameTimeout(std::shared_ptr<NWPeerTransport> transport, Bytes bytes);
  static Task<void> sendReject(std::shared_ptr<NWPeerTransport> transport, PeerWireMessage::Request request);
  [[nodiscard]] std::int64_t pieceCountOf(const PieceManager& manager) const;

  // Fixed at construction.
  const std::string id_;
  const std::string host_;
  const std::uint16_t port_;
  const bool isIncoming_;
  const InfoHash infoHash_;
  const Bytes localPeerID_;
  const std::uint16_t listenPort_;
  const bool isPrivate_;
  const std::optional<ActiveProxyConfig> proxyConfig_;
  const std::shared_ptr<DiskIOCoordinator> diskIO_;
  const std::shared_ptr<BandwidthThrottle> downloadThrottle_;
  const std::shared_ptr<BandwidthThrottle> uploadThrottle_;
  const std::weak_ptr<PeerSessionDelegate> delegate_;
  const Executor executor_;
  const std::shared_ptr<Clock> clock_;
  // Set by create before the connection is shared; read when an outbound socket opens.
  std::shared_ptr<const InterfaceBinding> binding_;

  std::shared_ptr<PieceManager> pieceManager_;
  std::shared_ptr<NWPeerTransport> transport_;
  TaskHandle runTask_;
  TaskHandle keepAliveTask_;
  TaskHandle diskRoomTask_;  // waiting for the disk to drain before asking for more
  bool started_ = false;
  bool disconnectReported_ = false;

  Bytes remotePeerID_;
  std::string clientName_ = kConnectingName;
  std::vector<bool> peerHave_;
  std::int64_t peerHaveCount_ = 0;
  bool hasReportedAvailabilityToManager_ = false;
  bool peerReportedHaveAllBeforeMetadata_ = false;
  bool amChoking_ = true;
  bool amInterested_ = false;
  bool peerChoking_ = true;
  bool peerInterested_ = false;
  bool remoteSupportsExtensions_ = false;
  bool remoteSupportsFast_ = false;
  std::optional<std::uint8_t> remoteUTMetadataID_;
  std::optional<std::int64_t> remoteMetadataSize_;  // a valid size from the extended handshake
  std::optional<std::uint8_t> remoteUTPexID_;
  std::int64_t remoteMaxReqq_ = kDefaultRemoteMaxReqq;
  std::int64_t currentPipelineTarget_ = kInitialPipelineTarget;
  // Our outstanding requests to this peer, each with the time it was sent. Kept in
  // flat lists: they are no longer than the pipeline, are copied whole for each top-up
  // and searched for each block that arrives.
  class InFlightRequests {
   public:
    [[nodiscard]] bool empty() const noexcept { return blocks_.empty(); }
    [[nodiscard]] std::size_t size() const noexcept { return blocks_.size(); }
    [[nodiscard]] const std::vector<BlockRequest>& blocks() const noexcept { return blocks_; }
    [[nodiscard]] MonoTime sentAt(std::size_t i) const { return sentAt_[i]; }
    // Each block of `batch` as outstanding since `sentAt`, once. A top-up adds dozens of
    // blocks: the outstanding ones are walked once, not once per block added.
    void insertOrAssign(const std::vector<BlockRequest>& batch, MonoTime sentAt) {
      auto key = [&batch](std::size_t i) {
        const auto& b = batch[i];
        return std::tuple(b.pieceIndex.raw(), b.begin, b.length);
      };
      std::vector<std::size_t> order(batch.size());
      for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
      std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return key(a) < key(b); });
      std::vector<std::uint8_t> known(batch.size(), 0);
      for (std::size_t i = 1; i < order.size(); ++i) {
        if (key(order[i]) == key(order[i - 1])) known[order[i]] = 1;  // named twice in the batch
      }
      for (std::size_t i = 0; i < blocks_.size() && !batch.empty(); ++i) {
        const auto wanted = std::tuple(blocks_[i].pieceIndex.raw(), blocks_[i].begin, blocks_[i].length);
        auto it = std::lower_bound(order.begin(), order.end(), wanted,
                                   [&](std::size_t j, const auto& k) { return key(j) < k; });
        if (it == order.end() || key(*it) != wanted) continue;
        sentAt_[i] = sentAt;
        known[*it] = 1;
      }
      for (std::size_t i = 0; i < batch.size(); ++i) {
        if (known[i]) continue;
        blocks_.push_back(batch[i]);
        sentAt_.push_back(sentAt);
      }
    }
    // True when the block was outstanding.
    bool erase(const BlockRequest& block) {
      auto it = std::find(blocks_.begin(), blocks_.end(), block);
      if (it == blocks_.end()) return false;
      const auto i = static_cast<std::size_t>(it - blocks_.begin());
      blocks_[i] = blocks_.back();
      sentAt_[i] = sentAt_.back();
      blocks_.pop_back();
      sentAt_.pop_back();
      return true;
    }
    void clear() noexcept {
      blocks_.clear();
      sentAt_.clear();
    }

   private:
    std::vector<BlockRequest> blocks_;
    std::vector<MonoTime> sentAt_;
  };
  InFlightRequests inFlight_;
  MonoTime lastKeepAliveAt_;
  std::int64_t totalDownloaded_ = 0;
  std::int64_t totalUploaded_ = 0;
  std::int64_t recentDownBytes_ = 0;
  std::int64_t recentUpBytes_ = 0;
  std::int64_t pendingReportedDownBytes_ = 0;
  std::int64_t pendingReportedUpBytes_ = 0;
  MonoTime lastByteReportAt_;
  MonoTime lastRateSampleAt_;
  double ewmaDownRate_ = 0;
  double ewmaUpRate_ = 0;
};

}  // namespace zarn
