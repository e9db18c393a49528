#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <asio/experimental/concurrent_channel.hpp>

#include "ZarnKit/Foundation/Dates.h"
#include "ZarnKit/Runtime/Async.h"
#include "ZarnKit/Runtime/Clock.h"
#include "ZarnTorrentCore/Metadata/DirectPeerEndpoint.h"
#include "ZarnTorrentCore/Model/ActiveProxyConfig.h"
#include "ZarnTorrentCore/Model/TorrentSnapshot.h"
#include "ZarnTorrentCore/Network/HTTPTrackerClient.h"
#include "ZarnTorrentCore/Network/TrackerAnnounceRequest.h"
#include "ZarnTorrentCore/Network/UDPTrackerClient.h"

namespace zarn {

// One tracker of a session. Schedules run on the monotonic clock so a changed wall
// clock can neither stall nor flood announces; the wall date is for display only.
struct TrackerState {
  static constexpr std::int64_t defaultInterval = 1800;

  // What its announces brought back and when it is next due on the wall clock.
  struct Replies {
    std::int64_t seeders = 0;
    std::int64_t leechers = 0;
    std::int64_t peersDiscovered = 0;
    std::string lastMessage;
    std::optional<Date> lastAnnounceAt;
    // The same moment as `nextAnnounceAt` on the wall clock, fixed when it is scheduled:
    // worked out again from the monotonic one at each snapshot it would move by the two
    // clocks' drift, and every snapshot would differ from the last although nothing happened.
    std::optional<Date> nextAnnounceWallAt;
    std::int64_t interval = defaultInterval;
    std::int64_t consecutiveFailures = 0;
  };

  std::string url;
  std::int64_t tier = 0;
  TrackerStatus status = TrackerStatus::idle;
  // One of the public trackers added for a torrent that listed none, or by the user as such.
  bool booster = false;
  std::optional<MonoTime> nextAnnounceAt;  // none: the swarm loop never announces it by itself

  // "<tier>:<url>", or "boost:<tier>:<url>" for a booster: worked out when asked, since a
  // queue of thousands kept its URL twice apiece.
  [[nodiscard]] std::string id() const;
  // The replies to change: made at the first answer, failure or refusal, so the trackers
  // of a queue's idle torrents hold none. A copy of the tracker shares them until either
  // changes them.
  Replies& replies();
  // The replies so far: empty ones before any, without making them.
  [[nodiscard]] const Replies& repliesSoFar() const;

 private:
  std::shared_ptr<Replies> replies_;
};

// What one announce brought back, tied to the tracker by its id (positions shift
// when the list is edited while the announce is out).
struct TrackerAnnounceOutcome {
  std::int64_t index = 0;
  std::string trackerID;
  std::variant<TrackerAnnounceResponse, std::exception_ptr> result;
};

// The trackers of one torrent: the list as it is first made and edited, which are
// due, the requests sent, and what an answer or a failure does to the schedule.
// The list itself stays with its owner; the announces run beside it.
class TrackerAnnouncer {
 public:
  // Announce intervals beyond a week are taken as a week when scheduling.
  static constexpr std::int64_t maxAnnounceInterval = 7 * 24 * 3600;
  using OutcomeChannel = asio::experimental::concurrent_channel<void(asio::error_code, TrackerAnnounceOutcome)>;

  struct PendingAnnounce {
    std::int64_t index = 0;
    std::string trackerID;
    TrackerAnnounceRequest request;
  };

  // UDP announces bind their sockets with `binding`; HTTP ones go through the HTTP
  // client, which binds its own.
  TrackerAnnouncer(double httpTimeoutSeconds, std::shared_ptr<Clock> clock,
                   std::shared_ptr<const InterfaceBinding> binding = nullptr,
                   std::shared_ptr<HostNameLookup> lookup = nullptr);

  // Four public UDP trackers used when a public torrent lists none.
  static const std::vector<std::string>& boosterPublicTrackers();
  // 120 s doubling per failure, 1800 s from the fifth on.
  static double retryBackoffSeconds(std::int64_t consecutiveFailures);
  [[nodiscard]] static bool isUDP(std::string_view url);

  // Every URL once, tier by tier; with none, the boosters when given, each in a tier of its own.
  static std::vector<TrackerState> initialTrackers(const std::vector<std::vector<std::string>>& tiers,
                                                   const std::vector<std::string>* boosters);
  static TrackerState newTracker(std::string url, std::int64_t tier, bool booster = false);
  // The tier after the last one in use.
  static std::int64_t nextTier(const std::vector<TrackerState>& trackers);
  static std::vector<std::int64_t> allIndices(const std::vector<TrackerState>& trackers);
  static std::vector<std::int64_t> dueIndices(const std::vector<TrackerState>& trackers, MonoTime now);

  // Marks each named tracker updating and makes its request from `base`; one that
  // cannot be reached (UDP under a strict proxy, an unknown scheme) is disabled instead.
  static std::vector<PendingAnnounce> prepare(std::vector<TrackerState>& trackers,
                                              const std::vector<std::int64_t>& indices,
                                              const TrackerAnnounceRequest& base, bool strictNoDirectUDP);
  // What an outcome does to its tracker and its schedule; returns the peers it brought.
  static std::vector<DirectPeerEndpoint> record(TrackerState& tracker, TrackerAnnounceOutcome outcome, MonoTime now,
                                                Date wallNow);

  // Sends every announce on its own task; each outcome comes back through the channel.
  [[nodiscard]] std::shared_ptr<OutcomeChannel> launch(const Executor& executor, std::vector<PendingAnnounce> pending,
                                                       const std::optional<ActiveProxyConfig>& proxy) const;
  // The stopped announce to every working tracker, not awaited and with a short
  // time-out; under a strict proxy UDP trackers are skipped.
  void sendStopped(const Executor& executor, const std::vector<TrackerState>& trackers,
                   const TrackerAnnounceRequest& base, const std::optional<ActiveProxyConfig>& proxy) const;

 private:
  HTTPTrackerClient http_;
  UDPTrackerClient udp_;
};

}  // namespace zarn
