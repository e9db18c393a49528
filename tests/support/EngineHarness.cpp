/*
 * Builds a torrent engine for tests from the stored settings and wraps its start, polling and
 * shutdown. Construction only creates the engine; start() has to be awaited to bring it up. The
 * status queries read a fresh telemetry snapshot on each call, and allComplete() is built on
 * torrents().
 */
#include "tests/support/EngineHarness.h"

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Logging/ZarnAppLogger.h"
#include "ZarnKit/Runtime/AsyncGroup.h"

namespace zarn::test {
namespace {

std::shared_ptr<TorrentEngine> makeEngine(Executor executor) {
  auto store = std::make_shared<TorrentPersistenceStore>();
  auto settings = store->loadSettings();
  // Changed after loading, so these values win over whatever the stored settings say.
  settings.autoBoostPublicTrackers = false;
  settings.autoSyncDiscoverCatalog = false;
  TorrentEngineEnvironment environment;
  environment.dhtOptions.routers = {};
  environment.natPMPEndpoints.gatewayOverride = "127.0.0.1";
  environment.ssdpEndpoints.group = "127.0.0.1";
  return TorrentEngine::create(std::move(executor), std::move(store), settings, true,
                               ZarnAppLogger::shared("ZarnTorrent"), std::move(environment));
}

std::string statusText(TorrentStatus status) {
  // Goes through the JSON conversion of the enum, so the text matches its serialized names.
  Json json = status;
  return json.get<std::string>();
}

}  // namespace

EngineHarness::EngineHarness(Executor executor) : engine_(makeEngine(std::move(executor))) {}

Task<void> EngineHarness::start() { co_await engine_->start(true, true, nullptr, nullptr); }

Task<Json> EngineHarness::torrents() {
  // What the interface polls: every torrent in queue order, from one snapshot.
  auto telemetry = co_await engine_->telemetrySnapshot();
  Json list = Json::array();
  for (const auto& snapshot : telemetry.torrents) {
    list.push_back(Json{{"infoHashHex", snapshot.infoHashHex},
                        {"status", statusText(snapshot.status)},
                        {"verifiedBytes", snapshot.verifiedBytes},
                        {"totalDownloadedBytes", snapshot.totalDownloadedBytes}});
  }
  co_return list;
}

Task<bool> EngineHarness::allComplete() {
  auto list = co_await torrents();
  // Without this check an empty list would pass the loop below and count as complete.
  if (list.empty()) co_return false;
  for (const auto& torrent : list) {
    auto status = torrent["status"].get<std::string>();
    if (status != "seeding" && status != "completed") co_return false;
  }
  co_return true;
}

Task<bool> EngineHarness::shutdown() {
  auto clock = systemClock();
  try {
    // Only a timeout becomes false; any other exception from the shutdown reaches the caller.
    co_await withTimeout(*clock, shutdownLimit, engine_->shutdown());
  } catch (const TimeoutError&) {
    co_return false;
  }
  co_return true;
}

}  // namespace zarn::test
