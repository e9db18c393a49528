#include "ZarnTorrentCore/Swarm/TorrentSwarmSession.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <system_error>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio/experimental/concurrent_channel.hpp>

#include "ZarnKit/Foundation/Crypto.h"
#include "ZarnKit/Foundation/Encoding.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Runtime/BlockingPool.h"
#include "ZarnTorrentCore/Metadata/MagnetURI.h"
#include "ZarnTorrentCore/Storage/PieceStorageIO.h"

namespace zarn {

namespace {

// Announce intervals beyond a week are taken as a week when scheduling.
constexpr std::int64_t kMaxAnnounceInterval = 7 * 24 * 3600;

bool hasPrefix(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool isUDPURL(std::string_view url) { return hasPrefix(asciiLowercased(url), "udp://"); }

std::optional<std::int64_t> positiveLimit(std::optional<std::int64_t> limit) {
  if (limit && *limit >= 1) return limit;
  return std::nullopt;
}

Duration seconds(double s) { return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s)); }

std::string errorText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error";
  }
}

using OutcomeChannel = asio::experimental::concurrent_channel<void(asio::error_code, TrackerAnnounceOutcome)>;

struct PendingAnnounce {
  std::int64_t index = 0;
  std::string trackerID;
  TrackerAnnounceRequest request;
};

// One announce, outside the session; its outcome goes back through the channel.
Task<void> announceOne(HTTPTrackerClient http, UDPTrackerClient udp, std::optional<ActiveProxyConfig> proxy,
                       PendingAnnounce pending, double udpTimeoutSeconds, std::shared_ptr<OutcomeChannel> channel) {
  TrackerAnnounceOutcome outcome;
  outcome.index = pending.index;
  outcome.trackerID = pending.trackerID;
  try {
    if (isUDPURL(pending.request.trackerURL)) {
      outcome.result = co_await udp.announce(pending.request, udpTimeoutSeconds);
    } else {
      outcome.result = co_await http.announce(pending.request, proxy);
    }
  } catch (...) {
    outcome.result = std::current_exception();
  }
  channel->try_send(asio::error_code{}, std::move(outcome));
}

Task<void> ignoreErrors(Task<void> task) {
  try {
    co_await std::move(task);
  } catch (...) {
  }
}

Task<void> sendStopped(HTTPTrackerClient http, UDPTrackerClient udp, std::optional<ActiveProxyConfig> proxy,
                       TrackerAnnounceRequest request) {
  if (isUDPURL(request.trackerURL)) {
    co_await udp.announce(std::move(request), 1.2);
  } else {
    co_await http.announce(std::move(request), std::move(proxy));
  }
}

Task<void> sendAllStopped(HTTPTrackerClient http, UDPTrackerClient udp, std::optional<ActiveProxyConfig> proxy,
                          std::vector<TrackerAnnounceRequest> requests) {
  std::vector<Task<void>> tasks;
  for (auto& request : requests) tasks.push_back(ignoreErrors(sendStopped(http, udp, proxy, std::move(request))));
  co_await whenAll(std::move(tasks));
}

}  // namespace

// MARK: - Records

std::optional<Bytes> MetadataAssembler::insert(std::int64_t piece, std::int64_t size, Bytes data) {
  if (isAcceptableTotalSize(size) && totalSize == 0) {
    totalSize = size;
    totalPieces = (size + pieceSize - 1) / pieceSize;
  }
  const auto expected = expectedPieceLength(piece);
  if (!expected || static_cast<std::int64_t>(data.size()) != *expected) return std::nullopt;
  pieces[piece] = std::move(data);
  if (static_cast<std::int64_t>(pieces.size()) != totalPieces) return std::nullopt;
  Bytes all;
  all.reserve(static_cast<std::size_t>(totalSize));
  for (const auto& [index, bytes] : pieces) all.insert(all.end(), bytes.begin(), bytes.end());
  return all;
}

std::optional<std::int64_t> MetadataAssembler::expectedPieceLength(std::int64_t piece) const {
  if (piece < 0 || piece >= totalPieces) return std::nullopt;
  return std::min(pieceSize, totalSize - piece * pieceSize);
}

std::vector<std::int64_t> MetadataAssembler::missingPieces() const {
  std::vector<std::int64_t> missing;
  for (std::int64_t i = 0; i < totalPieces; ++i) {
    if (!pieces.contains(i)) missing.push_back(i);
  }
  return missing;
}

// MARK: - Construction

const std::vector<std::string>& TorrentSwarmSession::boosterPublicTrackers() {
  static const std::vector<std::string> list = {
      "udp://tracker.opentrackr.org:1337/announce",
      "udp://open.stealth.si:80/announce",
      "udp://tracker.torrent.eu.org:451/announce",
      "udp://exodus.desync.com:6969/announce",
  };
  return list;
}

std::shared_ptr<TorrentSwarmSession> TorrentSwarmSession::create(Executor executor, Arguments arguments) {
  return std::make_shared<TorrentSwarmSession>(Private{}, std::move(executor), std::move(arguments));
}

TorrentSwarmSession::TorrentSwarmSession(Private, Executor executor, Arguments a)
    : Actor(executor),
      id_(std::move(a.id)),
      infoHash_(a.infoHash),
      localPeerID_(std::move(a.localPeerID)),
      clock_(a.clock ? std::move(a.clock) : systemClock()),
      diskIO_(std::move(a.diskIO)),
      blocklist_(std::move(a.blocklist)),
      downloadThrottle_(std::move(a.downloadThrottle)),
      uploadThrottle_(std::move(a.uploadThrottle)),
      downloadLimitBytesPerSec_(positiveLimit(a.initialDownloadLimitBytesPerSec)),
      uploadLimitBytesPerSec_(positiveLimit(a.initialUploadLimitBytesPerSec)),
      dhtClient_(std::move(a.dhtClient)),
      lsdService_(std::move(a.lsdService)),
      httpTracker_(a.httpTrackerTimeoutSeconds > 0 ? a.httpTrackerTimeoutSeconds : 15),
      udpTracker_(clock_),
      logger_(std::move(a.logger)),
      callbacks_(std::move(a.callbacks)),
      listenPort_(a.listenPort),
      settings_(std::move(a.settings)),
      activeProxy_(std::move(a.activeProxy)),
      saveDirectory_(std::move(a.saveDirectory)),
      category_(a.category),
      displayName_(a.metainfo ? a.metainfo->name : std::move(a.displayName)),
      status_(a.initialStatus),
      isSequential_(a.isSequential),
      metainfo_(std::move(a.metainfo)),
      pendingFilePriorities_(a.filePriorities),
      webSeeds_(std::move(a.webSeeds)),
      totalDownloadedBytes_(a.totalDownloadedBytes),
      totalUploadedBytes_(a.totalUploadedBytes),
      lastSampleTime_(clock_->now()),
      downloadHistory_(historyLength, 0.0),
      uploadHistory_(historyLength, 0.0),
      addedAt_(a.addedAt),
      completedAt_(a.completedAt) {
  sessionDownloadThrottle_ =
      std::make_shared<BandwidthThrottle>(executor, downloadLimitBytesPerSec_, downloadThrottle_, clock_);
  sessionUploadThrottle_ = std::make_shared<BandwidthThrottle>(executor, uploadLimitBytesPerSec_, uploadThrottle_, clock_);
  if (metainfo_) {
    pieceManager_ = PieceManager::create(executor, metainfo_, saveDirectory_, diskIO_, a.initialBitfield,
                                         a.filePriorities, isSequential_, clock_);
  }

  std::set<std::string> taken;
  for (std::size_t t = 0; t < a.initialTrackers.size(); ++t) {
    for (const auto& url : a.initialTrackers[t]) {
      if (!taken.insert(url).second) continue;
      TrackerState state;
      state.id = std::to_string(t) + ":" + url;
      state.url = url;
      state.tier = static_cast<std::int64_t>(t);
      trackers_.push_back(std::move(state));
    }
  }
  if (trackers_.empty() && !isPrivate() && settings_.autoBoostPublicTrackers) {
    const auto& boosters = a.dynamicBoosterTrackers.empty() ? boosterPublicTrackers() : a.dynamicBoosterTrackers;
    for (std::size_t i = 0; i < boosters.size(); ++i) {
      if (!taken.insert(boosters[i]).second) continue;
      TrackerState state;
      state.id = "boost:" + std::to_string(i) + ":" + boosters[i];
      state.url = boosters[i];
      state.tier = static_cast<std::int64_t>(i);
      trackers_.push_back(std::move(state));
    }
  }
  for (auto& peer : a.initialDirectPeers) knownPeers_[peer.displayAddress()] = std::move(peer);
}

void TorrentSwarmSession::log(ZarnLogLevel level, std::string_view category, const std::string& message) const {
  if (logger_) logger_->log(level, category, message);
}

std::optional<Date> TorrentSwarmSession::displayDate(std::optional<MonoTime> t) const {
  if (!t) return std::nullopt;
  const auto offset = std::chrono::duration_cast<Date::duration>(*t - clock_->now());
  return clock_->wallNow() + offset;
}

// MARK: - Start, loop, pause

Task<void> TorrentSwarmSession::start() {
  return onStrand([self = shared_from_this()]() -> Task<void> {
    // A recheck or move owns the files now: it starts the torrent when it ends.
    if (self->fileWorkRunning_) {
      self->requestedDuringFileWork_ = TorrentStatus::downloading;
      co_return;
    }
    co_await self->startOnStrand();
  });
}

Task<void> TorrentSwarmSession::startOnStrand() {
  lastError_.reset();
  isFinishingSeedingRatio_ = false;
  if (!pieceManager_) {
    status_ = TorrentStatus::fetchingMetadata;
  } else {
    const bool complete = co_await pieceManager_->isDownloadComplete();
    status_ = complete ? TorrentStatus::seeding : TorrentStatus::downloading;
  }
  coordinatorTask_.cancel();
  auto loop = [](std::weak_ptr<TorrentSwarmSession> weak) -> Task<void> {
    if (auto session = weak.lock()) co_await session->runSwarmLoop();
  };
  coordinatorTask_ = spawnTask(strand(), loop(weak_from_this()));
  if (status_ == TorrentStatus::downloading && settings_.enableWebSeed) startWebSeedWorkerIfNeeded();
  auto hex = infoHash_.hexString();
  log(ZarnLogLevel::info, "swarm", "Started torrent '" + displayName_ + "' (" + hex.substr(0, 8) + "\u2026)");
}

