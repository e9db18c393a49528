/*
 * Turns snapshots of peers, trackers and a torrent into strings, colours and flags that the
 * inspector can show as they are. The functions read their arguments and keep no state of their
 * own, so they can be called in any order. Texts that depend on the language take it as a
 * parameter, and a tracker's card gets its dot colour from the status mapping here.
 */
#include "ZarnTorrent/Features/Inspector/InspectorSwarmLogic.h"

#include "ZarnKit/Design/ZarnGlassTokens.h"
#include "ZarnKit/Formatting/ZarnByteFormatter.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Localization/ZarnText.h"
#include "ZarnTorrent/Common/TorrentLabels.h"

namespace zarn::InspectorSwarmLogic {

bool canSubmitEntry(const std::string& text) { return !trimWhitespaceAndNewlines(text).empty(); }

InspectorPeerCard peerCard(const PeerSnapshot& peer, ZarnLanguage language) {
  InspectorPeerCard c;
  c.id = peer.id;
  c.address = peer.displayAddress();
  c.host = peer.host;
  c.flags = peer.flags;
  c.clientName = peer.clientName;
  // Progress is a fraction here, so 0.42 becomes 42 before it is formatted.
  c.percentText = TorrentLabels::number(peer.progress * 100, 0) + "%";
  c.downloadText = "↓ " + ZarnByteFormatter::formatRate(peer.downloadSpeedBytesPerSec);
  c.uploadText = "↑ " + ZarnByteFormatter::formatRate(peer.uploadSpeedBytesPerSec);
  c.pipelineText = "Q:" + std::to_string(peer.pipelineDepth);
  c.banTooltip = zarnText("Ban peer IP (" + peer.host + ")", "Eş IP adresini yasakla (" + peer.host + ")", language);
  return c;
}

ZarnColor trackerDotColor(TrackerStatus status) {
  switch (status) {
    case TrackerStatus::updating: return ZarnGlassTokens::warning();
    case TrackerStatus::working: return ZarnGlassTokens::success();
    case TrackerStatus::error: return ZarnGlassTokens::danger();
    // Both fall through to the muted colour below, as would a value outside the enum.
    case TrackerStatus::idle:
    case TrackerStatus::disabled: break;
  }
  return ZarnGlassTokens::textMuted();
}

InspectorTrackerCard trackerCard(const TrackerSnapshot& tracker) {
  return {tracker.id, tracker.url, trackerDotColor(tracker.status),
          "S:" + std::to_string(tracker.seeders) + " L:" + std::to_string(tracker.leechers) +
              " P:" + std::to_string(tracker.peersDiscovered),
          tracker.lastMessage};
}

InspectorTrackersTab trackersTab(const TorrentSnapshot& torrent, const TorrentSettings& settings, bool announcing,
                                 ZarnLanguage language) {
  InspectorTrackersTab t;
  // A private torrent shows all three pills inactive whatever the settings say, and hides the
  // boost button.
  const bool open = !torrent.isPrivate;
  t.pills = {{"DHT", open && settings.enableDHT}, {"PEX", open && settings.enablePEX}, {"LSD", open && settings.enableLSD}};
  t.announcing = announcing;
  t.reannounceLabel = announcing ? zarnText("Announcing…", "Sorgulanıyor…", language) : zarnText("Reannounce", "Yenile", language);
  // Both buttons are disabled during an announce, so neither can start a second one.
  t.reannounceEnabled = !announcing;
  t.showsBoost = open;
  t.boostEnabled = !announcing;
  t.showsCopy = !torrent.trackers.empty();
  t.showsEmptyText = torrent.trackers.empty();
  return t;
}

}  // namespace zarn::InspectorSwarmLogic
