#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ZarnTorrentCore/Model/DiskCacheStats.h"
#include "ZarnTorrentCore/Model/TorrentSnapshot.h"

namespace zarn {

// The engine-wide status the interface polls, with every torrent inside it in queue order.
struct EngineTelemetrySnapshot {
  std::uint16_t listeningPort = 0;
  std::optional<std::uint16_t> mappedExternalPort;
  std::optional<std::string> mappedExternalIP;
  std::optional<std::string> portMappingMethod;  // "NAT-PMP" or "UPnP IGD"
  std::int64_t dhtNodeCount = 0;
  std::uint16_t streamServerPort = 0;
  DiskCacheStats diskCacheStats = DiskCacheStats::empty();
  std::optional<std::string> vpnBoundInterface;
  bool vpnInterfaceOnline = true;  // nothing bound counts as online
  std::optional<std::string> activeProxyLabel;
  bool activeProxyStrictShield = false;
  std::int64_t activePluginsCount = 0;
  std::optional<std::string> detectedExitIP;
  std::int64_t blockedIPRulesCount = 0;
  std::int64_t autoBannedPeersCount = 0;
  std::int64_t blockedPeerAttempts = 0;
  bool sleepGuardActive = false;
  bool scheduleTurtleActive = false;  // the schedule's window alone; altSpeedEnabled does not count
  double totalDownloadSpeedBytesPerSec = 0;
  double totalUploadSpeedBytesPerSec = 0;
  std::int64_t totalConnectedPeers = 0;
  std::vector<double> downloadHistory;  // oldest first, at most maxHistorySamples
  std::vector<double> uploadHistory;
  TorrentRows torrents;
  // What the user should hear of the state files (a damaged queue, settings fields
  // that could not be read), one sentence each.
  std::vector<std::string> stateFileProblems;

  static constexpr std::size_t maxHistorySamples = 60;

  // Shown before the first poll answers: like a default-made value (everything 0, absent
  // or empty, the interface online, a 64 MiB cache with nothing in it).
  static const EngineTelemetrySnapshot empty;

  // Whatever method made the mapping.
  const std::optional<std::uint16_t>& natPMPMappedPort() const { return mappedExternalPort; }
  const std::optional<std::string>& natPMPExternalIP() const { return mappedExternalIP; }

  // Sets the three totals to the sums over `torrents`.
  void sumTorrentTotals();
  // Appends a rate sample, dropping the oldest ones beyond maxHistorySamples.
  static void appendHistorySample(std::vector<double>& history, double sample);

  friend bool operator==(const EngineTelemetrySnapshot&, const EngineTelemetrySnapshot&) = default;
};

// The telemetry and its revision, which moves whenever what it shows may have changed;
// `snapshot` is absent when the caller already holds this revision. When `partial`, the
// torrents' list kept its length (`torrentCount`) and order since the caller's revision:
// `snapshot` holds the engine-wide fields and, in `torrents`, only the entries that
// changed, each going to the slot `changedSlots` names.
struct TelemetryReading {
  std::uint64_t revision = 0;
  std::optional<EngineTelemetrySnapshot> snapshot;
  bool partial = false;
  std::size_t torrentCount = 0;
  std::vector<std::size_t> changedSlots;

  enum class Applied { unchanged, changed, misfit };
  // Brings `held`, the telemetry read at an earlier revision, to this one. `misfit` (and
  // `held` untouched) when a partial reading does not fit the list held: the caller then
  // asks for the whole.
  Applied applyTo(EngineTelemetrySnapshot& held) &&;
};

}  // namespace zarn
