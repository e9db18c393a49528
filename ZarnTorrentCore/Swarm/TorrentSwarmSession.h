#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <asio/steady_timer.hpp>

#include "ZarnKit/Foundation/Dates.h"
#include "ZarnKit/Foundation/Encoding.h"
#include "ZarnKit/Logging/ZarnAppLogger.h"
#include "ZarnKit/Runtime/Actor.h"
#include "ZarnKit/Runtime/Async.h"
#include "ZarnKit/Runtime/Clock.h"
#include "ZarnTorrentCore/Metadata/DirectPeerEndpoint.h"
#include "ZarnTorrentCore/Metadata/InfoHash.h"
#include "ZarnTorrentCore/Metadata/TorrentMetainfo.h"
#include "ZarnTorrentCore/Model/ActiveProxyConfig.h"
#include "ZarnTorrentCore/Model/TorrentOperationReports.h"
#include "ZarnTorrentCore/Model/TorrentSettings.h"
#include "ZarnTorrentCore/Model/TorrentSnapshot.h"
#include "ZarnTorrentCore/Network/DHTClient.h"
#include "ZarnTorrentCore/Network/LocalPeerDiscovery.h"
#include "ZarnTorrentCore/Network/WebSeedClient.h"
#include "ZarnTorrentCore/Storage/DiskIOCoordinator.h"
#include "ZarnTorrentCore/Storage/LocalMediaStreamServer.h"
#include "ZarnTorrentCore/Storage/PieceManager.h"
#include "ZarnTorrentCore/Storage/TorrentPersistenceStore.h"
#include "ZarnTorrentCore/Swarm/MetadataExchange.h"
#include "ZarnTorrentCore/Swarm/TrackerAnnouncer.h"
#include "ZarnTorrentCore/Wire/BandwidthThrottle.h"
#include "ZarnTorrentCore/Wire/IncomingPeerListener.h"
#include "ZarnTorrentCore/Wire/NWPeerTransport.h"
#include "ZarnTorrentCore/Wire/PeerBlocklist.h"
#include "ZarnTorrentCore/Wire/PeerConnection.h"
#include "ZarnTorrentCore/Wire/PeerHandshake.h"

namespace zarn {

// The engine's hooks; the session awaits each one.
struct TorrentSessionCallbacks {
  using SessionHook = std::function<Task<void>(std::string id, std::string displayName)>;
  using MetadataHook = std::function<Task<void>(std::string infoHashHex, Bytes torrentFile)>;

