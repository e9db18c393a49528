/*
 * Plays the engine's part with values its user sets in public fields. An operation typically notes
 * itself in `calls`, copies the answer out of its field and hands the reply to later(), which runs
 * it from the Qt event loop. Because the copy is made at the call, changing a field afterwards
 * does not alter an answer already on its way. Operations on torrents leave `telemetry` as it is,
 * so a test that expects a new state must feed it. Telemetry replies can also be parked in held_
 * and released one by one.
 */
#include "ZarnTorrent/Common/FedEngineClient.h"

#include <QObject>
#include <QTimer>

namespace zarn {

FedEngineClient::FedEngineClient() : context_(std::make_unique<QObject>()) {}
// Defined here, where QObject is a complete type; the header only declares it, and unique_ptr
// needs the full type to delete it.
FedEngineClient::~FedEngineClient() = default;

// A zero timer fires only once control is back in the event loop, so no reply runs inside the call
// that asked for it. With context_ as the receiver, destroying it drops the work still waiting.
void FedEngineClient::later(std::function<void()> work) {
  if (!context_) return;
  QTimer::singleShot(0, context_.get(), std::move(work));
}

// Drops the scheduled answers with the context and the parked ones with held_. Operations called
// later are still recorded, but later() ignores their replies.
void FedEngineClient::close() {
  context_.reset();
  held_.clear();
}

// An index past the end is ignored. Releasing shifts the later requests down: with three held,
// releasing 1 answers the second, and the third then becomes 1.
void FedEngineClient::releaseTelemetry(std::size_t index) {
  if (index >= held_.size()) return;
  auto reply = std::move(held_[index]);
  held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(index));
  // Copies the telemetry as it stands at the release, not as it was when the request came in.
  later([reply = std::move(reply), snapshot = telemetry]() mutable { reply(std::move(snapshot)); });
}

void FedEngineClient::currentSettings(Reply<TorrentSettings> reply) {
  calls.push_back("currentSettings");
  later([reply = std::move(reply), s = settings] { reply(s); });
}

void FedEngineClient::catalogPublicTrackers(Reply<std::vector<std::string>> reply) {
  calls.push_back("catalogPublicTrackers");
  later([reply = std::move(reply), t = publicTrackers] { reply(t); });
}

// The hooks are only stored; a test fires them itself through the public field.
void FedEngineClient::start(StartHooks startHooks, Done started) {
  calls.push_back("start");
  hooks = std::move(startHooks);
  later(std::move(started));
}

// Counted in telemetryRequests and not noted in `calls`, so polling does not disturb a comparison
// of the recorded operations.
void FedEngineClient::telemetrySnapshot(Reply<EngineTelemetrySnapshot> reply) {
  ++telemetryRequests;
  // The flag is read only when a request arrives. Clearing it later does not answer the requests
  // already held; they still need releaseTelemetry().
  if (holdTelemetry) {
    held_.push_back(std::move(reply));
    return;
  }
  later([reply = std::move(reply), snapshot = telemetry]() mutable { reply(std::move(snapshot)); });
}

void FedEngineClient::syncExternalQueueChangesFromDisk(Reply<QueueChanges> reply) {
  calls.push_back("syncExternalQueueChangesFromDisk");
  later([reply = std::move(reply), c = queueChanges] { reply(c); });
}

void FedEngineClient::handleSystemWake(bool reprobePorts, Reply<WakeRecovery> reply) {
  calls.push_back(std::string("handleSystemWake:") + (reprobePorts ? "true" : "false"));
  later([reply = std::move(reply), w = wake] { reply(w); });
}

void FedEngineClient::addTorrent(AddTorrentRequest request, Reply<TorrentSnapshot> reply, Failure failed) {
  calls.push_back("addTorrent");
  requests.push_back(std::move(request));
  // A non-empty addError selects the failure, so exactly one of the two callbacks is scheduled.
  // The error stays set for later calls until the user clears it.
  if (!addError.empty()) later([failed = std::move(failed), e = addError] { failed(e); });
  else later([reply = std::move(reply), a = added] { reply(a); });
}