Task<void> TorrentSwarmSession::runSwarmLoop() {
  auto state = co_await asio::this_coro::cancellation_state;
  co_await dialAvailablePeers();
  {
    std::vector<std::int64_t> all;
    for (std::size_t i = 0; i < trackers_.size(); ++i) all.push_back(static_cast<std::int64_t>(i));
    co_await announceTrackers(std::move(all), TrackerAnnounceEvent::started);
  }
  for (;;) {
    if (state.cancelled() != asio::cancellation_type::none || !isActive(status_)) co_return;
    const auto now = clock_->now();
    sampleThroughput(now);

    std::vector<std::int64_t> due;
    for (std::size_t i = 0; i < trackers_.size(); ++i) {
      if (trackers_[i].nextAnnounceAt && *trackers_[i].nextAnnounceAt <= now) due.push_back(static_cast<std::int64_t>(i));
    }
    if (!due.empty()) co_await announceTrackers(std::move(due), TrackerAnnounceEvent::none);

    if (!isPrivate()) {
      const bool strictUDP = activeProxy_ && activeProxy_->strictNoDirectUDP();
      if (!strictUDP) {
        if (settings_.enableDHT && dhtClient_ &&
            (!dhtLastQueriedAt_ || now - *dhtLastQueriedAt_ >= std::chrono::seconds(40))) {
          dhtLastQueriedAt_ = now;
          auto lookup = [](std::shared_ptr<DHTClient> dht, InfoHash hash, std::uint16_t port,
                           std::weak_ptr<TorrentSwarmSession> weak) -> Task<void> {
            auto peers = co_await dht->findPeers(hash, 2, port);
            if (peers.empty()) co_return;
            if (auto session = weak.lock()) co_await session->injectDiscoveredPeers(std::move(peers));
          };
          spawnTask(strand().get_inner_executor(), lookup(dhtClient_, infoHash_, announcePort(), weak_from_this()));
        }
        if (settings_.enableLSD && lsdService_ && listenPort_ != 0 &&
            (!lsdLastSentAt_ || now - *lsdLastSentAt_ >= std::chrono::seconds(60))) {
          lsdLastSentAt_ = now;
          co_await lsdService_->announce(infoHash_, listenPort_);
        }
      }
      if (settings_.enablePEX && activePeers_.size() >= 2 &&
          (!pexLastSentAt_ || now - *pexLastSentAt_ >= std::chrono::seconds(40))) {
        pexLastSentAt_ = now;
        co_await sendPeerExchange();
      }
    }
    co_await dialAvailablePeers();
    try {
      co_await clock_->sleepFor(std::chrono::seconds(1));
    } catch (...) {
    }
  }
}

Task<void> TorrentSwarmSession::pause(bool sendStoppedAnnounce) {
  return onStrand([self = shared_from_this(), sendStoppedAnnounce]() -> Task<void> {
    if (self->fileWorkRunning_) self->requestedDuringFileWork_ = TorrentStatus::paused;
    co_await self->pauseOnStrand(sendStoppedAnnounce);
  });
}

Task<void> TorrentSwarmSession::pauseOnStrand(bool sendStoppedAnnounce) {
  const auto previous = status_;
  status_ = TorrentStatus::paused;
  cancelBackgroundTasks();
  // The stopped announce reports what is really still missing, read before anything
  // else can change the piece state.
  std::optional<std::int64_t> left;
  if (isActive(previous) && sendStoppedAnnounce) left = co_await bytesLeft();
  co_await dropPeersAndWaiters();
  if (left) startStoppedAnnounce(*left);
  log(ZarnLogLevel::info, "swarm", "Paused torrent '" + displayName_ + "'");
}

void TorrentSwarmSession::cancelBackgroundTasks() {
  coordinatorTask_.cancel();
  coordinatorTask_ = {};
  webSeedTask_.cancel();
  webSeedTask_ = {};
}

Task<void> TorrentSwarmSession::dropPeersAndWaiters() {
  co_await disconnectAllPeers();
  if (pieceManager_) co_await pieceManager_->cancelAllWaiters();
  currentDownSpeed_ = 0;
  currentUpSpeed_ = 0;
}

void TorrentSwarmSession::startStoppedAnnounce(std::int64_t left) {
  const bool strictUDP = activeProxy_ && activeProxy_->strictNoDirectUDP();
  std::vector<TrackerAnnounceRequest> requests;
  for (const auto& tracker : trackers_) {
    if (tracker.status != TrackerStatus::working) continue;
    if (strictUDP && isUDPURL(tracker.url)) continue;
    TrackerAnnounceRequest request;
    request.trackerURL = tracker.url;
    request.infoHash = infoHash_;
    request.peerID = localPeerID_;
    request.listenPort = announcePort();
    request.uploaded = totalUploadedBytes_;
    request.downloaded = totalDownloadedBytes_;
    request.left = left;
    request.event = TrackerAnnounceEvent::stopped;
    request.numWant = 0;
    requests.push_back(std::move(request));
  }
  if (requests.empty()) return;
  spawnTask(strand().get_inner_executor(),
            sendAllStopped(HTTPTrackerClient(1.2), udpTracker_, activeProxy_, std::move(requests)));
}

Task<void> TorrentSwarmSession::markQueued(bool sendStoppedAnnounce) {
  return onStrand([self = shared_from_this(), sendStoppedAnnounce]() -> Task<void> {
    if (self->fileWorkRunning_) self->requestedDuringFileWork_ = TorrentStatus::queued;
    co_await self->pauseOnStrand(sendStoppedAnnounce);
    self->status_ = TorrentStatus::queued;
  });
}

Task<void> TorrentSwarmSession::stopAndCleanup(bool deleteData) {
  return onStrand([self = shared_from_this(), deleteData]() -> Task<void> {
    if (self->fileWorkRunning_) self->requestedDuringFileWork_ = TorrentStatus::paused;
    co_await self->pauseOnStrand(true);
    if (self->diskIO_) {
      co_await self->diskIO_->releaseResources(self->infoHash_.hexString(), self->saveDirectory_.string());
    }
    if (deleteData && self->pieceManager_) co_await self->pieceManager_->removeDataFromDisk();
  });
}

// MARK: - Trackers

double TorrentSwarmSession::trackerRetryBackoffSeconds(std::int64_t consecutiveFailures) {
  const auto n = std::max<std::int64_t>(consecutiveFailures, 1);
  if (n >= 5) return 1800;
  return std::min(1800.0, 120.0 * std::pow(2.0, static_cast<double>(n - 1)));
}

Task<std::int64_t> TorrentSwarmSession::bytesLeft() {
  if (!pieceManager_) co_return 1;
  auto stats = co_await pieceManager_->progressStats(0);
  co_return std::max<std::int64_t>(0, stats.wantedBytes - stats.verifiedBytes);
}

Task<void> TorrentSwarmSession::announceTrackers(std::vector<std::int64_t> indices, TrackerAnnounceEvent event) {
  if (indices.empty()) co_return;
  const auto left = co_await bytesLeft();
  const auto proxy = activeProxy_;
  std::vector<PendingAnnounce> pending;
  for (auto index : indices) {
    if (index < 0 || index >= static_cast<std::int64_t>(trackers_.size())) continue;
    auto& tracker = trackers_[static_cast<std::size_t>(index)];
    const auto url = asciiLowercased(tracker.url);
    const bool udp = hasPrefix(url, "udp://");
    if (udp && proxy && proxy->strictNoDirectUDP()) {
      tracker.status = TrackerStatus::disabled;
      tracker.lastMessage = "Blocked by Proxy Leak Shield";
      continue;
    }
    if (!udp && !hasPrefix(url, "http://") && !hasPrefix(url, "https://")) {
      tracker.status = TrackerStatus::disabled;
      tracker.lastMessage = "Unsupported scheme";
      continue;
    }
    tracker.status = TrackerStatus::updating;
    PendingAnnounce p;
    p.index = index;
    p.trackerID = tracker.id;
    p.request.trackerURL = tracker.url;
    p.request.infoHash = infoHash_;
    p.request.peerID = localPeerID_;
    p.request.listenPort = announcePort();
    p.request.uploaded = totalUploadedBytes_;
    p.request.downloaded = totalDownloadedBytes_;
    p.request.left = left;
    p.request.event = event;
    p.request.numWant = 100;
    pending.push_back(std::move(p));
  }
  if (pending.empty()) co_return;

  auto channel = std::make_shared<OutcomeChannel>(strand().get_inner_executor(), pending.size());
  const auto count = pending.size();
  for (auto& p : pending) {
    spawnTask(strand().get_inner_executor(),
              announceOne(httpTracker_, udpTracker_, proxy, std::move(p), 5, channel));
  }
  for (std::size_t received = 0; received < count; ++received) {
    auto outcome = co_await channel->async_receive(asio::use_awaitable_t<Executor>{});
    co_await asio::post(strand(), asio::use_awaitable_t<Executor>{});
    auto it = std::find_if(trackers_.begin(), trackers_.end(),
                           [&](const TrackerState& t) { return t.id == outcome.trackerID; });
    if (it == trackers_.end()) continue;  // removed while the announce was out
    auto& tracker = *it;
    const auto now = clock_->now();
    tracker.lastAnnounceAt = clock_->wallNow();
    if (auto* error = std::get_if<std::exception_ptr>(&outcome.result)) {
      tracker.status = TrackerStatus::error;
      tracker.consecutiveFailures += 1;
      tracker.lastMessage = errorText(*error);
      tracker.nextAnnounceAt = now + seconds(trackerRetryBackoffSeconds(tracker.consecutiveFailures));
      continue;
    }
    auto& response = std::get<TrackerAnnounceResponse>(outcome.result);
    tracker.status = TrackerStatus::working;
    tracker.consecutiveFailures = 0;
    tracker.seeders = response.seeders;
    tracker.leechers = response.leechers;
    tracker.peersDiscovered = static_cast<std::int64_t>(response.peers.size());
    tracker.interval = response.interval;
    tracker.lastMessage = response.warningMessage ? *response.warningMessage
                                                  : "OK (" + std::to_string(response.peers.size()) + " peers)";
    // A tracker's interval is its own word: bounded before it becomes a time point,
    // so an absurd one cannot wrap round into the past and make us announce every tick.
    tracker.nextAnnounceAt = now + std::chrono::seconds(std::min<std::int64_t>(response.interval, kMaxAnnounceInterval));
    if (!response.peers.empty()) co_await intakePeers(std::move(response.peers));
  }
}

// MARK: - Peers

Task<void> TorrentSwarmSession::injectDiscoveredPeers(std::vector<DirectPeerEndpoint> peers) {
  return onStrand([self = shared_from_this(), peers = std::move(peers)]() mutable -> Task<void> {
    co_await self->intakePeers(std::move(peers));
  });
}

// A tracker may list hundreds of thousands of peers: only new addresses up to the cap
// are taken as candidates, and the blocklist is asked about them in one call, so the
// cost follows the cap, not the length of the list.
Task<void> TorrentSwarmSession::intakePeers(std::vector<DirectPeerEndpoint> peers) {
  std::size_t next = 0;
  while (next < peers.size() && knownPeers_.size() < maxKnownPeers) {
    const auto room = maxKnownPeers - knownPeers_.size();
    std::vector<std::pair<std::string, std::size_t>> batch;  // key, index in peers
    std::set<std::string> inBatch;
    std::vector<std::string> hosts;
    for (; next < peers.size() && batch.size() < room; ++next) {
      const auto& peer = peers[next];
      if (peer.port == 0) continue;
      auto key = peer.displayAddress();
      if (knownPeers_.contains(key) || !inBatch.insert(key).second) continue;
      hosts.push_back(peer.host);
      batch.emplace_back(std::move(key), next);
    }
    if (batch.empty()) break;
    std::vector<bool> blocked(batch.size(), false);
    if (blocklist_) blocked = co_await blocklist_->areBlocked(std::move(hosts));
    for (std::size_t i = 0; i < batch.size() && knownPeers_.size() < maxKnownPeers; ++i) {
      if (!blocked[i]) knownPeers_[batch[i].first] = std::move(peers[batch[i].second]);
    }
  }
  if (isActive(status_)) co_await dialAvailablePeers();
}

