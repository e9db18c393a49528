/*
 * Turns a torrent's tracker URLs into a schedule of announces and folds each outcome back into it.
 * A round takes indices from dueIndices or allIndices, has prepare mark those trackers and copy
 * out their requests, passes these to launch, and gives record each outcome read from the returned
 * channel. The tasks work on copies of the clients and requests, never on the tracker list, so an
 * outcome must be matched to its tracker by id afterwards. sendStopped stands apart from this
 * round: its results are dropped.
 */
#include "ZarnTorrentCore/Swarm/TrackerAnnouncer.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Runtime/Asio.h"
#include "ZarnKit/Runtime/AsyncGroup.h"
#include "ZarnTorrentCore/Metadata/TorrentError.h"

namespace zarn {

namespace {

// A text shorter than the prefix compares unequal, since substr cuts the count to what is there.
// The comparison is case-sensitive, so callers lowercase the URL first.
bool hasPrefix(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

Duration seconds(double s) { return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s)); }

// One announce, outside the session; its outcome goes back through the channel.
Task<void> announceOne(HTTPTrackerClient http, UDPTrackerClient udp, std::optional<ActiveProxyConfig> proxy,
                       TrackerAnnouncer::PendingAnnounce pending, double udpTimeoutSeconds,
                       std::shared_ptr<TrackerAnnouncer::OutcomeChannel> channel) {
  TrackerAnnounceOutcome outcome;
  outcome.index = pending.index;
  outcome.trackerID = pending.trackerID;
  try {
    if (TrackerAnnouncer::isUDP(pending.request.trackerURL)) {
      outcome.result = co_await udp.announce(pending.request, udpTimeoutSeconds);
    } else {
      outcome.result = co_await http.announce(pending.request, proxy);
    }
  } catch (...) {
    // A failure travels as a value like an answer does, with the index and id set before the try,
    // so the reader gets an outcome for a failed request too.
    outcome.result = std::current_exception();
  }
  // try_send does not wait for room: launch sizes the channel to the number of requests and each
  // task sends once. The shared pointer keeps the channel alive even if the reader has let go of
  // it.
  channel->try_send(asio::error_code{}, std::move(outcome));
}

Task<void> sendStoppedTo(HTTPTrackerClient http, UDPTrackerClient udp, std::optional<ActiveProxyConfig> proxy,
                         TrackerAnnounceRequest request) {
  if (TrackerAnnouncer::isUDP(request.trackerURL)) {
    co_await udp.announce(std::move(request), 1.2);
  } else {
    co_await http.announce(std::move(request), std::move(proxy));
  }
}

Task<void> sendAllStopped(HTTPTrackerClient http, UDPTrackerClient udp, std::optional<ActiveProxyConfig> proxy,
                          std::vector<TrackerAnnounceRequest> requests) {
  std::vector<Task<void>> tasks;
  // Each send is wrapped by itself, so one tracker's failure does not reach whenAll and the others
  // still get their stopped announce.
  for (auto& request : requests) tasks.push_back(ignoreErrors(sendStoppedTo(http, udp, proxy, std::move(request))));
  co_await whenAll(std::move(tasks));
}

}  // namespace

TrackerAnnouncer::TrackerAnnouncer(double httpTimeoutSeconds, std::shared_ptr<Clock> clock,
                                   std::shared_ptr<const InterfaceBinding> binding,
                                   std::shared_ptr<HostNameLookup> lookup)
    : http_(httpTimeoutSeconds), udp_(std::move(clock), std::move(binding), std::move(lookup)) {}

const std::vector<std::string>& TrackerAnnouncer::boosterPublicTrackers() {
  static const std::vector<std::string> list = {
      "udp://tracker.opentrackr.org:1337/announce",
      "udp://open.stealth.si:80/announce",
      "udp://tracker.torrent.eu.org:451/announce",
      "udp://exodus.desync.com:6969/announce",
  };
  return list;
}

double TrackerAnnouncer::retryBackoffSeconds(std::int64_t consecutiveFailures) {
  const auto n = std::max<std::int64_t>(consecutiveFailures, 1);
  // The first four failures wait 120, 240, 480 and 960 s; the fifth would give 1920, past the cap.
  // Returning here also keeps large counts out of pow.
  if (n >= 5) return 1800;
  return std::min(1800.0, 120.0 * std::pow(2.0, static_cast<double>(n - 1)));
}

