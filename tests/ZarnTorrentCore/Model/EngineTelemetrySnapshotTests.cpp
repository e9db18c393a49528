/*
 * Checks the telemetry value that stands for the engine's state: its empty form, its equality, its
 * port mapping accessors and its derived figures. The shared empty instance serves as the
 * baseline, and tests copy it before changing anything. Torrents are added first and the totals
 * are then computed by an explicit call, while histories grow one sample at a time through a
 * static helper that bounds their length.
 */
#include "ZarnTorrentCore/Model/EngineTelemetrySnapshot.h"

#include <gtest/gtest.h>

#include <functional>

namespace zarn {
namespace {

TEST(EngineTelemetrySnapshot, EmptyFormBeforeTheFirstPoll) {
  const auto& empty = EngineTelemetrySnapshot::empty;
  EXPECT_EQ(empty, EngineTelemetrySnapshot{});
  EXPECT_TRUE(empty.vpnInterfaceOnline);
  // The second value, 67108864, is 64 * 1024 * 1024, so the empty form is not all zeros here.
  EXPECT_EQ(empty.diskCacheStats, (DiskCacheStats{0, 67108864, 0, 0, 0, 0, 0}));
  EXPECT_EQ(empty.listeningPort, 0);
  EXPECT_EQ(empty.streamServerPort, 0);
  EXPECT_FALSE(empty.mappedExternalPort || empty.mappedExternalIP || empty.portMappingMethod ||
               empty.vpnBoundInterface || empty.activeProxyLabel || empty.detectedExitIP);
  EXPECT_FALSE(empty.activeProxyStrictShield || empty.sleepGuardActive || empty.scheduleTurtleActive);
  EXPECT_EQ(empty.dhtNodeCount + empty.activePluginsCount + empty.blockedIPRulesCount + empty.autoBannedPeersCount +
                empty.blockedPeerAttempts + empty.totalConnectedPeers,
            0);
  EXPECT_EQ(empty.totalDownloadSpeedBytesPerSec, 0);
  EXPECT_EQ(empty.totalUploadSpeedBytesPerSec, 0);
  EXPECT_TRUE(empty.downloadHistory.empty() && empty.uploadHistory.empty() && empty.torrents.empty());
}

TEST(EngineTelemetrySnapshot, EqualityReachesEveryNestedValue) {
  using Change = std::function<void(EngineTelemetrySnapshot&)>;
  // Several changes store a zero on purpose: a mapped port of 0 must differ from no port, and a
  // history holding one 0 must differ from an empty one.
  const std::vector<std::pair<std::string, Change>> changes = {
      {"interface offline", [](auto& t) { t.vpnInterfaceOnline = false; }},
      {"cache hit", [](auto& t) { t.diskCacheStats.cacheHits = 1; }},
      {"mapped port", [](auto& t) { t.mappedExternalPort = 0; }},
      {"history sample", [](auto& t) { t.uploadHistory.push_back(0); }},
      {"torrent added", [](auto& t) { t.torrents.emplace_back(); }},
      {"schedule window", [](auto& t) { t.scheduleTurtleActive = true; }},
  };
  for (const auto& [what, change] : changes) {
    // A fresh copy for each change keeps the shared instance untouched and the changes
    // independent.
    auto changed = EngineTelemetrySnapshot::empty;
    change(changed);
    EXPECT_NE(changed, EngineTelemetrySnapshot::empty) << what;
  }
  EngineTelemetrySnapshot a, b;
  a.torrents.emplace_back();
  b.torrents.emplace_back();
  // Both sides hold one default torrent, so this file entry is the only difference between them.
  b.torrents.edit(0).files.push_back({0, {"t", "f"}, 1, 0, FilePriority::normal, 0});
  EXPECT_NE(a, b);  // a difference deep inside one torrent counts
}

TEST(EngineTelemetrySnapshot, NATPMPNamesAliasTheMapping) {
  auto t = EngineTelemetrySnapshot::empty;
  t.mappedExternalPort.emplace(40000);
  t.mappedExternalIP.emplace("203.0.113.9");
  t.portMappingMethod.emplace("UPnP IGD");
  // The accessor returns the mapping even though the method is set to "UPnP IGD": it does not
  // filter by method.
  EXPECT_EQ(t.natPMPMappedPort().value_or(0), 40000);
  EXPECT_EQ(t.natPMPExternalIP().value_or(""), "203.0.113.9");
}

TEST(EngineTelemetrySnapshot, TotalsAndHistories) {
  EngineTelemetrySnapshot t;
  t.totalConnectedPeers = 99;  // replaced, not added to
  for (auto [down, up, peers] : {std::tuple{100.5, 10.0, 3}, std::tuple{0.0, 5.5, 0}, std::tuple{1000.0, 0.0, 7}}) {
    TorrentSnapshot s;
    s.downloadSpeedBytesPerSec = down;
    s.uploadSpeedBytesPerSec = up;
    s.connectedPeers = peers;
    t.torrents.push_back(s);
  }
  t.sumTorrentTotals();
  // 100.5 + 0 + 1000 gives 1100.5 down, 10 + 5.5 + 0 gives 15.5 up, and 3 + 0 + 7 gives 10 peers
  // in place of the preset 99.
  EXPECT_DOUBLE_EQ(t.totalDownloadSpeedBytesPerSec, 1100.5);
  EXPECT_DOUBLE_EQ(t.totalUploadSpeedBytesPerSec, 15.5);
  EXPECT_EQ(t.totalConnectedPeers, 10);
  t.torrents.clear();
  t.sumTorrentTotals();
  EXPECT_EQ(t.totalConnectedPeers, 0);

  struct Case {
    int samples;
    std::size_t kept;
    double oldest;
  };
  // Each sample's value is its index, so the oldest one kept shows how many were dropped: 200
  // samples run from 0 to 199, and keeping 60 leaves 140 to 199.
  for (auto c : {Case{1, 1, 0}, Case{60, 60, 0}, Case{61, 60, 1}, Case{200, 60, 140}}) {
    std::vector<double> history;
    for (int i = 0; i < c.samples; ++i) EngineTelemetrySnapshot::appendHistorySample(history, i);
    // A fatal check, because front() and back() below need a non-empty vector.
    ASSERT_EQ(history.size(), c.kept) << c.samples;
    EXPECT_EQ(history.front(), c.oldest);
    EXPECT_EQ(history.back(), c.samples - 1);  // newest last
  }
}

}  // namespace
}  // namespace zarn
