#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ZarnKit/Runtime/Clock.h"
#include "ZarnKit/Runtime/Task.h"
#include "ZarnTorrentCore/Network/HostNameLookup.h"
#include "ZarnTorrentCore/Network/TrackerAnnounceRequest.h"
#include "ZarnTorrentCore/Wire/InterfaceBinding.h"

namespace zarn {

// One announce against a udp:// tracker: connect exchange, then announce exchange,
// each datagram sent at most twice. The socket is connected to the tracker, so
// datagrams from any other address never reach it.
class UDPTrackerClient {
 public:
  static constexpr std::uint64_t protocolID = 0x41727101980ULL;

  // Each announce's socket is bound to the interface `binding` names when it opens;
  // host names go through `lookup` (the program's shared one when none is given).
  explicit UDPTrackerClient(std::shared_ptr<Clock> clock = systemClock(),
                            std::shared_ptr<const InterfaceBinding> binding = nullptr,
                            std::shared_ptr<HostNameLookup> lookup = nullptr)
      : clock_(std::move(clock)),
        binding_(std::move(binding)),
        lookup_(lookup ? std::move(lookup) : HostNameLookup::shared()) {}

  [[nodiscard]] Task<TrackerAnnounceResponse> announce(TrackerAnnounceRequest request, double timeoutSeconds) const;

  static TrackerAnnounceResponse parseAnnounceReply(ByteView reply, std::uint32_t expectedTransactionID);

  static Bytes buildConnectRequest(std::uint32_t transactionID);
  static Bytes buildAnnounceRequest(std::uint64_t connectionID, std::uint32_t transactionID, std::uint32_t key,
                                    const TrackerAnnounceRequest& request);
  // How long each send waits for its reply: two waits from one second on, else one;
  // never under 250 ms.
  static std::vector<std::int64_t> attemptWaitsMs(std::int64_t timeoutMs);

 private:
  std::shared_ptr<Clock> clock_;
  std::shared_ptr<const InterfaceBinding> binding_;
  std::shared_ptr<HostNameLookup> lookup_;
};

}  // namespace zarn