bool TrackerAnnouncer::isUDP(std::string_view url) { return hasPrefix(asciiLowercased(url), "udp://"); }

// URLs are compared exactly as written, and a repeated one keeps its first tier: {a, b}, {b, c}
// gives a and b in tier 0 and c in tier 1. The tier is the position in the input, so an empty tier
// leaves a gap in the numbers.
std::vector<TrackerState> TrackerAnnouncer::initialTrackers(const std::vector<std::vector<std::string>>& tiers,
                                                            const std::vector<std::string>* boosters) {
  std::vector<TrackerState> trackers;
  std::set<std::string> taken;
  for (std::size_t t = 0; t < tiers.size(); ++t) {
    for (const auto& url : tiers[t]) {
      if (!taken.insert(url).second) continue;
      trackers.push_back(newTracker(url, static_cast<std::int64_t>(t)));
    }
  }
  if (trackers.empty() && boosters) {
    for (std::size_t i = 0; i < boosters->size(); ++i) {
      const auto& url = (*boosters)[i];
      if (!taken.insert(url).second) continue;
      trackers.push_back(newTracker(url, static_cast<std::int64_t>(i), true));
    }
  }
  return trackers;
}

// Tier and booster flag are part of the id, so changing either while an announce is out leaves its
// outcome with an id that no longer matches.
std::string TrackerState::id() const {
  return (booster ? "boost:" : "") + std::to_string(tier) + ":" + url;
}

TrackerState::Replies& TrackerState::replies() {
  if (!replies_) replies_ = std::make_shared<Replies>();
  else if (replies_.use_count() > 1) replies_ = std::make_shared<Replies>(*replies_);
  return *replies_;
}

const TrackerState::Replies& TrackerState::repliesSoFar() const {
  // One static empty value serves every tracker without replies, so a reference to it does not
  // follow a later replies() call.
  static const Replies none;
  return replies_ ? *replies_ : none;
}

// nextAnnounceAt stays empty, so dueIndices passes a new tracker over until record gives it a
// time; its first announce has to be asked for by index.
TrackerState TrackerAnnouncer::newTracker(std::string url, std::int64_t tier, bool booster) {
  TrackerState state;
  state.url = std::move(url);
  state.tier = tier;
  state.booster = booster;
  return state;
}

std::int64_t TrackerAnnouncer::nextTier(const std::vector<TrackerState>& trackers) {
  std::int64_t next = 0;
  // Taken from the highest tier, not the list's size, because tiers can be shared or skipped: 0,
  // 0, 3 gives 4, and an empty list gives 0.
  for (const auto& tracker : trackers) next = std::max(next, tracker.tier + 1);
  return next;
}

std::vector<std::int64_t> TrackerAnnouncer::allIndices(const std::vector<TrackerState>& trackers) {
  std::vector<std::int64_t> all;
  for (std::size_t i = 0; i < trackers.size(); ++i) all.push_back(static_cast<std::int64_t>(i));
  return all;
}

std::vector<std::int64_t> TrackerAnnouncer::dueIndices(const std::vector<TrackerState>& trackers, MonoTime now) {
  std::vector<std::int64_t> due;
  for (std::size_t i = 0; i < trackers.size(); ++i) {
    // Status is not looked at, and prepare leaves nextAnnounceAt alone, so a tracker whose
    // announce is still out stays due until record sets a new time.
    if (trackers[i].nextAnnounceAt && *trackers[i].nextAnnounceAt <= now) due.push_back(static_cast<std::int64_t>(i));
  }
  return due;
}

std::vector<TrackerAnnouncer::PendingAnnounce> TrackerAnnouncer::prepare(std::vector<TrackerState>& trackers,
                                                                         const std::vector<std::int64_t>& indices,
                                                                         const TrackerAnnounceRequest& base,
                                                                         bool strictNoDirectUDP) {
  std::vector<PendingAnnounce> pending;
  for (auto index : indices) {
    if (index < 0 || index >= static_cast<std::int64_t>(trackers.size())) continue;
    auto& tracker = trackers[static_cast<std::size_t>(index)];
    const auto url = asciiLowercased(tracker.url);
    const bool udp = hasPrefix(url, "udp://");
    // The refusal is decided afresh on each call: once the strict setting is off, the same tracker
    // goes back to updating here.
    if (udp && strictNoDirectUDP) {
      tracker.status = TrackerStatus::disabled;
      tracker.replies().lastMessage = "Blocked by Proxy Leak Shield";
      continue;
    }
    if (!udp && !hasPrefix(url, "http://") && !hasPrefix(url, "https://")) {
      tracker.status = TrackerStatus::disabled;
      tracker.replies().lastMessage = "Unsupported scheme";
      continue;
    }
    tracker.status = TrackerStatus::updating;
    PendingAnnounce p;
    p.index = index;
    p.trackerID = tracker.id();
    p.request = base;
    // The URL is sent as it was given; the lowercased copy only serves the scheme test, as paths
    // and queries can be case-sensitive.
    p.request.trackerURL = tracker.url;
    pending.push_back(std::move(p));
  }
  return pending;
}

