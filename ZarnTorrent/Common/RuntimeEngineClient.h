/*
 * Declares the engine client that view models use when a real engine is running. Calls are made on
 * the Qt thread, the work runs in the engine, and the answer returns through the callback given
 * with the call. start() also takes hooks for events that the engine raises by itself. close()
 * ends the exchange: calls still out are cancelled and later ones get no answer, so a caller must
 * not wait for a callback after it.
 */
#pragma once

#include <memory>

#include "ZarnTorrent/Common/TorrentEngineClient.h"

class QObject;

namespace zarn {

class EngineRuntime;

// The view models' engine: the real one, run by `runtime`, reached through the Qt
// bridge, so every answer comes back on the Qt thread. Create and use it on that thread.
class RuntimeEngineClient final : public TorrentEngineClient {
 public:
  // Keeps a reference only, so the runtime must outlive the client.
  explicit RuntimeEngineClient(EngineRuntime& runtime);
  ~RuntimeEngineClient() override;

  // Cancels what is still out; no answer arrives after this.
  void close() override;

  void currentSettings(Reply<TorrentSettings> reply) override;
  void catalogPublicTrackers(Reply<std::vector<std::string>> reply) override;
  // `started` is called when the runtime's start has completed; the hooks may fire repeatedly
  // after that.
  void start(StartHooks hooks, Done started) override;
  void telemetrySnapshot(Reply<EngineTelemetrySnapshot> reply) override;
  void telemetrySince(std::uint64_t knownRevision, Reply<TelemetryReading> reply) override;
  void syncExternalQueueChangesFromDisk(Reply<QueueChanges> reply) override;
  void handleSystemWake(bool reprobePorts, Reply<WakeRecovery> reply) override;
  void addTorrent(AddTorrentRequest request, Reply<TorrentSnapshot> reply, Failure failed) override;
  void fetchTorrentFile(std::string url, Reply<Bytes> reply, Failure failed) override;
  void pauseTorrent(std::string infoHashHex, Done done) override;
  void resumeTorrent(std::string infoHashHex, Done done) override;
  void forceStartTorrent(std::string infoHashHex, Done done) override;
  void pauseAll(Done done) override;
  void resumeAll(Done done) override;
  void removeTorrent(std::string infoHashHex, bool deleteData, Done done) override;
  void removeCompletedTorrents(Reply<std::int64_t> reply) override;
  void setSequentialMode(std::string infoHashHex, bool enabled, Done done) override;
  void setCategory(std::string infoHashHex, TorrentCategory category, Done done) override;
  void moveTorrentInQueue(std::string infoHashHex, TorrentQueueMoveDirection direction, Done done) override;
  void applySettingsChanges(TorrentSettings before, TorrentSettings after, Reply<TorrentSettings> reply) override;
  void remapIncomingPortNow(Reply<PortMappingProbeResult> reply) override;
  void clearAutoBannedPeers(Done done) override;
  // An empty optional arrives through `reply`, while a thrown error arrives as text through
  // `failed`; the two are separate outcomes.
  void forceRecheck(std::string infoHashHex, Reply<std::optional<RecheckReport>> reply, Failure failed) override;
  void forceReannounce(std::string infoHashHex, Reply<std::optional<TrackerReannounceReport>> reply,
                       Failure failed) override;

 private:
  // Defined in the source file, which therefore also has to define the destructor.
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zarn
