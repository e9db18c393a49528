#pragma once

#include <string>
#include <vector>

#include "ZarnKit/Design/ZarnColor.h"
#include "ZarnKit/Localization/ZarnLanguage.h"
#include "ZarnTorrentCore/Model/TorrentSettings.h"
#include "ZarnTorrentCore/Model/TorrentSnapshot.h"

namespace zarn {

// What the Peers and Trackers tabs show: one card per peer and per tracker, the
// protocol pills and the states of the announce buttons.
struct InspectorPeerCard {
  std::string id;
  std::string address;
  std::string host;  // bare, for the ban
  std::string flags;
  std::string clientName;
  std::string percentText;
  std::string downloadText;
  std::string uploadText;
  std::string pipelineText;
  std::string banTooltip;
};

struct InspectorTrackerCard {
  std::string id;
  std::string url;
  ZarnColor dotColor;
  std::string countsText;
  std::string message;
};

struct InspectorProtocolPill {
  std::string name;
  bool active = false;
};

struct InspectorTrackersTab {
  std::vector<InspectorProtocolPill> pills;
  bool announcing = false;
  std::string reannounceLabel;
  bool reannounceEnabled = true;
  bool showsBoost = false;
  bool boostEnabled = true;
  bool showsCopy = false;
  bool showsEmptyText = false;
};

namespace InspectorSwarmLogic {

// Whether the add button of an entry row is enabled: its text trimmed is not empty.
bool canSubmitEntry(const std::string& text);
InspectorPeerCard peerCard(const PeerSnapshot& peer, ZarnLanguage language);
ZarnColor trackerDotColor(TrackerStatus status);
InspectorTrackerCard trackerCard(const TrackerSnapshot& tracker);
// `announcing`: the torrent's id is among the running reannounces and boosts.
InspectorTrackersTab trackersTab(const TorrentSnapshot& torrent, const TorrentSettings& settings, bool announcing,
                                 ZarnLanguage language);

}  // namespace InspectorSwarmLogic
}  // namespace zarn
