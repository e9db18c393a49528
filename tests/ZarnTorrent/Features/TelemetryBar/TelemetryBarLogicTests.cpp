// The status strip's indicators, in both languages.
#include <gtest/gtest.h>

#include "ZarnKit/Design/ZarnGlassTokens.h"
#include "ZarnTorrent/Common/WorkspaceTint.h"
#include "ZarnTorrent/Features/TelemetryBar/TelemetryBarLogic.h"

namespace zarn {
namespace {

using L = ZarnLanguage;

TEST(TelemetryBarTest, PlainEngineStartsWithTheCache) {
  auto telemetry = EngineTelemetrySnapshot::empty;
  // A listening port of 0 means there is no port to show, which is why the port indicator is
  // expected to be absent below.
  telemetry.listeningPort = 0;
  const auto bar = TelemetryBar::from(telemetry, TorrentSettings::defaults(), L::en);
  EXPECT_FALSE(bar.proxy.present);
  EXPECT_FALSE(bar.vpn.present);
  EXPECT_FALSE(bar.sleepGuard.present);
  EXPECT_TRUE(bar.cache.present);
  // No cache traffic: 0%, not a division by zero.
  EXPECT_EQ(bar.cache.text, "RAM 0% (0 B)");
  EXPECT_FALSE(bar.port.present);
  EXPECT_EQ(bar.downloadRateText, "0 B/s");
}

TEST(TelemetryBarTest, IndicatorsBothLanguages) {
  auto t = EngineTelemetrySnapshot::empty;
  t.activeProxyLabel = "";
  // The strict shield alone is enough to show the proxy indicator. With an empty label, the text
  // is just the suffix " · Shield", leading space included.
  t.activeProxyStrictShield = true;
  t.vpnBoundInterface = "wg0";
  t.vpnInterfaceOnline = false;
  t.sleepGuardActive = true;
  // The hit rate is 874 / (874 + 126) = 87.4 %, shown as 87%. The cached bytes are scaled by
  // powers of ten, so 96,000,000 reads as 96.0 MB.
  t.diskCacheStats.cacheHits = 874;
  t.diskCacheStats.cacheMisses = 126;
  t.diskCacheStats.cachedBytes = 96'000'000;
  t.diskCacheStats.openFileDescriptors = 7;
  t.totalConnectedPeers = 5;
  t.dhtNodeCount = 120;
  t.listeningPort = 6881;
  // With both a mapped port and a method present, the indicator shows the mapped port 51413 rather
  // than the listening port 6881.
  t.mappedExternalPort = 51413;
  t.portMappingMethod = "UPnP";
  auto settings = TorrentSettings::defaults();
  // The node count stays at 120 while the setting is off, so the text and the colour are shown to
  // come from different inputs.
  settings.enableDHT = false;
  const auto en = TelemetryBar::from(t, settings, L::en);
  EXPECT_TRUE(en.proxy.present);
  EXPECT_EQ(en.proxy.text, " · Shield");
  EXPECT_EQ(en.proxy.color, workspaceUploadBlue);
  EXPECT_EQ(en.proxy.tooltip, "Active Proxy Plugin Tunnel — click to configure");
  EXPECT_EQ(en.vpn.text, "VPN OFF");
  EXPECT_EQ(en.vpn.symbol, "exclamationmark.shield.fill");
  EXPECT_EQ(en.vpn.color, ZarnGlassTokens::danger());
  EXPECT_EQ(en.sleepGuard.color, workspaceAccentColour());
  EXPECT_EQ(en.cache.text, "RAM 87% (96.0 MB)");
  EXPECT_EQ(en.cache.tooltip, "Zero-IOPS RAM Piece Cache · Open FDs: 7/64");
  EXPECT_EQ(en.peers.text, "5 Peers");
  EXPECT_EQ(en.dht.text, "DHT: 120");
  // Switched off in the settings: still there, muted.
  EXPECT_EQ(en.dht.color, ZarnGlassTokens::textMuted());
  EXPECT_EQ(en.port.text, "UPnP :51413");
  EXPECT_EQ(en.port.color, ZarnGlassTokens::success());
  const auto tr = TelemetryBar::from(t, settings, L::tr);
  EXPECT_EQ(tr.proxy.tooltip, "Aktif Proxy Eklenti Tüneli — yapılandırmak için tıklayın");
  EXPECT_EQ(tr.cache.tooltip, "Sıfır-SSD RAM Parça Önbelleği · Açık Dosya Havuzu: 7/64");
  EXPECT_EQ(tr.peers.text, "5 Eş");
  // The cache text holds only numbers and units, so it must be identical in both languages; only
  // its tooltip is translated.
  EXPECT_EQ(tr.cache.text, en.cache.text);

  // The same telemetry and settings are changed in place from here on. Every field not reassigned
  // keeps its value, so the order of these blocks matters.
  t.vpnInterfaceOnline = true;
  t.activeProxyLabel = "Tor";
  t.activeProxyStrictShield = false;
  settings.enableDHT = true;
  const auto online = TelemetryBar::from(t, settings, L::en);
  EXPECT_EQ(online.vpn.text, "VPN: wg0");
  EXPECT_EQ(online.vpn.symbol, "lock.shield.fill");
  EXPECT_EQ(online.vpn.color, ZarnGlassTokens::success());
  EXPECT_EQ(online.proxy.text, "Tor");
  EXPECT_EQ(online.dht.color, workspaceAccentColour());

  // An empty interface name: no VPN indicator. A mapped port without a method: the listening port.
  t.vpnBoundInterface = "";
  // The mapped port itself is still 51413. Removing only the method proves that both are needed
  // before the mapped port replaces the listening one.
  t.portMappingMethod.reset();
  const auto plain = TelemetryBar::from(t, settings, L::en);
  EXPECT_FALSE(plain.vpn.present);
  EXPECT_EQ(plain.port.text, "Port :6881");
  EXPECT_EQ(plain.port.symbol, "network");
  EXPECT_EQ(plain.port.color, ZarnGlassTokens::textSecondary());
}

}  // namespace
}  // namespace zarn