  SessionHook onCompleted;
  MetadataHook onMetadataResolved;
  SessionHook onSeedingRatioReached;
  // A piece was verified and written; called on the session's strand, so it must
  // return at once.
  std::function<void()> onPieceVerified;
  // A failure stopped the torrent in its error state (its disk, refused metadata): the
  // state is worth saving at once. Called on the session's strand; returns at once.
  std::function<void()> onStoppedByFailure;
  // A magnet's metadata came: why its files may not go where they would (another
  // torrent's files are there), or none. Asked before anything is read or written.
  std::function<Task<std::optional<std::string>>(std::string infoHashHex, std::vector<std::filesystem::path> paths)>
      storageConflict;
};

// The swarm of one torrent: its trackers, known and connected peers, counters and
// status. Every operation runs on the session's strand and may interleave with
// others at each co_await.
class TorrentSwarmSession : public Actor,
                            public PeerSessionDelegate,
                            public std::enable_shared_from_this<TorrentSwarmSession> {
 public:
  static constexpr std::size_t maxKnownPeers = 800;
  // Links to one host, inbound and outbound together: one host cannot take a torrent's slots.
  static constexpr std::size_t maxLinksPerHost = 10;
  // A link that has moved no payload either way for this long gives its slot to a
  // newcomer when the slots are full.
  static constexpr Duration idlePeerReplacement = std::chrono::seconds(60);
  // Slots inbound links leave free while the torrent still dials peers.
  static constexpr std::int64_t outboundReserve(std::int64_t maxPeers) { return maxPeers / 4; }
  static constexpr int hashFailureBanThreshold = 3;
  static constexpr Duration peerCooldown = std::chrono::seconds(18);
  static constexpr std::int64_t historyLength = TorrentSnapshot::historySamples;
  static constexpr std::int64_t pieceMapCells = 240;

  // The construction arguments, in their documented order.
  struct Arguments {
    std::string id;
    InfoHash infoHash;
    std::string displayName;
    std::shared_ptr<const TorrentMetainfo> metainfo;
    std::vector<std::vector<std::string>> initialTrackers;
    std::vector<std::string> dynamicBoosterTrackers;
    std::vector<std::string> webSeeds;
    std::vector<DirectPeerEndpoint> initialDirectPeers;
    std::filesystem::path saveDirectory;
    TorrentCategory category = TorrentCategory::general;
    TorrentStatus initialStatus = TorrentStatus::queued;
    std::optional<Bytes> initialBitfield;
    std::map<std::int64_t, FilePriority> filePriorities;
    bool isSequential = false;
    std::int64_t totalDownloadedBytes = 0;
    std::int64_t totalUploadedBytes = 0;
    Date addedAt{};
    std::optional<Date> completedAt;
    // Why a torrent restored in the error state stopped.
    std::optional<std::string> lastError;
    std::optional<std::int64_t> initialDownloadLimitBytesPerSec;
    std::optional<std::int64_t> initialUploadLimitBytesPerSec;
    Bytes localPeerID;
    std::uint16_t listenPort = 0;
    TorrentSettings settings;
    std::optional<ActiveProxyConfig> activeProxy;
    std::shared_ptr<DiskIOCoordinator> diskIO;
    std::shared_ptr<PeerBlocklist> blocklist;
    std::shared_ptr<BandwidthThrottle> downloadThrottle;
    std::shared_ptr<BandwidthThrottle> uploadThrottle;
    std::shared_ptr<DHTClient> dhtClient;
    std::shared_ptr<LocalPeerDiscovery> lsdService;
    // The interface peer and UDP tracker sockets are bound to (none when absent).
    std::shared_ptr<const InterfaceBinding> interfaceBinding;
    // UDP trackers' host names (the program's shared lookup when none).
    std::shared_ptr<HostNameLookup> hostNameLookup;
    std::shared_ptr<ZarnAppLogger> logger;
    TorrentSessionCallbacks callbacks;
    // When set, taken instead of `callbacks`: an engine of thousands of torrents hands each
    // the same hooks rather than a copy apiece.
    std::shared_ptr<const TorrentSessionCallbacks> sharedCallbacks;
    // Drives the swarm loop, cool-downs, announce schedules and the UDP tracker waits.
    std::shared_ptr<Clock> clock = systemClock();
    // Real-time limit of each HTTP(S) tracker announce; tests shorten it.
    double httpTrackerTimeoutSeconds = 15;
    // Moved with this session's change count (and once at its making): one read tells the
    // owner of many sessions whether any of them changed.
    std::shared_ptr<std::atomic<std::uint64_t>> sharedChangeCount;
  };

  // Starts nothing: no task, connection, announce or log line.
  static std::shared_ptr<TorrentSwarmSession> create(Executor executor, Arguments arguments);

  // Four public UDP trackers used when a public torrent lists none.
  static const std::vector<std::string>& boosterPublicTrackers();
  // 120 s doubling per failure, 1800 s from the fifth on.
  static double trackerRetryBackoffSeconds(std::int64_t consecutiveFailures);
  static std::int64_t computeHealthScore(TorrentStatus status, std::int64_t connectedPeers,
                                         std::int64_t connectedSeeds, std::int64_t trackerSeeds,
                                         double availabilityCopies, double downSpeed, std::int64_t webSeedsCount);
  // Share ratio over max(downloaded, size), at least 1 byte.
  static double shareRatio(std::int64_t uploaded, std::int64_t downloaded, std::optional<std::int64_t> totalLength);

  [[nodiscard]] const std::string& id() const noexcept { return id_; }
  [[nodiscard]] const InfoHash& infoHash() const noexcept { return infoHash_; }

  Task<void> start();
  // The machine's network changed: the peers the link names are dialled again at once,
  // whatever cool-down a dial that failed before the change left them in.
  Task<void> redialNamedPeers();
  // The status start() would now leave it in; none while file work defers the start.
  Task<std::optional<TorrentStatus>> statusOnStart();
  Task<void> pause(bool sendStoppedAnnounce);
  // The engine's bound interface is missing: the torrent stops without a stopped
  // announce (nothing may leave by another way) and shows paused, but is saved as it
  // will resume, so a restart before the interface is back keeps it waiting. A start,
  // pause, queueing or stop ends the hold.
  Task<void> holdForInterface();
  Task<void> markQueued(bool sendStoppedAnnounce);
  // A restored seed the queue limits keep from starting: shown paused in one step and
  // with no line, as it never ran; one started meanwhile pauses as pause() would.
  Task<void> holdBackRestoredSeed();
  Task<void> stopAndCleanup(bool deleteData);

  // Closes every connection to the host and forgets its addresses; returns how many were open.
  Task<std::int64_t> disconnectPeers(std::string matchingHost);

  // User commands: recheck and reannounce, storage move, per-torrent options, file
  // priorities and the tracker list. None throws except moveStorage.
  Task<RecheckReport> forceRecheck();
  Task<TrackerReannounceReport> forceReannounce();
  // Never replaces anything at the destination: when one of the torrent's files is
  // already there it refuses before moving any, and the torrent resumes as it was.
  Task<StorageMoveReport> moveStorage(std::filesystem::path destination);
  Task<void> setSequentialMode(bool enabled);
  Task<void> setCategory(TorrentCategory category);
  // None, zero or a negative value is unlimited.
  Task<void> setSpeedLimits(std::optional<std::int64_t> downloadBytesPerSec,
                            std::optional<std::int64_t> uploadBytesPerSec);
  // The name and the .torrent bytes; none without metadata.
  Task<std::optional<std::pair<std::string, Bytes>>> serializedTorrentData();
  Task<void> setFilePriority(std::int64_t fileIndex, FilePriority priority);
  Task<void> setAllFilePriorities(FilePriority priority);
  Task<void> addTracker(std::string url);
  Task<bool> removeTracker(std::string url);
  // Public boosters, each in a new tier; none on a private torrent. Returns how many were added.
  Task<std::int64_t> addTrackers(std::vector<std::string> urls);

  Task<void> injectDiscoveredPeers(std::vector<DirectPeerEndpoint> peers);
  // A link the listener accepted for this torrent; the transport is closed when refused.
  Task<void> acceptIncomingPeer(AcceptedIncomingPeer peer);

  // Configuration pushed by the engine, streaming reads for the media server.
  // A proxy that really changes on an active torrent closes every link and dials
  // again, and restarts a running web-seed worker, so new traffic takes the new way.
  Task<void> updateSettings(TorrentSettings settings, std::uint16_t listenPort,
                            std::optional<ActiveProxyConfig> activeProxy);
  Task<void> updateActiveProxy(std::optional<ActiveProxyConfig> proxy);
  // None without metadata or for an index that names no file.
  Task<std::optional<StreamFileMetadata>> streamMetadata(std::int64_t fileIndex);
  // At most `length` bytes of the file from `offset`; a missing first piece makes
  // the torrent sequential and pulls that part of the file to the front, then the
  // read waits for the pieces. None when there is nothing to return; disk errors throw.
  Task<std::optional<Bytes>> readStreamBytes(std::int64_t fileIndex, std::int64_t offset, std::int64_t length);

  // Where its files are (or would be under `saveDirectory`); none without metadata.
  Task<std::vector<std::filesystem::path>> filePaths(std::optional<std::filesystem::path> saveDirectory = {});
  // Where the files it holds verified data in are; none without metadata.
  Task<std::vector<std::filesystem::path>> filesWithVerifiedData();
  // Files that would overlap another torrent's: held in the error state with this
  // text, and no start runs, until called again without one.
  Task<void> holdForStorageConflict(std::optional<std::string> reason);
  // Stops the torrent, which shows this error until it is started or rechecked.
  Task<void> showStoppedError(std::string text);

  Task<TorrentStatus> currentStatus();
  Task<TorrentSnapshot> snapshot(std::int64_t queuePosition);
  Task<PersistedTorrentRecord> persistedRecord();

  // Moves with every operation, loop pass and tracker answer that may change what
  // snapshot() or currentStatus() shows; reading them does not move it. Any thread.
  [[nodiscard]] std::uint64_t changeCount() const noexcept { return changeCount_.load(std::memory_order_acquire); }
  // A snapshot found nothing that moves on its own (links, speeds, a web seed, a
  // download, a recheck, a file operation) and the change count has not moved since:
  // what it showed, and the saved record, still hold. Any thread.
  [[nodiscard]] bool isStill() const noexcept {
    return stillAt_.load(std::memory_order_acquire) == changeCount_.load(std::memory_order_acquire);
  }

  // Reports of the peer connections.
  Task<void> peerDidCompletePiece(std::string peerID, PieceIndex pieceIndex, std::int64_t pieceSize) override;
  Task<void> peerDidFailPieceHash(PieceIndex pieceIndex, std::vector<std::string> contributorHosts) override;
  // Our disk failed: the torrent stops in its error state with the disk error's text.
  Task<void> peerDidFailToWritePiece(PieceIndex pieceIndex, std::string errorDescription,
                                     std::string fileName) override;
  Task<void> peerDidReceiveEndgameBlock(std::string senderPeerID, BlockRequest block) override;
  Task<void> peerDidUploadBytes(std::string peerID, std::int64_t bytes) override;
  Task<void> peerDidDownloadBytes(std::string peerID, std::int64_t bytes) override;
  Task<void> peerDidReceivePEX(std::string peerID, std::vector<DirectPeerEndpoint> peers) override;
  Task<void> peerDidDisconnect(std::string peerID) override;
  // Metadata of a magnet link: which pieces to ask a peer for, a received piece, and
  // our own metadata served to others (see MetadataExchange).
  Task<std::vector<std::int64_t>> peerDidOfferMetadata(std::string peerID, std::int64_t totalSize) override;
  Task<void> peerDidDeliverMetadataPiece(std::string peerID, std::int64_t piece, std::int64_t totalSize,
                                         Bytes data) override;
  Task<std::optional<std::pair<std::int64_t, Bytes>>> peerRequestedMetadataSlice(std::int64_t piece) override;
  // The torrent's magnet link from its name, trackers, web seeds and the peers the link
  // named. Call on the session's strand.
  std::string resolvedMagnetURI();

  // What the session's owner last read of it, with the change count before that read.
  // Kept here for the owner, on the owner's strand alone (the session never touches it),
  // so that an owner of thousands of sessions keeps no table of them.
  struct OwnerReading {
    std::uint64_t changeCount = ~std::uint64_t{0};  // never a count: nothing read yet
    bool shown = false;
    std::optional<TorrentStatus> status;
    bool recordKept = false;
  };
  [[nodiscard]] OwnerReading& ownerReading() noexcept { return ownerReading_; }
  // A source that delivered nothing for this long gives way to the next peer that offers.
  static constexpr Duration metadataSourceStall = MetadataExchange::sourceStall;

 private:
  friend struct TorrentSwarmSessionProbe;  // tests reach the private steps through it
  friend struct TorrentSwarmSessionMagnetProbe;
  friend struct TorrentSwarmSessionControlProbe;
  friend struct TorrentSwarmSessionSwarmProbe;
  friend struct TorrentSwarmSessionStreamingProbe;
  struct Private {};

  // Every operation on the strand counts as a change, as it begins and as it ends; the
  // plain reads go through Actor::onStrand and count nothing.
  template <typename F>
  auto onStrand(F&& body) {
    using Result = std::invoke_result_t<std::decay_t<F>&>;
    return Actor::onStrand([self = shared_from_this(), body = std::forward<F>(body)]() mutable -> Result {
      struct Ending {
        TorrentSwarmSession& session;
        ~Ending() { session.noteChange(); }
      } ending{*self};
      self->noteChange();
      co_return co_await body();
    });
  }
  void noteChange() noexcept {
    changeCount_.fetch_add(1, std::memory_order_acq_rel);
    if (shared_->sharedChangeCount) shared_->sharedChangeCount->fetch_add(1, std::memory_order_acq_rel);
  }
  // Links, speeds, a web seed, a download, a recheck or a file operation: what a
  // snapshot shows may move without an operation.
  [[nodiscard]] bool inMotion() const;

 public:
  TorrentSwarmSession(Private, Executor executor, Arguments arguments);

 private:

  Task<void> runSwarmLoop();
  // While the torrent moves nothing, its loop need not pass every second: the moment of
  // its next due work (an announce, a lookup, a dial after a cool-down), none while
  // something moves. At most quietPassLimit ahead, on a whole second of the clock, so
  // the quiet loops of many torrents wake together.
  [[nodiscard]] std::optional<MonoTime> quietUntil(MonoTime now) const;
  // Sleeps until `until` or until wakeSwarmLoop().
  Task<void> sleepQuietly(MonoTime until);
  // Whatever may give a quiet loop work (a link, peers to dial, a changed schedule or
  // setting) calls this; it does nothing while the loop runs its passes.
  void wakeSwarmLoop();
  // The active proxy forbids UDP outside it (no DHT lookups or LSD announces then).
  [[nodiscard]] bool directUDPBlocked() const;
  [[nodiscard]] bool looksUpDHT() const;
  [[nodiscard]] bool announcesLSD() const;
  Task<void> startOnStrand();
  Task<void> pauseOnStrand(bool sendStoppedAnnounce);
  // Ends the swarm loop and the web-seed task.
  void cancelBackgroundTasks();
  // Closes every link, wakes every piece waiter and zeroes the speeds.
  Task<void> dropPeersAndWaiters();
  Task<void> intakePeers(std::vector<DirectPeerEndpoint> peers);
  Task<void> sendPeerExchange();
  std::shared_ptr<PeerConnection> makeConnection(std::string id, std::string host, std::uint16_t port,
                                                 bool isIncoming, std::optional<ActiveProxyConfig> proxy);
  [[nodiscard]] std::optional<std::int64_t> metadataSize() const;
  void sendHaveToOthers(const std::string& peerID, PieceIndex pieceIndex);
  // Closes every connection to the host; returns how many there were.
  Task<std::int64_t> disconnectHost(const std::string& host);
  Task<std::pair<std::vector<PeerSnapshot>, std::int64_t>> collectPeerSnapshotsAndSeedCount();
  [[nodiscard]] std::string buildMagnetURI() const;
  Task<void> adoptMetadata(Bytes rawInfo);
  // Metadata that matches the info hash but is refused (unsafe names, say): the torrent
  // stops in its error state with the reason, so it is not fetched again and again.
  void refuseMetadata(const std::string& reason);
  // Closes every link without waiting for them: the caller may be one of them.
  void dropPeersWithoutWaiting();
  // Ends the links of peers the metadata exchange dropped.
  void dropMetadataPeers(const std::set<std::string>& peerIDs, const std::string& reason);
  Task<void> announceTrackers(std::vector<std::int64_t> indices, TrackerAnnounceEvent event);
  Task<void> dialAvailablePeers();
  // Puts the link's peers back among the known ones, free of any cool-down.
  void reviveNamedPeers();
  // Closes a link of ours (on the strand) without a cool-down for its peer.
  Task<void> closeOwnLink(std::string key);
  // Keys of known peers the dialer may take now, in the known-peer table's order.
  Task<std::vector<std::string>> selectDialCandidates();
  // Admission limits for an inbound link from `host`; false when there is no room.
  Task<bool> makeRoomForInbound(const std::string& host);
  // Closes the link idle longest among those `eligible` and idle for idlePeerReplacement.
  Task<bool> dropIdlePeer(std::function<bool(const PeerConnection&)> eligible);
  void notePeerActivity(const std::string& peerID);
  Task<void> disconnectAllPeers();
  Task<void> checkDownloadCompletion();
  // No piece ever writes a zero-length file: made (with its folders) wherever the
  // storage is set up. A failure is logged; the download goes on.
  Task<void> createEmptyFiles();
  void checkSeedingRatioLimit();
  Task<void> finishSeedingAtRatio(double ratio);
  void sampleThroughput(MonoTime now);
  static void appendSample(std::vector<double>& history, double sample);
  void startStoppedAnnounce(std::int64_t left);
  // What every announce of ours says, save the tracker's URL.
  [[nodiscard]] TrackerAnnounceRequest announceRequest(std::int64_t left, TrackerAnnounceEvent event,
                                                       std::int64_t numWant) const;
  Task<std::int64_t> bytesLeft();
  std::uint16_t announcePort() const { return listenPort_ != 0 ? listenPort_ : settings_.listenPort; }
  [[nodiscard]] bool isPrivate() const { return metainfo_ && metainfo_->isPrivate; }
  void log(ZarnLogLevel level, std::string_view category, const std::string& message) const;

  // What every session of one engine holds alike: its services, hooks, peer id and
  // tracker clients. Sessions made with the same ones share one record of them, so a
  // queue of thousands holds one pointer apiece rather than a dozen.
  struct Shared {
    Bytes localPeerID;
    std::shared_ptr<Clock> clock;
    std::shared_ptr<DiskIOCoordinator> diskIO;
    std::shared_ptr<PeerBlocklist> blocklist;
    std::shared_ptr<BandwidthThrottle> downloadThrottle;
    std::shared_ptr<BandwidthThrottle> uploadThrottle;
    std::shared_ptr<DHTClient> dhtClient;
    std::shared_ptr<LocalPeerDiscovery> lsdService;
    std::shared_ptr<const InterfaceBinding> interfaceBinding;
    std::shared_ptr<HostNameLookup> hostNameLookup;
    double httpTrackerTimeoutSeconds = 15;
    std::shared_ptr<ZarnAppLogger> logger;
    std::shared_ptr<const TorrentSessionCallbacks> callbacks;
    std::shared_ptr<std::atomic<std::uint64_t>> sharedChangeCount;
    TrackerAnnouncer trackerAnnouncer;

    // The same services, hooks and peer id (the tracker clients follow from them).
    [[nodiscard]] bool sameAs(const Shared& other) const;
  };
  // The record for these arguments: the last one made when it matches, else a new one.
  static std::shared_ptr<const Shared> sharedPart(Arguments& arguments);

  const std::string id_;
  const InfoHash infoHash_;
  std::uint16_t listenPort_ = 0;
  const std::shared_ptr<const Shared> shared_;
  std::optional<std::int64_t> downloadLimitBytesPerSec_;
  std::optional<std::int64_t> uploadLimitBytesPerSec_;
  // This torrent's own limits under the engine's (in `running_`), made for its first link
  // or web seed: a queue's idle torrents hold none.
  void makeThrottlesIfNeeded();
  // What the session reads of the engine's settings, not the whole record: a queue of
  // thousands kept a copy of it apiece.
  struct ReadSettings {
    std::int64_t maxPeersPerTorrent = 0;
    std::optional<double> stopSeedingAtRatio;
    std::uint16_t listenPort = 0;
    bool autoBoostPublicTrackers = false;
    bool enableWebSeed = false;
    bool enablePEX = false;
    bool enableDHT = false;
    bool enableLSD = false;

    ReadSettings() = default;
    explicit ReadSettings(const TorrentSettings& s)
        : maxPeersPerTorrent(s.maxPeersPerTorrent),
          stopSeedingAtRatio(s.stopSeedingAtRatio),
          listenPort(s.listenPort),
          autoBoostPublicTrackers(s.autoBoostPublicTrackers),
          enableWebSeed(s.enableWebSeed),
          enablePEX(s.enablePEX),
          enableDHT(s.enableDHT),
          enableLSD(s.enableLSD) {}
    friend bool operator==(const ReadSettings&, const ReadSettings&) = default;
  };
  ReadSettings settings_;
  // Held by pointer: most queues have none, and a config is large.
  std::shared_ptr<const ActiveProxyConfig> activeProxy_;
  [[nodiscard]] std::optional<ActiveProxyConfig> activeProxy() const {
    return activeProxy_ ? std::optional<ActiveProxyConfig>(*activeProxy_) : std::nullopt;
  }
  std::shared_ptr<const std::filesystem::path> saveDirectory_;  // shared with the torrents of the same folder
  std::string displayName_;
  TorrentCategory category_;
  TorrentStatus status_;
  std::shared_ptr<const TorrentMetainfo> metainfo_;
  std::shared_ptr<PieceManager> pieceManager_;
  std::vector<TrackerState> trackers_;
  // What few torrents of a large queue hold at any one time: made when first set, so the
  // others carry one pointer. Reads before then see an empty one.
  struct Rare {
    // The file priorities as last set; before the metadata came, applied when it does.
    std::map<std::int64_t, FilePriority> pendingFilePriorities;
    // The stored verified pieces of a torrent restored without its metadata, written into
    // its record until a piece map holds them again (a recheck finds them once it is back).
    std::optional<Bytes> unplacedBitfield;
    // Files that would overlap another torrent's: why it is held.
    std::optional<std::string> storageConflict;
    std::optional<double> recheckProgress;
    // What a start, pause, queueing or stop asked for while a file operation ran.
    std::optional<TorrentStatus> requestedDuringFileWork;
    // The status a recheck or move found, while it runs: what a save keeps meanwhile,
    // so a stop during one never saves the torrent as checking's or moving's pause.
    std::optional<TorrentStatus> statusBeforeFileWork;
    // While held for the bound interface: the status it resumes in, which a save keeps.
    std::optional<TorrentStatus> resumesAs;
    // The peers the magnet link names: dialled afresh on every start.
    std::vector<DirectPeerEndpoint> magnetPeers;
    std::vector<std::string> webSeeds;
    // Why it stopped in its error state.
    std::optional<std::string> lastError;
  };
  std::unique_ptr<Rare> rare_;
  Rare& rare();
  [[nodiscard]] const Rare& rareSoFar() const;
  // Empties one of its parts without making it.
  template <typename Part>
  void clearRare(std::optional<Part> Rare::*part) {
    if (rare_) ((*rare_).*part).reset();
  }
  // What only a torrent that has had links holds: made at its first link, dial or
  // cool-down, so the idle torrents of a large queue carry one pointer.
  struct Links {
    std::map<std::string, std::shared_ptr<PeerConnection>> active;  // by connection id
    std::map<std::string, MonoTime> cooldownUntil;
    std::map<std::string, MonoTime> lastActiveAt;  // by connection id: creation or last payload either way
    // Links we closed ourselves whose end report may still come, by id: a redial can
    // open a new link under the same id before the old one has reported.
    std::map<std::string, std::weak_ptr<PeerConnection>> closing;
    // Hosts of newcomers whose slot is made by closing an idle link: counted as linked
    // while that close is awaited, so a second newcomer cannot take the same slot.
    std::multiset<std::string> admittingInbound;
  };
  std::unique_ptr<Links> links_;
  Links& links();
  // The link tables to read: empty ones before the first link, without making them.
  [[nodiscard]] const Links& linksSoFar() const;
  [[nodiscard]] const std::map<std::string, std::shared_ptr<PeerConnection>>& activePeers() const {
    return linksSoFar().active;
  }
  std::int64_t totalDownloadedBytes_ = 0;
  std::int64_t totalUploadedBytes_ = 0;
  MonoTime lastSampleTime_;
  const Date addedAt_;
  std::optional<Date> completedAt_;
  static constexpr Duration quietPassLimit = std::chrono::seconds(60);
  static constexpr Duration dhtLookupInterval = std::chrono::seconds(40);
  static constexpr Duration lsdAnnounceInterval = std::chrono::seconds(60);
  std::atomic<std::uint64_t> changeCount_{0};
  // The change count a snapshot found the session still at; never a count otherwise.
  static constexpr std::uint64_t neverStill = ~std::uint64_t{0};
  std::atomic<std::uint64_t> stillAt_{neverStill};
  std::atomic<std::uint64_t> reads_{0};  // snapshots and status reads, for the tests
  std::atomic<std::uint64_t> recordReads_{0};  // persisted records taken, for the tests
  // What only a torrent that has run holds: its swarm loop and web-seed worker, the peers
  // it knows, its throttles and speed history, when its DHT lookup, local announce and
  // peer exchange last went out, its streaming reads' last refresh, and the file
  // operations waiting their turn. Made at the first need, so the idle torrents of a large
  // queue carry one pointer.
  struct Running {
    TaskHandle loopTask;
    TaskHandle webSeedTask;
    // Wakes the loop from a quiet wait; made at the first such wait.
    std::shared_ptr<asio::steady_timer> quietWake;
    bool loopQuiet = false;
    std::uint64_t loopPasses = 0;  // passes of the swarm loop, for the tests
    std::map<std::string, DirectPeerEndpoint> knownPeers;
    // This torrent's own limits under the engine's, made for its first link or web seed.
    std::shared_ptr<BandwidthThrottle> downloadThrottle;
    std::shared_ptr<BandwidthThrottle> uploadThrottle;
    // Bytes moved since the last sample, and the speeds sampled.
    std::int64_t windowDownBytes = 0;
    std::int64_t windowUpBytes = 0;
    double currentDownSpeed = 0;
    double currentUpSpeed = 0;
    // The last historyLength speed samples, oldest first; empty while they are all zeros.
    std::vector<double> downloadHistory;
    std::vector<double> uploadHistory;
    std::optional<MonoTime> dhtLastQueriedAt;
    std::optional<MonoTime> pexLastSentAt;
    std::optional<MonoTime> lsdLastSentAt;
    std::optional<MonoTime> lastStreamPipelineRefreshAt;
    PieceIndex lastStreamRefreshPiece{-1};
    std::vector<std::shared_ptr<asio::steady_timer>> fileWorkWaiters;
  };
  std::unique_ptr<Running> running_;
  OwnerReading ownerReading_;
  Running& running();
  // What it holds so far: an empty one before it is made, without making it.
  [[nodiscard]] const Running& runningSoFar() const;
  bool isSequential_ = false;
  bool isFinishingSeedingRatio_ = false;
  // A magnet found complete on disk while it was not running reports its completion
  // when it first seeds.
  bool completionReportPending_ = false;
  // A recheck or move runs (what it found and what was asked meanwhile are in `rare_`).
  bool fileWorkRunning_ = false;
  // Metadata exchange
  // Made at the first offer: a torrent with its metadata, most of a large queue, never needs it.
  std::unique_ptr<MetadataExchange> metadataExchange_;
  MetadataExchange& metadataExchange();

  // Recheck, storage move and options: one file operation (recheck or move) at a time.
  Task<std::shared_ptr<void>> beginFileWork();
  void endFileWork();
  // Back to the activity a file operation found: start() when it was active, else that status.
  Task<void> resumeAfterFileWork(TorrentStatus previous);
  // Whether a file operation that found `previous` starts the torrent when it ends.
  [[nodiscard]] bool resumesAfterFileWork(TorrentStatus previous) const;
  [[nodiscard]] TorrentStatus statusToSave() const;
  Task<void> reconcileStatusAfterFilePriorityChange();

  // Web seeds, streaming reads, settings and proxy.
  static constexpr std::int64_t streamLookaheadPieces = 10;
  static constexpr std::int64_t streamRefreshPieceDistance = 3;
  static constexpr Duration streamRefreshSpacing = std::chrono::milliseconds(400);
  static constexpr const char* webSeedPeerID = "webseed";
  void startWebSeedWorkerIfNeeded();
  Task<void> creditWebSeedPiece(PieceIndex pieceIndex, std::int64_t pieceSize);
  Task<void> applyActiveProxy(std::optional<ActiveProxyConfig> proxy);
  // Each web-seed request's time limit.
  static constexpr double webSeedTimeoutSeconds = 20;
};

}  // namespace zarn