// Trusts the caller to pass the tracker that outcome.trackerID names; nothing here compares them.
std::vector<DirectPeerEndpoint> TrackerAnnouncer::record(TrackerState& tracker, TrackerAnnounceOutcome outcome,
                                                         MonoTime now, Date wallNow) {
  auto& replies = tracker.replies();
  replies.lastAnnounceAt = wallNow;
  if (auto* error = std::get_if<std::exception_ptr>(&outcome.result)) {
    tracker.status = TrackerStatus::error;
    // Seeders, leechers, peer count and interval keep the values of the last good answer through a
    // failure.
    replies.consecutiveFailures += 1;
    replies.lastMessage = describeError(*error);
    const auto wait = seconds(retryBackoffSeconds(replies.consecutiveFailures));
    tracker.nextAnnounceAt = now + wait;
    replies.nextAnnounceWallAt = wallNow + std::chrono::duration_cast<Date::duration>(wait);
    return {};
  }
  auto& response = std::get<TrackerAnnounceResponse>(outcome.result);
  tracker.status = TrackerStatus::working;
  // The next failure starts again from the 120 s wait.
  replies.consecutiveFailures = 0;
  replies.seeders = response.seeders;
  replies.leechers = response.leechers;
  replies.peersDiscovered = static_cast<std::int64_t>(response.peers.size());
  // Stored as the tracker sent it; only the wait below is capped. An interval of 2,000,000 is kept
  // as such but schedules 604,800 s ahead.
  replies.interval = response.interval;
  replies.lastMessage = response.warningMessage ? *response.warningMessage
                                                : "OK (" + std::to_string(response.peers.size()) + " peers)";
  // A tracker's interval is its own word: bounded before it becomes a time point,
  // so an absurd one cannot wrap round into the past and make us announce every tick.
  const auto wait = std::chrono::seconds(std::min<std::int64_t>(response.interval, maxAnnounceInterval));
  tracker.nextAnnounceAt = now + wait;
  replies.nextAnnounceWallAt = wallNow + wait;
  // response refers into outcome, so without the move the peer list would be copied.
  return std::move(response.peers);
}

std::shared_ptr<TrackerAnnouncer::OutcomeChannel> TrackerAnnouncer::launch(
    const Executor& executor, std::vector<PendingAnnounce> pending, const std::optional<ActiveProxyConfig>& proxy) const {
  // Nothing here closes the channel, so the reader must stop after as many outcomes as there were
  // requests; with none pending, nothing ever arrives.
  auto channel = std::make_shared<OutcomeChannel>(executor, pending.size());
  for (auto& p : pending) spawnTask(executor, announceOne(http_, udp_, proxy, std::move(p), 5, channel));
  return channel;
}

void TrackerAnnouncer::sendStopped(const Executor& executor, const std::vector<TrackerState>& trackers,
                                   const TrackerAnnounceRequest& base,
                                   const std::optional<ActiveProxyConfig>& proxy) const {
  const bool strictUDP = proxy && proxy->strictNoDirectUDP();
  std::vector<TrackerAnnounceRequest> requests;
  for (const auto& tracker : trackers) {
    // Only a tracker whose latest outcome was an answer is told; one that is updating, failed or
    // disabled is left out.
    if (tracker.status != TrackerStatus::working) continue;
    if (strictUDP && isUDP(tracker.url)) continue;
    auto request = base;
    request.trackerURL = tracker.url;
    requests.push_back(std::move(request));
  }
  if (requests.empty()) return;
  // A separate HTTP client carries the 1.2 s limit, since http_ keeps the time-out given at
  // construction; sendStoppedTo gives UDP the same limit.
  spawnTask(executor, sendAllStopped(HTTPTrackerClient(1.2), udp_, proxy, std::move(requests)));
}

}  // namespace zarn