Task<std::vector<std::string>> TorrentSwarmSession::selectDialCandidates() {
  std::vector<std::string> chosen;
  if (status_ != TorrentStatus::fetchingMetadata && status_ != TorrentStatus::downloading) co_return chosen;
  const auto budget = settings_.maxPeersPerTorrent - static_cast<std::int64_t>(activePeers_.size());
  if (budget < 1) co_return chosen;
  const auto now = clock_->now();
  const auto candidates = knownPeers_;
  std::map<std::string, std::size_t> linksPerHost;
  for (const auto& [key, connection] : activePeers_) ++linksPerHost[connection->host()];
  for (const auto& [key, endpoint] : candidates) {
    if (static_cast<std::int64_t>(chosen.size()) >= budget) break;
    if (activePeers_.contains(key)) continue;
    if (auto it = peerCooldownUntil_.find(key); it != peerCooldownUntil_.end() && now < it->second) continue;
    if (linksPerHost[endpoint.host] >= maxLinksPerHost) continue;
    if (blocklist_ && co_await blocklist_->isBlocked(endpoint.host)) continue;
    ++linksPerHost[endpoint.host];
    chosen.push_back(key);
  }
  co_return chosen;
}

std::optional<std::int64_t> TorrentSwarmSession::metadataSize() const {
  if (!metainfo_) return std::nullopt;
  return static_cast<std::int64_t>(metainfo_->rawInfoData.size());
}

std::shared_ptr<PeerConnection> TorrentSwarmSession::makeConnection(std::string id, std::string host,
                                                                     std::uint16_t port, bool isIncoming,
                                                                     std::optional<ActiveProxyConfig> proxy) {
  std::weak_ptr<PeerSessionDelegate> delegate = std::static_pointer_cast<PeerSessionDelegate>(shared_from_this());
  return PeerConnection::create(strand().get_inner_executor(), std::move(id), std::move(host), port, isIncoming,
                                infoHash_, localPeerID_, listenPort_, isPrivate(), std::move(proxy), pieceManager_,
                                diskIO_, sessionDownloadThrottle_, sessionUploadThrottle_, std::move(delegate), clock_);
}

Task<void> TorrentSwarmSession::dialAvailablePeers() {
  auto keys = co_await selectDialCandidates();
  for (const auto& key : keys) {
    auto it = knownPeers_.find(key);
    // Another dial may have taken the peer while the blocklist answered.
    if (it == knownPeers_.end() || activePeers_.contains(key)) continue;
    if (status_ != TorrentStatus::fetchingMetadata && status_ != TorrentStatus::downloading) co_return;
    auto connection = makeConnection(key, it->second.host, it->second.port, false, activeProxy_);
    activePeers_[key] = connection;
    peerLastActiveAt_[key] = clock_->now();
    spawnTask(strand().get_inner_executor(), connection->startOutbound(metadataSize()));
  }
}

Task<void> TorrentSwarmSession::acceptIncomingPeer(AcceptedIncomingPeer peer) {
  return onStrand([self = shared_from_this(), peer = std::move(peer)]() mutable -> Task<void> {
    const std::string host = peer.host;
    const std::uint16_t port = peer.port;
    auto& transport = peer.transport;
    if (!isActive(self->status_)) {
      transport->close();
      co_return;
    }
    const bool blocked = self->blocklist_ ? co_await self->blocklist_->isBlocked(host) : false;
    // The waits for the blocklist and for a link making room let a pause or stop run first.
    const bool admitted = !blocked && isActive(self->status_) && co_await self->makeRoomForInbound(host);
    if (!admitted || !isActive(self->status_)) {
      transport->close();
      co_return;
    }
    auto id = "in:" + host + ":" + std::to_string(port) + ":" + makeUUID().substr(0, 6);
    auto connection = self->makeConnection(id, host, port, true, std::nullopt);
    self->activePeers_[id] = connection;
    self->peerLastActiveAt_[id] = self->clock_->now();
    co_await connection->startInbound(std::move(transport), std::move(peer.handshake), self->metadataSize());
  });
}

// One host holds at most maxLinksPerHost links, and while the torrent still dials,
// inbound links leave outboundReserve slots to it: links that only keep alive,
// however many, cannot shut out the peers we find. Past a limit a link that has
// moved nothing for idlePeerReplacement makes room (the newcomer's host's own first).
Task<bool> TorrentSwarmSession::makeRoomForInbound(const std::string& host) {
  const auto maxPeers = settings_.maxPeersPerTorrent;
  std::size_t fromHost = 0;
  std::int64_t inbound = 0;
  for (const auto& [key, connection] : activePeers_) {
    if (connection->host() == host) ++fromHost;
    if (connection->isIncoming()) ++inbound;
  }
  if (fromHost >= maxLinksPerHost) {
    std::function<bool(const PeerConnection&)> sameHost = [host](const PeerConnection& c) { return c.host() == host; };
    co_return co_await dropIdlePeer(std::move(sameHost));
  }
  const bool dialling = status_ == TorrentStatus::fetchingMetadata || status_ == TorrentStatus::downloading;
  const auto inboundLimit = maxPeers - (dialling ? outboundReserve(maxPeers) : 0);
  if (inbound < inboundLimit && static_cast<std::int64_t>(activePeers_.size()) < maxPeers) co_return true;
  const bool inboundFull = inbound >= inboundLimit;
  std::function<bool(const PeerConnection&)> replaceable = [inboundFull](const PeerConnection& c) {
    return !inboundFull || c.isIncoming();
  };
  co_return co_await dropIdlePeer(std::move(replaceable));
}

Task<bool> TorrentSwarmSession::dropIdlePeer(std::function<bool(const PeerConnection&)> eligible) {
  std::erase_if(peerLastActiveAt_, [this](const auto& entry) { return !activePeers_.contains(entry.first); });
  const auto idleSince = clock_->now() - idlePeerReplacement;
  std::optional<std::pair<MonoTime, std::string>> oldest;
  for (const auto& [key, connection] : activePeers_) {
    auto active = peerLastActiveAt_.find(key);
    if (active == peerLastActiveAt_.end() || active->second > idleSince || !eligible(*connection)) continue;
    if (!oldest || active->second < oldest->first) oldest.emplace(active->second, key);
  }
  if (!oldest) co_return false;
  auto connection = activePeers_.at(oldest->second);
  activePeers_.erase(oldest->second);
  peerLastActiveAt_.erase(oldest->second);
  // Its end-of-link report must not drop a newer link dialled under the same key.
  closingPeers_[oldest->second] = connection;
  log(ZarnLogLevel::info, "swarm",
      "Replacing idle peer " + connection->host() + ":" + std::to_string(connection->port()));
  co_await connection->disconnect();
  co_return true;
}

Task<void> TorrentSwarmSession::disconnectAllPeers() {
  auto peers = std::exchange(activePeers_, {});
  if (peers.empty()) co_return;
  std::erase_if(closingPeers_, [](const auto& entry) { return entry.second.expired(); });
  for (const auto& [key, connection] : peers) closingPeers_[key] = connection;
  std::vector<Task<void>> tasks;
  for (auto& [key, connection] : peers) tasks.push_back(connection->disconnect());
  co_await whenAll(std::move(tasks));
}

Task<std::int64_t> TorrentSwarmSession::disconnectHost(const std::string& host) {
  std::vector<std::string> keys;
  for (const auto& [key, connection] : activePeers_) {
    if (connection->host() == host) keys.push_back(key);
  }
  for (const auto& key : keys) {
    auto it = activePeers_.find(key);
    if (it == activePeers_.end()) continue;  // left while an earlier one closed
    auto connection = it->second;
    activePeers_.erase(it);
    co_await connection->disconnect();
  }
  co_return static_cast<std::int64_t>(keys.size());
}

Task<std::int64_t> TorrentSwarmSession::disconnectPeers(std::string matchingHost) {
  return onStrand([self = shared_from_this(), host = std::move(matchingHost)]() -> Task<std::int64_t> {
    auto count = co_await self->disconnectHost(host);
    std::erase_if(self->knownPeers_, [&](const auto& entry) { return entry.second.host == host; });
    co_return count;
  });
}

// Lists only peers we are connected to, by the address they listen on (so
// outbound links only: an inbound peer's port is not its listening port), and
// never the recipient itself.
Task<void> TorrentSwarmSession::sendPeerExchange() {
  const auto connections = activePeers_;
  std::vector<std::pair<std::string, DirectPeerEndpoint>> connected;
  for (const auto& [key, connection] : connections) {
    if (auto it = knownPeers_.find(key); it != knownPeers_.end()) connected.emplace_back(key, it->second);
  }
  for (const auto& [key, connection] : connections) {
    std::vector<DirectPeerEndpoint> sample;
    for (const auto& [otherKey, endpoint] : connected) {
      if (sample.size() >= PeerConnection::kMaxPEXPeers) break;
      if (otherKey != key && endpoint.host != connection->host()) sample.push_back(endpoint);
    }
    if (sample.empty()) continue;
    co_await connection->sendPEX(std::move(sample));
  }
}

Task<void> TorrentSwarmSession::sendHaveToOthers(const std::string& peerID, std::int64_t pieceIndex) {
  const auto connections = activePeers_;
  for (const auto& [key, connection] : connections) {
    if (key != peerID) co_await connection->sendHave(pieceIndex);
  }
}

Task<void> TorrentSwarmSession::peerDidReceiveEndgameBlock(std::string senderPeerID, BlockRequest block) {
  return onStrand([self = shared_from_this(), sender = std::move(senderPeerID), block]() -> Task<void> {
    const auto connections = self->activePeers_;
    for (const auto& [key, connection] : connections) {
      if (key != sender) co_await connection->cancelBlockIfInFlight(block);
    }
  });
}

Task<std::pair<std::vector<PeerSnapshot>, std::int64_t>> TorrentSwarmSession::collectPeerSnapshotsAndSeedCount() {
  std::pair<std::vector<PeerSnapshot>, std::int64_t> result;
  if (activePeers_.empty()) co_return result;
  std::vector<Task<PeerSnapshot>> tasks;
  for (auto& [key, connection] : activePeers_) tasks.push_back(connection->snapshot());
  result.first = co_await whenAll(std::move(tasks));
  for (const auto& peer : result.first) {
    if (peer.progress >= 1.0) ++result.second;
  }
  co_return result;
}

// MARK: - Metadata exchange

