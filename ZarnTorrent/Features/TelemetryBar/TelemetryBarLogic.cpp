/*
 * Turns one telemetry snapshot, the settings and a language into the finished texts, symbols,
 * colours and tooltips of the status strip. The bar starts with its indicators absent and each
 * block fills in one, so nothing carries over from an earlier call. Cache, peers and DHT are
 * filled on each call, while proxy, VPN, sleep guard and port depend on what the snapshot holds.
 */
#include "ZarnTorrent/Features/TelemetryBar/TelemetryBarLogic.h"

#include "ZarnKit/Design/ZarnGlassTokens.h"
#include "ZarnKit/Formatting/ZarnByteFormatter.h"
#include "ZarnKit/Localization/ZarnText.h"
#include "ZarnTorrent/Common/TorrentLabels.h"
#include "ZarnTorrent/Common/WorkspaceTint.h"

namespace zarn {

TelemetryBar TelemetryBar::from(const EngineTelemetrySnapshot& t, const TorrentSettings& settings,
                                ZarnLanguage language) {
  TelemetryBar bar;
  bar.downloadRateText = ZarnByteFormatter::formatRate(t.totalDownloadSpeedBytesPerSec);
  bar.uploadRateText = ZarnByteFormatter::formatRate(t.totalUploadSpeedBytesPerSec);

  // An empty proxy label still counts as a proxy.
  if (t.activeProxyLabel) {
    // The braces fill present, symbol, text, colour and tooltip by position. Three of these are
    // strings, so swapping them here or in the struct could still compile and show the wrong text.
    bar.proxy = {true, "network.badge.shield.half.filled",
                 *t.activeProxyLabel + (t.activeProxyStrictShield ? " · Shield" : ""), workspaceUploadBlue,
                 zarnText("Active Proxy Plugin Tunnel — click to configure",
                          "Aktif Proxy Eklenti Tüneli — yapılandırmak için tıklayın", language)};
  }
  // An unset interface and an empty name both leave the indicator absent. A named interface that
  // is offline stays visible in the danger colour instead of disappearing.
  if (t.vpnBoundInterface && !t.vpnBoundInterface->empty()) {
    bar.vpn = t.vpnInterfaceOnline
                  ? TelemetryBarIndicator{true, "lock.shield.fill", "VPN: " + *t.vpnBoundInterface,
                                          ZarnGlassTokens::success(), {}}
                  : TelemetryBarIndicator{true, "exclamationmark.shield.fill", "VPN OFF", ZarnGlassTokens::danger(), {}};
  }
  if (t.sleepGuardActive) {
    bar.sleepGuard = {true, "cup.and.saucer.fill", {}, workspaceAccentColour(),
                      zarnText("Preventing system sleep during active transfers",
                               "Aktif transfer boyunca sistem uykusu engelleniyor", language)};
  }
  const auto& cache = t.diskCacheStats;
  const auto lookups = cache.cacheHits + cache.cacheMisses;
  // Before the first lookup the rate is 0 instead of a division by zero. With 30 hits and 10
  // misses it is 30 / 40 * 100 = 75.
  const double hitRate = lookups < 1 ? 0 : static_cast<double>(cache.cacheHits) / static_cast<double>(lookups) * 100;
  const std::string fds = std::to_string(cache.openFileDescriptors) + "/64";
  bar.cache = {true, "memorychip",
               "RAM " + TorrentLabels::number(hitRate, 0) + "% (" + ZarnByteFormatter::format(cache.cachedBytes) + ")",
               ZarnGlassTokens::textSecondary(),
               zarnText("Zero-IOPS RAM Piece Cache · Open FDs: " + fds,
                        "Sıfır-SSD RAM Parça Önbelleği · Açık Dosya Havuzu: " + fds, language)};
  const std::string peers = std::to_string(t.totalConnectedPeers);
  bar.peers = {true, "person.2.fill", zarnText(peers + " Peers", peers + " Eş", language),
               ZarnGlassTokens::textSecondary(), {}};
  // Turning DHT off only mutes the colour; the node count stays on show.
  bar.dht = {true, "point.3.connected.trianglepath.dotted", "DHT: " + std::to_string(t.dhtNodeCount),
             settings.enableDHT ? workspaceAccentColour() : ZarnGlassTokens::textMuted(), {}};
  // Both values must be set, since both are dereferenced. A mapped port wins over the listening
  // port, and with no mapping and a listening port of 0 the indicator stays absent.
  if (t.mappedExternalPort && t.portMappingMethod) {
    bar.port = {true, "checkmark.shield.fill", *t.portMappingMethod + " :" + std::to_string(*t.mappedExternalPort),
                ZarnGlassTokens::success(), {}};
  } else if (t.listeningPort != 0) {
    bar.port = {true, "network", "Port :" + std::to_string(t.listeningPort), ZarnGlassTokens::textSecondary(), {}};
  }
  return bar;
}

}  // namespace zarn
