#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZarnKit/Foundation/Encoding.h"
#include "ZarnTorrentCore/Metadata/DirectPeerEndpoint.h"
#include "ZarnTorrentCore/Metadata/InfoHash.h"

namespace zarn {

enum class TrackerAnnounceEvent { none, started, completed, stopped };

// The HTTP "event" value: "" for none.
std::string_view rawValue(TrackerAnnounceEvent event) noexcept;
std::optional<TrackerAnnounceEvent> trackerAnnounceEventFromRawValue(std::string_view raw) noexcept;
// The UDP tracker protocol's event field: none 0, completed 1, started 2, stopped 3.
std::uint32_t udpEventCode(TrackerAnnounceEvent event) noexcept;

// One announce, shared by both tracker clients.
struct TrackerAnnounceRequest {
  std::string trackerURL;  // as listed for the torrent
  InfoHash infoHash;
  Bytes peerID;  // 20 bytes
  std::uint16_t listenPort = 0;
  std::int64_t uploaded = 0;
  std::int64_t downloaded = 0;
  std::int64_t left = 0;
  TrackerAnnounceEvent event = TrackerAnnounceEvent::none;
  int numWant = 0;
};

struct TrackerAnnounceResponse {
  static constexpr int minimumInterval = 30;
  static constexpr int defaultInterval = 1800;

  std::int64_t interval = defaultInterval;  // seconds, never below 30
  std::int64_t seeders = 0;
  std::int64_t leechers = 0;
  std::vector<DirectPeerEndpoint> peers;  // in the reply's order
  std::optional<std::string> warningMessage;

  friend bool operator==(const TrackerAnnounceResponse&, const TrackerAnnounceResponse&) = default;
};

}  // namespace zarn