Task<std::vector<std::int64_t>> TorrentSwarmSession::peerDidOfferMetadata(std::string peerID, std::int64_t totalSize) {
  return onStrand([self = shared_from_this(), peerID = std::move(peerID), totalSize]() -> Task<std::vector<std::int64_t>> {
    auto& s = *self;
    std::vector<std::int64_t> none;
    if (s.metainfo_ || s.metadataDroppedPeers_.contains(peerID)) co_return none;
    auto& assembler = s.metadataAssembler_;
    if (s.metadataSingleSource_) {
      const auto now = s.clock_->now();
      if (s.metadataSource_ && *s.metadataSource_ != peerID) {
        const bool sourceGone = !s.activePeers_.contains(*s.metadataSource_);
        if (!sourceGone && now - s.metadataSourceProgressAt_ < metadataSourceStall) co_return none;
        s.resetMetadataAssembly();  // the source left or stalled: the next one starts over
      }
      if (!s.metadataSource_) {
        if (!MetadataAssembler::isAcceptableTotalSize(totalSize)) co_return none;
        s.metadataSource_ = peerID;
        s.metadataSourceProgressAt_ = now;
      }
    }
    if (MetadataAssembler::isAcceptableTotalSize(totalSize) && assembler.totalSize == 0) {
      assembler.totalSize = totalSize;
      assembler.totalPieces = (totalSize + MetadataAssembler::pieceSize - 1) / MetadataAssembler::pieceSize;
      s.metadataSizer_ = peerID;
    }
    co_return assembler.missingPieces();
  });
}

Task<void> TorrentSwarmSession::peerDidDeliverMetadataPiece(std::string peerID, std::int64_t piece, std::int64_t totalSize,
                                                            Bytes data) {
  return onStrand([self = shared_from_this(), peerID = std::move(peerID), piece, totalSize,
                   data = std::move(data)]() mutable -> Task<void> {
    auto& s = *self;
    if (s.metainfo_ || s.metadataDroppedPeers_.contains(peerID)) co_return;
    if (s.metadataSingleSource_ && s.metadataSource_ != peerID) co_return;
    auto& assembler = s.metadataAssembler_;
    const bool wasSized = assembler.totalSize != 0;
    if (!wasSized && !MetadataAssembler::isAcceptableTotalSize(totalSize)) co_return;
    // The size this piece is judged by: the accepted one, or this message's own.
    MetadataAssembler sizing;
    sizing.totalSize = wasSized ? assembler.totalSize : totalSize;
    sizing.totalPieces = (sizing.totalSize + MetadataAssembler::pieceSize - 1) / MetadataAssembler::pieceSize;
    const auto expected = sizing.expectedPieceLength(piece);
    if (!expected) co_return;  // outside the announced range
    const auto acceptedSize = sizing.totalSize;
    if (static_cast<std::int64_t>(data.size()) != *expected) {
      // A sender that agrees with the accepted size contradicts itself. One that
      // disagrees contradicts the peer the size came from, and either may lie: start
      // over with one peer supplying everything.
      if (totalSize == acceptedSize || s.metadataSizer_ == peerID) {
        s.dropMetadataPeers({peerID}, "a metadata piece of the wrong length");
      } else {
        s.resetMetadataAssembly();
        s.metadataSingleSource_ = true;
      }
      co_return;
    }
    auto assembled = assembler.insert(piece, totalSize, std::move(data));
    if (!wasSized) s.metadataSizer_ = peerID;
    s.metadataPieceSenders_[piece] = peerID;
    if (s.metadataSingleSource_) s.metadataSourceProgressAt_ = s.clock_->now();
    if (!assembled) co_return;

    if (sha1(*assembled) != s.infoHash_.bytes()) {
      std::set<std::string> senders;
      for (const auto& [index, sender] : s.metadataPieceSenders_) senders.insert(sender);
      if (s.metadataSizer_) senders.insert(*s.metadataSizer_);
      s.resetMetadataAssembly();
      s.log(ZarnLogLevel::warn, "metadata",
            "BEP 9 metadata hash mismatch for " + s.infoHash_.hexString().substr(0, 8) + "\u2026; retrying");
      // One sender is surely the culprit; with several, the next round takes every
      // piece from one peer so that a failure names it.
      if (senders.size() == 1) {
        s.dropMetadataPeers(senders, "metadata that does not match the info hash");
      } else {
        s.metadataSingleSource_ = true;
      }
      co_return;
    }
    co_await s.adoptMetadata(std::move(*assembled));
  });
}

Task<std::optional<std::pair<std::int64_t, Bytes>>> TorrentSwarmSession::peerRequestedMetadataSlice(std::int64_t piece) {
  return onStrand([self = shared_from_this(), piece]() -> Task<std::optional<std::pair<std::int64_t, Bytes>>> {
    std::optional<std::pair<std::int64_t, Bytes>> slice;
    if (piece < 0 || !self->metainfo_) co_return slice;
    const auto& info = self->metainfo_->rawInfoData;
    const auto size = static_cast<std::int64_t>(info.size());
    // Compared by division first: a remote's piece number times 16 KiB may overflow.
    if (piece > size / MetadataAssembler::pieceSize) co_return slice;
    const auto begin = piece * MetadataAssembler::pieceSize;
    if (begin >= size) co_return slice;
    const auto end = std::min(size, begin + MetadataAssembler::pieceSize);
    slice.emplace(size, Bytes(info.begin() + begin, info.begin() + end));
    co_return slice;
  });
}

void TorrentSwarmSession::resetMetadataAssembly() {
  metadataAssembler_ = {};
  metadataPieceSenders_.clear();
  metadataSizer_.reset();
  metadataSource_.reset();
}

void TorrentSwarmSession::dropMetadataPeers(const std::set<std::string>& peerIDs, const std::string& reason) {
  for (const auto& peerID : peerIDs) {
    metadataDroppedPeers_.insert(peerID);
    knownPeers_.erase(peerID);
    if (auto it = activePeers_.find(peerID); it != activePeers_.end()) {
      auto connection = it->second;
      activePeers_.erase(it);
      // Not awaited: the connection may be waiting for this very call.
      spawnTask(strand().get_inner_executor(), connection->disconnect());
    }
    log(ZarnLogLevel::warn, "metadata", "Dropped peer " + peerID + " after " + reason);
  }
}

Task<void> TorrentSwarmSession::adoptMetadata(Bytes rawInfo) {
  std::shared_ptr<const TorrentMetainfo> parsed;
  try {
    std::vector<std::vector<std::string>> tiers;
    for (const auto& tracker : trackers_) tiers.push_back({tracker.url});
    parsed = std::make_shared<const TorrentMetainfo>(TorrentMetainfo::parseInfoDictionary(rawInfo, tiers, webSeeds_));
  } catch (const std::exception& e) {
    // The bytes match the info hash, so no peer is to blame.
    resetMetadataAssembly();
    log(ZarnLogLevel::warn, "metadata", std::string("Failed to parse assembled Magnet metadata: ") + e.what());
    co_return;
  }
  // Set before the first wait: a second completing delivery or offer now finds metadata.
  metainfo_ = parsed;
  displayName_ = parsed->name;
  cachedMagnetURI_.reset();

  auto findExisting = [storage = PieceStorageIO(saveDirectory_), parsed] {
    for (const auto& file : parsed->files) {
      std::filesystem::path location;
      try {
        location = storage.resolvedURL(file);
      } catch (const std::exception&) {
        continue;  // an unsafe path is no existing data
      }
      std::error_code error;
      if (std::filesystem::exists(location, error)) return true;
    }
    return false;
  };
  const bool hasExistingFiles = co_await runBlocking(std::move(findExisting));
  // A storage move must not swap the folder under the recheck: the manager is made
  // once no move runs, on the folder the session has then.
  std::shared_ptr<void> fileWork;
  if (hasExistingFiles) fileWork = co_await beginFileWork();
  auto manager = PieceManager::create(strand().get_inner_executor(), parsed, saveDirectory_, diskIO_, std::nullopt,
                                      pendingFilePriorities_, isSequential_, clock_);
  if (hasExistingFiles) {
    log(ZarnLogLevel::info, "verify",
        "Detected existing files on disk for Magnet '" + displayName_ + "' \u2014 verifying pieces before downloading");
    co_await manager->forceRecheck();
  }
  pieceManager_ = manager;
  fileWork.reset();

  const bool complete = co_await manager->isDownloadComplete();
  // A pause or failure that ran during the waits keeps its status.
  if (complete) {
    if (!completedAt_) completedAt_ = clock_->wallNow();
    if (isActive(status_)) {
      status_ = TorrentStatus::seeding;
      log(ZarnLogLevel::info, "swarm",
          "Magnet '" + displayName_ + "' verified 100% on disk \u2014 transitioning directly to Seeding");
    }
  } else if (status_ == TorrentStatus::fetchingMetadata) {
    status_ = TorrentStatus::downloading;
  }
  // Only a torrent still downloading: a pause, queueing or stop may have run during the waits.
  if (!complete && status_ == TorrentStatus::downloading && settings_.enableWebSeed && !webSeeds_.empty()) {
    startWebSeedWorkerIfNeeded();
  }
  log(ZarnLogLevel::info, "metadata",
      "Resolved Magnet metadata for '" + displayName_ + "' (" + std::to_string(parsed->pieceCount()) + " pieces)");
  if (callbacks_.onMetadataResolved) {
    co_await callbacks_.onMetadataResolved(infoHash_.hexString(), parsed->serializedTorrentData());
  }
  const auto connections = activePeers_;
  for (const auto& [key, connection] : connections) co_await connection->attachPieceManager(manager);

  if (complete && status_ == TorrentStatus::seeding) {
    std::vector<std::int64_t> all;
    for (std::size_t i = 0; i < trackers_.size(); ++i) all.push_back(static_cast<std::int64_t>(i));
    co_await announceTrackers(std::move(all), TrackerAnnounceEvent::completed);
    if (callbacks_.onCompleted) co_await callbacks_.onCompleted(id_, displayName_);
    checkSeedingRatioLimit();
  }
}

std::string TorrentSwarmSession::resolvedMagnetURI() {
  // Kept with what it was built from, so no change of name, trackers or web seeds
  // can leave a stale link behind, whichever operation made it.
  std::string inputs = displayName_;
  for (const auto& tracker : trackers_) inputs += '\n' + tracker.url;
  inputs += '\0';
  for (const auto& seed : webSeeds_) inputs += '\n' + seed;
  if (!cachedMagnetURI_ || inputs != cachedMagnetInputs_) {
    cachedMagnetURI_ = buildMagnetURI();
    cachedMagnetInputs_ = std::move(inputs);
  }
  return *cachedMagnetURI_;
}

// MARK: - Peer reports

Task<void> TorrentSwarmSession::peerDidDisconnect(std::string peerID) {
  return onStrand([self = shared_from_this(), peerID = std::move(peerID)]() -> Task<void> {
    if (auto closing = self->closingPeers_.find(peerID); closing != self->closingPeers_.end()) {
      // While the link we closed still exists the report is taken as its own: it must
      // not drop a newer link under the same id, nor hold the peer off.
      const bool fromClosedLink = !closing->second.expired();
      self->closingPeers_.erase(closing);
      if (fromClosedLink) co_return;
    }
    self->activePeers_.erase(peerID);
    if (!hasPrefix(peerID, "in:")) self->peerCooldownUntil_[peerID] = self->clock_->now() + peerCooldown;
    co_return;
  });
}

void TorrentSwarmSession::notePeerActivity(const std::string& peerID) {
  if (activePeers_.contains(peerID)) peerLastActiveAt_[peerID] = clock_->now();
}

Task<void> TorrentSwarmSession::peerDidReceivePEX(std::string, std::vector<DirectPeerEndpoint> peers) {
  return onStrand([self = shared_from_this(), peers = std::move(peers)]() mutable -> Task<void> {
    if (self->isPrivate() || !self->settings_.enablePEX) co_return;
    co_await self->intakePeers(std::move(peers));
  });
}

