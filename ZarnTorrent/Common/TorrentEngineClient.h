#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ZarnKit/Foundation/Encoding.h"
#include "ZarnTorrentCore/Model/AddTorrentRequest.h"
#include "ZarnTorrentCore/Model/EngineTelemetrySnapshot.h"
#include "ZarnTorrentCore/Model/TorrentOperationReports.h"
#include "ZarnTorrentCore/Model/TorrentSettings.h"

namespace zarn {

// The engine as the view models see it: the operations they call, each answering once
// on the Qt thread (or never, once the client is closed). The program's client runs
// them on the real engine; a benchmark or a test feeds answers of its own.
class TorrentEngineClient {
 public:
  template <typename T>
  using Reply = std::function<void(T)>;
  using Done = std::function<void()>;
  // The error's description, shown to the user as it is.
  using Failure = std::function<void(std::string message)>;

  struct WakeRecovery {
    std::int64_t reannounced = 0;
    bool portRefreshed = false;
  };
  struct QueueChanges {
    std::int64_t added = 0;
    std::int64_t updated = 0;
    std::int64_t removed = 0;
  };
  struct StartHooks {
    // A torrent finished downloading (its snapshot id and name).
    std::function<void(std::string id, std::string name)> torrentCompleted;
    std::function<void()> pluginsChanged;
  };

  virtual ~TorrentEngineClient() = default;
  // Drops every answer still out; none arrives after this.
  virtual void close() {}

  // Start-up.
  virtual void currentSettings(Reply<TorrentSettings> reply) = 0;
  virtual void catalogPublicTrackers(Reply<std::vector<std::string>> reply) = 0;
  virtual void start(StartHooks hooks, Done started) = 0;

  // Telemetry and the other program's queue changes.
  virtual void telemetrySnapshot(Reply<EngineTelemetrySnapshot> reply) = 0;
  // The snapshot only when the engine's revision of it is not `knownRevision`; a client
  // without revisions answers revision 0 with the snapshot every time.
  virtual void telemetrySince(std::uint64_t knownRevision, Reply<TelemetryReading> reply) {
    (void)knownRevision;
    telemetrySnapshot([reply = std::move(reply)](EngineTelemetrySnapshot snapshot) {
      reply(TelemetryReading{0, std::move(snapshot)});
    });
  }
  virtual void syncExternalQueueChangesFromDisk(Reply<QueueChanges> reply) = 0;
  virtual void handleSystemWake(bool reprobePorts, Reply<WakeRecovery> reply) = 0;

  // Intake.
  virtual void addTorrent(AddTorrentRequest request, Reply<TorrentSnapshot> reply, Failure failed) = 0;
  // Downloads a remote .torrent through the proxy a plug-in activated, if any.
  virtual void fetchTorrentFile(std::string url, Reply<Bytes> reply, Failure failed) = 0;

  // Queue commands.
  virtual void pauseTorrent(std::string infoHashHex, Done done) = 0;
  virtual void resumeTorrent(std::string infoHashHex, Done done) = 0;
  virtual void forceStartTorrent(std::string infoHashHex, Done done) = 0;
  virtual void pauseAll(Done done) = 0;
  virtual void resumeAll(Done done) = 0;
  virtual void removeTorrent(std::string infoHashHex, bool deleteData, Done done) = 0;
  virtual void removeCompletedTorrents(Reply<std::int64_t> reply) = 0;
  virtual void setSequentialMode(std::string infoHashHex, bool enabled, Done done) = 0;
  virtual void setCategory(std::string infoHashHex, TorrentCategory category, Done done) = 0;
  virtual void moveTorrentInQueue(std::string infoHashHex, TorrentQueueMoveDirection direction, Done done) = 0;

  // Settings and network.
  virtual void applySettingsChanges(TorrentSettings before, TorrentSettings after, Reply<TorrentSettings> reply) = 0;
  virtual void remapIncomingPortNow(Reply<PortMappingProbeResult> reply) = 0;
  virtual void clearAutoBannedPeers(Done done) = 0;

  // Torrent maintenance; nothing when the torrent is gone.
  virtual void forceRecheck(std::string infoHashHex, Reply<std::optional<RecheckReport>> reply, Failure failed) = 0;
  virtual void forceReannounce(std::string infoHashHex, Reply<std::optional<TrackerReannounceReport>> reply,
                               Failure failed) = 0;
};

}  // namespace zarn