// Chooses between failure and bytes by fetchError, as addTorrent does by addError.
void FedEngineClient::fetchTorrentFile(std::string url, Reply<Bytes> reply, Failure failed) {
  calls.push_back("fetchTorrentFile:" + url);
  if (!fetchError.empty()) later([failed = std::move(failed), e = fetchError] { failed(e); });
  else later([reply = std::move(reply), f = fetched] { reply(f); });
}

void FedEngineClient::pauseTorrent(std::string infoHashHex, Done done) {
  calls.push_back("pauseTorrent:" + infoHashHex);
  later(std::move(done));
}

void FedEngineClient::resumeTorrent(std::string infoHashHex, Done done) {
  calls.push_back("resumeTorrent:" + infoHashHex);
  later(std::move(done));
}

void FedEngineClient::forceStartTorrent(std::string infoHashHex, Done done) {
  calls.push_back("forceStartTorrent:" + infoHashHex);
  later(std::move(done));
}

void FedEngineClient::pauseAll(Done done) {
  calls.push_back("pauseAll");
  later(std::move(done));
}

void FedEngineClient::resumeAll(Done done) {
  calls.push_back("resumeAll");
  later(std::move(done));
}

// For the hash ab12 this records "removeTorrent:ab12:data" when the data goes too, and
// "removeTorrent:ab12" otherwise.
void FedEngineClient::removeTorrent(std::string infoHashHex, bool deleteData, Done done) {
  calls.push_back("removeTorrent:" + infoHashHex + (deleteData ? ":data" : ""));
  later(std::move(done));
}

// Answers the preset count; nothing is removed, and a second call gives the same number.
void FedEngineClient::removeCompletedTorrents(Reply<std::int64_t> reply) {
  calls.push_back("removeCompletedTorrents");
  later([reply = std::move(reply), n = completedRemoved] { reply(n); });
}

void FedEngineClient::setSequentialMode(std::string infoHashHex, bool enabled, Done done) {
  calls.push_back("setSequentialMode:" + infoHashHex + (enabled ? ":on" : ":off"));
  later(std::move(done));
}

void FedEngineClient::setCategory(std::string infoHashHex, TorrentCategory category, Done done) {
  calls.push_back("setCategory:" + infoHashHex + ":" + std::string(rawValue(category)));
  later(std::move(done));
}

void FedEngineClient::moveTorrentInQueue(std::string infoHashHex, TorrentQueueMoveDirection direction, Done done) {
  calls.push_back("moveTorrentInQueue:" + infoHashHex + ":" + std::string(rawValue(direction)));
  later(std::move(done));
}

// `settings` changes before the reply is scheduled, so a currentSettings() made right after this
// call already answers with the new values. A set settingsReply wins over `after`, which lets a
// test play an engine that adjusts what it was given.
void FedEngineClient::applySettingsChanges(TorrentSettings before, TorrentSettings after, Reply<TorrentSettings> reply) {
  calls.push_back("applySettingsChanges");
  settingsEdits.emplace_back(before, after);
  settings = settingsReply ? *settingsReply : after;
  later([reply = std::move(reply), s = settings] { reply(s); });
}

void FedEngineClient::remapIncomingPortNow(Reply<PortMappingProbeResult> reply) {
  calls.push_back("remapIncomingPortNow");
  later([reply = std::move(reply), r = portMapping] { reply(r); });
}

void FedEngineClient::clearAutoBannedPeers(Done done) {
  calls.push_back("clearAutoBannedPeers");
  later(std::move(done));
}

// Replies with no report; the failure callback is left unnamed because it is never used.
void FedEngineClient::forceRecheck(std::string infoHashHex, Reply<std::optional<RecheckReport>> reply, Failure) {
  calls.push_back("forceRecheck:" + infoHashHex);
  later([reply = std::move(reply)] { reply(std::nullopt); });
}

void FedEngineClient::forceReannounce(std::string infoHashHex, Reply<std::optional<TrackerReannounceReport>> reply,
                                      Failure) {
  calls.push_back("forceReannounce:" + infoHashHex);
  later([reply = std::move(reply)] { reply(std::nullopt); });
}

}  // namespace zarn