Task<void> TorrentSwarmSession::peerDidUploadBytes(std::string peerID, std::int64_t bytes) {
  return onStrand([self = shared_from_this(), peerID = std::move(peerID), bytes]() -> Task<void> {
    self->notePeerActivity(peerID);
    self->totalUploadedBytes_ += bytes;
    self->windowUpBytes_ += bytes;
    self->checkSeedingRatioLimit();
    co_return;
  });
}

Task<void> TorrentSwarmSession::peerDidDownloadBytes(std::string peerID, std::int64_t bytes) {
  return onStrand([self = shared_from_this(), peerID = std::move(peerID), bytes]() -> Task<void> {
    self->notePeerActivity(peerID);
    self->totalDownloadedBytes_ += bytes;
    self->windowDownBytes_ += bytes;
    co_return;
  });
}

Task<void> TorrentSwarmSession::peerDidFailPieceHash(std::int64_t pieceIndex, std::vector<std::string> contributorHosts) {
  return onStrand([self = shared_from_this(), pieceIndex, hosts = std::move(contributorHosts)]() -> Task<void> {
    std::string joined;
    for (const auto& host : hosts) joined += (joined.empty() ? "" : ", ") + host;
    self->log(ZarnLogLevel::warn, "security",
              "SHA-1 hash mismatch on piece #" + std::to_string(pieceIndex) + " for '" + self->displayName_ +
                  "' (contributors: " + joined + ")");
    // One bad piece is one strike per host, however many of its blocks the host sent.
    std::vector<std::string> distinct;
    for (const auto& host : hosts) {
      if (std::find(distinct.begin(), distinct.end(), host) == distinct.end()) distinct.push_back(host);
    }
    for (const auto& host : distinct) {
      if (!self->blocklist_) break;
      const bool banned = co_await self->blocklist_->recordHashFailureStrike(host, hashFailureBanThreshold);
      if (!banned) continue;
      self->log(ZarnLogLevel::warn, "security", "Auto-banned peer " + host + " after repeated corrupt SHA-1 pieces");
      co_await self->disconnectHost(host);
    }
  });
}

Task<void> TorrentSwarmSession::peerDidFailToWritePiece(std::int64_t pieceIndex, std::string errorDescription) {
  return onStrand([self = shared_from_this(), pieceIndex, text = std::move(errorDescription)]() -> Task<void> {
    // Pieces still verifying after the first failure report again; the first one stops us.
    if (!isActive(self->status_)) co_return;
    self->status_ = TorrentStatus::error;
    self->lastError_ = text;
    self->log(ZarnLogLevel::error, "swarm",
              "Stopping '" + self->displayName_ + "': piece #" + std::to_string(pieceIndex) + " could not be written (" +
                  text + ")");
    self->cancelBackgroundTasks();
    co_await self->dropPeersAndWaiters();
  });
}

Task<void> TorrentSwarmSession::peerDidCompletePiece(std::string peerID, std::int64_t pieceIndex, std::int64_t) {
  return onStrand([self = shared_from_this(), peerID = std::move(peerID), pieceIndex]() -> Task<void> {
    co_await self->sendHaveToOthers(peerID, pieceIndex);
    co_await self->checkDownloadCompletion();
  });
}

// MARK: - Web seeds

std::int64_t TorrentSwarmSession::webSeedBackoffSeconds(std::int64_t failures, std::int64_t seedCount) {
  if (seedCount < 1 || failures < seedCount) return 0;
  return std::min<std::int64_t>(2 * (failures / seedCount), webSeedMaxBackoffSeconds);
}

void TorrentSwarmSession::startWebSeedWorkerIfNeeded() {
  if (webSeedTask_.valid() || !pieceManager_ || webSeeds_.empty()) return;
  webSeedTask_ = spawnTask(strand().get_inner_executor(),
                           runWebSeedWorker(weak_from_this(), pieceManager_, webSeeds_, webSeedClient_,
                                            sessionDownloadThrottle_, activeProxy_, clock_));
}

// Runs beside the session, not on its strand; it reaches the session only weakly.
Task<void> TorrentSwarmSession::runWebSeedWorker(std::weak_ptr<TorrentSwarmSession> weak,
                                                 std::shared_ptr<PieceManager> pieces, std::vector<std::string> seeds,
                                                 WebSeedClient client, std::shared_ptr<BandwidthThrottle> throttle,
                                                 std::optional<ActiveProxyConfig> proxy, std::shared_ptr<Clock> clock) {
  auto state = co_await asio::this_coro::cancellation_state;
  auto cancelled = [&state] { return state.cancelled() != asio::cancellation_type::none; };
  const auto executor = co_await asio::this_coro::executor;
  const auto metainfo = pieces->metainfo();
  const auto seedCount = static_cast<std::int64_t>(seeds.size());
  std::int64_t seedCursor = 0;
  std::int64_t seedFailures = 0;
  while (!cancelled()) {
    const auto next = co_await pieces->nextMissingPieceIndex();
    if (!next) {
      // What peers are fetching or what is being checked may still fail and come
      // back: look again shortly, so a stalled peer cannot stall the download for good.
      if (co_await pieces->isDownloadComplete()) co_return;
      try {
        co_await clock->sleepFor(std::chrono::seconds(1));
      } catch (...) {
        co_return;
      }
      continue;
    }
    bool failed = false;
    try {
      auto data = co_await client.fetchPiece(*next, *metainfo, seeds[static_cast<std::size_t>(seedCursor % seedCount)],
                                             throttle, proxy);
      // A stopped worker stores nothing more: the files may be on their way to
      // deletion or to another folder.
      if (cancelled()) co_return;
      auto result = co_await pieces->ingestCompletePiece(*next, std::move(data));
      if (result.kind == BlockIngestionResult::Kind::pieceCompleted) {
        // Its own task, so that stopping the worker cannot cut the report short.
        auto report = [](std::weak_ptr<TorrentSwarmSession> owner, std::int64_t index, std::int64_t size) -> Task<void> {
          if (auto session = owner.lock()) co_await session->creditWebSeedPiece(index, size);
        };
        spawnTask(executor, report(weak, result.pieceIndex, result.pieceSize));
      }
      // A seed serving bytes that fail the check counts as failing, so the worker
      // moves on to the next seed and backs off rather than fetching the same bad
      // piece from it again at full speed for ever.
      failed = result.kind == BlockIngestionResult::Kind::pieceHashFailed;
    } catch (...) {
      failed = true;
    }
    if (!failed) {
      seedFailures = 0;
      continue;
    }
    seedFailures += 1;
    seedCursor = (seedCursor + 1) % seedCount;
    const auto wait = webSeedBackoffSeconds(seedFailures, seedCount);
    if (wait == 0) continue;
    try {
      co_await clock->sleepFor(std::chrono::seconds(wait));
    } catch (...) {
      co_return;
    }
  }
}

// A web-seed piece counts once, when it completes; then it is treated like a
// piece a peer completed.
Task<void> TorrentSwarmSession::creditWebSeedPiece(std::int64_t pieceIndex, std::int64_t pieceSize) {
  return onStrand([self = shared_from_this(), pieceIndex, pieceSize]() -> Task<void> {
    self->totalDownloadedBytes_ += pieceSize;
    self->windowDownBytes_ += pieceSize;
    co_await self->peerDidCompletePiece(webSeedPeerID, pieceIndex, pieceSize);
  });
}

// MARK: - Streaming reads

Task<std::optional<StreamFileMetadata>> TorrentSwarmSession::streamMetadata(std::int64_t fileIndex) {
  return onStrand([self = shared_from_this(), fileIndex]() -> Task<std::optional<StreamFileMetadata>> {
    std::optional<StreamFileMetadata> metadata;
    const auto* meta = self->metainfo_.get();
    if (!meta || fileIndex < 0 || fileIndex >= static_cast<std::int64_t>(meta->files.size())) co_return metadata;
    const auto& file = meta->files[static_cast<std::size_t>(fileIndex)];
    auto name = file.fileName();
    auto type = LocalMediaStreamServer::mimeType(name);
    metadata = StreamFileMetadata{std::move(name), file.length, std::move(type)};
    co_return metadata;
  });
}

Task<std::optional<Bytes>> TorrentSwarmSession::readStreamBytes(std::int64_t fileIndex, std::int64_t offset,
                                                                std::int64_t length) {
  return onStrand([self = shared_from_this(), fileIndex, offset, length]() -> Task<std::optional<Bytes>> {
    auto pieces = self->pieceManager_;
    if (!pieces) co_return std::nullopt;
    const auto& meta = *pieces->metainfo();
    std::int64_t startPiece = 0;
    const auto pieceCount = meta.pieceCount();
    if (fileIndex >= 0 && fileIndex < static_cast<std::int64_t>(meta.files.size()) && meta.pieceLength >= 1 &&
        pieceCount >= 1) {
      const auto& file = meta.files[static_cast<std::size_t>(fileIndex)];
      const auto inFile = std::max<std::int64_t>(offset, 0);
      // Past the torrent's end the last piece answers; the sum is never formed there.
      const auto position = inFile > meta.totalLength - file.offset ? meta.totalLength : file.offset + inFile;
      startPiece = std::min(position / meta.pieceLength, pieceCount - 1);
    }
    if (!co_await pieces->hasPiece(startPiece)) {
      if (!self->isSequential_) {
        self->isSequential_ = true;
        co_await pieces->setSequentialMode(true);
      }
      // Test and update with no wait between them: of two reads close together in
      // time and place only the first refreshes.
      const auto now = self->clock_->now();
      const auto distance = std::abs(startPiece - self->lastStreamRefreshPiece_);
      const bool recent = self->lastStreamPipelineRefreshAt_ && distance <= streamRefreshPieceDistance &&
                          now - *self->lastStreamPipelineRefreshAt_ < streamRefreshSpacing;
      if (!recent) {
        self->lastStreamPipelineRefreshAt_ = now;
        self->lastStreamRefreshPiece_ = startPiece;
        co_await pieces->prioritizeStreamWindow(fileIndex, offset, streamLookaheadPieces);
        std::vector<Task<void>> refreshes;
        for (const auto& [key, connection] : self->activePeers_) {
          refreshes.push_back(ignoreErrors(connection->triggerPipelineRefresh()));
        }
        co_await whenAll(std::move(refreshes));
      }
    }
    co_return co_await pieces->readStreamRange(fileIndex, offset, length);
  });
}

// MARK: - Settings and proxy

Task<void> TorrentSwarmSession::updateSettings(TorrentSettings settings, std::uint16_t listenPort,
                                               std::optional<ActiveProxyConfig> activeProxy) {
  return onStrand([self = shared_from_this(), settings = std::move(settings), listenPort,
                   proxy = std::move(activeProxy)]() mutable -> Task<void> {
    self->settings_ = std::move(settings);
    self->listenPort_ = listenPort;
    co_await self->applyActiveProxy(std::move(proxy));
  });
}

Task<void> TorrentSwarmSession::updateActiveProxy(std::optional<ActiveProxyConfig> proxy) {
  return onStrand([self = shared_from_this(), proxy = std::move(proxy)]() mutable -> Task<void> {
    co_await self->applyActiveProxy(std::move(proxy));
  });
}

