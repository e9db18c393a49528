/*
 * Keeps the engine's traffic in line with the state of the network: the bound interface, a strict
 * proxy, a changed path, a wake from sleep and the router's port mapping. Two flags steer nearly
 * all of it, vpnInterfaceOnline_, set by evaluateVPNKillSwitch, and strictProxyShieldActive_, set
 * by the plug-in sync; peer routing, local discovery and port mapping test them before acting, and
 * often again after a wait. State is touched on the strand, while slow gateway requests run on
 * plain arguments and a weak engine pointer and come back to the strand to store their result.
 */
#include "ZarnTorrentCore/Engine/TorrentEngine.h"

#include <algorithm>
#include <utility>
#include "ZarnKit/Runtime/AsyncGroup.h"
#include "ZarnTorrentCore/Network/NetworkInterfaceMonitor.h"

namespace zarn {
namespace {

// These are the states in which a torrent is at work. Queued, paused, completed and failed ones
// are passed over, so the return of the interface does not start what was not running.
bool isSuspendable(TorrentStatus status) {
  return status == TorrentStatus::checking || status == TorrentStatus::fetchingMetadata ||
         status == TorrentStatus::downloading || status == TorrentStatus::seeding;
}

// The same states without checking: a torrent still being checked is not reannounced on wake.
bool isReannounceable(TorrentStatus status) {
  return status == TorrentStatus::fetchingMetadata || status == TorrentStatus::downloading ||
         status == TorrentStatus::seeding;
}

// No binding and an empty name both come out as an empty string, which the kill switch reads as
// "no interface bound".
std::string boundInterfaceName(const TorrentSettings& settings) {
  return settings.boundNetworkInterface.value_or(std::string{});
}

// Holds the engine only while one peer is handled; if the engine is gone, the peer is dropped. The
// arguments are taken by value because the coroutine can outlast the call that made it.
Task<void> routeDiscoveredPeer(std::weak_ptr<TorrentEngine> weak, InfoHash infoHash, DirectPeerEndpoint peer) {
  if (auto engine = weak.lock()) co_await engine->handleLSDPeer(infoHash, std::move(peer));
}

// Catches the failure here so that one torrent's failed announce does not fail the whole batch
// that handleSystemWake awaits.
Task<void> reannounceQuietly(std::shared_ptr<TorrentSwarmSession> session) {
  try {
    (void)co_await session->forceReannounce();
  } catch (const std::exception&) {
  }
}

}  // namespace

// MARK: - Interface kill switch

Task<void> TorrentEngine::evaluateVPNKillSwitch() {
  // Acts only on a change. Going from online to offline suspends the working torrents, going from
  // offline to online starts them again, and an unchanged state does nothing, so it can be called
  // as often as wanted.
  return onStrand([self = shared_from_this()]() -> Task<void> {
    if (self->shutDown_) co_return;  // every torrent is paused for good
    // One evaluation finishes before the next begins. Without the lock, an interface that drops
    // and returns quickly could have its resume run in between the holds of the drop. The former
    // state is read after the lock is gained, so it is the result of the previous evaluation.
    auto turn = co_await self->killSwitchLock_.lock();
    const bool wasOnline = self->vpnInterfaceOnline_;
    const std::string name = boundInterfaceName(self->settings_);
    const bool online = name.empty() || NetworkInterfaceMonitor::isInterfaceActive(name);
    // Stored before the next wait, so peer routing, resumes and port mapping see the new state
    // while the torrents are still being suspended or started.
    self->vpnInterfaceOnline_ = online;

    if (wasOnline && !online) {
      self->log(ZarnLogLevel::warn, "security",
                "VPN Kill-Switch triggered: bound interface '" + name +
                    "' went offline \u2014 pausing all swarms immediately");
      auto lsd = self->lsdService_;
      if (co_await lsd->isRunning()) co_await lsd->stop();
      // A copy, because awaiting each status lets an add or a remove change sessions_. The shared
      // pointers keep the sessions alive until they have been held.
      std::vector<std::pair<std::string, std::shared_ptr<TorrentSwarmSession>>> visit(self->sessions_.begin(),
                                                                                      self->sessions_.end());
      std::vector<Task<void>> pauses;
      for (const auto& [key, session] : visit) {
        if (!isSuspendable(co_await session->currentStatus())) continue;
        // Noted before the hold begins. Only hashes in this set are started on recovery, and a
        // pause or remove takes its hash out again.
        self->vpnSuspendedHashes_.insert(key);
        pauses.push_back(session->holdForInterface());
      }
      co_await whenAll(std::move(pauses));
      co_return;
    }

    if (!wasOnline && online) {
      if (!self->vpnSuspendedHashes_.empty()) {
        self->log(ZarnLogLevel::info, "security",
                  "VPN interface '" + name + "' restored \u2014 resuming " +
                      std::to_string(self->vpnSuspendedHashes_.size()) + " swarm(s)");
      }
      // Discovery and the queue follow the recovery even when nothing was suspended:
      // torrents left queued while offline start now.
      co_await self->syncLocalDiscoveryShieldState();
      // The set is taken and emptied in one step. Hashes inserted while the loop below waits go
      // into the new set, so they are neither lost nor able to disturb the iteration.
      const auto suspended = std::exchange(self->vpnSuspendedHashes_, {});
      for (const auto& key : suspended) {
        auto found = self->sessions_.find(key);
        if (found == self->sessions_.end()) continue;
        auto session = found->second;
        co_await session->start();
      }
      // The starts above do not look at the download limit, so the limits are applied once they
      // are all done.
      co_await self->reconcileQueueLimits();
    }
  });
}

namespace {
// The watcher's thread hands each report to the engine's executor as a named coroutine
// holding the engine weakly, so that thread never keeps the engine alive.
Task<void> networkPathChanged(std::weak_ptr<TorrentEngine> weak) {
  if (auto engine = weak.lock()) co_await engine->handleNetworkPathChange();
}
}  // namespace

void TorrentEngine::watchNetworkPath() {
  std::weak_ptr<TorrentEngine> weak = weak_from_this();
  auto executor = ioExecutor_;
  // The callback owns its copy of the executor and a weak pointer, so it reads no engine member
  // from the watcher's thread.
  pathWatcher_.start([weak, executor] { spawnTask(executor, networkPathChanged(weak)); });
}

Task<void> TorrentEngine::handleNetworkPathChange() {
  return onStrand([self = shared_from_this()]() -> Task<void> {
    // The interface is judged before anything is dialled. That call waits, so shutdown is tested
    // after it rather than before.
    co_await self->evaluateVPNKillSwitch();
    if (self->shutDown_ || !self->vpnInterfaceOnline_) co_return;
    std::vector<std::shared_ptr<TorrentSwarmSession>> visit;
    for (const auto& [key, session] : self->sessions_) visit.push_back(session);
    std::vector<Task<void>> dials;
    // The sessions were copied out first, and their redials are then awaited together.
    for (const auto& session : visit) dials.push_back(session->redialNamedPeers());
    co_await whenAll(std::move(dials));
  });
}

Task<void> TorrentEngine::syncLocalDiscoveryShieldState() {
  return onStrand([self = shared_from_this()]() -> Task<void> {
    auto lsd = self->lsdService_;
    // Any one of these is enough to stop discovery. The two flags tested further down only hold
    // back a start: when one of them is false, a service already running is left as it is. Calling
    // this again without a change has no effect.
    if (self->strictProxyShieldActive_ || !self->vpnInterfaceOnline_ || !self->settings_.enableLSD) {
      if (co_await lsd->isRunning()) co_await lsd->stop();
      co_return;
    }
    if (!self->networkServicesEnabled_ || !self->isStarted_) co_return;
    if (co_await lsd->isRunning()) co_return;
    // The engine owns the service and the service is given this handler, so a shared pointer here
    // could keep the engine alive through its own member.
    std::weak_ptr<TorrentEngine> weak = self;
    // The handler is not a coroutine itself. It returns the task of a named one that has its own
    // copies of the arguments, so nothing refers to the lambda's captures once it has returned.
    auto onPeer = [weak](InfoHash infoHash, DirectPeerEndpoint peer) {
      return routeDiscoveredPeer(weak, infoHash, std::move(peer));
    };
    co_await lsd->start(std::move(onPeer));
  });
}

// MARK: - Blocklist and peer routing

Task<void> TorrentEngine::loadConfiguredBlocklist() {
  return onStrand([self = shared_from_this()]() -> Task<void> {
    // Copied, as the settings may change while the file is read. No path or an empty one means no
    // blocklist is wanted.
    const auto path = self->settings_.blocklistFilePath;
    if (!path || path->empty()) co_return;
    std::optional<std::int64_t> count;
    try {
      count = co_await self->blocklist_->loadRulesFromFile(*path);
    } catch (const std::exception&) {
    }
    if (count) {
      // A load that throws leaves count empty: nothing is logged and the caller sees no error. The
      // log names just the file, not its directory.
      self->log(ZarnLogLevel::info, "security",
                "Loaded " + std::to_string(*count) + " IP blocklist range(s) from " +
                    std::filesystem::path(*path).filename().string());
    }
  });
}

Task<void> TorrentEngine::routeIncomingPeer(AcceptedIncomingPeer peer) {
  return onStrand([self = shared_from_this(), peer = std::move(peer)]() mutable -> Task<void> {
    std::shared_ptr<TorrentSwarmSession> session;
    // While the interface is offline or the shield is up the lookup is skipped, so the peer is
    // treated like one asking for an unknown torrent and its connection is closed. Nobody else
    // takes over the transport in that case.
    if (self->vpnInterfaceOnline_ && !self->strictProxyShieldActive_) {
      auto found = self->sessions_.find(peer.handshake.infoHash.hexString());
      if (found != self->sessions_.end()) session = found->second;
    }
    if (!session) {
      if (peer.transport) peer.transport->close();
      co_return;
    }
    co_await session->acceptIncomingPeer(std::move(peer));
  });
}

Task<void> TorrentEngine::handleLSDPeer(InfoHash infoHash, DirectPeerEndpoint peer) {
  return onStrand([self = shared_from_this(), infoHash, peer = std::move(peer)]() -> Task<void> {
    if (!self->vpnInterfaceOnline_ || self->strictProxyShieldActive_) co_return;
    auto found = self->sessions_.find(infoHash.hexString());
    if (found == self->sessions_.end()) co_return;
    auto session = found->second;
    // The snapshot is taken to learn whether the torrent is private. Private torrents get their
    // peers from their own trackers, so a peer found on the local network is not passed on to
    // them.
    auto snapshot = co_await session->snapshot(0);
    if (snapshot.isPrivate) co_return;
    // The interface may have gone while the snapshot was taken.
    if (!self->vpnInterfaceOnline_ || self->strictProxyShieldActive_) co_return;
    std::vector<DirectPeerEndpoint> peers{peer};
    co_await session->injectDiscoveredPeers(std::move(peers));
  });
}

// MARK: - Port mapping

void TorrentEngine::notePortMapping(std::uint16_t port, const std::optional<std::string>& ip,
                                    const std::string& method) {
  // Records what the mapping looks like from outside. The lease that drives renewal is set
  // separately by adoptPortMapping, and without one maintainPortMapping does nothing.
  mappedExternalPort_ = port;
  mappedExternalIP_ = ip;
  portMappingMethod_ = method;
  log(ZarnLogLevel::info, "network",
      method + " mapped incoming port " + std::to_string(port) + " (external IP: " + ip.value_or("auto") + ")");
}

// Clears the lease together with the details, so no renewal can follow for a mapping that is no
// longer reported. A later adoptPortMapping starts afresh.
void TorrentEngine::forgetPortMapping() {
  mappedExternalPort_.reset();
  mappedExternalIP_.reset();
  portMappingMethod_.reset();
  portMappingLease_.reset();
  nextPortMappingRetry_.reset();
}

// Enters the strand for callers outside it. It sets no lease, so it schedules no renewal.
Task<void> TorrentEngine::recordPortMapping(std::uint16_t port, std::optional<std::string> ip, std::string method) {
  return onStrand([self = shared_from_this(), port, ip = std::move(ip), method = std::move(method)]() -> Task<void> {
    self->notePortMapping(port, ip, method);
    co_return;
  });
}

// Tries NAT-PMP first and UPnP only when that is disabled or gives no mapping. The result has a
// method only on success, and the attempted flags tell which protocols were asked. It reads no
// engine state, so it may run off the strand while a gateway is slow to answer. Port 0 means there
// is nothing to map and asks nobody.
Task<TorrentEngine::PortMappingAttempt> TorrentEngine::attemptPortMapping(std::weak_ptr<TorrentEngine> weak,
                                                                          bool natPMP, bool upnp, std::uint16_t port,
                                                                          NATPMPEndpoints natPMPEndpoints,
                                                                          SSDPEndpoints ssdpEndpoints) {
  PortMappingAttempt attempt;
  if (port == 0) co_return attempt;
  if (natPMP) {
    attempt.natPMPAttempted = true;
    auto mapping = co_await NATPortMapper::requestTCPMapping(port, portMappingLifetimeSeconds, natPMPTimeoutMs,
                                                             std::move(natPMPEndpoints));
    if (mapping) {
      attempt.method = "NAT-PMP";
      attempt.externalPort = mapping->externalPort;
      attempt.externalIP = mapping->externalIP;
      attempt.lifetimeSeconds = mapping->lifetimeSeconds;
      co_return attempt;
    }
  }
  // An engine that went away meanwhile asks no gateway for anything more.
  if (!upnp || weak.expired()) co_return attempt;
  attempt.upnpAttempted = true;
  auto mapping = co_await UPnPPortMapper::requestTCPMapping(port, std::nullopt, upnpTimeoutMs, std::move(ssdpEndpoints));
  if (!mapping) co_return attempt;
  attempt.method = "UPnP IGD";
  attempt.externalPort = mapping->externalPort;
  attempt.externalIP = mapping->externalIP;
  // No lifetime is read from the UPnP mapping, so the lease uses the one the engine works with.
  attempt.lifetimeSeconds = portMappingLifetimeSeconds;
  // Moved last, after its fields have been copied out. The mapping is kept because
  // releasePortMapping needs it for the removal; its presence also marks the lease as a UPnP one.
  attempt.upnp = std::move(mapping);
  co_return attempt;
}

Task<void> TorrentEngine::adoptPortMapping(PortMappingAttempt attempt, std::uint16_t internalPort) {
  return onStrand([self = shared_from_this(), attempt = std::move(attempt), internalPort]() -> Task<void> {
    // A failed attempt changes nothing, so an earlier lease stays in force until it lapses.
    if (!attempt.method) co_return;
    self->notePortMapping(attempt.externalPort, attempt.externalIP, *attempt.method);
    // A gateway that grants no lifetime is held to the one asked for.
    const auto seconds = attempt.lifetimeSeconds > 0 ? attempt.lifetimeSeconds : portMappingLifetimeSeconds;
    self->portMappingLease_ = PortMappingLease{internalPort, self->environment_.clock->now(),
                                               std::chrono::seconds(seconds), attempt.upnp};
    self->nextPortMappingRetry_.reset();
    co_return;
  });
}

// Only a weak pointer is held while the gateways are asked, so a long timeout does not delay the
// engine's destruction. The result is dropped if the engine has gone.
Task<void> TorrentEngine::runPortMapping(std::weak_ptr<TorrentEngine> weak, bool natPMP, bool upnp, std::uint16_t port,
                                         NATPMPEndpoints natPMPEndpoints, SSDPEndpoints ssdpEndpoints) {
  auto attempt = co_await attemptPortMapping(weak, natPMP, upnp, port, std::move(natPMPEndpoints),
                                             std::move(ssdpEndpoints));
  if (auto engine = weak.lock()) co_await engine->adoptPortMapping(std::move(attempt), port);
}

Task<PortMappingProbeResult> TorrentEngine::remapIncomingPortNow() {
  return onStrand([self = shared_from_this()]() -> Task<PortMappingProbeResult> {
    const auto& clock = *self->environment_.clock;
    const auto started = clock.now();
    PortMappingProbeResult result;
    if (!self->vpnInterfaceOnline_ || self->strictProxyShieldActive_) {
      result.listeningPort = self->listeningPort_;
      result.blockedByVPN = !self->vpnInterfaceOnline_;
      // The two reasons are never reported together: with the interface offline and the shield up,
      // only the interface is named.
      result.blockedByShield = !result.blockedByVPN;
      result.durationMs = DynamicSearchEngine::elapsedMs(started, clock);
      co_return result;
    }
    // The port really listened on comes first; the configured one stands in while there is no
    // listener.
    const std::uint16_t port = self->listeningPort_ != 0 ? self->listeningPort_ : self->settings_.listenPort;
    result.listeningPort = port;
    auto attempt = co_await attemptPortMapping(self, self->settings_.enableNATPMP, self->settings_.enableUPnP, port,
                                               self->environment_.natPMPEndpoints, self->environment_.ssdpEndpoints);
    result.natPMPAttempted = attempt.natPMPAttempted;
    result.upnpAttempted = attempt.upnpAttempted;
    if (attempt.method) {
      result.success = true;
      result.method = attempt.method;
      result.externalPort = attempt.externalPort;
      result.externalIP = attempt.externalIP;
      // The attempt is moved away here, so the result is filled from it beforehand.
      co_await self->adoptPortMapping(std::move(attempt), port);
    }
    result.durationMs = DynamicSearchEngine::elapsedMs(started, clock);
    co_return result;
  });
}

Task<void> TorrentEngine::maintainPortMapping() {
  return onStrand([self = shared_from_this()]() -> Task<void> {
    if (!self->portMappingLease_) co_return;
    // A copy, since forgetPortMapping below resets the original.
    const auto lease = *self->portMappingLease_;
    const auto now = self->environment_.clock->now();
    // Tested ahead of the guards below, so a lapsed mapping is forgotten even while the interface
    // is offline or the engine is not started. The log line comes first because it needs the
    // fields being cleared.
    if (now >= lease.mappedAt + lease.lifetime) {
      self->log(ZarnLogLevel::info, "network",
                self->portMappingMethod_.value_or("Port") + " mapping of incoming port " +
                    std::to_string(self->mappedExternalPort_.value_or(0)) + " lapsed");
      self->forgetPortMapping();
      co_return;
    }
    if (self->portMappingRenewalRunning_ || !self->isStarted_ || !self->networkServicesEnabled_ ||
        !self->vpnInterfaceOnline_ || self->strictProxyShieldActive_) {
      co_return;
    }
    if (!self->settings_.enableNATPMP && !self->settings_.enableUPnP) co_return;
    // A listening port of 0 means there is no listener, which does not count as a move.
    const bool moved = self->listeningPort_ != 0 && self->listeningPort_ != lease.internalPort;
    // Renewal begins at half the lifetime: a lease of 3600 seconds is due from 1800 on, which
    // leaves the second half for retries.
    const bool due = now >= lease.mappedAt + lease.lifetime / 2;
    if (!moved && !due) co_return;
    // The retry delay holds back ordinary renewals only. A moved listener is handled at once,
    // because the present mapping points to the old port.
    if (!moved && self->nextPortMappingRetry_ && now < *self->nextPortMappingRetry_) co_return;
    // Set before the task is spawned, so the next call cannot start a second renewal beside it.
    // finishPortMappingRenewal clears it again.
    self->portMappingRenewalRunning_ = true;
    // Spawned rather than awaited, so the caller does not wait for a gateway. The old lease goes
    // along only when the port moved; a plain renewal has nothing to remove.
    spawnTask(self->ioExecutor_,
              renewPortMapping(self, self->settings_.enableNATPMP, self->settings_.enableUPnP, self->listeningPort_,
                               moved ? std::optional<PortMappingLease>(lease) : std::nullopt,
                               self->environment_.natPMPEndpoints, self->environment_.ssdpEndpoints));
  });
}

Task<void> TorrentEngine::renewPortMapping(std::weak_ptr<TorrentEngine> weak, bool natPMP, bool upnp,
                                           std::uint16_t port, std::optional<PortMappingLease> moved,
                                           NATPMPEndpoints natPMPEndpoints, SSDPEndpoints ssdpEndpoints) {
  // The old port's mapping leads nowhere once the listener moved.
  co_await releasePortMapping(std::move(moved), natPMPEndpoints);
  auto attempt = co_await attemptPortMapping(weak, natPMP, upnp, port, std::move(natPMPEndpoints),
                                             std::move(ssdpEndpoints));
  auto engine = weak.lock();
  if (!engine) co_return;
  const bool renewed = attempt.method.has_value();
  // The new lease is stored before the running flag is cleared. In the other order, a call of
  // maintainPortMapping in between would still find the old lease due and start another renewal.
  if (renewed) co_await engine->adoptPortMapping(std::move(attempt), port);
  co_await engine->finishPortMappingRenewal(renewed);
}

Task<void> TorrentEngine::finishPortMappingRenewal(bool renewed) {
  return onStrand([self = shared_from_this(), renewed]() -> Task<void> {
    self->portMappingRenewalRunning_ = false;
    // A gateway that did not answer is asked again a minute later, not every tick.
    if (!renewed) self->nextPortMappingRetry_ = self->environment_.clock->now() + portMappingRetryDelay;
    co_return;
  });
}

// The lease decides the protocol: one with a stored UPnP mapping is removed through it, any other
// through NAT-PMP by its internal port. An empty lease is a no-op.
Task<void> TorrentEngine::releasePortMapping(std::optional<PortMappingLease> lease, NATPMPEndpoints natPMPEndpoints) {
  if (!lease) co_return;
  if (lease->upnp) {
    co_await UPnPPortMapper::removeTCPMapping(*lease->upnp);
  } else {
    co_await NATPortMapper::removeTCPMapping(lease->internalPort, natPMPTimeoutMs, std::move(natPMPEndpoints));
  }
}

// This is no coroutine: the lease is copied and the engine's fields are cleared during the call
// itself, and the returned task carries what it needs by value. It touches members without
// entering the strand, so the caller has to be on it. The fields are cleared even when no removal
// may be sent.
Task<void> TorrentEngine::releaseHeldPortMapping() {
  auto lease = portMappingLease_;
  // Nothing leaves the machine while the bound interface is away or a strict proxy shields it.
  if (!vpnInterfaceOnline_ || strictProxyShieldActive_) lease.reset();
  forgetPortMapping();
  return releasePortMapping(std::move(lease), environment_.natPMPEndpoints);
}

// MARK: - Wake

Task<TorrentEngine::WakeRecovery> TorrentEngine::handleSystemWake(bool reprobePorts) {
  return onStrand([self = shared_from_this(), reprobePorts]() -> Task<WakeRecovery> {
    if (self->shutDown_) co_return WakeRecovery{};
    // The interface may have gone or come back during sleep, so it is judged before any traffic is
    // sent.
    co_await self->evaluateVPNKillSwitch();
    if (!self->vpnInterfaceOnline_) {
      self->log(ZarnLogLevel::info, "lifecycle",
                "System wake detected \u2014 bound VPN interface offline, swarms remain shielded");
      co_return WakeRecovery{};
    }
    WakeRecovery recovery;
    if (reprobePorts && !self->strictProxyShieldActive_ &&
        (self->settings_.enableNATPMP || self->settings_.enableUPnP)) {
      // Remapping is asked for by the caller and also needs an enabled protocol and no strict
      // shield; otherwise portRefreshed keeps its initial value.
      recovery.portRefreshed = (co_await self->remapIncomingPortNow()).success;
    }
    std::vector<std::shared_ptr<TorrentSwarmSession>> visit;
    for (const auto& [key, session] : self->sessions_) visit.push_back(session);
    std::vector<Task<void>> announces;
    for (const auto& session : visit) {
      // Statuses are read one after another, while the announces gathered here are awaited
      // together below.
      if (isReannounceable(co_await session->currentStatus())) announces.push_back(reannounceQuietly(session));
    }
    // Counted before the list is moved away. It is the number of torrents asked to announce, not
    // of announces that succeeded, because reannounceQuietly hides failures.
    recovery.reannounced = static_cast<std::int64_t>(announces.size());
    co_await whenAll(std::move(announces));
    self->log(ZarnLogLevel::info, "lifecycle",
              "System wake recovery complete \u2014 reannounced " + std::to_string(recovery.reannounced) +
                  " active swarm(s), portRefreshed=" + (recovery.portRefreshed ? "true" : "false"));
    co_return recovery;
  });
}

}  // namespace zarn
