/*
 * Translates announce events into the text of the HTTP parameter and the numeric code of the UDP
 * protocol, and text back into an event by trying the forward mapping on a table of events.
 */
#include "ZarnTorrentCore/Network/TrackerAnnounceRequest.h"

#include <array>

namespace zarn {

namespace {
// An event missing from this table could be turned into text but not back.
constexpr std::array<TrackerAnnounceEvent, 4> kAllEvents{TrackerAnnounceEvent::none, TrackerAnnounceEvent::started,
                                                         TrackerAnnounceEvent::completed, TrackerAnnounceEvent::stopped};
}

std::string_view rawValue(TrackerAnnounceEvent event) noexcept {
  switch (event) {
    case TrackerAnnounceEvent::none: return "";
    case TrackerAnnounceEvent::started: return "started";
    case TrackerAnnounceEvent::completed: return "completed";
    case TrackerAnnounceEvent::stopped: return "stopped";
  }
  return "";
}

std::optional<TrackerAnnounceEvent> trackerAnnounceEventFromRawValue(std::string_view raw) noexcept {
  for (auto event : kAllEvents) {
    if (rawValue(event) == raw) return event;
  }
  return std::nullopt;
}

// A plain cast would swap two events: started is 1 in the enum but 2 on the wire.
std::uint32_t udpEventCode(TrackerAnnounceEvent event) noexcept {
  switch (event) {
    case TrackerAnnounceEvent::none: return 0;
    case TrackerAnnounceEvent::completed: return 1;
    case TrackerAnnounceEvent::started: return 2;
    case TrackerAnnounceEvent::stopped: return 3;
  }
  return 0;
}

}  // namespace zarn