Task<void> TorrentSwarmSession::applyActiveProxy(std::optional<ActiveProxyConfig> proxy) {
  const bool unchanged = proxy == activeProxy_;
  activeProxy_ = std::move(proxy);
  if (unchanged || !isActive(status_)) co_return;
  co_await disconnectAllPeers();
  co_await dialAvailablePeers();
  if (!webSeedTask_.valid()) co_return;
  webSeedTask_.cancel();
  webSeedTask_ = {};
  if (status_ == TorrentStatus::downloading && settings_.enableWebSeed) startWebSeedWorkerIfNeeded();
}

// MARK: - Completion and share ratio

double TorrentSwarmSession::shareRatio(std::int64_t uploaded, std::int64_t downloaded,
                                       std::optional<std::int64_t> totalLength) {
  auto denominator = std::max<std::int64_t>(downloaded, totalLength.value_or(0));
  denominator = std::max<std::int64_t>(denominator, 1);
  return static_cast<double>(uploaded) / static_cast<double>(denominator);
}

Task<void> TorrentSwarmSession::checkDownloadCompletion() {
  if (status_ != TorrentStatus::downloading || !pieceManager_) co_return;
  if (!co_await pieceManager_->isDownloadComplete()) co_return;
  if (status_ != TorrentStatus::downloading) co_return;  // paused or failed while we asked
  completedAt_ = clock_->wallNow();
  webSeedTask_.cancel();
  webSeedTask_ = {};
  status_ = TorrentStatus::seeding;
  log(ZarnLogLevel::info, "swarm", "Download completed: '" + displayName_ + "' \u2014 transitioning to Seeding");
  std::vector<std::int64_t> all;
  for (std::size_t i = 0; i < trackers_.size(); ++i) all.push_back(static_cast<std::int64_t>(i));
  co_await announceTrackers(std::move(all), TrackerAnnounceEvent::completed);
  if (callbacks_.onCompleted) co_await callbacks_.onCompleted(id_, displayName_);
  checkSeedingRatioLimit();
}

void TorrentSwarmSession::checkSeedingRatioLimit() {
  if (status_ != TorrentStatus::seeding || isFinishingSeedingRatio_) return;
  const auto limit = settings_.stopSeedingAtRatio;
  if (!limit || !(*limit > 0)) return;
  const auto ratio = shareRatio(totalUploadedBytes_, totalDownloadedBytes_,
                                metainfo_ ? std::optional<std::int64_t>(metainfo_->totalLength) : std::nullopt);
  if (ratio < *limit) return;
  isFinishingSeedingRatio_ = true;
  auto finish = [](std::weak_ptr<TorrentSwarmSession> weak, double reached) -> Task<void> {
    if (auto session = weak.lock()) co_await session->finishSeedingAtRatio(reached);
  };
  spawnTask(strand(), finish(weak_from_this(), ratio));
}

Task<void> TorrentSwarmSession::finishSeedingAtRatio(double ratio) {
  co_await pauseOnStrand(true);
  status_ = TorrentStatus::completed;
  isFinishingSeedingRatio_ = false;
  char formatted[32];
  std::snprintf(formatted, sizeof formatted, "%.2f", ratio);
  log(ZarnLogLevel::info, "swarm",
      std::string("Reached share ratio ") + formatted + " for '" + displayName_ + "' \u2014 marked Completed");
  if (callbacks_.onSeedingRatioReached) co_await callbacks_.onSeedingRatioReached(id_, displayName_);
}

// MARK: - Recheck and reannounce

namespace {

std::int64_t elapsedMs(MonoTime started, MonoTime now) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - started).count();
  return std::max<std::int64_t>(1, ms);
}

}  // namespace

Task<std::shared_ptr<void>> TorrentSwarmSession::beginFileWork() {
  while (fileWorkRunning_) {
    auto timer = std::make_shared<asio::steady_timer>(strand(), asio::steady_timer::time_point::max());
    fileWorkWaiters_.push_back(timer);
    asio::error_code ignored;
    co_await timer->async_wait(asio::redirect_error(asio::use_awaitable_t<Executor>{}, ignored));
  }
  fileWorkRunning_ = true;
  requestedDuringFileWork_.reset();
  std::weak_ptr<TorrentSwarmSession> weak = weak_from_this();
  co_return std::shared_ptr<void>(nullptr, [weak](void*) {
    if (auto session = weak.lock()) session->endFileWork();
  });
}

void TorrentSwarmSession::endFileWork() {
  fileWorkRunning_ = false;
  for (auto& timer : std::exchange(fileWorkWaiters_, {})) timer->cancel();
}

bool TorrentSwarmSession::resumesAfterFileWork(TorrentStatus previous) const {
  return isActive(requestedDuringFileWork_.value_or(previous));
}

Task<void> TorrentSwarmSession::resumeAfterFileWork(TorrentStatus previous) {
  if (resumesAfterFileWork(previous)) {
    co_await startOnStrand();
  } else {
    status_ = requestedDuringFileWork_.value_or(previous);
  }
}

Task<RecheckReport> TorrentSwarmSession::forceRecheck() {
  return onStrand([self = shared_from_this()]() -> Task<RecheckReport> {
    const auto started = self->clock_->now();
    RecheckReport report;
    if (!self->pieceManager_) co_return report;
    // A storage move swaps the piece manager and the files under it: wait for it.
    auto fileWork = co_await self->beginFileWork();
    const auto pieces = self->pieceManager_;
    const auto previous = self->status_;
    co_await self->pauseOnStrand(true);
    self->status_ = TorrentStatus::checking;
    self->recheckProgress_ = 0.0;
    self->log(ZarnLogLevel::info, "verify", "Rechecking local pieces for '" + self->displayName_ + "'\u2026");

    // Called on the piece manager's strand; applied on ours, only while still checking.
    std::weak_ptr<TorrentSwarmSession> weak = self;
    auto onProgress = [weak, strand = self->strand()](double fraction) {
      asio::post(strand, [weak, fraction] {
        auto session = weak.lock();
        if (!session || session->status_ != TorrentStatus::checking) return;
        session->recheckProgress_ = std::clamp(fraction, 0.0, 1.0);
      });
    };
    const auto verified = co_await pieces->forceRecheck(std::move(onProgress));
    self->recheckProgress_.reset();
    const auto stats = co_await pieces->progressStats(pieceMapCells);
    const auto durationMs = elapsedMs(started, self->clock_->now());
    self->log(ZarnLogLevel::info, "verify",
              "Recheck finished for '" + self->displayName_ + "': " + std::to_string(verified) + "/" +
                  std::to_string(stats.pieceCount) + " pieces verified (" + std::to_string(durationMs) + "ms)");
    // What the user asked for during the recheck wins over what the torrent was doing.
    const bool resume = self->resumesAfterFileWork(previous);
    if (stats.isDownloadComplete) {
      if (!self->completedAt_) self->completedAt_ = self->clock_->wallNow();
      self->status_ = resume ? TorrentStatus::seeding : TorrentStatus::completed;
    } else {
      self->status_ = TorrentStatus::paused;
    }
    if (self->requestedDuringFileWork_ == TorrentStatus::queued) self->status_ = TorrentStatus::queued;
    if (resume) co_await self->startOnStrand();

    report.verifiedPieces = verified;
    report.totalPieces = stats.pieceCount;
    report.wantedPieces = stats.wantedPiecesCount;
    report.completedWantedPieces = stats.completedWantedPieces;
    report.isComplete = stats.isDownloadComplete;
    report.durationMs = durationMs;
    co_return report;
  });
}

Task<TrackerReannounceReport> TorrentSwarmSession::forceReannounce() {
  return onStrand([self = shared_from_this()]() -> Task<TrackerReannounceReport> {
    const auto started = self->clock_->now();
    TrackerReannounceReport report;
    self->peerCooldownUntil_.clear();
    for (auto& tracker : self->trackers_) tracker.consecutiveFailures = 0;
    const auto knownBefore = static_cast<std::int64_t>(self->knownPeers_.size());
    if (!self->trackers_.empty()) {
      std::vector<std::int64_t> all;
      for (std::size_t i = 0; i < self->trackers_.size(); ++i) all.push_back(static_cast<std::int64_t>(i));
      co_await self->announceTrackers(std::move(all), TrackerAnnounceEvent::none);
    }

    const bool strictUDP = self->activeProxy_ && self->activeProxy_->strictNoDirectUDP();
    report.blockedByShield = strictUDP;
    if (!strictUDP && !self->isPrivate()) {
      if (self->settings_.enableDHT && self->dhtClient_) {
        self->dhtLastQueriedAt_ = self->clock_->now();
        report.dhtTriggered = true;
        auto peers = co_await self->dhtClient_->findPeers(self->infoHash_, 1, self->announcePort());
        if (!peers.empty()) co_await self->intakePeers(std::move(peers));
      }
      if (self->settings_.enableLSD && self->lsdService_ && self->listenPort_ != 0) {
        self->lsdLastSentAt_ = self->clock_->now();
        report.lsdTriggered = true;
        co_await self->lsdService_->announce(self->infoHash_, self->listenPort_);
      }
    }
    if (isActive(self->status_)) co_await self->dialAvailablePeers();

    std::int64_t trackerPeers = 0;
    for (const auto& tracker : self->trackers_) {
      if (tracker.status == TrackerStatus::working) ++report.workingTrackers;
      if (tracker.status == TrackerStatus::error) ++report.failedTrackers;
      trackerPeers += tracker.peersDiscovered;
    }
    report.totalTrackers = static_cast<std::int64_t>(self->trackers_.size());
    const auto knownAfter = static_cast<std::int64_t>(self->knownPeers_.size());
    report.peersDiscovered = std::max<std::int64_t>({knownAfter - knownBefore, trackerPeers, 0});
    report.durationMs = elapsedMs(started, self->clock_->now());
    co_return report;
  });
}

// MARK: - Storage move

namespace {

// Lexically normal, without a trailing separator (except for the root itself).
std::filesystem::path standardizedPath(const std::filesystem::path& path) {
  auto text = std::filesystem::absolute(path).lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

bool existsNoFollow(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

[[noreturn]] void throwErrno(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

// Copies a regular file to a path that must not exist yet (O_EXCL), flushed to disk
// before it counts as done. A partial copy is removed; nothing else is touched.
void copyFileExclusive(const std::filesystem::path& from, const std::filesystem::path& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) throwErrno(errno, "Cannot open " + from.string());
  struct stat info {};
  if (::fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(in);
    throwErrno(EINVAL, "Not a regular file: " + from.string());
  }
  // The permission bits come along; set-id bits never do.
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, info.st_mode & 0777);
  if (out < 0) {
    const int error = errno;
    ::close(in);
    throwErrno(error, "Cannot create " + to.string());
  }
  int error = 0;
  std::vector<char> buffer;
  for (;;) {
    const auto copied = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
    if (copied > 0) continue;
    if (copied == 0) break;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) {
      error = errno;
      break;
    }
    // No in-kernel copy between these file systems: plain reads and writes from here on.
    buffer.resize(1 << 20);
    for (;;) {
      const auto n = ::read(in, buffer.data(), buffer.size());
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        error = errno;
        break;
      }
      for (ssize_t done = 0; done < n && error == 0;) {
        const auto w = ::write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
        if (w < 0 && errno != EINTR) error = errno;
        if (w > 0) done += w;
      }
      if (error != 0) break;
    }
    break;
  }
  if (error == 0 && ::fdatasync(out) != 0) error = errno;
  if (::close(out) != 0 && error == 0) error = errno;
  ::close(in);
  if (error != 0) {
    std::error_code ignored;
    std::filesystem::remove(to, ignored);
    throwErrno(error, "Cannot copy " + from.string() + " to " + to.string());
  }
}

