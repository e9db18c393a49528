#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ZarnTorrent/Common/EngineGateway.h"
#include "tests/ZarnTorrent/support/FakeEngine.h"

namespace zarn::test {

// The answers a view model needs to start, poll and run the queue, over a FakeEngine:
// telemetry is what the caller fed, every queue and settings operation is recorded and
// answered with defaults or what the caller set. More handlers may be registered on
// `fake`. Keep it alive while its gateway is in use.
struct FedEngine {
  using WakeRecovery = TorrentEngineAPI::WakeRecovery;
  using QueueChanges = TorrentEngineAPI::ExternalQueueChanges;

  std::shared_ptr<FakeEngine> fake = std::make_shared<FakeEngine>();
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
  // Every AddTorrentRequest handed over.
  std::vector<AddTorrentRequest> requests;
  std::int64_t telemetryRequests = 0;
  // While set, telemetry answers wait for releaseTelemetry().
  bool holdTelemetry = false;

  FedEngine() {
    using API = TorrentEngineAPI;
    auto& f = *fake;
    f.on(&API::currentSettings, [this] {
      calls.push_back("currentSettings");
      return settings;
    });
    f.on(&API::discoverCatalogState, [this] {
      calls.push_back("discoverCatalogState");
      DiscoverCatalogState state;
      state.publicTrackers = publicTrackers;
      return state;
    });
    f.onStart = [this](const EngineStartHooks&) { calls.push_back("start"); };
    // Without revisions: every reading carries the snapshot, as revision 0.
    // A reader waiting for a change is answered at once too: revision 0 is never the one held.
    auto read = [this](FakeEngine::Answer<TelemetryReading> answer) {
      ++telemetryRequests;
      if (holdTelemetry)
        held_.push_back(std::move(answer));
      else
        answer.reply(TelemetryReading{0, telemetry, false, 0, {}});
    };
    f.on(&API::telemetrySince, [read](FakeEngine::Answer<TelemetryReading> answer, std::uint64_t) {
      read(std::move(answer));
    });
    f.on(&API::telemetryChangeSince, [read](FakeEngine::Answer<TelemetryReading> answer, std::uint64_t, Duration) {
      read(std::move(answer));
    });
    f.on(&API::syncExternalQueueChangesFromDisk, [this] {
      calls.push_back("syncExternalQueueChangesFromDisk");
      return queueChanges;
    });
    f.on(&API::handleSystemWake, [this](bool reprobePorts) {
      calls.push_back(std::string("handleSystemWake:") + (reprobePorts ? "true" : "false"));
      return wake;
    });
    f.on(&API::addTorrent, [this](FakeEngine::Answer<TorrentSnapshot> answer, const AddTorrentRequest& request) {
      calls.push_back("addTorrent");
      requests.push_back(request);
      if (!addError.empty())
        answer.fail(addError);
      else
        answer.reply(added);
    });
    f.on(&fetchTorrentFile, [this](FakeEngine::Answer<Bytes> answer, const std::string& url) {
      calls.push_back("fetchTorrentFile:" + url);
      if (!fetchError.empty())
        answer.fail(fetchError);
      else
        answer.reply(fetched);
    });
    f.on(&API::pauseTorrent, [this](const std::string& id) { calls.push_back("pauseTorrent:" + id); });
    f.on(&API::resumeTorrent, [this](const std::string& id) { calls.push_back("resumeTorrent:" + id); });
    f.on(&API::forceStartTorrent, [this](const std::string& id) { calls.push_back("forceStartTorrent:" + id); });
    f.on(&API::pauseAll, [this] { calls.push_back("pauseAll"); });
    f.on(&API::resumeAll, [this] { calls.push_back("resumeAll"); });
    f.on(&API::removeTorrent, [this](const std::string& id, bool deleteData) {
      calls.push_back("removeTorrent:" + id + (deleteData ? ":data" : ""));
    });
    f.on(&API::removeCompletedTorrents, [this] {
      calls.push_back("removeCompletedTorrents");
      return completedRemoved;
    });
    f.on(&API::setSequentialMode, [this](const std::string& id, bool enabled) {
      calls.push_back("setSequentialMode:" + id + (enabled ? ":on" : ":off"));
    });
    f.on(&API::setCategory, [this](const std::string& id, TorrentCategory category) {
      calls.push_back("setCategory:" + id + ":" + std::string(rawValue(category)));
    });
    f.on(&API::moveTorrentInQueue, [this](const std::string& id, TorrentQueueMoveDirection direction) {
      calls.push_back("moveTorrentInQueue:" + id + ":" + std::string(rawValue(direction)));
    });
    f.on(&API::applySettingsChanges, [this](const TorrentSettings& before, const TorrentSettings& after) {
      calls.push_back("applySettingsChanges");
      settingsEdits.emplace_back(before, after);
      settings = settingsReply ? *settingsReply : after;
      return settings;
    });
    f.on(&API::remapIncomingPortNow, [this] {
      calls.push_back("remapIncomingPortNow");
      return portMapping;
    });
    f.on(&API::clearAutoBannedPeers, [this] { calls.push_back("clearAutoBannedPeers"); });
    f.on(&API::forceRecheck, [this](const std::string& id) {
      calls.push_back("forceRecheck:" + id);
      return std::optional<RecheckReport>();
    });
    f.on(&API::forceReannounce, [this](const std::string& id) {
      calls.push_back("forceReannounce:" + id);
      return std::optional<TrackerReannounceReport>();
    });
  }
  FedEngine(const FedEngine&) = delete;
  FedEngine& operator=(const FedEngine&) = delete;

  std::shared_ptr<EngineGateway> gateway() const { return std::make_shared<EngineGateway>(fake); }

  // Answers the held telemetry requests: the `index`-th one (in request order), with the
  // snapshot fed now.
  void releaseTelemetry(std::size_t index = 0) {
    if (index >= held_.size()) return;
    auto answer = held_[index];
    held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(index));
    answer.reply(TelemetryReading{0, telemetry, false, 0, {}});
  }
  [[nodiscard]] std::size_t heldTelemetry() const { return held_.size(); }

 private:
  std::deque<FakeEngine::Answer<TelemetryReading>> held_;
};

}  // namespace zarn::test
