// The Peers and Trackers tabs' cards, pills and buttons, in both languages.
#include <gtest/gtest.h>

#include "ZarnKit/Design/ZarnGlassTokens.h"
#include "ZarnTorrent/Features/Inspector/InspectorOverviewLogic.h"
#include "ZarnTorrent/Features/Inspector/InspectorSwarmLogic.h"

namespace zarn {
namespace {

using L = ZarnLanguage;

// A peer whose host, progress and speeds vary while the rest is fixed. The ID is built first,
// because `host` is moved from on the next line and can't be relied on after that.
PeerSnapshot peer(std::string host, double progress, double down, double up) {
  PeerSnapshot p;
  p.id = host + ":6881";
  p.host = std::move(host);
  p.port = 6881;
  p.clientName = "libtorrent 2.0";
  p.flags = "DUI";
  p.progress = progress;
  p.downloadSpeedBytesPerSec = down;
  p.uploadSpeedBytesPerSec = up;
  p.pipelineDepth = 12;
  return p;
}

TEST(InspectorPeers, CardTextsBothLanguages) {
  // The two speeds lie on either side of the unit change: 999.4 stays in bytes and loses its
  // fraction, while 1500 is divided by 1000, not 1024, and gives 1.5 KB/s.
  const auto v4 = InspectorSwarmLogic::peerCard(peer("127.0.0.2", 0.5, 999.4, 1500), L::en);
  EXPECT_EQ(v4.address, "127.0.0.2:6881");
  EXPECT_EQ(v4.flags, "DUI");
  EXPECT_EQ(v4.percentText, "50%");
  EXPECT_EQ(v4.downloadText, "↓ 999 B/s");
  EXPECT_EQ(v4.uploadText, "↑ 1.5 KB/s");
  EXPECT_EQ(v4.pipelineText, "Q:12");
  EXPECT_EQ(v4.banTooltip, "Ban peer IP (127.0.0.2)");
  // IPv6: brackets in the address only; the ban uses the bare host.
  const auto v6 = InspectorSwarmLogic::peerCard(peer("::1", 1.0, -3, 0), L::tr);
  EXPECT_EQ(v6.address, "[::1]:6881");
  EXPECT_EQ(v6.host, "::1");
  EXPECT_EQ(v6.banTooltip, "Eş IP adresini yasakla (::1)");
  EXPECT_EQ(v6.percentText, "100%");
  EXPECT_EQ(v6.downloadText, "↓ 0 B/s");
}

TEST(InspectorPeers, EntryNeedsTextOtherThanSpaces) {
  EXPECT_FALSE(InspectorSwarmLogic::canSubmitEntry(""));
  // Line breaks and tabs count as blank too, not only spaces.
  EXPECT_FALSE(InspectorSwarmLogic::canSubmitEntry("   \n\t"));
  EXPECT_TRUE(InspectorSwarmLogic::canSubmitEntry("  127.0.0.2:6881 "));
}

struct DotCase {
  TrackerStatus status;
  ZarnColor colour;
};

// Idle and disabled share the muted colour, so the dot alone does not tell them apart. The status
// number is printed on failure to show which case it was.
TEST(InspectorTrackers, DotColours) {
  for (const auto& c : {DotCase{TrackerStatus::idle, ZarnGlassTokens::textMuted()},
                        DotCase{TrackerStatus::updating, ZarnGlassTokens::warning()},
                        DotCase{TrackerStatus::working, ZarnGlassTokens::success()},
                        DotCase{TrackerStatus::error, ZarnGlassTokens::danger()},
                        DotCase{TrackerStatus::disabled, ZarnGlassTokens::textMuted()}})
    EXPECT_EQ(InspectorSwarmLogic::trackerDotColor(c.status), c.colour) << static_cast<int>(c.status);
}

TEST(InspectorTrackers, CardCounts) {
  TrackerSnapshot tracker;
  tracker.id = "a";
  tracker.url = "udp://127.0.0.1:6969/announce";
  tracker.seeders = 12;
  tracker.leechers = 3;
  tracker.peersDiscovered = 40;
  tracker.lastMessage = "ok";
  const auto c = InspectorSwarmLogic::trackerCard(tracker);
  // Seeders, leechers, then discovered peers. Three different numbers are used so that a swapped
  // pair would be noticed.
  EXPECT_EQ(c.countsText, "S:12 L:3 P:40");
  EXPECT_EQ(c.url, tracker.url);
  EXPECT_EQ(c.message, "ok");
}

// A torrent's privacy and the three settings, with the expected pills in the order DHT, PEX, LSD.
// The name serves only the failure messages.
struct PillCase {
  const char* name;
  bool isPrivate;
  bool dht;
  bool pex;
  bool lsd;
  std::vector<bool> active;
  bool boost;
};

TEST(InspectorTrackers, PillsAndBoost) {
  // Privacy overrides the settings: with all three switched on, a private torrent still has every
  // pill inactive and no boost. For a public torrent each pill follows its own setting, and the
  // boost stays even when DHT or LSD is off.
  for (const auto& c : {PillCase{"public", false, true, true, true, {true, true, true}, true},
                        PillCase{"private", true, true, true, true, {false, false, false}, false},
                        PillCase{"dhtOff", false, false, true, true, {false, true, true}, true},
                        PillCase{"lsdOff", false, true, true, false, {true, true, false}, true}}) {
    TorrentSnapshot t;
    t.isPrivate = c.isPrivate;
    auto settings = TorrentSettings::defaults();
    settings.enableDHT = c.dht;
    settings.enablePEX = c.pex;
    settings.enableLSD = c.lsd;
    const auto tab = InspectorSwarmLogic::trackersTab(t, settings, false, L::en);
    // Checked as an ASSERT because the lines below index the three pills directly.
    ASSERT_EQ(tab.pills.size(), 3u);
    EXPECT_EQ(tab.pills[0].name, "DHT");
    EXPECT_EQ(tab.pills[1].name, "PEX");
    EXPECT_EQ(tab.pills[2].name, "LSD");
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(tab.pills[i].active, c.active[i]) << c.name << i;
    EXPECT_EQ(tab.showsBoost, c.boost) << c.name;
    // No trackers: the trackerless text and no copy button.
    EXPECT_TRUE(tab.showsEmptyText);
    EXPECT_FALSE(tab.showsCopy);
  }
}

TEST(InspectorTrackers, AnnouncingDisablesBothButtons) {
  TorrentSnapshot t;
  // One tracker left at its defaults is enough to replace the empty text with the copy button;
  // what it contains does not matter here.
  t.trackers = {TrackerSnapshot{}};
  const auto idle = InspectorSwarmLogic::trackersTab(t, TorrentSettings::defaults(), false, L::en);
  EXPECT_EQ(idle.reannounceLabel, "Reannounce");
  EXPECT_TRUE(idle.reannounceEnabled);
  EXPECT_TRUE(idle.boostEnabled);
  EXPECT_TRUE(idle.showsCopy);
  EXPECT_FALSE(idle.showsEmptyText);
  // The third argument says that an announce is running. It changes the label and disables both
  // buttons.
  const auto busy = InspectorSwarmLogic::trackersTab(t, TorrentSettings::defaults(), true, L::tr);
  EXPECT_EQ(busy.reannounceLabel, "Sorgulanıyor…");
  EXPECT_FALSE(busy.reannounceEnabled);
  EXPECT_FALSE(busy.boostEnabled);
  EXPECT_EQ(InspectorSwarmLogic::trackersTab(t, TorrentSettings::defaults(), true, L::en).reannounceLabel, "Announcing…");
  EXPECT_EQ(InspectorSwarmLogic::trackersTab(t, TorrentSettings::defaults(), false, L::tr).reannounceLabel, "Yenile");
}

}  // namespace
}  // namespace zarn