// Moves one file without ever replacing what is at `to`: a rename that refuses to
// overwrite, else (another file system) an exclusive copy and the removal of the source.
void moveFileExclusive(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
  if (errno == EEXIST) throw TorrentError::fileIOFailed("A file already exists at the destination: " + to.string());
  copyFileExclusive(from, to);
  std::filesystem::remove(from);
}

struct StorageMoveOutcome {
  std::optional<std::string> existingAtDestination;  // set when the move was refused
  std::int64_t files = 0;
  std::int64_t bytes = 0;
};

// The blocking part of a move, run on the blocking pool. Checks every target first,
// so a refusal leaves both folders exactly as they were.
StorageMoveOutcome moveTorrentFiles(const TorrentMetainfo& metainfo, const std::filesystem::path& source,
                                    const std::filesystem::path& destination,
                                    const std::optional<std::filesystem::path>& oldTorrentFolder) {
  namespace fs = std::filesystem;
  const PieceStorageIO oldRoot(source);
  const PieceStorageIO newRoot(destination);
  std::vector<std::pair<fs::path, fs::path>> moves;
  StorageMoveOutcome outcome;
  for (const auto& file : metainfo.files) {
    auto from = oldRoot.resolvedURL(file);
    if (!existsNoFollow(from)) continue;  // never written, or removed
    auto to = newRoot.resolvedURL(file);
    if (existsNoFollow(to)) {
      outcome.existingAtDestination = to.string();
      return outcome;
    }
    moves.emplace_back(std::move(from), std::move(to));
  }
  std::size_t moved = 0;
  try {
    for (; moved < moves.size(); ++moved) {
      const auto& [from, to] = moves[moved];
      fs::create_directories(to.parent_path());
      std::error_code sizeError;
      const auto size = fs::file_size(from, sizeError);
      moveFileExclusive(from, to);
      outcome.files += 1;
      outcome.bytes += sizeError ? 0 : static_cast<std::int64_t>(size);
    }
  } catch (...) {
    // Put back what already moved, so the old piece manager's files are all where it
    // keeps them; a file that cannot go back stays in the destination, never lost.
    while (moved > 0) {
      --moved;
      try {
        moveFileExclusive(moves[moved].second, moves[moved].first);
      } catch (...) {
      }
    }
    throw;
  }
  // The old torrent folder goes only when nothing but folders is left in it; folders
  // are removed deepest first and only when empty, so no file is ever deleted here.
  if (oldTorrentFolder && existsNoFollow(*oldTorrentFolder)) {
    std::error_code ec;
    std::vector<fs::path> folders;
    bool onlyFolders = true;
    for (fs::recursive_directory_iterator it(*oldTorrentFolder, ec), end; !ec && it != end; it.increment(ec)) {
      if (!it->is_directory(ec) || it->is_symlink(ec)) {
        onlyFolders = false;
        break;
      }
      folders.push_back(it->path());
    }
    if (onlyFolders && !ec) {
      std::sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) {
        return a.string().size() > b.string().size();
      });
      for (const auto& folder : folders) fs::remove(folder, ec);
      fs::remove(*oldTorrentFolder, ec);
    }
  }
  return outcome;
}

}  // namespace

Task<StorageMoveReport> TorrentSwarmSession::moveStorage(std::filesystem::path destination) {
  return onStrand([self = shared_from_this(), destination = std::move(destination)]() -> Task<StorageMoveReport> {
    namespace fs = std::filesystem;
    const auto started = self->clock_->now();
    auto fileWork = co_await self->beginFileWork();
    const auto source = standardizedPath(self->saveDirectory_);
    const auto target = standardizedPath(destination);
    StorageMoveReport report;
    report.previousDirectoryPath = source.string();
    report.newDirectoryPath = target.string();
    if (source == target) co_return report;

    const auto previous = self->status_;
    co_await self->pauseOnStrand(false);
    if (self->diskIO_) co_await self->diskIO_->releaseResources(self->infoHash_.hexString(), source.string());
    auto makeFolder = [target] { fs::create_directories(target); };
    co_await runBlocking(std::move(makeFolder));

    if (const auto metainfo = self->metainfo_) {
      // The torrent's own folder; a name that cannot be made safe has none to test.
      std::optional<fs::path> oldTorrentFolder;
      if (metainfo->isMultiFile) {
        try {
          oldTorrentFolder = standardizedPath(source / TorrentMetainfo::sanitizePathComponent(metainfo->name));
        } catch (const TorrentError&) {
        }
      }
      if (oldTorrentFolder) {
        const auto& t = target.string();
        const auto& f = oldTorrentFolder->string();
        if (t == f || (t.size() > f.size() && t.compare(0, f.size(), f) == 0 && t[f.size()] == '/')) {
          co_await self->resumeAfterFileWork(previous);
          throw TorrentError::unsafeFilePath("Destination cannot be inside the torrent's own folder.");
        }
      }
      auto work = [metainfo, source, target, oldTorrentFolder] {
        return moveTorrentFiles(*metainfo, source, target, oldTorrentFolder);
      };
      const auto outcome = co_await runBlocking(std::move(work));
      if (outcome.existingAtDestination) {
        co_await self->resumeAfterFileWork(previous);
        throw TorrentError::fileIOFailed("A file already exists at the destination: " + *outcome.existingAtDestination);
      }
      report.movedFilesCount = outcome.files;
      report.movedBytes = outcome.bytes;
      // Nothing may have run on the old files while they moved: stop whatever started meanwhile.
      if (self->status_ != TorrentStatus::paused) co_await self->pauseOnStrand(false);
      self->saveDirectory_ = target;
      std::optional<Bytes> bitfield;
      auto priorities = self->pendingFilePriorities_;
      if (const auto old = self->pieceManager_) {
        bitfield = co_await old->encodedBitfield();
        priorities = co_await old->currentFilePriorities();
      }
      self->pieceManager_ = PieceManager::create(self->strand().get_inner_executor(), metainfo, target, self->diskIO_,
                                                 bitfield, priorities, self->isSequential_, self->clock_);
    } else {
      self->saveDirectory_ = target;
    }

    co_await self->resumeAfterFileWork(previous);
    report.durationMs = elapsedMs(started, self->clock_->now());
    self->log(ZarnLogLevel::info, "storage",
              "Moved storage for '" + self->displayName_ + "' -> " + target.string() + " (" +
                  std::to_string(report.movedFilesCount) + " file(s), " + std::to_string(report.durationMs) + "ms)");
    co_return report;
  });
}

// MARK: - Options, priorities and trackers

Task<void> TorrentSwarmSession::setSequentialMode(bool enabled) {
  return onStrand([self = shared_from_this(), enabled]() -> Task<void> {
    self->isSequential_ = enabled;
    if (auto pieces = self->pieceManager_) co_await pieces->setSequentialMode(enabled);
  });
}

Task<void> TorrentSwarmSession::setCategory(TorrentCategory category) {
  return onStrand([self = shared_from_this(), category]() -> Task<void> {
    self->category_ = category;
    co_return;
  });
}

Task<void> TorrentSwarmSession::setSpeedLimits(std::optional<std::int64_t> downloadBytesPerSec,
                                               std::optional<std::int64_t> uploadBytesPerSec) {
  return onStrand([self = shared_from_this(), downloadBytesPerSec, uploadBytesPerSec]() -> Task<void> {
    self->downloadLimitBytesPerSec_ = positiveLimit(downloadBytesPerSec);
    self->uploadLimitBytesPerSec_ = positiveLimit(uploadBytesPerSec);
    const auto down = self->downloadLimitBytesPerSec_;
    const auto up = self->uploadLimitBytesPerSec_;
    co_await self->sessionDownloadThrottle_->setLimit(down);
    co_await self->sessionUploadThrottle_->setLimit(up);
  });
}

Task<std::optional<std::pair<std::string, Bytes>>> TorrentSwarmSession::serializedTorrentData() {
  return onStrand([self = shared_from_this()]() -> Task<std::optional<std::pair<std::string, Bytes>>> {
    std::optional<std::pair<std::string, Bytes>> result;
    if (self->metainfo_) result.emplace(self->displayName_, self->metainfo_->serializedTorrentData());
    co_return result;
  });
}

Task<void> TorrentSwarmSession::setFilePriority(std::int64_t fileIndex, FilePriority priority) {
  return onStrand([self = shared_from_this(), fileIndex, priority]() -> Task<void> {
    self->pendingFilePriorities_[fileIndex] = priority;
    auto pieces = self->pieceManager_;
    if (!pieces) co_return;  // applied when the metadata arrives
    co_await pieces->setFilePriority(fileIndex, priority);
    co_await self->reconcileStatusAfterFilePriorityChange();
  });
}

Task<void> TorrentSwarmSession::setAllFilePriorities(FilePriority priority) {
  return onStrand([self = shared_from_this(), priority]() -> Task<void> {
    auto pieces = self->pieceManager_;
    if (!pieces) co_return;
    co_await pieces->setAllFilePriorities(priority);
    self->pendingFilePriorities_ = co_await pieces->currentFilePriorities();
    co_await self->reconcileStatusAfterFilePriorityChange();
  });
}

Task<void> TorrentSwarmSession::reconcileStatusAfterFilePriorityChange() {
  auto pieces = pieceManager_;
  if (!pieces) co_return;
  const auto stats = co_await pieces->progressStats(0);
  if (stats.completedWantedPieces == stats.wantedPiecesCount) {
    if (status_ == TorrentStatus::downloading) co_await checkDownloadCompletion();
    co_return;
  }
  if (status_ == TorrentStatus::seeding) {
    status_ = TorrentStatus::downloading;
    if (settings_.enableWebSeed && !webSeeds_.empty()) startWebSeedWorkerIfNeeded();
    const auto connections = activePeers_;
    for (const auto& [key, connection] : connections) co_await connection->triggerPipelineRefresh();
    co_await dialAvailablePeers();
  } else if (status_ == TorrentStatus::completed) {
    status_ = TorrentStatus::paused;
  }
}

namespace {

TrackerState newTrackerState(std::string id, std::string url, std::int64_t tier) {
  TrackerState state;
  state.id = std::move(id);
  state.url = std::move(url);
  state.tier = tier;
  return state;
}

std::int64_t nextTier(const std::vector<TrackerState>& trackers) {
  std::int64_t next = 0;
  for (const auto& tracker : trackers) next = std::max(next, tracker.tier + 1);
  return next;
}

}  // namespace

