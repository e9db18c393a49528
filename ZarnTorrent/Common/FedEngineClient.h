#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ZarnTorrent/Common/TorrentEngineClient.h"

class QObject;

namespace zarn {

// An engine client without an engine: telemetry is what the caller fed, every other
// operation is recorded and answered with defaults or what the caller set. Answers
// arrive through the Qt event loop, as the real ones do, unless held back. For the
// benchmark and for tests of timing that no real engine can be made to hold.
class FedEngineClient final : public TorrentEngineClient {
 public:
  FedEngineClient();
  ~FedEngineClient() override;

  EngineTelemetrySnapshot telemetry;
  TorrentSettings settings = TorrentSettings::defaults();
  std::vector<std::string> publicTrackers;
  PortMappingProbeResult portMapping;
  WakeRecovery wake;
  QueueChanges queueChanges;
  std::int64_t completedRemoved = 0;
  // What addTorrent answers: a snapshot, or this error when set.
  TorrentSnapshot added;
  std::string addError;
  Bytes fetched;
  std::string fetchError;
  // What applySettingsChanges answers (the engine's copy); none: the edited settings.
  std::optional<TorrentSettings> settingsReply;
  std::vector<std::pair<TorrentSettings, TorrentSettings>> settingsEdits;
  // Every call, as "name" or "name:argument".
  std::vector<std::string> calls;
  std::int64_t telemetryRequests = 0;
  // While set, telemetry answers wait for releaseTelemetry().
  bool holdTelemetry = false;
  StartHooks hooks;

  // Answers the held telemetry requests: the `index`-th one (in request order), with
  // the snapshot fed now.
  void releaseTelemetry(std::size_t index = 0);
  [[nodiscard]] std::size_t heldTelemetry() const { return held_.size(); }

  void close() override;
  void currentSettings(Reply<TorrentSettings> reply) override;
  void catalogPublicTrackers(Reply<std::vector<std::string>> reply) override;
  void start(StartHooks hooks, Done started) override;
  void telemetrySnapshot(Reply<EngineTelemetrySnapshot> reply) override;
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
  void forceRecheck(std::string infoHashHex, Reply<std::optional<RecheckReport>> reply, Failure failed) override;
  void forceReannounce(std::string infoHashHex, Reply<std::optional<TrackerReannounceReport>> reply,
                       Failure failed) override;

  // The last AddTorrentRequest handed over.
  std::vector<AddTorrentRequest> requests;

 private:
  void later(std::function<void()> work);
  std::unique_ptr<QObject> context_;
  std::deque<Reply<EngineTelemetrySnapshot>> held_;
};

}  // namespace zarn