Task<void> TorrentSwarmSession::addTracker(std::string url) {
  return onStrand([self = shared_from_this(), raw = std::move(url)]() -> Task<void> {
    auto url = trimWhitespaceAndNewlines(raw);
    if (url.empty()) co_return;
    auto& trackers = self->trackers_;
    if (std::any_of(trackers.begin(), trackers.end(), [&](const TrackerState& t) { return t.url == url; })) co_return;
    const auto tier = nextTier(trackers);
    trackers.push_back(newTrackerState(std::to_string(tier) + ":" + url, url, tier));
    std::vector<std::int64_t> added{static_cast<std::int64_t>(trackers.size()) - 1};
    if (isActive(self->status_)) co_await self->announceTrackers(std::move(added), TrackerAnnounceEvent::started);
  });
}

Task<bool> TorrentSwarmSession::removeTracker(std::string url) {
  return onStrand([self = shared_from_this(), raw = std::move(url)]() -> Task<bool> {
    const auto url = trimWhitespaceAndNewlines(raw);
    co_return std::erase_if(self->trackers_, [&](const TrackerState& t) { return t.url == url; }) > 0;
  });
}

Task<std::int64_t> TorrentSwarmSession::addTrackers(std::vector<std::string> urls) {
  return onStrand([self = shared_from_this(), urls = std::move(urls)]() -> Task<std::int64_t> {
    if (self->isPrivate()) co_return 0;
    auto& trackers = self->trackers_;
    std::set<std::string> taken;
    for (const auto& tracker : trackers) taken.insert(tracker.url);
    auto tier = nextTier(trackers);
    std::vector<std::int64_t> added;
    for (const auto& raw : urls) {
      auto url = trimWhitespaceAndNewlines(raw);
      if (url.empty() || !taken.insert(url).second) continue;
      trackers.push_back(newTrackerState("boost:" + std::to_string(tier) + ":" + url, url, tier));
      added.push_back(static_cast<std::int64_t>(trackers.size()) - 1);
      ++tier;
    }
    const auto count = static_cast<std::int64_t>(added.size());
    if (count > 0 && isActive(self->status_)) {
      co_await self->announceTrackers(std::move(added), TrackerAnnounceEvent::started);
    }
    co_return count;
  });
}

// MARK: - Snapshot, health, record

void TorrentSwarmSession::sampleThroughput(MonoTime now) {
  const double elapsed = std::chrono::duration<double>(now - lastSampleTime_).count();
  if (elapsed < 0.8) return;
  auto next = [elapsed](double current, std::int64_t window) {
    const double rate = static_cast<double>(window) / elapsed;
    const double speed = current == 0 ? rate : rate * 0.55 + current * 0.45;
    return speed < 10 ? 0.0 : speed;
  };
  currentDownSpeed_ = next(currentDownSpeed_, windowDownBytes_);
  currentUpSpeed_ = next(currentUpSpeed_, windowUpBytes_);
  windowDownBytes_ = 0;
  windowUpBytes_ = 0;
  lastSampleTime_ = now;
  downloadHistory_.push_back(currentDownSpeed_);
  uploadHistory_.push_back(currentUpSpeed_);
  while (static_cast<std::int64_t>(downloadHistory_.size()) > historyLength) downloadHistory_.erase(downloadHistory_.begin());
  while (static_cast<std::int64_t>(uploadHistory_.size()) > historyLength) uploadHistory_.erase(uploadHistory_.begin());
}

std::int64_t TorrentSwarmSession::computeHealthScore(TorrentStatus status, std::int64_t connectedPeers,
                                                     std::int64_t connectedSeeds, std::int64_t trackerSeeds,
                                                     double availabilityCopies, double downSpeed,
                                                     std::int64_t webSeedsCount) {
  if (status == TorrentStatus::seeding || status == TorrentStatus::completed) return 100;
  if (status == TorrentStatus::error) return 0;
  const std::int64_t availability = availabilityCopies >= 1
                                        ? std::min<std::int64_t>(40, static_cast<std::int64_t>(availabilityCopies * 15))
                                        : static_cast<std::int64_t>(availabilityCopies * 20);
  const std::int64_t seeds = std::min<std::int64_t>(25, std::min<std::int64_t>(trackerSeeds, 10) + connectedSeeds * 8);
  const std::int64_t peers = std::min<std::int64_t>(20, connectedPeers * 2);
  const std::int64_t speed = downSpeed > 1'000'000 ? 15 : downSpeed > 100'000 ? 10 : downSpeed > 0 ? 5 : 0;
  const std::int64_t web = webSeedsCount > 0 ? 10 : 0;
  return std::clamp<std::int64_t>(availability + seeds + peers + speed + web, 0, 100);
}

Task<TorrentStatus> TorrentSwarmSession::currentStatus() {
  return onStrand([self = shared_from_this()]() -> Task<TorrentStatus> { co_return self->status_; });
}

std::string TorrentSwarmSession::buildMagnetURI() const {
  std::vector<std::string> urls;
  for (const auto& tracker : trackers_) urls.push_back(tracker.url);
  return MagnetURI::buildURI(infoHash_, displayName_, urls, webSeeds_);
}

Task<TorrentSnapshot> TorrentSwarmSession::snapshot(std::int64_t queuePosition) {
  return onStrand([self = shared_from_this(), queuePosition]() -> Task<TorrentSnapshot> {
    auto [peers, seeds] = co_await self->collectPeerSnapshotsAndSeedCount();
    std::optional<PieceProgressStats> stats;
    if (self->pieceManager_) stats = co_await self->pieceManager_->progressStats(pieceMapCells);
    std::stable_sort(peers.begin(), peers.end(), [](const PeerSnapshot& a, const PeerSnapshot& b) {
      return a.downloadSpeedBytesPerSec + a.uploadSpeedBytesPerSec > b.downloadSpeedBytesPerSec + b.uploadSpeedBytesPerSec;
    });
    const auto& s = *self;
    const auto* meta = s.metainfo_.get();
    TorrentSnapshot snap;
    snap.id = s.id_;
    snap.infoHashHex = s.infoHash_.hexString();
    snap.name = s.displayName_;
    snap.status = s.status_;
    snap.category = s.category_;
    snap.saveDirectoryPath = s.saveDirectory_.string();
    snap.magnetURI = self->resolvedMagnetURI();
    snap.isPrivate = s.isPrivate();
    snap.hasMetadata = meta != nullptr;
    snap.isSequential = s.isSequential_;
    snap.totalSizeBytes = meta ? meta->totalLength : 0;
    snap.wantedSizeBytes = stats ? stats->wantedBytes : snap.totalSizeBytes;
    snap.verifiedBytes = stats ? stats->verifiedBytes : 0;
    snap.totalDownloadedBytes = s.totalDownloadedBytes_;
    snap.totalUploadedBytes = s.totalUploadedBytes_;
    const bool active = isActive(s.status_);
    snap.downloadSpeedBytesPerSec = active ? s.currentDownSpeed_ : 0;
    snap.uploadSpeedBytesPerSec = active ? s.currentUpSpeed_ : 0;
    if (s.status_ == TorrentStatus::downloading) {
      snap.etaSeconds = transferETASeconds(snap.wantedSizeBytes - snap.verifiedBytes, s.currentDownSpeed_);
    }
    snap.pieceCount = meta ? meta->pieceCount() : 0;
    snap.pieceLength = meta ? meta->pieceLength : 0;
    snap.completedPieces = stats ? stats->completedPieces : 0;
    snap.wantedPiecesCount = stats ? stats->wantedPiecesCount : snap.pieceCount;
    snap.completedWantedPieces = stats ? stats->completedWantedPieces : 0;
    if (s.status_ == TorrentStatus::checking) snap.checkingProgress = s.recheckProgress_;
    snap.failedHashPieces = stats ? stats->failedHashPieces : 0;
    snap.connectedPeers = static_cast<std::int64_t>(peers.size());
    snap.knownPeers = static_cast<std::int64_t>(s.knownPeers_.size());
    snap.connectedSeeds = seeds;
    for (const auto& tracker : s.trackers_) {
      snap.trackerSeeds = std::max(snap.trackerSeeds, tracker.seeders);
      snap.trackerLeechers = std::max(snap.trackerLeechers, tracker.leechers);
    }
    snap.availabilityCopies = stats ? stats->availabilityCopies : 0;
    snap.healthScore = computeHealthScore(s.status_, snap.connectedPeers, snap.connectedSeeds, snap.trackerSeeds,
                                          snap.availabilityCopies, s.currentDownSpeed_,
                                          static_cast<std::int64_t>(s.webSeeds_.size()));
    snap.addedAt = s.addedAt_;
    snap.completedAt = s.completedAt_;
    snap.lastError = s.lastError_;
    if (meta) {
      snap.comment = meta->comment;
      snap.createdBy = meta->createdBy;
    }
    if (stats) {
      snap.pieceMapCells = stats->pieceMapCells;
      snap.files = stats->fileStates;
    }
    snap.peers = std::move(peers);
    for (const auto& tracker : s.trackers_) {
      TrackerSnapshot t;
      t.id = tracker.id;
      t.url = tracker.url;
      t.tier = tracker.tier;
      t.status = tracker.status;
      t.seeders = tracker.seeders;
      t.leechers = tracker.leechers;
      t.peersDiscovered = tracker.peersDiscovered;
      t.lastMessage = tracker.lastMessage;
      t.lastAnnounceAt = tracker.lastAnnounceAt;
      t.nextAnnounceAt = s.displayDate(tracker.nextAnnounceAt);
      snap.trackers.push_back(std::move(t));
    }
    snap.downloadHistory = s.downloadHistory_;
    snap.uploadHistory = s.uploadHistory_;
    snap.downloadLimitBytesPerSec = s.downloadLimitBytesPerSec_;
    snap.uploadLimitBytesPerSec = s.uploadLimitBytesPerSec_;
    snap.queuePosition = queuePosition;
    co_return snap;
  });
}

Task<PersistedTorrentRecord> TorrentSwarmSession::persistedRecord() {
  return onStrand([self = shared_from_this()]() -> Task<PersistedTorrentRecord> {
    PersistedTorrentRecord record;
    if (self->pieceManager_) {
      auto bits = co_await self->pieceManager_->encodedBitfield();
      if (!bits.empty()) record.bitfieldBase64 = base64Encode(bits);
      record.filePriorities = co_await self->pieceManager_->currentFilePriorities();
    } else {
      record.filePriorities = self->pendingFilePriorities_;
    }
    const auto& s = *self;
    record.id = s.id_;
    record.infoHashHex = s.infoHash_.hexString();
    record.displayName = s.displayName_;
    record.magnetURI = self->resolvedMagnetURI();
    record.saveDirectoryPath = s.saveDirectory_.string();
    record.category = s.category_;
    record.status = s.status_ == TorrentStatus::checking ? TorrentStatus::paused : s.status_;
    record.isSequential = s.isSequential_;
    record.totalDownloadedBytes = s.totalDownloadedBytes_;
    record.totalUploadedBytes = s.totalUploadedBytes_;
    record.addedAt = s.addedAt_;
    record.completedAt = s.completedAt_;
    for (const auto& tracker : s.trackers_) record.extraTrackers.push_back(tracker.url);
    record.downloadLimitBytesPerSec = s.downloadLimitBytesPerSec_;
    record.uploadLimitBytesPerSec = s.uploadLimitBytesPerSec_;
    co_return record;
  });
}

}  // namespace zarn
